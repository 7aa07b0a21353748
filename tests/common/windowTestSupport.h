#ifndef WINDOWTESTSUPPORT_H
#define WINDOWTESTSUPPORT_H

// What the window tests read from the main window as a person sees it: the
// picture its canvas draws, and the comparisons they make between such
// pictures.

#include <QImage>
#include <QRect>

class mainWindow;

// What the canvas shows right now (painted at once; events still waiting are
// left waiting).
QImage drawnCanvas(mainWindow &w);

// What the canvas shows once the events already waiting have been handled.
QImage drawnCanvasAfterEvents(mainWindow &w);

// drawnCanvasAfterEvents() cut to the image window (the canvas without the
// background around the picture).
QImage drawnImageWindow(mainWindow &w);

// Pixels of a (only those inside the rectangle when one is given) whose
// channels differ from b's by more than tolerance; -1 when the sizes differ.
int differingPixels(const QImage &a, const QImage &b, int tolerance, QRect inside = QRect());

#endif // WINDOWTESTSUPPORT_H
