#ifndef BATCH_H
#define BATCH_H

// The batch dialog: the one window through which a list of tasks is built
// (each task = a set of photos that becomes one HDR result), each task's
// merge and tone-mapping choices are made, the options of the whole run are
// chosen, the list is run unattended and its log watched.
//
// "Tasks" holds the per-task controls on the left, bound to the selected
// tasks (the first selected task's settings are shown; edits go to every
// selected task), and the task list on the right. "Options" holds what holds
// for the whole run (import, RAW and HDR loading, where and how results are
// saved). "Log" shows the run's coloured lines, its progress and its Break.
//
// The dialog is a tool dialog: the task creation runs on its job and the
// rows of a loaded task list are made in slices from the event loop, both
// under the base's work bar (progress and, for the creation, "Break") under
// the task list; the run keeps its own progress, time and Break in "Log".
//
// The run itself is batchRun, driving the host the dialog was made with (the
// main window's batch role in the program); this dialog checks what must
// hold before a run, hands the run copies of the tasks and the options, and
// shows what it reports, the host's own lines among them.

#include "batch/batchRun.h"
#include "batch/batchTaskSettings.h"
#include "widgets/toolDialog.h"
#include "widgets/styledMessageBox.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QListView;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScreen;
class QSlider;
class QSpinBox;
class QStandardItemModel;
class QTabWidget;
class QTextEdit;
class QTimer;
class QWidget;
class addTasksWorker;
class batchTaskItem;
class genHDR_options;
class getThumbsWorker;
class listContainer;
class myScrollArea;
class pathEdit;
class processingProject;
class saveOptsJpeg;
class saveOptsTiff;
class slider;
class taskCreator;
struct batchListOptions_t;
struct taskCreationOptions_t;
struct taskListLoad_t;

class batch : public toolDialog
{
    Q_OBJECT

public:
    // Format codes of the "Save as" combo, in the order of its items.
    enum formatCode_t {
        FORMAT_JPEG = BATCH_FORMAT_JPEG,
        FORMAT_TIFF = BATCH_FORMAT_TIFF,
        FORMAT_JPEG_PROJECT = BATCH_FORMAT_JPEG_PROJECT,
        FORMAT_TIFF_PROJECT = BATCH_FORMAT_TIFF_PROJECT,
        FORMAT_PROJECT = BATCH_FORMAT_PROJECT,
        FORMAT_PROJECT_HDR = BATCH_FORMAT_PROJECT_HDR,
        FORMAT_NO_TONE_MAPPING = BATCH_FORMAT_NO_TONE_MAPPING,
    };
    // Kinds of log lines (their colours).
    enum logKind_t { LOG_HEADING = 0, LOG_INFO = 1, LOG_SUCCESS = 2, LOG_WARNING = 3, LOG_ERROR = 4 };

    // host does the run's steps and must outlive the dialog.
    batch(QWidget *parent, processingProject *project, batchRunHost &host);
    ~batch() override;

    // Whether two tasks' settings count as the same for the selection
    // notice (only what the task's method and tone-mapping choice use).
    static bool sameTaskSettings(const batchTaskItemSettings_t &a, const batchTaskItemSettings_t &b);

    // One coloured line in the Log tab.
    void appendLog(int kind, const QString &text);

    bool isRunning() const { return running; }
    // The program is ending: a run ends with the step in flight (no further
    // step or task starts) and nothing is started again after it.
    void endRunNow();
    // The run-wide options as the controls show them go into the settings
    // record (each hide does it too; the program's end writes the record
    // before the dialog hides).
    void storeRunWideOptions();
    bool isCreatingTasks() const { return working(); }
    // True while the rows of a loaded task list are being made.
    bool isLoadingList() const { return loadingList; }
    listContainer *taskList() const { return container; }

    // The run-wide options and the tasks as a run gets them.
    batchRunOptions_t runOptions() const;
    QVector<batchRunTask_t> runTasksOf(const QList<batchTaskItem *> &items) const;
    // The run-wide options as a task list file stores them.
    batchListOptions_t listOptions() const;

signals:
    void taskListUpdated(batchTaskItem *item);

public slots:
    void runAll();
    void runSelected();
    void breakBatchJob();
    void setControlsEnabled(bool en);
    void taskSelectionChanged();
    void applySettings(batchTaskItem *item);
    void applySettings();
    void applyMulti();
    void saveList();
    void loadList();
    void createList(const QString &dir = QString(), const QStringList &fileList = QStringList());
    void clearList(bool loadingList);
    void clearList();
    void removeThis(int id);
    void removeSelected();
    void splitThis(int id);
    void combineSelected();
    bool addCustomTask(const QStringList &forcedFnList = QStringList());
    void dropped(const QStringList &list);
    void thumbSizeChange();
    void updateElapsedTime(bool init = false);

private slots:
    // One HTML line as it comes (the run's and its host's lines).
    void appendHtml(const QString &html);
    void generateThumbnailsSlot();
    void formatChange(int opt);
    void tmOptToggled();
    void saveToOptToggled();
    void resizeEnableToggled(int state);
    void autoLensCorrectionToggled(bool state);
    void TMpresetSeriesClick(const QModelIndex &index);
    void scrollToTask(batchTaskItem *item);
    void addTasksFinishedSingle(const QStringList &fnList);
    void addTasksFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Follows the option panels' layouts (see fitPanelWidths).
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // The task creation ended (or was broken off).
    void workFinished(jobResult_t result) override;

public slots:
    void reject() override;

private:
    void buildLayout();
    void nameControls();
    QWidget *buildTasksTab();
    void buildPreprocessingGroup();
    void buildToneMappingGroup();
    QLayout *buildTaskListColumn();
    QWidget *buildOptionsTab();
    void buildImportGroup();
    void buildRawGroup();
    void buildHdrGroup();
    void buildSaveToGroup();
    void buildSaveAsGroup();
    QWidget *buildLogTab();
    QLayout *buildRunRow();
    void connectControls();
    void fillPresets();
    void resetTaskControlsFromDefaults();
    void loadRunWideOptions();
    void runTasks(const QList<batchTaskItem *> &items);
    void stopThumbnails();
    void restartThumbnails();
    void startTaskCreation(const QStringList &files, const taskCreationOptions_t &options);
    // Makes the next few rows of the list being loaded; the last slice ends the load.
    void loadListSlice();
    void finishListLoad();
    void addTaskRow(const QStringList &files, const QString &name, int position,
                    const batchTaskItemSettings_t *settings);
    int formatCode() const;
    // No run, no task creation and no list being loaded.
    bool idle() const { return !running && !working() && !loadingList; }
    QString taskName(const QStringList &files) const;
    // The screen of the window the dialog belongs to (the primary screen
    // when it has none): it sizes the dialog before the dialog is shown.
    QScreen *hostScreen() const;
    // The option panels beside the task list are at most panelWidth wide,
    // unless their controls need more (the fonts decide; hidden rows such as
    // the selectivity count once shown): they are never cut.
    void fitPanelWidths();
    // The preprocessing, HDR options and tone-mapping panels.
    std::array<QWidget *, 3> optionPanels() const;
    int panelWidth = 0;
    QWidget *panelTabs = nullptr;
    // Scrolls the row into view once the list has laid it out.
    void scrollToTaskLater(batchTaskItem *item);
    void applyListOptions(const batchListOptions_t &o);
    // Shows what the controls cannot of the task on show (see unshown).
    void showUnshown();

    // What the tone-mapping controls could not show of the first selected
    // task: its settings file or preset that no longer exists (the path
    // shows empty, the combo its first preset) and the presets of its series
    // that are gone (no row). The dialog's writes keep them, so an edit of
    // another control does not lose the photographer's reference; they go
    // when the photographer picks another file, preset or series.
    struct unshown_t {
        bool settingsFile = false;
        QString settingsFn;
        bool preset = false;
        QString presetName;
        // The gone series presets by their place in the task's series.
        QList<QPair<int, QString>> series;
    } unshown;

    // The controls, each named after its member: tests find them by object
    // name, as a person finds them by place and label.
    QTabWidget *tabs = nullptr;
    QCheckBox *alignmentBox = nullptr;
    QCheckBox *lensCorrectionBox = nullptr;
    genHDR_options *hdrOptions = nullptr;
    QGroupBox *preprocessingGroup = nullptr;
    QGroupBox *toneMappingGroup = nullptr;
    QGroupBox *taskListGroup = nullptr;
    QLabel *mixedLabel = nullptr;
    QGroupBox *importGroup = nullptr;
    QGroupBox *rawGroup = nullptr;
    QGroupBox *hdrGroup = nullptr;
    QGroupBox *saveToGroup = nullptr;
    QGroupBox *saveAsGroup = nullptr;
    QPushButton *applyAllButton = nullptr;
    QStandardItemModel *seriesModel = nullptr;
    QRadioButton *presetRadio = nullptr;
    QRadioButton *seriesRadio = nullptr;
    QRadioButton *customRadio = nullptr;
    QListView *seriesView = nullptr;
    QPushButton *seriesSelectAll = nullptr;
    QPushButton *seriesClearAll = nullptr;
    QComboBox *presetCombo = nullptr;
    pathEdit *settingsPath = nullptr;
    QCheckBox *noClippingBox = nullptr;
    QRadioButton *inputFolderRadio = nullptr;
    QRadioButton *customFolderRadio = nullptr;
    pathEdit *outputPath = nullptr;
    QComboBox *formatCombo = nullptr;
    QRadioButton *overwriteRadio = nullptr;
    QRadioButton *renameRadio = nullptr;
    QCheckBox *skipExistingBox = nullptr;
    QCheckBox *thumbnailsBox = nullptr;
    saveOptsJpeg *jpegOptions = nullptr;
    saveOptsTiff *tiffOptions = nullptr;
    QSpinBox *resizeSize = nullptr;
    QCheckBox *resizeBox = nullptr;
    QWidget *resizeRow = nullptr;
    QCheckBox *autoRotateBox = nullptr;
    QComboBox *rawColorSpace = nullptr;
    QComboBox *rawWhiteBalance = nullptr;
    QCheckBox *recoverHighlightsBox = nullptr;
    QCheckBox *autoBrightenBox = nullptr;
    slider *rawBrightness = nullptr;
    slider *rawContrast = nullptr;
    QGroupBox *rawOtherGroup = nullptr;
    QGroupBox *rawNoiseGroup = nullptr;
    slider *rawWavelet = nullptr;
    slider *rawMedian = nullptr;
    QComboBox *hdrColorSpace = nullptr;
    QLabel *rawColorSpaceLabel = nullptr;
    QLabel *hdrColorSpaceLabel = nullptr;
    taskCreator *creatorDialog = nullptr;
    QPushButton *runAllButton = nullptr;
    QPushButton *runSelectedButton = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *loadButton = nullptr;
    QPushButton *clearAllButton = nullptr;
    QPushButton *removeSelectedButton = nullptr;
    QPushButton *selectAllButton = nullptr;
    QPushButton *autoCreateButton = nullptr;
    QSlider *thumbSizeSlider = nullptr;
    QPushButton *addTaskButton = nullptr;
    QTextEdit *log = nullptr;
    myScrollArea *scrollArea = nullptr;
    listContainer *container = nullptr;
    QProgressBar *runProgress = nullptr;
    QLabel *elapsedLabel = nullptr;
    QPushButton *runBreakButton = nullptr;
    QLabel *summaryLabel = nullptr;
    QCheckBox *shutdownBox = nullptr;
    QTimer *elapsedTimer = nullptr;

    processingProject *project = nullptr;
    batchRunHost &runHost;
    batchRun *currentRun = nullptr;
    styledMessageBox::messageHook_t personHook; // boxes for the person while a run answers the others
    QImage placeholder;
    double scale = 1.0;
    bool running = false;
    bool endingProgram = false; // endRunNow() was called
    bool loadingList = false;
    QMutex batchMutex;
    QElapsedTimer elapsedClock;
    QPointer<getThumbsWorker> thumbs;
    // The creation the job runs (made and dropped on this thread).
    std::unique_ptr<addTasksWorker> creator;
    // The list being loaded and its next task; the timer makes its rows.
    std::unique_ptr<taskListLoad_t> pendingList;
    int pendingTask = 0;
    QTimer *listRowTimer = nullptr;
    int creationStartId = 0;
    int createdCount = 0;
    bool ordinalPrefix = false;
};

#endif // BATCH_H
