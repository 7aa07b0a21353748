#include "hdrdialogs/generateHDR.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/saveTurn.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "app/startup.h"
#include "app/utils.h"
#include "hdr/deghostWorker.h"
#include "hdr/generateHDRworker.h"
#include "hdr/ghostMaths.h"
#include "hdr/projectGeometry.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/manualAlignment.h"
#include "hdrdialogs/lensCorrectionDialog.h"
#include "hdrdialogs/manualDeghost.h"
#include "imageio/exiftoolDaemon.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "project/profileToEmbed.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

const char *const COLOUR_ERROR = "#b06060";
const char *const COLOUR_WARNING = "#b0b060";
const char *const COLOUR_INFO = "#c0c0c0";

QString lensToolTip()
{
    return "<html>" +
           QCoreApplication::translate(
               "generateHDR",
               "Before using the automatic option please make sure that your camera and lens are properly detected. "
               "To do so, please use the manual Lens Correction. You need to check this just once for given camera "
               "and lens combination, not for all processed photos.") +
           "<br><br>" +
           QCoreApplication::translate("generateHDR",
                                       "When applying lens correction please make sure that it hasn't been applied "
                                       "before (i.e. by the camera itself or by other software).") +
           "</html>";
}

int includedPhotoCount(const processingProject *project)
{
    int k = 0;
    for (const photoInfo_t &p : project->photos)
        if (p.included)
            ++k;
    return k;
}

} // namespace

// ---------------------------------------------------------------- pure rules

int nextHdrStage(int from, const hdrStageConditions_t &c)
{
    for (int s = std::max(from, 0); s < hdrStageMerge; ++s) {
        switch (s) {
        case hdrStageLens:
            if (c.autoLens && !c.lensCorrected && !c.aligned)
                return s;
            break;
        case hdrStageAlign:
            if (!c.ldr && c.autoAlign && !c.aligned)
                return s;
            break;
        case hdrStagePrepare:
            if (!c.ldr)
                return s;
            break;
        default:
            break;
        }
    }
    return hdrStageMerge;
}

uint64_t hdrRunProgressMax(int n, int width, int height, bool batchLensCorrection)
{
    const uint64_t count = uint64_t(std::max(n, 0));
    const uint64_t h = uint64_t(std::max(height, 0));
    (void)width;
    uint64_t max = (count > 0 ? count - 1 : 0) * (h + h / 4) + count * h + 2 * h;
    if (batchLensCorrection)
        max += count * h;
    return max;
}

uint64_t ldrRunProgressMax(int width, int height, bool noiseFilter)
{
    const uint64_t w = uint64_t(std::max(width, 0)), h = uint64_t(std::max(height, 0));
    return h + (noiseFilter ? 30 * h + 15 * w : 0);
}

uint64_t mergeProgressMax(int n, int width, int height, bool smartMerge, bool ghostRemoval, bool noiseFilter,
                          bool saveHdr)
{
    const uint64_t count = uint64_t(std::max(n, 0));
    const uint64_t w = uint64_t(std::max(width, 0)), h = uint64_t(std::max(height, 0));
    uint64_t max = 10 * h;
    if (smartMerge)
        max += count * (h + w);
    if (ghostRemoval)
        max += 3 * count * h;
    if (noiseFilter)
        max += 30 * h + 15 * w;
    if (saveHdr)
        max += h;
    return max;
}

int hdrProgressPercent(uint64_t counter, uint64_t maximum)
{
    const uint64_t m = maximum ? maximum : 1;
    return int(std::min<uint64_t>(100, counter * 100 / m));
}

// ---------------------------------------------------------------- construction

namespace {
generateHDR::execHook_t &execHookInstance()
{
    static generateHDR::execHook_t hook;
    return hook;
}

generateHDR::stageStartHook_t &stageStartHookInstance()
{
    static generateHDR::stageStartHook_t hook;
    return hook;
}
} // namespace

void generateHDR::setStageStartHook(stageStartHook_t hook)
{
    stageStartHookInstance() = std::move(hook);
}

void generateHDR::setExecHook(execHook_t hook)
{
    execHookInstance() = std::move(hook);
}

generateHDR::execHook_t generateHDR::execHook()
{
    return execHookInstance();
}

generateHDR::generateHDR(QWidget *parent, processingProject *project_) : styledDialog(parent), project(project_)
{
    setModal(true);
    setWindowTitle(tr("Generate HDR"));
    if (titleLabel())
        titleLabel()->setText(tr("Generate HDR"));
    const double scale = widgetSupport::uiScale();

    auto makeGroup = [](const QString &title, QPushButton *&manual, QPushButton *&undo, QCheckBox *&automatic) {
        auto *group = new QGroupBox(title);
        manual = new QPushButton(tr("Manual"));
        undo = new QPushButton;
        undo->setIcon(QIcon(":/resources/undo.png"));
        undo->setToolTip(tr("Undo"));
        undo->setFixedSize(int(24 * widgetSupport::uiScale()), manual->sizeHint().height());
        automatic = new QCheckBox(tr("Automatic"));
        auto *row = new QHBoxLayout(group);
        row->setSpacing(5);
        row->addWidget(manual);
        row->addWidget(undo);
        row->addWidget(automatic);
        row->addStretch(1);
        group->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
        return group;
    };
    lensGroup = makeGroup(tr("Lens correction"), lensManualButton, lensUndoButton, lensAutoCheck);
    lensGroup->setObjectName("lensGroup");
    lensManualButton->setObjectName("lensManualButton");
    lensUndoButton->setObjectName("lensUndoButton");
    lensAutoCheck->setObjectName("lensAutoCheck");
    lensAutoCheck->setToolTip(lensToolTip());
    alignGroup = makeGroup(tr("Alignment"), alignManualButton, alignUndoButton, alignAutoCheck);
    alignGroup->setObjectName("alignGroup");
    alignManualButton->setObjectName("alignManualButton");
    alignUndoButton->setObjectName("alignUndoButton");
    alignAutoCheck->setObjectName("alignAutoCheck");
    alignGroup->setMinimumWidth(int(180 * scale));
    lensGroup->setMinimumWidth(14 * fontMetrics().lineSpacing());

    options = new genHDR_options(genHDR_options::DialogVariant);
    options->setObjectName("mergeOptions");
    ldrDenoise = new genHDR_denoise(2);
    ldrDenoise->setObjectName("ldrDenoise");

    panoramaCheck = new QCheckBox(tr("360°"));
    panoramaCheck->setObjectName("panoramaCheck");
    panoramaCheck->setToolTip(tr("360 degree panorama mode - assume that the left and right borders of the image are "
                                 "matching together."));
    generateButton = new QPushButton(tr("Generate HDR"));
    ldrButton = new QPushButton(tr("LDR enhancement"));
    generateButton->setObjectName("generateButton");
    ldrButton->setObjectName("ldrButton");
    generateButton->setStyleSheet("QWidget { font: bold; }");
    ldrButton->setStyleSheet("QWidget { font: bold; }");
    ldrButton->hide();
    cancelButton = new QPushButton(tr("Cancel"));
    cancelButton->setObjectName("hdrCancelButton");

    progressBar = new QProgressBar;
    progressBar->setObjectName("hdrProgress");
    progressBar->setMaximum(100);
    progressBar->hide();
    breakButton = new QPushButton(tr("Break"));
    breakButton->setObjectName("hdrBreakButton");
    breakButton->setFocusPolicy(Qt::NoFocus);
    breakButton->hide();
    progressTimer = new QTimer(this);
    progressTimer->setInterval(250);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *groups = new QHBoxLayout;
    groups->addWidget(lensGroup);
    groups->addWidget(alignGroup);
    column->addLayout(groups);
    column->addWidget(options);
    column->addWidget(ldrDenoise);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(panoramaCheck);
    buttons->addSpacing(30);
    buttons->addStretch(1);
    buttons->addWidget(generateButton);
    buttons->addWidget(ldrButton);
    buttons->addWidget(cancelButton);
    column->addLayout(buttons);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(progressBar, 1);
    progressRow->addWidget(breakButton);
    column->addLayout(progressRow);
    if (auto *outer = qobject_cast<QVBoxLayout *>(layout()))
        outer->addWidget(content);
    else
        (new QVBoxLayout(this))->addWidget(content);

    connect(lensAutoCheck, &QCheckBox::toggled, this, &generateHDR::autoLensCorrectionToggled);
    connect(lensManualButton, &QPushButton::clicked, this, &generateHDR::doLensCorrectionSlot);
    connect(lensUndoButton, &QPushButton::clicked, this, &generateHDR::doLensCorrectionUndoSlot);
    connect(alignManualButton, &QPushButton::clicked, this, &generateHDR::doManualAlignSlot);
    connect(alignUndoButton, &QPushButton::clicked, this, qOverload<>(&generateHDR::doAlignUndoSlot));
    connect(generateButton, &QPushButton::clicked, this, &generateHDR::generateHDRslot);
    connect(ldrButton, &QPushButton::clicked, this, &generateHDR::enhanceLDRslot);
    connect(cancelButton, &QPushButton::clicked, this, &generateHDR::reject);
    connect(breakButton, &QPushButton::clicked, this, &generateHDR::breakSlot);
    connect(progressTimer, &QTimer::timeout, this, &generateHDR::updateProgress);

    // Every stage polls the break flag between its steps (and its kernels
    // per row): asking the job to stop sets it.
    job = new backgroundJob(this);
    job->setStopHook([] { hdrBreakFlag = true; });
    connect(job, &backgroundJob::finished, this, &generateHDR::generateHDRfinished);

    {
        const QSignalBlocker block(lensAutoCheck);
        lensAutoCheck->setChecked(optionsInstance && optionsInstance->generateHDR.autoLensCorrection);
    }
    alignAutoCheck->setChecked(!optionsInstance || optionsInstance->generateHDR.autoAlign);
    panoramaCheck->setChecked(optionsInstance && optionsInstance->processing.panoramaMode);
}

// The manual dialogs are made on first use: an unattended run never shows
// them, and building their views is a noticeable part of a small run.
lensCorrection *generateHDR::lensCorrectionDialog()
{
    if (!lensDialog)
        lensDialog = new lensCorrection(this, project);
    return lensDialog;
}

manualAlignment *generateHDR::manualAlignmentDialog()
{
    if (!alignDialog)
        alignDialog = new manualAlignment(this, project);
    return alignDialog;
}

bool generateHDR::autoLensCorrection() const
{
    return lensAutoCheck->isChecked();
}

void generateHDR::setAutoLensCorrection(bool on)
{
    // The box's own notice is for a person choosing it.
    const QSignalBlocker block(lensAutoCheck);
    lensAutoCheck->setChecked(on);
}

bool generateHDR::autoAlignment() const
{
    return alignAutoCheck->isChecked();
}

void generateHDR::setAutoAlignment(bool on)
{
    alignAutoCheck->setChecked(on);
}

bool generateHDR::panorama() const
{
    return panoramaCheck->isChecked();
}

void generateHDR::setPanorama(bool on)
{
    panoramaCheck->setChecked(on);
}

int generateHDR::mergeMethod() const
{
    return options->method();
}

void generateHDR::setMergeMethod(int method)
{
    options->setMethod(method);
}

int generateHDR::selectivity() const
{
    return options->choices().selectivity;
}

void generateHDR::setSelectivity(int index)
{
    options->setSelectivity(std::clamp(index, 0, 3));
}

int generateHDR::smartMergeStrength() const
{
    return options->choices().smartMergeStrength;
}

void generateHDR::setSmartMergeStrength(int strength)
{
    options->setSmartMergeStrength(strength);
}

bool generateHDR::ghostRemoval() const
{
    return options->ghostRemoval();
}

void generateHDR::setGhostRemoval(bool on)
{
    options->setGhostRemoval(on);
}

void generateHDR::setSaveHdrFile(bool on)
{
    options->setSaveHdr(on);
}

denoiseSettings_t generateHDR::noiseFilter(bool onePhoto) const
{
    if (!onePhoto)
        return options->choices().noiseFilter;
    return ldrDenoise->values();
}

void generateHDR::setNoiseFilter(bool onePhoto, const denoiseSettings_t &settings)
{
    if (onePhoto)
        ldrDenoise->setSettings(settings);
    else
        options->setNoiseFilter(settings);
}

void generateHDR::projectClosed()
{
    if (alignDialog)
        alignDialog->startAfresh();
    if (lensDialog)
        lensDialog->startAfresh();
    if (manualDeghost *ghostDialog = options->ghostRemovalDialogIfMade())
        ghostDialog->startAfresh();
    takeStoredChoices();
}

void generateHDR::photosAboutToTransform()
{
    if (manualDeghost *ghostDialog = options->ghostRemovalDialogIfMade())
        ghostDialog->photosAboutToTransform();
}

void generateHDR::photosTransformed()
{
    if (alignDialog)
        alignDialog->startAfresh();
    if (manualDeghost *ghostDialog = options->ghostRemovalDialogIfMade())
        ghostDialog->photosTransformed();
}

bool generateHDR::ghostMaskToStore(pyramid &mask) const
{
    const manualDeghost *ghostDialog = options->ghostRemovalDialogIfMade();
    return ghostDialog && ghostDialog->maskToStore(mask);
}

void generateHDR::takeStoredChoices()
{
    if (!optionsInstance)
        return;
    const auto &g = optionsInstance->generateHDR;
    setAutoLensCorrection(g.autoLensCorrection);
    setAutoAlignment(g.autoAlign);
    setPanorama(optionsInstance->processing.panoramaMode);
    hdrMergeChoices_t c;
    c.method = g.method;
    c.selectivity = g.trueHDR_selectivity;
    c.smartMergeStrength = std::clamp(g.smartMerge_strength, 0, 5);
    c.noiseFilter = {g.noiseFilter, g.noiseFilterStrength, g.noiseFilterSoftness};
    c.ghostRemoval = g.ghostRemoval;
    c.saveHdr = g.saveHDRtoFile;
    options->setChoices(c);
    const auto &e = optionsInstance->enhanceLDR;
    ldrDenoise->setSettings({e.noiseFilter, e.noiseFilterStrength, e.noiseFilterSoftness});
}

generateHDR::~generateHDR()
{
    // A stage still running (the window closes in the middle of a run) is
    // asked to stop and waited for: its worker writes into the project, which
    // goes with the window, so it must have ended before the worker does.
    if (job->isRunning()) {
        if (!job->stop()) {
            debugLog("%s: a stage did not stop in time; waiting for it\n", "generateHDR::~generateHDR");
            job->wait(-1);
        }
        // The job goes now: taken down with the children, it would ask its
        // ended stage to stop once more and leave the break flag raised.
        delete job;
        job = nullptr;
        worker.reset();
        hdrBreakFlag = false;
    }
    while (QApplication::overrideCursor() && runActive) {
        QApplication::restoreOverrideCursor();
        runActive = false;
    }
}

void generateHDR::proposeHdrPath(const QString &path, bool decided)
{
    heldHdrFileTurn.reset();
    options->proposeHdrPath(path, decided);
}

void generateHDR::holdHdrFileTurn(std::unique_ptr<saveTurn> turn)
{
    heldHdrFileTurn = std::move(turn);
}

bool generateHDR::unattended() const
{
    return startParams.autoProcess || batchRunning();
}

bool generateHDR::batchRunning() const
{
    return project && project->batchRunning;
}

void generateHDR::log(const QString &text, const char *colour)
{
    debugLog("%s\n", text.toLocal8Bit().constData());
    if (batchRunning() && batchLog)
        batchLog(QString("<font color=%1>%2</font>").arg(colour, htmlText(text)));
}

// A problem that does not stop the run: a box for the person, a log line in
// unattended runs.
void generateHDR::warn(const QString &title, const QString &text)
{
    notes << (title.isEmpty() ? text : title + ": " + text);
    // The automatic run's person reads standard error, not the debug log.
    if (startParams.autoProcess && !batchRunning())
        std::fprintf(stderr, "%s\n", automaticRunStderrLine(2, htmlText(notes.last())).toLocal8Bit().constData());
    if (unattended()) {
        log(text, COLOUR_WARNING);
        return;
    }
    QApplication::restoreOverrideCursor();
    styledMessageBox::show(this, styledMessageBox::Warning,
                           (title.isEmpty() ? text : title + ":\n\n" + text).toHtmlEscaped());
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

// Photos the alignment left as they were: the run goes on (the person
// sees the merge), so no box; the note names them (the status bar in the
// window, standard error in the automatic run, the log in a batch).
void generateHDR::noteUnaligned(const std::vector<int> &unaligned)
{
    // Only the photos the merge takes count: an excluded photo is aligned
    // with the others but merged with none.
    QStringList names;
    for (int k : unaligned)
        if (k >= 0 && k < project->photos.size() && project->photos[k].included)
            names << QFileInfo(project->photos[k].filePath).fileName();
    if (names.isEmpty())
        return;
    const QString text = tr("%1 of %2 photos could not be aligned and are merged unaligned: %3")
                             .arg(names.size())
                             .arg(includedPhotoCount(project))
                             .arg(names.join(", "));
    debugLog("%s\n", text.toLocal8Bit().constData());
    notes << text;
    if (startParams.autoProcess && !batchRunning())
        std::fprintf(stderr, "%s\n", automaticRunStderrLine(2, htmlText(text)).toLocal8Bit().constData());
    else if (batchRunning())
        log(text, COLOUR_WARNING);
}

// ---------------------------------------------------------------- showing

void generateHDR::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        initFromProject();
    styledDialog::showEvent(event);
}

void generateHDR::closeEvent(QCloseEvent *event)
{
    if (progressBar->isVisible() || running()) {
        event->ignore();
        return;
    }
    styledDialog::closeEvent(event);
}

void generateHDR::reject()
{
    // Escape, the title bar's close button and Cancel: never while a stage runs.
    if (running())
        return;
    styledDialog::reject();
}

void generateHDR::initFromProject()
{
    lastFailure.clear();
    const int k = includedPhotoCount(project);
    alignGroup->setVisible(k > 1);
    options->setVisible(k > 1);
    generateButton->setVisible(k > 1);
    ldrDenoise->setVisible(k == 1);
    ldrButton->setVisible(k == 1);
    setControlsEnabled(true);
    if (!unattended()) {
        // The button that goes on is also the default one: Return pressed
        // after a click on one of the sliders (which keeps the focus) must
        // reach it, not whichever button Qt would pick.
        QPushButton *go = k == 1 ? ldrButton : generateButton;
        go->setDefault(true);
        go->setFocus();
    }

    if (startParams.autoProcess) {
        {
            const QSignalBlocker block(lensAutoCheck);
            lensAutoCheck->setChecked(startParams.autoLensCorrection);
        }
        alignAutoCheck->setChecked(startParams.autoAlign);
        panoramaCheck->setChecked(startParams.panoramaMode);
        denoiseSettings_t d;
        d.enabled = startParams.noiseFilter;
        d.strength = startParams.noiseFilterParam1;
        d.softness = startParams.noiseFilterParam2;
        options->setNoiseFilter(d);
        ldrDenoise->setSettings(d);
        options->setMethod(startParams.smartMerge ? hdrMethodSmartMerge : hdrMethodTrueHdr);
        options->setSelectivity(SELECTIVITY_BALANCED);
        options->setSmartMergeStrength(1);
        options->setGhostRemoval(startParams.autoDeghost);
        options->setSaveHdr(false);
    }

    lensGroup->setFixedHeight(k > 1 ? alignGroup->sizeHint().height() : lensGroup->sizeHint().height());
    const bool autoLdr = openedAfterLoading && k == 1 && optionsInstance && optionsInstance->newProject.autoLDR;
    openedAfterLoading = false;
    if (unattended() || autoLdr) {
        const bool single = project->photos.size() == 1;
        QTimer::singleShot(0, this, single ? &generateHDR::enhanceLDRslot : &generateHDR::generateHDRslot);
    }
}

void generateHDR::setControlsEnabled(bool b)
{
    for (QWidget *w : std::initializer_list<QWidget *>{lensGroup, alignGroup, options, ldrDenoise, panoramaCheck,
                                                        generateButton, ldrButton, cancelButton})
        w->setEnabled(b);
    const hdrGenerationState_t &s = project->hdrState;
    const bool alignUndo = !project->photos.isEmpty() && project->photos[0].tempFiles[PHOTO_SLOT_PRE_ALIGNMENT] &&
                           s.preAlignWidth > 0;
    alignManualButton->setEnabled(true);
    alignUndoButton->setEnabled(alignUndo);
    const bool lensDone = s.aligned || s.alignedAsLoaded || s.lensCorrected || s.lensCorrectedAsLoaded;
    lensManualButton->setEnabled(!lensDone);
    lensUndoButton->setEnabled(projectHasLensUndo(project) && !s.aligned && !s.alignedAsLoaded);
    alignAutoCheck->setEnabled(!s.aligned);
    lensAutoCheck->setEnabled(!lensDone);
}

void generateHDR::refreshAfterChange()
{
    hdrGenerationState_t &s = project->hdrState;
    s.resultValid = s.hdrPresent = s.ldrResult = s.fourthFlag = false;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    if (refreshWindow)
        refreshWindow();
    QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------- starting

void generateHDR::forgetLastRun()
{
    lastFailure.clear();
    lastSavedHdr.clear();
    lastHdrFailure.clear();
    notes.clear();
}

void generateHDR::generateHDRslot()
{
    if (running())
        return;
    forgetLastRun();
    if (options->choices().saveHdr && options->variant() == genHDR_options::DialogVariant) {
        const QString folder = QFileInfo(options->hdrPath()).absolutePath();
        if (!dirExists(folder)) {
            const QString text = tr("Directory does not exist. HDR save disabled.");
            options->setSaveHdr(false);
            if (unattended()) {
                log(text, COLOUR_WARNING);
            } else {
                styledMessageBox::show(this, styledMessageBox::Error, text);
                return;
            }
        }
        // A file the person chose to keep when its name was proposed is
        // not written over unasked (only True HDR saves one).
        if (!unattended() && options->choices().saveHdr && options->method() == hdrMethodTrueHdr
            && !options->confirmHdrReplacement())
            return;
    }
    const bool batchLens = batchRunning() && lensAutoCheck->isChecked() && !project->hdrState.lensCorrected;
    const uint64_t max = hdrRunProgressMax(project->photos.size(), project->width, project->height, batchLens);
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    runActive = true;
    startProgress(max, true);
    ldr = false;
    stage = 0;
    generateHDRrun();
}

void generateHDR::enhanceLDRslot()
{
    if (running())
        return;
    forgetLastRun();
    const uint64_t max = ldrRunProgressMax(project->width, project->height, ldrDenoise->isChecked());
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    runActive = true;
    startProgress(max, true);
    ldr = true;
    stage = 0;
    generateHDRrun();
}

generateHDRoptions_t generateHDR::workerOptions() const
{
    generateHDRoptions_t o;
    o.project = project;
    o.hdrFileInput = false;
    const hdrMergeChoices_t merge = options->choices();
    const denoiseSettings_t d = noiseFilter(ldr);
    o.noiseFilter = d.enabled;
    o.noiseFilterStrength = d.strength;
    o.noiseFilterSoftness = d.softness;
    o.method = ldr ? 0 : merge.method;
    o.selectivity = ldr ? 0 : merge.selectivity;
    o.smartMergeStrength = ldr ? 0 : merge.smartMergeStrength;
    // Only True HDR offers ghost removal (the box is hidden for the others)
    // and only its merge takes the masks.
    o.ghostRemoval = !ldr && merge.ghostRemoval && merge.method == hdrMethodTrueHdr;
    o.notBatch = !batchRunning();
    o.ghostRemovalRepair = !ldr && (!optionsInstance || optionsInstance->generateHDR.ghostRemovalRepair);
    o.ghostRemovalSmoothness = optionsInstance ? std::clamp(optionsInstance->generateHDR.ghostRemovalSmoothness, 1, 10) : 5;
    o.saveHDR = !ldr && merge.saveHdr;
    o.outputPath = o.saveHDR ? options->validHdrPath() : QString();
    o.localContrastAhead = startParams.autoProcess && !batchRunning() && !ldr;
    if (optionsInstance)
        takeStoredSettings(o, *optionsInstance);
    return o;
}

bool generateHDR::ghostMaskPainted() const
{
    const quint8 *m = static_cast<const quint8 *>(project->ghostLabelMask.levels[0].data);
    const qint64 n = qint64(project->previewWidth) * project->previewHeight;
    return m && std::any_of(m, m + n, [](quint8 v) { return v != 0; });
}

bool generateHDR::prepareAutomaticGhostMasks()
{
    // The automatic mask the ghost-removal dialog would start from.
    const int strength = optionsInstance ? std::clamp(optionsInstance->generateHDR.ghostRemovalStrength, 0, 9) : 4;
    const int smoothness = optionsInstance ? std::clamp(optionsInstance->generateHDR.ghostRemovalSmoothness, 1, 10) : 5;
    deghostWorker masks(project, smoothness);
    const double threshold = ghostThresholdForStrength(strength, project->photos.size());
    // As the dialog opens: the photos' tones matched to a merge without
    // masks where nothing moved, so that a photo standing in for a moving
    // subject shows the merge's tones. Either step short of memory ends the
    // run with that reason: the merge would otherwise go on without the
    // tones matched or without the mask, as if nothing had been missing.
    const quint64 shortages = resourceShortageCount();
    ghostTonesMatched = masks.matchTonesToMerge(workerOptions(), threshold);
    if (!ghostTonesMatched && resourceShortageCount() != shortages) {
        stopOnFailure(jobResult_t::notEnoughMemory().message);
        return false;
    }
    // A mask painted by hand (a project file brings it) is merged as the
    // dialog would open on it: its regions of photos left out go to the
    // merge's photos, and only an empty mask is made automatically.
    if (ghostMaskPainted() && masks.relabelForIncludedPhotos() < 0) {
        stopOnFailure(jobResult_t::notEnoughMemory().message);
        return false;
    }
    if (ghostMaskPainted()) {
        debugLog("%s: the painted ghost mask is kept\n", "generateHDR::prepareAutomaticGhostMasks");
        return true;
    }
    if (!masks.autoAntiGhostMask(threshold, -1) && resourceShortageCount() != shortages) {
        // Merging on would give an image without the ghost removal asked
        // for, as if it had been done.
        stopOnFailure(jobResult_t::notEnoughMemory().message);
        return false;
    }
    debugLog("%s: automatic ghost mask (strength %d)\n", "generateHDR::prepareAutomaticGhostMasks", strength);
    return true;
}

// Interactive runs: the user paints or confirms the ghost mask before the
// merge. A rejected dialog ends the run there, with the controls enabled.
bool generateHDR::runGhostRemovalDialog()
{
    manualDeghost *dialog = options->ghostRemovalDialog();
    if (!dialog)
        return prepareAutomaticGhostMasks();
    dialog->setProject(project);
    dialog->setSelectivity(options->choices().selectivity);
    QApplication::restoreOverrideCursor();
    setControlsEnabled(true);
    if (dialog->exec() != QDialog::Accepted) {
        runActive = false;
        refreshAfterChange();
        return false;
    }
    // The dialog matched the photos' tones to its merge without masks.
    ghostTonesMatched = dialog->tonesMatched();
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    return true;
}

void generateHDR::generateHDRrun()
{
    hdrStageConditions_t c;
    c.autoLens = lensAutoCheck->isChecked();
    c.autoAlign = alignAutoCheck->isChecked();
    const hdrGenerationState_t &s = project->hdrState;
    // Photos a project file stored corrected or aligned are not corrected
    // again (their box may still have been ticked before the project was
    // opened).
    c.lensCorrected = s.lensCorrected || s.lensCorrectedAsLoaded || s.alignedAsLoaded;
    c.aligned = s.aligned;
    c.ldr = ldr;
    stage = nextHdrStage(stage, c);

    worker = std::make_unique<generateHDRworker>(workerOptions());
    worker->confidenceTablesValid = ghostTonesMatched;
    project->panoramaMode = panoramaCheck->isChecked();
    jobResult_t (generateHDRworker::*stageWork)() = nullptr;

    switch (stage) {
    case hdrStageLens: {
        log(tr("Lens correction") + "...", COLOUR_INFO);
        QString camera, lens;
        double focal = -1.0;
        const QString source = project->photos.isEmpty() ? QString() : project->exifSourceOf(project->photos.first());
        if (project->exiftool && !source.isEmpty())
            project->exiftool->readCameraLens(source, camera, lens, focal);
        worker->setLensExif(camera, lens, focal);
        stageWork = &generateHDRworker::generateHDR_preLensCorrection;
        break;
    }
    case hdrStageAlign:
        log(tr("Auto alignment..."), COLOUR_INFO);
        alignStartWidth = project->width;
        alignStartHeight = project->height;
        stageWork = &generateHDRworker::generateHDR_preAutoAlign;
        break;
    case hdrStagePrepare:
        stageWork = &generateHDRworker::generateHDR_prepare;
        break;
    default:
        if (ldr) {
            log(tr("LDR enhancement..."), COLOUR_INFO);
            stageWork = &generateHDRworker::generateLDR_function;
        } else {
            log(tr("HDR generation..."), COLOUR_INFO);
            if (options->ghostRemoval() && options->method() == hdrMethodTrueHdr)
                log(tr("Ghost removal..."), COLOUR_INFO);
            stageWork = &generateHDRworker::generateHDR_function;
            // The merge saves the file under the turn held for it since its
            // name was chosen.
            if (heldHdrFileTurn)
                worker->hdrFileTurn = std::move(heldHdrFileTurn);
        }
        break;
    }
    // The stage watches hdrBreakFlag, which the job's stop hook sets; the
    // worker stays with the dialog until the stage's result has arrived.
    generateHDRworker *stageWorker = worker.get();
    const stageStartHook_t held = stageStartHookInstance();
    const int thisStage = stage;
    job->start([stageWorker, stageWork, held, thisStage](const std::atomic<bool> &) {
        if (held)
            held(thisStage);
        return (stageWorker->*stageWork)();
    });
}

// ---------------------------------------------------------------- a stage ends

void generateHDR::generateHDRfinished(jobResult_t result)
{
    if (!worker)
        return;
    // The result arrives after the stage's thread has ended: its worker can go.
    const QString outputPath = worker->outputPath();
    const bool saveAttempted = worker->saveAttempted;
    const bool saved = worker->saved;
    const QString resultText = result.message;
    const QString saveError = worker->saveError;
    const int saveErrno = worker->saveErrno;
    const std::vector<int> unaligned = worker->unalignedPhotos;
    const bool lensPhotosTouched = worker->lensPhotosTouched;
    const bool viewsMissing = worker->geometryViewsMissing;
    // The search found its transforms: a failure after it lies in storing
    // the aligned photos (a full disk), not in the photos' features.
    const bool alignSearchDone = !worker->alignTransforms.empty();
    // The HDR file's turn is kept until its metadata has been added below.
    std::unique_ptr<saveTurn> hdrFileTurn = std::move(worker->hdrFileTurn);
    worker.reset();

    switch (stage) {
    case hdrStageLens:
        if (result.done()) {
            log("- " + resultText, COLOUR_INFO);
            debugLog("Lens correction done - %s\n", resultText.toLocal8Bit().constData());
            if (alignDialog)
                alignDialog->startAfresh();
            if (refreshAfterStage)
                refreshAfterStage();
            if (viewsMissing)
                warn(QString(), viewsMissingText(tr("The lens correction was applied")));
        } else if (result.failed()) {
            debugLog("Lens correction failed\n");
            warn(tr("Lens correction"), resultText);
        }
        // Photos the correction bent (or began to) no longer fit the layers'
        // masks. A correction that found no camera and lens data left them
        // as they were, and the masks painted on them stay.
        if (lensPhotosTouched)
            project->removeLayerUndoFiles();
        break;
    case hdrStageAlign:
        if (result.done()) {
            debugLog("Alignment done\n");
            if (alignDialog)
                alignDialog->startAfresh();
            if (refreshAfterStage)
                refreshAfterStage();
            if (viewsMissing)
                warn(QString(), viewsMissingText(tr("The alignment was applied")));
            if (!unaligned.empty())
                noteUnaligned(unaligned);
        } else if (result.failed() && (resultText == jobResult_t::notEnoughMemory().message ||
                                       (alignSearchDone && !resultText.isEmpty()))) {
            // No thread or memory for the search, or no room for the aligned
            // photos: the photos are not to blame.
            debugLog("Alignment failed: %s\n", qUtf8Printable(resultText));
            warn(tr("Auto alignment"), resultText);
        } else if (result.failed()) {
            debugLog("Alignment failed!\n");
            warn(QString(), tr("Most probably the alignment failed because too little matching features were "
                               "found. Please try other auto alignment methods, or use the manual tool."));
        }
        // The reference photo is never moved: an alignment that leaves the
        // working size as it was has not cropped it either, so the layers'
        // masks still fit the merged image. That is the case when a reopened
        // project, whose photos were stored aligned, is merged again; its
        // masks must not be wiped.
        if (project->width != alignStartWidth || project->height != alignStartHeight)
            project->removeLayerUndoFiles();
        break;
    case hdrStagePrepare:
        finishProgress();
        // Break pressed after the preparation's last look at the flag (its
        // result was already on its way) still ends the run here: the
        // ghost-removal dialog and the merge would otherwise start with the
        // flag raised and end at once as if broken off.
        if (result.cancelled() || hdrBreakFlag.load()) {
            breakEnding();
            return;
        }
        if (result.failed()) {
            stopOnFailure(tr("Preparing the photos for HDR generation failed.") +
                          (resultText.isEmpty() ? QString() : " " + resultText));
            return;
        }
        startStage3();
        return;
    default:
        // A merge broken off or failed before the save wrote nothing and
        // tried nothing: there is no write failure to report.
        if (!outputPath.isEmpty() && saveAttempted) {
            if (saved) {
                // The first photo's own tags (a reopened project's photo
                // may no longer sit in the slot it was saved in).
                const QString source = project->exifSourceOf(project->photos.first());
                // exiftool that has ended since it was started (killed,
                // dead of a shortage) is started again for the metadata; a
                // batch does that once per task itself.
                if (project->exiftool && !batchRunning())
                    project->exiftool->startAgainIfEnded();
                bool metadataOk = true;
                QString metadataWhy;
                if (project->exiftool) {
                    // The HDR image has the project's size, which an
                    // alignment's crop made smaller than the photos'.
                    metadataOk = project->exiftool->transferExif(outputPath, source, QString(), false, 0, false, true,
                                                                 false, QString(), &metadataWhy,
                                                                 QSize(project->width, project->height));
                    // The profile of the photos' pixels, as the result
                    // carries it.
                    const QString icc = profileToEmbed(*project, project->photos.first());
                    QString iccWhy;
                    if (!icc.isEmpty() && !project->exiftool->writeIccProfile(outputPath, icc, &iccWhy)) {
                        if (metadataOk)
                            metadataWhy = iccWhy;
                        metadataOk = false;
                    }
                }
                hdrFileTurn.reset();
                lastSavedHdr = outputPath;
                log(tr("Saved as") + ": " + outputPath, COLOUR_INFO);
                // exiftool writes no OpenEXR or Radiance file: only a TIFF
                // was meant to get the photos' metadata. The image is kept
                // without it, and the person is told.
                const QString suffix = QFileInfo(outputPath).suffix().toLower();
                if (!metadataOk && (suffix == "tif" || suffix == "tiff"))
                    warn(QString(), tr("EXIF transfer failed.") + " " +
                                        tr("%1 is saved without the photos' EXIF data: %2")
                                            .arg(outputPath, metadataWhy.isEmpty() ? tr("exiftool could not write it.")
                                                                                   : metadataWhy));
            } else {
                // The cause as the system gave it (a full disk, a folder in
                // the way, the permissions...), else the writer's reason;
                // the permissions when nothing more is known.
                QString cause = saveErrno ? writeFailureText(saveErrno) : saveError.trimmed();
                if (cause.isEmpty()) {
                    cause = tr("You may not have the required permissions.");
                } else {
                    cause[0] = cause[0].toUpper();
                    if (!cause.endsWith('.'))
                        cause += '.';
                }
                const QString text = tr("Cannot write file: %1. %2").arg(outputPath, cause);
                lastHdrFailure = text;
                debugLog("%s %s\n", text.toLocal8Bit().constData(), saveError.toLocal8Bit().constData());
                if (unattended()) {
                    log(text, COLOUR_ERROR);
                } else {
                    QApplication::restoreOverrideCursor();
                    styledMessageBox::show(this, styledMessageBox::Error, text.toHtmlEscaped());
                    QApplication::setOverrideCursor(Qt::BusyCursor);
                }
            }
        }
        if (result.cancelled()) {
            breakEnding();
            return;
        }
        if (result.failed()) {
            stopOnFailure((ldr ? tr("LDR enhancement failed.") : tr("HDR generation failed.")) +
                          (resultText.isEmpty() ? QString() : " " + resultText));
            return;
        }
        acceptRun();
        return;
    }

    // After lens correction and alignment the run goes on, whether they
    // worked or not, unless the stage was broken off.
    if (result.cancelled()) {
        finishProgress();
        breakEnding();
        return;
    }
    ++stage;
    generateHDRrun();
}

void generateHDR::startStage3()
{
    const int n = project->photos.size();
    const bool ghost = options->ghostRemoval() && options->method() == hdrMethodTrueHdr;
    ghostTonesMatched = false;
    if (ghost && !unattended()) {
        if (!runGhostRemovalDialog())
            return;
    } else if (ghost && !prepareAutomaticGhostMasks()) {
        return;
    }
    const uint64_t max = mergeProgressMax(n, project->width, project->height,
                                          options->method() == hdrMethodSmartMerge, ghost,
                                          options->choices().noiseFilter.enabled, options->choices().saveHdr);
    startProgress(max, true);
    stage = hdrStageMerge;
    generateHDRrun();
}

void generateHDR::acceptRun()
{
    endOfRun();
    QApplication::restoreOverrideCursor();
    runActive = false;
    setControlsEnabled(true);
    finishProgress();
    storeLastSettings();
    accept();
}

// A failed preparation or merge: the run stops, nothing goes on to tone
// mapping. Unattended runs end the dialog (rejected) with the reason kept.
void generateHDR::stopOnFailure(const QString &text)
{
    lastFailure = text;
    debugLog("generateHDR: %s\n", text.toLocal8Bit().constData());
    endOfRun();
    QApplication::restoreOverrideCursor();
    runActive = false;
    finishProgress();
    // A merge that failed part way has written into the merged image: the
    // window shows the photos again, as after a break, and no longer offers
    // the image shown before as a result to tone map or save.
    refreshAfterChange();
    setControlsEnabled(true);
    if (unattended()) {
        log(text, COLOUR_ERROR);
        done(QDialog::Rejected);
        return;
    }
    styledMessageBox::show(this, styledMessageBox::Error, text.toHtmlEscaped());
}

// A Break pressed after the last stage's last look at the flag found
// nothing left to stop: the next run starts without it.
void generateHDR::endOfRun()
{
    breakButton->setEnabled(true);
    hdrBreakFlag = false;
}

void generateHDR::breakEnding()
{
    endOfRun();
    QApplication::restoreOverrideCursor();
    runActive = false;
    setControlsEnabled(true);
    finishProgress();
    refreshAfterChange();
}

// ---------------------------------------------------------------- progress

void generateHDR::startProgress(uint64_t max, bool useBreak)
{
    progressBar->setValue(0);
    progressBar->show();
    breakButton->setVisible(useBreak && !batchRunning() && !startParams.autoProcess);
    progressCounter = 0;
    progressMax = max ? max : 1;
    progressBar->setTextVisible(true);
    progressTimer->start();
}

void generateHDR::updateProgress()
{
    progressBar->setValue(hdrProgressPercent(progressCounter.load(), progressMax));
}

void generateHDR::finishProgress()
{
    progressTimer->stop();
    progressBar->hide();
    breakButton->hide();
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressCounter = 0;
}

void generateHDR::stopRun()
{
    if (!job->isRunning())
        return;
    debugLog("%s\n", "generateHDR::stopRun");
    hdrBreakFlag = true;
    if (!job->stop()) {
        debugLog("%s: the stage did not stop in time; waiting for it\n", "generateHDR::stopRun");
        job->wait(-1);
    }
}

void generateHDR::breakSlot()
{
    debugLog("%s\n", "generateHDR::breakSlot");
    hdrBreakFlag = true;
    job->requestStop();
    breakButton->setEnabled(false);
}

// ---------------------------------------------------------------- by hand

void generateHDR::autoLensCorrectionToggled(bool state)
{
    if (state && !unattended())
        styledMessageBox::show(this, styledMessageBox::Information, lensToolTip());
}

void generateHDR::doLensCorrectionSlot()
{
    lensCorrection *dialog = lensCorrectionDialog();
    dialog->chosenPhotoId = chosenPhotoId ? chosenPhotoId() : -1;
    if (dialog->exec() != QDialog::Accepted)
        return;
    project->hdrState.lensCorrected = true;
    // Pins placed on the uncorrected photos no longer fit them.
    if (alignDialog)
        alignDialog->startAfresh();
    refreshAfterChange();
    project->removeLayerUndoFiles();
    setControlsEnabled(true);
    if (dialog->picturesMissing())
        sayViewsMissing(tr("The lens correction was applied"));
}

void generateHDR::doLensCorrectionUndoSlot()
{
    if (styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("Are you sure you want to undo the already applied lens correction?"),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;
    debugLog("Undoing lens correction...\n");
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const quint64 shortages = resourceShortageCount();
    bool viewsMade = true;
    const bool undone = projectUndoLensCorrection(project, &viewsMade);
    QApplication::restoreOverrideCursor();
    if (!undone) {
        // Refused memory is said as such: the photos are fine, and the undo
        // works once memory is back.
        styledMessageBox::show(this, styledMessageBox::Error,
                               resourceShortageCount() != shortages
                                   ? jobResult_t::notEnoughMemory().message
                                   : tr("The lens correction cannot be undone: the uncorrected photos cannot be read."));
        return;
    }
    project->removeLayerUndoFiles();
    if (alignDialog)
        alignDialog->startAfresh();
    refreshAfterChange();
    setControlsEnabled(true);
    if (!viewsMade)
        sayViewsMissing(tr("The lens correction was undone"));
}

void generateHDR::doManualAlignSlot()
{
    if (running() || project->photos.size() < 2)
        return;
    if (alignUndoButton->isEnabled()) {
        const int answer = styledMessageBox::show(
            this, styledMessageBox::Confirmation,
            tr("The photos have already been aligned. Undo the current alignment first?"),
            styledMessageBox::Yes | styledMessageBox::No | styledMessageBox::Cancel);
        if (answer == styledMessageBox::Cancel || answer == 0)
            return;
        // An undo that failed has said why: the manual alignment would
        // start from the aligned photos the person wanted to leave.
        if (answer == styledMessageBox::Yes && !doAlignUndoSlot(false))
            return;
    }
    const manualAlignment::execHook_t hook = manualAlignment::execHook();
    manualAlignmentDialog();
    const int result = hook ? hook(alignDialog) : alignDialog->exec();
    if (!result && !alignDialog->photosChanged())
        return;
    project->removeLayerUndoFiles();
    project->hdrState.aligned = result != 0 && alignDialog->photosChanged();
    refreshAfterChange();
    setControlsEnabled(true);
    if (alignDialog->picturesMissing())
        sayViewsMissing(tr("The alignment was applied"));
}

void generateHDR::doAlignUndoSlot()
{
    (void)doAlignUndoSlot(true);
}

bool generateHDR::doAlignUndoSlot(bool ask)
{
    if (running())
        return false;
    if (ask && styledMessageBox::show(this, styledMessageBox::Confirmation,
                                      tr("Are you sure you want to undo the alignment?"),
                                      styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return false;
    debugLog("Undoing alignment...\n");
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const quint64 shortages = resourceShortageCount();
    bool viewsMade = true;
    const bool undone = projectUndoAlignment(project, &viewsMade);
    QApplication::restoreOverrideCursor();
    if (!undone) {
        styledMessageBox::show(this, styledMessageBox::Error,
                               resourceShortageCount() != shortages
                                   ? jobResult_t::notEnoughMemory().message
                                   : tr("The photos from before the alignment cannot be read back; nothing was changed."));
        return false;
    }
    project->removeLayerUndoFiles();
    project->hdrState.aligned = false;
    refreshAfterChange();
    // The pins were placed on the photos as they were aligned.
    if (alignDialog)
        alignDialog->startAfresh();
    setControlsEnabled(true);
    if (!viewsMade)
        sayViewsMissing(tr("The alignment was undone"));
    return true;
}

QString generateHDR::viewsMissingText(const QString &done)
{
    return tr("%1, but its pictures cannot be shown: %2").arg(done, jobResult_t::notEnoughMemory().message);
}

void generateHDR::sayViewsMissing(const QString &done)
{
    // The step or its undo stands; what is missing are pictures of it (the
    // photos' thumbnails, the overview), which the next merge makes again.
    styledMessageBox::show(this, styledMessageBox::Warning, viewsMissingText(done));
}

// ---------------------------------------------------------------- settings

void generateHDR::storeLastSettings()
{
    // The automatic run's and a batch task's choices are theirs, not the
    // person's last ones.
    if (startParams.autoProcess || batchRunning() || !optionsInstance)
        return;
    auto &g = optionsInstance->generateHDR;
    g.autoLensCorrection = lensAutoCheck->isChecked();
    g.autoAlign = alignAutoCheck->isChecked();
    const hdrMergeChoices_t merge = options->choices();
    g.moreOptions = options->moreOptions();
    g.method = merge.method;
    g.trueHDR_selectivity = merge.selectivity;
    g.smartMerge_strength = merge.smartMergeStrength;
    g.ghostRemoval = merge.ghostRemoval;
    g.saveHDRtoFile = merge.saveHdr;
    options->storeNoiseFilterSettings();
    ldrDenoise->getSettings();
    optionsInstance->processing.panoramaMode = panoramaCheck->isChecked();
}
