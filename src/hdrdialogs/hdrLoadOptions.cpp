/*
 * Runs the options dialog that precedes loading an HDR image. Each time the dialog opens,
 * showEvent refills the controls from the stored program options, so values set through the
 * setters before that are replaced if options exist. After Ok the caller reads the choices through
 * the getters. acceptLoad stores only the colour space; the noise filter is stored by a separate
 * call to saveNoiseFilter.
 */
#include "hdrdialogs/hdrLoadOptions.h"

#include "app/programOptionsSettings.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "widgets/widgetSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// False also when there are no program options yet, so a caller that gets true may use
// optionsInstance without testing it again.
bool hdrColorManagementEnabled()
{
    return optionsInstance && optionsInstance->colorManagement.enabled;
}

} // namespace

hdrLoadOptions::hdrLoadOptions(QWidget *parent) : styledDialog(parent)
{
    setModal(true);
    colorGroup = new QGroupBox(tr("Output color space"));
    colorGroup->setMinimumWidth(widgetSupport::scaled(300));
    colorCombo = new QComboBox;
    // The position of an entry is the value that colorSpace() returns and the settings store, so
    // the order must not change.
    colorCombo->addItems({tr("As embedded"), "sRGB", "AdobeRGB", "WideGamut", "ProPhoto"});
    colorCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *colorRow = new QHBoxLayout(colorGroup);
    colorRow->addWidget(new QLabel(tr("Convert to") + ":"));
    colorRow->addWidget(colorCombo);
    colorRow->addStretch();

    noiseGroup = new genHDR_denoise(1);
    noiseGroup->setObjectName("hdrLoadDenoise");

    panoramaBox = new QCheckBox(QStringLiteral("360°"));
    panoramaBox->setToolTip(tr("360 degree panorama mode - assume that the left and right borders of the image are "
                               "matching together."));

    okBtn = new QPushButton(tr("Ok"));
    okBtn->setStyleSheet("QWidget { font: bold; }");
    // Return loads, also after a click on a slider took the focus (without
    // a default of its own Qt would take the button after the focused one:
    // Cancel).
    okBtn->setDefault(true);
    cancelBtn = new QPushButton(tr("Cancel"));
    okBtn->setObjectName("okButton");
    cancelBtn->setObjectName("cancelButton");
    colorGroup->setObjectName("colorSpaceGroup");
    colorCombo->setObjectName("colorSpaceCombo");
    panoramaBox->setObjectName("panoramaCheck");
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(panoramaBox);
    buttons->addStretch();
    buttons->addWidget(okBtn);
    buttons->addWidget(cancelBtn);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(colorGroup);
    layout->addWidget(noiseGroup);
    layout->addLayout(buttons);

    // Ok goes to acceptLoad and not straight to accept, so the colour space is stored before the
    // dialog closes.
    connect(okBtn, &QPushButton::clicked, this, &hdrLoadOptions::acceptLoad);
    connect(cancelBtn, &QPushButton::clicked, this, &hdrLoadOptions::reject);
}

int hdrLoadOptions::colorSpace() const
{
    return colorCombo->currentIndex();
}

void hdrLoadOptions::setColorSpace(int index)
{
    // An index outside the list is moved to the nearest entry: with five entries, 7 becomes 4 and
    // -1 becomes 0.
    colorCombo->setCurrentIndex(qBound(0, index, colorCombo->count() - 1));
}

bool hdrLoadOptions::panorama() const
{
    return panoramaBox->isChecked();
}

void hdrLoadOptions::setPanorama(bool on)
{
    panoramaBox->setChecked(on);
}

denoiseSettings_t hdrLoadOptions::noiseFilter() const
{
    return noiseGroup->values();
}

void hdrLoadOptions::setNoiseFilter(const denoiseSettings_t &settings)
{
    noiseGroup->setSettings(settings);
}

void hdrLoadOptions::saveNoiseFilter()
{
    noiseGroup->getSettings();
}

void hdrLoadOptions::showEvent(QShowEvent *event)
{
    // A spontaneous show comes from the window system, for example after minimising, and must not
    // overwrite what the user has already chosen.
    if (!event->spontaneous()) {
        const bool cm = hdrColorManagementEnabled();
        colorGroup->setEnabled(cm);
        // Without colour management the group is disabled and shows sRGB, entry 1, whatever the
        // settings hold.
        setColorSpace(cm ? optionsInstance->loadHDR.colorSpace : 1);
        // The person's stored choices, not those a batch task's load set.
        if (optionsInstance) {
            const auto &stored = optionsInstance->loadHDR;
            setNoiseFilter({stored.noiseFilter, stored.noiseFilterStrength, stored.noiseFilterSoftness});
            setPanorama(optionsInstance->processing.panoramaMode);
        }
        okBtn->setFocus();
    }
    styledDialog::showEvent(event);
}

void hdrLoadOptions::acceptLoad()
{
    // With colour management off the combo holds the forced sRGB entry, which must not replace the
    // stored choice.
    if (hdrColorManagementEnabled())
        optionsInstance->loadHDR.colorSpace = colorCombo->currentIndex();
    accept();
}
