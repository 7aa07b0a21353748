/*
 * Draws a levels histogram into an off-screen picture and turns mouse moves and percentage boxes
 * into signals. The first paint after a resize fixes the geometry, resamples the histograms to one
 * bin per device pixel and renders the picture; later paints only copy it, so whatever changes the
 * state calls updateImage() and then update(). Dragging a marker moves the clip points directly.
 * Changing a percentage does not: the tool emits clipPercentageChanged(), and the points move when
 * setClipPoints() is called. The histogram arrays are kept by pointer and must outlive their last
 * resampling.
 */
#include "panels/histogramTool.h"

#include "app/utils.h"
#include "panels/panelSupport.h"
#include "project/curveMaths.h"
#include "widgets/keyStepRun.h"
#include "widgets/slider.h"
#include "widgets/widgetSupport.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

const QColor HISTOGRAM_HOVER_COLOR(40, 178, 83);
const double BAR_FRACTION = 0.4; // canvas height / width

// Marks the text as rich text, which Qt wraps over several lines in a tool tip, where plain text
// would stay on one long line.
QString histogramHtml(const QString &text)
{
    return QStringLiteral("<html>") + text + QStringLiteral("</html>");
}

// A clip percentage box that tells its tool when it steps (keys, wheel,
// arrow buttons), before and after the value changes. A percentage typed
// beyond the range is taken as its end.
class clipPercentageBox : public clampingSpinBox
{
public:
    clipPercentageBox(QWidget *parent, std::function<void()> starting, std::function<void()> ended,
                      std::function<void()> focusLost)
        : clampingSpinBox(parent), starting(std::move(starting)), ended(std::move(ended)),
          focusLost(std::move(focusLost))
    {
    }

    // The base class emits valueChanged() from inside its own stepBy(), so the tool's change slot
    // runs between the two callbacks and can tell a step from a typed value.
    void stepBy(int steps) override
    {
        starting();
        QDoubleSpinBox::stepBy(steps);
        ended();
    }

protected:
    void focusOutEvent(QFocusEvent *event) override
    {
        // The base class goes first because losing the focus commits a typed percentage, which may
        // still emit valueChanged(); the run of steps ends after that report.
        QDoubleSpinBox::focusOutEvent(event);
        focusLost();
    }

private:
    std::function<void()> starting, ended, focusLost;
};

// The keys with which a spin box steps its value.
bool isClipStepKey(const QKeyEvent *event)
{
    // Shift and the keypad flag are let through, so the arrows of the numeric keypad count as step
    // keys too.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const int key = event->key();
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

} // namespace

// --------------------------------------------------------------------------
// histogramToolArea

histogramToolArea::histogramToolArea(QWidget *parent) : sampleMarkingArea(parent)
{
    scale = widgetSupport::uiScale();
    // Without tracking, moves would arrive only while a button is down. The hover found by such a
    // move is what a press later picks up as the dragged marker.
    setMouseTracking(true);
    setToolTip(histogramHtml(tr("Click to toggle between linear and logarithmic vertical scale.")));
    setMinimumSize(100, 100);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Replaces the minimum height set above, while the minimum width stays. From here on the
    // height follows the width, and resizeEvent() recalculates it.
    setFixedHeight(int(width() * BAR_FRACTION));
}

histogramToolArea::~histogramToolArea() = default;

// Keeps the pointers and copies no counts. A null array or a length of zero or less clears all
// four sources, which then resample to empty bars.
void histogramToolArea::setHistograms(const quint32 *const counts[4], int length)
{
    for (int c = 0; c < 4; ++c)
        sources[c] = (counts && length > 0) ? counts[c] : nullptr;
    sourceLength = length > 0 ? length : 0;
}

void histogramToolArea::computeDisplayArrays()
{
    const int n = std::max(binCount, 0);
    double maximum = 0.0;
    // One maximum serves all four channels, so their heights stay comparable: with a tallest
    // master bin of 200 and a tallest red bin of 50, red peaks at 0.25. A channel without a source
    // stays at zero.
    for (int c = 0; c < 4; ++c) {
        display[c].assign(size_t(n), 0.0);
        if (sources[c] && sourceLength > 0 && n > 0)
            resampleHistogramCounts(sources[c], sourceLength, display[c].data(), n);
        for (double v : display[c])
            maximum = std::max(maximum, v);
    }
    // Empty histograms have a maximum of zero and are left alone, since dividing would fill the
    // arrays with NaN.
    if (maximum > 0.0) {
        for (auto &d : display) {
            for (double &v : d)
                v /= maximum;
        }
    }
    // The running sum uses the mean of red, green and blue, not the master channel, and is then
    // scaled so that its last bin is 1.0.
    cumulativeArray.assign(size_t(n), 0.0);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += (display[1][size_t(i)] + display[2][size_t(i)] + display[3][size_t(i)]) / 3.0;
        cumulativeArray[size_t(i)] = sum;
    }
    if (n > 0 && cumulativeArray.back() > 0.0) {
        const double last = cumulativeArray.back();
        for (double &v : cumulativeArray)
            v /= last;
    }
}

void histogramToolArea::enforceInvariant()
{
    whitePt = std::clamp(whitePt, MIN_GAP, 1.0);
    blackPt = std::clamp(blackPt, 0.0, 1.0 - MIN_GAP);
    if (blackPt > whitePt)
        blackPt = whitePt;
    // When the points are too close it is black that yields: 0.5 and 0.5 become black 0.49999 and
    // white 0.5. White is at least MIN_GAP by now, so black has room above zero.
    if (whitePt - blackPt < MIN_GAP)
        blackPt = std::max(0.0, whitePt - MIN_GAP);
}

// Asking for 0.8 while white is at 0.5 first lifts white to 0.8; the gap rule then leaves black at
// 0.79999.
void histogramToolArea::setBlackPoint(double b)
{
    // NaN passes through std::clamp unchanged and would spoil every later comparison, so a value
    // that is not finite leaves both points as they were.
    if (!std::isfinite(b))
        return;
    blackPt = std::clamp(b, 0.0, 1.0 - MIN_GAP);
    if (whitePt < blackPt)
        whitePt = blackPt;
    enforceInvariant();
}

// The mirror of setBlackPoint(): asking for 0.2 while black is at 0.5 pulls black down to 0.2, and
// the gap rule then moves it to 0.19999.
void histogramToolArea::setWhitePoint(double w)
{
    if (!std::isfinite(w))
        return;
    whitePt = std::clamp(w, MIN_GAP, 1.0);
    if (blackPt > whitePt)
        blackPt = whitePt;
    enforceInvariant();
}

// Derives every size twice, in device pixels for the code that writes image rows and in logical
// pixels for QPainter and the mouse. At a ratio of 2 and a scale of 1, a canvas of 300 by 120 gets
// 600 bins, 240 rows, a histogram of 195 rows and a logical histogram height of 97.
void histogramToolArea::setup()
{
    const double dpr = widgetSupport::devicePixelRatio();
    logW = std::max(width(), 1);
    logH = std::max(height(), 1);
    // At least two bins, because drawBar() divides by binCount - 1.
    binCount = std::max(int(logW * dpr), 2);
    imgH = std::max(int(logH * dpr), 1);
    image = QImage(binCount, imgH, QImage::Format_ARGB32);
    // With the ratio set, a QPainter on the image takes logical coordinates, which drawMarkers()
    // and drawCumulative() rely on.
    image.setDevicePixelRatio(dpr);
    pixmap = QPixmap();
    markerDev = int(dpr * (scale * 10));
    barDev = imgH / 10;
    histDev = std::max(imgH - markerDev - barDev - 1, 1);
    bL = logH / 10;
    mL = int(scale * 10);
    hL = std::max(logH - bL - mL - 1, 1);
    // Needs the new binCount, and must precede updateImage(), which draws from these arrays.
    computeDisplayArrays();
    updateImage();
}

void histogramToolArea::drawBar()
{
    // The histogram ends at row histDev - 1, so row histDev stays transparent as a thin gap above
    // the bar. On a very low canvas no row may be left, and the bar is skipped.
    const int first = histDev + 1;
    const int end = std::min(histDev + barDev, imgH);
    if (first >= end)
        return;
    // The point invariant keeps the span at about 1e-5 or more, so the division is defined and the
    // result, at most some 25.5 million, fits an int before it is clamped. With points 0.25 and
    // 0.75, the position 0.5 gives grey 127.
    const double span = whitePt - blackPt;
    auto *firstLine = reinterpret_cast<QRgb *>(image.scanLine(first));
    for (int c = 0; c < binCount; ++c) {
        const double position = double(c) / (binCount - 1);
        const int v = std::clamp(int((position - blackPt) / span * 255.0), 0, 255);
        firstLine[c] = qRgba(v, v, v, 255);
    }
    for (int row = first + 1; row < end; ++row)
        std::memcpy(image.scanLine(row), firstLine, sizeof(QRgb) * size_t(binCount));
}

void histogramToolArea::drawHistogram()
{
    const int height = histDev;
    const int rows = std::min(height, imgH);
    if (rows <= 0 || binCount <= 0)
        return;
    // Turns a bar's height into its first filled row. The logarithmic curve keeps 0 at 0 and 1 at
    // 1 but lifts small values: with 200 rows, a bin of 0.1 starts at row 128 instead of row 180.
    auto top = [this, height](double v) {
        if (logarithmic == 1)
            return int(height - std::log10(19.0 * v + 1.0) / std::log10(20.0) * height);
        return int((1.0 - v) * height);
    };
    // Per column: where each channel's bar starts and the column's shades;
    // then the picture row by row.
    struct column_t {
        int tops[3];
        int high, low, background;
    };
    std::vector<column_t> columns(static_cast<size_t>(binCount));
    for (int c = 0; c < binCount; ++c) {
        column_t &col = columns[size_t(c)];
        // Without colours the three bars are the luminance's.
        for (int k = 0; k < 3; ++k) {
            if (colorDisplay != 1 && k > 0) {
                col.tops[k] = col.tops[0];
                continue;
            }
            const std::vector<double> &d = display[colorDisplay == 1 ? k + 1 : 0];
            // A column beyond the array gets the full height as its top, a row the loop below
            // never reaches, so it shows background only.
            col.tops[k] = c < int(d.size()) ? top(d[size_t(c)]) : height;
        }
        // Columns between the two markers use lighter shades, which shows the range that is kept.
        const bool inside = blackPt * binCount <= c && c <= whitePt * binCount;
        col.high = inside ? 255 : 200;
        col.low = inside ? 60 : 30;
        col.background = inside ? 140 : 120;
    }
    for (int row = 0; row < rows; ++row) {
        // A vertical shading factor that rises from two thirds in the top row to almost 1 in the
        // bottom row.
        const double f = double(row + 2 * height) / (3.0 * height);
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int c = 0; c < binCount; ++c) {
            const column_t &col = columns[size_t(c)];
            // Above all three bars the pixel is grey background. Elsewhere each component is
            // bright where its own bar reaches and dark where it doesn't, so overlapping red and
            // green bars look yellow and all three together look grey.
            if (row < col.tops[0] && row < col.tops[1] && row < col.tops[2]) {
                const int g = int(col.background * f);
                line[c] = qRgba(g, g, g, 255);
            } else {
                int comp[3];
                for (int k = 0; k < 3; ++k)
                    comp[k] = int((row >= col.tops[k] ? col.high : col.low) * f);
                line[c] = qRgba(comp[0], comp[1], comp[2], 255);
            }
        }
    }
}

void histogramToolArea::drawMarkers(QPainter &p) const
{
    const double apexY = hL + bL + 1;
    const int half = mL / 2;
    const double positions[2] = {logW * blackPt, logW * whitePt};
    // Index 0 is the black marker and 1 the white one, the same numbering that hovered and dragged
    // use; -1 there matches neither.
    for (int m = 0; m < 2; ++m) {
        const QColor colour = m == hovered ? HISTOGRAM_HOVER_COLOR : QColor(Qt::black);
        p.setPen(colour);
        p.setBrush(colour);
        const double x = positions[m];
        const QPointF triangle[3] = {QPointF(x, apexY), QPointF(x - half, logH - 1), QPointF(x + half, logH - 1)};
        p.drawPolygon(triangle, 3);
    }
}

void histogramToolArea::drawCumulative(QPainter &p) const
{
    if (cumulativeArray.empty())
        return;
    const double dpr = image.devicePixelRatio();
    QPainterPath path;
    for (int x = 0; x < logW; ++x) {
        // One path point per logical pixel, read from the bin at that device position and held to
        // the last bin. With hL at 97, a share of 0.5 is drawn at y = 48 and 1.0 at the top edge.
        const int k = std::min(int(dpr * x), int(cumulativeArray.size()) - 1);
        const QPointF q(x, hL - 1 - cumulativeArray[size_t(k)] * (hL - 1));
        if (x == 0)
            path.moveTo(q);
        else
            path.lineTo(q);
    }
    p.setPen(QColor(0, 0, 0, 120));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Does nothing until the first paint has run setup(), so state changed earlier simply appears in
// that first picture. It only renders; the caller still has to call update() to get it on screen.
void histogramToolArea::updateImage()
{
    if (image.isNull())
        return;
    ++imageUpdateCount;
    // The marker strip stays transparent around the triangles, which lets the sample line that
    // paintEvent() draws underneath show through.
    image.fill(Qt::transparent);
    drawBar();
    drawHistogram();
    {
        // The inner scope ends the painter before the image is converted to a pixmap.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        drawMarkers(p);
        drawCumulative(p);
    }
    pixmap = QPixmap::fromImage(image);
}

void histogramToolArea::paintEvent(QPaintEvent *)
{
    if (needsSetup) {
        setup();
        needsSetup = false;
    }
    QPainter p(this);
    if (!isEnabled()) {
        p.setOpacity(0.3);
    } else {
        const double v = sample[3];
        const int x = int(logW * v);
        // The sample is -1 when there is none. The test on v itself is needed as well, because a
        // slightly negative product is truncated to column 0 and would pass the test on x.
        if (v >= 0.0 && x >= 0 && x <= logW) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QColor(0, 0, 0, 110));
            p.drawLine(QPointF(x, logH - mL + 1), QPointF(x, logH - 1));
        }
    }
    // Painted after the sample line, so the markers cover it where they meet.
    p.drawPixmap(0, 0, pixmap);
}

void histogramToolArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // This may cause another resize event, but the height depends only on the width and the limit,
    // so the second one changes nothing. The costly setup waits for the next paint and runs once
    // for several resizes.
    setFixedHeight(std::min(int(width() * BAR_FRACTION), maxHeight));
    needsSetup = true;
}

// A width of 600 asks for a height of 240; a limit of 150 cuts that to 150, and a limit of 50 is
// raised to 100. An unchanged height causes no rebuild.
void histogramToolArea::setHeightLimit(int pixels)
{
    maxHeight = std::max(pixels, 100);
    const int h = std::min(int(width() * BAR_FRACTION), maxHeight);
    if (h != height()) {
        setFixedHeight(h);
        needsSetup = true;
        update();
    }
}

void histogramToolArea::mouseMoveEvent(QMouseEvent *event)
{
    // A box opened by a key under the held button takes the button's
    // release: the first move without a button ends the marker's drag as the
    // release would have, and is a plain move.
    if (dragged >= 0 && event->buttons() == Qt::NoButton) {
        emit pointsMoved();
        dragged = -1;
    }
    const int before = hovered;
    const QPoint pos = event->pos();
    // During a drag the marker stays highlighted even when the pointer runs ahead of it or leaves
    // the strip.
    hovered = dragged;
    if (dragged < 0) {
        if (pos.y() >= markerStripTop()) {
            const int half = mL / 2;
            // Black is tested first and wins where the markers overlap. It can still be dragged to
            // either side, because moving it right pushes white along.
            if (std::abs(pos.x() - logW * blackPt) <= half)
                hovered = 0;
            else if (std::abs(pos.x() - int(logW * whitePt)) <= half)
                hovered = 1;
        }
    } else {
        // A pointer beyond the edges gives values below 0 or above 1, which the setters clamp.
        const double v = double(pos.x()) / logW;
        if (dragged == 0)
            setBlackPoint(v);
        else
            setWhitePoint(v);
        emit pointsMovedLive();
    }
    setCursor(hovered >= 0 || pos.y() < hL ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Tracking delivers a stream of moves, so the picture is rebuilt only when the highlight or a
    // dragged marker changes.
    if (hovered != before || dragged >= 0) {
        updateImage();
        update();
    }
}

void histogramToolArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (event->pos().y() >= markerStripTop()) {
            // Takes the marker found by the last move; if that was none, dragged stays -1 and no
            // drag starts. A left press in the strip never toggles the scale.
            dragged = hovered;
            return;
        }
        logarithmic = logarithmic == 1 ? 0 : 1;
    } else if (event->button() == Qt::RightButton) {
        colorDisplay = colorDisplay == 1 ? 0 : 1;
    } else {
        return;
    }
    updateImage();
    update();
}

void histogramToolArea::mouseReleaseEvent(QMouseEvent *)
{
    // Emitted before dragged is cleared, so a directly connected receiver can still ask
    // draggedMarker() which point moved.
    if (dragged >= 0)
        emit pointsMoved();
    dragged = -1;
}

void histogramToolArea::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // A drag that ends outside the canvas is still a finished move.
    if (dragged >= 0)
        emit pointsMoved();
    hovered = -1;
    // Cleared here so that the button's later release doesn't report the same move again.
    dragged = -1;
    updateImage();
    update();
}

// --------------------------------------------------------------------------
// histogramTool

histogramTool::histogramTool(QWidget *parent) : QWidget(parent)
{
    initWidgetResources();
    const double s = widgetSupport::uiScale();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(3 * s));

    auto *frame = new QFrame(this);
    frame->setProperty("myFrame", true);
    frame->setFrameStyle(QFrame::StyledPanel);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    area = new histogramToolArea(frame);
    frameLayout->addWidget(area);
    layout->addWidget(frame);

    padlock = new QPushButton(this);
    padlock->setIcon(makeColoredIcon(":/resources/padlock_locked.png"));
    padlock->setToolTip(histogramHtml(tr("Automatic histogram clipping on/off.")));

    // Created before the boxes, whose callbacks use it on every step and on losing the focus.
    keyRun = new keyStepRun(slider::KEY_RUN_PAUSE_MS, isClipStepKey, this);
    auto makeSpin = [this]() {
        auto *spin = new clipPercentageBox(
            this, [this] { stepStarting(); }, [this] { stepEnded(); }, [this] { endKeyRun(); });
        // Decimals come first, because a spin box rounds its range to them: with the default two,
        // 99.9999 would become 100.
        spin->setDecimals(4);
        spin->setRange(0.0, 99.9999);
        spin->setValue(0.0);
        spin->setSingleStep(0.0001);
        spin->setSuffix(QStringLiteral(" %"));
        // A typed percentage counts when it is entered, not at every digit:
        // on the way to 0.35 the box would report 0 (which switches the
        // automatic clipping off) and 0.3, each with a history row and a
        // tone-mapping pass.
        spin->setKeyboardTracking(false);
        QFont f = spin->font();
        f.setPointSizeF(f.pointSizeF() * 0.9);
        spin->setFont(f);
        return spin;
    };
    blackSpin = makeSpin();
    whiteSpin = makeSpin();
    clearClipTooltip();

    const bool darkSkin = widgetSupport::activeSkin() == 0;
    blackPicker = new QPushButton(this);
    blackPicker->setIcon(makeColoredIcon(darkSkin ? ":/resources/eyedropper_bl.png" : ":/resources/eyedropper_wh.png"));
    blackPicker->setToolTip(histogramHtml(tr("Select the black point. Left-click on image to sample current result, or "
                                    "right-click to get a sample from input, not tonemapped HDR image.")));
    whitePicker = new QPushButton(this);
    whitePicker->setIcon(makeColoredIcon(darkSkin ? ":/resources/eyedropper_wh.png" : ":/resources/eyedropper_bl.png"));
    whitePicker->setToolTip(histogramHtml(tr("Select the white point. Left-click on image to sample current result, or "
                                    "right-click to get a sample from input, not tonemapped HDR image.")));
    // Both buttons may be off at once, so sampleModeChangedSlot() keeps them exclusive by hand.
    for (QPushButton *b : {blackPicker, whitePicker})
        b->setCheckable(true);

    noClipBtn = new QPushButton(this);
    noClipBtn->setIcon(makeColoredIcon(":/resources/hist100.png"));
    defaultBtn = new QPushButton(this);
    defaultBtn->setIcon(makeColoredIcon(":/resources/default_m.png"));

    const int h = blackSpin->sizeHint().height();
    for (QPushButton *b : {padlock, blackPicker, whitePicker})
        b->setFixedSize(int(20 * s + 0.5), h);
    for (QPushButton *b : {noClipBtn, defaultBtn})
        b->setFixedSize(int(17 * s + 0.5), h);
    // A click on these buttons leaves the keyboard focus where it is, so a percentage box gets no
    // focusOutEvent() from it.
    for (QPushButton *b : {padlock, blackPicker, whitePicker, noClipBtn, defaultBtn})
        b->setFocusPolicy(Qt::NoFocus);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(3 * s));
    row->addWidget(padlock);
    row->addWidget(blackSpin);
    row->addWidget(whiteSpin);
    row->addWidget(blackPicker);
    row->addWidget(whitePicker);
    row->addStretch();
    row->addWidget(noClipBtn);
    row->addWidget(defaultBtn);
    layout->addLayout(row);

    // The overload without arguments is named explicitly; otherwise the checked flag of clicked()
    // could be taken for dontToggle.
    connect(padlock, &QPushButton::clicked, this, qOverload<>(&histogramTool::lockClicked));
    connect(blackSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &histogramTool::clipPercentageChangeSlot);
    connect(whiteSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &histogramTool::clipPercentageChangeSlot);
    connect(noClipBtn, &QPushButton::clicked, this, &histogramTool::setNoClipSlot);
    connect(defaultBtn, &QPushButton::clicked, this, &histogramTool::setDefautSlot);
    connect(blackPicker, &QPushButton::clicked, this, &histogramTool::sampleModeChangedSlot);
    connect(whitePicker, &QPushButton::clicked, this, &histogramTool::sampleModeChangedSlot);
    connect(area, &histogramToolArea::pointsMoved, this, &histogramTool::pointsMoved);
    connect(area, &histogramToolArea::pointsMovedLive, this, &histogramTool::pointsMovedLive);
}

histogramTool::~histogramTool()
{
    // The boxes go first, while the tool is whole: the one with the focus
    // reports losing it, which ends a run of steps.
    endKeyRun();
    delete blackSpin;
    delete whiteSpin;
    blackSpin = whiteSpin = nullptr;
}

void histogramTool::setSampleValue(bool inImg, rgbDouble_t v)
{
    area->setSampleValue(inImg, v);
}

// With dontToggle the state stays and only the icon and canvas are refreshed, without
// lockChanged(). The silent flag holds back only lockChangedHistory(), so lockClicked(false, true)
// still emits lockChanged().
void histogramTool::lockClicked(bool dontToggle, bool silent)
{
    if (!dontToggle)
        locked = !locked;
    padlock->setIcon(makeColoredIcon(locked ? ":/resources/padlock_locked.png" : ":/resources/padlock_unlocked.png"));
    area->setLocked(locked);
    if (area->hasImage()) {
        area->updateImage();
        area->update();
    }
    if (!dontToggle)
        emit lockChanged(locked);
    if (!silent)
        emit lockChangedHistory(locked);
}

void histogramTool::clipPercentageChangeSlot()
{
    // The first reported step of a run gives false and the following ones true. A typed value
    // arrives while stepping is false and so never continues a run. The flag holds only during the
    // emit, so receivers must read it from a direct connection.
    continuingStep = stepping && runReported;
    if (stepping)
        runReported = true;
    emit clipPercentageChanged(blackSpin->value(), whiteSpin->value());
    continuingStep = false;
}

void histogramTool::stepStarting()
{
    // A false result starts a new run. Whether that run has reported is tracked apart from it,
    // since a step at the end of the range changes nothing and emits nothing.
    if (!keyRun->step())
        runReported = false;
    stepping = true;
}

void histogramTool::stepEnded()
{
    stepping = false;
}

void histogramTool::endKeyRun()
{
    keyRun->end();
}

bool histogramTool::keyRunActive() const
{
    return keyRun->active();
}

void histogramTool::setNoClipSlot()
{
    // Silent, so that the click yields no separate lockChangedHistory() beside the percentage
    // change.
    if (locked)
        lockClicked(false, true);
    // Lets pending repaints, such as the padlock's, happen before the receivers start work, while
    // further clicks and keys wait.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    {
        // Unblocked, each setValue() could report a pair with only one box changed. The single
        // emit below covers both, and comes even if the boxes already held these values.
        const QSignalBlocker blockBlack(blackSpin);
        const QSignalBlocker blockWhite(whiteSpin);
        blackSpin->setValue(0.0);
        whiteSpin->setValue(0.0);
    }
    emit clipPercentageChanged(0.0, 0.0);
}

// The counterpart of setNoClipSlot(): it locks where that one unlocks, then sets 0.1 % and 0.2 %
// in the same order of steps.
void histogramTool::setDefautSlot()
{
    if (!locked)
        lockClicked(false, true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    {
        const QSignalBlocker blockBlack(blackSpin);
        const QSignalBlocker blockWhite(whiteSpin);
        blackSpin->setValue(0.1);
        whiteSpin->setValue(0.2);
    }
    emit clipPercentageChanged(0.1, 0.2);
}

void histogramTool::sampleModeChangedSlot()
{
    // Unchecking the other button emits toggled() but not clicked(), so this slot isn't entered
    // again. Clicking a checked button releases it and gives mode 0.
    if (sender() == blackPicker && blackPicker->isChecked())
        whitePicker->setChecked(false);
    else if (sender() == whitePicker && whitePicker->isChecked())
        blackPicker->setChecked(false);
    const int mode = blackPicker->isChecked() ? 1 : whitePicker->isChecked() ? 2 : 0;
    emit sampleModeChanged(mode);
}

void histogramTool::setHistograms(const quint32 *const counts[4], int length)
{
    area->setHistograms(counts, length);
    // Before the first paint only the pointers are stored; setup() reads the counts later, so they
    // must still be alive then.
    if (area->hasImage()) {
        area->computeDisplayArrays();
        area->updateImage();
        area->update();
    }
}

void histogramTool::uncheckSampleButtons()
{
    blackPicker->setChecked(false);
    whitePicker->setChecked(false);
}

void histogramTool::setClipPoints(bool emitFlag, double b, double w, bool redraw)
{
    // White is set last and therefore wins when the pair is crossed: black 0.8 with white 0.2 ends
    // as 0.19999 and 0.2.
    area->setBlackPoint(b);
    area->setWhitePoint(w);
    // Redrawn at once so that the markers never show stale positions.
    if (redraw && area->hasImage()) {
        area->updateImage();
        area->update();
    }
    if (emitFlag)
        emit pointsChanged();
}

void histogramTool::clipTooltip(double b, double w)
{
    // The closing tag is part of this template, so the tips below only open it. A target of 0.1
    // reads "Target: 0.1000 %".
    const QString target = QStringLiteral("<br><br>") + tr("Target") + QStringLiteral(": %1") + QStringLiteral(" %</html>");
    blackSpin->setToolTip(QStringLiteral("<html>") +
                          tr("The specified percentage of the darkest pixels to be clipped to black.") +
                          target.arg(b, 0, 'f', 4));
    whiteSpin->setToolTip(QStringLiteral("<html>") +
                          tr("The specified percentage of the brightest pixels to be clipped to white.") +
                          target.arg(w, 0, 'f', 4));
}

void histogramTool::clearClipTooltip()
{
    blackSpin->setToolTip(histogramHtml(tr("The specified percentage of the darkest pixels to be clipped to black.")));
    whiteSpin->setToolTip(histogramHtml(tr("The specified percentage of the brightest pixels to be clipped to white.")));
}
