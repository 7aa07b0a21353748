/*
 * Builds the crop bar and turns edits of its controls into signals. A change to the width box, the
 * height box or the preset ends in sizeChangedSlot, which makes the sizes fit the ratio and emits
 * sizeChanged; the angle and the sliders end in paramsChangedSlot, which sends all four values
 * together. In the other direction, setCropArea and startCropping write into the controls with
 * their signals blocked, so nothing echoes back. startCropping has to run for each picture,
 * because the ratio arithmetic takes the boxes' maxima as the picture's size.
 */
#include "views/cropTool.h"

#include "app/programOptionsSettings.h"
#include "project/processingProject.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"
#include "widgets/widgetSupport.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int CROP_MIN_SIDE = 50;
constexpr int CROP_MAX_SIDE = 99999;
// These are positions in the combo box, so they hold only while the constructor adds Custom and
// Original, in that order, before the table's presets.
constexpr int PRESET_CUSTOM = 0;
constexpr int PRESET_ORIGINAL = 1;

// The label is both the text shown and the key startCropping searches for; the ratio is width /
// height and travels as the combo item's data.
struct aspectPreset_t {
    const char *label;
    double ratio;
};
constexpr aspectPreset_t ratioPresets[] = {{"4:3", 4.0 / 3.0}, {"3:4", 0.75},       {"3:2", 1.5},
                                           {"2:3", 2.0 / 3.0}, {"16:9", 16.0 / 9.0}, {"9:16", 0.5625},
                                           {"1:1", 1.0}};

// The smallest side the boxes offer for a picture side of the given size:
// 50 pixels, or the whole side of a picture narrower than that (a box that
// still asked for 50 put the rectangle outside the picture, and the crop
// was refused).
int smallestSide(int side)
{
    return std::min(CROP_MIN_SIDE, std::max(1, side));
}

// The lower bound wins when the two conflict: a maximum of 30 makes low 30 too, so the result is
// 30, and a maximum of 0 gives 1.
int clampSide(int v, int maximum)
{
    const int low = smallestSide(maximum);
    return std::max(low, std::min(v, std::max(low, maximum)));
}

// The angle box keeps the angle as 0..360 degrees, but a small turn to the
// left is naturally typed as a negative angle: -180..0 is accepted as well
// and stored as the same turn (-3 is 357). Without this the box refused the
// minus sign silently and kept 0.
class signedAngleSpinBox : public QDoubleSpinBox
{
public:
    // Text without a minus sign is left to the base class, and only the negative form is judged
    // here. With decimals() at 2, "-3" is acceptable, "-200" is refused, and a lone "-" is
    // intermediate so that typing can go on.
    QValidator::State validate(QString &input, int &pos) const override
    {
        bool negative = false;
        const QString magnitude = negativePart(input, &negative);
        if (!negative)
            return QDoubleSpinBox::validate(input, pos);
        if (magnitude.isEmpty())
            return QValidator::Intermediate;
        const int point = magnitude.indexOf(locale().decimalPoint());
        // Counts the digits after the decimal point: "3.125" has size 5 and its point at 1, which
        // leaves 3 digits and is refused by a box with 2 decimals.
        if (point >= 0 && magnitude.size() - point - 1 > decimals())
            return QValidator::Invalid;
        bool ok = false;
        const double v = locale().toDouble(magnitude, &ok);
        // Text that is not yet a number may stand only if it ends in the decimal point. The empty
        // text was handled above; here it would match by accident, as both sides would be -1.
        if (!ok)
            return point == magnitude.size() - 1 ? QValidator::Intermediate : QValidator::Invalid;
        return v <= MAX_NEGATIVE ? QValidator::Acceptable : QValidator::Invalid;
    }

    // Has to accept the same texts as validate. "-180" becomes 180 and "-0" becomes 0, not 360.
    double valueFromText(const QString &text) const override
    {
        bool negative = false;
        const QString magnitude = negativePart(text, &negative);
        if (!negative)
            return QDoubleSpinBox::valueFromText(text);
        const double v = locale().toDouble(magnitude);
        return v > 0.0 ? 360.0 - v : 0.0;
    }

private:
    static constexpr double MAX_NEGATIVE = 180.0;

    // The text without suffix and spaces, and without its minus sign when it
    // has one (negative tells).
    QString negativePart(const QString &text, bool *negative) const
    {
        QString t = text;
        // The suffix goes first, because the box passes its text with it: "-3°" becomes "-3", then
        // "3" with negative set. The plain hyphen counts as well as the locale's own minus sign.
        if (!suffix().isEmpty() && t.endsWith(suffix()))
            t.chop(suffix().size());
        t = t.trimmed();
        *negative = t.startsWith(QLatin1Char('-')) || t.startsWith(locale().negativeSign());
        return *negative ? t.mid(1).trimmed() : t;
    }
};

} // namespace

// From the width, a height that reaches its limit pulls the width back: in a 4000 x 3000 picture
// with ratio 1, width 3500 wants height 3500, gets 3000, and the width becomes 3000. A width of
// 1500 wants 1500 and stays as typed.
QSize cropSizeForAspect(int width, int height, double r, bool fromHeight, int maxWidth, int maxHeight)
{
    // Written as a negated comparison so that NaN, like 0, leaves both sides unchanged.
    if (!(r > 0.0))
        return QSize(width, height);
    if (fromHeight)
        return QSize(clampSide(int(height * r), maxWidth), height);
    const int wanted = int(width / r);
    const int h = clampSide(wanted, maxHeight);
    int w = width;
    if (wanted >= maxHeight)
        w = clampSide(int(h * r), maxWidth);
    return QSize(w, h);
}

cropTool::cropTool(processingProject *proj, mainWorkspace *ws, QWidget *parent)
    : QWidget(parent), project(proj), workspace(ws)
{
    const double scale = widgetSupport::uiScale();
    const int boxWidth = int(65 * scale);

    guidelines = new QPushButton(QIcon(QStringLiteral(":/resources/grid.png")), QString());
    guidelines->setFixedWidth(guidelines->sizeHint().height());
    guidelines->setCheckable(true);
    guidelines->setFocusPolicy(Qt::NoFocus);
    guidelines->setToolTip(tr("Show guidelines"));
    guidelines->setChecked(optionsInstance ? optionsInstance->misc.showCropGuidelines : true);

    widthSpin = new QSpinBox;
    heightSpin = new QSpinBox;
    for (QSpinBox *box : {widthSpin, heightSpin}) {
        // Provisional limits; startCropping replaces them with the picture's own.
        box->setRange(CROP_MIN_SIDE, CROP_MAX_SIDE);
        box->setFixedWidth(boxWidth);
    }
    angleSpin = new signedAngleSpinBox;
    angleSpin->setRange(0.0, 360.0);
    angleSpin->setDecimals(2);
    // Stepping down from 0 goes on from the 360 end instead of stopping.
    angleSpin->setWrapping(true);
    angleSpin->setSingleStep(0.25);
    angleSpin->setSuffix(QStringLiteral("°"));
    angleSpin->setFixedWidth(boxWidth);
    angleSpin->setToolTip(tr("Hold Shift key to rotate with mouse"));

    aspect = new QComboBox;
    // Both fixed entries carry 0 as data: getAspectRatio answers for them by index and reads the
    // data only for the table's presets.
    aspect->addItem(tr("Custom"), 0.0);
    aspect->addItem(tr("Original"), 0.0);
    for (const aspectPreset_t &p : ratioPresets)
        aspect->addItem(QString::fromLatin1(p.label), p.ratio);

    const QString hold = tr("Hold %1 key to modify with mouse");
    distortion = new slider(tr("Distortion") + QStringLiteral(":"), slider::DefaultButton | slider::EditMode, this, 3,
                            QString(), -0.25, 0.25, 0.0, 0.001);
    perspectiveX = new slider(tr("Perspective") + QStringLiteral(" X:"), slider::DefaultButton | slider::EditMode, this,
                              3, QString(), -0.25, 0.25, 0.0, 0.001);
    perspectiveY = new slider(tr("Perspective") + QStringLiteral(" Y:"), slider::DefaultButton | slider::EditMode, this,
                              3, QString(), -0.25, 0.25, 0.0, 0.001);
    distortion->setToolTip(tr("Distortion") + QStringLiteral(": ") + hold.arg(tr("Ctrl")));
    perspectiveX->setToolTip(tr("Perspective") + QStringLiteral(" X: ") + hold.arg(tr("Alt")));
    perspectiveY->setToolTip(tr("Perspective") + QStringLiteral(" Y: ") + hold.arg(tr("Alt")));

    reset = new QPushButton(tr("Reset"));
    apply = new QPushButton(tr("Apply"));
    cancel = new QPushButton(tr("Cancel"));

    const int s = int(10 * scale);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addSpacing(int(3 * scale));
    auto *first = new QHBoxLayout;
    first->addSpacing(3);
    first->addWidget(new QLabel(tr("Aspect ratio") + QStringLiteral(":")));
    first->addWidget(aspect);
    first->addSpacing(s);
    first->addWidget(new QLabel(tr("Width") + QStringLiteral(":")));
    first->addWidget(widthSpin);
    first->addSpacing(s);
    first->addWidget(new QLabel(tr("Height") + QStringLiteral(":")));
    first->addWidget(heightSpin);
    first->addSpacing(s);
    first->addWidget(new QLabel(tr("Angle") + QStringLiteral(":")));
    first->addWidget(angleSpin);
    first->addSpacing(s);
    first->addStretch();
    auto *second = new QHBoxLayout;
    second->addWidget(reset);
    second->addSpacing(s);
    second->addWidget(apply);
    second->addWidget(cancel);
    second->addSpacing(3);
    second->addWidget(distortion);
    second->addSpacing(s);
    second->addWidget(perspectiveX);
    second->addSpacing(s);
    second->addWidget(perspectiveY);
    second->addStretch();
    second->addSpacing(s);
    second->addWidget(guidelines);
    outer->addLayout(first);
    outer->addLayout(second);

    // Connected after the controls are filled, since adding the first combo item and setting
    // ranges already change values and would call the slots too early.
    connect(aspect, qOverload<int>(&QComboBox::currentIndexChanged), this, &cropTool::aspectRatioChanged);
    connect(widthSpin, qOverload<int>(&QSpinBox::valueChanged), this, &cropTool::sizeChangedSlot);
    connect(heightSpin, qOverload<int>(&QSpinBox::valueChanged), this, &cropTool::sizeChangedSlot);
    connect(angleSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &cropTool::paramsChangedSlot);
    connect(guidelines, &QPushButton::toggled, this, &cropTool::guidelinesToggled);
    connect(apply, &QPushButton::clicked, this, &cropTool::applyCropping);
    connect(cancel, &QPushButton::clicked, this, &cropTool::cancelCropping);
    connect(reset, &QPushButton::clicked, this, &cropTool::resetCropping);
    for (slider *sl : {distortion, perspectiveX, perspectiveY}) {
        // The slot takes no arguments and reads the controls itself, so signals with different
        // parameters can share it. The live signal feeds it as well as the ordinary one.
        connect(sl, &slider::valueChanged, this, &cropTool::paramsChangedSlot);
        connect(sl, &slider::valueChangedLive, this, &cropTool::paramsChangedSlot);
    }
}

// Original is worked out from the project at each call, so it follows a change of picture: 6000 x
// 4000 gives 1.5. No project, a zero height or no selection gives 0.
double cropTool::getAspectRatio() const
{
    const int idx = aspect->currentIndex();
    if (idx == PRESET_CUSTOM || idx < 0)
        return 0.0;
    if (idx == PRESET_ORIGINAL)
        return project && project->height > 0 ? double(project->width) / project->height : 0.0;
    return aspect->itemData(idx).toDouble();
}

void cropTool::setAreaAspect(double ratio)
{
    if (workspace && workspace->canvas())
        workspace->canvas()->viewState().aspect = ratio;
}

// sender() tells which control leads: the height box makes the width follow, while the width box
// or the preset makes the height follow. It still names the combo when aspectRatioChanged calls
// this directly, because that call runs inside the combo's signal.
void cropTool::sizeChangedSlot()
{
    {
        // Without the blockers, setting the second box would enter this slot again with that box
        // as sender, and the side the user typed would be recomputed from a rounded value.
        const QSignalBlocker blockW(widthSpin);
        const QSignalBlocker blockH(heightSpin);
        const double r = getAspectRatio();
        const QObject *from = sender();
        const bool fromHeight = from == heightSpin;
        if (r > 0.0 && (fromHeight || from == widthSpin || from == aspect)) {
            // The boxes' maxima are the image size in crop mode.
            const QSize size = cropSizeForAspect(widthSpin->value(), heightSpin->value(), r, fromHeight,
                                                 widthSpin->maximum(), heightSpin->maximum());
            widthSpin->setValue(size.width());
            heightSpin->setValue(size.height());
        }
    }
    emit sizeChanged(widthSpin->value(), heightSpin->value());
}

void cropTool::aspectRatioChanged(int)
{
    // The canvas gets the new ratio before sizeChanged goes out, so whoever handles the new size
    // already finds the matching lock.
    setAreaAspect(getAspectRatio());
    sizeChangedSlot();
}

void cropTool::paramsChangedSlot()
{
    emit paramsChanged(angleSpin->value(), distortion->value(), perspectiveX->value(), perspectiveY->value());
}

void cropTool::resetCropping()
{
    {
        // All controls are blocked so that the reset reaches the listeners as one sizeChanged and
        // one paramsChanged, not as a series of half-reset states.
        const QSignalBlocker b1(widthSpin), b2(heightSpin), b3(angleSpin), b4(aspect);
        const QSignalBlocker b5(distortion), b6(perspectiveX), b7(perspectiveY);
        if (project && project->width > 0 && project->height > 0) {
            widthSpin->setValue(project->width);
            heightSpin->setValue(project->height);
        }
        angleSpin->setValue(0.0);
        aspect->setCurrentIndex(PRESET_CUSTOM);
        distortion->setValue(0.0);
        perspectiveX->setValue(0.0);
        perspectiveY->setValue(0.0);
    }
    // The blocked combo did not call aspectRatioChanged, so the canvas lock has to be released by
    // hand.
    setAreaAspect(0.0);
    sizeChangedSlot();
    paramsChangedSlot();
}

// Blocking breaks the loop: a rectangle dragged on the image would otherwise come back to the
// workspace as sizeChanged.
void cropTool::setCropArea(cropRect rect)
{
    const QSignalBlocker blockW(widthSpin);
    const QSignalBlocker blockH(heightSpin);
    widthSpin->setValue(rect.width);
    heightSpin->setValue(rect.height);
}

void cropTool::startCropping(const QString &aspectLabel)
{
    const int w = project ? project->width : 0, h = project ? project->height : 0;
    {
        const QSignalBlocker b1(widthSpin), b2(heightSpin), b3(angleSpin), b4(aspect);
        const QSignalBlocker b5(distortion), b6(perspectiveX), b7(perspectiveY);
        // The ranges come before the values, since setValue clamps to the range in force. A width
        // of 6000 gives 50..6000, 30 gives 30..30, and no project gives 1..1.
        widthSpin->setRange(smallestSide(w), std::max(smallestSide(w), w));
        heightSpin->setRange(smallestSide(h), std::max(smallestSide(h), h));
        angleSpin->setValue(0.0);
        distortion->setValue(0.0);
        perspectiveX->setValue(0.0);
        perspectiveY->setValue(0.0);
        widthSpin->setValue(w);
        heightSpin->setValue(h);
        const int found = aspectLabel.isEmpty() ? -1 : aspect->findText(aspectLabel);
        // findText returns -1 for no match, and 0 is Custom itself, so only a positive index
        // selects another preset.
        aspect->setCurrentIndex(found > 0 ? found : PRESET_CUSTOM);
    }
    setAreaAspect(getAspectRatio());
    if (workspace && w > 0 && h > 0)
        workspace->setCropSize(w, h);
}
