// The window's actions, menus and tool bars, the enabling rules on the real
// widgets, the frame modes, colour management, progress and the restored
// layout.

#include "documents/presetLibrary.h"
#include "app/outputNameAndLanguage.h"
#include "app/startup.h"
#include "imageio/exiftoolDaemon.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/myProgressBar.h"
#include "project/processingProject.h"
#include "widgets/myDockWidget.h"
#include "widgets/myQTabWidget.h"
#include "widgets/savePreprocessedDialog.h"
#include "widgets/zoomWidget.h"
#include "windowFixture.h"
#include "windowTestSupport.h"
#include "../imageio/writeFailure.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <atomic>
#include <lcms2.h>
#include <thread>

namespace {

// Writes a grey photo of the given size.
bool writePhoto(const QString &path, int width, int height, int grey)
{
    // Equal red, green and blue keep the photo neutral. save() is given no format, so the
    // extension of the path picks it, and it returns false when the file cannot be written.
    // Callers wrap the result in an ASSERT.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(grey, grey, grey));
    return image.save(path);
}

// The window's docks by object name.
myDockWidget *toolsDock(const mainWindow &w)
{
    return probe::find<myDockWidget>(w, "leftTabDock");
}
myDockWidget *processingDock(const mainWindow &w)
{
    // The object name says "right" wherever the dock sits: restartRestoresTheLayout moves this
    // dock to the left area and still finds it through here. The name identifies the dock, not its
    // place.
    return probe::find<myDockWidget>(w, "rightTabDock");
}

// The menu titles an action is reachable through ("File", "Image/Transform").
QStringList menuPaths(QAction *action, QMenuBar *bar)
{
    // One action can sit in several menus, so the paths are collected in a list, and callers ask
    // whether it contains the one they expect.
    QStringList paths;
    // A std::function and not a plain auto lambda, because the body calls itself by name for
    // submenus. The prefix is empty for a menu of the bar, so "File" gives "File" and "Transform"
    // below "Image" gives "Image/Transform".
    std::function<void(QMenu *, const QString &)> walk = [&](QMenu *menu, const QString &prefix) {
        const QString path = prefix.isEmpty() ? menu->title() : prefix + "/" + menu->title();
        for (QAction *a : menu->actions()) {
            if (a == action)
                paths.append(path);
            // A submenu is entered only when it carries a "menu" property that is true. An unset
            // property reads as false, so an action that sits solely in an unmarked submenu gets
            // no path and fails the table check. Menus directly on the bar need no such mark.
            if (a->menu() && a->menu()->property("menu").toBool())
                walk(a->menu(), path);
        }
    };
    // Entries of the bar without a menu of their own are passed over. Each remaining menu is
    // walked with an empty prefix, which makes its title the first part of the path.
    for (QAction *a : bar->actions())
        if (a->menu())
            walk(a->menu(), QString());
    return paths;
}

// What one action must look like in a freshly built window. everyActionHasItsTextShortcutAndMenu
// looks the action up by name and compares the other fields, so a new action is covered by adding
// a row.
struct actionRow {
    const char *name;      // object name
    const char *text;
    const char *shortcut;  // portable text, "" for none, null for a standard key checked apart
    const char *menu;      // menu path
    // Compared in both directions: true demands an icon, and false demands that there is none.
    bool icon;
};

// The rows describe the state before a photo is loaded, and several entries change later.
// "saveAct" has no shortcut and "saveAsAct" holds Ctrl+S here because Save is still disabled;
// enablingRulesReachTheWidgets shows Ctrl+S moving to Save once it is enabled. In the same way
// "generateHdrAct" becomes "LDR enhancement" with a single ordinary photo. A change to those rules
// may need a change in both places.
const actionRow actionTable[] = {
    {"newAct", "New...", "Ctrl+N", "File", true},
    {"addAct", "Add...", "Ctrl+A", "File", true},
    {"removeAct", "Remove", "Backspace", "File", true},
    {"closeAct", "Close", "Ctrl+W", "File", false},
    {"generateHdrAct", "Generate HDR", "Ctrl+G", "File", true},
    {"loadProjectAct", "Load project...", "", "File", false},
    {"saveProjectAct", "Save project...", "", "File", false},
    {"saveAct", "Save", "", "File", true},
    {"saveAsAct", "Save as...", "Ctrl+S", "File", true},
    {"externalEditorAct", "Open in external editor", "Ctrl+E", "File", true},
    {"savePreprocessedAct", "Save preprocessed input photos...", "", "File", false},
    {"batchAct", "Batch processing...", "Ctrl+B", "File", true},
    {"undoAct", "Undo", nullptr, "History", true},
    {"redoAct", "Redo", nullptr, "History", true},
    {"layersAct", "Enable layers", "Ctrl+L", "Layers", true},
    {"zoom100Act", "Actual size", "Z", "View", true},
    {"zoomFitAct", "Fit to workspace", "X", "View", true},
    {"zoomOutAct", "Zoom out", nullptr, "View", true},
    {"zoomInAct", "Zoom in", nullptr, "View", true},
    {"maximizeWorkspaceAct", "Maximize workspace", "F11", "View", false},
    {"fullScreenAct", "Full screen", "F", "View", false},
    {"resetLayoutAct", "Reset window layout", "", "View", false},
    {"beforeAct", "Photo before processing", "Ctrl+Left", "View", true},
    {"resultAct", "Result", "Ctrl+Right", "View", true},
    {"splitAct", "Before/after split view", "Ctrl+Up", "View", true},
    {"rotateCcwAct", "Rotate 90 CCW (left)", "Ctrl+[", "Image/Transform", true},
    {"rotateCwAct", "Rotate 90 CW (right)", "Ctrl+]", "Image/Transform", true},
    {"rotate180Act", "Rotate 180", "", "Image/Transform", true},
    {"flipHorizontalAct", "Horizontal flip", "", "Image/Transform", true},
    {"flipVerticalAct", "Vertical flip", "", "Image/Transform", true},
    {"cropAct", "Cropping, rotation, distortion and perspective", "Ctrl+T", "Image", true},
    {"loadSettingsAct", "Load tone mapping settings...", "", "Presets", false},
    {"saveSettingsAct", "Save tone mapping settings...", "", "Presets", false},
    {"defaultSettingsAct", "Default settings", "Ctrl+D", "Presets", true},
    {"addPresetAct", "Create preset from current settings", "Ctrl+P", "Presets", true},
    {"userGroupsAct", "Setup user preset groups...", "", "Presets", false},
    {"revealPresetsAct", "Reveal user preset files in the file manager", "", "Presets", false},
    {"colorManagementAct", "Color management", "", "Settings/Color settings", false},
    {"inputProfile0Act", "As embedded in input photo", "", "Settings/Color settings/Photo color space", false},
    {"monitorProfile1Act", "sRGB", "", "Settings/Color settings/Monitor color profile", false},
    {"intent2Act", "Saturation", "", "Settings/Color settings/Intent", false},
    {"programOptionsAct", "Program options...", "", "Settings", false},
    {"optionsOnLoadAct", "Show options when loading photos", "", "Settings", false},
    {"language_en", "English", "", "Settings/Language", false},
    {"webHelpAct", "Online documentation", "", "Help", true},
    {"aboutAct", "About", "", "Help", true},
    {"checkUpdatesAct", "Check for updates", "", "Help", false},
    {"exitAct", "Exit", "Ctrl+Q", "File", false},
};

// Receives the documentation address instead of a browser.
class urlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival. The test demands exactly one entry, so a command that opened its
    // page twice would be noticed.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls the handler by name through the meta-object system, so this has to be
    // a slot taking one QUrl, and the class needs Q_OBJECT. As the class lives in a .cpp file, the
    // .moc include at the end of the file is needed too.
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

TEST_F(mainWindowTest, everyActionHasItsTextShortcutAndMenu)
{
    mainWindow w;
    w.show();
    urlCatcher catcher;
    // From here openUrl() hands https addresses to the catcher, so triggering the help command
    // starts no browser. The handler is process-wide, which is why it is taken off again right
    // after the one trigger, while the catcher still exists.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    for (const actionRow &row : actionTable) {
        SCOPED_TRACE(row.name);
        auto *a = w.findChild<QAction *>(row.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), row.text);
        // A null shortcut skips the check, while "" goes through it and demands an empty key
        // sequence. The skipped rows are the undo, redo and zoom keys, which differ between
        // platforms and are compared with Qt's standard keys further down.
        if (row.shortcut) {
            EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText), row.shortcut);
        }
        // The paths are listed in the failure text, so that a moved action shows at once where it
        // went.
        EXPECT_TRUE(menuPaths(a, w.menuBar()).contains(row.menu)) << menuPaths(a, w.menuBar()).join(", ").toStdString();
        EXPECT_EQ(!a->icon().isNull(), row.icon);
    }
    probe::action(w, "webHelpAct")->trigger();
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].path(), "/documentation/");
    // The two literals are joined by the compiler, which works only while LUMIDRA_VERSION is a
    // macro that expands to a string literal.
    EXPECT_EQ(catcher.urls[0].query(), "v=" LUMIDRA_VERSION);

    // A QKeySequence made from a standard key holds the platform's primary binding, so these
    // checks hold without naming the keys.
    EXPECT_EQ(probe::action(w, "undoAct")->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(probe::action(w, "redoAct")->shortcut(), QKeySequence(QKeySequence::Redo));
    EXPECT_EQ(probe::action(w, "zoomOutAct")->shortcut(), QKeySequence(QKeySequence::ZoomOut));
    QAction *zoomIn = probe::action(w, "zoomInAct");
    // The first entry of the list is the primary shortcut, the one a menu displays, so the order
    // of the list matters here and not just its content.
    EXPECT_EQ(zoomIn->shortcuts().first(), QKeySequence(QKeySequence::ZoomIn));
    // "Zoom in" answers both zoom-in keys; "Copy to clipboard" is never shown.
    EXPECT_TRUE(zoomIn->shortcuts().contains(QKeySequence("Ctrl+=")));
    // Should a platform's standard zoom-in key be Ctrl+= itself, a single entry would satisfy both
    // checks above. The size makes sure there are really two.
    EXPECT_GE(zoomIn->shortcuts().size(), 2);
    QAction *copy = probe::action(w, "copyAct");
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isVisible());
    EXPECT_EQ(copy->shortcut(), QKeySequence("Ctrl+C"));
    QMenu *languages = probe::menu(w, "languageMenu");
    ASSERT_NE(languages, nullptr);
    // No translation ships with the program: English alone is offered.
    ASSERT_EQ(languages->actions().size(), 1);
    EXPECT_EQ(languages->actions().first()->objectName(), "language_en");
    EXPECT_TRUE(w.findChild<QAction *>("language_en")->isChecked());
    EXPECT_EQ(w.findChild<QShortcut *>("loggingShortcut")->key(), QKeySequence("Ctrl+Shift+F1"));

    // The exit command closes the window through its close handler (which
    // leaves the window disabled while the workers stop).
    ASSERT_TRUE(w.isVisible());
    // This comes last because closing leaves the window disabled, and nothing after it could use
    // the widgets. Visibility is asserted first, since a window that was never shown would pass
    // the check that follows.
    probe::action(w, "exitAct")->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.isEnabled());
}

TEST_F(mainWindowTest, menusToolBarsAndStatusBarInOrder)
{
    mainWindow w;
    QStringList titles;
    // The actions of the bar come in display order, so comparing the whole list catches a moved,
    // missing or additional menu alike.
    for (QAction *a : w.menuBar()->actions())
        titles.append(a->text());
    EXPECT_EQ(titles, (QStringList{"File", "History", "View", "Image", "Presets", "Layers", "Settings", "Help"}));
    // Turns a tool bar into a list of object names with "|" for each separator, so that grouping
    // is compared along with order. A null tool bar gives an empty list, which makes the
    // comparison fail with a readable difference and not crash.
    auto names = [](QToolBar *bar) {
        QStringList out;
        if (!bar)
            return out;
        for (QAction *a : bar->actions())
            out.append(a->isSeparator() ? "|" : a->objectName());
        return out;
    };
    EXPECT_EQ(names(probe::toolBar(w, "fileToolBar")),
              (QStringList{"newAct", "addAct", "removeAct", "|", "generateHdrAct", "|", "saveAct", "saveAsAct",
                           "externalEditorAct", "copyAct", "|", "batchAct"}));
    EXPECT_EQ(names(probe::toolBar(w, "viewToolBar")), (QStringList{"splitAct", "beforeAct", "resultAct"}));
    EXPECT_EQ(names(probe::toolBar(w, "settingsToolBar")), (QStringList{"undoAct", "redoAct", "defaultSettingsAct"}));
    EXPECT_EQ(names(probe::toolBar(w, "miscToolBar")), (QStringList{"layersAct"}));
    QTabWidget *processing = probe::processingTabs(w), *tools = probe::toolsTabs(w);
    myDockWidget *leftDock = toolsDock(w), *rightDock = processingDock(w);
    // The pointers are used without further tests below, so a missing widget has to end the test
    // here.
    ASSERT_TRUE(processing && tools && leftDock && rightDock);
    // The processing tabs ("mainTab") are in the Processing dock, the tools
    // tabs in the Tools dock.
    EXPECT_TRUE(rightDock->isAncestorOf(processing));
    EXPECT_TRUE(leftDock->isAncestorOf(tools));
    // The current tab carries its name, the others their number.
    EXPECT_EQ(processing->tabText(0), "   1: Generate HDR   ");
    EXPECT_EQ(processing->tabText(1), "   2   ");
    EXPECT_EQ(processing->tabText(2), "   3   ");
    EXPECT_EQ(tools->tabText(0), "Presets");
    EXPECT_EQ(tools->tabText(1), "History");
    EXPECT_EQ(tools->tabText(2), "Navigator");
    EXPECT_EQ(leftDock->windowTitle(), "Tools");
    EXPECT_EQ(rightDock->windowTitle(), "Processing");
    EXPECT_NE(leftDock->titleBarWidget(), nullptr);
    QLabel *sampleLabel = probe::find<QLabel>(w, "sampleLabel");
    QLabel *dimensionsLabel = probe::find<QLabel>(w, "dimensionsLabel");
    QLabel *panoramaMark = probe::find<QLabel>(w, "panoramaMark");
    auto *progressBar = probe::find<myProgressBar>(w, "progressBar");
    auto *breakButton = probe::find<QPushButton>(w, "breakButton");
    ASSERT_TRUE(sampleLabel && dimensionsLabel && panoramaMark && progressBar && breakButton);
    EXPECT_EQ(sampleLabel->text(), "[R:000%, G:000%, B:000%]  ");
    EXPECT_EQ(dimensionsLabel->text(), "0x0");
    // This window is never shown, so isVisible() would be false for every widget in it.
    // isVisibleTo(&w) asks whether the widget would appear if the window did, which is what makes
    // these three checks mean something.
    EXPECT_FALSE(progressBar->isVisibleTo(&w));
    EXPECT_FALSE(breakButton->isVisibleTo(&w));
    EXPECT_FALSE(panoramaMark->isVisibleTo(&w));

    // The photo-panel buttons trigger their actions.
    auto *newButton = probe::find<QPushButton>(w, "newButton");
    ASSERT_NE(newButton, nullptr);
    // A click on a disabled button does nothing, and neither does triggering a disabled action.
    // Both are enabled by hand, so the check covers the connection from button to action whatever
    // the enabling rules say at this moment.
    probe::action(w, "newAct")->setEnabled(true);
    newButton->setEnabled(true);
    // With a photo in the project a new project asks first.
    w.project->photos.append(photoInfo_t());
    QTest::mouseClick(newButton, Qt::LeftButton);
    ASSERT_FALSE(messages.empty());
    // The question stands in for the action itself: its text in the recorded messages proves that
    // the click reached "newAct".
    EXPECT_EQ(messages.back().text, "Are you sure you want to start a new project?");
    // Takes the placeholder photo out again, so that the window is destroyed with an empty
    // project.
    w.project->photos.clear();
}

TEST_F(mainWindowTest, projectAndServicesExistFromTheStart)
{
    mainWindow w;
    ASSERT_NE(w.project, nullptr);
    EXPECT_FALSE(w.startupError);
    EXPECT_TRUE(w.project->sessionDirExists());
    EXPECT_NE(w.project->exiftool, nullptr);
    EXPECT_NE(w.project->lensDb, nullptr);
    // Taken before the second window exists, to be compared with that window's folder and to be
    // checked again after it is gone.
    const QString session = w.project->sessionDirPath();
    {
        // Two windows alive at once must not share a session folder. The inner scope then destroys
        // the second one, and the check after it makes sure its cleanup did not take the first
        // window's folder along.
        mainWindow other;
        EXPECT_NE(other.project->sessionDirPath(), session);
    }
    EXPECT_TRUE(QDir(session).exists());
}

TEST_F(mainWindowTest, missingDefaultSettingsIsAStartupError)
{
    // The file exists but is empty, so the case tested is a settings file that does not load, not
    // a path that leads nowhere. The error text is the same one that
    // startupFailureEndsTheProgramWithMinusOne looks for in the log.
    const QString empty = testSupport::freshDir() + "/default.lmsx";
    ASSERT_TRUE(testSupport::writeFile(empty, ""));
    // Has to be set before the window is built, since startupError is already decided when the
    // constructor returns.
    options->misc.defaultToneMappingSettings = empty;
    mainWindow w;
    EXPECT_TRUE(w.startupError);
    EXPECT_EQ(w.startupErrorText, "Failed to load default tone mapping settings - bad installation");
}

TEST_F(mainWindowTest, exiftoolFailureIsReportedOnce)
{
    mainWindow w;
    // The signal is emitted by hand, so no failing exiftool is needed. Two emissions have to leave
    // a single box, as a daemon may fail more than once in a session.
    emit w.project->exiftool->showError();
    emit w.project->exiftool->showError();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Warning));
    // Only the beginning is compared. What follows the opening italic tag is the cause, and that
    // depends on the machine.
    EXPECT_TRUE(messages[0].text.startsWith(
        "Exiftool failed to initialize. EXIF transfer and color space extraction are disabled!<br><br><i>"));

    // Without exiftool the notice names the cause, and gives no advice about
    // the files of an exiftool that is not there.
    const QByteArray path = qgetenv("PATH");
    // The search path becomes one freshly made folder, so exiftool cannot be found there even on a
    // machine that has it installed.
    qputenv("PATH", QFile::encodeName(testSupport::freshDir("no-programs")));
    {
        mainWindow missing;
        // Put back as soon as the window is built: the search has taken place by then, and the
        // rest of the test runs with the normal path.
        qputenv("PATH", path);
        messages.clear();
        emit missing.project->exiftool->showError();
        // A new window reports again although the first one already did, so the limit of one
        // notice holds per window and not for the whole process.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.contains("exiftool was not found")) << messages[0].text.toStdString();
        EXPECT_FALSE(messages[0].text.contains("clear Exiftool's files")) << messages[0].text.toStdString();
    }
    qputenv("PATH", path);
    messages.clear();

    // Set before the third window is built, so that the window lives in automatic mode from its
    // construction on. The messages were emptied just above, so a box from this window would be
    // the only entry.
    startParams.autoProcess = true;
    mainWindow automatic;
    emit automatic.project->exiftool->showError();
    EXPECT_TRUE(messages.empty()) << "no box in the automatic run";
}

TEST_F(mainWindowTest, enablingRulesReachTheWidgets)
{
    // The option decides between New and Add while the project is empty, so it is fixed here and
    // not left to its default.
    options->newProject.showFileOpen = false;
    mainWindow w;
    w.show();
    QTabWidget *tabs = probe::processingTabs(w);
    myDockWidget *leftDock = toolsDock(w);
    auto *addButton = probe::find<QPushButton>(w, "addButton");
    auto *hdrButton = probe::find<QPushButton>(w, "hdrButton");
    ASSERT_TRUE(tabs && leftDock && addButton && hdrButton);
    // Looks the action up afresh at each use. The loop below asserts once that the names exist, so
    // later uses can dereference the result directly.
    auto act = [&w](const char *name) { return probe::action(w, name); };
    for (const char *name : {"newAct", "addAct", "closeAct", "generateHdrAct", "saveAct", "saveAsAct", "undoAct",
                             "redoAct", "exitAct", "loadProjectAct", "zoomInAct", "colorManagementAct", "batchAct",
                             "userGroupsAct", "loadSettingsAct", "aboutAct", "checkUpdatesAct", "savePreprocessedAct"})
        ASSERT_NE(act(name), nullptr) << name;

    // No photos, no file dialog first: New off, Add on, on any page.
    for (int tab : {0, 1, 2}) {
        ASSERT_TRUE(probe::showProcessingTab(w, tab)) << tab;
        EXPECT_FALSE(act("newAct")->isEnabled()) << tab;
        EXPECT_TRUE(act("addAct")->isEnabled()) << tab;
    }
    // With the file dialog first (the rules are applied again as the page
    // changes).
    options->newProject.showFileOpen = true;
    ASSERT_TRUE(probe::showProcessingTab(w, 0));
    EXPECT_TRUE(act("newAct")->isEnabled());
    EXPECT_EQ(act("newAct")->text(), "New...");
    EXPECT_FALSE(act("addAct")->isEnabled());
    EXPECT_FALSE(addButton->isEnabled());
    // Back to false before photos come in, which is why the text checked after loading is "New"
    // without the dots.
    options->newProject.showFileOpen = false;

    // One checked photo that is not an HDR file: "LDR enhancement".
    const QString dir = testSupport::freshDir("enablingRules");
    ASSERT_TRUE(writePhoto(dir + "/first.png", 160, 128, 90));
    w.addDroppedImages({dir + "/first.png"});
    // Loading goes on after addDroppedImages() returns, so the photo list and the action texts may
    // be read only after this wait.
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 1);
    EXPECT_EQ(w.project->photos.first().included, 1);
    EXPECT_EQ(act("generateHdrAct")->text(), "LDR enhancement");
    EXPECT_EQ(hdrButton->text(), "LDR enhancement");
    EXPECT_TRUE(act("generateHdrAct")->isEnabled());
    EXPECT_TRUE(act("closeAct")->isEnabled());
    EXPECT_EQ(act("newAct")->text(), "New");

    // Save disabled: Ctrl+S goes to "Save as".
    EXPECT_FALSE(act("saveAct")->isEnabled());
    // Ctrl+S belongs to one action at a time. Qt treats a key shared by two enabled actions as
    // ambiguous and triggers neither, so Save gives the key up while it is disabled, and "Save as"
    // moves to Ctrl+Shift+S when Save takes it back.
    EXPECT_TRUE(act("saveAct")->shortcut().isEmpty());
    EXPECT_EQ(act("saveAsAct")->shortcut(), QKeySequence("Ctrl+S"));
    // The state a finished tone mapping would leave is set directly, which spares the test the
    // processing. Plain fields notify nobody, so the actions follow only when the page change
    // below applies the rules.
    w.project->hdrState.resultValid = true;
    // Aligned photos can be written (the operation below).
    w.project->hdrState.aligned = true;
    w.setCurrentResultFileName("/out/result.jpg");
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    EXPECT_TRUE(act("saveAct")->isEnabled());
    EXPECT_EQ(act("saveAct")->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(act("saveAsAct")->shortcut(), QKeySequence("Ctrl+Shift+S"));
    EXPECT_TRUE(leftDock->isVisible()) << "tools dock on the tone-mapping page with an image";

    // While an operation runs (here the aligned photos being written)
    // everything listed is off, Undo/Redo included, and the shortcuts stay as
    // they were.
    w.history->clearHistory();
    w.history->doAddToHistory("a");
    w.history->doAddToHistory("b");
    // Row 1 has a neighbour on each side: row 0 to undo to and row 2, the entry "b", to redo to.
    // Both commands are therefore enabled before the operation starts, and finding them disabled
    // during it proves something.
    w.findChild<QListWidget *>("historyList")->setCurrentRow(1);
    EXPECT_TRUE(act("undoAct")->isEnabled());
    EXPECT_TRUE(act("redoAct")->isEnabled());
    ASSERT_TRUE(act("savePreprocessedAct")->isEnabled());
    // The hook replaces the dialog's modal loop, which would otherwise wait for a person. Its
    // result of 1 is QDialog::Accepted, so the command goes on to write the photos.
    savePreprocessedDialog::setExecHook([](savePreprocessedDialog *) { return 1; });
    act("savePreprocessedAct")->trigger();
    // Removed as soon as the trigger has returned, because the hook is static and would answer for
    // dialogs in later tests as well.
    savePreprocessedDialog::setExecHook(nullptr);
    // Checked directly after the trigger, before the test waits for anything. The disabled state
    // has to be in place when the command returns, not some time later.
    EXPECT_FALSE(w.interfaceEnabled());
    for (const char *name : {"newAct", "addAct", "closeAct", "saveAct", "saveAsAct", "undoAct", "redoAct", "exitAct",
                             "loadProjectAct", "zoomInAct", "colorManagementAct"})
        EXPECT_FALSE(act(name)->isEnabled()) << name;
    EXPECT_FALSE(tabs->isEnabled());
    // Save is disabled now too, yet keeps its key, unlike at the start of the test. Shortcuts are
    // reassigned by the state of the project and not by a passing operation, so they do not jump
    // about while one runs.
    EXPECT_EQ(act("saveAct")->shortcut(), QKeySequence("Ctrl+S"));
    ASSERT_TRUE(waitFor([&w] { return w.interfaceEnabled(); }));
    EXPECT_TRUE(act("exitAct")->isEnabled());

    // Undo and Redo walk the history rows.
    act("undoAct")->trigger();
    EXPECT_EQ(w.history->currentRow(), 0);
    EXPECT_FALSE(act("undoAct")->isEnabled());
    // Called on the history itself, because the action is disabled at row 0 and triggering it
    // would do nothing. The history has to stop at its first row on its own.
    w.history->undo();
    EXPECT_EQ(w.history->currentRow(), 0);
    // Two steps, from row 0 over row 1 to row 2. Row 2 is the last one, so Redo is off afterwards.
    act("redoAct")->trigger();
    act("redoAct")->trigger();
    EXPECT_EQ(w.history->currentRow(), 2);
    EXPECT_FALSE(act("redoAct")->isEnabled());

    // Batch follows the interface; the user preset groups follow the other
    // settings commands.
    EXPECT_TRUE(act("batchAct")->isEnabled());
    EXPECT_TRUE(act("userGroupsAct")->isEnabled());
    // Compared with each other and not just with true, so that the two stay tied if the rule
    // behind them changes.
    EXPECT_EQ(act("userGroupsAct")->isEnabled(), act("loadSettingsAct")->isEnabled());
    // About and the update check follow the interface.
    for (const char *name : {"aboutAct", "checkUpdatesAct"})
        EXPECT_TRUE(act(name)->isEnabled()) << name;
    freeWindowProject(w);
}

TEST_F(mainWindowTest, maximizeWorkspaceAndFullScreen)
{
    mainWindow w;
    w.show();
    QToolBar *fileToolBar = probe::toolBar(w, "fileToolBar");
    QAction *maximizeWorkspace = probe::action(w, "maximizeWorkspaceAct");
    QAction *fullScreen = probe::action(w, "fullScreenAct");
    myDockWidget *leftDock = toolsDock(w), *rightDock = processingDock(w);
    ASSERT_TRUE(fileToolBar && maximizeWorkspace && fullScreen && leftDock && rightDock);
    // An empty photo record and a result flag are enough for the rules to show the Tools dock on
    // the tone-mapping page. Without them it would be hidden from the start, and the dock checks
    // below would say nothing about the frame modes.
    w.project->photos.append(photoInfo_t());
    w.project->hdrState.resultValid = true;
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    // The tool bar has to be visible beforehand, or finding it hidden after the trigger would
    // prove nothing.
    ASSERT_TRUE(fileToolBar->isVisible());

    // This mode hides the tool bars and the status bar and leaves both docks. Full screen, further
    // down, hides the docks as well. Each mode is switched on and off again before the next, so
    // each starts from the ordinary layout.
    maximizeWorkspace->trigger();
    EXPECT_TRUE(maximizeWorkspace->isChecked());
    EXPECT_FALSE(fileToolBar->isVisible());
    EXPECT_FALSE(w.statusBar()->isVisible());
    EXPECT_TRUE(rightDock->isVisible()) << "the Processing dock stays";
    EXPECT_TRUE(leftDock->isVisible());
    maximizeWorkspace->trigger();
    EXPECT_FALSE(maximizeWorkspace->isChecked());
    EXPECT_TRUE(fileToolBar->isVisible());
    EXPECT_TRUE(w.statusBar()->isVisible());

    fullScreen->trigger();
    EXPECT_TRUE(fullScreen->isChecked());
    EXPECT_FALSE(rightDock->isVisible());
    EXPECT_FALSE(leftDock->isVisible());
    EXPECT_FALSE(fileToolBar->isVisible());
    // Leaving full screen has to bring back the docks that were visible before it, not only the
    // frame of the window.
    fullScreen->trigger();
    EXPECT_TRUE(rightDock->isVisible());
    EXPECT_TRUE(leftDock->isVisible());
    freeWindowProject(w);
}

TEST_F(mainWindowTest, resetLayoutBringsBackDocksAndForgetsDialogPlaces)
{
    mainWindow w;
    w.setMinimumSize(100, 100);
    w.show();
    myDockWidget *leftDock = toolsDock(w), *rightDock = processingDock(w);
    ASSERT_TRUE(leftDock && rightDock);
    w.project->photos.append(photoInfo_t());
    w.project->hdrState.resultValid = true;
    // A stored place and a maximized flag for one dialog, so that the reset has something to
    // forget. Without these values the checks at the end would pass on empty settings.
    platformSettings()->setValue("Batch/WindowGeometry", QRect(1, 2, 300, 200));
    platformSettings()->setValue("Batch/WindowMaximized", true);
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    ASSERT_TRUE(leftDock->isVisible());
    leftDock->close();
    // isClosed() is separate from visibility. The rules also hide this dock on other pages, and
    // only the closed mark tells them that the user put it away and that it must not be shown
    // again.
    EXPECT_TRUE(leftDock->isClosed());
    // Back on the tone-mapping page, where the rules would show the Tools dock.
    ASSERT_TRUE(probe::showProcessingTab(w, 0));
    ASSERT_TRUE(probe::showProcessingTab(w, 1));
    EXPECT_FALSE(leftDock->isVisible()) << "a dock the user closed stays closed";
    // The second kind of disorder the reset has to undo: one dock is closed, the other floats free
    // of the window.
    rightDock->setFloating(true);

    probe::action(w, "resetLayoutAct")->trigger();
    EXPECT_TRUE(leftDock->isVisible());
    EXPECT_FALSE(rightDock->isFloating());
    EXPECT_TRUE(w.windowMaximized);
    auto s = platformSettings();
    // Only the Batch group was filled above; the others must hold nothing either. A missing key
    // reads as a null rectangle and as false, so a removed value and an emptied one both pass.
    for (const char *group : {"GenerateHDR/LensCorrection", "GenerateHDR/GhostRemoval", "Alignment", "LoadRAW", "Batch"}) {
        EXPECT_TRUE(s->value(QString(group) + "/WindowGeometry").toRect().isNull()) << group;
        EXPECT_FALSE(s->value(QString(group) + "/WindowMaximized").toBool()) << group;
    }
    freeWindowProject(w);
}

TEST_F(mainWindowTest, restartRestoresTheLayout)
{
    // Lies well inside the 4000 by 3000 screen passed further down, so a correct restart gives
    // back exactly this rectangle.
    const QRect placed(30, 40, 960, 640);
    {
        // The inner scope destroys the first window before the second is built, as a restart
        // would. What passes from one to the other goes through the stored settings.
        mainWindow w;
        w.setGeometry(placed);
        w.show();
        // Adding a tool bar that the window already has moves it, and the same holds for the dock
        // on the next line. Both end up away from their usual areas, so a window that restored
        // nothing would fail.
        w.addToolBar(Qt::BottomToolBarArea, probe::toolBar(w, "miscToolBar"));
        w.addDockWidget(Qt::LeftDockWidgetArea, processingDock(w));
        // Closing is the step that stores the geometry and the layout, so it has to succeed before
        // the window goes out of scope.
        ASSERT_TRUE(w.close());
    }
    mainWindow w;
    auto s = platformSettings();
    // The start geometry is computed from stored values and screen rectangles given as arguments,
    // so the outcome does not depend on the screen of the machine that runs the test.
    const startGeometry_t g = computeStartGeometry(s->value("WindowMaximized").toBool(),
                                                   s->value("WindowGeometry").toRect(), QRect(0, 0, 4000, 3000),
                                                   QRect(0, 0, 4000, 3000));
    EXPECT_EQ(g.geometry, placed);
    w.setGeometry(g.geometry);
    w.show();
    // The geometry is set and the window shown before the layout is restored, so that docks and
    // tool bars are placed in a window that already has its final size.
    w.restoreWindowLayout();
    EXPECT_EQ(w.toolBarArea(probe::toolBar(w, "miscToolBar")), Qt::BottomToolBarArea);
    EXPECT_EQ(w.dockWidgetArea(processingDock(w)), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(processingDock(w)->isVisible());
}

TEST_F(mainWindowTest, colorManagementChoices)
{
    // Set before the window is built, so that the first trigger switches colour management on.
    options->colorManagement.enabled = false;
    mainWindow w;
    QAction *colorManagement = probe::action(w, "colorManagementAct");
    auto *photoProfileButton = probe::find<QPushButton>(w, "photoProfileButton");
    ASSERT_TRUE(colorManagement && photoProfileButton);
    // The monitor profile choices by stored number (0 "From file", 1 sRGB ...).
    auto monitorProfile = [&w](int i) { return probe::action(w, QString("monitorProfile%1Act").arg(i)); };
    // The numbers used below: 0 opens the file dialog, 1 is the fallback, and 3 stands for a
    // choice that is neither.
    for (int i : {0, 1, 3})
        ASSERT_NE(monitorProfile(i), nullptr) << i;
    // Without photos the switch changes the setting without a question.
    colorManagement->trigger();
    EXPECT_TRUE(options->colorManagement.enabled);
    EXPECT_TRUE(options->colorManagement.bpCompensation);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(photoProfileButton->isVisibleTo(&w));

    probe::action(w, "inputProfile2Act")->trigger();
    EXPECT_EQ(options->colorManagement.inputProfile, 2);
    probe::action(w, "intent2Act")->trigger(); // "Saturation" is Little CMS intent 2
    EXPECT_EQ(options->colorManagement.intent, 2);
    monitorProfile(3)->trigger();
    EXPECT_EQ(options->colorManagement.outputProfile, 3);

    // "From file", cancelled: no custom profile, sRGB.
    dialogAnswer = QStringList();
    monitorProfile(0)->trigger();
    EXPECT_TRUE(options->colorManagement.customMonitorProfile.isEmpty());
    // Profile 3 was set just before, so this shows that cancelling goes to sRGB and does not
    // return to the earlier choice.
    EXPECT_EQ(options->colorManagement.outputProfile, 1);
    EXPECT_EQ(monitorProfile(0)->text(), "From file: ...");
    // The click has already moved the check mark to "From file", so the mark has to be moved on to
    // sRGB by the program for the menu to agree with the setting.
    EXPECT_TRUE(monitorProfile(1)->isChecked());

    // "From file" with an existing profile.
    const QString profile = testSupport::freshDir() + "/screen.icc";
    ASSERT_TRUE(QFile::copy(processingProject::stockProfilePath("AppleRGB.icc"), profile));
    dialogAnswer = QStringList{profile};
    monitorProfile(0)->trigger();
    EXPECT_EQ(options->colorManagement.customMonitorProfile, profile);
    EXPECT_EQ(options->colorManagement.outputProfile, 0);
    EXPECT_EQ(monitorProfile(0)->text(), "From file: screen.icc");

    // With a photo the switch asks first; No keeps everything.
    messages.clear();
    // Back to a profile that needs no file before the switch itself is tested.
    monitorProfile(1)->trigger();
    w.project->photos.append(photoInfo_t());
    messageAnswer = styledMessageBox::No;
    colorManagement->trigger();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Confirmation));
    EXPECT_EQ(messages[0].text, "Disabling color management requires closing the current project. Continue?");
    EXPECT_TRUE(options->colorManagement.enabled);
    // A checkable action flips its mark before it emits triggered(), so it is already unchecked
    // when the question appears. Answering No has to set the mark again, not only leave the option
    // alone.
    EXPECT_TRUE(colorManagement->isChecked());
    messageAnswer = styledMessageBox::Yes;
    colorManagement->trigger();
    EXPECT_FALSE(options->colorManagement.enabled);
    // Switching off closes the project, so no preset thumbnail may still be in the making for it
    // afterwards.
    EXPECT_FALSE(w.settings->presets()->thumbnailsRunning());
    EXPECT_FALSE(photoProfileButton->isVisibleTo(&w));
    freeWindowProject(w);
}

namespace {

// Profile files a person may pick as the monitor profile that cannot serve
// as one: a grey and a CMYK profile, a camera profile that converts from its
// device only, a file that is no profile, an empty one, and an sRGB profile
// cut short after its header.
QByteArray savedProfile(cmsHPROFILE p)
{
    // Takes over the handle and closes it even when saving fails, so callers can pass a newly
    // created profile without keeping it. A null handle or a failed save gives an empty array.
    // Little CMS is asked twice: with a null buffer it only reports the size needed, and the
    // second call fills a buffer of that size.
    cmsUInt32Number n = 0;
    QByteArray bytes;
    if (p && cmsSaveProfileToMem(p, nullptr, &n)) {
        bytes.resize(int(n));
        cmsSaveProfileToMem(p, bytes.data(), &n);
    }
    if (p)
        cmsCloseProfile(p);
    return bytes;
}
QByteArray grayProfile()
{
    // The curve stays the property of the caller when a profile is made from it, so it is freed
    // here, after the profile has been written to memory and closed.
    cmsToneCurve *g = cmsBuildGamma(nullptr, 2.2);
    const QByteArray bytes = savedProfile(cmsCreateGrayProfile(cmsD50_xyY(), g));
    cmsFreeToneCurve(g);
    return bytes;
}
QByteArray cmykProfile()
{
    // An sRGB profile relabelled as CMYK: it opens and names its colour
    // space CMYK.
    QByteArray bytes = savedProfile(cmsCreate_sRGBProfile());
    // Bytes 16 to 19 of an ICC header hold the signature of the data colour space. Four characters
    // replace four, so the offsets of the tags behind the header still hold. The length test keeps
    // a failed save, which gives an empty array, from being patched.
    if (bytes.size() > 20)
        bytes.replace(16, 4, "CMYK");
    return bytes;
}

} // namespace

// A monitor profile picked through "From file" that cannot serve is named in
// an error, and the display falls back to sRGB: the menu shows sRGB and the
// transforms are made with it, from the photo colour space as set (Adobe
// RGB here), not left unmade or quietly made from sRGB for everything.
TEST_F(mainWindowTest, anUnusableMonitorProfileFallsBackToSrgb)
{
    // The options are set before the window is built, so its first transforms already use Adobe
    // RGB as the photo space and profile 3 for the monitor.
    options->colorManagement.enabled = true;
    options->colorManagement.inputProfile = 2; // Adobe RGB
    options->colorManagement.outputProfile = 3;
    options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    mainWindow w;
    auto *monitorButton = probe::find<QPushButton>(w, "monitorProfileButton");
    ASSERT_NE(monitorButton, nullptr);
    // Adobe RGB to sRGB, as the transforms should give it.
    const uint8_t colour[3] = {90, 160, 60};
    uint8_t expected[3] = {};
    {
        cmsHPROFILE in = cmsOpenProfileFromFile(
            QFile::encodeName(processingProject::stockProfilePath("AdobeRGB1998.icc")).constData(), "r");
        cmsHPROFILE out = cmsOpenProfileFromFile(
            QFile::encodeName(processingProject::stockProfilePath("sRGB.icm")).constData(), "r");
        ASSERT_TRUE(in && out);
        // The reference comes from Little CMS directly, with the same intent as the options and
        // with black point compensation. It is independent of the project's own transforms, so an
        // error in those cannot hide in the expected value.
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
        ASSERT_NE(t, nullptr);
        cmsDoTransform(t, colour, expected, 1);
        cmsDeleteTransform(t);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
    }
    // If the conversion left the colour as it was, a transform from sRGB to sRGB would pass all
    // the comparisons below. This makes sure that the wrong photo space would show.
    ASSERT_NE(QByteArray(reinterpret_cast<const char *>(expected), 3),
              QByteArray(reinterpret_cast<const char *>(colour), 3));
    const QByteArray srgb = savedProfile(cmsCreate_sRGBProfile());
    // Each row gives the file name, its content and the reason the error has to state. Both the
    // reason and the name reappear in the expected message.
    const struct {
        const char *name;
        QByteArray bytes;
        const char *why;
    } cases[] = {
        {"gray.icc", grayProfile(), "The color profile is not RGB."},
        {"cmyk.icc", cmykProfile(), "The color profile is not RGB."},
        {"camera.icc",
         testSupport::oneWayRgbProfile(processingProject::stockProfilePath("AppleRGB.icc"), true, "Camera"),
         "The color profile converts colors from the device only, not to it."},
        {"notes.icc", QByteArray("not a colour profile at all"), "The color profile cannot be read."},
        {"empty.icm", QByteArray(), "The color profile cannot be read."},
        {"cut short.icc", srgb.left(srgb.size() * 2 / 3), "The color profile cannot be read."},
    };
    const QString dir = testSupport::freshDir("monitorProfiles");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.name;
        ASSERT_TRUE(testSupport::writeFile(path, c.bytes));
        // Each round starts from a working profile other than sRGB. Otherwise the fallback of the
        // previous round would still be in force, and the checks for profile 1 would pass even if
        // this refusal changed nothing.
        probe::action(w, "monitorProfile3Act")->trigger(); // Apple RGB
        messages.clear();
        dialogAnswer = QStringList{path};
        probe::action(w, "monitorProfile0Act")->trigger();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
        // The reason fills %1 and the bare file name fills %2, so a person with several profiles
        // learns which one was refused and why.
        EXPECT_EQ(messages[0].text, QString("Error while loading monitor color profile.<br><br>%1<br><br>%2")
                                        .arg(c.why, c.name));
        EXPECT_EQ(options->colorManagement.outputProfile, 1);
        EXPECT_TRUE(options->colorManagement.customMonitorProfile.isEmpty());
        EXPECT_TRUE(probe::action(w, "monitorProfile1Act")->isChecked());
        EXPECT_EQ(probe::action(w, "monitorProfile0Act")->text(), "From file: ...");
        ASSERT_TRUE(w.project->transformsAreValid());
        // The tooltip names the profile that is really in use, so it has to say sRGB here and not
        // name the refused file.
        EXPECT_TRUE(monitorButton->toolTip().startsWith("<html><b>sRGB</b>")) << qPrintable(monitorButton->toolTip());
        uint8_t shown[3] = {}, saved[3] = {};
        ASSERT_TRUE(w.project->doTransform(processingProject::TRANSFORM_TO_MONITOR_8, colour, shown, 1));
        // With sRGB as the monitor profile, the display transform and the one used for saving have
        // to agree, so both are held against the same expected colour. Transforms made from sRGB
        // for everything would return the input, 90, 160, 60.
        ASSERT_TRUE(w.project->doTransform(processingProject::TRANSFORM_TO_SRGB_8, colour, saved, 1));
        for (int i = 0; i < 3; ++i) {
            // One step of tolerance allows for rounding in two transforms that were set up
            // separately.
            EXPECT_NEAR(shown[i], expected[i], 1) << i;
            EXPECT_NEAR(saved[i], expected[i], 1) << i;
        }
    }
    // After those refusals, a profile that converts to the monitor alone
    // serves: the display needs no more.
    const QString toMonitor = dir + "/to monitor.icc";
    const QString apple = processingProject::stockProfilePath("AppleRGB.icc");
    // The flag is false here and true for "camera.icc" above, and it selects the direction the
    // profile keeps. This one converts to the device only, which is the direction a display needs.
    ASSERT_TRUE(testSupport::writeFile(toMonitor, testSupport::oneWayRgbProfile(apple, false, "Monitor")));
    messages.clear();
    dialogAnswer = QStringList{toMonitor};
    probe::action(w, "monitorProfile0Act")->trigger();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    EXPECT_EQ(options->colorManagement.outputProfile, 0);
    EXPECT_EQ(options->colorManagement.customMonitorProfile.toStdString(), toMonitor.toStdString());
    EXPECT_TRUE(probe::action(w, "monitorProfile0Act")->isChecked());
    ASSERT_TRUE(w.project->transformsAreValid());
    EXPECT_TRUE(monitorButton->toolTip().startsWith("<html><b>Monitor</b>")) << qPrintable(monitorButton->toolTip());
    uint8_t shown[3] = {}, onApple[3] = {};
    {
        // The stock profile that the one-way file was made from gives the reference, so the
        // display has to show what the complete profile would.
        cmsHPROFILE in = cmsOpenProfileFromFile(
            QFile::encodeName(processingProject::stockProfilePath("AdobeRGB1998.icc")).constData(), "r");
        cmsHPROFILE out = cmsOpenProfileFromFile(
            QFile::encodeName(processingProject::stockProfilePath("AppleRGB.icc")).constData(), "r");
        ASSERT_TRUE(in && out);
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
        ASSERT_NE(t, nullptr);
        cmsDoTransform(t, colour, onApple, 1);
        cmsDeleteTransform(t);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
    }
    ASSERT_TRUE(w.project->doTransform(processingProject::TRANSFORM_TO_MONITOR_8, colour, shown, 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(shown[i], onApple[i], 2) << i;
}

// A stored language whose translation does not ship (German here) left the
// program in English: the Language menu offers English alone, checked, and
// choosing it promises no change after a restart (there is none to come).
TEST_F(mainWindowTest, languageAndLoggingNotices)
{
    // The test stands on German not being shipped. If that changes, it stops here with a clear
    // cause and not with a puzzling failure further down.
    ASSERT_FALSE(languageShipped(QCoreApplication::applicationDirPath(), "de"));
    options->misc.language = "de";
    mainWindow w;
    w.show();
    EXPECT_EQ(w.findChild<QAction *>("language_de"), nullptr);
    QAction *english = w.findChild<QAction *>("language_en");
    ASSERT_NE(english, nullptr);
    EXPECT_TRUE(english->isChecked());
    english->trigger();
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    // Choosing English replaces the stored "de" although the display does not change, so the
    // unavailable language does not linger in the settings.
    EXPECT_EQ(options->misc.language, "en");

    // Ctrl+Shift+F1 anywhere in the program. On a full disk (here a
    // file-size limit) the switch is not stored: the person is told so, not
    // promised a log at the next start.
    w.activateWindow();
    // Qt delivers a window shortcut only while its window is active, so the key press has to wait
    // for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    {
        // The limit holds until the end of the block, so only this one key press meets failing
        // writes. With a limit of 0 bytes not even a small settings file can be written.
        writeFailure::fileSizeLimit limit(0);
        QTest::keyClick(&w, Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Warning));
    EXPECT_TRUE(messages[0].text.startsWith("The settings could not be saved")) << messages[0].text.toStdString();
    // Reads the file itself, because a settings object could still hold the new value in memory
    // after the write has failed.
    EXPECT_FALSE(testSupport::readFile(platformSettingsPath()).contains("LogToFile"));
    messages.clear();
    // The same key with the limit lifted. The value was not stored the first time, so this press
    // switches logging on and does not switch it off again.
    QTest::keyClick(&w, Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith("Logging mode will be enabled when Lumidra is restarted!"));
    EXPECT_EQ(platformSettings()->value("LogToFile").toInt(), 2);
}

TEST(mainWindowProgress, percentAndSizeTexts)
{
    // Zero of zero is 0 percent and does not divide by zero, because the maximum is raised to 1
    // first.
    EXPECT_EQ(progressPercent(0, 0), 0);
    // With the maximum taken as 1, five steps would be 500 percent; the result is held at 100.
    EXPECT_EQ(progressPercent(5, 0), 100) << "a maximum of 0 counts as 1";
    EXPECT_EQ(progressPercent(50, 200), 25);
    EXPECT_EQ(progressPercent(500, 200), 100);
    // Multiplying by 100 first would overflow 64 bits here, so the function cannot simply compute
    // value * 100 / maximum.
    EXPECT_EQ(progressPercent(UINT64_MAX, UINT64_MAX), 100);
    // Half of the maximum. In 64 bits, 2^62 * 100 wraps round to exactly 0, so a plain
    // multiplication would give 0 percent and not 50.
    EXPECT_EQ(progressPercent(uint64_t(1) << 62, uint64_t(1) << 63), 50);
    // 6000 times 4000 is 24,000,000 pixels, shown in millions with one decimal.
    EXPECT_EQ(imageSizeText(6000, 4000), "6000x4000 [24.0 MPix]");
    EXPECT_EQ(imageSizeText(0, 0), "0x0 [0.0 MPix]");
    EXPECT_EQ(imageSizeText(40000, 20000), "40000x20000 [800.0 MPix]");
}

TEST_F(mainWindowTest, progressFromWorkersWhileTheWindowRuns)
{
    mainWindow w;
    w.show();
    auto *progressBar = probe::find<myProgressBar>(w, "progressBar");
    auto *breakButton = probe::find<QPushButton>(w, "breakButton");
    ASSERT_TRUE(progressBar && breakButton);
    // Four workers with 20000 steps each, 80000 in all. The bar can be full only if the steps of
    // all the workers are counted.
    const uint64_t total = 4 * 20000;
    w.startProgress(total, true);
    EXPECT_TRUE(progressBar->isVisible());
    EXPECT_TRUE(breakButton->isVisible());
    EXPECT_EQ(w.progressMaximum(), total);

    // Four workers advance the counter while the window polls it.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&go] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 20000; ++i)
                progressCounter.fetch_add(1, std::memory_order_relaxed);
        });
    go = true;
    // The macro keeps processing events while it waits, which lets the window poll the counter and
    // move the bar. The value 100 is awaited, not expected at once, because polling lags behind
    // the workers.
    QTRY_COMPARE_WITH_TIMEOUT(progressBar->value(), 100, 60000);
    for (std::thread &t : workers)
        t.join();
    // Read after the joins, so every addition has been made and is visible to this thread.
    EXPECT_EQ(progressCounter.load(), total) << "no update lost";

    QTest::mouseClick(breakButton, Qt::LeftButton);
    EXPECT_TRUE(breakFlag);
    // The button goes off after the first click, as one request is enough, and finishProgress()
    // makes it ready for the next operation.
    EXPECT_FALSE(breakButton->isEnabled());
    // Puts everything back for the next operation: the break flag, the button, the visibility of
    // both widgets and the shared counter. A flag left set would stop the next operation at once.
    w.finishProgress();
    EXPECT_FALSE(breakFlag);
    EXPECT_TRUE(breakButton->isEnabled());
    EXPECT_FALSE(progressBar->isVisible());
    EXPECT_FALSE(breakButton->isVisible());
    EXPECT_EQ(progressCounter.load(), 0u);

    // A maximum of 0 counts as 1: one step fills the bar.
    w.startProgress(0, true);
    EXPECT_EQ(w.progressMaximum(), 1u);
    EXPECT_EQ(progressBar->value(), 0);
    // No worker is needed here; setting the counter is enough for the polling to find it at its
    // maximum of 1.
    progressCounter = 1;
    QTRY_COMPARE_WITH_TIMEOUT(progressBar->value(), 100, 60000);
    w.finishProgress();

    startParams.autoProcess = true;
    w.startProgress(10, true);
    EXPECT_FALSE(breakButton->isVisible()) << "no Break in the automatic run";
    w.finishProgress();
    // The batch flag is set and the automatic mode cleared before the next start, so that the
    // batch alone is the reason for the hidden button.
    w.project->batchRunning = true;
    startParams.autoProcess = false;
    w.startProgress(10, true);
    EXPECT_FALSE(breakButton->isVisible()) << "no Break during a batch";
    w.finishProgress();
}

TEST_F(mainWindowTest, startupFailureEndsTheProgramWithMinusOne)
{
    const QString program = testSupport::binaryDir() + "/lumidra";
    if (!QFileInfo::exists(program))
        GTEST_SKIP() << "program not built";
    // Settings, home and user folder of the started program all lie below this fresh folder, so
    // the run neither reads nor changes those of the person running the tests.
    const QString root = testSupport::freshDir();
    const QString config = root + "/config", user = root + "/user";
    QDir().mkpath(config);
    QDir().mkpath(user);
    const QString empty = root + "/default.lmsx";
    ASSERT_TRUE(testSupport::writeFile(empty, ""));
    {
        // The block makes the settings object write its file when it is destroyed, which has to
        // happen before the program is started and reads it.
        QSettings ini(config + "/Lumidra/Lumidra 3.ini", QSettings::IniFormat);
        ini.setValue("Misc/DefaultToneMappingSettings", empty);
        ini.setValue("Installer/UserFolder", user);
        // The same value that the logging shortcut stores in languageAndLoggingNotices. It makes
        // the program write the log in which the error text is looked for below.
        ini.setValue("LogToFile", 2);
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("HOME", root);
    // Lets the program run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(program, {"--auto"});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // The system keeps only the low eight bits of an exit code, so a return value of -1 arrives as
    // 255. The check of the exit status above it makes sure that this was a normal return and not
    // a crash.
    EXPECT_EQ(p.exitCode(), 255) << "-1";
    const QByteArray log = testSupport::readFile(user + "/Lumidra3_debug_log.txt");
    EXPECT_TRUE(log.contains("Error on startup: 'Failed to load default tone mapping settings - bad installation'."))
        << log.right(2000).constData();
}

TEST_F(mainWindowTest, photosNamedAtStartAreOpenedOnceTheLoopRuns)
{
    {
        // The counterpart of the main case: with no photos named, running the loop once must open
        // nothing and show nothing.
        mainWindow w;
        QCoreApplication::processEvents();
        EXPECT_FALSE(w.photos->loadingInProgress()) << "nothing named, nothing opened";
        EXPECT_TRUE(messages.empty());
    }
    const QString dir = testSupport::freshDir("namedAtStart");
    QStringList named;
    for (int i = 0; i < 2; ++i) {
        named << dir + QString("/named_%1.png").arg(i);
        // The greys are 40 and 160, so the two files differ in content as well as in name.
        ASSERT_TRUE(writePhoto(named.last(), 1600, 1200, 40 + 120 * i));
    }
    // Set before the window is built, because the names are picked up by what the constructor
    // leaves for the event loop.
    startParams.inputPhoto = named;
    mainWindow w;
    EXPECT_FALSE(w.photos->loadingInProgress()) << "not during construction";
    EXPECT_TRUE(w.photos->imageItems().isEmpty());
    QCoreApplication::processEvents();
    // Either state is right: loading may still be going on, or it may already have delivered a
    // photo by the time processEvents() returns.
    EXPECT_TRUE(w.photos->loadingInProgress() || !w.photos->imageItems().isEmpty()) << "opened once the loop runs";
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.photos->imageItems().size(), 2);
    // The status bar gives the size of the photos opened.
    QLabel *dimensionsLabel = probe::find<QLabel>(w, "dimensionsLabel");
    ASSERT_NE(dimensionsLabel, nullptr);
    // 1600 times 1200 is 1.92 million pixels, shown as 1.9.
    EXPECT_EQ(dimensionsLabel->text(), "1600x1200 [1.9 MPix]");
    messages.clear();
    // The signal is sent a second time by hand. The names have been used up by then, so nothing is
    // loaded and no message about duplicate photos appears.
    emit w.loadOnStartup();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.photos->loadingInProgress()) << "at most once";
    EXPECT_EQ(w.photos->imageItems().size(), 2);
    EXPECT_TRUE(messages.empty()) << "not offered again, not even as a photo named twice";
}

TEST_F(mainWindowTest, titleStripDragAndDoubleClick)
{
    mainWindow w;
    // Qt does not let a window become smaller than its minimum size, so a larger minimum would
    // spoil the 700 by 500 geometry that the last check compares.
    w.setMinimumSize(100, 100);
    w.setGeometry(QRect(50, 60, 700, 500));
    w.show();
    // The clicks are aimed at positions inside the window, so it has to be laid out and on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Below the strip: nothing.
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(100, 30));
    EXPECT_FALSE(w.windowMaximized);
    // On the strip: maximize, and again: restore.
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    EXPECT_TRUE(w.windowMaximized);
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    EXPECT_FALSE(w.windowMaximized);
    // Restoring has to give back the exact rectangle from before, not merely leave the maximized
    // state.
    EXPECT_EQ(w.geometry(), QRect(50, 60, 700, 500));
}

TEST_F(mainWindowTest, exiftoolNoticeDuringABatchGoesToTheLog)
{
    mainWindow w;
    // The same signal opens a box in exiftoolFailureIsReportedOnce. The batch flag is the only
    // difference here, and it has to keep a box from holding up an unattended run.
    w.project->batchRunning = true;
    emit w.project->exiftool->showError();
    EXPECT_TRUE(messages.empty());
}

#include "test_mainWindowActions.moc"
