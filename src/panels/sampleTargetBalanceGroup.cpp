/*
 * Builds one row of controls per tone range and turns the swatch colours into the filter's
 * parameters. A click on an eyedropper goes out as sampleModeChanged, and takeSample puts a
 * sampled colour into both swatches of the row its mode names. From there the target can be
 * changed through the picker, set back to the sample or cleared, until parameters() reads all six
 * swatches. The slots behind the swatches and reset buttons serve all three rows and find theirs
 * by comparing sender() with the row's widgets, so they change nothing when called directly
 * instead of through a signal.
 */
#include "panels/sampleTargetBalanceGroup.h"

#include "app/debugLog.h"
#include "app/utils.h"
#include "widgets/colorPicker.h"
#include "widgets/colorSample.h"
#include "widgets/slider.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <memory>

sampleTargetBalanceGroup::sampleTargetBalanceGroup(const QString &title)
    : filterGroup(title, POSTPROCESS_SAMPLE_TARGET)
{
    const double s = uiScale();
    // Rounds to the nearest whole pixel: at a scale of 1.25 a width of 17 gives 21.25 and so 21, a
    // height of 19 gives 23.75 and so 24.
    auto round = [](double v) { return int(std::floor(v + 0.5)); };

    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    grid->setSpacing(3);
    layout->addLayout(grid);
    grid->addWidget(new QLabel(tr("Sample")), 0, 3, Qt::AlignCenter);
    grid->addWidget(new QLabel(tr("Target")), 0, 4, Qt::AlignCenter);
    const QString names[RANGE_COUNT] = {tr("Shadows"), tr("Midtones"), tr("Highlights")};
    for (int r = 0; r < RANGE_COUNT; ++r) {
        eyedropper[r] = new QPushButton;
        eyedropper[r]->setIcon(makeColoredIcon(":/resources/eyedropper.png"));
        eyedropper[r]->setCheckable(true);
        eyedropper[r]->setFixedSize(round(20 * s), round(19 * s));
        resetButton[r] = new QPushButton;
        resetButton[r]->setIcon(makeColoredIcon(":/resources/default_m.png"));
        resetButton[r]->setFixedSize(round(17 * s), round(19 * s));
        // Goes over the addresses of the members, so that each new swatch is stored in sample[r]
        // or target[r] and not in a loop copy.
        for (colorSample **swatch : {&sample[r], &target[r]}) {
            *swatch = new colorSample(true, false);
            (*swatch)->setProperty("myFrameHover", true);
            (*swatch)->setColor(false, Qt::black, Qt::black);
        }
        grid->addWidget(new QLabel(names[r] + ":  "), r + 1, 0);
        grid->addWidget(eyedropper[r], r + 1, 2);
        grid->addWidget(sample[r], r + 1, 3);
        grid->addWidget(target[r], r + 1, 4);
        grid->addWidget(resetButton[r], r + 1, 5);
        connect(sample[r], &colorSample::clicked, this, &sampleTargetBalanceGroup::resetTarget);
        connect(target[r], &colorSample::clicked, this, &sampleTargetBalanceGroup::userTarget);
        connect(eyedropper[r], &QPushButton::clicked, this, &sampleTargetBalanceGroup::sampleModeChangedSlot);
        connect(resetButton[r], &QPushButton::clicked, this, &sampleTargetBalanceGroup::setDefault);
    }

    opacity = new slider(tr("Opacity") + ": ", slider::DefaultButton | slider::EditMode, 0, 2, QString(), 0.01, 1.0,
                         1.0, 0.01);
    layout->addWidget(opacity);
    layout->addLayout(makeButtonRow());
    setClosedQuietly();
}

// Copies plain numbers out of the widgets, so the result stays valid on another thread while the
// panel changes.
postProcessParams_t sampleTargetBalanceGroup::parameters() const
{
    postProcessParams_t p;
    p.filter = POSTPROCESS_SAMPLE_TARGET;
    p.opacity = opacity->value();
    for (int r = 0; r < RANGE_COUNT; ++r) {
        const QColor s = sample[r]->primaryColor(), t = target[r]->primaryColor();
        const double sv[3] = {s.redF(), s.greenF(), s.blueF()};
        const double tv[3] = {t.redF(), t.greenF(), t.blueF()};
        for (int c = 0; c < 3; ++c) {
            // The channel is the first index and the range the second: the green of the highlights
            // sample is p.sample[1][2].
            p.sample[c][r] = sv[c];
            p.target[c][r] = tv[c];
        }
    }
    return p;
}

void sampleTargetBalanceGroup::takeSample(int mode, const rgbDouble_t &value)
{
    // Modes 4, 5 and 6 give rows 0, 1 and 2; mode 0, no eyedropper, gives -4 and is rejected
    // below.
    const int r = mode - 4;
    if (r < 0 || r >= RANGE_COUNT)
        return;
    // The finite test comes first because std::clamp passes NaN through. A value of 1.3 becomes
    // 1.0, but an infinite one becomes 0.
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const QColor c = QColor::fromRgbF(unit(value.r), unit(value.g), unit(value.b));
    sample[r]->setColor(false, c, Qt::black);
    target[r]->setColor(false, c, Qt::black);
    QWidget::update();
}

void sampleTargetBalanceGroup::setDisplayProject(const processingProject *project)
{
    for (colorSample *swatch : {sample[0], sample[1], sample[2], target[0], target[1], target[2]}) {
        swatch->setDisplayProject(project);
        // Sets the same colours again after the project has changed; the working values, and with
        // them parameters(), stay as they were.
        swatch->setColor(false, swatch->primaryColor(), swatch->secondaryColor());
    }
}

void sampleTargetBalanceGroup::uncheckEyedroppers()
{
    for (QPushButton *b : eyedropper) {
        // setChecked would emit toggled. No sampleModeChanged(0) goes out either, so a caller that
        // has to end the sampling mode must do so itself.
        const QSignalBlocker block(b);
        b->setChecked(false);
    }
}

void sampleTargetBalanceGroup::sampleModeChangedSlot()
{
    int mode = 0;
    // Runs downwards so that the lowest checked row wins: with Shadows and Highlights both
    // checked, mode is first 6 and then 4. With none checked it stays 0.
    for (int r = RANGE_COUNT - 1; r >= 0; --r)
        if (eyedropper[r]->isChecked())
            mode = 4 + r;
    emit sampleModeChanged(mode);
}

void sampleTargetBalanceGroup::userTarget()
{
    for (int r = 0; r < RANGE_COUNT; ++r) {
        // shown is read once, before the dialog runs, and used for both the starting colour and
        // the result, so the two are in the same space.
        if (sender() != target[r])
            continue;
        // The colour is picked as shown and taken back into the working
        // space. Without a way back (a one-way monitor or photo profile) it
        // is picked in the working space itself: a shown colour taken as a
        // working one would move the target each time the picker is closed.
        const bool shown = target[r]->convertsFromDisplay();
        if (!shown)
            debugLog("A profile converts one way only: the target colour is picked in the working space.\n");
        std::unique_ptr<colorPicker> picker(
            new colorPicker(this, shown ? target[r]->primaryDisplayColor() : target[r]->primaryColor()));
        if (picker->exec() == QDialog::Accepted) {
            QColor c = picker->getColor();
            c.setAlphaF(1.0);
            target[r]->setColor(shown, c, Qt::black);
        }
        return;
    }
}

void sampleTargetBalanceGroup::resetTarget()
{
    // With the target equal to the sample their ratio is 1, so the row no longer shifts anything.
    for (int r = 0; r < RANGE_COUNT; ++r)
        if (sender() == sample[r])
            target[r]->setColor(false, sample[r]->primaryColor(), Qt::black);
}

void sampleTargetBalanceGroup::setDefault()
{
    for (int r = 0; r < RANGE_COUNT; ++r) {
        if (sender() != resetButton[r])
            continue;
        // Only the two swatches of the row are cleared; its eyedropper and the opacity keep their
        // state.
        sample[r]->setColor(false, Qt::black, Qt::black);
        target[r]->setColor(false, Qt::black, Qt::black);
    }
}
