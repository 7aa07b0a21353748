#ifndef LENSCORRECTIONDIALOG_H
#define LENSCORRECTIONDIALOG_H

// The lens-correction dialog of the Generate HDR dialog: identifies camera
// and lens from the first photo's EXIF data (or lets the person choose them
// from the lens database's menus), loads the lens's calibration into the
// distortion and TCA controls, previews the correction live on one photo,
// and applies it to every photo on a background job. Accepted only when
// every photo was corrected; a failed correction is reported and leaves the
// photos as they were.

#include "hdr/lensCorrection.h"
#include "hdr/lensfunDb.h"
#include "hdrdialogs/dialogPhotoSet.h"
#include "project/pyramid.h"
#include "widgets/toolDialog.h"

#include <QString>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QMenu;
class QPushButton;
class lensCorrectionWorkspace;
class processingProject;
class slider;
class zoomWidget;

class lensCorrection : public toolDialog
{
    Q_OBJECT

public:
    lensCorrection(QWidget *parent, processingProject *project);
    ~lensCorrection() override;

    // The correction record the controls describe (the database's
    // calibration for the current camera, lens and focal length, overwritten
    // by the controls).
    lensCalibData parameters() const;
    // The crop rectangle of the current parameters (the whole image unless
    // "Crop automatically" is checked and a correction group is on).
    lensCropRect_t cropRectangle(const lensCalibData &record) const;
    const lensfunCamera &currentCamera() const { return camera; }
    const lensfunLens &currentLens() const { return lens; }
    bool running() const { return working(); }
    // The reason the last Apply did not correct the photos ("" after success).
    QString failureText() const { return lastFailure; }
    // Whether the last Apply corrected the photos without memory for the
    // project's pictures of the new size (its overview, the thumbnails).
    bool picturesMissing() const { return appliedWithoutPictures; }

    double centreX = 0.5; // fractions of the working width and height
    double centreY = 0.5;
    // The photo chosen in the window's photo list (its id; -1 for none): the
    // preview opens on it, else on the middle exposure. Set before showing.
    int chosenPhotoId = -1;
    // Forgets the camera, the lens and the correction set for other photos:
    // the controls return to how the dialog was made. Showing does this by
    // itself when the project's photos are not those of the last showing.
    void startAfresh();

    void connectParameterControls(bool connectThem);
    // Escape, the title bar's close button and Cancel: refused while correcting.
    void reject() override;

public slots:
    void resetParams();
    void showImageChanged(int i);
    void paramsChanged();
    void resetCenter(bool noSignal);
    void resetCenter();
    void LCcenterMovedSlot(int x, int y);
    void applyCorrection();
    int setCameraAndLensFromExif();
    void applySliderVisibility();
    void selectCameraSlot();
    void selectLensSlot();
    void cameraSelectedSlot(int i, bool selectedByUser);
    void cameraSelectedSlot(int i);
    void lensSelectedSlot(int i);
    void changeMode(int mode);
    void setParams();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void workFinished(jobResult_t result) override;
    // "Only lenses that match the camera" into the settings record.
    void storeMountFilterChoice();
    QLayout *buildModeRow();
    QWidget *buildDatabaseGroup();
    QWidget *buildFocalGroup();
    QWidget *buildTcaGroup();
    QWidget *buildDistortionGroup();
    // The database, focal length and model choices of the advanced mode
    // shown and enabled, or (simple mode) hidden and disabled.
    void showModeControls(bool advanced);
    QWidget *buildLeftColumn();
    QLayout *buildPreview();
    QLayout *buildButtonRow();
    void placeColumns(QWidget *parent);
    void connectControls();
    lensfunDb *database() const;
    void setPreviewControlsEnabled(bool on);
    bool calibrationFor(double focal, lensCalibData &record, double &minFocal, double &maxFocal) const;

    processingProject *project = nullptr;
    lensfunCamera camera; // index (fileIndex) -1 when none is chosen
    lensfunLens lens;
    int cameraIndex = -1;
    int lensIndex = -1;
    pyramid previewPhoto; // the chosen photo at full size, 16-bit RGB
    QString lastFailure;
    bool appliedWithoutPictures = false;
    // The photos the controls were set up for.
    dialogPhotoSet_t setUpFor;
    // The last calibration read from the database (reading means parsing
    // the lens's file, so every slider move must not do it).
    mutable lensCalibData cachedCalib;
    mutable bool cachedOk = false;
    mutable int cachedCamera = -2, cachedLens = -2;
    mutable double cachedFocal = -1;
    mutable double cachedMinFocal = 0, cachedMaxFocal = 0;

    // The controls; tests find them by their object names, the members'.
    QComboBox *modeCombo = nullptr;
    QGroupBox *databaseGroup = nullptr;
    QPushButton *cameraButton = nullptr;
    QPushButton *lensButton = nullptr;
    QCheckBox *mountFilterCheck = nullptr;
    QWidget *focalGroup = nullptr;
    slider *focalSlider = nullptr;
    slider *cropFactorSlider = nullptr;
    QPushButton *autoDetectButton = nullptr;
    QPushButton *databaseApplyButton = nullptr;
    QGroupBox *tcaGroup = nullptr;
    QComboBox *tcaModelCombo = nullptr;
    QWidget *tcaLinearPage = nullptr;
    QWidget *tcaPolyPage = nullptr;
    slider *blueYellowSlider = nullptr;
    slider *redCyanSlider = nullptr;
    slider *brSlider = nullptr;
    slider *vrSlider = nullptr;
    slider *bbSlider = nullptr;
    slider *vbSlider = nullptr;
    QGroupBox *distortionGroup = nullptr;
    QComboBox *distortionModelCombo = nullptr;
    QWidget *ptlensPage = nullptr;
    QWidget *poly3Page = nullptr;
    QWidget *poly5Page = nullptr;
    slider *aSlider = nullptr;
    slider *bSlider = nullptr;
    slider *cSlider = nullptr;
    slider *poly3K1Slider = nullptr;
    slider *poly5K1Slider = nullptr;
    slider *poly5K2Slider = nullptr;
    QPushButton *resetCenterButton = nullptr;
    QPushButton *resetParamsButton = nullptr;
    QCheckBox *cropCheck = nullptr;
    QComboBox *photoCombo = nullptr;
    zoomWidget *zoom = nullptr;
    slider *gammaSlider = nullptr;
    lensCorrectionWorkspace *view = nullptr;
    QLabel *warningLabel = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QMenu *cameraMenu = nullptr;
    QMenu *lensMenu = nullptr;
};

#endif // LENSCORRECTIONDIALOG_H
