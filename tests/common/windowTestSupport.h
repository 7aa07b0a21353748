#ifndef WINDOWTESTSUPPORT_H
#define WINDOWTESTSUPPORT_H

// What the window tests read from the main window as a person sees it: the
// picture its canvas draws (and the comparisons they make between such
// pictures), the bytes of the view, the rows of the History tab, the
// messages it showed; and the end of a load of photos.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QAbstractSpinBox;
class mainWindow;
class processingProject;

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

// The view window's base-layer output as it is now (8-bit RGB), empty when
// the view has none.
std::vector<uint8_t> viewOutput(const processingProject &p);

// The descriptions of the History tab's rows, top to bottom.
QStringList historyTexts(const mainWindow &w);

// A message box the window showed: its kind (styledMessageBox's) and text.
struct shownMessage_t {
    int kind;
    QString text;
};

// Whether one of the messages contains part in its text.
bool hasMessage(const std::vector<shownMessage_t> &messages, const QString &part);

// Whether every load of photos the window started has ended (nothing being
// added, no photo still being read).
bool loadingFinished(mainWindow &w);

// Waits (processing events, no sleeping) until loadingFinished(w), two
// minutes at the most; returns whether it came.
bool waitForLoading(mainWindow &w);

// Types text over the whole of box's value, as a person does, and ends
// with Return.
void typeInto(QAbstractSpinBox *box, const QString &text);

#endif // WINDOWTESTSUPPORT_H
