#ifndef MANUALDEGHOST_H
#define MANUALDEGHOST_H

// The manual ghost-removal dialog: the user decides, region by region, which
// input photo supplies the merged pixels, so that whatever moved between the
// exposures comes from one photo only. It edits the project's label mask
// (preview size; 0 = merged normally, id % 100 + 1 = that photo, 255 =
// "Automatic", resolved to one photo when the stroke ends), shows the HDR
// preview before or after ghost removal or any input photo with the mask laid
// over it, and keeps an undo history of the mask as snapshot files
// "ghostMaskUndo_<n>" in the session folder (the index lives in the project,
// so it survives hiding and showing the dialog).
//
// The dialog belongs to the "Ghost removal" check box of the HDR options
// panel. The Generate HDR dialog sets the project and the True HDR
// selectivity and executes it for interactive runs; an unattended run only
// calls initialize(), which then makes the automatic mask and shows nothing.
//
// The photos' tones are matched to the merge without ghost masks when the
// dialog opens (deghostWorker::matchTonesToMerge), so that a photo standing
// in for a region shows the merge's tones; tonesMatched() tells the merge
// that follows whether those tables are valid.

#include "widgets/toolDialog.h"

#include "hdrdialogs/dialogPhotoSet.h"
#include "project/pyramid.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class colorSample;
class ghostRemovalWorkspace;
class imageItem;
class processingProject;
class slider;
class zoomWidget;
struct generateHDRoptions_t;

constexpr int GHOST_TARGET_ERASER = 0xFFFE;
// The mask's undo steps kept: the oldest goes when a newer one comes.
constexpr int GHOST_UNDO_STEPS = 100;
constexpr int GHOST_TARGET_AUTOMATIC = 0xFFFD;

class manualDeghost : public toolDialog
{
    Q_OBJECT

public:
    explicit manualDeghost(QWidget *parent = nullptr);
    ~manualDeghost() override;

    // Tests hold the tone matching at its start: while a hook is set, the
    // job calls it with the job's stop flag before it matches the tones.
    using toneMatchingHook_t = std::function<void(const std::atomic<bool> &stop)>;
    static void setToneMatchingHook(toneMatchingHook_t hook);

    void setProject(processingProject *p);
    processingProject *projectOf() const { return project; }
    void setSelectivity(int s) { selectivity = s; }
    int selectivityOf() const { return selectivity; }

    // Prepares the dialog for a project: the tones are matched to a merge
    // without masks on the dialog's job (Break stops it, the merge then
    // takes the photos' own tones); when they are, display and overlay
    // images, target rows, and an automatic mask when the mask is empty
    // (unattended, only the mask). isInitialized() tells when all is ready.
    void initialize();
    // Drops the rows and images; the settings take the option values.
    void release();
    bool isInitialized() const { return initialized; }
    // Forgets what belongs to other photos: the mask's undo steps and the
    // mark that the mask was edited by hand. Showing does this by itself
    // when the project's photos are not those of the last showing; the
    // Generate HDR dialog calls it for a new project.
    void startAfresh();
    // The window is about to turn, mirror or crop the photos: whether the
    // mask is still the current step relabelled, as the last showing left
    // it, is decided now, on the mask as it was left.
    void photosAboutToTransform();
    // The window turned, mirrored or cropped the photos; the project did the
    // same to the mask and its undo steps (a crop drops them): the steps
    // still belong to these photos at their new size.
    void photosTransformed();
    // The mask a project file or a mask file is to store, read into step
    // (preview size): the current undo step as its file holds it, while the
    // project's mask is still that step relabelled, on show or as the last
    // showing left it (regions of photos left out stay theirs, and the
    // reopened project or the loaded file gives them back when the photo is
    // ticked again). False, with the project's mask to be stored as it is,
    // when there is no such step or it cannot be read.
    bool maskToStore(pyramid &step) const;
    bool tonesMatched() const { return tonesAreMatched; }

    // Colour-table entry of a mask value (RGBA; 0 for values without a photo).
    const uint8_t *colorEntry(int value) const { return colorTable + 4 * value; }

    pyramid display; // 8-bit RGB, preview size
    pyramid overlay; // 8-bit RGBA, preview size

public slots:
    void resetMask();
    void saveMask();
    void loadMask();
    void autoMask();
    void baseChanged(int idx);
    void undoSlot();
    void redoSlot();
    void updateAutoStrength();
    void modeChanged();
    void toolChanged();
    void setBrush();
    void setBucket();
    void itemChanged(int id);
    void updateMask();
    void regeneratePreview();
    void hideMaskToggle();
    void regeneratePreviewMaybe();
    void acceptSlot();
    // Escape, Cancel and the title bar's close button; tone matching still
    // running is stopped first.
    void reject() override;
    bool isEmpty() const;
    void mouseMovedSlot(int x, int y, bool inImg);
    void incBrushSize();
    void decBrushSize();
    void changeMask(int x, int y, bool inImg);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildAutomaticGroup(int width);
    QWidget *buildDrawingGroup(int width);
    QWidget *buildOptionsGroup(int width);
    QWidget *buildMaskGroup(int width);
    QLayout *buildViewColumn();
    QLayout *buildBottomRow();
    void addShortcuts();
    void takeStoredOptions();
    void connectControls();
    void workFinished(jobResult_t result) override;
    // False, with nothing set up, when memory to relabel the mask was
    // refused.
    bool finishInitialize();
    void endBreak();
    // Writes the mask as the next undo step; step: what the step file holds
    // instead (preview size), the mask on show being that step relabelled.
    void pushUndo(const pyramid *step = nullptr);
    int dropOldestUndoSteps(int count);
    QString undoFile(int index) const;
    bool snapshotExists(int index) const;
    bool readUndo(int index);
    // Undo step index read into step (preview size); false when memory was
    // refused or the file cannot be read.
    bool readStepAside(int index, pyramid &step) const;
    // The step whose relabelling the mask still is, as a showing left it
    // (the last one, or one before a lens correction or an alignment set
    // that mask aside and its undo gave it back); 0 when none.
    int stepLeftRelabelledAsTheMask() const;
    // Regions of photos left out of the merge in labels (preview size, held
    // aside) go to photos of the merge. Returns the pixels given, -1 when
    // memory was refused.
    qint64 giveLeftOutRegionsToTheMerge(quint8 *labels);
    // The opening's mask: the current undo step read again when the mask is
    // still the one the last showing left relabelled from it, then regions
    // of photos left out given to the merge's. False, with the mask as it
    // was, when memory was refused.
    bool openOnTheCurrentStep();
    // The mask gives regions to photos left out of the merge.
    bool givesRegionsToPhotosLeftOut() const;
    // The mask as it is written as undo step 1, later steps dropped; false
    // when it could not be written.
    bool writeFirstStep();
    uint maskFingerprint() const;
    bool maskWorkAllowed() const;
    generateHDRoptions_t previewOptions(bool ghostMasks) const;
    void buildColors(QList<int> &order);
    void clearRows();
    int photoIndexOfValue(int value) const;

    bool edited = false;
    bool initialized = false;
    // The last undo snapshot could not be written (said once, until one is).
    bool undoSnapshotFailed = false;
    // The mask on show is the current undo step with the regions of photos
    // left out given to the merge's photos; the step's file keeps them for
    // their photos.
    bool maskRelabelledFromStep = false;
    // So left by the last showing: the step (0 none) and the mask's
    // fingerprint then.
    int relabelledStepLeft = 0;
    uint relabelledMaskLeft = 0;
    // The note of a showing before, kept while the dialog opened on
    // another mask: a lens correction or an alignment sets the mask and
    // its steps aside, and their undo gives them back as they were.
    int relabelledStepAside = 0;
    uint relabelledMaskAside = 0;
    // That mask was still the one left when the window began a transform.
    bool relabelledMaskBeforeTransform = false;
    // The photos the undo steps belong to.
    dialogPhotoSet_t setUpFor;
    bool tonesAreMatched = false;
    int selectivity = 2;
    processingProject *project = nullptr;
    uint8_t colorTable[256 * 4] = {};
    QButtonGroup *viewGroup = nullptr;
    QButtonGroup *toolGroup = nullptr;
    // The tone matching's result, written by its job.
    std::shared_ptr<bool> matchResult;
    bool breakRequested = false;
    QWidget *controlsArea = nullptr; // everything but Apply and Cancel
    QVBoxLayout *rowsLayout = nullptr;
    QSpacerItem *rowsStretch = nullptr;

    // The controls; tests find them by their object names, the members'.
    slider *smoothnessSlider = nullptr;
    slider *strengthSlider = nullptr;
    QCheckBox *repairCheck = nullptr;
    QComboBox *baseCombo = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QLabel *nameLabel = nullptr;
    colorSample *nameSwatch = nullptr;
    QLabel *strengthText = nullptr;
    QCheckBox *hideCheck = nullptr;
    QPushButton *bucketButton = nullptr;
    QPushButton *brushButton = nullptr;
    slider *brushSizeSlider = nullptr;
    QPushButton *undoButton = nullptr;
    QPushButton *redoButton = nullptr;
    QPushButton *loadButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *resetButton = nullptr;
    QPushButton *beforeButton = nullptr;
    QPushButton *afterButton = nullptr;
    QPushButton *inputButton = nullptr;
    QComboBox *photoCombo = nullptr;
    slider *exposureSlider = nullptr;
    ghostRemovalWorkspace *view = nullptr;
    zoomWidget *zoom = nullptr;
    QList<imageItem *> rows;
};

#endif // MANUALDEGHOST_H
