/*
 * Keeps the picture area, its two scroll bars and the zoom in step, and decides when a quick frame
 * is enough and when the view is tone mapped anew. Zooming, resizing and scrolling set the bar
 * ranges first and the values after, copy them to the area and then ask for a redraw. The position
 * asked for is stored apart from the bars' values, because a bar cuts its value to its range. A
 * single-shot timer gathers quick changes into one full redraw, which waits while a preview pass
 * runs and is skipped while the image is rewritten.
 */
#include "views/mainWorkspace.h"

#include "app/programOptionsSettings.h"
#include "project/processingProject.h"
#include "widgets/myQPushButton.h"
#include "widgets/slider.h"
#include "widgets/spinner.h"
#include "widgets/widgetSupport.h"
#include "widgets/zoomWidget.h"

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

namespace {

double settingsDpr()
{
    return widgetSupport::devicePixelRatio();
}

} // namespace

mainWorkspace::mainWorkspace(processingProject *proj, QWidget *parent) : QWidget(parent), project(proj)
{
    initWidgetResources();
    // Starting a running timer begins its delay anew, so a burst of changes leads to one redraw
    // after the last of them.
    timer.setSingleShot(true);
    timer.setInterval(VIEW_REDRAW_DELAY_MS);
    connect(&timer, &QTimer::timeout, this, [this]() { redrawOnTimer(false); });

    hBar = new QScrollBar(Qt::Horizontal, this);
    vBar = new QScrollBar(Qt::Vertical, this);
    hBar->setTracking(true);
    vBar->setTracking(true);
    toggleButton = new QPushButton(this);
    toggleButton->setFlat(true);
    toggleButton->setIcon(QIcon(QStringLiteral(":/resources/toggle_bg.png")));
    toggleButton->setMaximumSize(14, 14);
    toggleButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    toggleButton->setFocusPolicy(Qt::NoFocus);
    toggleButton->setStyleSheet(QStringLiteral("QPushButton { margin: 1px; border-radius: 0px; }"));

    area = new mainImageArea(this, project);
    // The spinner is a child of the picture area, so it floats over the picture and showSpinner
    // can place it in the area's coordinates.
    spin = new spinner(area);
    spin->hide();

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(area, 0, 0);
    grid->addWidget(vBar, 0, 1);
    grid->addWidget(hBar, 1, 0);
    grid->addWidget(toggleButton, 1, 1);

    // Most signals are passed on unchanged. Crop angle, distortion and perspective go through
    // slots that store the value and redraw before passing it on, and wheelChanged is both passed
    // on and used for scrolling.
    connect(area, &mainImageArea::clickedEmpty, this, &mainWorkspace::clickedEmpty);
    connect(area, &mainImageArea::cropApplied, this, &mainWorkspace::cropApplied);
    connect(area, &mainImageArea::cropAreaChanged, this, &mainWorkspace::cropAreaChanged);
    connect(area, &mainImageArea::cropAbandoned, this, &mainWorkspace::cropAbandoned);
    connect(area, &mainImageArea::sampleTaken, this, &mainWorkspace::sampleTaken);
    connect(area, &mainImageArea::sampleAbandoned, this, &mainWorkspace::sampleAbandoned);
    connect(area, &mainImageArea::mouseMoved, this, &mainWorkspace::mouseMoved);
    connect(area, &mainImageArea::maskPaintingFinished, this, &mainWorkspace::maskPaintingFinished);
    connect(area, &mainImageArea::wheelChanged, this, &mainWorkspace::wheelChanged);
    connect(area, &mainImageArea::imagesDropped, this, &mainWorkspace::imagesDropped);
    connect(area, &mainImageArea::cropAngleChanged, this, &mainWorkspace::cropAngleChangedSlot);
    connect(area, &mainImageArea::distortionValueChanged, this, &mainWorkspace::distortionValueChangedSlot);
    connect(area, &mainImageArea::perspectiveValueChanged, this, &mainWorkspace::perspectiveValueChangedSlot);
    connect(area, &mainImageArea::dblClick, this, &mainWorkspace::zoomInOut);
    connect(area, &mainImageArea::offsetsChanged, this, [this](int ox, int oy) { setScrollBars(ox, oy); });
    connect(area, &mainImageArea::wheelChanged, this, &mainWorkspace::wheelScroll);
    connect(area, &mainImageArea::requestTimerStart, &timer, QOverload<>::of(&QTimer::start));
    connect(this, &mainWorkspace::wheelMoved, this, &mainWorkspace::moveWheel);
    connect(toggleButton, &QPushButton::clicked, this, &mainWorkspace::toggleBackgroundColor);
    connect(hBar, &QScrollBar::valueChanged, this, &mainWorkspace::scrollChanged);
    connect(vBar, &QScrollBar::valueChanged, this, &mainWorkspace::scrollChanged);

    // The tones are set before clearImage, which draws the first frame at once.
    applyBackground();
    clearImage();
}

// The stored option is passed through backgroundIndex and written back, so the table is read with
// a checked index. Each entry packs three tones from the low byte up: 0x332211 gives checkerA
// 0x11, checkerB 0x22 and flatTone 0x33.
void mainWorkspace::applyBackground()
{
    int index = VIEW_BACKGROUND_DEFAULT;
    if (optionsInstance) {
        index = backgroundIndex(optionsInstance->misc.backgroundColor);
        optionsInstance->misc.backgroundColor = index;
    }
    const uint32_t c = VIEW_BACKGROUND_COLORS[index];
    area->checkerA = uint8_t(c & 0xff);
    area->checkerB = uint8_t((c >> 8) & 0xff);
    area->flatTone = uint8_t((c >> 16) & 0xff);
}

// Without options there is nowhere to keep the step, so the default tones stay and the click only
// redraws.
void mainWorkspace::toggleBackgroundColor()
{
    if (optionsInstance)
        optionsInstance->misc.backgroundColor = backgroundIndex(optionsInstance->misc.backgroundColor + 1);
    applyBackground();
    area->renderView(true);
    area->repaint();
}

void mainWorkspace::paintEvent(QPaintEvent *event)
{
    // Reading the option at each paint lets a change made elsewhere reach the area's tones; the
    // picture itself is not rendered again here.
    applyBackground();
    QWidget::paintEvent(event);
}

void mainWorkspace::enterEvent(QEvent *event)
{
    // Entering the view ends the hiding that showLayerMasks(true) began.
    area->hideMaskOverlay = false;
    if (area->maskPaintingOn && area->masks.overlayColor != 0) {
        area->renderView();
        area->repaint();
        if (area->masks.mode == maskPainter::MODE_GRADIENT)
            area->refreshGradientPreview();
    }
    QWidget::enterEvent(event);
}

// Centres the new picture and leaves the zoom as it is. A picture without data in level 0 counts
// as none, and the empty view is then drawn at once.
void mainWorkspace::setImage(const pyramid &picture, const QString &imageName)
{
    area->picture = describePyramid(picture);
    name = imageName;
    const int w = area->imageWidth(), h = area->imageHeight();
    // Halves are cut to whole pixels, so a width of 1001 gives a centre of 500. Scroll limits and
    // zooming are worked out around this point.
    area->cx = w / 2;
    area->cy = h / 2;
    const bool present = area->picture.levelCount > 0 && area->picture.levels[0].data;
    area->imagePresent = present;
    if (!present) {
        area->renderView();
        area->repaint();
        positionX = hBar->value();
        positionY = vBar->value();
    }
    updateScrollRanges();
}

void mainWorkspace::clearImage()
{
    area->picture = pyramidView_t();
    area->cx = area->cy = 0;
    area->imagePresent = false;
    area->renderView();
    area->repaint();
    positionX = hBar->value();
    positionY = vBar->value();
    updateScrollRanges();
}

// Works out how far the view may scroll at the present zoom and size, then calls scrollChanged by
// hand, because the bars' own signals are blocked while their ranges change.
void mainWorkspace::updateScrollRanges()
{
    const double d = settingsDpr();
    area->limits = scrollLimits(area->s, area->cx, area->cy, area->imageWidth(), area->imageHeight(), area->width(),
                                area->height(), d);
    timer.stop();
    {
        // Setting a range can move a bar's value and send valueChanged. Unblocked, that would
        // redraw with one bar new and the other old.
        const QSignalBlocker bh(hBar), bv(vBar);
        int lo, hi;
        scrollBarRange(area->limits.minX, area->limits.maxX, lo, hi);
        hBar->setRange(lo, hi);
        // A page is a tenth of the range: -500 to 500 gives steps of 100.
        hBar->setPageStep((hi - lo) / 10);
        scrollBarRange(area->limits.minY, area->limits.maxY, lo, hi);
        vBar->setRange(lo, hi);
        vBar->setPageStep((hi - lo) / 10);
    }
    // With no room to scroll either way, the old position is dropped, or a later zoom would start
    // from a place no longer meant.
    if (hBar->maximum() == 0 && vBar->maximum() == 0)
        positionX = positionY = 0;
    // The flag stops applyScrollValues from storing positions: a value the new range has just cut
    // down must not replace the position asked for.
    inScrollRangeUpdate = true;
    scrollChanged(0);
    inScrollRangeUpdate = false;
}

// scrollX and scrollY are what the area draws with, while positionX and positionY remember what
// was asked for. Pass false when the bars moved only because their ranges did.
void mainWorkspace::applyScrollValues(bool storePositions)
{
    area->scrollX = hBar->value();
    area->scrollY = vBar->value();
    if (storePositions) {
        positionX = hBar->value();
        positionY = vBar->value();
    }
}

// The part of the picture in sight, in image pixels and held inside the picture. A view reaching
// from -50 to 1200 over a picture 1000 wide gives left 0 and right 998.
QRect mainWorkspace::imageRect() const
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    area->viewToImage(QPointF(0, 0), x0, y0);
    area->viewToImage(QPointF(area->width(), area->height()), x1, y1);
    const int left = std::max(0, x0), top = std::max(0, y0);
    const int right = std::min(x1, area->imageWidth() - 1) - 1;
    const int bottom = std::min(y1, area->imageHeight() - 1) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The result is a percentage, whereas area->s is a factor, so divide by 100 before comparing or
// setting it.
double mainWorkspace::fitScale(int width, int height) const
{
    return fitZoomPercent(width, height, area->width(), area->height(), settingsDpr());
}

void mainWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateScrollRanges();
    // The place in sight stays in the middle of the view, as far as the new
    // ranges let it (a larger view has narrower ones). The position asked
    // for is kept, so a view made smaller again goes back to it.
    {
        const QSignalBlocker bh(hBar), bv(vBar);
        // A bar cuts what it is given: a position of 400 in a range ending at 300 shows 300, while
        // positionX stays 400 for the next resize.
        hBar->setValue(int(positionX));
        vBar->setValue(int(positionY));
    }
    applyScrollValues(false);
    const double fit = fitScale(area->imageWidth(), area->imageHeight());
    if (zoom) {
        // A fitted picture stays fitted: the docks and bars that come and go
        // around the view would otherwise leave it overflowing.
        const bool fitted = zoom->zoomSlider()->value() == fitStepShown();
        const int before = fitStepShown();
        zoom->setScaleValue(fit);
        if (fitted && area->imagePresent && fitStepShown() != before)
            zoom->setFit();
    }
    if (spin->isVisible())
        showSpinner();
    emit viewportChanged(imageRect());
}

// Changes the zoom and moves the position along with it, so the same place stays in sight. Zero,
// negative and NaN scales are ignored by the test, as each fails s > 0.
void mainWorkspace::setScale(double s)
{
    if (!(s > 0.0))
        return;
    const double s0 = area->s;
    // The request serves one zoom change and is cleared at once, so the next change goes back to
    // zooming around the middle. The clicked point must already be in area->zoomPoint.
    if (zoomAtPoint) {
        zoomAtPoint = false;
        positionX = zoomAtPointPosition(positionX, s0, s, area->cx, area->zoomPoint.x());
        positionY = zoomAtPointPosition(positionY, s0, s, area->cy, area->zoomPoint.y());
    } else if (s0 > 0.0) {
        // Positions are offsets in screen pixels and grow with the zoom: 100 at a scale of 0.5
        // becomes 200 at 1.0.
        positionX = positionX * s / s0;
        positionY = positionY * s / s0;
    }
    // The ranges of the new zoom first, so the bars can take the new positions.
    area->s = s;
    area->limits = scrollLimits(s, area->cx, area->cy, area->imageWidth(), area->imageHeight(), area->width(),
                                area->height(), settingsDpr());
    {
        const QSignalBlocker bh(hBar), bv(vBar);
        int lo, hi;
        scrollBarRange(area->limits.minX, area->limits.maxX, lo, hi);
        hBar->setRange(lo, hi);
        scrollBarRange(area->limits.minY, area->limits.maxY, lo, hi);
        vBar->setRange(lo, hi);
        hBar->setValue(int(positionX));
        vBar->setValue(int(positionY));
    }
    // Here the cut values are stored, so the position asked for before the zoom is replaced by
    // what the bars could take. The call after it sets the page steps and starts the redraw.
    applyScrollValues(true);
    updateScrollRanges();
    // The brush stamps were made for the old zoom; paintPress makes new ones when it sees this
    // flag.
    if (area->maskPaintingOn)
        area->brushCursorOutdated = true;
    emit viewportChanged(imageRect());
}

// With the live option on, the full redraw runs now and the timer may add another after the delay.
// Otherwise a quick frame is drawn from what is there, and the timer brings the full redraw once
// the movement rests.
void mainWorkspace::interactiveRedraw(bool resample)
{
    const bool liveWhileMoving = optionsInstance && optionsInstance->performance.liveToneMappingWhileZoomingAndPanning;
    if (liveWhileMoving) {
        redrawOnTimer(false);
        if (optionsInstance->performance.resample > 1 && optionsInstance->performance.liveToneMapping)
            timer.start();
        return;
    }
    area->renderView(true, false, resample);
    area->repaint();
    timer.start();
}

// Serves both bars, so the value passed is ignored and both are read again. The project's window
// is marked not ready first, since it was made for the previous position.
void mainWorkspace::scrollChanged(int)
{
    if (area->pixmapIsOutdated)
        return;
    if (project)
        project->view.ready = false;
    timer.stop();
    applyScrollValues(!inScrollRangeUpdate);
    emit viewportChanged(imageRect());
    interactiveRedraw(false);
}

void mainWorkspace::setScrollBars(int ox, int oy, bool)
{
    if (project)
        project->view.ready = false;
    timer.stop();
    {
        // Both bars move under one block, giving a single redraw for the new place instead of one
        // for each bar. Values outside the ranges are cut, and the cut values are stored.
        const QSignalBlocker bh(hBar), bv(vBar);
        hBar->setValue(ox);
        vBar->setValue(oy);
    }
    applyScrollValues(true);
    interactiveRedraw(false);
    emit viewportChanged(imageRect());
}

void mainWorkspace::redraw(bool getViewPort)
{
    // The window is read from the project again only if asked for and only in the tone mapped
    // view.
    area->renderView(false, false, getViewPort && toneMappedView);
    area->repaint();
}

void mainWorkspace::setPreviewPassRunning(bool running)
{
    area->setPreviewPassRunning(running);
}

void mainWorkspace::setImageRewriting(bool rewriting)
{
    // A redraw still waiting would read the image in the middle of its rewriting.
    if (rewriting)
        timer.stop();
    area->setImageRewriting(rewriting);
}

void mainWorkspace::setPreviewPassWait(std::function<void()> wait)
{
    area->setPreviewPassWait(std::move(wait));
}

// The full redraw: reads the window, tone maps the enabled layers into it, lays a waiting gradient
// again and draws the frame. The order matters, as each step works on what the one before left.
void mainWorkspace::redrawOnTimer(bool forceDisableResample)
{
    // A preview pass still running works on the view's window buffers, and
    // any frame drawn meanwhile reads them again: the view would be tone
    // mapped twice at once, and a waiting gradient laid into the mask below
    // would be read away by the last frame. The redraw comes once the pass
    // has ended.
    if (area->previewPassRunning) {
        // The timer is single-shot, so it is started again here until the pass has ended.
        timer.start();
        return;
    }
    // The image is being rewritten: its end draws the view anew.
    if (area->rewriting)
        return;
    // Ends the state setParams began; the frame below is the settled one.
    area->adjusting = false;
    if (toneMappedView && project && project->prepared) {
        area->renderView(false, false, true);
        for (int l = 0; l < LAYER_COUNT; ++l) {
            if (project->layerEnabled[l])
                project->doToneMapping(&project->layerSettings[l], nullptr, true, forceDisableResample, livePreviewStep());
        }
    }
    // Reading the window replaces the view mask, so a new backup is taken and the waiting gradient
    // laid over it before the frame is drawn.
    if (area->maskPaintingOn && area->masks.mode == maskPainter::MODE_GRADIENT) {
        area->saveViewMaskToBackup();
        area->refreshGradientPreview();
    }
    area->renderView();
    area->repaint();
}

void mainWorkspace::applyCropping()
{
    emit cropApplied(area->cropArea);
}

// The right and bottom edges lie one past the last pixel. A width of 301 in a picture 1000 wide
// gives left 500 - 150 = 350 and right 651.
void mainWorkspace::setCropSize(int width, int height, bool redrawNow)
{
    const int hw = width / 2, hh = height / 2;
    const int W = area->imageWidth(), H = area->imageHeight();
    cropRect r;
    // Centred, and exactly the size asked for: an odd size (the whole of an
    // image with an odd side, untouched) kept one row or column less.
    r.left = W / 2 - hw;
    r.right = r.left + width;
    r.top = H / 2 - hh;
    r.bottom = r.top + height;
    r.width = r.right - r.left;
    r.height = r.bottom - r.top;
    area->cropArea = r;
    if (redrawNow) {
        area->renderView(false, true);
        area->repaint();
    }
}

void mainWorkspace::setGuidelines(bool checked, bool redrawNow)
{
    area->state.guidelines = checked;
    if (redrawNow) {
        area->renderView();
        area->repaint();
    }
}

void mainWorkspace::setParams(double cropAngle, double distortion, double perspectiveX, double perspectiveY,
                              bool redrawNow)
{
    area->cropAngle = cropAngle;
    area->distortion = distortion;
    area->perspectiveX = perspectiveX;
    area->perspectiveY = perspectiveY;
    if (redrawNow) {
        // Set before the redraw, so the quick frame already counts as part of an adjustment;
        // redrawOnTimer clears it.
        area->adjusting = true;
        interactiveRedraw(true);
    }
}

void mainWorkspace::cropAngleChangedSlot(double angle)
{
    // A drag shows its angle at once; the out-of-range end value only re-renders.
    if (angle >= 0)
        area->cropAngle = angle;
    interactiveRedraw(true);
    if (angle >= 0)
        emit cropAngleChanged(angle);
}

void mainWorkspace::distortionValueChangedSlot(double value)
{
    // Values run from -1 to 1. One outside that, such as 2, stores nothing and is not passed on,
    // but still redraws.
    const bool valid = std::fabs(value) <= 1.0;
    if (valid)
        area->distortion = value;
    interactiveRedraw(true);
    if (valid)
        emit distortionValueChanged(value);
}

void mainWorkspace::perspectiveValueChangedSlot(double valueX, double valueY)
{
    // The pair is taken or left as a whole: 0.3 with 2 changes neither value.
    const bool valid = std::fabs(valueX) <= 1.0 && std::fabs(valueY) <= 1.0;
    if (valid) {
        area->perspectiveX = valueX;
        area->perspectiveY = valueY;
    }
    interactiveRedraw(true);
    if (valid)
        emit perspectiveValueChanged(valueX, valueY);
}

// Scrolls only if the option gives zooming to Ctrl and Ctrl alone is not held. In other cases the
// step is left to the receivers of the forwarded wheelChanged. The comparison is exact, so Ctrl
// with Shift still scrolls.
void mainWorkspace::wheelScroll(int dir, QPoint, int orientation)
{
    if (!optionsInstance || !optionsInstance->misc.zoomWithCtrl
        || QApplication::keyboardModifiers() == Qt::ControlModifier)
        return;
    // This wheel step scrolls; it must not leave a zoom-at-point request behind.
    zoomAtPoint = false;
    QScrollBar *bar = orientation == Qt::Vertical ? vBar : hBar;
    const int length = orientation == Qt::Vertical ? height() : width();
    // The bar's signals are not blocked here: its valueChanged runs scrollChanged, which does the
    // redraw.
    bar->setValue(wheelScrollValue(bar->value(), dir, bar->minimum(), bar->maximum(), area->s, length));
}

// Passing true hides the mask overlay, and it stays hidden until this is called with false or the
// mouse enters the view.
void mainWorkspace::showLayerMasks(bool disable)
{
    area->hideMaskOverlay = disable;
    if (area->maskPaintingOn && area->masks.overlayColor != 0) {
        area->renderView();
        repaint();
        if (area->masks.mode == maskPainter::MODE_GRADIENT)
            area->refreshGradientPreview();
    }
}

// Turns a rectangle in image pixels into scroll offsets at the present zoom; the zoom itself does
// not change, whatever the rectangle's size.
void mainWorkspace::setViewport(QRect viewRect, bool)
{
    setScrollBars(viewportOffset(viewRect.left(), viewRect.right(), area->cx, area->s),
                  viewportOffset(viewRect.top(), viewRect.bottom(), area->cy, area->s));
}

void mainWorkspace::moveWheel(QRect viewRect, QWheelEvent e)
{
    // The view first moves to the given place and the wheel step is handled from there. Updates
    // are held back so the stop in between does not flash up.
    setUpdatesEnabled(false);
    setViewport(viewRect);
    area->moveWheel(viewRect, e);
    setUpdatesEnabled(true);
    repaint();
}

// The argument is ignored: state.currentLayer must already hold the new layer, since the backup is
// copied from that layer's view mask. Layer 0 has none to save.
void mainWorkspace::currentLayerChangedSlot(int)
{
    if (area->state.currentLayer > 0)
        area->saveViewMaskToBackup();
}

// Needs a zoom control, so callers test zoom first. A fit index of 2 with a slider starting at 5
// gives 5.
int mainWorkspace::fitStepShown() const
{
    // A picture whose fit lies below the lowest step the slider offers
    // (5 %, 10 % with layers on) is shown fitted at that step.
    const myQSlider *slider = zoom->zoomSlider();
    return std::clamp(zoom->fitIndex(), slider->minimum(), slider->maximum());
}

// Switches between the fitted view and 100 %. From any other zoom the first double click goes to
// the fit.
void mainWorkspace::zoomInOut(int, int)
{
    if (zoom) {
        myQSlider *slider = zoom->zoomSlider();
        const int fit = fitStepShown();
        if (slider->value() == fit) {
            setUpdatesEnabled(false);
            // setScale uses up the request, so it is called before the slider moves. If the
            // slider's change sets 1.0 once more, the ratio is 1 and the position stays.
            zoomAtPoint = true;
            setScale(1.0);
            slider->setValue(zoom->index100());
            zoom->updateZoom(zoom->index100());
            setUpdatesEnabled(true);
        } else {
            slider->setValue(fit);
            zoom->updateZoom(fit);
        }
        return;
    }
    // Without a zoom control: toggle between the fit zoom and 100 %.
    const double fit = fitScale(area->imageWidth(), area->imageHeight()) / 100.0;
    // The exact comparison works because the scale was set from the same calculation. After a
    // resize the fit differs, and the double click fits the picture again.
    if (area->s != fit) {
        setScale(fit);
    } else {
        zoomAtPoint = true;
        setScale(1.0);
    }
}

// The stamps and cursors are made on entering paint mode, so the first press need not wait for
// them. Should that fail, paintPress finds the stamps not ready and tries again.
void mainWorkspace::setPaintMode(bool paint, bool allowed)
{
    area->maskPaintingOn = paint;
    area->paintingAllowed = allowed;
    if (paint) {
        area->masks.rebuildStamps(area->s);
        area->masks.brushCursor = area->masks.outlineCursor();
        area->masks.eraserCursor = area->masks.brushCursor;
        area->brushCursorOutdated = false;
    }
}

void mainWorkspace::setSampleMode(int mode)
{
    // A sampling mode takes the keyboard focus so that keys reach the area; mode 0 brings the open
    // hand back.
    area->sampleModeValue = mode;
    if (mode != 0)
        area->setFocus();
    else
        area->setCursor(Qt::OpenHandCursor);
}

// The size is settled before the position is worked out from it: a spinner 100 wide in an area 800
// wide goes to x = 350. resizeEvent calls this again to keep it centred.
void mainWorkspace::showSpinner()
{
    spin->adjustSize();
    spin->move((area->width() - spin->width()) / 2, (area->height() - spin->height()) / 2);
    spin->show();
    spin->raise();
}
