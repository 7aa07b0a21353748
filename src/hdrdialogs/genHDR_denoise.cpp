/*
 * Shows a checkable group with two sliders for the noise filter and ties it to one of three sets
 * of stored settings, chosen by the kind number. fieldsOf() turns the kind into pointers into the
 * settings record; the constructor reads through them once and getSettings() writes through them.
 * Moving a control only emits changed(), so the record keeps its old values until getSettings() is
 * called.
 */
#include "hdrdialogs/genHDR_denoise.h"

#include "app/programOptionsSettings.h"
#include "widgets/slider.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace {

// The settings fields of each kind, or null without a settings record.
struct denoiseFields {
    // The three pointers are set together or stay null together, so callers test enabled alone
    // before using the others.
    bool *enabled = nullptr;
    int *strength = nullptr;
    int *softness = nullptr;
};

denoiseFields fieldsOf(int kind)
{
    denoiseFields f;
    if (!optionsInstance)
        return f;
    switch (kind) {
    case 0:
        f = {&optionsInstance->generateHDR.noiseFilter, &optionsInstance->generateHDR.noiseFilterStrength,
             &optionsInstance->generateHDR.noiseFilterSoftness};
        break;
    case 1:
        f = {&optionsInstance->loadHDR.noiseFilter, &optionsInstance->loadHDR.noiseFilterStrength,
             &optionsInstance->loadHDR.noiseFilterSoftness};
        break;
    // Kind 2 and any other number end here, so a new kind without its own case would share the LDR
    // enhancement settings.
    default:
        f = {&optionsInstance->enhanceLDR.noiseFilter, &optionsInstance->enhanceLDR.noiseFilterStrength,
             &optionsInstance->enhanceLDR.noiseFilterSoftness};
        break;
    }
    return f;
}

} // namespace

genHDR_denoise::genHDR_denoise(int kind, QWidget *parent) : QGroupBox(tr("Noise filtering"), parent), panelKind(kind)
{
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, sizePolicy().verticalPolicy());
    strength = new slider(QString(), 0, 0, 0, QString(), 1, 10, 2, 1);
    softness = new slider(QString(), 0, 0, 0, QString(), 1, 10, 2, 1);
    strength->setObjectName("noiseStrength");
    softness->setObjectName("noiseSoftness");
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Strength") + ":"), 0, 0);
    grid->addWidget(strength, 0, 1);
    grid->addWidget(new QLabel(tr("Softness") + ":"), 1, 0);
    grid->addWidget(softness, 1, 1);

    // Defaults when there is no settings record: on, 2, 2.
    denoiseSettings_t s;
    // A fresh denoiseSettings_t is off, so "on" is set here; the two 2s come from the struct
    // itself.
    s.enabled = true;
    const denoiseFields f = fieldsOf(kind);
    if (f.enabled) {
        s.enabled = *f.enabled;
        s.strength = *f.strength;
        s.softness = *f.softness;
    }
    setSettings(s);

    // clicked() follows a person's click and not setChecked(), so switching the group from code
    // does not reach changed() this way.
    connect(this, &QGroupBox::clicked, this, &genHDR_denoise::changed);
    connect(strength, &slider::valueChanged, this, &genHDR_denoise::changed);
    connect(softness, &slider::valueChanged, this, &genHDR_denoise::changed);
}

denoiseSettings_t genHDR_denoise::values() const
{
    denoiseSettings_t s;
    s.enabled = isChecked();
    s.strength = int(strength->value());
    s.softness = int(softness->value());
    return s;
}

denoiseSettings_t genHDR_denoise::getSettings()
{
    const denoiseSettings_t s = values();
    const denoiseFields f = fieldsOf(panelKind);
    if (f.enabled) {
        *f.enabled = s.enabled;
        *f.strength = s.strength;
        *f.softness = s.softness;
    }
    return s;
}

void genHDR_denoise::setSettings(const denoiseSettings_t &s)
{
    const QSignalBlocker blockGroup(this);
    const QSignalBlocker blockStrength(strength);
    const QSignalBlocker blockSoftness(softness);
    setChecked(s.enabled);
    strength->setValue(s.strength);
    softness->setValue(s.softness);
}
