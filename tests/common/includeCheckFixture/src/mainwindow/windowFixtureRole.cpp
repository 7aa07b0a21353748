// A role of the window that reaches back into the window's own header.
#include "mainwindow/windowFrame.h"
#include "mainwindow/mainWindow.h"
