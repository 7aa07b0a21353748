// A dialog that reaches into the window of the same layer, while the window
// includes the dialog: the include check must report the pair.
#include "batch/fixtureDialog.h"
#include "mainwindow/fixtureWindow.h"
