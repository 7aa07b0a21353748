// mainImageArea: construction, rendering, the pixmap and the overlays.

#include "views/mainImageArea.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "project/colorMaths.h"
#include "project/filterKernels.h"
#include "project/parallelRanges.h"
#include "project/processingProject.h"
#include "platform/resourceShortage.h"
#include "views/mainWorkspace.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"

#include <QBitmap>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <utility>
#include <cmath>
#include <thread>

namespace {

// Shared by every view in the program, not kept per widget. updatePixmap hands it to
// allocateWindowBuffers, so a new value takes effect only when a view next rebuilds its buffers.
// INT64_MAX stands for no limit.
int64_t windowBufferLimit = INT64_MAX;

// Picks the bitmap pair and the hot spot from the device pixel ratio. At a ratio other than 1 the
// @2x pair is used with its own hot spot (hx2, hy2). Without such a pair the small one is used and
// its hot spot is multiplied: (7, 8) at ratio 1.5 becomes (10, 12), since int() cuts 10.5. If the
// bitmap or its mask can't be loaded, the standard shape is returned instead.
QCursor bitmapCursor(const char *name, int hx, int hy, int hx2, int hy2, bool hasHighRes, Qt::CursorShape fallback)
{
    const double d = widgetSupport::devicePixelRatio();
    const bool hi = d != 1.0;
    const QString base = QStringLiteral(":/resources/cursors/") + QLatin1String(name);
    const bool useHigh = hi && hasHighRes;
    const QBitmap bitmap(base + (useHigh ? "@2x.bmp" : ".bmp"));
    const QBitmap mask(base + (useHigh ? "_mask@2x.bmp" : "_mask.bmp"));
    if (bitmap.isNull() || mask.isNull())
        return QCursor(fallback);
    if (useHigh)
        return QCursor(bitmap, mask, hx2, hy2);
    if (hi && !hasHighRes)
        return QCursor(bitmap, mask, int(hx * d), int(hy * d));
    return QCursor(bitmap, mask, hx, hy);
}

// The size is cut to whole pixels, so 15 x 1.25 = 18.75 gives 18, and is held at 1 or more because
// Qt rejects a pixel size of zero.
QFont labelFont(double pixels, bool bold)
{
    QFont f;
    f.setFamily(QStringLiteral("Segoe UI"));
    f.setPixelSize(std::max(1, int(pixels)));
    f.setBold(bold);
    return f;
}

} // namespace

mainImageArea::mainImageArea(mainWorkspace *owner, processingProject *proj)
    : QWidget(owner), project(proj), workspace(owner)
{
    // Qt must know both types by name before it can carry them as arguments through queued signal
    // connections.
    qRegisterMetaType<cropRect>("cropRect");
    qRegisterMetaType<rgbDouble_t>("rgbDouble_t");
    initWidgetResources();
    uiScale = widgetSupport::uiScale();
    antiAliasing = optionsInstance && optionsInstance->performance.liveAntiAliasing;
    if (optionsInstance)
        masks.threshold = optionsInstance->misc.maskPaintingIntelligentThreshold;
    // The window buffers live in the project, not in the view, so those left by an earlier view
    // are dropped here. New ones are made by updatePixmap, once the size of the widget is known.
    if (project) {
        freeWindowBuffers(project->view);
        project->view.zoom = 1.0;
    }
    // Without tracking, Qt reports mouse moves only while a button is held.
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt then doesn't erase the background before a paint, which avoids flicker; what appears is
    // what paintEvent draws.
    setAttribute(Qt::WA_OpaquePaintEvent);

    applyButton = new QPushButton(tr("Apply gradient"), this);
    applyButton->hide();
    applyButton->setCursor(Qt::ArrowCursor);
    applyButton->move(int(10 * uiScale), int(10 * uiScale));
    connect(applyButton, &QPushButton::clicked, this, [this]() { finishGradient(); });

    // Fires once, 70 ms after the last start. Starting it again while it runs begins the wait
    // anew, so a quick series of starts leads to one moveOnTimer call.
    moveTimer.setSingleShot(true);
    moveTimer.setInterval(70);
    connect(&moveTimer, &QTimer::timeout, this, &mainImageArea::moveOnTimer);

    crossCursor = bitmapCursor("cross", 15, 15, 31, 31, true, Qt::CrossCursor);
    eyedropperCursor = bitmapCursor("eyedropper", 17, 15, 36, 33, true, Qt::CrossCursor);
    cropCursor = bitmapCursor("crop", 10, 10, 19, 19, true, Qt::CrossCursor);
    cropMoveCursor = bitmapCursor("crop-move", 15, 15, 31, 31, true, Qt::SizeAllCursor);
    rotateCursor = bitmapCursor("rotate", 7, 8, 7, 8, false, Qt::CrossCursor);
}

// Zero or a negative value removes the limit. Buffers already allocated are left as they are.
void mainImageArea::setWindowBufferLimit(int64_t bytes)
{
    windowBufferLimit = bytes > 0 ? bytes : INT64_MAX;
}

// Frees one layer's output and mask but leaves the buffers of the other layers and the shared HDR
// window alone. An index outside 0 to LAYER_COUNT - 1 is ignored.
void mainImageArea::freeLayerWindowBuffers(int layer)
{
    if (!project || layer < 0 || layer >= LAYER_COUNT)
        return;
    // A running pass may still use these arrays, so it has to end before they are deleted.
    waitForPreviewPass();
    previewWindow_t &view = project->view;
    delete[] view.layerOutput[layer];
    delete[] view.layerMask[layer];
    // Code that tests the pointer, as sample does for layer 0, then sees that the buffer is gone;
    // a second call is harmless too, since deleting null does nothing.
    view.layerOutput[layer] = nullptr;
    view.layerMask[layer] = nullptr;
}

mainImageArea::~mainImageArea()
{
    // The window buffers were allocated here; the project outlives the view.
    if (project) {
        waitForPreviewPass();
        freeWindowBuffers(project->view);
    }
}

// Blocks through the previewPassWait callback, and returns at once when no pass runs or no
// callback is set. Anything that frees or replaces the window buffers calls this first.
void mainImageArea::waitForPreviewPass()
{
    if (previewPassRunning && previewPassWait)
        previewPassWait();
}

double mainImageArea::dpr() const
{
    return widgetSupport::devicePixelRatio();
}

// Device column where image column 0 lands, rounded down to a whole pixel. With a canvas 1000
// wide, cx = 2000, scrollX = 0 and zoom 0.1 it is 500 - 200 = 300, a left margin; at zoom 0.5 it
// is 500 - 1000 = -500, so the picture starts left of the canvas. A larger scrollX moves the
// picture left.
double mainImageArea::originX() const
{
    return std::floor(devSize.width() * 0.5 - cx * s - scrollX);
}

double mainImageArea::originY() const
{
    return std::floor(devSize.height() * 0.5 - cy * s - scrollY);
}

// Goes from logical to device pixels, then to image pixels. With ratio 2, origin -300 and zoom
// 0.5, logical x = 100 gives (200 + 300) / 0.5 = 1000. Without a picture x and y are left unset;
// for a point outside the picture they are set although the result is false, so callers must check
// the result before using them as an index.
bool mainImageArea::viewToImage(QPointF logical, int &x, int &y) const
{
    if (!imagePresent || picture.levelCount < 1)
        return false;
    x = int((logical.x() * dpr() - originX()) / s + 0.5);
    y = int((logical.y() * dpr() - originY()) / s + 0.5);
    return x >= 0 && y >= 0 && x < imageWidth() && y < imageHeight();
}

// Gives the position in the project's window buffers rather than on the canvas. True means that wx
// and wy index a pixel inside the buffers' current width and height; without a project they are
// not written.
bool mainImageArea::imageToWindow(int x, int y, int &wx, int &wy) const
{
    if (!project)
        return false;
    auto clampScroll = [](int v, int lo, int hi) {
        if (v < lo)
            return lo;
        if (v > hi)
            return hi + (v - hi) / 2;
        return v;
    };
    const int sx = clampScroll(scrollX, limits.minX, std::max(limits.minX, limits.maxX));
    const int sy = clampScroll(scrollY, limits.minY, std::max(limits.minY, limits.maxY));
    const previewWindow_t &win = project->view;
    // Measured from the canvas's centre, as the scroll limits are: a scroll
    // clamped to them puts the window's first column on the picture's first
    // visible one. From the window's own centre, a picture narrower or lower
    // than the canvas was painted and previewed half its margin away from
    // where the mouse was (and from where the full-size mask got it).
    wx = int(std::floor(devSize.width() * 0.5 - cx * s - sx) + x * s + 0.5);
    wy = int(std::floor(devSize.height() * 0.5 - cy * s - sy) + y * s + 0.5);
    return wx >= 0 && wy >= 0 && wx < win.width && wy < win.height;
}

// The reverse of viewToImage, without its rounding and range check: image x = 1000 at zoom 0.5,
// origin -300 and ratio 2 gives (500 - 300) / 2 = 100. Points outside the picture are allowed, as
// overlays may reach past its edge.
QPointF mainImageArea::imageToLogical(double x, double y) const
{
    return QPointF((x * s + originX()) / dpr(), (y * s + originY()) / dpr());
}

// Only marks the frame as out of date. The costly rebuild waits for the next paintEvent, so
// several resizes before one paint cost a single rebuild.
void mainImageArea::resizeEvent(QResizeEvent *event)
{
    pixmapIsOutdated = true;
    QWidget::resizeEvent(event);
}

void mainImageArea::setImageRewriting(bool on)
{
    rewriting = on;
    // A resize meanwhile left its frame to be made: it is made now.
    if (!on && pixmapIsOutdated)
        update();
}

// Painting copies the finished pixmap; the picture itself is rendered by renderView, or from here
// through updatePixmap when the size has changed.
void mainImageArea::paintEvent(QPaintEvent *)
{
    if (pixmapIsOutdated)
        updatePixmap();
    QPainter p(this);
    if (!pixmap.isNull())
        p.drawPixmap(0, 0, pixmap);
}

// Rebuilds everything that depends on the widget's size. The new image and rows are obtained first
// and replace the old ones only when both exist, so image, pixels, devSize and logicalSize change
// together. Then come the window buffers, the workspace's notice and the first render.
void mainImageArea::updatePixmap()
{
    // While the image is rewritten the frame of the old size stays: the new
    // one, and the window buffers for it, are made once the image is whole.
    if (rewriting) {
        pixmapIsOutdated = true;
        return;
    }
    const double d = dpr();
    // Held at 1 x 1 or more so that a collapsed widget still gets a valid image; an empty pixels
    // vector can therefore only mean that memory was refused. A width of 801 at ratio 1.25 gives
    // int(1001.25) = 1001.
    const QSize newDevSize(std::max(1, int(width() * d)), std::max(1, int(height() * d)));
    // Without memory for the new size's picture or rows the earlier frame
    // stays, at its size, with the buffers it was drawn from, and the next
    // paint asks again. A paint or resize event must not throw: a refused
    // vector is caught here.
    QImage next = shortageSimulatedAt("viewFrame") ? QImage() : QImage(newDevSize, QImage::Format_RGB32);
    std::vector<uint32_t> nextPixels;
    if (!next.isNull() && !shortageSimulatedAt("viewBuffers")) {
        try {
            nextPixels.assign(size_t(newDevSize.width()) * size_t(newDevSize.height()), 0u);
        } catch (const std::bad_alloc &) {
            nextPixels = std::vector<uint32_t>();
        }
    }
    if (next.isNull() || nextPixels.empty()) {
        pixmapIsOutdated = true;
        frameMemoryShort();
        return;
    }
    logicalSize = size();
    devSize = newDevSize;
    image = std::move(next);
    // With the ratio set, a QPainter on this image takes logical coordinates, which drawOverlays
    // relies on.
    image.setDevicePixelRatio(d);
    spareImage = QImage();
    pixels.swap(nextPixels);
    // After the swap this holds the rows of the old size. They are released now, before the pixmap
    // and the window buffers ask for more memory.
    nextPixels = std::vector<uint32_t>();
    // Shown until the first frame of the new size is drawn; without memory
    // for it the earlier frame stays meanwhile.
    QPixmap blank(devSize);
    if (!blank.isNull()) {
        blank.setDevicePixelRatio(d);
        pixmap = std::move(blank);
    }

    if (project) {
        // A preview pass may be writing the buffers about to be replaced.
        waitForPreviewPass();
        const bool wasOk = buffersOk;
        // Every layer present has its buffers, switched on or off: one
        // switched on later is drawn at once, not after the next resize.
        buffersOk = allocateWindowBuffers(project->view, devSize.width(), devSize.height(), project->layerExists,
                                         windowBufferLimit);
        // Reported once when they are first lost. This may run inside a
        // paint event: the box waits for the event loop.
        if (!buffersOk && wasOk)
            QMetaObject::invokeMethod(
                this, [this] { styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!")); },
                Qt::QueuedConnection);
    }
    // Cleared before the workspace is told and the frame is rendered, so a paint that follows
    // doesn't start the rebuild again.
    pixmapIsOutdated = false;
    // The visible part of the image is measured on the new size only now:
    // the navigator's rectangle follows the view once it has its new size.
    if (workspace)
        workspace->viewSizeSettled();

    if (state.toneMappedView && project && project->prepared && buffersOk) {
        // The window buffers are new and empty, so this first pass resamples the picture into
        // them. Tone mapping works on those buffers and must come after it.
        renderView(false, false, true);
        const bool live = optionsInstance && optionsInstance->performance.liveToneMappingWhileZoomingAndPanning;
        if (live) {
            for (int l = 0; l < LAYER_COUNT; ++l) {
                if (project->layerEnabled[l])
                    project->doToneMapping(&project->layerSettings[l], nullptr, true, false, livePreviewStep());
            }
            project->view.ready = true;
            // The second pass shows the layer outputs that doToneMapping has just computed for the
            // enabled layers.
            renderView();
            if (optionsInstance && optionsInstance->performance.resample >= 2)
                emit requestTimerStart();
        } else {
            // The render above may have set ready although no layer has been tone mapped at this
            // size. It is cleared again and the timer is requested to bring the outputs up to date
            // later.
            project->view.ready = false;
            emit requestTimerStart();
        }
    } else {
        renderView();
    }
}

bool mainImageArea::paintingActive() const
{
    // The window's control states allow painting whenever a layer exists;
    // the base image has no mask, and a stroke or gradient on it made a
    // history row ("Layer #0 mask modified") that changed nothing.
    return maskPaintingOn && paintingAllowed && state.currentLayer > 0;
}

// Makes a frame in fixed steps: stripes render the picture into pixels and composite it into
// image, drawOverlays paints on top, and the result becomes the pixmap. With overlayOnly the
// rendered rows in pixels are reused and only compositing and overlays are redone.
void mainImageArea::renderView(bool interactive, bool overlayOnly, bool resample, int refreshLayer)
{
    // The project rebuilds the pyramids the stripes read while this is set.
    while (imageBusyFlag.load(std::memory_order_acquire))
        std::this_thread::yield();
    // The size comparison catches a widget that has been resized but not yet rebuilt by
    // updatePixmap; its buffers still have the old dimensions.
    if (rewriting || !project || image.isNull() || logicalSize != size() || pixels.empty())
        return;
    previewWindow_t &win = project->view;
    const bool tmView = state.toneMappedView && buffersOk;
    // Window buffers filled at another zoom don't fit this frame, so they are resampled even if
    // the caller didn't ask for it.
    if (s != win.zoom || previewPassRunning)
        resample = true;

    const int devW = devSize.width(), devH = devSize.height();
    const double ox = originX(), oy = originY();

    // The pixmap of the last frame may share its image's memory: rather than
    // have it copied before every row of it is written again, the frame is
    // drawn into the other of two images.
    if (!image.isDetached()) {
        if (spareImage.size() != image.size() || spareImage.format() != image.format()) {
            // Qt's own allocation, outside the program's: under a capped
            // address space it gives a null image, whose pixels are none.
            spareImage = shortageSimulatedAt("viewFrame") ? QImage() : QImage(image.size(), image.format());
            if (spareImage.isNull()) {
                frameMemoryShort();
                return;
            }
            spareImage.setDevicePixelRatio(image.devicePixelRatio());
        }
        // The spare becomes the target, while the image shared with the shown pixmap becomes the
        // spare. Once the new pixmap replaces the old one, that share ends and the two can trade
        // places again. The swap must come before comp.target is taken, or the rows would go to
        // the wrong image.
        std::swap(image, spareImage);
    }

    // Compositing: crop shading and guidelines.
    viewCompositeRows_t comp;
    comp.width = devW;
    comp.height = devH;
    comp.target = image.bits();
    comp.targetStride = image.bytesPerLine();
    comp.source = pixels.data();
    comp.cropMode = state.cropMode && imagePresent;
    if (comp.cropMode) {
        // Crop edges are kept in image pixels and turned into device pixels here, with the same
        // origin as the picture, so the shading follows zoom and scroll.
        comp.cropLeft = int(cropArea.left * s + ox);
        comp.cropRight = int(cropArea.right * s + ox);
        comp.cropTop = int(cropArea.top * s + oy);
        comp.cropBottom = int(cropArea.bottom * s + oy);
    } else {
        comp.cropRight = devW;
        comp.cropBottom = devH;
    }
    comp.guidelines = state.guidelines;
    comp.dense = adjusting || rotating || distortionDragging || perspectiveDragging;

    if (!overlayOnly) {
        // The visible part of the image (the window buffers, when there are
        // any, hold it at the device size or less).
        const double oxm = std::min(ox, 0.0), oym = std::min(oy, 0.0);
        win.width = std::max(0, std::min(int(imageWidth() * s + oxm), devW));
        win.height = std::max(0, std::min(int(imageHeight() * s + oym), devH));
        win.offsetX = int(-oxm / s);
        win.offsetY = int(-oym / s);
        win.zoom = s;

        _viewDrawThreadParams_t common;
        common.toneMappedView = tmView;
        common.resample = resample;
        common.showSource = state.showSource;
        common.splitMode = state.splitMode;
        common.splitX = int(logicalSize.width() * splitFx * dpr());
        common.splitY = int(logicalSize.height() * splitFy * dpr());
        common.project = project;
        common.picture = &picture;
        common.hasImage = imagePresent;
        common.pixels = pixels.data();
        common.cropMode = state.cropMode;
        common.maskPainting = maskPaintingOn;
        const double radians = cropAngle / 360.0 * 2.0 * 3.141592653589793;
        common.cosAngle = std::cos(radians);
        common.sinAngle = std::sin(radians);
        common.distortion = distortion;
        common.perspectiveX = perspectiveX;
        common.perspectiveY = perspectiveY;
        common.viewWidth = devW;
        common.viewHeight = devH;
        common.centreX = cx;
        common.centreY = cy;
        common.scrollX = scrollX;
        common.scrollY = scrollY;
        common.zoom = s;
        common.checkerA = checkerA;
        common.checkerB = checkerB;
        common.flatTone = flatTone;
        // Smoothing is dropped only for interactive frames, and only if live anti-aliasing is off;
        // a still frame is always drawn smoothly.
        common.smooth = !(interactive && !antiAliasing);
        common.shadowWarning = state.shadowWarning;
        common.highlightWarning = state.highlightWarning;
        common.refreshLayer = refreshLayer;
        common.overlayMode = hideMaskOverlay ? 0 : masks.overlayColor;
        common.currentLayer = state.currentLayer;
        common.layerVisible = state.layerVisible;
        common.dpr = dpr();
        const int n = idealThreadCount(project->batchRunning);
        std::vector<_viewDrawThreadParams_t> stripes;
        for (const range_t &r : splitRanges(devH, n)) {
            _viewDrawThreadParams_t p = common;
            p.firstRow = int32_t(r.first);
            p.endRow = int32_t(r.end);
            stripes.push_back(p);
        }
        // Each task composites the rows it has just rendered (a row's
        // compositing reads that row only): one round of tasks, not two.
        runThreadRecords(stripes, [&comp](const _viewDrawThreadParams_t &stripe) {
            renderViewStripe(stripe);
            // Each task sets its row bounds on its own copy, as comp is shared by all of them.
            viewCompositeRows_t rows = comp;
            rows.firstRow = stripe.firstRow;
            rows.endRow = stripe.endRow;
            compositeViewRows(rows);
        });
        // Refreshing a single layer above 0, or an interactive frame, doesn't count as a full
        // update and leaves the flag as it was.
        if (tmView && resample && refreshLayer <= 0 && !interactive)
            win.ready = true; // the window buffers match the window again
    }

    if (tmView && resample && refreshLayer == 0 && win.hdr && win.detail && win.width > 0 && win.height > 0) {
        double factor = 1.0;
        unsharpMask(win.hdr, win.detail, nullptr, win.width, win.height, project->panoramaMode, factor, win.zoom,
                    imageWidth(), imageHeight(), idealThreadCount(project->batchRunning));
        win.detailFactor = factor;
    }

    // A full render has already composited inside its stripes; this covers the case where the
    // stripes were skipped.
    if (overlayOnly)
        parallelRanges(
            devH, idealThreadCount(project->batchRunning),
            [&comp](range_t r) {
                viewCompositeRows_t p = comp;
                p.firstRow = int32_t(r.first);
                p.endRow = int32_t(r.end);
                return p;
            },
            compositeViewRows);

    // Must follow the compositing, which rewrites the rows of image and would wipe the overlays
    // out.
    drawOverlays();
    // The pixmap may be a copy of the picture (the display's format): null
    // when Qt found no memory for it.
    QPixmap frame = shortageSimulatedAt("viewFrame") ? QPixmap() : QPixmap::fromImage(image);
    if (frame.isNull()) {
        frameMemoryShort();
        return;
    }
    pixmap = std::move(frame);
    // A frame has succeeded, so a later shortage may be reported to the user again.
    frameShortageReported = false;
}

// Logs each shortage, but the message box is held back by frameShortageReported until a frame
// succeeds. Without that, every repaint under low memory would ask for another box.
void mainImageArea::frameMemoryShort()
{
    noteResourceShortage("mainImageArea::renderView (the view's frame)");
    widgetSupport::showErrorOnceFromEventLoop(this, &frameShortageReported, tr("Not enough memory!"));
}

void mainImageArea::drawCross(QPainter &p, QPointF c) const
{
    const double h = 11 * uiScale;
    for (int pass = 0; pass < 2; ++pass) {
        p.setPen(QPen(pass == 0 ? Qt::black : Qt::white, pass == 0 ? 6 : 2));
        p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
    }
}

void mainImageArea::drawOverlays()
{
    QPainter p(&image);
    const double W = logicalSize.width(), H = logicalSize.height();

    if (state.splitMode >= 1 && state.splitMode <= 4 && state.toneMappedView) {
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // Modes 1 and 2 split with a vertical line, 3 and 4 with a horizontal one. In 1 and 3 the
        // "Before" side is left or on top; 2 and 4 swap the sides.
        const bool vertical = state.splitMode <= 2;
        const double line = vertical ? W * splitFx : H * splitFy;
        for (int pass = 0; pass < 2; ++pass) {
            p.setPen(QPen(pass == 0 ? Qt::white : Qt::black, pass == 0 ? 5 : 3));
            if (vertical)
                p.drawLine(QPointF(line, 0), QPointF(line, H));
            else
                p.drawLine(QPointF(0, line), QPointF(W, line));
        }
        const QFont bold = labelFont(15 * uiScale, true);
        const QFont small = labelFont(11 * uiScale, false);
        const QString before = tr("Before"), after = tr("After");
        const QFontMetrics fm(bold);
        const QSize bs(fm.horizontalAdvance(before) + 10, fm.height() + 4);
        const QSize as(fm.horizontalAdvance(after) + 10, fm.height() + 4);
        QRect beforeBox, afterBox;
        switch (state.splitMode) {
        case 1:
            // Labels keep 17 pixels from the line: with the line at 300, the left box starts at
            // 283 minus its width and the right one at 317.
            beforeBox = QRect(QPoint(int(line) - 17 - bs.width(), 17), bs);
            afterBox = QRect(QPoint(int(line) + 17, 17), as);
            break;
        case 2:
            afterBox = QRect(QPoint(int(line) - 17 - as.width(), 17), as);
            beforeBox = QRect(QPoint(int(line) + 17, 17), bs);
            break;
        case 3:
            beforeBox = QRect(QPoint(17, int(line) - 17 - bs.height()), bs);
            afterBox = QRect(QPoint(17, int(line) + 17), as);
            break;
        default:
            afterBox = QRect(QPoint(17, int(line) - 17 - as.height()), as);
            beforeBox = QRect(QPoint(17, int(line) + 17), bs);
            break;
        }
        auto box = [&p](const QRect &r, const QString &text, const QFont &f) {
            p.fillRect(r, QColor(255, 255, 255, 90));
            p.setFont(f);
            p.setPen(Qt::black);
            p.drawText(r, Qt::AlignCenter, text);
        };
        box(beforeBox, before, bold);
        box(afterBox, after, bold);
        const QString imgName = workspace ? workspace->imageName() : QString();
        if (!imgName.isEmpty()) {
            const QFontMetrics sm(small);
            const QSize ns(sm.horizontalAdvance(imgName) + 10, sm.height() + 4);
            // In mode 3 the "Before" box sits just above the split line, so the name goes over it;
            // below, it would run across the line. In the other modes it hangs directly under the
            // box.
            const QPoint at = state.splitMode == 3 ? QPoint(beforeBox.left(), beforeBox.top() - ns.height())
                                                   : QPoint(beforeBox.left(), beforeBox.bottom() + 1);
            box(QRect(at, ns), imgName, small);
        }
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing,
                         false);
    }

    if (state.cropMode && imagePresent) {
        const QPointF tl = imageToLogical(cropArea.left, cropArea.top);
        const QPointF br = imageToLogical(cropArea.right, cropArea.bottom);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(Qt::white, 1));
        const QColor handle(255, 255, 255, 160);
        std::vector<QPointF> points = {tl, QPointF(br.x(), tl.y()), QPointF(tl.x(), br.y()), br};
        // An aspect of 0 means a free crop, which also gets a handle in the middle of each edge,
        // eight in all. With a fixed aspect only the four corners are marked.
        if (state.aspect == 0.0) {
            const double mx = (tl.x() + br.x()) / 2, my = (tl.y() + br.y()) / 2;
            points.insert(points.end(), {QPointF(mx, tl.y()), QPointF(mx, br.y()), QPointF(tl.x(), my), QPointF(br.x(), my)});
        }
        for (const QPointF &c : points)
            p.fillRect(QRectF(c.x() - 3, c.y() - 3, 6, 6), handle);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(tl, br));
    }

    if (maskPaintingOn && state.toneMappedView && strokeActive && masks.intelligent)
        drawCross(p, imageToLogical(strokeStart.x(), strokeStart.y()));

    // A negative gradientM means that there is no gradient to show. Points 0 and 1 are its ends,
    // point 2 gets the smaller circle between the two handles' drawing, and point 3 is the cross
    // of the intelligent mode.
    if (maskPaintingOn && state.toneMappedView && masks.mode == maskPainter::MODE_GRADIENT && gradientM >= 0.0) {
        const QPointF a = imageToLogical(gradientPts[0].x(), gradientPts[0].y());
        const QPointF b = imageToLogical(gradientPts[1].x(), gradientPts[1].y());
        const QPointF m = imageToLogical(gradientPts[2].x(), gradientPts[2].y());
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen dash(Qt::black, 1, Qt::DashLine);
        p.setPen(dash);
        p.drawLine(a, b);
        dash.setColor(Qt::white);
        // Shifts the white dashes against the black ones, so that they fill the gaps and the line
        // shows on any background.
        dash.setDashOffset(3);
        p.setPen(dash);
        p.drawLine(a, b);
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(Qt::white);
        p.drawEllipse(a, 7, 7);
        p.drawEllipse(b, 7, 7);
        p.drawEllipse(m, 5, 5);
        p.setBrush(Qt::black);
        p.drawEllipse(a, 2, 2);
        p.setRenderHint(QPainter::Antialiasing, false);
        if (masks.intelligent)
            drawCross(p, imageToLogical(gradientPts[3].x(), gradientPts[3].y()));
    }

    if (state.showHint) {
        const QRectF boxRect(W / 2 - 170, H / 2 - 50, 340, 100);
        // The box tint and the ink depend on the background's brightness. With checkerB = 40 the
        // tint is 215 and the ink white; with 200 the tint is 55 and the ink black.
        const int grey = 255 - checkerB;
        p.fillRect(boxRect, QColor(grey, grey, grey, 12));
        const QColor ink = checkerB < 128 ? QColor(255, 255, 255, 60) : QColor(0, 0, 0, 60);
        p.setFont(labelFont(14 * uiScale, false));
        p.setPen(ink);
        p.drawText(boxRect.adjusted(20, 0, -20, 0), Qt::AlignCenter | Qt::TextWordWrap,
                   tr("To begin, drag and drop image files here, or click to open photo load dialog"));
        QColor outline = ink;
        outline.setAlpha(30);
        p.setPen(QPen(outline, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(boxRect);
    }
}

// Weighted mean colour around a point. Source 0 reads the HDR window buffer and 1 the 8-bit output
// of layer 0, both around a canvas pixel; 2 reads the full-size output image and higher values the
// HDR image, both around an image pixel. If nothing can be read, the default colour is returned.
rgbDouble_t mainImageArea::sample(QPointF logical, int source) const
{
    rgbDouble_t out;
    if (!project)
        return out;
    const int r = samplingRadius(s);
    const std::vector<double> weights = samplingWeights(r);
    // The weights form a square stored row by row: radius 2 gives 5 x 5 = 25 entries, with the
    // centre at 2 x 5 + 2 = 12.
    const int side = 2 * r + 1;
    double sum[3] = {0, 0, 0}, wsum = 0;
    auto add = [&](double w, double a, double b, double c) {
        sum[0] += w * a;
        sum[1] += w * b;
        sum[2] += w * c;
        wsum += w;
    };
    if (source <= 1) {
        const previewWindow_t &win = project->view;
        const int px = int(logical.x() * dpr()), py = int(logical.y() * dpr());
        // Canvas position of the buffers' first pixel. With a margin of 300 the buffers start at
        // column 300; with a negative origin they start at 0, as renderView leaves the hidden part
        // out of them.
        const int wx = std::max(0, int(originX() + 0.5)), wy = std::max(0, int(originY() + 0.5));
        const float *hdr = win.hdr;
        const uint8_t *tm = win.layerOutput[0];
        if ((source == 0 && !hdr) || (source == 1 && !tm))
            return out;
        for (int j = -r; j <= r; ++j)
            for (int i = -r; i <= r; ++i) {
                const int x = px + i, y = py + j;
                if (x < 0 || y < 0 || x >= devSize.width() || y >= devSize.height())
                    continue;
                // The top byte of a rendered row's pixel serves as a tag, and only pixels tagged 1
                // are counted. The zeros of a fresh buffer fail the test too.
                if ((pixels[size_t(y) * size_t(devSize.width()) + size_t(x)] >> 24) != 1)
                    continue;
                const int u = x - wx, v = y - wy;
                if (u < 0 || v < 0 || u >= win.width || v >= win.height)
                    continue;
                // Computed in 64 bits, so the index of a large picture can't overflow an int.
                const int64_t k = int64_t(v) * win.width + u;
                const double w = weights[size_t(j + r) * side + size_t(i + r)];
                if (source == 0)
                    add(w, hdr[k * 3], hdr[k * 3 + 1], hdr[k * 3 + 2]);
                else
                    add(w, tm[k * 3] / 255.0, tm[k * 3 + 1] / 255.0, tm[k * 3 + 2] / 255.0);
            }
    } else {
        int ix, iy;
        if (!viewToImage(logical, ix, iy))
            return out;
        const pyramid &src = source == 2 ? project->outputImage : project->hdrImage;
        if (src.levelCount < 1 || !src.levels[0].data || src.channels < 3)
            return out;
        const int w = src.levels[0].width, h = src.levels[0].height;
        for (int j = -r; j <= r; ++j)
            for (int i = -r; i <= r; ++i) {
                const int x = ix + i, y = iy + j;
                if (x < 0 || y < 0 || x >= w || y >= h)
                    continue;
                // Steps by the real channel count, so an image with more than three channels is
                // read correctly; only the first three are used.
                const int64_t k = (int64_t(y) * w + x) * src.channels;
                const double wt = weights[size_t(j + r) * side + size_t(i + r)];
                if (source == 2) {
                    const uint16_t *d = static_cast<const uint16_t *>(src.levels[0].data);
                    add(wt, d[k] / 65535.0, d[k + 1] / 65535.0, d[k + 2] / 65535.0);
                } else {
                    const float *d = static_cast<const float *>(src.levels[0].data);
                    add(wt, d[k], d[k + 1], d[k + 2]);
                }
            }
    }
    // Divides by the weights actually used, so pixels skipped at an edge don't darken the result:
    // 0.5 with weight 4 and 0.8 with weight 2 give 3.6 / 6 = 0.6. If every pixel was skipped, the
    // division by zero is avoided.
    if (wsum > 0) {
        out.r = sum[0] / wsum;
        out.g = sum[1] / wsum;
        out.b = sum[2] / wsum;
        out.lum = LUMINANCE_R * out.r + LUMINANCE_G * out.g + LUMINANCE_B * out.b;
    }
    return out;
}
