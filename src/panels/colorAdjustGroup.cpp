/*
 * Runs the white balance and hue controls and keeps the project's current processing record in
 * step with them. A slider change, a reset or a colour sample goes through updateFrom, which
 * writes the controls to the record, derives the channel multipliers and, when hue is involved,
 * the colour matrix, then repaints the swatch. Outside an initialising call it also emits
 * paramsChanged. History entries are made separately, by storeHistory for the sliders and reset
 * button and directly for a sample, after the record has been written.
 */
#include "panels/colorAdjustGroup.h"

#include "app/utils.h"
#include "panels/panelSupport.h"
#include "project/colorMaths.h"
#include "project/processingParamsTable.h"
#include "project/processingProject.h"
#include "widgets/colorSample.h"
#include "widgets/myQPushButton.h"
#include "widgets/slider.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <iterator>

void whiteBalanceMultipliers(double temperatureSetting, double tintSetting, double multipliers[3])
{
    rgbDouble_t c;
    colorTemperatureToRgb(c, colorTemperatureSettingToKelvin(temperatureSetting));
    const double g = c.g * (tintSetting + 0.4) / 1.4;
    multipliers[0] = c.b / c.r;
    multipliers[1] = c.b / g;
    multipliers[2] = 1.0;
}

colorAdjustGroup::colorAdjustGroup(processingProject *project, const QString &title)
    : toolBox(title, true, true), project(project)
{
    const double s = uiScale();
    // A temporary spin box supplies the height, so the buttons and swatch match the style's input
    // fields.
    const int h = QSpinBox().sizeHint().height();
    const int bw = int(20 * s + 0.5);

    auto *layout = new QVBoxLayout(body());
    auto *row = new QHBoxLayout;
    row->setSpacing(int(3 * s));
    eyedropper = new QPushButton;
    eyedropper->setIcon(makeColoredIcon(":/resources/eyedropper.png"));
    eyedropper->setCheckable(true);
    eyedropper->setFixedSize(bw, h);
    swatch = new colorSample(false, false);
    swatch->setProperty("myFrame", true);
    swatch->setFixedSize(int(bw * 1.6), h);
    reset = new QPushButton;
    reset->setIcon(makeColoredIcon(":/resources/default_m.png"));
    reset->setFixedSize(int(17 * s + 0.5), h);
    row->addWidget(new QLabel(tr("White balance (sample)") + ":"));
    row->addStretch();
    row->addWidget(eyedropper);
    row->addWidget(swatch);
    row->addWidget(reset);
    layout->addLayout(row);

    padlock()->setToolTip("<html>" + tr("When locked, the white balance settings are not loaded from presets.")
                          + "</html>");
    eyedropper->setToolTip("<html>"
                           + tr("Use it to take a sample from the image. The point that should become neutral "
                                "(gray) should be selected. The temperature and tint settings will be "
                                "automatically adjusted.")
                           + "</html>");

    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    // The value rows: member, setting and the slider bar's colour ramp.
    const struct {
        slider *colorAdjustGroup::*member;
        const char *key;
        const char *property;
    } rows[] = {{&colorAdjustGroup::temperature, "ColorAdjust/Temperature", "Temperature"},
                {&colorAdjustGroup::tint, "ColorAdjust/Tint", "Tint"},
                {&colorAdjustGroup::hue, "ColorAdjust/Hue", "Hue"}};
    for (int r = 0; r < int(std::size(rows)); ++r) {
        const panelSupport::paramControl_t c =
            panelSupport::valueControl(QString::fromLatin1(rows[r].key), QString(), rows[r].property);
        controls << c;
        // Each slider is kept twice: in its own member for code that needs that one, and in
        // controls for the table-driven reading, writing and history text.
        this->*rows[r].member = c.valueControl;
        grid->addWidget(new QLabel(tr(c.field ? c.field->label : "") + ":"), r, 0);
        grid->addWidget(c.valueControl, r, 1);
    }
    swatch->setColor(false, Qt::white, Qt::black);
    connectSignals(true);
}

// Qt calls slots in the order they were connected, so the order here matters: the record is
// updated before the history entry is made, and the reset slot sets resetChangedSomething before
// storeHistory reads it.
void colorAdjustGroup::connectSignals(bool connect)
{
    QList<slider *> sliders;
    for (const panelSupport::paramControl_t &c : controls)
        sliders << c.valueControl;
    if (!connect) {
        // Without arguments, disconnect() drops every connection from this object's signals, not
        // just those made below.
        reset->disconnect();
        eyedropper->disconnect();
        for (slider *s : sliders)
            s->disconnect();
        return;
    }
    for (slider *s : sliders)
        QObject::connect(s, &slider::valueChanged, this, &toolBox::conditionalLockEnabled);
    // The overload without arguments is chosen because clicked carries a checked flag, which would
    // otherwise arrive as doUpdate.
    QObject::connect(reset, &QPushButton::clicked, this, qOverload<>(&colorAdjustGroup::colorAdjustResetSlot));
    QObject::connect(eyedropper, &QPushButton::clicked, this, &colorAdjustGroup::sampleModeChangedSlot);
    for (slider *s : sliders)
        QObject::connect(s, &slider::valueChanged, this, qOverload<>(&colorAdjustGroup::update));
    QObject::connect(reset, &QPushButton::clicked, this, qOverload<>(&colorAdjustGroup::storeHistory));
    // The bool overload receives the signal's own argument as def, which decides whether the
    // previous entry is replaced.
    for (slider *s : sliders)
        QObject::connect(s, &slider::valueChanged, this, qOverload<bool>(&colorAdjustGroup::storeHistory));
    // Live changes update the record and picture but are not connected to storeHistory, so
    // dragging does not fill the history.
    if (liveToneMapping())
        for (slider *s : sliders)
            QObject::connect(s, &slider::valueChangedLive, this, qOverload<>(&colorAdjustGroup::update));
}

void colorAdjustGroup::whiteBalanceSampleTaken(const rgbDouble_t &value)
{
    double t = 1.0, ti = 1.0;
    estimateTemperatureTint(value, t, ti);
    {
        // With both sliders blocked, the sample causes one update and one history entry instead of
        // a set for each slider.
        const QSignalBlocker blockTemperature(temperature);
        const QSignalBlocker blockTint(tint);
        temperature->setValue(t);
        tint->setValue(ti);
    }
    // A null sender is not the hue slider, so the colour matrix is left alone.
    updateFrom(nullptr, false);
    emit newToHistory(tr("White balance sample taken"));
    if (isLocked())
        emit lockEnabled(this);
}

void colorAdjustGroup::showRecord(const processingParams_t &params)
{
    panelSupport::showRecord(controls, params);
}

void colorAdjustGroup::sampleModeChangedSlot()
{
    emit sampleModeChanged(eyedropper->isChecked() ? 3 : 0);
}

// sender() is only meaningful inside a slot called by a signal, so it is read here and handed on.
void colorAdjustGroup::update(bool init)
{
    updateFrom(sender(), init);
}

void colorAdjustGroup::updateFrom(QObject *s, bool init)
{
    // The hue group is added only on initialisation or when the hue slider itself changed;
    // temperature and tint do not affect the matrix.
    const unsigned groups = unsigned(VALUES_GROUP) | ((init || s == hue) ? unsigned(HUE_GROUP) : 0u);
    writeRecord(groups);
    if (!init)
        emit paramsChanged(s);
}

void colorAdjustGroup::writeRecord(unsigned groups)
{
    processingParams_t *p = panelSupport::currentRecord(project);
    // The controls must be written first: the matrix and multipliers below are derived from the
    // record, and showCast reads the new multipliers.
    panelSupport::writeRecord(controls, *p, groups);
    if (groups & HUE_GROUP)
        panelTables::colorMatrix(p);
    whiteBalanceMultipliers(p->temperature, p->tint, p->rgbMultipliers);
    showCast();

    // Any write switches the effect on, initialising ones included.
    if (!effectEnabled())
        setEffectEnabledSilently(true);
}

void colorAdjustGroup::showCast()
{
    // The swatch shows the cast the multipliers correct, on the monitor.
    const processingParams_t *p = panelSupport::currentRecord(project);
    const double x = 1.0 / p->rgbMultipliers[0], y = 1.0 / p->rgbMultipliers[1], z = 1.0 / p->rgbMultipliers[2];
    // Dividing by the largest value makes the brightest channel 1. Multipliers 0.5, 0.8 and 1
    // invert to 2, 1.25 and 1, shown as 1, 0.625 and 0.5.
    const double m = std::max({x, y, z, 0.01});
    const QColor cast = QColor::fromRgbF(std::min(x / m, 1.0), std::min(y / m, 1.0), std::min(z / m, 1.0));
    swatch->setColor(false, project->transformColor(cast), Qt::black);
}

// Resets temperature and tint but not hue. With doUpdate false it always runs through and counts
// as initialisation, so the matrix is rebuilt and paramsChanged is not emitted.
void colorAdjustGroup::colorAdjustResetSlot(bool doUpdate)
{
    // A neutral white balance of a panel that is on stays as it is: the
    // button then changes nothing, re-renders nothing and makes no entry.
    resetChangedSomething = temperature->value() != 1.0 || tint->value() != 1.0 || !effectEnabled();
    if (doUpdate && !resetChangedSomething)
        return;
    {
        const QSignalBlocker blockTemperature(temperature);
        const QSignalBlocker blockTint(tint);
        temperature->setValue(1.0);
        tint->setValue(1.0);
    }
    updateFrom(sender(), !doUpdate);
    if (doUpdate && isLocked())
        emit lockEnabled(this);
}

void colorAdjustGroup::storeHistory(bool def)
{
    // The last entry goes before the new one is added, so the new one takes its place.
    if (def)
        emit removeLastFromHistory();
    QObject *s = sender();
    QString text;
    if (const panelSupport::paramControl_t *c = panelSupport::controlOf(controls, s)) {
        text = panelSupport::valueText(tr(c->field ? c->field->label : ""), c->valueControl->value());
    } else if (s == reset) {
        // Matches the early return in colorAdjustResetSlot, which ran just before for the same
        // click.
        if (!resetChangedSomething)
            return;
        text = QString("%1").arg(tr("Reset color adjustment"));
    }
    emit newToHistory(text);
}
