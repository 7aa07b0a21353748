// mainWindow: the actions with their texts, icons and shortcuts, the exclusive
// groups, the menu bar, the language choice and the hidden logging command.

#include "mainwindow/mainWindow.h"

#include "app/debugLog.h"
#include "app/outputNameAndLanguage.h"
#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "platform/platformSettings.h"
#include "project/imageTransform.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/styledMessageBox.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>

// Builds the window's actions, arranges them in the menu bar and answers a few of the commands
// itself. createActions makes them through makeAction, connects them to the window or to helpers
// such as photos, saving and transform, and keeps them in members. createMenuBar places those
// members in menus, so it must run second. The helpers and the zoom widget must exist before
// createActions, and the two profile buttons before createMenuBar. languageChanged and
// showColorSpaceMenu learn from sender() what fired them, so they act only when reached through a
// signal.
QAction *mainWindow::makeAction(const QString &text, const char *icon, const char *objectName)
{
    // The window is the parent and so the owner: actions are never deleted by hand, and they
    // outlive the menus that list them.
    auto *a = new QAction(text, this);
    a->setObjectName(objectName);
    // A null icon name means a text-only entry. Otherwise the name is the bare file name, so "new"
    // becomes ":/resources/new.png".
    if (icon)
        a->setIcon(makeColoredIcon(QString(":/resources/") + icon + ".png"));
    // The shortcut works only while this window is active, and only once the action has been added
    // to some widget. createMenuBar does that, so an action left out of every menu also needs an
    // addAction on the window.
    a->setShortcutContext(Qt::WindowShortcut);
    return a;
}

// Connections are made to the helper objects themselves and the Before menu is built on the spot,
// so photos, projectFiles, saving, transform, settings and zoom must already be set. history and
// view are looked up only when an action fires, so they may come later.
void mainWindow::createActions()
{
    // The dots are added outside tr(), so the translation key is the bare text: "New", not
    // "New...".
    const QString dots = "...";
    // Takes slots without parameters; Qt then drops the checked flag that triggered carries. Slots
    // of helper objects are connected directly instead.
    auto connectTo = [this](QAction *a, void (mainWindow::*slot)()) {
        connect(a, &QAction::triggered, this, slot);
    };

    newAct = makeAction(tr("New") + dots, "new", "newAct");
    newAct->setShortcut(QKeySequence("Ctrl+N"));
    connect(newAct, &QAction::triggered, this, [this] { newProject(); });
    addAct = makeAction(tr("Add") + dots, "add", "addAct");
    addAct->setShortcut(QKeySequence("Ctrl+A"));
    // qOverload<> picks the overload without parameters. A plain member pointer would be ambiguous
    // here, and the checked flag of triggered must not be taken for an argument.
    connect(addAct, &QAction::triggered, photos.get(), qOverload<>(&windowPhotos::addImages));
    removeAct = makeAction(tr("Remove"), "remove", "removeAct");
    // A key without a modifier, like Z, X and F further down. An editable text field that has the
    // focus claims such keys first, so Backspace there still deletes a character instead of
    // removing photos.
    removeAct->setShortcut(QKeySequence("Backspace"));
    connect(removeAct, &QAction::triggered, photos.get(), &windowPhotos::removeImages);
    closeAct = makeAction(tr("Close"), nullptr, "closeAct");
    closeAct->setShortcut(QKeySequence("Ctrl+W"));
    connectTo(closeAct, &mainWindow::closeProject);
    generateHdrAct = makeAction(tr("Generate HDR") + dots, "generateHDR", "generateHdrAct");
    generateHdrAct->setShortcut(QKeySequence("Ctrl+G"));
    connectTo(generateHdrAct, &mainWindow::showGenerateHDR);
    loadProjectAct = makeAction(tr("Load project") + dots, nullptr, "loadProjectAct");
    connect(loadProjectAct, &QAction::triggered, projectFiles.get(), qOverload<>(&windowProjectFiles::loadProjectSlot));
    saveProjectAct = makeAction(tr("Save project") + dots, nullptr, "saveProjectAct");
    connect(saveProjectAct, &QAction::triggered, projectFiles.get(), qOverload<>(&windowProjectFiles::saveProjectSlot));
    saveAct = makeAction(tr("Save"), "save", "saveAct");
    saveAct->setShortcut(QKeySequence("Ctrl+S"));
    connect(saveAct, &QAction::triggered, saving.get(), qOverload<>(&windowSaving::saveResultSlot));
    saveAsAct = makeAction(tr("Save as") + dots, "saveas", "saveAsAct");
    saveAsAct->setShortcut(QKeySequence("Ctrl+Shift+S"));
    connect(saveAsAct, &QAction::triggered, saving.get(), &windowSaving::saveResultAsSlot);
    externalEditorAct = makeAction(tr("Open in external editor"), "extedit", "externalEditorAct");
    externalEditorAct->setShortcut(QKeySequence("Ctrl+E"));
    connect(externalEditorAct, &QAction::triggered, saving.get(), &windowSaving::exportToExternalEditorSlot);
    savePreprocessedAct = makeAction(tr("Save preprocessed input photos") + dots, nullptr, "savePreprocessedAct");
    connect(savePreprocessedAct, &QAction::triggered, saving.get(), &windowSaving::savePreprocessedSlot);
    batchAct = makeAction(tr("Batch processing") + dots, "batch", "batchAct");
    batchAct->setShortcut(QKeySequence("Ctrl+B"));
    connectTo(batchAct, &mainWindow::showBatch);
    exitAct = makeAction(tr("Exit"), nullptr, "exitAct");
    exitAct->setShortcut(QKeySequence("Ctrl+Q"));
    exitAct->setMenuRole(QAction::QuitRole);
    // Leaves through close() rather than quitting the application, so the window gets its close
    // event, and a handler that ignores the event keeps the program running.
    connect(exitAct, &QAction::triggered, this, &QWidget::close);
    copyAct = makeAction(tr("Copy to clipboard"), "copy", "copyAct");
    copyAct->setShortcut(QKeySequence("Ctrl+C"));
    copyAct->setVisible(false);
    undoAct = makeAction(tr("Undo"), "undo", "undoAct");
    undoAct->setShortcut(QKeySequence::Undo);
    // A value typed into a box and not entered yet is entered first, with
    // its entry, as the History menu's opening or a click elsewhere enters
    // it: the tool bar's buttons take no focus, and the action would
    // otherwise step from the entry before it and lose the typed value.
    // So is a mask stroke still held under the button (the key pressed in
    // the middle of the drag): otherwise the step read the mask back under
    // the stroke, and the stroke's end then recorded that as a new step in
    // place of the steps to redo.
    const auto finishHeldStroke = [this] {
        // Undo can be triggered while there is no view, workspace or canvas; then there is no
        // stroke to finish and the step goes ahead.
        if (view && view->workspace() && view->workspace()->canvas())
            view->workspace()->canvas()->finishStroke();
    };
    // finishHeldStroke is captured by copy because the local is gone by the time the action fires.
    // Both calls must stay ahead of undo(), so that it starts from a history that already holds
    // the typed value and the stroke.
    connect(undoAct, &QAction::triggered, this, [this, finishHeldStroke] {
        enterTypedValue();
        finishHeldStroke();
        history->undo();
    });
    redoAct = makeAction(tr("Redo"), "redo", "redoAct");
    // Every key of the platform's Redo (a shortcut made from the standard key
    // gets only the first: Ctrl+Shift+Z on a Linux desktop) and Ctrl+Y,
    // which photographers expect from other programs.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    // Where the platform's own list already holds Ctrl+Y, it is not added a second time.
    if (!redoKeys.contains(QKeySequence("Ctrl+Y")))
        redoKeys.append(QKeySequence("Ctrl+Y"));
    redoAct->setShortcuts(redoKeys);
    // Same order as for undo: pending input is settled first, and only then is it decided whether
    // there is still a step to redo.
    connect(redoAct, &QAction::triggered, this, [this, finishHeldStroke] {
        enterTypedValue();
        finishHeldStroke();
        history->redo();
    });
    layersAct = makeAction(tr("Enable layers"), "layers", "layersAct");
    layersAct->setShortcut(QKeySequence("Ctrl+L"));
    connectTo(layersAct, &mainWindow::toggleLayersMode);

    zoom100Act = makeAction(tr("Actual size"), "zoom_100", "zoom100Act");
    zoom100Act->setShortcut(QKeySequence("Z"));
    connect(zoom100Act, &QAction::triggered, zoom, &zoomWidget::set100);
    zoomFitAct = makeAction(tr("Fit to workspace"), "zoom_fit", "zoomFitAct");
    zoomFitAct->setShortcut(QKeySequence("X"));
    connect(zoomFitAct, &QAction::triggered, zoom, &zoomWidget::setFit);
    zoomOutAct = makeAction(tr("Zoom out"), "zoom_out", "zoomOutAct");
    zoomOutAct->setShortcut(QKeySequence::ZoomOut);
    connect(zoomOutAct, &QAction::triggered, zoom, &zoomWidget::decZoom);
    zoomInAct = makeAction(tr("Zoom in"), "zoom_in", "zoomInAct");
    // All the platform's zoom-in keys are kept, and Ctrl+= is added because on a US keyboard the
    // plus sign is Shift and the equals key: without it the person would have to hold Shift as
    // well.
    QList<QKeySequence> zoomInKeys = QKeySequence::keyBindings(QKeySequence::ZoomIn);
    zoomInKeys.append(QKeySequence("Ctrl+="));
    zoomInAct->setShortcuts(zoomInKeys);
    connect(zoomInAct, &QAction::triggered, zoom, &zoomWidget::incZoom);

    maximizeWorkspaceAct = makeAction(tr("Maximize workspace"), nullptr, "maximizeWorkspaceAct");
    maximizeWorkspaceAct->setShortcut(QKeySequence("F11"));
    // Qt flips the check mark of a checkable action before it emits triggered, so the slot already
    // sees the new state. A change of mode made by other code has to set the mark itself.
    maximizeWorkspaceAct->setCheckable(true);
    connect(maximizeWorkspaceAct, &QAction::triggered, this, qOverload<>(&mainWindow::toggleFullScreen));
    fullScreenAct = makeAction(tr("Full screen"), nullptr, "fullScreenAct");
    fullScreenAct->setShortcut(QKeySequence("F"));
    fullScreenAct->setCheckable(true);
    connectTo(fullScreenAct, &mainWindow::toggleFullScreen2);
    resetLayoutAct = makeAction(tr("Reset window layout"), nullptr, "resetLayoutAct");
    connectTo(resetLayoutAct, &mainWindow::resetWindowLayout);

    beforeAct = makeAction(tr("Photo before processing"), "before", "beforeAct");
    beforeAct->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Left));
    connect(beforeAct, &QAction::triggered, photos.get(), &windowPhotos::showBeforeSlot);
    // The photos helper must exist by now, since it is called here and not just connected to.
    beforeAct->setMenu(photos->buildBeforeMenu(this));
    resultAct = makeAction(tr("Result"), "result", "resultAct");
    resultAct->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Right));
    connectTo(resultAct, &mainWindow::showResultSlot);
    splitAct = makeAction(tr("Before/after split view"), "split", "splitAct");
    splitAct->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Up));
    splitAct->setCheckable(true);
    connectTo(splitAct, &mainWindow::splitViewModeChange);
    splitMenu = new QMenu(this);
    splitMenu->setObjectName("splitMenu");
    splitMenu->setProperty("popup", "true");
    // With a menu attached, the action appears in the View menu as a submenu holding the five
    // modes.
    splitAct->setMenu(splitMenu);
    splitGroup = new QActionGroup(this);
    splitGroup->setExclusive(true);
    const QString splitTexts[5] = {tr("Disabled"), tr("Horizontal, result on the right"),
                                   tr("Horizontal, result on the left"), tr("Vertical, result in the bottom"),
                                   tr("Vertical, result in the top")};
    for (int i = 0; i < 5; ++i) {
        // The temporary string behind qPrintable lives until the end of this statement, which is
        // long enough because makeAction turns the name into a QString of its own. The names run
        // from splitMode0Act to splitMode4Act.
        splitModeActs[i] = makeAction(splitTexts[i], nullptr, qPrintable(QString("splitMode%1Act").arg(i)));
        splitModeActs[i]->setCheckable(true);
        splitGroup->addAction(splitModeActs[i]);
        splitMenu->addAction(splitModeActs[i]);
        // changed, unlike triggered, also fires when code sets the check mark, and for other
        // properties such as the text or the enabled state. Going from mode 0 to mode 2 changes
        // two actions, one losing the mark and one gaining it, so the slot runs for both.
        // Connecting last keeps the set-up calls above from reaching it.
        connect(splitModeActs[i], &QAction::changed, this, &mainWindow::splitViewModeChange);
    }
    // The connections are already in place, so this runs splitViewModeChange once during
    // construction. That slot must therefore cope with the actions created further down not
    // existing yet.
    splitModeActs[0]->setChecked(true);

    rotateCcwAct = makeAction(tr("Rotate 90 CCW (left)"), "rotate90ccw", "rotateCcwAct");
    rotateCcwAct->setShortcut(QKeySequence("Ctrl+["));
    rotateCwAct = makeAction(tr("Rotate 90 CW (right)"), "rotate90cw", "rotateCwAct");
    rotateCwAct->setShortcut(QKeySequence("Ctrl+]"));
    rotate180Act = makeAction(tr("Rotate 180"), "rotate180", "rotate180Act");
    flipHorizontalAct = makeAction(tr("Horizontal flip"), "flip_horizontal", "flipHorizontalAct");
    flipVerticalAct = makeAction(tr("Vertical flip"), "flip_vertical", "flipVerticalAct");
    // Pairs each action with its transform code, so a new transform needs its action and one row
    // here.
    const std::pair<QAction *, int> transformActs[] = {{rotateCcwAct, TRANSFORM_ROTATE_CCW},
                                                       {rotateCwAct, TRANSFORM_ROTATE_CW},
                                                       {rotate180Act, TRANSFORM_ROTATE_180},
                                                       {flipHorizontalAct, TRANSFORM_MIRROR_LR},
                                                       {flipVerticalAct, TRANSFORM_MIRROR_TB}};
    // mode = mode makes a copy for the lambda: C++17 does not let a lambda capture a structured
    // binding by its plain name, and the table is gone when the action fires.
    for (const auto &[act, mode] : transformActs)
        connect(act, &QAction::triggered, transform.get(), [this, mode = mode] { transform->transformImage(mode); });
    cropAct = makeAction(tr("Cropping, rotation, distortion and perspective"), "crop", "cropAct");
    cropAct->setShortcut(QKeySequence("Ctrl+T"));
    connect(cropAct, &QAction::triggered, transform.get(), &windowTransform::toggleCropMode);

    loadSettingsAct = makeAction(tr("Load tone mapping settings") + dots, nullptr, "loadSettingsAct");
    connect(loadSettingsAct, &QAction::triggered, settings.get(), qOverload<>(&windowSettings::loadSettingsSlot));
    saveSettingsAct = makeAction(tr("Save tone mapping settings") + dots, nullptr, "saveSettingsAct");
    connect(saveSettingsAct, &QAction::triggered, settings.get(), &windowSettings::saveSettingsSlot);
    defaultSettingsAct = makeAction(tr("Default settings"), "default", "defaultSettingsAct");
    defaultSettingsAct->setShortcut(QKeySequence("Ctrl+D"));
    connect(defaultSettingsAct, &QAction::triggered, settings.get(), &windowSettings::defaultSettingsSlot);
    addPresetAct = makeAction(tr("Create preset from current settings"), "plus", "addPresetAct");
    addPresetAct->setShortcut(QKeySequence("Ctrl+P"));
    connect(addPresetAct, &QAction::triggered, settings.get(), &windowSettings::addNewPresetSlot);
    userGroupsAct = makeAction(tr("Setup user preset groups") + dots, nullptr, "userGroupsAct");
    // On macOS Qt guesses a menu role from the text and would move an entry beginning with "Setup"
    // to the application menu as the preferences. NoRole keeps it in the Presets menu.
    userGroupsAct->setMenuRole(QAction::NoRole);
    connect(userGroupsAct, &QAction::triggered, settings.get(), &windowSettings::showSetupUserGroups);
    revealPresetsAct = makeAction(tr("Reveal user preset files in the file manager"), nullptr, "revealPresetsAct");
    revealPresetsAct->setMenuRole(QAction::NoRole);
    connect(revealPresetsAct, &QAction::triggered, settings.get(), &windowSettings::goToUserPresetFiles);

    // Colour management: the switch and three exclusive groups.
    colorManagementAct = makeAction(tr("Color management"), nullptr, "colorManagementAct");
    // The colour actions are connected through triggered, so ticking them from code does not run
    // setupColorManagement; only a choice by the person does.
    colorManagementAct->setCheckable(true);
    connectTo(colorManagementAct, &mainWindow::setupColorManagement);
    inputProfileGroup = new QActionGroup(this);
    // Index 0 is the profile embedded in the photo and 1 to 4 are fixed colour spaces.
    // createMenuBar relies on this to set entry 0 apart from the others.
    const QString inputTexts[5] = {tr("As embedded in input photo"), "sRGB", "Adobe RGB", "Wide Gamut", "Pro Photo"};
    for (int i = 0; i < 5; ++i) {
        inputProfileActs[i] = makeAction(inputTexts[i], nullptr, qPrintable(QString("inputProfile%1Act").arg(i)));
        inputProfileActs[i]->setCheckable(true);
        inputProfileGroup->addAction(inputProfileActs[i]);
        connectTo(inputProfileActs[i], &mainWindow::setupColorManagement);
    }
    monitorProfileGroup = new QActionGroup(this);
    // Index 0 is the profile from a file, though the menu shows it last. Moving it within this
    // array would put the separator in createMenuBar in the wrong place.
    const QString monitorTexts[6] = {tr("From file") + ": ...", "sRGB", "Adobe RGB", "Apple RGB", "Color Match",
                                     "DCI-P3"};
    for (int i = 0; i < 6; ++i) {
        monitorProfileActs[i] =
            makeAction(monitorTexts[i], nullptr, qPrintable(QString("monitorProfile%1Act").arg(i)));
        monitorProfileActs[i]->setCheckable(true);
        monitorProfileGroup->addAction(monitorProfileActs[i]);
        connectTo(monitorProfileActs[i], &mainWindow::setupColorManagement);
    }
    intentGroup = new QActionGroup(this);
    // The index equals the ICC rendering intent number: 0 perceptual, 1 relative, 2 saturation, 3
    // absolute. The menu has its own display order, so entries can be rearranged there without
    // renumbering these.
    const QString intentTexts[4] = {tr("Perceptual"), tr("Relative colorimetric"), tr("Saturation"),
                                    tr("Absolute colorimetric")};
    for (int i = 0; i < 4; ++i) {
        intentActs[i] = makeAction(intentTexts[i], nullptr, qPrintable(QString("intent%1Act").arg(i)));
        intentActs[i]->setCheckable(true);
        intentGroup->addAction(intentActs[i]);
        connectTo(intentActs[i], &mainWindow::setupColorManagement);
    }

    programOptionsAct = makeAction(tr("Program options") + dots, nullptr, "programOptionsAct");
    // On macOS this role moves the entry to the application menu, whatever the translated text
    // says; elsewhere it stays in Settings.
    programOptionsAct->setMenuRole(QAction::PreferencesRole);
    connectTo(programOptionsAct, &mainWindow::showProgramOptions);
    optionsOnLoadAct = makeAction(tr("Show options when loading photos"), nullptr, "optionsOnLoadAct");
    optionsOnLoadAct->setCheckable(true);
    // Without an options object the entry starts unticked.
    optionsOnLoadAct->setChecked(optionsInstance && optionsInstance->optionsOnLoad.enabled);
    connectTo(optionsOnLoadAct, &mainWindow::showOptionsOnLoadSlot);

    languageGroup = new QActionGroup(this);
    // Only the languages that ship are offered; a stored one that does not
    // (its file is gone) left the program in English.
    const QString programDir = QCoreApplication::applicationDirPath();
    QString currentLanguage = optionsInstance ? optionsInstance->misc.language : QString("en");
    if (!languageShipped(programDir, currentLanguage))
        currentLanguage = "en";
    // Holds the language actually shown, which can differ from the stored one. If the stored code
    // has lost its file, this is "en", while the stored option itself is left untouched.
    languageInUse = currentLanguage;
    for (const language_t &l : languageTable()) {
        if (!languageShipped(programDir, l.code))
            continue;
        auto *a = makeAction(l.name, nullptr, qPrintable("language_" + l.code));
        // languageChanged reads the code back from this property, so the visible name can be
        // anything.
        a->setProperty("langCode", l.code);
        a->setCheckable(true);
        a->setChecked(l.code == currentLanguage);
        languageGroup->addAction(a);
        languageActs.append(a);
        connectTo(a, &mainWindow::languageChanged);
    }

    webHelpAct = makeAction(tr("Online documentation"), "book", "webHelpAct");
    connectTo(webHelpAct, &mainWindow::openWebHelp);
    aboutAct = makeAction(tr("About"), "about", "aboutAct");
    aboutAct->setMenuRole(QAction::AboutRole);
    connectTo(aboutAct, &mainWindow::showAbout);
    checkUpdatesAct = makeAction(tr("Check for updates"), nullptr, "checkUpdatesAct");
    connectTo(checkUpdatesAct, &mainWindow::checkForUpdates);

    auto *logging = new QShortcut(QKeySequence("Ctrl+Shift+F1"), this);
    logging->setObjectName("loggingShortcut");
    // Unlike the menu shortcuts, this one also works while another window of the program, such as
    // a dialog, is active.
    logging->setContext(Qt::ApplicationShortcut);
    connect(logging, &QShortcut::activated, this, &mainWindow::enableLogging);

    // This first call comes before createMenuBar has made monitorProfileMenu, so
    // fillMonitorProfileMenu must not depend on that menu. The action array it follows is complete
    // by now.
    fillMonitorProfileMenu();
}

void mainWindow::createMenuBar()
{
    QMenuBar *bar = menuBar();
    // A null parent puts the menu on the bar; otherwise it becomes a submenu of the parent. Either
    // way Qt owns it through that parent.
    auto addMenu = [&](QMenu *parent, const QString &title, const char *objectName) {
        QMenu *m = parent ? parent->addMenu(title) : bar->addMenu(title);
        m->setObjectName(objectName);
        m->setProperty("menu", true);
        return m;
    };

    fileMenu = addMenu(nullptr, tr("File"), "fileMenu");
    fileMenu->addActions({newAct, addAct, removeAct, closeAct});
    fileMenu->addSeparator();
    fileMenu->addActions({loadProjectAct, saveProjectAct});
    fileMenu->addSeparator();
    fileMenu->addAction(generateHdrAct);
    fileMenu->addSeparator();
    fileMenu->addActions({saveAct, saveAsAct, externalEditorAct, savePreprocessedAct});
    fileMenu->addSeparator();
    fileMenu->addAction(batchAct);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAct);
    // Invisible, but its shortcut belongs to the window.
    addAction(copyAct);

    historyMenu = addMenu(nullptr, tr("History"), "historyMenu");
    historyMenu->addActions({undoAct, redoAct});

    viewMenu = addMenu(nullptr, tr("View"), "viewMenu");
    viewMenu->addAction(splitAct);
    viewMenu->addSeparator();
    viewMenu->addActions({beforeAct, resultAct});
    viewMenu->addSeparator();
    viewMenu->addActions({zoom100Act, zoomFitAct, zoomOutAct, zoomInAct});
    viewMenu->addSeparator();
    viewMenu->addActions({resetLayoutAct, maximizeWorkspaceAct, fullScreenAct});

    imageMenu = addMenu(nullptr, tr("Image"), "imageMenu");
    transformMenu = addMenu(imageMenu, tr("Transform"), "transformMenu");
    transformMenu->addActions({rotateCcwAct, rotateCwAct, rotate180Act});
    transformMenu->addSeparator();
    transformMenu->addActions({flipHorizontalAct, flipVerticalAct});
    imageMenu->addSeparator();
    imageMenu->addAction(cropAct);

    presetsMenu = addMenu(nullptr, tr("Presets"), "presetsMenu");
    presetsMenu->addActions({loadSettingsAct, saveSettingsAct, addPresetAct});
    presetsMenu->addSeparator();
    presetsMenu->addActions({userGroupsAct, revealPresetsAct});
    presetsMenu->addSeparator();
    presetsMenu->addAction(defaultSettingsAct);

    // The layers tool adds its ten layer-selection actions after the separator.
    layersMenu = addMenu(nullptr, tr("Layers"), "layersMenu");
    layersMenu->addAction(layersAct);
    layersMenu->addSeparator();

    settingsMenu = addMenu(nullptr, tr("Settings"), "settingsMenu");
    languageMenu = addMenu(settingsMenu, tr("Language"), "languageMenu");
    languageMenu->setProperty("popup", "true");
    // Holds only the shipped languages, in the order of the language table, because createActions
    // skipped the rest.
    languageMenu->addActions(languageActs);
    settingsMenu->addSeparator();
    settingsMenu->addAction(optionsOnLoadAct);
    colorSettingsMenu = addMenu(settingsMenu, tr("Color settings"), "colorSettingsMenu");
    colorSettingsMenu->addAction(colorManagementAct);
    colorSettingsMenu->addSeparator();
    photoColorSpaceMenu = addMenu(colorSettingsMenu, tr("Photo color space"), "photoColorSpaceMenu");
    photoColorSpaceMenu->setIcon(makeColoredIcon(":/resources/cm_photo.png"));
    photoColorSpaceMenu->addAction(inputProfileActs[0]);
    photoColorSpaceMenu->addSeparator();
    for (int i = 1; i < 5; ++i)
        photoColorSpaceMenu->addAction(inputProfileActs[i]);
    monitorProfileMenu = addMenu(colorSettingsMenu, tr("Monitor color profile"), "monitorProfileMenu");
    monitorProfileMenu->setIcon(makeColoredIcon(":/resources/cm_monitor.png"));
    // Here the fixed profiles 1 to 5 come first and the file entry 0 last, the reverse of the
    // photo menu above.
    for (int i = 1; i < 6; ++i)
        monitorProfileMenu->addAction(monitorProfileActs[i]);
    monitorProfileMenu->addSeparator();
    monitorProfileMenu->addAction(monitorProfileActs[0]);
    // The profile in use may have fallen back to sRGB since the menu was
    // filled (a chosen file gone or spoilt when the first photo came).
    connect(monitorProfileMenu, &QMenu::aboutToShow, this, &mainWindow::fillMonitorProfileMenu);
    intentMenu = addMenu(colorSettingsMenu, tr("Intent"), "intentMenu");
    for (int i : {0, 2, 1, 3}) // Perceptual, Saturation, Relative, Absolute
        intentMenu->addAction(intentActs[i]);
    settingsMenu->addAction(programOptionsAct);

    helpMenu = addMenu(nullptr, tr("Help"), "helpMenu");
    helpMenu->addActions({webHelpAct, aboutAct, checkUpdatesAct});

    // Both buttons share one slot, which tells them apart by the sender.
    connect(photoProfileButton, &QPushButton::clicked, this, &mainWindow::showColorSpaceMenu);
    connect(monitorProfileButton, &QPushButton::clicked, this, &mainWindow::showColorSpaceMenu);
}

void mainWindow::showColorSpaceMenu()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    // A direct call has no sender, so nothing opens.
    if (!button)
        return;
    // Every button other than photoProfileButton gets the monitor menu, so a third button
    // connected here would need its own case.
    QMenu *menu = button == photoProfileButton ? photoColorSpaceMenu : monitorProfileMenu;
    // popup() returns at once and does not wait for a choice; the chosen action reports through
    // its own signal. It also emits aboutToShow, so the monitor menu is refreshed on this path
    // too. The menu's corner lies 30 pixels right of the button's left edge, level with its top.
    menu->popup(button->mapToGlobal(QPoint(30, 0)));
}

void mainWindow::languageChanged()
{
    // This text is also the translation key, passed to tr() from a variable, which lupdate cannot
    // collect. If the wording changes, the catalogues must follow; until then tr() returns the
    // English text and the message shows the same sentence twice.
    const QString sentence = "The language change will be applied after the program is restarted.";
    auto *a = qobject_cast<QAction *>(sender());
    if (!a)
        return;
    const QString code = a->property("langCode").toString();
    // Stored before the check below, so that a change of mind is kept. With "en" in use, choosing
    // "de" stores "de" and shows the message; choosing "en" again stores "en" and returns quietly.
    // Stopping first would leave "de" stored for the next start.
    if (optionsInstance)
        optionsInstance->misc.language = code;
    // The language the program already shows needs no restart.
    if (code == languageInUse)
        return;
    styledMessageBox::show(this, styledMessageBox::Information, tr(sentence.toUtf8().constData()) + "<br><br>" + sentence);
}

void mainWindow::enableLogging()
{
    // A switch the settings file did not take (a full disk) changes nothing
    // at the next start: the person is told so rather than promised it.
    if (!toggleLogToFileSetting()) {
        styledMessageBox::show(this, styledMessageBox::Warning,
                               tr("The settings could not be saved to '%1'. Logging mode stays as it was.")
                                   .arg(htmlText(QDir::toNativeSeparators(platformSettingsPath()))));
        // Leaves before the message below, which promises a change at the next start and holds
        // only once the setting has been saved.
        return;
    }
    styledMessageBox::show(this, styledMessageBox::Information,
                           tr("Logging mode will be enabled when Lumidra is restarted! You'll also have a "
                              "possibility to disable it."));
}
