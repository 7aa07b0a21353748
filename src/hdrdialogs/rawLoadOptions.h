#ifndef RAWLOADOPTIONS_H
#define RAWLOADOPTIONS_H

// The modal "Load RAW image" dialog shown before RAW photos are loaded: output
// colour space, white balance, noise filtering and brightness options, with a
// live preview decoded in the background by previewWorker. Its choices become
// the dcraw-style switch list both RAW engines consume, and are stored under
// the "LoadRAW/" settings.
//
// Result of exec(): Accepted (OK), Rejected (Cancel), or 100 + i when the user
// picked file i of the sequence in the file chooser.
//
// Its controls carry object names: "fileChooser", "colorSpaceGroup",
// "colorSpaceCombo", "whiteBalanceCombo", "multiplierR/G/B", "rggbCheck",
// "noiseGroup", "waveletSlider", "medianSlider", "otherGroup",
// "autoBrightenCheck", "recoverHighlightsCheck", "brightnessSlider",
// "contrastSlider", "autoPreviewCheck", "previewButton", "view" (the
// preview), "zoom", "decoderNote", "sameSettingsCheck", "okButton",
// "cancelButton".

#include "project/backgroundJob.h"
#include "project/pyramid.h"
#include "widgets/styledDialog.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class rawLoadWorkspace;
class slider;
class zoomWidget;

// Decodes one preview into an 8-bit buffer, as the dialog's background job:
// doIt() returns the result (failed when the decoder refused the file) and
// emits it with finished().
class previewWorker : public QObject
{
    Q_OBJECT

public:
    previewWorker(const QStringList &args, int width, int height, uint8_t *destination, bool onShow, double scale)
        : arguments(args), w(width), h(height), rgb8(destination), shownOnShow(onShow), scaleFactor(scale)
    {
    }
    bool onShow() const { return shownOnShow; }
    bool succeeded() const { return ok; }
    bool useLibraw = true; // the engine, chosen on the GUI thread

signals:
    void finished(jobResult_t result);

public slots:
    jobResult_t doIt();

private:
    QStringList arguments; // switches, then the file path
    int w = 0, h = 0;
    uint8_t *rgb8 = nullptr;
    bool shownOnShow = false;
    double scaleFactor = 1.0;
    bool ok = false;
};

class rawLoadOptions : public styledDialog
{
    Q_OBJECT

public:
    enum whiteBalance_t { AsShot = 0, AutoWhole = 1, AutoSelection = 2, Manual = 3 };

    explicit rawLoadOptions(QWidget *parent = nullptr);
    ~rawLoadOptions() override;

    // Called before the dialog is shown for a file of the sequence.
    void prepareImage(const QStringList &files, const QString &currentPath, int previewWidth, int previewHeight,
                      bool colorSpaceEnabled, bool keepOrientation);
    // Sets the controls with signals blocked (colour space 1-based) and checks
    // "Use the same settings ...".
    void setOptions(int colorSpace, bool autoSelectionWhiteBalance, bool other, bool recoverHighlights,
                    bool autoBrighten, double brightness, double contrast, bool noiseFilter, int wavelet, int median,
                    bool keepOrientation);
    // Whether the switch list lets the decoder turn the photo by the
    // camera's orientation (else "-t 0"): the caller gives what the photo's
    // probe used, so that the decode has the size the probe reported.
    void setKeepOrientation(bool keep) { keepOrientation = keep; }
    // Shows R/G, 1 and B/G in the manual multiplier boxes.
    void setWhiteBalance(double r, double g, double b);
    // The switch list (the caller appends the file path).
    QStringList getDcrawArguments(bool preview) const;
    // The scale factor handed to the decoders: "Contrast" when "Other options"
    // is checked, else 1.0.
    double scaleFactor() const;
    void saveSettings();

    QString librawVersionText() const { return librawVersion; }
    // Waits for the version probe started by the constructor (dcraw runs
    // beside the rest of the start-up).
    QString dcrawVersionText() const;
    static QString getLibrawVersion();
    static QString getDcrawVersion();
    // The dcraw version from the text dcraw prints when run without arguments;
    // "?" when it cannot be found.
    static QString dcrawVersionFromOutput(const QByteArray &output);

    bool useSameSettings() const;
    int currentFileIndex() const { return currentIndex; }
    QString currentFilePath() const { return currentPath; }
    const pyramid &previewPyramid() const { return preview; }
    // The output colour space of "Convert to", 1-based (1 sRGB .. 4 ProPhoto).
    int colorSpace() const;
    // The preview's view takes the live anti-aliasing switch.
    void setLiveAntiAliasing(bool on);

signals:
    void eyedropperEnabled(bool);
    // Emitted when a preview decode has been shown.
    void previewShown();

public slots:
    void whiteBalanceToggled(int i);
    void previewSlot(bool onShow);
    void previewSlot();
    void previewFinished(jobResult_t result);
    void previewOnceSlot(bool onShow);
    void previewOnceSlot();
    void previewIfAutoSlot();
    void acceptLoad();
    void otherImageSelected(int index);

protected:
    void showEvent(QShowEvent *event) override;
    // Closed, the dialog gives the preview back (the next file's preparing
    // makes a new one).
    void hideEvent(QHideEvent *event) override;

private:
    void applyWhiteBalance(int i, bool fromUser);
    // Waits for a preview decode still running and takes its result.
    void finishRunningPreview();
    void loadControls();
    void updateDecoderNote();

    bool keepOrientation = false;
    QStringList fileList;
    QString currentPath;
    int previewW = 0, previewH = 0;
    int currentIndex = -1;
    pyramid preview;
    // Decodes the previews, one at a time.
    backgroundJob *previewJob = nullptr;
    bool previewOnShow = false; // the running preview was started by showing the dialog
    QString librawVersion;
    QFuture<QString> dcrawProbe;
    mutable QString dcrawVersion; // empty until the probe has answered

    QComboBox *fileCombo = nullptr;
    QGroupBox *colorGroup = nullptr;
    QComboBox *colorCombo = nullptr;
    QComboBox *wbCombo = nullptr;
    QDoubleSpinBox *multipliers[3] = {};
    QLabel *multiplierLabels[3] = {};
    QCheckBox *rggb = nullptr;
    QGroupBox *noiseBox = nullptr;
    slider *wavelet = nullptr;
    slider *median = nullptr;
    QGroupBox *otherBox = nullptr;
    QCheckBox *autoBrighten = nullptr;
    QCheckBox *recoverHighlights = nullptr;
    slider *brightness = nullptr;
    slider *contrast = nullptr;
    QCheckBox *autoPreview = nullptr;
    QPushButton *previewBtn = nullptr;
    rawLoadWorkspace *view = nullptr;
    zoomWidget *zoom = nullptr;
    QLabel *decoderLabel = nullptr;
    QCheckBox *sameSettings = nullptr;
    QPushButton *okBtn = nullptr;     // "okButton", by which tests find it
    QPushButton *cancelBtn = nullptr; // "cancelButton"
};

#endif // RAWLOADOPTIONS_H
