#ifndef GENERATEHDR_H
#define GENERATEHDR_H

// The Generate HDR dialog: gathers the lens-correction, alignment and merge
// options, then runs the HDR worker stage by stage (lens correction,
// automatic alignment, preparation, merge; or LDR enhancement of a single
// photo), each stage with a new worker as one background job, and decides
// from the stage's result alone what follows. Accepted once the merged image exists; a failed
// preparation or merge is reported and never accepted. In the automatic run
// and in a batch it starts by itself, shows no box and never waits.

#include "project/backgroundJob.h"
#include "widgets/styledDialog.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QGroupBox;
class QProgressBar;
class QPushButton;
class QTimer;
class genHDR_denoise;
class genHDR_options;
class lensCorrection;
class generateHDRworker;
class manualAlignment;
class processingProject;
class pyramid;
class saveTurn;
struct denoiseSettings_t;
struct generateHDRoptions_t;

// The stages of one run, in their order.
enum hdrStage_t { hdrStageLens = 0, hdrStageAlign = 1, hdrStagePrepare = 2, hdrStageMerge = 3 };

// What decides whether a stage applies.
struct hdrStageConditions_t {
    bool autoLens = false;      // lens "Automatic" checked
    bool autoAlign = false;     // alignment "Automatic" checked
    bool lensCorrected = false;
    bool aligned = false;
    bool ldr = false;           // enhancing one photo
};
// The first stage at or after `from` that applies (the merge always does).
int nextHdrStage(int from, const hdrStageConditions_t &c);

// Progress maxima (counted in rows of the working image, 64-bit).
uint64_t hdrRunProgressMax(int n, int width, int height, bool batchLensCorrection);
uint64_t ldrRunProgressMax(int width, int height, bool noiseFilter);
uint64_t mergeProgressMax(int n, int width, int height, bool smartMerge, bool ghostRemoval, bool noiseFilter,
                          bool saveHdr);
// Bar value in percent: counter * 100 / maximum (0 counts as 1), at most 100.
int hdrProgressPercent(uint64_t counter, uint64_t maximum);

class generateHDR : public styledDialog
{
    Q_OBJECT

public:
    generateHDR(QWidget *parent, processingProject *project);
    ~generateHDR() override;

    // Tests answer the dialog in place of a person: while a hook is set, the
    // main window calls it instead of exec() and takes its result.
    using execHook_t = std::function<int(generateHDR *dialog)>;
    static void setExecHook(execHook_t hook);
    static execHook_t execHook();
    // Tests hold a stage at its start (on the stage's thread, before its
    // work begins) to act on the dialog at a known point, e.g. press Break.
    using stageStartHook_t = std::function<void(int stage)>;
    static void setStageStartHook(stageStartHook_t hook);

    // Set by the main window before it shows the dialog right after loading.
    bool openedAfterLoading = false;
    // The HDR output path proposed by the main window; a path already
    // decided on (a batch task's, by the run's file policy) is taken without
    // asking whether an existing file may be replaced.
    void proposeHdrPath(const QString &path, bool decided = false);
    // The save turn of the proposed path, held since the path was chosen (a
    // batch run claims its names with their turns): the merge that writes
    // the file takes it over instead of waiting for it. Given back when the
    // dialog goes or another path is proposed.
    void holdHdrFileTurn(std::unique_ptr<saveTurn> turn);

    // How the run ended: empty after success or a break, else the reason
    // (the automatic run prints it).
    QString failureText() const { return lastFailure; }
    // What went wrong without stopping the last run (lens correction or
    // alignment failed, photos left unaligned): the main window shows it in
    // its status bar; the automatic run printed it on standard error.
    QStringList runNotes() const { return notes; }
    bool running() const { return (job && job->isRunning()) || runActive; }
    // Stops a stage that runs and waits until its thread has ended (the
    // program is ending); its end reaches the dialog as after a Break.
    void stopRun();
    int stageIndex() const { return stage; }
    // The progress bar's maximum for the stage running (counted in rows).
    uint64_t progressMaximum() const { return progressMax; }
    // The path of the HDR file written by the last run ("" when none).
    QString savedHdrPath() const { return lastSavedHdr; }
    // Why the HDR file the last run was asked to write was not written ("" when
    // it was, or when none was asked for).
    QString hdrFileFailure() const { return lastHdrFailure; }
    // Forgets how the last run ended (its failure, notes and HDR file): the
    // main window calls it before it shows the dialog again, so a showing
    // that runs nothing reports nothing of an earlier run.
    void forgetLastRun();

    // Hooks into the main window (the dialog does not know it): refresh of the
    // photo list and view after lens correction or alignment, and the full
    // refresh after the photos changed (new size, thumbnails, EV labels).
    std::function<void()> refreshAfterStage;
    std::function<void()> refreshWindow;
    // The id of the photo chosen in the window's photo list (-1: none): the
    // lens-correction dialog previews it.
    std::function<int()> chosenPhotoId;
    // A batch log line (HTML); when empty, batch lines go to the debug log.
    std::function<void(const QString &html)> batchLog;

    // The manual dialogs of the "Manual" buttons, made on first use.
    manualAlignment *manualAlignmentDialog();
    lensCorrection *lensCorrectionDialog();

    // The run's choices as a project file keeps them and a batch task sets
    // them (program code: no notice of a person's choice is sent).
    bool autoLensCorrection() const;
    void setAutoLensCorrection(bool on);
    bool autoAlignment() const;
    void setAutoAlignment(bool on);
    bool panorama() const;
    void setPanorama(bool on);
    int mergeMethod() const;
    void setMergeMethod(int method);
    // True HDR's selectivity; an index past the last choice picks the last.
    int selectivity() const;
    void setSelectivity(int index);
    int smartMergeStrength() const;
    void setSmartMergeStrength(int strength);
    bool ghostRemoval() const;
    void setGhostRemoval(bool on);
    // "Save output HDR to file".
    void setSaveHdrFile(bool on);
    // The noise filter of the merge (several photos) or of the enhancement
    // of one photo, as the group shows it (the settings record untouched).
    denoiseSettings_t noiseFilter(bool onePhoto) const;
    void setNoiseFilter(bool onePhoto, const denoiseSettings_t &settings);

    void initFromProject();
    // A new project: the manual dialogs forget the old photos' pins,
    // corrections and mask undo steps (the new photos may carry the same
    // ids and names), and the controls show the person's own last choices
    // again (takeStoredChoices).
    void projectClosed();
    // The window turned, mirrored or cropped every photo: pins placed on
    // them no longer lie on what they marked (a mirror or a half turn keeps
    // the size, so the alignment dialog would not see the change itself).
    // The ghost mask's undo steps were turned with the mask and stay.
    // photosAboutToTransform() comes first, before the transform starts.
    void photosAboutToTransform();
    void photosTransformed();
    // The ghost mask a project file is to store, when it is not the
    // project's own (see manualDeghost::maskToStore); false: the project's.
    bool ghostMaskToStore(pyramid &mask) const;
    // The controls as the settings keep the person's last choices. A batch
    // task or an opened project puts its own choices into them for its
    // merge; they must not stay for the next project.
    void takeStoredChoices();
    void refreshAfterChange();
    void setControlsEnabled(bool b);
    // Escape, the title bar's close button and Cancel; refused while a stage runs.
    void reject() override;
    // The worker's options for the next stage, as the controls say.
    generateHDRoptions_t workerOptions() const;

public slots:
    void enhanceLDRslot();
    void generateHDRslot();
    void startProgress(uint64_t max, bool useBreak);
    void finishProgress();
    void generateHDRrun();
    void generateHDRfinished(jobResult_t result);
    void doLensCorrectionSlot();
    void doLensCorrectionUndoSlot();
    void autoLensCorrectionToggled(bool state);
    void storeLastSettings();
    void doManualAlignSlot();
    // Whether the photos are back as they were before the alignment.
    bool doAlignUndoSlot(bool ask);
    void doAlignUndoSlot();
    // After a step or an undo that went through without memory for its
    // pictures: done names what stands.
    static QString viewsMissingText(const QString &done);
    void sayViewsMissing(const QString &done);
    void updateProgress();
    void breakSlot();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool unattended() const;
    bool batchRunning() const;
    void log(const QString &text, const char *colour);
    void warn(const QString &title, const QString &text);
    void noteUnaligned(const std::vector<int> &unaligned);
    void stopOnFailure(const QString &text);
    void endOfRun();
    void breakEnding();
    // False, the run stopped with the reason, when memory for the mask was
    // refused.
    bool prepareAutomaticGhostMasks();
    // The project's ghost mask has a region set.
    bool ghostMaskPainted() const;
    bool runGhostRemovalDialog();
    void startStage3();
    void acceptRun();

    // The controls; tests find them by their object names.
    QGroupBox *lensGroup = nullptr;
    QPushButton *lensManualButton = nullptr;
    QPushButton *lensUndoButton = nullptr;
    QCheckBox *lensAutoCheck = nullptr;
    QGroupBox *alignGroup = nullptr;
    QPushButton *alignManualButton = nullptr;
    QPushButton *alignUndoButton = nullptr;
    QCheckBox *alignAutoCheck = nullptr;
    genHDR_options *options = nullptr;
    genHDR_denoise *ldrDenoise = nullptr;
    QCheckBox *panoramaCheck = nullptr;
    QPushButton *generateButton = nullptr;
    QPushButton *ldrButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *breakButton = nullptr;
    QTimer *progressTimer = nullptr;
    manualAlignment *alignDialog = nullptr; // made by manualAlignmentDialog()
    lensCorrection *lensDialog = nullptr;   // made by lensCorrectionDialog()

    processingProject *project = nullptr;
    // The running stage: its worker (kept until the stage's result has been
    // taken) and the job that runs it.
    std::unique_ptr<generateHDRworker> worker;
    backgroundJob *job = nullptr;
    // See holdHdrFileTurn.
    std::unique_ptr<saveTurn> heldHdrFileTurn;
    bool ldr = false;
    bool runActive = false;
    // The photos' tones were matched to a preview merge for the ghost-masked
    // merge of this run (the merge may read their tone tables).
    bool ghostTonesMatched = false;
    // The working size when the alignment stage started.
    int alignStartWidth = 0, alignStartHeight = 0;
    int stage = 0;
    uint64_t progressMax = 1;
    QString lastFailure;
    QString lastSavedHdr;
    QString lastHdrFailure;
    QStringList notes;
};

#endif // GENERATEHDR_H
