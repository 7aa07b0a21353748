/*
 * Keeps two scroll bars and a stored scroll position in step with a canvas that the subclass
 * describes through virtual functions. A zoom goes through zoomTo(), which moves the stored
 * position, fits the bar ranges and then hands the bar values to the canvas. Bar moves and drags
 * go through followBars(), which takes the position from the bars instead. Both paths reach
 * quickRedraw() unless a buffer rebuild is pending. The position is a double beside the integer
 * bars, so its fraction survives from one zoom to the next. Until placeCanvas() has run, the
 * canvas size counts as 0.
 */
#include "views/scrolledWorkspace.h"

#include "app/programOptionsSettings.h"
#include "views/viewMaths.h"
#include "widgets/widgetSupport.h"
#include "widgets/zoomWidget.h"

#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>

scrollAxis_t scrollAxis(double extent, int imageExtent, double centre, double s)
{
    const double half = extent * 0.5;
    // With extent 800, imageExtent 2000, centre 1000 and s 1, lo is -599 and hi is 599, so the bar
    // runs from -619 to 619 with a page step of 123. At s 0.2 lo is 200 and hi -200: the image
    // fits and the range is 0.
    const int lo = int(half - centre * s + 0.5);
    const int hi = -int(half - (imageExtent - centre) * s + 0.5);
    scrollAxis_t a;
    scrollBarRange(lo, hi, a.minimum, a.maximum);
    a.pageStep = (a.maximum - a.minimum) / 10;
    return a;
}

double zoomedScrollPosition(double position, double s0, double s, int centre, int point, bool atPoint)
{
    // The plain case divides by s0, so the earlier zoom must not be 0.
    return atPoint ? zoomAtPointPosition(position, s0, s, centre, point) : position * s / s0;
}

scrolledWorkspace::scrolledWorkspace(QWidget *parent) : QWidget(parent)
{
    initWidgetResources();
    redrawTimer.setSingleShot(true);
    redrawTimer.setInterval(200);
    // Without a parent until placeCanvas: the canvas comes first among the
    // children.
    hBar = new QScrollBar(Qt::Horizontal);
    vBar = new QScrollBar(Qt::Vertical);
    hBar->setTracking(true);
    vBar->setTracking(true);
    backgroundButton = new QPushButton;
    backgroundButton->setFlat(true);
    backgroundButton->setIcon(QIcon(":/resources/toggle_bg.png"));
    backgroundButton->setMaximumSize(14, 14);
    backgroundButton->setFocusPolicy(Qt::NoFocus);
}

void scrolledWorkspace::placeCanvas(QWidget *canvas)
{
    canvasWidget = canvas;
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The grid gives each widget this workspace as its parent, in the order of these calls; the
    // canvas has to stay first.
    grid->addWidget(canvas, 0, 0);
    grid->addWidget(vBar, 0, 1);
    grid->addWidget(hBar, 1, 0);
    grid->addWidget(backgroundButton, 1, 1);
}

double scrolledWorkspace::deviceRatio()
{
    return optionsInstance && optionsInstance->devicePixelRatio > 0 ? optionsInstance->devicePixelRatio : 1.0;
}

void scrolledWorkspace::updateRanges()
{
    const double d = deviceRatio();
    const QSize image = imageSize();
    const QPointF centre = viewCentre();
    const double s = viewScale();
    const int canvasW = canvasWidget ? canvasWidget->width() : 0;
    const int canvasH = canvasWidget ? canvasWidget->height() : 0;
    const scrollAxis_t x = scrollAxis(canvasW * d, image.width(), centre.x(), s);
    const scrollAxis_t y = scrollAxis(canvasH * d, image.height(), centre.y(), s);
    {
        // A narrower range can clamp a bar's value and emit valueChanged. Unblocked, a connected
        // followBars() would overwrite the stored position in the middle of a zoom.
        const QSignalBlocker bh(hBar), bv(vBar);
        hBar->setRange(x.minimum, x.maximum);
        hBar->setPageStep(x.pageStep);
        vBar->setRange(y.minimum, y.maximum);
        vBar->setPageStep(y.pageStep);
    }
    if (hBar->maximum() == 0 && vBar->maximum() == 0)
        positionX = positionY = 0.0;
    if (rebuildPending())
        return;
    barsToCanvas();
    quickRedraw();
}

void scrolledWorkspace::quickRedraw(bool repaintNow)
{
    // Stopping first and starting after the render makes the smooth pass wait 200 ms from the last
    // of a series of quick redraws.
    redrawTimer.stop();
    renderQuick();
    if (canvasWidget) {
        if (repaintNow)
            canvasWidget->repaint();
        else
            canvasWidget->update();
    }
    if (!liveAntiAliasing())
        redrawTimer.start();
}

void scrolledWorkspace::barsToCanvas()
{
    setViewOffsets(hBar->value(), vBar->value());
}

void scrolledWorkspace::barsToPosition()
{
    positionX = hBar->value();
    positionY = vBar->value();
}

void scrolledWorkspace::setBarsQuietly(int x, int y)
{
    const QSignalBlocker bh(hBar), bv(vBar);
    hBar->setValue(x);
    vBar->setValue(y);
}

bool scrolledWorkspace::zoomTo(double s)
{
    if (s <= 0)
        return false;
    // The old zoom and centre must be read before setViewScale(), because the new position is
    // worked out from them.
    const double s0 = viewScale();
    const bool atPoint = zoomAtPoint && zoomAtPointAllowed();
    // The request serves one zoom only and is dropped even when zoomAtPointAllowed() refuses it.
    zoomAtPoint = false;
    const QPointF centre = viewCentre();
    const QPoint point = zoomPoint();
    positionX = zoomedScrollPosition(positionX, s0, s, int(centre.x()), point.x(), atPoint);
    positionY = zoomedScrollPosition(positionY, s0, s, int(centre.y()), point.y(), atPoint);
    setViewScale(s);
    // Ranges first so that the stored position fits into them.
    updateRanges();
    setBarsQuietly(int(positionX), int(positionY));
    barsToCanvas();
    // The first updateRanges() drew with the old bar values, clamped to the new ranges. This
    // second call redraws with the bars at the new position.
    updateRanges();
    return true;
}

bool scrolledWorkspace::wheelScrolls()
{
    return optionsInstance && optionsInstance->misc.zoomWithCtrl &&
           QApplication::keyboardModifiers() != Qt::ControlModifier;
}

void scrolledWorkspace::followBars()
{
    // The position is taken over even while a rebuild is pending; only the canvas offsets and the
    // redraw are held back.
    barsToPosition();
    if (rebuildPending())
        return;
    barsToCanvas();
    quickRedraw();
}

void scrolledWorkspace::dragBarsTo(int ox, int oy)
{
    // Quiet setting saves a redraw for each bar; followBars() then does one for both. The bars
    // clamp ox and oy to their ranges, and the position takes the clamped values.
    setBarsQuietly(ox, oy);
    followBars();
}

void scrolledWorkspace::wheelScrollBar(int dir, int orientation)
{
    if (!wheelScrolls())
        return;
    QScrollBar *bar = orientation == Qt::Vertical ? vBar : hBar;
    wheelStep(dir, orientation, bar->minimum(), bar->maximum(), orientation == Qt::Vertical ? height() : width());
}

void scrolledWorkspace::toggleFitAt(zoomWidget *zoom, int x, int y)
{
    if (!zoom)
        return;
    if (zoom->isFit()) {
        // Flag and point are set before the zoom changes, since zoomTo() reads both.
        zoomAtPoint = true;
        setZoomPoint(x, y);
        zoom->set100();
    } else {
        zoom->setFit();
    }
}

void scrolledWorkspace::backgroundBytes(uint32_t c, uint8_t bytes[3])
{
    // Entry 0x403028 becomes 0x28, 0x30, 0x40. canvasCheckerPixel() uses the first two bytes as
    // the checkerboard tones, canvasFlatPixel() the third as the flat tone.
    bytes[0] = uint8_t(c & 0xff);
    bytes[1] = uint8_t((c >> 8) & 0xff);
    bytes[2] = uint8_t((c >> 16) & 0xff);
}

void scrolledWorkspace::wheelStep(int dir, int orientation, int minimum, int maximum, int length)
{
    // The canvas asked for a zoom at the wheel's point; this step scrolls
    // instead, and a later zoom from the slider must not go there.
    zoomAtPoint = false;
    QScrollBar *bar = orientation == Qt::Vertical ? vBar : hBar;
    // The bar's signals stay on here, so whatever is connected to it follows the step.
    bar->setValue(wheelScrollValue(bar->value(), dir, minimum, maximum, viewScale(), length));
}

void scrolledWorkspace::applyStoredBackground(int fallback, bool storeBack)
{
    if (!optionsInstance) {
        if (fallback >= 0)
            applyBackgroundColor(VIEW_BACKGROUND_COLORS[backgroundIndex(fallback)]);
        return;
    }
    const int index = backgroundIndex(optionsInstance->misc.backgroundColor);
    if (storeBack)
        optionsInstance->misc.backgroundColor = index;
    applyBackgroundColor(VIEW_BACKGROUND_COLORS[index]);
}

void scrolledWorkspace::applyNextBackground()
{
    const int index = ((optionsInstance ? optionsInstance->misc.backgroundColor : 0) + 1) % 8;
    if (optionsInstance)
        optionsInstance->misc.backgroundColor = index;
    // A negative stored index stays negative after % 8, so backgroundIndex() is still needed to
    // pick the table entry.
    applyBackgroundColor(VIEW_BACKGROUND_COLORS[backgroundIndex(index)]);
}
