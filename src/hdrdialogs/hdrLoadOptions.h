#ifndef HDRLOADOPTIONS_H
#define HDRLOADOPTIONS_H

// The small modal dialog shown before a Radiance RGBE or OpenEXR image is
// loaded as the project's HDR image: the colour space to convert it to, noise
// filtering of the HDR data and the 360-degree panorama mode. The photo loader
// either shows it or fills it (command line, batch task), then reads it.
// Its controls carry object names ("colorSpaceGroup", "colorSpaceCombo",
// "hdrLoadDenoise", "panoramaCheck", "okButton", "cancelButton").

#include "widgets/styledDialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class genHDR_denoise;
struct denoiseSettings_t;

class hdrLoadOptions : public styledDialog
{
    Q_OBJECT

public:
    explicit hdrLoadOptions(QWidget *parent = nullptr);

    // File type of the image being loaded (6 Radiance RGBE, 7 OpenEXR).
    void setFileType(int type) { imageType = type; }
    int fileType() const { return imageType; }

    // "Convert to": 0 As embedded, 1 sRGB, 2 AdobeRGB, 3 WideGamut, 4 ProPhoto.
    int colorSpace() const;
    void setColorSpace(int index);
    bool panorama() const;
    void setPanorama(bool on);
    // The "Noise filtering" group's state (program code sets it without signals).
    denoiseSettings_t noiseFilter() const;
    void setNoiseFilter(const denoiseSettings_t &settings);
    // Writes the noise filter choice into the HDR-loading settings, where the
    // loader reads it after the decode.
    void saveNoiseFilter();

public slots:
    void acceptLoad();

protected:
    void showEvent(QShowEvent *event) override;

private:
    int imageType = 6;
    QGroupBox *colorGroup = nullptr;
    QComboBox *colorCombo = nullptr;
    genHDR_denoise *noiseGroup = nullptr;
    QCheckBox *panoramaBox = nullptr;
    QPushButton *okBtn = nullptr;     // "okButton", by which tests find it
    QPushButton *cancelBtn = nullptr; // "cancelButton"
};

#endif // HDRLOADOPTIONS_H
