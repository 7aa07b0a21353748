#ifndef JOURNEYFIXTURE_H
#define JOURNEYFIXTURE_H

// Fixture of the journey tests: a photographer's whole path through the real
// main window (offscreen), driven by the actions, keys and mouse events a
// person would use, with the drawn pixels, the history and the written files
// checked at each step.

#include "../mainwindow/windowFixture.h"

class journeys : public mainWindowTest
{
};

#endif // JOURNEYFIXTURE_H
