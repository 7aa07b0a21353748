#include "views/scrolledCanvas.h"

#include "app/programOptionsSettings.h"
#include "platform/resourceShortage.h"
#include "views/viewMaths.h"
#include "widgets/widgetSupport.h"
#include "widgets/zoomWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

// ---------------------------------------------------------------- scrolledCanvas

scrolledCanvas::scrolledCanvas(canvasWorkspace *owner) : QWidget(owner), workspace(owner)
{
    initWidgetResources();
    setMouseTracking(true);
    liveAntiAliasing = optionsInstance && optionsInstance->performance.liveAntiAliasing;
}

double scrolledCanvas::dpr()
{
    return optionsInstance && optionsInstance->devicePixelRatio > 0 ? optionsInstance->devicePixelRatio : 1.0;
}

double scrolledCanvas::originX() const
{
    return std::floor(bufferSize.width() * 0.5 - centre.x() * s - scrollOffsets().x());
}

double scrolledCanvas::originY() const
{
    return std::floor(bufferSize.height() * 0.5 - centre.y() * s - scrollOffsets().y());
}

bool scrolledCanvas::viewToImage(QPoint view, int &ix, int &iy) const
{
    const QSize image = pictureSize();
    if (!pictureShown() || image.isEmpty())
        return false;
    const double d = dpr();
    ix = int((view.x() * d - originX()) / s + 0.5);
    iy = int((view.y() * d - originY()) / s + 0.5);
    return ix >= 0 && iy >= 0 && ix < image.width() && iy < image.height();
}

QPointF scrolledCanvas::viewToImageF(QPointF view) const
{
    const double d = dpr();
    return QPointF((view.x() * d - originX()) / s, (view.y() * d - originY()) / s);
}

QPoint scrolledCanvas::imageToView(double ix, double iy) const
{
    const double d = dpr();
    return QPoint(int((originX() + ix * s + 0.5) / d), int((originY() + iy * s + 0.5) / d));
}

QPointF scrolledCanvas::imageToViewF(QPointF p) const
{
    const double d = dpr();
    return QPointF((originX() + s * p.x()) / d, (originY() + s * p.y()) / d);
}

bool scrolledCanvas::makeBuffers()
{
    const double d = dpr();
    const QSize nextSize(std::max(1, int(width() * d)), std::max(1, int(height() * d)));
    // Both buffers of the new size, or neither: without memory for one the
    // earlier buffers and frame stay (the renders wait, as the buffers no
    // longer match the canvas) and the next paint asks again. A paint event
    // must not throw: a refused vector is caught here.
    QImage nextImage = shortageSimulatedAt("viewFrame") ? QImage() : QImage(nextSize, QImage::Format_RGB32);
    std::vector<uint32_t> nextRows;
    if (!nextImage.isNull() && !shortageSimulatedAt("viewBuffers")) {
        try {
            nextRows.assign(size_t(nextSize.width()) * size_t(nextSize.height()), 0);
        } catch (const std::bad_alloc &) {
            nextRows = std::vector<uint32_t>();
        }
    }
    if (nextImage.isNull() || nextRows.empty()) {
        frameMemoryShort("scrolledCanvas::makeBuffers");
        return false;
    }
    bufferWidgetSize = size();
    bufferSize = nextSize;
    canvasImage = std::move(nextImage);
    canvasImage.setDevicePixelRatio(d);
    rowBuffer.swap(nextRows);
    return true;
}

bool scrolledCanvas::buffersReady() const
{
    return !canvasImage.isNull() && bufferWidgetSize == size();
}

bool scrolledCanvas::copyRowsToPicture()
{
    // The picture may share its memory with the frame on show or a copy of
    // it: writing to it would have Qt copy it first, and that copy comes
    // back null under a capped address space. The rows go into a picture of
    // its own instead, or nowhere: the earlier one stays as it is.
    if (!canvasImage.isDetached()) {
        QImage own = shortageSimulatedAt("viewFrame") ? QImage() : QImage(canvasImage.size(), canvasImage.format());
        if (own.isNull()) {
            frameMemoryShort("scrolledCanvas::copyRowsToPicture");
            return false;
        }
        own.setDevicePixelRatio(canvasImage.devicePixelRatio());
        canvasImage = std::move(own);
    }
    const int W = bufferSize.width();
    for (int y = 0; y < bufferSize.height(); ++y)
        std::memcpy(canvasImage.scanLine(y), rowBuffer.data() + size_t(y) * size_t(W), size_t(W) * 4);
    return true;
}

void scrolledCanvas::showFrame(const QImage &picture)
{
    QPixmap frame = shortageSimulatedAt("viewFrame") ? QPixmap() : QPixmap::fromImage(picture);
    if (!frame.isNull()) {
        pixmap = std::move(frame);
        frameShortageReported = false;
        return;
    }
    frameMemoryShort("scrolledCanvas::showFrame");
}

void scrolledCanvas::frameMemoryShort(const char *where)
{
    noteResourceShortage(where);
    widgetSupport::showErrorOnceFromEventLoop(this, &frameShortageReported, tr("Not enough memory!"));
}

void scrolledCanvas::startPan(QPoint pos)
{
    const double d = dpr();
    dragging = true;
    pressPoint = QPoint(int(pos.x() * d), int(pos.y() * d));
    const QPoint offsets = scrollOffsets();
    pressOffsetX = offsets.x();
    pressOffsetY = offsets.y();
}

void scrolledCanvas::panTo(QPoint pos)
{
    const double d = dpr();
    emit offsetsChanged(int(pressPoint.x() + pressOffsetX - pos.x() * d),
                        int(pressPoint.y() + pressOffsetY - pos.y() * d));
}

void scrolledCanvas::hideEvent(QHideEvent *event)
{
    // A dialog closed (Escape) while its view was dragged: the button's
    // release never comes to the view, which would otherwise go on panning
    // at its next showing wherever the pointer merely moves.
    dragging = false;
    QWidget::hideEvent(event);
}

bool scrolledCanvas::trackPoint(QPoint pos)
{
    lastInside = viewToImage(pos, lastImageX, lastImageY);
    return lastInside;
}

void scrolledCanvas::paintEvent(QPaintEvent *)
{
    if (rebuildNeeded && makeBuffers()) {
        rebuildNeeded = false;
        render(true);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap);
}

void scrolledCanvas::resizeEvent(QResizeEvent *event)
{
    rebuildNeeded = true;
    QWidget::resizeEvent(event);
}

void scrolledCanvas::wheelEvent(QWheelEvent *event)
{
    workspace->zoomAtPoint = true;
    const QPoint pos = event->position().toPoint();
    trackPoint(pos);
    const QPoint a = event->angleDelta();
    const int delta = a.y() != 0 ? a.y() : a.x();
    if (delta != 0)
        emit wheelChanged(delta > 0 ? 4 : -4, pos, a.y() != 0 ? Qt::Vertical : Qt::Horizontal);
}

// ---------------------------------------------------------------- canvasWorkspace

canvasWorkspace::canvasWorkspace(QWidget *parent) : scrolledWorkspace(parent) {}

void canvasWorkspace::attachCanvas(scrolledCanvas *canvas)
{
    canvasPart = canvas;
    placeCanvas(canvas);
    connect(backgroundButton, &QPushButton::clicked, this, [this] { toggleBackground(); });
    connect(hBar, &QScrollBar::valueChanged, this, [this] { barMoved(); });
    connect(vBar, &QScrollBar::valueChanged, this, [this] { barMoved(); });
    connect(canvas, &scrolledCanvas::offsetsChanged, this, [this](int ox, int oy) { dragTo(ox, oy); });
    connect(canvas, &scrolledCanvas::wheelChanged, this, &canvasWorkspace::wheelChanged);
    connect(canvas, &scrolledCanvas::wheelChanged, this,
            [this](int dir, QPoint, int orientation) { wheelTurned(dir, orientation); });
    connect(canvas, &scrolledCanvas::dblClick, this, [this](int x, int y) { doubleClicked(x, y); });
    connect(&redrawTimer, &QTimer::timeout, this, [this] { redrawSmooth(); });
    connect(canvas, &scrolledCanvas::clicked, this, &canvasWorkspace::clicked);
}

double canvasWorkspace::fitScale() const
{
    const QSize image = imageSize();
    return fitZoomPercent(image.width(), image.height(), canvasPart->width(), canvasPart->height(), deviceRatio());
}

void canvasWorkspace::setViewOffsets(int x, int y)
{
    canvasPart->offsetX = x;
    canvasPart->offsetY = y;
}

void canvasWorkspace::setZoomPoint(int x, int y)
{
    canvasPart->lastImageX = x;
    canvasPart->lastImageY = y;
}

void canvasWorkspace::showPicture()
{
    if (repaintsAtOnce)
        canvasPart->repaint();
    else
        canvasPart->update();
}

void canvasWorkspace::redrawSmooth()
{
    canvasPart->render(false);
    showPicture();
}

void canvasWorkspace::toggleBackground()
{
    applyNextBackground();
    canvasPart->render(true);
    showPicture();
    // The background is one setting: the other views of this window (the
    // alignment dialog has three) show the new one at once, not at their
    // next redraw.
    for (canvasWorkspace *other : window()->findChildren<canvasWorkspace *>()) {
        if (other == this || !other->isVisible())
            continue;
        other->applyStoredBackground(-1, false);
        other->canvasPart->render(true);
        other->showPicture();
    }
}

void canvasWorkspace::paintEvent(QPaintEvent *event)
{
    applyStoredBackground(-1, storesBackgroundOnPaint);
    QWidget::paintEvent(event);
}

void canvasWorkspace::showEvent(QShowEvent *event)
{
    // "Live anti-aliasing" may have changed in the program options since the
    // view was made.
    canvasPart->liveAntiAliasing = optionsInstance && optionsInstance->performance.liveAntiAliasing;
    scrolledWorkspace::showEvent(event);
}

void canvasWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateRanges();
    // The canvas draws where the bars stand (they may have been clamped to
    // the new ranges), also while it waits for its new buffers.
    barsToCanvas();
    if (zoom)
        zoom->setScaleValue(fitScale());
}
