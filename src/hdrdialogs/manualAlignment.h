#ifndef MANUALALIGNMENT_H
#define MANUALALIGNMENT_H

// The "Manual alignment" dialog: the photographer aligns every photo to a
// base photo with up to four pairs of pins (shift, shift and rotation, or
// perspective), sees the result in a preview (average, difference, aligned
// photo, base photo), may let the automatic alignment place the pins, and
// applies the alignment to all photos. The search and the application run
// as background jobs through the HDR engine's alignment worker; an apply
// that fails leaves every photo as it was.

#include "hdr/alignmentPins.h"
#include "hdrdialogs/dialogPhotoSet.h"
#include "project/pyramid.h"
#include "widgets/toolDialog.h"

#include <QIcon>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class QSplitter;
class alignmentWorker;
class manualAlignmentWorkspace;
class processingProject;
class slider;
class zoomWidget;

class manualAlignment : public toolDialog
{
    Q_OBJECT

public:
    manualAlignment(QWidget *parent, processingProject *project);
    ~manualAlignment() override;

    // Tests answer the dialog in place of a person: while a hook is set, the
    // Generate HDR dialog calls it instead of exec() and takes its result.
    using execHook_t = std::function<int(manualAlignment *dialog)>;
    static void setExecHook(execHook_t hook);
    static execHook_t execHook();

    // Whether the last automatic search found no pins (and said so).
    bool autoPinsFailed = false;
    // The next showing sets the selections, sliders and zoom up anew (the
    // pins stay unless startAfresh() dropped them).
    bool firstShow = true;
    // Forgets the pins, the selections and the zoom: the next showing sets
    // the dialog up as for photos it never saw. Showing does this by itself
    // when the project's photos are not those the dialog was set up for;
    // the Generate HDR dialog calls it when it changed the photos (an
    // alignment undone, a lens correction applied or undone).
    void startAfresh();
    // Whether the last showing changed the photos (an apply went through).
    bool photosChanged() const { return applied; }
    // Whether the last apply went through without memory for the project's
    // pictures of the new size (its overview, the photos' thumbnails).
    bool picturesMissing() const { return applied && appliedWithoutPictures; }
    bool busy() const { return working(); }
    // The pins of every pair, in the order of the "Photo to align" list.
    const QVector<alignmentPins_t> &pinList() const { return pins; }
    int engineMethod() const;

    // The smaller spread score of the current pair's two photos.
    int currentScore() const { return score; }
    // Asks a running search or apply to stop and waits for it.
    void stopWork();

public slots:
    void methodChanged(int i, bool repaint);
    void methodChanged(int i);
    void autoCropChanged();
    void baseSelectionChanged(bool onShow);
    void baseSelectionChanged();
    void toAlignSelectionChanged();
    void reset();
    void resetAll();
    void autoPins();
    void doAlignment();
    void centerToggled();
    void pinMoved(int n, QPointF pos);
    void redrawView();
    void calculateScore();
    void previewModeChange(bool redraw);
    void previewModeChange();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The work on the job: the pin search or the apply.
    enum class alignmentWork_t { none, autoPins, apply };
    QWidget *buildTopHalf();
    QLayout *buildPreviewColumn();
    QWidget *buildControlPanel();
    QLayout *buildPinRow();
    QLayout *buildMethodRow();
    QWidget *buildPreviewBox();
    QLayout *buildScoreRow();
    QLayout *buildWorkButtons();
    QLayout *buildEndButtons();
    void connectControls();
    void workFinished(jobResult_t result) override;
    void autoPinsFinished(jobResult_t result);
    void doAlignmentFinished(jobResult_t result);
    void enablingRule();
    void startAlignmentWork(alignmentWork_t what, uint64_t maximum);
    void updateTransformsAndCrop();
    void buildDisplayLut(bool base);
    void prepareAutoContrast();
    bool loadPhoto(int photo, pyramid &target);
    void showPairPins();
    int currentPair() const;
    int photoOfPair(int pair) const;
    void setPairIcon(int pair, bool set);
    void resetPinsToDefault();

    processingProject *project = nullptr;
    pyramid basePyramid;
    pyramid alignPyramid;
    QVector<alignmentPins_t> pins;
    std::vector<uint32_t> displayTables; // 6 x 65536
    std::vector<double> gainTables;      // 8 x 4096
    bool baseAdjusted = false;
    bool pinsInitialised = false;
    // The photos the pins and selections belong to.
    dialogPhotoSet_t setUpFor;
    int previousBaseIndex = 0;
    int previousToAlignIndex = -1;
    int score = 0;
    bool applied = false;
    bool appliedWithoutPictures = false;
    bool stoppedByDialog = false;
    alignmentWork_t runningWork = alignmentWork_t::none;
    std::unique_ptr<alignmentWorker> worker;
    QIcon okIcon;
    QIcon deleteIcon;

    // The controls; tests find them by their object names, the members'.
    QSplitter *splitter = nullptr;
    QWidget *topHalf = nullptr;
    QWidget *bottomHalf = nullptr;
    QComboBox *baseCombo = nullptr;
    QComboBox *alignCombo = nullptr;
    manualAlignmentWorkspace *baseView = nullptr;
    manualAlignmentWorkspace *alignView = nullptr;
    manualAlignmentWorkspace *previewView = nullptr;
    QPushButton *previewButtons[4] = {};
    QButtonGroup *previewGroup = nullptr;
    QPushButton *pinButtons[5] = {}; // free view, pins 1-4
    QComboBox *methodCombo = nullptr;
    QCheckBox *cropCheck = nullptr;
    zoomWidget *zoomPins = nullptr;
    zoomWidget *zoomPreview = nullptr;
    slider *gammaBase = nullptr;
    slider *gammaAlign = nullptr;
    QCheckBox *autoContrastCheck = nullptr;
    QLabel *scoreLabel = nullptr;
    QLabel *hintLabel = nullptr;
    QPushButton *autoButton = nullptr;
    QPushButton *autoAllButton = nullptr;
    QPushButton *resetButton = nullptr;
    QPushButton *resetAllButton = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
};

#endif // MANUALALIGNMENT_H
