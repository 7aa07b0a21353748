/*
 * Shows a modal dialog for choosing how a RAW photo is decoded, with a live preview made by LibRaw
 * or dcraw. prepareImage comes first: it sets the file list and allocates the preview pyramid.
 * Showing the dialog then loads the stored options, and each preview request collects the controls
 * into a switch list and decodes into level 0 of the pyramid on a background job. Until
 * previewFinished has run on the GUI thread, the dialog is disabled and the buffer belongs to that
 * job, so code that frees or replaces the buffer calls finishRunningPreview beforehand. The
 * outcome is the dialog's result code plus the control values, which stay readable after closing.
 */
#include "hdrdialogs/rawLoadOptions.h"
#include "project/photoLoading.h"

#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "imageio/rawDecoder.h"
#include "platform/childProcess.h"
#include "platform/debugLog.h"
#include "views/rawLoadWorkspace.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/zoomWidget.h"
#include "platform/backgroundTask.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>
#include <libraw/libraw.h>
#include <memory>

namespace {

// The version is whatever follows this text on the same line of dcraw's output.
constexpr const char *DCRAW_MARKER = "Raw photo decoder \"dcraw\" v";
// Applied twice in getDcrawVersion, once to reading the output and once to waiting for the exit.
constexpr int DCRAW_VERSION_TIMEOUT_MS = 30000;

// Without an options object colour management counts as off, so a true result also tells the
// caller that optionsInstance can be dereferenced.
bool colorManagementEnabled()
{
    return optionsInstance && optionsInstance->colorManagement.enabled;
}

// LibRaw is the choice when there is no options object.
bool librawSelected()
{
    return optionsInstance ? optionsInstance->loadRAW.useLibraw : true;
}

// Levels of the preview pyramid: one plus the halvings of max(w, h) / 2 until
// device-pixel ratio x 300 is at least the halved size, at most 16.
int previewLevels(int w, int h)
{
    // For 6000 x 4000 at ratio 1 the size starts at 3000 and is halved to 1500, 750, 375 and
    // 187.5, which gives 5 levels. At ratio 2 the limit is 600, so halving ends at 375 with 4
    // levels.
    const double dpr = optionsInstance && optionsInstance->devicePixelRatio > 0 ? optionsInstance->devicePixelRatio : 1.0;
    double size = std::max(w, h) / 2.0;
    int levels = 1;
    while (dpr * 300.0 < size && levels < 16) {
        size /= 2.0;
        ++levels;
    }
    return levels;
}

} // namespace

// Runs on the job's thread and decodes straight into the buffer it was handed, so that buffer must
// outlive the call. The result leaves both as a signal and as the return value; the return value
// is what previewSlot's job carries on. A failure has an empty message.
jobResult_t previewWorker::doIt()
{
    if (useLibraw)
        ok = imageLoader::loadRAW_LIBRAW(arguments, w, h, nullptr, rgb8, scaleFactor);
    else
        ok = imageLoader::loadRAW_DCRAW(arguments, w, h, nullptr, rgb8, scaleFactor);
    const jobResult_t result = ok ? jobResult_t() : jobResult_t::failure(QString());
    emit finished(result);
    return result;
}

// Builds the controls first and connects them afterwards, so that filling the combo boxes here
// starts no preview and closes nothing.
rawLoadOptions::rawLoadOptions(QWidget *parent) : styledDialog(parent, true, true)
{
    setModal(true);
    setWindowTitle(tr("Load RAW image"));
    titleLabel()->setText(tr("Load RAW image"));
    setGeometrySettingsGroup("LoadRAW");

    fileCombo = new QComboBox;

    colorGroup = new QGroupBox(tr("Output color space"));
    colorCombo = new QComboBox;
    // The order matters: the stored colour space is the index plus one, so sRGB is 1 and ProPhoto
    // is 4.
    colorCombo->addItems({"sRGB", "AdobeRGB", "WideGamut", "ProPhoto"});
    auto *colorRow = new QHBoxLayout(colorGroup);
    colorRow->addWidget(new QLabel(tr("Convert to") + ":"));
    colorRow->addWidget(colorCombo);
    colorRow->addStretch();

    auto *wbGroup = new QGroupBox(tr("White balance"));
    wbCombo = new QComboBox;
    // The order must agree with AsShot, AutoSelection and Manual, because the index is compared
    // with them and handed unchanged to the decoder choices.
    wbCombo->addItems({tr("As shot"), tr("DCRAW automatic (whole image)"), tr("DCRAW automatic (selection)"),
                       tr("Manual")});
    auto *wbLayout = new QGridLayout(wbGroup);
    wbLayout->addWidget(wbCombo, 0, 0, 1, 6);
    const char *names[3] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        multiplierLabels[i] = new QLabel(QString(names[i]) + ":");
        multipliers[i] = new QDoubleSpinBox;
        multipliers[i]->setDecimals(3);
        multipliers[i]->setSingleStep(0.001);
        multipliers[i]->setRange(0.0, 100.0);
        multipliers[i]->setValue(1.0);
        // Label and box of channel i take columns 2i and 2i + 1, so the three pairs fill the six
        // columns that the combo box above and the check box below span.
        wbLayout->addWidget(multiplierLabels[i], 1, i * 2);
        wbLayout->addWidget(multipliers[i], 1, i * 2 + 1);
    }
    rggb = new QCheckBox(tr("Interpolate RGGB as 4 colors"));
    wbLayout->addWidget(rggb, 2, 0, 1, 6);

    noiseBox = new QGroupBox(tr("Noise filtering"));
    noiseBox->setCheckable(true);
    noiseBox->setChecked(false);
    wavelet = new slider(tr("Wavelet denoising"), 0, 0, 0, QString(), 1, 20, 2, 1);
    median = new slider(tr("Median filter"), 0, 0, 0, QString(), 0, 5, 1, 1);
    auto *noiseLayout = new QVBoxLayout(noiseBox);
    noiseLayout->addWidget(wavelet);
    noiseLayout->addWidget(median);

    otherBox = new QGroupBox(tr("Other options"));
    otherBox->setCheckable(true);
    otherBox->setChecked(false);
    autoBrighten = new QCheckBox(tr("Auto adjust brightness"));
    recoverHighlights = new QCheckBox(tr("Recover highlights"));
    brightness = new slider(tr("Brightness"), 0, 0, 2, QString(), 0.1, 10, 1, 0.01);
    contrast = new slider(tr("Contrast"), 0, 0, 2, QString(), 0.8, 2, 1, 0.01);
    auto *note = new QLabel(tr("Recommended only for single RAW photo enhancement"));
    note->setStyleSheet("QLabel { color: #686868; }");
    auto *otherLayout = new QVBoxLayout(otherBox);
    otherLayout->addWidget(autoBrighten);
    otherLayout->addWidget(recoverHighlights);
    otherLayout->addWidget(brightness);
    otherLayout->addWidget(contrast);
    otherLayout->addWidget(note);

    autoPreview = new QCheckBox(tr("Auto preview"));
    previewBtn = new QPushButton(tr("Preview"));
    auto *previewRow = new QHBoxLayout;
    previewRow->addWidget(autoPreview);
    previewRow->addStretch();
    previewRow->addWidget(previewBtn);

    auto *left = new QVBoxLayout;
    left->addWidget(fileCombo);
    left->addWidget(colorGroup);
    left->addWidget(wbGroup);
    left->addWidget(noiseBox);
    left->addWidget(otherBox);
    left->addLayout(previewRow);
    left->addStretch();

    view = new rawLoadWorkspace;
    view->setMinimumSize(400, 300);
    zoom = new zoomWidget(tr("Zoom"), false);
    view->setZoomWidget(zoom);
    auto *right = new QVBoxLayout;
    right->addWidget(view, 1);
    right->addWidget(zoom);

    auto *upper = new QHBoxLayout;
    upper->addLayout(left);
    upper->addLayout(right, 1);

    decoderLabel = new QLabel;
    decoderLabel->setWordWrap(true);
    decoderLabel->setOpenExternalLinks(true);
    decoderLabel->setStyleSheet("QLabel { color: #686868; }");
    sameSettings =
        new QCheckBox(tr("Use the same settings for the remaining RAW images in the currently loaded sequence"));
    okBtn = new QPushButton(tr("OK"));
    okBtn->setStyleSheet("QWidget { font: bold; }");
    // Return loads, also after a click on a slider or the Preview button
    // took the focus away from OK.
    okBtn->setDefault(true);
    cancelBtn = new QPushButton(tr("Cancel"));
    okBtn->setObjectName("okButton");
    cancelBtn->setObjectName("cancelButton");
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(sameSettings);
    buttons->addStretch();
    buttons->addWidget(okBtn);
    buttons->addWidget(cancelBtn);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(upper, 1);
    layout->addWidget(decoderLabel);
    layout->addLayout(buttons);

    const std::pair<QWidget *, const char *> objectNames[] = {
        {fileCombo, "fileChooser"},
        {colorGroup, "colorSpaceGroup"},
        {colorCombo, "colorSpaceCombo"},
        {wbCombo, "whiteBalanceCombo"},
        {multipliers[0], "multiplierR"},
        {multipliers[1], "multiplierG"},
        {multipliers[2], "multiplierB"},
        {rggb, "rggbCheck"},
        {noiseBox, "noiseGroup"},
        {wavelet, "waveletSlider"},
        {median, "medianSlider"},
        {otherBox, "otherGroup"},
        {autoBrighten, "autoBrightenCheck"},
        {recoverHighlights, "recoverHighlightsCheck"},
        {brightness, "brightnessSlider"},
        {contrast, "contrastSlider"},
        {autoPreview, "autoPreviewCheck"},
        {previewBtn, "previewButton"},
        {view, "view"},
        {zoom, "zoom"},
        {decoderLabel, "decoderNote"},
        {sameSettings, "sameSettingsCheck"},
    };
    for (const auto &n : objectNames)
        n.first->setObjectName(n.second);

    // LibRaw is linked in and answers at once, so unlike dcraw's its version needs no background
    // task.
    librawVersion = getLibrawVersion();
    // dcraw answers a run without arguments with its version; the wait for
    // that child process is no part of building the window.
    dcrawProbe = startBackgroundTask(&rawLoadOptions::getDcrawVersion);

    connect(fileCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &rawLoadOptions::otherImageSelected);
    connect(wbCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &rawLoadOptions::whiteBalanceToggled);
    // editingFinished comes on Return or when the box loses focus, so typing a number does not
    // start a decode for every digit, and setValue from code starts none.
    for (QDoubleSpinBox *box : multipliers)
        connect(box, &QDoubleSpinBox::editingFinished, this, &rawLoadOptions::previewIfAutoSlot);
    // clicked, unlike toggled, is not emitted when code calls setChecked, so only the user's own
    // clicks lead to a preview.
    connect(noiseBox, &QGroupBox::clicked, this, &rawLoadOptions::previewIfAutoSlot);
    connect(otherBox, &QGroupBox::clicked, this, &rawLoadOptions::previewIfAutoSlot);
    connect(autoBrighten, &QCheckBox::clicked, this, &rawLoadOptions::previewIfAutoSlot);
    connect(recoverHighlights, &QCheckBox::clicked, this, &rawLoadOptions::previewIfAutoSlot);
    // These sliders report every change of value, which is why setOptions and loadControls block
    // their signals while they set them.
    for (slider *s : {wavelet, median, brightness, contrast})
        connect(s, &slider::valueChanged, this, &rawLoadOptions::previewIfAutoSlot);
    connect(previewBtn, &QPushButton::clicked, this, QOverload<>::of(&rawLoadOptions::previewSlot));
    connect(view, &rawLoadWorkspace::sampleTaken, this, QOverload<>::of(&rawLoadOptions::previewSlot));
    connect(autoPreview, &QCheckBox::clicked, this, QOverload<>::of(&rawLoadOptions::previewOnceSlot));
    connect(view, &rawLoadWorkspace::clicked, this, QOverload<>::of(&rawLoadOptions::previewOnceSlot));
    connect(this, &rawLoadOptions::eyedropperEnabled, view, &rawLoadWorkspace::enableEyedropper);
    connect(view, &rawLoadWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    connect(zoom, &zoomWidget::zoomChanged, view, &rawLoadWorkspace::setScale);
    // A zoom the user chose (wheel, slider, 100 %) outlasts the next
    // previews; the fit chosen again is followed again.
    connect(zoom, &zoomWidget::zoomChanged, this, [this] { view->canvas()->userZoomed = !zoom->isFit(); });
    connect(okBtn, &QPushButton::clicked, this, &rawLoadOptions::acceptLoad);
    connect(cancelBtn, &QPushButton::clicked, this, &rawLoadOptions::reject);
    previewJob = new backgroundJob(this);
    connect(previewJob, &backgroundJob::finished, this, &rawLoadOptions::previewFinished);

    // Comes after the connections so that the view receives the eyedropper state this call emits.
    // Passing false keeps it from asking for a preview.
    applyWhiteBalance(AsShot, false);
}

// Both waits block. The probe can take as long as dcraw's timeouts allow if the dialog is
// destroyed soon after it was built, and a running decode is waited for without limit, because the
// pyramid it writes into is destroyed right after this body.
rawLoadOptions::~rawLoadOptions()
{
    dcrawProbe.waitForFinished();
    // A preview still decoding writes into the pyramid: wait for it first
    // (the decoders have no point where they could stop).
    previewJob->wait(-1);
}

QString rawLoadOptions::getLibrawVersion()
{
    return QString(LibRaw::version()).remove("-Release");
}

// Blocks until the probe has finished when it is first asked, then answers from the cached text. A
// cancelled probe has no result to fetch, so it is checked for before result() is called.
QString rawLoadOptions::dcrawVersionText() const
{
    if (dcrawVersion.isEmpty())
        dcrawVersion = dcrawProbe.isCanceled() ? QStringLiteral("?") : dcrawProbe.result();
    return dcrawVersion;
}

// Looks for the marker in the first five lines and returns the rest of the line it is found on: a
// line ending in the marker and "1.2\r" gives "1.2". Output with fewer than five line breaks
// splits into at most five parts and gives "?", even if the marker is there.
QString rawLoadOptions::dcrawVersionFromOutput(const QByteArray &output)
{
    const QList<QByteArray> lines = output.split('\n');
    if (lines.size() <= 5)
        return "?";
    for (int i = 0; i < 5; ++i) {
        const int at = lines[i].indexOf(DCRAW_MARKER);
        if (at < 0)
            continue;
        QByteArray rest = lines[i].mid(at + int(strlen(DCRAW_MARKER)));
        // Only a line end's carriage return goes, never a digit.
        if (rest.endsWith('\r'))
            rest.chop(1);
        return QString::fromLocal8Bit(rest);
    }
    return "?";
}

// Runs on a background thread, so it must not touch the widgets. stderr is merged into the output
// so that the version is found on whichever stream dcraw prints it. The output is read before the
// wait for the exit, since a child blocked on a full pipe would not end.
QString rawLoadOptions::getDcrawVersion()
{
    const QString program = imageLoader::dcrawProgram();
    childProcess child;
    if (program.isEmpty() || !child.start(program, QStringList(), QStringList(), childProcess::stderrMode::merge))
        return "?";
    const QByteArray out = child.readAll(DCRAW_VERSION_TIMEOUT_MS);
    child.waitForFinished(DCRAW_VERSION_TIMEOUT_MS);
    return dcrawVersionFromOutput(out);
}

void rawLoadOptions::updateDecoderNote()
{
    const QString anchor = "a style=\"color: #588058;\" href=";
    if (librawSelected()) {
        decoderLabel->setText(
            tr("Lumidra uses <%1>LIBRAW</a> version <b>%2</b> for decoding the RAW images.")
                .arg(anchor + "\"https://www.libraw.org/\"", htmlText(librawVersion)) +
            " <b>" + tr("You may also switch back to DCRAW - you can select it in the Program Options.") + "</b>");
    } else {
        // All three values go into one arg() call on purpose. An unknown version "?" is
        // percent-encoded to "%3F", and with chained calls the next one would take its "%3" for a
        // place marker. Asking for the version can block here until the probe is done; the LibRaw
        // branch does not ask for it.
        decoderLabel->setText(
            tr("If your RAW photos do not load correctly, it probably means that your camera is not supported by DCRAW "
               "version <b>%1</b> that is currently used by Lumidra. Click <b><%2>here</a></b> to download the most "
               "recent version of DCRAW. For more information about DCRAW please visit <b><%3>Varnel's website</a></b>.")
                .arg(htmlText(dcrawVersionText()),
                     anchor + "\"https://www.dechifro.org/dcraw/?ver=" +
                         QString::fromLatin1(QUrl::toPercentEncoding(dcrawVersionText())) + "\"",
                     anchor + "\"https://www.dechifro.org/dcraw/\"") +
            " <b>" + tr("Please also try using LIBRAW instead - you can select it in the Program Options.") + "</b>");
    }
}

// Sets the dialog up for one file of the list and must run before a preview is possible. Files are
// shown by name only, while the path and the position in the list identify the current one.
void rawLoadOptions::prepareImage(const QStringList &files, const QString &path, int previewWidth,
                                  int previewHeight, bool colorSpaceEnabled, bool keepOrient)
{
    keepOrientation = keepOrient;
    if (files != fileList)
        fileList = files;
    currentPath = path;
    previewW = previewWidth;
    previewH = previewHeight;
    colorCombo->setEnabled(colorSpaceEnabled);
    {
        // Without the block, clearing and filling the list would reach otherImageSelected, which
        // saves the settings and closes the dialog.
        const QSignalBlocker block(fileCombo);
        fileCombo->clear();
        for (const QString &f : fileList)
            fileCombo->addItem(QFileInfo(f).fileName());
        // A path that is not in the list gives -1, which leaves the combo box with no selection.
        currentIndex = fileList.indexOf(path);
        fileCombo->setCurrentIndex(currentIndex);
    }
    // A preview of the previous file may still be decoding into the buffer
    // that is about to be replaced; the view lets go of that buffer after it.
    finishRunningPreview();
    view->refreshView();
    preview.freeAll();
    // With a size of zero, or when memory is refused, the dialog stays usable without a preview:
    // previewSlot returns early when level 0 has no data.
    if (previewW > 0 && previewH > 0 &&
        !preview.makePyramid(previewW, previewH, previewLevels(previewW, previewH), 1, 3, true)) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"), styledMessageBox::Ok);
        preview.freeAll();
    }
    // The next preview is shown fitted to the view, whatever zoom was chosen for the previous
    // file.
    view->canvas()->userZoomed = false;
    updateDecoderNote();
}

// Fills the controls from given values without a preview or a white balance change, since the
// signals are blocked. The next showing puts the stored options over these values, apart from the
// orientation.
void rawLoadOptions::setOptions(int colorSpace, bool autoSelectionWhiteBalance, bool other, bool recover,
                                bool autoBright, double bright, double contr, bool noiseFilter, int waveletValue,
                                int medianValue, bool keepOrient)
{
    const QSignalBlocker b1(colorCombo), b2(wbCombo), b3(otherBox), b4(recoverHighlights), b5(autoBrighten),
        b6(brightness), b7(contrast), b8(noiseBox), b9(wavelet), b10(median);
    // The colour space counts from 1 and is clamped to the four entries: 0 and 1 give sRGB, 7
    // gives ProPhoto.
    colorCombo->setCurrentIndex(qBound(0, colorSpace - 1, 3));
    wbCombo->setCurrentIndex(autoSelectionWhiteBalance ? AutoSelection : AsShot);
    otherBox->setChecked(other);
    recoverHighlights->setChecked(recover);
    autoBrighten->setChecked(autoBright);
    brightness->setValue(bright);
    contrast->setValue(contr);
    noiseBox->setChecked(noiseFilter);
    wavelet->setValue(waveletValue);
    median->setValue(medianValue);
    keepOrientation = keepOrient;
    sameSettings->setChecked(true);
}

// Scales the multipliers so that green is 1: 480, 240, 360 becomes 2.0, 1.0, 1.5. A green of zero
// would divide by zero, so the boxes then keep their values. The boxes themselves round to three
// decimals and limit the result to 0 to 100. The white balance mode is not switched to Manual
// here.
void rawLoadOptions::setWhiteBalance(double r, double g, double b)
{
    if (g == 0.0)
        return;
    multipliers[0]->setValue(r / g);
    multipliers[1]->setValue(1.0);
    multipliers[2]->setValue(b / g);
}

// Gathers the controls for photoLoading, which turns them into the decoder's switches. The
// contrast is not among them: it reaches the decoder separately, through scaleFactor(). The sample
// point comes from the view's canvas, so the view has to keep it after the dialog is hidden.
QStringList rawLoadOptions::getDcrawArguments(bool previewMode) const
{
    rawDecodeChoices_t c;
    c.whiteBalance = wbCombo->currentIndex();
    c.sampleX = view->canvas()->samplePoint().x();
    c.sampleY = view->canvas()->samplePoint().y();
    c.sampleSize = view->canvas()->sampleSize();
    for (int i = 0; i < 3; ++i)
        c.multipliers[i] = multipliers[i]->value();
    c.noiseFilter = noiseBox->isChecked();
    c.wavelet = wavelet->value();
    c.median = median->value();
    c.colorManagement = colorManagementEnabled();
    c.colorSpace = colorCombo->currentIndex() + 1;
    c.keepOrientation = keepOrientation;
    c.other = otherBox->isChecked();
    c.recoverHighlights = recoverHighlights->isChecked();
    c.autoBrighten = autoBrighten->isChecked();
    c.brightness = brightness->value();
    return photoLoading::rawDecodeSwitches(c, previewMode);
}

// The contrast acts as a plain factor on the decode; 1.0 stands for no change while the group is
// unticked.
double rawLoadOptions::scaleFactor() const
{
    return otherBox->isChecked() ? contrast->value() : 1.0;
}

int rawLoadOptions::colorSpace() const
{
    return colorCombo->currentIndex() + 1;
}

void rawLoadOptions::setLiveAntiAliasing(bool on)
{
    view->setLiveAntiAliasing(on);
}

bool rawLoadOptions::useSameSettings() const
{
    return sameSettings->isChecked();
}

// Copies the stored options into the controls with signals blocked, so the caller has to apply the
// white balance state itself. The colour space is left to showEvent, because it depends on colour
// management.
void rawLoadOptions::loadControls()
{
    if (!optionsInstance)
        return;
    const auto &o = optionsInstance->loadRAW;
    const QSignalBlocker b1(colorCombo), b2(wbCombo), b3(otherBox), b4(recoverHighlights), b5(autoBrighten),
        b6(brightness), b7(contrast), b8(noiseBox), b9(wavelet), b10(median), b11(rggb), b12(sameSettings),
        b13(autoPreview);
    // Only the first two modes are restored. The selection and manual modes need a sample point or
    // multipliers, which saveSettings does not store, so they come back as As shot.
    wbCombo->setCurrentIndex(o.whiteBalance == 0 || o.whiteBalance == 1 ? o.whiteBalance : AsShot);
    otherBox->setChecked(o.other);
    recoverHighlights->setChecked(o.recoverHighlights);
    autoBrighten->setChecked(o.autoBrighten);
    brightness->setValue(o.brightness);
    contrast->setValue(o.contrast);
    noiseBox->setChecked(o.noiseFilter);
    wavelet->setValue(o.noiseFilterWavelet);
    median->setValue(o.noiseFilterMedian);
    rggb->setChecked(o.rggb);
    sameSettings->setChecked(o.loadAllWithTheSameSettings);
    autoPreview->setChecked(o.autoPreview);
}

// A spontaneous event comes from the window system, for example when a minimised window is
// restored. It must not reload the options, or the user's unsaved changes would be lost.
void rawLoadOptions::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        loadControls();
        // loadControls blocked the combo box's signal, so the multipliers and the eyedropper are
        // brought in line with the mode here.
        applyWhiteBalance(wbCombo->currentIndex(), false);
        const bool cm = colorManagementEnabled();
        colorGroup->setEnabled(cm);
        {
            const QSignalBlocker block(colorCombo);
            // With colour management off the combo box shows sRGB whatever is stored.
            // optionsInstance is only read when cm is true, which implies that it exists.
            colorCombo->setCurrentIndex(cm ? qBound(0, optionsInstance->loadRAW.colorSpace - 1, 3) : 0);
        }
        updateDecoderNote();
    }
    styledDialog::showEvent(event);
    // Starts the preview only after the base class has handled the event, and passes true so that
    // OK gets the focus when it is finished.
    if (!event->spontaneous() && autoPreview->isChecked() && !view->canvas()->busy)
        previewSlot(true);
}

void rawLoadOptions::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous()) {
        // A preview still decoding writes into the buffer: it is taken
        // first. The view lets go of the buffer but keeps its sample point,
        // which the switch list for the load still reads.
        finishRunningPreview();
        preview.freeAll();
        view->setImage(preview);
    }
    styledDialog::hideEvent(event);
}

void rawLoadOptions::previewSlot()
{
    previewSlot(false);
}

// Starts one decode and returns at once. A request is dropped, not queued, while a decode is
// running, when there is no buffer, or when no path is set, as after acceptLoad. The cursor,
// spinner, busy flag and disabled state set here are all undone in previewFinished, so each start
// needs exactly one finish.
void rawLoadOptions::previewSlot(bool onShow)
{
    if (currentPath.isEmpty() || previewJob->isRunning() || !preview.levels[0].data)
        return;
    // The path goes last, behind the switches. The controls are read here on the GUI thread, so
    // the worker needs no widget.
    const QStringList args = getDcrawArguments(true) << currentPath;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    view->showSpinner(true);
    view->canvas()->busy = true;
    setEnabled(false);
    // The job owns the worker: it goes with the job's thread.
    auto worker = std::make_shared<previewWorker>(args, preview.levels[0].width, preview.levels[0].height,
                                                  static_cast<uint8_t *>(preview.levels[0].data), onShow,
                                                  scaleFactor());
    worker->useLibraw = librawSelected(); // the worker reads no settings
    // Kept in the dialog because the job's finished signal carries only the result.
    previewOnShow = onShow;
    // The lambda shares ownership of the worker and ignores the stop flag, so whoever needs the
    // buffer has to wait for the decode to end.
    previewJob->start([worker](const std::atomic<bool> &) { return worker->doIt(); });
}

void rawLoadOptions::finishRunningPreview()
{
    if (!previewJob->isRunning())
        return;
    // The decode has no point where it could stop: it is waited for, and
    // its result, queued to the job, is delivered here and now.
    previewJob->wait(-1);
    // Without this the queued result would arrive after the caller had freed or replaced the
    // buffer, and previewFinished would mark the new, undecoded level 0 as valid. Delivering it
    // now also restores the cursor and enables the dialog again.
    QCoreApplication::sendPostedEvents(previewJob, QEvent::MetaCall);
}

// Runs on the GUI thread once per started decode, on success and on failure alike, so that the
// dialog is not left disabled.
void rawLoadOptions::previewFinished(jobResult_t result)
{
    const bool onShow = previewOnShow;
    previewOnShow = false;
    if (!result.done())
        debugLog("%s: the preview could not be decoded\n", "rawLoadOptions::previewFinished");
    // A failed decode still shows whatever the buffer holds.
    preview.levels[0].valid = true;
    preview.buildLevelsFrom(0);
    // The smaller levels still held the previous picture until they were rebuilt from level 0. A
    // level without memory stays invalid.
    for (int i = 1; i < preview.levelCount; ++i)
        preview.levels[i].valid = preview.levels[i].data != nullptr;
    view->setImage(preview);
    // The fit scale is set anew only while the user has not picked a zoom, so comparing settings
    // at 100 % keeps its scale from one preview to the next.
    if (!view->canvas()->userZoomed) {
        zoom->setScaleValue(view->fitScale());
        zoom->setFit();
    }
    view->canvas()->setMarkerVisible(true);
    view->canvas()->renderView(false);
    view->canvas()->update();
    view->showSpinner(false);
    view->canvas()->busy = false;
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    // Disabling the dialog for the decode took the focus from its controls, so after the opening
    // preview OK is given it.
    if (onShow)
        okBtn->setFocus();
    emit previewShown();
}

void rawLoadOptions::previewIfAutoSlot()
{
    if (autoPreview->isChecked())
        previewSlot(false);
}

void rawLoadOptions::previewOnceSlot()
{
    previewOnceSlot(false);
}

// Serves both the auto preview box and clicks in the view. Unticking the box also arrives here and
// must not decode. When applyWhiteBalance calls this, the sender is not that box, so the check
// lets the request through.
void rawLoadOptions::previewOnceSlot(bool onShow)
{
    if (sender() == autoPreview && !autoPreview->isChecked())
        return;
    if (!view->canvas()->busy)
        previewSlot(onShow);
}

void rawLoadOptions::whiteBalanceToggled(int i)
{
    applyWhiteBalance(i, true);
}

// Brings the controls in line with mode i; the multipliers are open for editing only in Manual.
// fromUser separates a choice in the combo box, which may decode, from calls during setup, which
// must not.
void rawLoadOptions::applyWhiteBalance(int i, bool fromUser)
{
    for (int k = 0; k < 3; ++k) {
        multipliers[k]->setEnabled(i == Manual);
        multiplierLabels[k]->setEnabled(i == Manual);
    }
    if (fromUser) {
        // Choosing the selection mode asks for a preview even with auto preview off, while the
        // other modes do so only with it on.
        if (i == AutoSelection) {
            if (!autoPreview->isChecked() && !view->canvas()->busy)
                previewOnceSlot(false);
            else
                previewSlot(false);
        } else if (autoPreview->isChecked()) {
            previewSlot(false);
        }
    }
    emit eyedropperEnabled(i == AutoSelection);
    // The marker belongs to the preview made with the previous mode. A decode requested above has
    // only been started by now, and previewFinished shows the marker again when it ends.
    if (view->canvas()->markerVisible()) {
        view->canvas()->setMarkerVisible(false);
        view->canvas()->renderView(false);
        view->canvas()->update();
    }
}

// Writes the controls back to the options that loadControls reads at the next showing. The
// multipliers and the sample point are not stored.
void rawLoadOptions::saveSettings()
{
    if (!optionsInstance)
        return;
    auto &o = optionsInstance->loadRAW;
    // With colour management off the combo box was forced to sRGB, so saving it would overwrite
    // the user's stored choice.
    if (colorManagementEnabled())
        o.colorSpace = colorCombo->currentIndex() + 1;
    o.whiteBalance = wbCombo->currentIndex();
    o.other = otherBox->isChecked();
    o.recoverHighlights = recoverHighlights->isChecked();
    o.autoBrighten = autoBrighten->isChecked();
    o.brightness = brightness->value();
    o.contrast = contrast->value();
    o.noiseFilter = noiseBox->isChecked();
    o.noiseFilterWavelet = int(wavelet->value());
    o.noiseFilterMedian = int(median->value());
    o.rggb = rggb->isChecked();
    o.loadAllWithTheSameSettings = sameSettings->isChecked();
    o.autoPreview = autoPreview->isChecked();
}

void rawLoadOptions::acceptLoad()
{
    saveSettings();
    // An empty path makes previewSlot return early, so a late signal during closing, such as a
    // multiplier box losing the focus, starts no new decode. prepareImage has to set a path before
    // the next preview.
    currentPath.clear();
    accept();
}

// Closes the dialog to switch files and tells the caller which one through the result code: the
// third file, index 2, gives 102. The offset keeps these codes apart from Rejected (0) and
// Accepted (1). The settings are saved first so that the next showing loads them again for the new
// file.
void rawLoadOptions::otherImageSelected(int index)
{
    if (index == currentIndex)
        return;
    saveSettings();
    done(100 + index);
}
