#ifndef MAINWINDOW_H
#define MAINWINDOW_H

// The one top-level window: frameless, with its own title strip (icon, title
// labels, minimize, size and close buttons), the "Tools" and "Processing"
// docks, the central area, the menu bar, four tool bars and the status bar
// with its progress display. It owns the processing project and turns
// commands, drops and files handed over by the system into the project's
// operations. Concerns live in mainWindow_<concern>.cpp:
//   mainWindow.cpp                  construction and small slots
//   mainWindow_frame.cpp            title strip, drag, maximize, full screen, layout
//   mainWindow_actions.cpp          actions, menus, language
//   mainWindow_colorManagement.cpp  colour-management groups and their reaction
//   mainWindow_statusBar.cpp        tool bars, status widgets, progress
//   mainWindow_enabling.cpp         applying the enabling rules (controlRules.h)
//   mainWindow_files.cpp            files dropped, named or handed over by the system
//   mainWindow_session.cpp          new project, closing it, stopping the workers
//   mainWindow_startup.cpp          opening what the command line named, end of the splash
//   mainWindow_close.cpp            the close handler
//   mainWindow_about.cpp            About, Qt licence and the update check
//   mainWindow_view.cpp             the tools and panels; the split-view actions; switching the
//                                   processing tabs
//   windowView.cpp                  the view role (member view): the image view and navigator, what
//                                   they show, the before/after split
//   mainWindow_tools.cpp            the image area's tools and the panels wired to history and
//                                   transforms; layer mode; samples taken for the panels
//   windowHistory.cpp               the history role (member history): the History tab, undo and redo
//   windowTransform.cpp             the transform role (member transform): rotating, flipping, cropping
//   windowPreview.cpp               the preview role (member preview): preview passes, preparation,
//                                   full-size preparation
//   windowPhotos.cpp                the photos role (member photos): adding, loading and removing
//                                   photos, the photo list and EVs
//   windowBatch.cpp                 the batch role (member batchStep): the steps a batch run
//                                   drives, the batch save step and the batch log
//   mainWindow_batchDialog.cpp      the batch dialog (made on first use)
//   mainWindow_programOptions.cpp   the program options dialog
//   windowSettings.cpp              the settings role (member settings): the "Presets" tab and
//                                   the tone-mapping settings files
//   windowSaving.cpp (+ _preprocessed)  the saving role (member saving): the result and the photos
//   windowProjectFiles.cpp          the project-file role (member projectFiles): opening and saving
//   windowAutomatic.cpp             the automatic-run role (member automatic): the run's end, its
//                                   exit code, the plug-in answer

#include "mainwindow/controlRules.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowPanels.h"
#include "project/backgroundJob.h"
#include "project/rgbDouble.h"
#include "project/tableSizes.h"
#include "views/viewMaths.h"

#include <QMainWindow>
#include <QMutex>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <memory>

class QAction;
class QActionGroup;
class QButtonGroup;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolBar;
class QVBoxLayout;
class myDockWidget;
class myProgressBar;
class myQTabWidget;
class myScrollArea;
class loadOptionDialogs;
class about;
class checkUpdates;
class qtLicense;
class processingProject;
class zoomWidget;
class imageItem;
class EVselection;
class windowPhotos;
class historyItem;
class layersTool;
class cropTool;
class mainWorkspace;
class pyramid;
class QThread;
class QEventLoop;
class saveResult;
class windowSaving;
class windowProjectFiles;
class windowBatch;
class windowAutomatic;
class windowView;
class windowSettings;
class batch;
struct photoInfo_t;
struct processingParams_t;
struct startParams_t;
class generateHDR;
class mainWorkspace;
class navigator;
class layersTool;
class cropTool;
class windowPreview;
class windowHistory;
class windowTransform;

// Percentage shown for a progress counter against its maximum (0 counts as
// 1); never above 100.
int progressPercent(uint64_t counter, uint64_t maximum);
// "6000x4000 [24.0 MPix]"
QString imageSizeText(int width, int height);
// Black and white levels after a level sample: the sampled level is kept below
// 0.99999 (black) and the other level moved so that black < white by 1e-5 at least.
struct levelsSample_t {
    double black;
    double white;
};
levelsSample_t levelsAfterSample(bool blackLevel, double luminance, double blackPoint, double whitePoint);
// The status-bar text of a sampled colour ("[R:012.3%, G:100.0%, B:050.0%]  ").
QString sampleValuesText(bool inImage, double r, double g, double b);
// The readout before any colour was sampled.
QString unsampledValuesText();

// The window provides the frame services to its roles (protected: from
// outside, the frame is found as a person finds it, by object name or type)
// and holds the roles, public as before.
class mainWindow : public QMainWindow, protected windowFrame, public windowRoles
{
    Q_OBJECT

public:
    mainWindow();
    ~mainWindow() override;

    // Height of the title strip (rows 0..21).
    static const int TITLE_HEIGHT = 22;

    // Frame state. main sets these once after restoring the geometry.
    bool windowMaximized = false;  // covers the available area through toggleSize
    bool windowMaximizing = false; // set with windowMaximized, consumed by the next resize
    QRect windowNormalGeometry;    // where toggleSize restores to; null at first

    // Set while the window is built when something essential failed; main
    // then shows "Error on startup: '%1'." and ends with -1.
    bool startupError = false;
    QString startupErrorText;

    // Set by splashFinished once the start is complete.
    bool startupComplete = false;

    using windowFrame::project;
    // The roles (windowRoles): preview, photos, saving, projectFiles,
    // batchStep, settings, history, transform, automatic and view.
    // The RAW and HDR load-option dialogs the project asks through.
    std::unique_ptr<loadOptionDialogs> loadOptionsDialogs;

    QString currentResultFileName() const override { return resultFileName; }
    // The result's name without touching the title (the automatic run names
    // its result before it is written).
    void setCurrentResultFileName(const QString &fileName) override { resultFileName = fileName; }

    // 70 % of the available area at +5, +5: the size a maximized window
    // returns to when it has no other normal geometry.
    static QRect restoredRect(const QRect &available);

    // Applies the stored tool-bar and dock layout ("WindowState" and the
    // docks' floating state and geometry); main calls it once after show().
    void restoreWindowLayout();

    // The state the enabling rules read, gathered from the project and the
    // window's widgets.
    windowState_t currentWindowState() const override;
    bool interfaceEnabled() const override { return uiEnabled; }

    // The language table: native names and codes.
    struct language_t {
        QString name;
        QString code;
    };
    static QVector<language_t> languageTable();

    // The commands whose operation comes with a later version of the window
    // log their name here (tests read it).

    uint64_t progressMaximum() const { return progressMax; }

signals:
    void loadOnStartup();

public slots:
    // frame and layout
    void toggleSize();
    void leftTabOption(int option);
    void leftTabResized();
    void toggleFullScreen();
    void toggleFullScreen2();
    void toggleFullScreen(bool fullScreen);
    void resetWindowLayout();
    void updateWindowTitle(QString fileName) override;
    void setTitle(QString mainPart, QString filePart);

    // enabling rules
    void setControlsEnabled(bool enabled) override;
    void updateUndoRedoActions(bool enabled) override;
    void setToneMappingControlsEnabled() override;

    // progress
    void startProgress(uint64_t max, bool useBreak) override; // resetProgress, then showProgress
    void resetProgress(uint64_t max) override;  // the counter and its maximum
    void showProgress(bool useBreak) override;  // the progress bar (and Break) shown and polled
    void updateProgress();
    void finishProgress() override;
    void requestBreak();
    void showImageSize() override;
    // Names the photo and monitor profiles in the status-bar buttons' tips.
    void showProfileTips();

    // colour management, language, logging
    void setupColorManagement();
    void fillMonitorProfileMenu();
    void showColorSpaceMenu();
    void languageChanged();
    void enableLogging();
    void showOptionsOnLoadSlot();
    void openWebHelp();

    // About, licence, updates
    void showAbout();
    void showQtLicenseWindow();
    void checkForUpdates();
    // The silent check at the end of the start; does nothing in the automatic
    // run, in tests or when "Misc/AutoCheckUpdates" is off.
    void startSilentUpdateCheck();

    // start, files, small slots
    void splashFinished(QWidget *splashWidget);
    void loadOnStartupSlot();
    void addFileToOpen(QString fname);
    void addFileToOpen_timeout();
    virtual void addDroppedImages(QStringList files);
    void notifyAboutExiftoolError();
    void handleQuit();
    void leftTabChanged(int n);
    void rightTabChanged(int n) override;
    void setBackgroundSlot();

    // Projects, dialogs and view modes.
    void newProject();
    void newProject(bool justClose) override;
    void closeProject();
    void showGenerateHDR();
    void showBatch();
    void toggleLayersMode();
    void showResultSlot();
    void splitViewModeChange();
    void showProgramOptions();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    // Enters a value typed into a focused value box and not entered yet (a
    // slider's, the Levels' clip percentages), with its history entry.
    void enterTypedValue();
    void buildFrame();
    void buildDocks();
    void buildTabs();
    void createProject();
    void loadDefaultSettings();
    void logStartupDiagnostics();
    void logLibraryVersions();
    void createActions();
    void createMenuBar();
    void createToolBars();
    void createStatusWidgets();
    void applyControlStates(const controlStates_t &c, bool enabled);
    void writeWindowSettings();
    QRect availableArea() const;
    bool inTitleDragArea(const QPoint &pos) const;
    QAction *makeAction(const QString &text, const char *icon, const char *objectName);

    QWidget *titleStrip = nullptr;
    QLabel *titleIcon = nullptr;
    QLabel *titleMain = nullptr;
    QLabel *titleFn = nullptr;
    QPushButton *minimizeButton = nullptr;
    QPushButton *sizeButton = nullptr;
    QPushButton *closeButton = nullptr;
    QWidget *toneMappingPage = nullptr;
    QWidget *postProcessingPage = nullptr;
    QWidget *toneMappingPanelArea = nullptr;
    QWidget *photoPanel = nullptr;
    QWidget *evPanel = nullptr;

    QPoint dragOffset;
    bool dragging = false;
    bool uiEnabled = true;
    bool exiftoolErrorShown = false;
    bool closeAfterSave = false; // a close waits for the save in progress
    bool closeDone = false;      // the window went through its close (closeEvent)
    int endingSignal = 0;        // the signal the program ends on (endOnSignal)
    uint64_t progressMax = 1;

    QString resultFileName;

    // Files handed over by the operating system, opened together 250 ms
    // after the last one arrived.
    QStringList filesToOpen;
    QTimer *filesToOpenTimer = nullptr;

public:
    QTimer *fileOpenTimer() const { return filesToOpenTimer; }

    // --- new project, stopping the workers (mainWindow_session.cpp; the end of an automatic run is
    //     windowAutomatic.h) ---
    // A close asked for while a result or project save runs waits for the
    // save: closing then would throw away the file the person asked for.
    // One asked for while the picture is turned or cropped waits as well
    // (the exit question's save would read the image being rewritten). The
    // saving roles and the transform call this when they have ended; true
    // when the window closes next.
    bool closeIfSaveEnded(bool failed) override;
    bool saveOrTransformRunning() const;
    // The program is asked to end by sig (SIGTERM, SIGINT, SIGHUP; see
    // platform/endSignals.h), which main hands over from the event loop. It
    // ends as it ends anyway, without asking anything: the automatic run
    // stops its work and ends as a run that failed; the window closes as its
    // close button closes it (a save under way ends first), minus the exit
    // question. The event loop then ends; main returns 128 + sig.
    void endOnSignal(int sig);
    // The signal the window ended on (0: none).
    int endedOnSignal() const { return endingSignal; }
    // Stops every worker cooperatively and waits for it; false when one had
    // to be waited for beyond its time limit.
    bool stopWorkers(bool closingWindow);
    // A message to the person (the batch log while a batch runs).
    void photoMessage(int kind, const QString &text) override;

public slots:
    void hdrGenerated() override;
    void showGenerateHDR(bool loading) override;

private:
    // Hands the project's messages to photoMessage (set before any photo is read).
    void connectProjectMessages();

    // --- HDR generation (mainWindow_generateHDR.cpp; the automatic run is windowAutomatic.h) ---
public:
    generateHDR *generateHdrDialog() override;
    generateHDR *existingHdrDialog() const override { return hdrDialog; }
    loadOptionDialogs *loadOptions() const override { return loadOptionsDialogs.get(); }
    QString proposedHdrPath() const;

    // --- layer mode, sampling, the tools wired to the history and transform
    //     roles, keyboard navigation (mainWindow_tools.cpp, mainWindow_keyboard.cpp) ---
public:

public slots:
    void regenerateLayersThumbs() override;
    void toggleSampleMode(int mode) override;
    void toggleSampleMode();
    void sampleTakenSlot(int mode, int extra, rgbDouble_t sampleValue);
    void switchUp();
    void switchDown();
    void showSampleValues(bool inImg, rgbDouble_t rgb, rgbDouble_t rgbHdr);
    // Marks the underexposed (en1) and overexposed (en2) areas of the
    // tone-mapped picture in the view (the levels panel's two boxes).
    void setMarkOverUnder(bool en1, bool en2);
    // A panel header clicked (isOpen: the panel was open); in the
    // Postprocessing tab one filter panel is open at a time.
    void rightTab_2_groupToggle(toolBox *obj, bool isOpen);
    void rightTab_3_groupToggle(toolBox *obj, bool isOpen);
    // Shows a layer's settings record in the panels (layer switch, undo,
    // samples taken).
    void showLayerSettings(int layer);

private:
    void rerenderAfterChange();
    void connectKeyboardNavigation();
    void connectHistoryAndTools();
    void switchPhotoBy(int direction);
    void connectPanelGroups();
    void showPanelGroup(QWidget *page, toolBox *panel, bool isOpen);
    // Releases the eyedroppers of every panel except the one of keepMode.
    void releaseSampleButtons(int keepMode);
    // --- tools and panels (mainWindow_view.cpp; what the view shows is the view
    //     role, windowView.h; the tone-mapping flow is the preview role, windowPreview.h) ---
public:
    QList<toolBox *> toneMappingPanels() const;
    QList<toolBox *> postProcessingPanels() const;

private:
    // Limits the tone curve's and the histogram's height to shares of the
    // Tone mapping tab's visible height, so that the sliders under them
    // show on a low screen.
    void fitPanelCanvases(int visibleHeight);
    void buildViews();
    void destroyViews();
    void connectPanels();
    void applyViewControlStates(const controlStates_t &c);
    void selectCurrentImageAfterReturn();

    int previousRightTab = 0;
    // --- the program options (mainWindow_programOptions.cpp); the batch's
    //     steps are the batch role's (windowBatch.h, member batchStep) ---
public:
    bool showProgramOptions(int tab) override;


private:
    QMainWindow *windowWidget() override { return this; }

    myDockWidget *rightDock = nullptr; // "Processing": HDR, tone mapping, post-processing

    // The batch dialog, made by the first Batch command and kept (a child of
    // the window, so it keeps its task list between showings).
    batch *batchDialog = nullptr;

    // Places where the pieces built elsewhere go. Each is an empty layout in
    // its tab or area until its widget is put there.
    QVBoxLayout *centralSlot = nullptr;        // the main image area
    QVBoxLayout *presetsSlot = nullptr;        // "Presets" tab
    QVBoxLayout *navigatorSlot = nullptr;      // "Navigator" tab
    QVBoxLayout *photoListSlot = nullptr;      // photo rows of the "Generate HDR" tab
    QVBoxLayout *evSelectionSlot = nullptr;    // EV selection under the photo rows
    QVBoxLayout *toneMappingSlot = nullptr;    // panels of the "Tone mapping" tab
    QVBoxLayout *postProcessingSlot = nullptr; // panels of the "Postprocessing" tab

    // Made once at construction and kept.
    about *aboutDialog = nullptr;
    qtLicense *qtLicenseDialog = nullptr;
    checkUpdates *updateCheck = nullptr;

    // Actions, in the order of the action table.
    QAction *newAct = nullptr, *addAct = nullptr, *removeAct = nullptr, *closeAct = nullptr,
            *generateHdrAct = nullptr, *loadProjectAct = nullptr, *saveProjectAct = nullptr, *saveAct = nullptr,
            *saveAsAct = nullptr, *externalEditorAct = nullptr, *savePreprocessedAct = nullptr,
            *batchAct = nullptr, *exitAct = nullptr, *copyAct = nullptr, *undoAct = nullptr, *redoAct = nullptr,
            *layersAct = nullptr, *zoom100Act = nullptr, *zoomFitAct = nullptr, *zoomOutAct = nullptr,
            *zoomInAct = nullptr, *maximizeWorkspaceAct = nullptr, *fullScreenAct = nullptr,
            *resetLayoutAct = nullptr, *beforeAct = nullptr, *resultAct = nullptr, *splitAct = nullptr;
    QAction *rotateCcwAct = nullptr, *rotateCwAct = nullptr, *rotate180Act = nullptr, *flipHorizontalAct = nullptr,
            *flipVerticalAct = nullptr, *cropAct = nullptr, *loadSettingsAct = nullptr,
            *saveSettingsAct = nullptr, *defaultSettingsAct = nullptr, *addPresetAct = nullptr,
            *userGroupsAct = nullptr, *revealPresetsAct = nullptr, *colorManagementAct = nullptr;
    QAction *inputProfileActs[5] = {};   // embedded, sRGB, Adobe RGB, Wide Gamut, Pro Photo
    QAction *monitorProfileActs[6] = {}; // by stored number: from file, sRGB, Adobe RGB, Apple RGB, Color Match, DCI-P3
    QAction *intentActs[4] = {};         // by Little CMS number: perceptual, relative, saturation, absolute
    QAction *programOptionsAct = nullptr, *optionsOnLoadAct = nullptr, *webHelpAct = nullptr,
            *aboutAct = nullptr, *checkUpdatesAct = nullptr;
    QList<QAction *> languageActs;
    QString languageInUse = QStringLiteral("en"); // the one this run shows
    QActionGroup *splitGroup = nullptr, *inputProfileGroup = nullptr, *monitorProfileGroup = nullptr,
                 *intentGroup = nullptr, *languageGroup = nullptr;

    QMenu *fileMenu = nullptr, *historyMenu = nullptr, *viewMenu = nullptr, *imageMenu = nullptr,
          *transformMenu = nullptr, *presetsMenu = nullptr, *layersMenu = nullptr, *settingsMenu = nullptr,
          *languageMenu = nullptr, *colorSettingsMenu = nullptr, *photoColorSpaceMenu = nullptr,
          *monitorProfileMenu = nullptr, *intentMenu = nullptr, *helpMenu = nullptr,
          *splitMenu = nullptr;

    QToolBar *fileToolBar = nullptr, *viewToolBar = nullptr, *settingsToolBar = nullptr, *miscToolBar = nullptr;

    // Status bar.
    QPushButton *photoProfileButton = nullptr;
    QPushButton *monitorProfileButton = nullptr;
    QLabel *sampleLabel = nullptr;
    QLabel *dimensionsCaption = nullptr;
    QLabel *dimensionsLabel = nullptr;
    myProgressBar *progressBar = nullptr;
    QTimer *progressTimer = nullptr;

    // Generate HDR tab buttons.
    QPushButton *newButton = nullptr, *addButton = nullptr, *removeButton = nullptr, *hdrButton = nullptr;


    generateHDR *hdrDialog = nullptr;  // made on first use, kept
    QString lastSavedHdrFile;          // the HDR file the last run wrote

    int sampleMode = 0;

    // The panels of the two processing tabs.
    windowPanels panels;

};


extern mainWindow *mainWindowInstance;

#endif // MAINWINDOW_H
