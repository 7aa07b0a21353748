/*
 * Shows a small copy of the picture with the viewed part outlined, and turns presses, drags and
 * wheel turns into requests for another view. setImage() fills the picture; setRect() takes the
 * view rectangle in image pixels and derives the two outlines in widget pixels through scale().
 * The mouse handlers move only that rectangle and emit it, and the outlines follow when setRect()
 * is called again.
 */
#include "views/navigator.h"

#include "app/programOptionsSettings.h"
#include "widgets/widgetSupport.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

navigator::navigator() : QWidget(nullptr)
{
    QSizePolicy policy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
}

navigator::~navigator() = default;

int navigator::drawnWidth() const
{
    if (!picture)
        return width();
    return std::min(picture->width(), width());
}

bool navigator::hasHeightForWidth() const
{
    return true;
}

int navigator::heightForWidth(int w) const
{
    if (!picture || picture->width() <= 0 || w <= 0)
        return 0;
    // The overview is shrunk to fit but not enlarged, as in drawnWidth(): one of 400 x 300 gives
    // 150 for a width of 200, and 300 for a width of 800.
    const int d = std::min(picture->width(), w);
    return int(double(picture->height()) / picture->width() * d);
}

double navigator::scale() const
{
    if (referenceWidth <= 0)
        return 1.0;
    // Widget pixels per image pixel: 300 drawn pixels of a picture 6000 wide give 0.05. The mouse
    // handlers therefore divide by it to get image pixels.
    return double(drawnWidth()) / referenceWidth;
}

void navigator::setImage(const uint8_t *pixels, int w, int h, int refWidth)
{
    const double ratio = widgetSupport::devicePixelRatio();
    const QSize before = picture ? picture->size() : QSize();
    if (pixels && w > 0 && h > 0) {
        if (!picture || picture->width() != w || picture->height() != h) {
            picture.reset(new QImage(w, h, QImage::Format_RGB32));
            picture->setDevicePixelRatio(ratio);
            pixmap.reset(new QPixmap(w, h));
            pixmap->setDevicePixelRatio(ratio);
        }
    }
    referenceWidth = refWidth;
    // A QImage that could not be allocated is null and takes the else branch, so hasPicture() then
    // turns false.
    if (pixels && w > 0 && h > 0 && picture && !picture->isNull()) {
        // The pixmap shares the picture's pixels: let go of them first, or
        // the first written row would copy the whole picture.
        *pixmap = QPixmap();
        uchar *bits = picture->bits();
        const qsizetype rowBytes = picture->bytesPerLine();
        for (int y = 0; y < h; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(bits + qsizetype(y) * rowBytes);
            const uint8_t *in = pixels + size_t(y) * size_t(w) * 3;
            for (int x = 0; x < w; ++x)
                line[x] = qRgb(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
        }
        *pixmap = QPixmap::fromImage(*picture);
        pixmap->setDevicePixelRatio(ratio);
    } else {
        picture.reset();
        pixmap.reset();
    }
    // The layout gives the widget the height of the new overview.
    if ((picture ? picture->size() : QSize()) != before)
        updateGeometry();
    update();
}

void navigator::centreOn(int x, int y)
{
    // The centre as the press measures it (left + width / 2), so a press
    // without movement leaves the rectangle where it is.
    rect.moveTo(x - rect.width() / 2, y - rect.height() / 2);
}

void navigator::setRect(QRect viewRect)
{
    if (!hasPicture())
        return;
    rect = viewRect;
    const double s = scale();
    double x = int(rect.left() * s), y = int(rect.top() * s);
    if (x <= 0)
        x = 1;
    if (y <= 0)
        y = 1;
    // Both edges are scaled and then subtracted, so the right edge does not depend on the rounding
    // of the left. At scale 0.1 a view from 1000, 2000 wide, gives x = 100 and w = 300 - 100 =
    // 200.
    const double w = int((rect.right() + 1) * s) - x;
    const double h = int((rect.bottom() + 1) * s) - y;
    outer = QRectF(x, y, w, h);
    inner = QRectF(x + 1, y + 1, w - 2, h - 2);
    if (isVisible())
        update();
}

void navigator::paintEvent(QPaintEvent *)
{
    if (!hasPicture() || picture->width() <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int d = drawnWidth();
    const int h = int(double(picture->height()) / picture->width() * d);
    p.drawPixmap(QRect(QPoint(0, 0), QPoint(d - 1, h - 1)), *pixmap);
    p.setPen(Qt::white);
    p.drawRect(outer);
    p.setPen(Qt::black);
    p.drawRect(inner);
}

void navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The outlines are in widget pixels and the scale depends on the width, so they are derived
    // again from the unchanged view rectangle.
    if (hasPicture())
        setRect(rect);
}

void navigator::mousePressEvent(QMouseEvent *event)
{
    if (!hasPicture())
        return; // nothing to navigate: no viewport to send
    const double s = scale();
    const QPointF pos = event->localPos();
    if (outer.contains(pos)) {
        // The offset is the distance in image pixels from the pressed point to the view's centre,
        // so the rectangle keeps its grip. With a view from 1000, 2000 wide, at scale 0.1, a press
        // at 150 is image column 1500 and the offset 500.
        offsetX = int((rect.right() - rect.left() + 1) / 2 + rect.left() - pos.x() / s);
        offsetY = int((rect.bottom() - rect.top() + 1) / 2 + rect.top() - pos.y() / s);
    } else {
        offsetX = offsetY = 0;
    }
    dragging = true;
    // The move handler does the positioning and returns early unless dragging is already set.
    mouseMoveEvent(event);
    emit viewportSet(rect);
}

void navigator::mouseMoveEvent(QMouseEvent *event)
{
    // A box opened by a key under the held button took its release: the
    // first move without a button ends the drag as the release would have.
    if (event->buttons() == Qt::NoButton && event->type() == QEvent::MouseMove)
        dragging = false;
    const QPointF pos = event->localPos();
    setCursor(outer.contains(pos) || dragging ? Qt::OpenHandCursor : Qt::ArrowCursor);
    if (!dragging)
        return;
    const double s = scale();
    centreOn(int(pos.x() / s + offsetX), int(pos.y() / s + offsetY));
    emit viewportSet(rect);
}

void navigator::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

void navigator::wheelEvent(QWheelEvent *event)
{
    if (!hasPicture()) {
        event->ignore();
        return;
    }
    // An exact comparison: Ctrl together with Shift does not count as Ctrl.
    const bool ctrlOnly = event->modifiers() == Qt::ControlModifier;
    if (optionsInstance && optionsInstance->misc.zoomWithCtrl && !ctrlOnly) {
        event->ignore();
        return;
    }
    const double s = scale();
    centreOn(int(event->position().x() / s), int(event->position().y() / s));
    emit wheelMoved(rect, *event);
    event->accept();
}
