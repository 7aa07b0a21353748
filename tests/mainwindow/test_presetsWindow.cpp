// Settings files and presets in the window: the presets tab is there, load,
// save and default settings work on the current layer with their messages and
// history texts, a new preset lands in the user folder, and closing keeps the
// settings in use as the last-used preset.

#include "app/sharedFlags.h"
#include "app/userFolders.h"
#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowSettings.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "project/processingProject.h"
#include "views/layersTool.h"
#include "views/mainWorkspace.h"
#include "qtTestHelpers.h"
#include "testSupport.h"
#include "widgets/myQPushButton.h"
#include "widgets/presetItem.h"
#include "widgets/slider.h"
#include "windowFixture.h"
#include "windowTestSupport.h"
#include "../imageio/writeFailure.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QButtonGroup>
#include <QStandardItemModel>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

class presetsWindowTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir("presetsWindow");
        options->installer.userFolder = dir + "/user";
        QDir().mkpath(options->installer.userFolder + "/presets");
    }
    QString settingsWith(double gamma, const QString &name)
    {
        processingParams_t p;
        p.gamma = gamma;
        const QString path = dir + "/" + name;
        EXPECT_TRUE(saveSettingsFile(path, p));
        return path;
    }
    // A scratch folder of the test's own, no live tone mapping and no colour
    // management.
    void useQuietPreview()
    {
        options->scratchpad.pathCurrent = testSupport::freshDir("presetsScratch");
        options->colorManagement.enabled = false;
        options->performance.liveToneMapping = false;
    }
    // Result names "result%P" proposed in the test folder, with
    // useQuietPreview().
    void useResultNamesWithPresetName()
    {
        useQuietPreview();
        options->savingResult.defaultOutputFileName = "result%P";
        options->savingResult.saveToSourceDirByDefault = false;
        options->openSaveDialogs.savePhoto_LastDir = dir;
    }
    // Two user presets, "warm" (gamma 1.6) and "cool" (gamma 0.8); their paths.
    std::pair<QString, QString> warmAndCoolPresets()
    {
        const QString warm = options->installer.userFolder + "/presets/warm.lmsx";
        const QString cool = options->installer.userFolder + "/presets/cool.lmsx";
        processingParams_t look;
        look.gamma = 1.6;
        EXPECT_TRUE(saveSettingsFile(warm, look));
        look.gamma = 0.8;
        EXPECT_TRUE(saveSettingsFile(cool, look));
        return {warm, cool};
    }
    QString dir;
};

bool idle(mainWindow &w)
{
    return !w.preview->isRunning() && !w.preview->toneMappingPending() && !w.preview->toneMappingPreparing();
}

// A small HDR scene (a ramp with a bright window) prepared for tone mapping
// through the window's own preparation, standing for one loaded photo.
bool prepareSmallHdr(mainWindow &w)
{
    processingProject *p = w.project;
    const bool planted = plantHdrScene(w, 240, 160, [](int x, int y, float *rgb) {
        const float v = x > 150 && y > 30 && y < 90 ? 0.95f : 0.002f + 0.3f * float(x) / 240;
        rgb[0] = v;
        rgb[1] = v * 0.9f;
        rgb[2] = v * 0.7f;
    });
    return planted && waitFor([&] { return p->prepared && idle(w); });
}

// The window shown at 1100 x 750 with prepareSmallHdr's scene.
bool showWithSmallHdr(mainWindow &w)
{
    w.resize(1100, 750);
    w.show();
    return prepareSmallHdr(w);
}

presetItem *rowOf(const mainWindow &w, const QString &path)
{
    for (presetItem *item : w.settings->presets()->items())
        if (QFileInfo(item->getFilePath()).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
            return item;
    return nullptr;
}

// A click on a preset's tile, as a person picks it; true once the preview
// has followed.
bool clickPreset(mainWindow &w, presetItem *row)
{
    if (!row)
        return false;
    QTest::mouseClick(row->tile(), Qt::LeftButton);
    return waitFor([&] { return idle(w); });
}

// The command as its menu entry or tool button gives it.
void trigger(const mainWindow &w, const char *action)
{
    if (QAction *a = probe::action(w, action))
        a->trigger();
}

} // namespace

TEST_F(presetsWindowTest, presetsTabHoldsTheLibraryAndTheCommandsAreReal)
{
    mainWindow w;
    presetLibrary *library = w.settings->presets();
    ASSERT_NE(library, nullptr);
    QTabWidget *tools = probe::toolsTabs(w);
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->tabText(0), "Presets");
    QWidget *presetsPage = tools->widget(0);
    ASSERT_EQ(library->parentWidget(), presetsPage);
    ASSERT_NE(presetsPage->layout(), nullptr);
    EXPECT_EQ(presetsPage->layout()->indexOf(library), 0);
    dialogAnswer.clear();
    for (const char *command : {"loadSettingsAct", "saveSettingsAct", "addPresetAct", "defaultSettingsAct"})
        trigger(w, command);
}

// Names of settings files and presets show as they are, markup-like or not:
// in the history row of a loaded file, the message about one that cannot
// be loaded, and the question before a preset is removed.
TEST_F(presetsWindowTest, settingsAndPresetNamesShowAsGiven)
{
    const QStringList names = hostileNames();
    for (const QString &name : names) {
        processingParams_t look;
        ASSERT_TRUE(saveSettingsFile(options->installer.userFolder + "/presets/" + name + ".lmsx", look));
    }
    mainWindow w;
    presetLibrary *library = w.settings->presets();
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        dialogAnswer = QStringList{settingsWith(1.4, name + ".lmsx")};
        trigger(w, "loadSettingsAct");
        ASSERT_GT(w.history->rowCount(), 0);
        const historyItem *row = w.history->historyRow(w.history->rowCount() - 1);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(shownLabelText(row).trimmed(), "Settings: " + name + ".lmsx");

        const QString broken = dir + "/" + name + " broken.lmsx";
        ASSERT_TRUE(testSupport::writeFile(broken, "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp"));
        messages.clear();
        dialogAnswer = QStringList{broken};
        trigger(w, "loadSettingsAct");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(shownMessageText(messages[0].text), "Error while loading the settings file.\n\n" + broken);

        const QString path = options->installer.userFolder + "/presets/" + name + ".lmsx";
        const auto found = std::find_if(library->items().begin(), library->items().end(),
                                        [&](const presetItem *item) { return item->getFilePath() == path; });
        ASSERT_NE(found, library->items().end());
        messages.clear();
        messageAnswer = styledMessageBox::No;
        library->presetItemRemove((*found)->getId());
        messageAnswer = styledMessageBox::Ok;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(shownMessageText(messages[0].text), "Do you really want to remove the selected preset?\n\n" + name);
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

TEST_F(presetsWindowTest, loadSettingsChangesTheCurrentLayerOrNothing)
{
    mainWindow w;
    QSignalSpy history(w.settings.get(), &windowSettings::historyEntryRequested);
    QSignalSpy applied(w.settings.get(), &windowSettings::settingsApplied);
    const QString good = settingsWith(1.55, "bright.lmsx");
    dialogAnswer = QStringList{good};
    trigger(w, "loadSettingsAct");
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.55, 0.01);
    ASSERT_EQ(history.count(), 1);
    EXPECT_EQ(history.first().first().toString(), "Settings: bright.lmsx");
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(options->openSaveDialogs.openSaveSettings_LastDir, dir);

    // Refused files: a message, no change, no history.
    struct row {
        const char *name;
        QByteArray content;
        const char *message;
    };
    const row rows[] = {
        {"old.lmsx", "<Lumidrasettings SettingsFileVersion=\"3.9\"><GlobalOp Gamma=\"2.0\"/></Lumidrasettings>",
         "Wrong version"},
        {"broken.lmsx", "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp", "Error while loading"},
        {"nan.lmsx", "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp Gamma=\"nan\"/></Lumidrasettings>",
         "Error while loading"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = dir + "/" + r.name;
        ASSERT_TRUE(testSupport::writeFile(path, r.content));
        messages.clear();
        history.clear();
        dialogAnswer = QStringList{path};
        trigger(w, "loadSettingsAct");
        EXPECT_TRUE(hasMessage(messages, r.message));
        EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.55, 0.01);
        EXPECT_EQ(history.count(), 0);
    }

    // The current layer is the one that changes.
    w.project->currentLayer = 2;
    dialogAnswer = QStringList{settingsWith(0.8, "dark.lmsx")};
    trigger(w, "loadSettingsAct");
    EXPECT_NEAR(w.project->layerSettings[2].gamma, 0.8, 0.01);
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.55, 0.01);
}

// A settings file chosen in the dialog is no preset: the preset that was
// marked as applied is no longer, so result names stop carrying its name.
TEST_F(presetsWindowTest, aLoadedSettingsFileUnmarksTheAppliedPreset)
{
    const QString warm = options->installer.userFolder + "/presets/warm.lmsx";
    processingParams_t look;
    look.gamma = 1.7;
    ASSERT_TRUE(saveSettingsFile(warm, look));
    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    presetItem *row = rowOf(w, warm);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(clickPreset(w, row));
    ASSERT_EQ(w.settings->presets()->appliedPresetName(), QString("warm"));
    ASSERT_TRUE(row->property("imageItemSelected").toBool());

    dialogAnswer = QStringList{settingsWith(1.55, "bright.lmsx")};
    trigger(w, "loadSettingsAct");
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.55, 0.01);
    EXPECT_EQ(w.settings->presets()->appliedPresetName(), QString());
    for (const presetItem *item : w.settings->presets()->items())
        EXPECT_FALSE(item->property("imageItemSelected").toBool()) << item->getFilePath().toStdString();
}

// The default look's file spoilt after the start (cut short, here): "Default
// settings" says so and changes nothing, neither the layer nor which preset
// is marked as applied (the warm preset was unmarked and the default entry
// marked, so result names lost "warm" or carried "default" for a picture
// that still had the warm look).
TEST_F(presetsWindowTest, aSpoiltDefaultFileLeavesTheAppliedPresetMarked)
{
    const auto [warm, cool] = warmAndCoolPresets();
    Q_UNUSED(cool);
    const QString mine = options->installer.userFolder + "/presets/mine.lmsx";
    processingParams_t look;
    look.gamma = 1.2;
    ASSERT_TRUE(saveSettingsFile(mine, look));
    options->misc.defaultToneMappingSettings = mine;
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(prepareSmallHdr(w));
    presetItem *row = rowOf(w, warm);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(clickPreset(w, row));
    ASSERT_EQ(w.saving->presetNameForSaving(), QString("warm"));

    const QByteArray whole = testSupport::readFile(mine);
    ASSERT_TRUE(testSupport::writeFile(mine, whole.left(whole.size() / 2)));
    const int historyRows = w.history->rowCount();
    messages.clear();
    trigger(w, "defaultSettingsAct");
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
    EXPECT_TRUE(hasMessage(messages, "Error while loading the settings file."));
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.6, 0.01);
    EXPECT_EQ(w.history->rowCount(), historyRows);
    EXPECT_EQ(w.settings->presets()->appliedPresetName(), QString("warm"));
    EXPECT_EQ(w.saving->presetNameForSaving(), QString("warm"));
    for (const presetItem *item : w.settings->presets()->items())
        EXPECT_EQ(item->property("imageItemSelected").toBool(), item == row) << item->getFilePath().toStdString();
    EXPECT_EQ(w.project->layerSettings[0].layerTag, row->getId());
    EXPECT_EQ(options->misc.defaultToneMappingSettings, mine);
}

// An opened project brings its own settings and no preset: the preset
// applied before is no longer marked, and result names no longer carry its
// name (they named the opened picture after a look it does not have).
TEST_F(presetsWindowTest, anOpenedProjectUnmarksThePresetAppliedBefore)
{
    options->scratchpad.pathCurrent = testSupport::freshDir("presetsScratch");
    const QString warm = options->installer.userFolder + "/presets/warm.lmsx";
    processingParams_t look;
    look.gamma = 1.7;
    ASSERT_TRUE(saveSettingsFile(warm, look));
    const QString project = dir + "/plain.lmpx";
    double savedGamma = 0;
    {
        mainWindow w;
        ASSERT_TRUE(prepareSmallHdr(w));
        savedGamma = w.project->layerSettings[0].gamma;
        ASSERT_GT(std::abs(savedGamma - look.gamma), 0.1);
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        w.projectFiles->saveProjectSlot(project, true);
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        ASSERT_TRUE(saved.first().first().toBool());
    }
    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    presetItem *row = rowOf(w, warm);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(clickPreset(w, row));
    ASSERT_EQ(w.saving->presetNameForSaving(), QString("warm"));

    messageAnswer = styledMessageBox::Yes;
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    w.projectFiles->loadProjectSlot(project);
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(loaded.first().first().toBool());
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
    EXPECT_EQ(w.project->layerSettings[0].layerTag, PP_NO_PRESET);
    EXPECT_NEAR(w.project->layerSettings[0].gamma, savedGamma, 0.01);
    EXPECT_TRUE(w.saving->presetNameForSaving().isEmpty()) << qPrintable(w.saving->presetNameForSaving());
    for (const presetItem *item : w.settings->presets()->items())
        EXPECT_FALSE(item->property("imageItemSelected").toBool()) << item->getFilePath().toStdString();
}

// The load other code calls with a record of its own choosing (the batch
// loads each task's settings into the base layer): the panels follow and the
// view is told only when asked to, a refused file leaves the record alone and
// says why.
TEST_F(presetsWindowTest, aSettingsFileLoadedIntoALayerFromOutsideTheWindow)
{
    mainWindow w;
    QSignalSpy applied(w.settings.get(), &windowSettings::settingsApplied);
    QSignalSpy history(w.settings.get(), &windowSettings::historyEntryRequested);
    const double startGamma = w.project->layerSettings[0].gamma;
    const int historyRows = w.history->rowCount();
    tonemappingGroup *toneMapping = probe::find<tonemappingGroup>(w);
    ASSERT_NE(toneMapping, nullptr);
    ASSERT_NEAR(toneMapping->gamma->value(), startGamma, 1e-6);
    const QString old = dir + "/old.lmsx";
    ASSERT_TRUE(testSupport::writeFile(
        old, "<Lumidrasettings SettingsFileVersion=\"3.9\"><GlobalOp Gamma=\"2.0\"/></Lumidrasettings>"));

    const struct {
        const char *what;
        QString path;
        bool noApply;
        int result;
        double recordGamma; // < 0: the record keeps the gamma it had
        double panelGamma;  // < 0: the panel keeps the value it showed
    } cases[] = {
        {"stored only", settingsWith(1.31, "quiet.lmsx"), true, SETTINGS_LOADED, 1.31, -1},
        {"applied", settingsWith(1.62, "shown.lmsx"), false, SETTINGS_LOADED, 1.62, 1.62},
        {"missing", dir + "/none.lmsx", false, SETTINGS_UNREADABLE, -1, -1},
        {"old version", old, false, SETTINGS_OLD_VERSION, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        applied.clear();
        const double recordBefore = w.project->layerSettings[0].gamma;
        const double panelBefore = toneMapping->gamma->value();
        EXPECT_EQ(w.settings->loadSettingsFile(c.path, false, &w.project->layerSettings[0], c.noApply), c.result);
        EXPECT_NEAR(w.project->layerSettings[0].gamma, c.recordGamma < 0 ? recordBefore : c.recordGamma, 1e-6);
        EXPECT_NEAR(toneMapping->gamma->value(), c.panelGamma < 0 ? panelBefore : c.panelGamma, 1e-6);
        EXPECT_EQ(w.settings->lastSettingsError().isEmpty(), c.result == SETTINGS_LOADED)
            << qPrintable(w.settings->lastSettingsError());
        const bool shown = c.result == SETTINGS_LOADED && !c.noApply;
        ASSERT_EQ(applied.count(), shown ? 1 : 0);
        if (shown) {
            EXPECT_EQ(applied.first().at(0).toInt(), 0) << "the layer whose record was loaded";
            EXPECT_FALSE(applied.first().at(1).toBool()) << "not a preset";
        }
    }
    EXPECT_EQ(history.count(), 0) << "the caller names the step, not the load";
    EXPECT_EQ(w.history->rowCount(), historyRows);
}

TEST_F(presetsWindowTest, saveSettingsWritesTheCurrentLayerWithItsSuffix)
{
    mainWindow w;
    w.project->layerSettings[0].gamma = 1.23;
    dialogAnswer = QStringList{dir + "/mine"};
    trigger(w, "saveSettingsAct");
    processingParams_t back;
    ASSERT_EQ(loadSettingsFile(dir + "/mine.lmsx", &back), SETTINGS_LOADED);
    EXPECT_NEAR(back.gamma, 1.23, 0.01);

    // An unwritable place: the message, and an existing file stays.
    messages.clear();
    dialogAnswer = QStringList{dir + "/no such folder/x.lmsx"};
    trigger(w, "saveSettingsAct");
    EXPECT_TRUE(hasMessage(messages, "Cannot write file"));
}

// Settings saved over an older file when the disk is full (a file-size
// limit): the error names the full disk rather than the permissions, the
// older file stays whole with nothing beside it, and the same save with room
// again writes the new settings.
TEST_F(presetsWindowTest, settingsSavedOnAFullDiskSaySoAndKeepTheOldFile)
{
    mainWindow w;
    w.project->layerSettings[0].gamma = 1.23;
    dialogAnswer = QStringList{dir + "/look"};
    trigger(w, "saveSettingsAct");
    const QByteArray first = testSupport::readFile(dir + "/look.lmsx");
    ASSERT_FALSE(first.isEmpty());
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);

    w.project->layerSettings[0].gamma = 2.34;
    for (const rlim_t cut : {rlim_t(0), rlim_t(first.size() / 2), rlim_t(first.size() - 1)}) {
        SCOPED_TRACE(cut);
        messages.clear();
        messageAnswer = styledMessageBox::Yes; // replace it
        dialogAnswer = QStringList{dir + "/look.lmsx"};
        {
            writeFailure::fileSizeLimit limit(cut);
            trigger(w, "saveSettingsAct");
        }
        ASSERT_TRUE(hasMessage(messages, "Cannot write file"));
        const shownMessage_t &error = messages.back();
        EXPECT_EQ(error.kind, int(styledMessageBox::Error));
        EXPECT_EQ(shownMessageText(error.text).toStdString(),
                  ("Cannot write file: " + QDir::toNativeSeparators(dir + "/look.lmsx") +
                   ". The file-size limit of this process (ulimit -f) is reached.")
                      .toStdString());
        EXPECT_EQ(testSupport::readFile(dir + "/look.lmsx"), first);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), files);
    }
    messages.clear();
    messageAnswer = styledMessageBox::Yes;
    dialogAnswer = QStringList{dir + "/look.lmsx"};
    trigger(w, "saveSettingsAct");
    EXPECT_FALSE(hasMessage(messages, "Cannot write file"));
    processingParams_t back;
    ASSERT_EQ(loadSettingsFile(dir + "/look.lmsx", &back), SETTINGS_LOADED);
    EXPECT_NEAR(back.gamma, 2.34, 0.01);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), files);
}

// A typed name that fits the folder only without the ".lmsx" the save adds
// (84 three-byte characters: 252 bytes, 257 with it) fails with that cause,
// not the permissions, and leaves nothing behind; at 83 characters it saves.
TEST_F(presetsWindowTest, settingsUnderANameTooLongForTheFolderSaySo)
{
    mainWindow w;
    const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    const QString euro = QString::fromUtf8("\xe2\x82\xac");
    const QString tooLong = dir + "/" + euro.repeated(84);
    ASSERT_EQ(QFile::encodeName(QFileInfo(tooLong).fileName()).size(), 252);
    messages.clear();
    dialogAnswer = QStringList{tooLong};
    trigger(w, "saveSettingsAct");
    ASSERT_TRUE(hasMessage(messages, "Cannot write file"));
    EXPECT_TRUE(hasMessage(messages, "too long")) << messages.back().text.toStdString();
    EXPECT_FALSE(hasMessage(messages, "permissions"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), before);

    messages.clear();
    const QString longest = dir + "/" + euro.repeated(83);
    dialogAnswer = QStringList{longest};
    trigger(w, "saveSettingsAct");
    EXPECT_FALSE(hasMessage(messages, "Cannot write file"));
    processingParams_t back;
    EXPECT_EQ(loadSettingsFile(longest + ".lmsx", &back), SETTINGS_LOADED);
}

// Settings saved a second time under a name already used (typed with or
// without ".lmsx"): the file there is replaced only after a Yes.
TEST_F(presetsWindowTest, savingSettingsOverAnExistingFileAsksFirst)
{
    mainWindow w;
    w.project->layerSettings[0].gamma = 1.23;
    dialogAnswer = QStringList{dir + "/mine"};
    trigger(w, "saveSettingsAct");
    EXPECT_FALSE(hasMessage(messages, "already exists")) << "a new name asks nothing";
    const QByteArray first = testSupport::readFile(dir + "/mine.lmsx");
    ASSERT_FALSE(first.isEmpty());

    w.project->layerSettings[0].gamma = 2.34;
    for (const QString &chosen : {dir + "/mine", dir + "/mine.lmsx"}) {
        SCOPED_TRACE(chosen.toStdString());
        messages.clear();
        messageAnswer = styledMessageBox::No;
        dialogAnswer = QStringList{chosen};
        trigger(w, "saveSettingsAct");
        EXPECT_TRUE(hasMessage(messages, "mine.lmsx already exists"));
        EXPECT_EQ(testSupport::readFile(dir + "/mine.lmsx"), first) << "No keeps the old file";
    }
    messageAnswer = styledMessageBox::Yes;
    dialogAnswer = QStringList{dir + "/mine"};
    trigger(w, "saveSettingsAct");
    processingParams_t back;
    ASSERT_EQ(loadSettingsFile(dir + "/mine.lmsx", &back), SETTINGS_LOADED);
    EXPECT_NEAR(back.gamma, 2.34, 0.01);
}

TEST_F(presetsWindowTest, defaultSettingsAndNewPresets)
{
    const QString def = settingsWith(1.11, "mydefault.lmsx");
    options->misc.defaultToneMappingSettings = def;
    mainWindow w;
    // The default look is in the base layer from the start.
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.11, 0.01);
    w.project->layerSettings[0].gamma = 2.0;
    QSignalSpy history(w.settings.get(), &windowSettings::historyEntryRequested);
    trigger(w, "defaultSettingsAct");
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.11, 0.01);
    ASSERT_EQ(history.count(), 1);
    EXPECT_EQ(history.first().first().toString(), "Default settings");

    // A new preset from the current settings: "user_1" in the user folder,
    // shown as a row.
    w.project->layerSettings[0].gamma = 1.9;
    trigger(w, "addPresetAct");
    const QString added = options->installer.userFolder + "/presets/user_1.lmsx";
    processingParams_t back;
    ASSERT_EQ(loadSettingsFile(added, &back), SETTINGS_LOADED);
    EXPECT_NEAR(back.gamma, 1.9, 0.01);
    bool shown = false;
    for (const presetItem *item : w.settings->presets()->items())
        shown = shown || item->getFilePath() == added;
    EXPECT_TRUE(shown);
}

// Preset files the reader refuses (elements nested tens of thousands deep,
// which once overflowed the XML reader's stack at every start, and a file
// of a newer version) are left out; the window starts and lists the rest.
TEST_F(presetsWindowTest, unreadablePresetFilesAreSkippedAtTheStart)
{
    const QString folder = options->installer.userFolder + "/presets";
    settingsWith(1.3, "user/presets/good.lmsx");
    const QByteArray deep = "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp>" + QByteArray("<a>").repeated(50000) +
                            QByteArray("</a>").repeated(50000) + "</GlobalOp></Lumidrasettings>\n";
    ASSERT_TRUE(testSupport::writeFile(folder + "/deep.lmsx", deep));
    ASSERT_TRUE(testSupport::writeFile(folder + "/newer.lmsx",
                                       "<Lumidrasettings SettingsFileVersion=\"99.0\"><GlobalOp Gamma=\"2\"/>"
                                       "</Lumidrasettings>\n"));
    mainWindow w;
    ASSERT_NE(w.settings->presets(), nullptr);
    QStringList listed;
    for (const presetItem *item : w.settings->presets()->items())
        listed << QFileInfo(item->getFilePath()).fileName();
    EXPECT_TRUE(listed.contains("good.lmsx")) << listed.join(", ").toStdString();
    EXPECT_FALSE(listed.contains("deep.lmsx")) << listed.join(", ").toStdString();
    EXPECT_FALSE(listed.contains("newer.lmsx")) << listed.join(", ").toStdString();
}

TEST_F(presetsWindowTest, closingKeepsTheSettingsInUseAsLastUsed)
{
    const QString last = options->installer.userFolder + "/presets/" + PRESET_LAST_USED_FILE;
    {
        mainWindow w;
        w.project->layerSettings[0].gamma = 1.66;
        w.close();
    }
    processingParams_t back;
    ASSERT_EQ(loadSettingsFile(last, &back), SETTINGS_LOADED);
    EXPECT_NEAR(back.gamma, 1.66, 0.01);
}

// A click on a preset row shows the preset in the real panels (a locked panel
// keeps its values, in the panel and in the layer), adds one history row and
// renders the picture again.
TEST_F(presetsWindowTest, aPresetClickedInTheTabReachesThePanelsTheHistoryAndThePicture)
{
    useQuietPreview();
    options->devicePixelRatio = 1.0;
    processingParams_t look;
    look.gamma = 1.7;
    look.temperature = 1.3;
    look.vignetteAmount = -0.5;
    look.curves[0].points = {QPointF(0, 0), QPointF(0.4, 0.6), QPointF(1, 1)};
    look.curves[0].flag = false;
    const QString warm = options->installer.userFolder + "/presets/warm.lmsx";
    ASSERT_TRUE(saveSettingsFile(warm, look));

    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    w.history->clearHistory(); // a START row to go back to
    tonemappingGroup *toneMapping = probe::find<tonemappingGroup>(w);
    colorAdjustGroup *colorAdjust = probe::find<colorAdjustGroup>(w);
    vignetteGroup *vignette = probe::find<vignetteGroup>(w);
    toneCurveGroup *toneCurve = probe::find<toneCurveGroup>(w);
    ASSERT_TRUE(toneMapping && colorAdjust && vignette && toneCurve);
    // The vignette is locked with a value of its own.
    vignette->padlock()->click();
    ASSERT_TRUE(vignette->isLocked());
    vignette->amount->setValue(0.3);
    ASSERT_TRUE(waitFor([&] { return idle(w); }));

    presetItem *row = rowOf(w, warm);
    ASSERT_NE(row, nullptr);
    const std::vector<uint8_t> before = viewOutput(*w.project);
    const uint64_t passes = w.preview->toneMappingPasses;
    const int historyRows = w.history->rowCount();
    ASSERT_TRUE(clickPreset(w, row));

    const processingParams_t &layer = w.project->layerSettings[0];
    EXPECT_NEAR(toneMapping->gamma->value(), 1.7, 1e-6);
    EXPECT_NEAR(layer.gamma, 1.7, 1e-6);
    EXPECT_NEAR(colorAdjust->temperature->value(), 1.3, 1e-6);
    EXPECT_NEAR(layer.temperature, 1.3, 1e-6);
    EXPECT_NEAR(vignette->amount->value(), 0.3, 1e-6) << "the locked panel keeps its value";
    EXPECT_NEAR(layer.vignetteAmount, 0.3, 1e-6) << "and so does the layer";
    EXPECT_EQ(toneCurve->editor()->canvas(0)->curvePoints().size(), 3);
    EXPECT_EQ(layer.curves[0].points.size(), 3);
    EXPECT_EQ(layer.layerTag, row->getId());
    EXPECT_EQ(w.history->rowCount(), historyRows + 1);
    EXPECT_EQ(historyTexts(w).last(), QString("Preset: warm"));
    EXPECT_GT(w.preview->toneMappingPasses, passes);
    EXPECT_NE(viewOutput(*w.project), before);

    // Undoing the step shows the earlier values in the panels again.
    w.history->undo();
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
    EXPECT_NEAR(toneMapping->gamma->value(), w.project->layerSettings[0].gamma, 1e-6);
    EXPECT_GT(std::abs(w.project->layerSettings[0].gamma - 1.7), 1e-3);
}

// The default look is shown in the panels from the start, so what the panels
// show and what the picture is rendered with agree.
TEST_F(presetsWindowTest, theDefaultLookIsInThePanelsFromTheStart)
{
    processingParams_t look;
    look.gamma = 1.37;
    look.saturation = 1.4;
    const QString def = dir + "/startLook.lmsx";
    ASSERT_TRUE(saveSettingsFile(def, look));
    options->misc.defaultToneMappingSettings = def;
    mainWindow w;
    tonemappingGroup *toneMapping = probe::find<tonemappingGroup>(w);
    ASSERT_NE(toneMapping, nullptr);
    EXPECT_NEAR(toneMapping->gamma->value(), 1.37, 1e-6);
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.37, 1e-6);
    EXPECT_NEAR(w.project->layerSettings[0].saturation, 1.4, 1e-6);
}

// A saved result keeps the settings it was made with as the last-used
// preset; the automatic run leaves the user's presets alone.
TEST_F(presetsWindowTest, aSavedResultBecomesTheLastUsedPresetExceptInTheAutomaticRun)
{
    const QString last = options->installer.userFolder + "/presets/" + PRESET_LAST_USED_FILE;
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        startParams = startParams_t();
        startParams.autoProcess = automatic;
        processingParams_t start;
        start.gamma = 0.9;
        ASSERT_TRUE(saveSettingsFile(last, start));
        mainWindow w;
        w.project->layerSettings[0].gamma = 1.45;
        emit w.saving->resultSaveEnded(false);
        processingParams_t back;
        ASSERT_EQ(loadSettingsFile(last, &back), SETTINGS_LOADED);
        EXPECT_NEAR(back.gamma, 0.9, 1e-6) << "a failed save changes nothing";
        emit w.saving->resultSaveEnded(true);
        ASSERT_EQ(loadSettingsFile(last, &back), SETTINGS_LOADED);
        EXPECT_NEAR(back.gamma, automatic ? 0.9 : 1.45, 1e-6);
    }
}

// "%P" in result names is the name of the base layer's applied preset; a
// rename of that preset reaches the proposal at once, not only after the next
// apply.
TEST_F(presetsWindowTest, renamingTheAppliedPresetRenamesItInResultNames)
{
    useResultNamesWithPresetName();
    processingParams_t look;
    look.gamma = 1.6;
    const QString warm = options->installer.userFolder + "/presets/warm.lmsx";
    const QString cool = options->installer.userFolder + "/presets/cool.lmsx";
    ASSERT_TRUE(saveSettingsFile(warm, look));
    ASSERT_TRUE(saveSettingsFile(cool, look));

    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    presetItem *row = rowOf(w, warm);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(clickPreset(w, row));
    ASSERT_EQ(w.saving->presetNameForSaving(), QString("warm"));

    QStringList proposals;
    fileDialogs::setHook([&proposals](const fileDialogs::request_t &r) {
        proposals << QFileInfo(r.start).fileName();
        return QStringList();
    });
    trigger(w, "saveAsAct"); // the proposal reaches the hook, which answers nothing

    w.settings->presets()->presetItemRename(row->getId(), "sunset");
    ASSERT_TRUE(QFileInfo::exists(options->installer.userFolder + "/presets/sunset.lmsx"));
    EXPECT_EQ(w.saving->presetNameForSaving(), QString("sunset"));
    EXPECT_EQ(w.project->layerSettings[0].layerTag, row->getId()) << "still the applied preset";
    trigger(w, "saveAsAct");
    EXPECT_EQ(proposals, QStringList({"result-warm.jpg", "result-sunset.jpg"}));

    // A rename of another preset leaves the name alone.
    presetItem *other = rowOf(w, cool);
    ASSERT_NE(other, nullptr);
    w.settings->presets()->presetItemRename(other->getId(), "icy");
    EXPECT_EQ(w.saving->presetNameForSaving(), QString("sunset"));
}

// The Presets tab marks the preset of the layer the photographer switches
// to, and removing the applied preset takes its name out of result names.
TEST_F(presetsWindowTest, aLayerSwitchMarksItsPresetAndARemovedPresetLeavesResultNames)
{
    useResultNamesWithPresetName();
    const auto [warm, cool] = warmAndCoolPresets();

    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    presetItem *warmRow = rowOf(w, warm);
    presetItem *coolRow = rowOf(w, cool);
    ASSERT_TRUE(warmRow && coolRow);
    ASSERT_TRUE(clickPreset(w, warmRow));

    layersTool *layers = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(layers, nullptr);
    ASSERT_FALSE(w.project->layerExists[1]);
    layers->addButton()->click();
    ASSERT_TRUE(w.project->layerExists[1]) << "the new layer is layer 1";
    ASSERT_EQ(w.project->currentLayer, 1);
    ASSERT_TRUE(clickPreset(w, coolRow));
    ASSERT_EQ(w.project->layerSettings[1].layerTag, coolRow->getId());
    EXPECT_EQ(w.saving->presetNameForSaving(), QString("warm")) << "only the base layer's preset names results";

    const struct {
        int layer;
        presetItem *marked;
        presetItem *unmarked;
    } switches[] = {{0, warmRow, coolRow}, {1, coolRow, warmRow}, {0, warmRow, coolRow}};
    for (const auto &s : switches) {
        layers->rowAction(s.layer)->trigger(); // Alt+<layer>
        ASSERT_TRUE(waitFor([&] { return idle(w); }));
        EXPECT_TRUE(s.marked->property("imageItemSelected").toBool()) << "layer " << s.layer;
        EXPECT_FALSE(s.unmarked->property("imageItemSelected").toBool()) << "layer " << s.layer;
        EXPECT_EQ(w.project->layerSettings[0].layerTag, warmRow->getId()) << "a switch loads nothing";
        EXPECT_EQ(w.project->layerSettings[1].layerTag, coolRow->getId()) << "a switch loads nothing";
        EXPECT_EQ(w.saving->presetNameForSaving(), QString("warm")) << "layer " << s.layer;
    }

    // The base layer's preset removed: its settings stay, its name goes.
    const double gamma = w.project->layerSettings[0].gamma;
    messageAnswer = styledMessageBox::Yes;
    w.settings->presets()->presetItemRemove(warmRow->getId());
    ASSERT_FALSE(QFileInfo::exists(warm));
    EXPECT_EQ(w.project->layerSettings[0].layerTag, PP_NO_PRESET);
    EXPECT_EQ(w.project->layerSettings[0].gamma, gamma);
    EXPECT_TRUE(w.saving->presetNameForSaving().isEmpty()) << qPrintable(w.saving->presetNameForSaving());
    QStringList proposals;
    fileDialogs::setHook([&proposals](const fileDialogs::request_t &r) {
        proposals << QFileInfo(r.start).fileName();
        return QStringList();
    });
    trigger(w, "saveAsAct");
    EXPECT_EQ(proposals, QStringList({"result.jpg"}));
}

// A restored history step brings back the curve points of its step (the
// editors hold them, the rows must too), switches the panels' effects on
// again, marks the restored layer's preset in the Presets tab, and redraws
// the thumbnails when a locked panel keeps its own values in them.
TEST_F(presetsWindowTest, undoRestoresCurvesEffectsThePresetMarkAndLockedThumbnails)
{
    useQuietPreview();
    processingParams_t look;
    look.gamma = 1.7;
    const QString warm = options->installer.userFolder + "/presets/warm.lmsx";
    ASSERT_TRUE(saveSettingsFile(warm, look));

    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    w.history->clearHistory();
    const int startTag = w.project->layerSettings[0].layerTag;
    presetItem *row = rowOf(w, warm);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->getId(), startTag);
    ASSERT_TRUE(clickPreset(w, row));
    ASSERT_EQ(w.saving->presetNameForSaving(), QString("warm"));

    toneCurveGroup *toneCurve = probe::find<toneCurveGroup>(w);
    colorSaturationGroup *colorSaturation = probe::find<colorSaturationGroup>(w);
    vignetteGroup *vignette = probe::find<vignetteGroup>(w);
    ASSERT_TRUE(toneCurve && colorSaturation && vignette);
    // Two curve edits, each announced by the panel as the editor does.
    const QList<QPointF> first = {QPointF(0, 0), QPointF(0.5, 0.7), QPointF(1, 1)};
    const QList<QPointF> second = {QPointF(0, 0), QPointF(0.3, 0.1), QPointF(0.6, 0.8), QPointF(1, 1)};
    for (const QList<QPointF> &points : {first, second}) {
        ASSERT_TRUE(toneCurve->editor()->setCurve(0, points));
        emit toneCurve->newToHistory("Tone curve (L), moved");
        ASSERT_TRUE(waitFor([&] { return idle(w); }));
    }
    // The colour saturation effect switched off, the vignette locked.
    colorSaturation->visibilitySwitch()->click();
    ASSERT_FALSE(colorSaturation->effectEnabled());
    vignette->padlock()->click();
    ASSERT_TRUE(waitFor([&] { return idle(w) && !w.settings->presets()->thumbnailsRunning(); }));

    w.history->undo();
    EXPECT_EQ(historyTexts(w)[w.history->currentRow()], QString("Tone curve (L), moved"));
    EXPECT_EQ(toneCurve->editor()->canvas(0)->curvePoints(), first);
    EXPECT_EQ(w.project->layerSettings[0].curves[0].points, first);
    for (toolBox *panel : {static_cast<toolBox *>(colorSaturation), static_cast<toolBox *>(probe::find<colorAdjustGroup>(w)),
                           static_cast<toolBox *>(vignette)})
        EXPECT_TRUE(panel->effectEnabled()) << panel->metaObject()->className();
    EXPECT_TRUE(w.settings->presets()->thumbnailsRunning()) << "the locked vignette shows in every thumbnail";
    ASSERT_TRUE(waitFor([&] { return idle(w) && !w.settings->presets()->thumbnailsRunning(); }));

    w.history->undo();
    w.history->undo();
    ASSERT_EQ(w.history->currentRow(), 0);
    EXPECT_EQ(w.project->layerSettings[0].layerTag, startTag);
    EXPECT_FALSE(row->property("imageItemSelected").toBool()) << "the START step had no preset applied";
    EXPECT_NE(w.saving->presetNameForSaving(), QString("warm"));
    ASSERT_TRUE(waitFor([&] { return idle(w) && !w.settings->presets()->thumbnailsRunning(); }));

    // Unlocked: a restored step leaves the thumbnails alone.
    vignette->padlock()->click();
    ASSERT_TRUE(waitFor([&] { return idle(w) && !w.settings->presets()->thumbnailsRunning(); }));
    w.history->redo();
    EXPECT_EQ(w.project->layerSettings[0].layerTag, row->getId());
    EXPECT_TRUE(row->property("imageItemSelected").toBool());
    EXPECT_EQ(w.saving->presetNameForSaving(), QString("warm"));
    EXPECT_FALSE(w.settings->presets()->thumbnailsRunning());
    w.history->redo();
    w.history->redo();
    EXPECT_EQ(toneCurve->editor()->canvas(0)->curvePoints(), second);
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
}

// A preset row that holds the pointer's enter without a leave to follow (Qt
// leaves the row under a menu entry so when that entry's command opened a
// dialog: "Save project", "Load project") loses its hover frame as soon as
// the pointer is in another widget. The frame stayed wherever the pointer
// went and looked like the mark of an applied preset. The row's ordinary
// hover, entered and left, still works.
TEST_F(presetsWindowTest, aPresetRowsHoverFrameEndsWhereverThePointerGoes)
{
    processingParams_t look;
    ASSERT_TRUE(saveSettingsFile(options->installer.userFolder + "/presets/warm.lmsx", look));
    options->colorManagement.enabled = false;
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(prepareSmallHdr(w)); // the Presets tab is shown with a picture
    ASSERT_TRUE(probe::showToolsTab(w, 0));
    QCoreApplication::processEvents();
    presetItem *row = rowOf(w, options->installer.userFolder + "/presets/warm.lmsx");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isVisible());
    QWidget *view = w.view->workspace();
    ASSERT_NE(view, nullptr);

    // The pointer goes over the row and away again.
    QTest::mouseMove(row, row->rect().center());
    EXPECT_TRUE(row->underMouse());
    QTest::mouseMove(view, view->rect().center());
    EXPECT_FALSE(row->underMouse());

    // The row entered as a dialog over the window closes: under the mouse,
    // with no leave to come. Then the pointer goes to the tool bar.
    row->setAttribute(Qt::WA_UnderMouse, true);
    QEnterEvent enter(row->rect().center(), row->mapTo(&w, row->rect().center()), row->mapToGlobal(row->rect().center()));
    QApplication::sendEvent(row, &enter);
    ASSERT_TRUE(row->underMouse());
    QToolBar *tools = probe::toolBar(w, "fileToolBar");
    ASSERT_NE(tools, nullptr);
    QTest::mouseMove(tools, tools->rect().center());
    EXPECT_FALSE(row->underMouse()) << "the hover frame stays on a row the pointer left";
}

// A preset removed, then another added: the new one never gets the id of the
// removed one. A history step (or a layer) that had the removed preset
// applied would otherwise mark the new preset as the applied one and put its
// name into result names, for a look it never gave.
TEST_F(presetsWindowTest, aPresetAddedAfterARemovalIsNeverTakenForTheRemovedOne)
{
    useResultNamesWithPresetName();
    const auto [warm, cool] = warmAndCoolPresets();

    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    presetItem *warmRow = rowOf(w, warm);
    presetItem *coolRow = rowOf(w, cool);
    ASSERT_TRUE(warmRow && coolRow);
    ASSERT_TRUE(clickPreset(w, warmRow));
    ASSERT_TRUE(clickPreset(w, coolRow));
    const int warmId = warmRow->getId();

    messageAnswer = styledMessageBox::Yes;
    w.settings->presets()->presetItemRemove(warmId);
    ASSERT_FALSE(QFileInfo::exists(warm));
    trigger(w, "addPresetAct");
    presetItem *added = rowOf(w, options->installer.userFolder + "/presets/user_1.lmsx");
    ASSERT_NE(added, nullptr);
    EXPECT_NE(added->getId(), warmId);
    EXPECT_NE(added->getId(), coolRow->getId());
    ASSERT_EQ(w.saving->presetNameForSaving(), QString("user_1"));

    // Back to the step of the removed preset: its look, and no preset marked.
    ASSERT_EQ(historyTexts(w).value(w.history->currentRow()), QString("Preset: cool"));
    w.history->undo();
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
    ASSERT_EQ(historyTexts(w).value(w.history->currentRow()), QString("Preset: warm"));
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.6, 0.01);
    EXPECT_FALSE(added->property("imageItemSelected").toBool());
    EXPECT_TRUE(w.saving->presetNameForSaving().isEmpty()) << qPrintable(w.saving->presetNameForSaving());
    // Forward again: the preset of that step is marked.
    w.history->redo();
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
    EXPECT_TRUE(coolRow->property("imageItemSelected").toBool());
    EXPECT_EQ(w.saving->presetNameForSaving(), QString("cool"));
}

// The same preset clicked twice in a row, after another one: a step each
// time, and going back walks through the looks in order to the one before.
TEST_F(presetsWindowTest, theSamePresetAppliedTwiceIsUndoneStepByStep)
{
    useResultNamesWithPresetName();
    const auto [warm, cool] = warmAndCoolPresets();
    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    w.history->clearHistory();
    const double startGamma = w.project->layerSettings[0].gamma;
    const int startTag = w.project->layerSettings[0].layerTag;
    presetItem *warmRow = rowOf(w, warm);
    presetItem *coolRow = rowOf(w, cool);
    ASSERT_TRUE(warmRow && coolRow);
    ASSERT_TRUE(clickPreset(w, coolRow));
    ASSERT_TRUE(clickPreset(w, warmRow));
    ASSERT_TRUE(clickPreset(w, warmRow));
    const QStringList texts = historyTexts(w);
    ASSERT_GE(texts.size(), 4);
    EXPECT_EQ(texts.mid(texts.size() - 3), (QStringList{"Preset: cool", "Preset: warm", "Preset: warm"}));

    const struct {
        double gamma;
        presetItem *marked;
        const char *name;
    } back[] = {{1.6, warmRow, "warm"}, {0.8, coolRow, "cool"}};
    for (const auto &b : back) {
        SCOPED_TRACE(b.name);
        w.history->undo();
        ASSERT_TRUE(waitFor([&] { return idle(w); }));
        EXPECT_NEAR(w.project->layerSettings[0].gamma, b.gamma, 0.01);
        EXPECT_TRUE(b.marked->property("imageItemSelected").toBool());
        EXPECT_EQ(w.saving->presetNameForSaving(), QString(b.name));
    }
    w.history->undo();
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
    EXPECT_NEAR(w.project->layerSettings[0].gamma, startGamma, 0.01);
    EXPECT_EQ(w.project->layerSettings[0].layerTag, startTag);
    EXPECT_FALSE(warmRow->property("imageItemSelected").toBool());
    EXPECT_FALSE(coolRow->property("imageItemSelected").toBool());
    for (int i = 0; i < 3; ++i)
        w.history->redo();
    ASSERT_TRUE(waitFor([&] { return idle(w); }));
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.6, 0.01);
    EXPECT_TRUE(warmRow->property("imageItemSelected").toBool());
    EXPECT_EQ(w.saving->presetNameForSaving(), QString("warm"));
}

// Another monitor profile chosen while a picture is open: the preset
// thumbnails went through the old display transform like the main view,
// and are drawn again like it.
TEST_F(presetsWindowTest, anotherMonitorProfileRedrawsThePresetThumbnails)
{
    useQuietPreview();
    options->colorManagement.enabled = true;
    options->colorManagement.outputProfile = 1;
    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    presetLibrary *library = w.settings->presets();
    ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));
    ASSERT_TRUE(std::all_of(library->items().begin(), library->items().end(),
                            [](const presetItem *item) { return item->hasThumbnail(); }));

    QSignalSpy installed(library, &presetLibrary::thumbnailInstalled);
    QAction *adobe = probe::action(w, "monitorProfile2Act");
    ASSERT_NE(adobe, nullptr);
    adobe->trigger();
    ASSERT_EQ(options->colorManagement.outputProfile, 2);
    EXPECT_TRUE(waitFor([&] { return installed.count() >= library->items().size(); }))
        << installed.count() << " of " << library->items().size();
    ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));
}

// A second picture after a new project: the preset thumbnails of the first
// one go with it, and every row shows the second one (its other shape).
TEST_F(presetsWindowTest, aSecondPictureReplacesEveryPresetThumbnail)
{
    useQuietPreview();
    warmAndCoolPresets();
    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    presetLibrary *library = w.settings->presets();
    ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));
    for (const presetItem *item : library->items())
        ASSERT_TRUE(item->hasThumbnail() && item->thumbnailSize().width() > item->thumbnailSize().height())
            << qPrintable(item->displayedName());

    w.newProject(true);
    ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));
    for (const presetItem *item : library->items())
        EXPECT_FALSE(item->hasThumbnail()) << qPrintable(item->displayedName()) << ": the closed picture";

    // Portrait this time.
    ASSERT_TRUE(plantHdrScene(w, 100, 180, [](int x, int y, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = 0.01f + 0.5f * float(y) / 180 + 0.001f * float(x);
    }));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(w) && !library->thumbnailsRunning(); }));
    for (const presetItem *item : library->items()) {
        EXPECT_TRUE(item->hasThumbnail()) << qPrintable(item->displayedName());
        EXPECT_LT(item->thumbnailSize().width(), item->thumbnailSize().height()) << qPrintable(item->displayedName());
    }
}

// The preset filter showing a user group keeps showing it when the group is
// renamed in the groups dialog (it fell back to "Not grouped"), and keeps
// the group it shows when another one is renamed; the stored filter choice
// follows.
TEST_F(presetsWindowTest, theFilteredGroupRenamedStaysTheFilteredGroup)
{
    const QString presets = options->installer.userFolder + "/presets";
    for (const char *name : {"travel/Coast", "travel/Dune", "Night/Star", "alpha"}) {
        QDir().mkpath(QFileInfo(presets + "/" + name).path());
        ASSERT_TRUE(saveSettingsFile(presets + "/" + name + ".lmsx", processingParams_t()));
    }
    options->misc.presetFilterOption = 2;
    options->misc.presetFilterUserGroup = "travel";
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    presetLibrary *library = w.settings->presets();
    QComboBox *combo = library->groupCombo();
    const auto shown = [&] {
        QStringList names;
        for (presetItem *item : library->items())
            if (!item->isHidden())
                names << item->displayedName();
        return names;
    };
    ASSERT_EQ(combo->currentText().toStdString(), "travel");
    ASSERT_EQ(shown().join(", ").toStdString(), "Coast, Dune");

    const struct {
        std::vector<std::pair<QString, QString>> renames;
        const char *filtered;
        QStringList shownAfter;
    } rounds[] = {
        {{{"travel", "Journeys"}}, "Journeys", {"Coast", "Dune"}},
        {{{"Journeys", "Trips"}, {"Night", "Stars"}}, "Trips", {"Coast", "Dune"}},
        {{{"Stars", "Night"}}, "Trips", {"Coast", "Dune"}},
    };
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.filtered);
        bool seen = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->inherits("setupUserGroups"))
                return;
            seen = true;
            auto *model = probe::find<QStandardItemModel>(*dialog, "groupModel");
            for (const auto &rename : r.renames) {
                const QList<QStandardItem *> found = model->findItems(rename.first);
                if (found.size() == 1)
                    found.first()->setText(rename.second);
            }
            dialog->accept();
        });
        answer.start(20);
        probe::action(w, "userGroupsAct")->trigger();
        answer.stop();
        ASSERT_TRUE(seen);
        for (const auto &rename : r.renames)
            ASSERT_TRUE(QFileInfo(presets + "/" + rename.second).isDir()) << rename.second.toStdString();
        EXPECT_EQ(library->filterButtons()->checkedId(), 2);
        EXPECT_EQ(combo->currentText().toStdString(), r.filtered);
        EXPECT_TRUE(combo->isVisibleTo(library));
        EXPECT_EQ(shown().join(", ").toStdString(), r.shownAfter.join(", ").toStdString());
        EXPECT_EQ(options->misc.presetFilterUserGroup.toStdString(), r.filtered);
    }
}

// "Save tone mapping settings" (its dialog starts in the user preset folder)
// over the file of a listed preset: after the Yes the row holds and shows the
// look now in its file, as after "Replace" from its menu; it showed the old
// look while a click applied the new one. A file saved over the last-used
// file updates that row the same way.
// The window shown with the small scene, its thumbnails made, and the
// preset of file path clicked; look is that row's thumbnail.
static bool showAndApplyPreset(mainWindow &w, const QString &path, QImage *look)
{
    if (!showWithSmallHdr(w))
        return false;
    presetLibrary *library = w.settings->presets();
    if (!waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }))
        return false;
    presetItem *row = rowOf(w, path);
    if (!row || !row->shownImage() || !clickPreset(w, row))
        return false;
    *look = *row->shownImage();
    return true;
}

TEST_F(presetsWindowTest, settingsSavedOverAPresetFileRedrawTheRow)
{
    useQuietPreview();
    const auto [warm, cool] = warmAndCoolPresets();
    const QString last = settingsWith(1.3, QString("user/presets/") + PRESET_LAST_USED_FILE);
    mainWindow w;
    QImage coolLook;
    ASSERT_TRUE(showAndApplyPreset(w, cool, &coolLook));
    presetLibrary *library = w.settings->presets();

    messageAnswer = styledMessageBox::Yes;
    for (const QString &target : {warm, last}) {
        SCOPED_TRACE(target.toStdString());
        presetItem *row = rowOf(w, target);
        ASSERT_TRUE(row && row->shownImage());
        ASSERT_NE(*row->shownImage(), coolLook) << "the test needs two looks";
        dialogAnswer = QStringList{target};
        trigger(w, "saveSettingsAct");
        ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));
        processingParams_t back;
        ASSERT_EQ(loadSettingsFile(target, &back), SETTINGS_LOADED);
        ASSERT_NEAR(back.gamma, 0.8, 0.01);
        EXPECT_NEAR(row->settings.gamma, 0.8, 0.01);
        ASSERT_TRUE(row->shownImage());
        EXPECT_EQ(*row->shownImage(), coolLook);
    }
}

// Settings saved under a new name into the preset folder, or into one of
// its group folders, are a preset: their row appeared only at the next
// start. A second save under the same name redraws that one row; a file
// saved elsewhere is no preset.
TEST_F(presetsWindowTest, settingsSavedUnderANewNameInThePresetFolderGetARow)
{
    useQuietPreview();
    const auto [warm, cool] = warmAndCoolPresets();
    const QString presets = options->installer.userFolder + "/presets";
    ASSERT_TRUE(QDir().mkpath(presets + "/trips"));
    mainWindow w;
    QImage coolLook;
    ASSERT_TRUE(showAndApplyPreset(w, cool, &coolLook));
    presetLibrary *library = w.settings->presets();
    const int rowsBefore = library->items().size();

    const struct {
        QString typed, file, group;
        int newRows;
    } cases[] = {
        {presets + "/fresh", presets + "/fresh.lmsx", QString(), 1},
        {presets + "/fresh.lmsx", presets + "/fresh.lmsx", QString(), 0}, // the same file again
        {presets + "/trips/coast", presets + "/trips/coast.lmsx", "trips", 1},
        // The suffix in capitals: a preset all the same, as the next start lists it.
        {presets + "/Loud.LMSX", presets + "/Loud.LMSX", QString(), 1},
        {dir + "/elsewhere", dir + "/elsewhere.lmsx", QString(), 0},
    };
    messageAnswer = styledMessageBox::Yes;
    int expectedRows = rowsBefore;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        dialogAnswer = QStringList{c.typed};
        trigger(w, "saveSettingsAct");
        ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));
        ASSERT_TRUE(QFileInfo::exists(c.file));
        expectedRows += c.newRows;
        EXPECT_EQ(library->items().size(), expectedRows);
        presetItem *row = rowOf(w, c.file);
        if (c.file.startsWith(presets)) {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->getGroupName(), c.group);
            EXPECT_NEAR(row->settings.gamma, 0.8, 0.01);
            ASSERT_TRUE(row->shownImage());
            EXPECT_EQ(*row->shownImage(), coolLook);
        } else {
            EXPECT_EQ(row, nullptr);
        }
    }
    // The rows are those a new start lists.
    QStringList listed, scanned;
    for (presetItem *item : library->items())
        listed << QFileInfo(item->getFilePath()).absoluteFilePath();
    library->scanPresets(false);
    for (presetItem *item : library->items())
        scanned << QFileInfo(item->getFilePath()).absoluteFilePath();
    listed.sort();
    scanned.sort();
    EXPECT_EQ(listed, scanned);
}

// A preset added, its folder then taken away outside the program (or the
// disk swapped), and another added: the second gets a name of its own. It
// got the first one's name and path, so two rows stood for one file: a
// replace of one changed the other, a removal of one left the other without
// a file.
TEST_F(presetsWindowTest, aPresetAddedAfterItsFolderWentNeverSharesARowsFile)
{
    const QString presets = options->installer.userFolder + "/presets";
    mainWindow w;
    w.project->layerSettings[0].gamma = 1.4;
    trigger(w, "addPresetAct");
    ASSERT_TRUE(QFileInfo::exists(presets + "/user_1.lmsx"));
    ASSERT_TRUE(QDir(presets).removeRecursively());

    w.project->layerSettings[0].gamma = 1.8;
    trigger(w, "addPresetAct");
    QStringList paths;
    for (const presetItem *item : w.settings->presets()->items())
        if (!item->isBuiltIn())
            paths << QFileInfo(item->getFilePath()).absoluteFilePath();
    ASSERT_EQ(paths.size(), 2);
    EXPECT_NE(paths[0], paths[1]);
    for (const QString &path : paths)
        if (QFileInfo::exists(path)) {
            processingParams_t back;
            ASSERT_EQ(loadSettingsFile(path, &back), SETTINGS_LOADED);
            EXPECT_NEAR(back.gamma, 1.8, 0.01) << "only the second preset has a file";
        }

    // Nor can the second be renamed to the name of the first.
    presetItem *first = nullptr, *second = nullptr;
    for (presetItem *item : w.settings->presets()->items())
        if (!item->isBuiltIn())
            (QFileInfo::exists(item->getFilePath()) ? second : first) = item;
    ASSERT_TRUE(first && second);
    const QString secondPath = second->getFilePath();
    messages.clear();
    w.settings->presets()->presetItemRename(second->getId(), QFileInfo(first->getFilePath()).completeBaseName());
    EXPECT_TRUE(hasMessage(messages, "File already exists"));
    EXPECT_EQ(second->getFilePath(), secondPath);
    EXPECT_TRUE(QFileInfo::exists(secondPath));
}

// The settings in use at closing are the last-used preset of the next start,
// start after start; a last-used file spoilt at the first start (no row
// then) is written anew at its closing.
TEST_F(presetsWindowTest, theLastUsedPresetFollowsEachClosing)
{
    const QString last = options->installer.userFolder + "/presets/" + PRESET_LAST_USED_FILE;
    ASSERT_TRUE(testSupport::writeFile(last, "<Lumidrasettings SettingsFileVersion=\"4.2\"><Glob"));
    const struct {
        double gammaAtClose;
        double lastUsedAtStart; // 0: no last-used row
    } starts[] = {{1.66, 0}, {1.22, 1.66}, {0.93, 1.22}, {0.93, 0.93}};
    for (const auto &s : starts) {
        SCOPED_TRACE(s.gammaAtClose);
        mainWindow w;
        presetItem *row = w.settings->presets()->itemById(PRESET_ID_LAST_USED);
        if (s.lastUsedAtStart == 0)
            EXPECT_EQ(row, nullptr);
        else {
            ASSERT_NE(row, nullptr);
            EXPECT_NEAR(row->settings.gamma, s.lastUsedAtStart, 0.01);
        }
        w.project->layerSettings[0].gamma = s.gammaAtClose;
        w.close();
    }
}

// Group folders made in the file browser may have names the groups dialog
// would not make (longer than its 32 characters, or with ":" or "?"): they
// are listed with their presets, and the "Move to group" menu moves a preset
// into them and out again; it said "Operation failed." and moved nothing.
TEST_F(presetsWindowTest, presetsMoveIntoGroupFoldersNamedOutsideTheProgram)
{
    const QString presets = options->installer.userFolder + "/presets";
    const QStringList names = {"Iceland and the Faroe Islands, summer 2024", "Night: stars?"};
    for (const QString &group : names)
        ASSERT_TRUE(QDir().mkpath(presets + "/" + group));
    ASSERT_TRUE(saveSettingsFile(presets + "/alpha.lmsx", processingParams_t()));
    mainWindow w;
    presetItem *row = rowOf(w, presets + "/alpha.lmsx");
    ASSERT_NE(row, nullptr);
    auto move = [&](const QString &entry) {
        QMenu *menu = row->tile()->groupsMenu();
        emit menu->aboutToShow();
        for (QAction *action : menu->actions())
            if (action->text() == entry && action->isEnabled()) {
                action->trigger();
                return true;
            }
        return false;
    };
    for (const QString &group : names) {
        SCOPED_TRACE(group.toStdString());
        messages.clear();
        ASSERT_TRUE(move(group));
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(row->getGroupName(), group);
        EXPECT_EQ(row->getFilePath(), presets + "/" + group + "/alpha.lmsx");
        EXPECT_TRUE(QFileInfo::exists(row->getFilePath()));
    }
    ASSERT_TRUE(move("Not grouped"));
    EXPECT_EQ(row->getFilePath(), presets + "/alpha.lmsx");
    EXPECT_TRUE(QFileInfo::exists(presets + "/alpha.lmsx"));
}

namespace {
// The program's own presets for one test: a built-in folder of the test's
// own holding the default look (gamma 1.23) and the neutral preset.
struct builtInPresets_t
{
    explicit builtInPresets_t(const QString &folder)
    {
        setBuiltInPresetFolderOverride(folder);
        processingParams_t look;
        look.gamma = 1.23;
        look.compression = 2.1;
        ok = saveSettingsFile(folder + "/default.lmsx", look) && saveSettingsFile(folder + "/none.lmsx", processingParams_t());
    }
    ~builtInPresets_t() { setBuiltInPresetFolderOverride(QString()); }
    bool ok = false;
};
} // namespace

// "Set as default" with a locked panel: the picture keeps the locked value,
// but the default row stands for the preset's file, so once the padlock is
// off it shows what the preset's own row shows (and what the next start
// shows). The same for "Reset default" and the built-in default's file.
TEST_F(presetsWindowTest, theDefaultRowShowsThePresetsFileNotTheLockedPanels)
{
    useQuietPreview();
    processingParams_t look;
    look.gamma = 1.6;
    look.vignetteAmount = -0.6;
    const QString warm = options->installer.userFolder + "/presets/warm.lmsx";
    ASSERT_TRUE(saveSettingsFile(warm, look));

    const builtInPresets_t builtIn(testSupport::freshDir("presetsBuiltIn"));
    ASSERT_TRUE(builtIn.ok);
    options->misc.defaultToneMappingSettings = builtInPresetFolder() + "/default.lmsx";

    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    presetLibrary *library = w.settings->presets();
    vignetteGroup *vignette = probe::find<vignetteGroup>(w);
    ASSERT_TRUE(library && vignette);
    vignette->padlock()->click();
    ASSERT_TRUE(vignette->isLocked());
    vignette->amount->setValue(0.7);
    ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));

    presetItem *row = rowOf(w, warm);
    presetItem *entry = library->itemById(PRESET_ID_DEFAULT);
    ASSERT_TRUE(row && entry);
    for (const int from : {row->getId(), -1}) {
        SCOPED_TRACE(from);
        emit row->tile()->defaultRegenerateNeeded(from);
        ASSERT_TRUE(waitFor([&] { return idle(w); }));
        EXPECT_NEAR(w.project->layerSettings[0].vignetteAmount, 0.7, 1e-6) << "the picture keeps the locked value";
        processingParams_t file;
        ASSERT_EQ(loadSettingsFile(entry->getFilePath(), &file), SETTINGS_LOADED);
        EXPECT_NEAR(entry->settings.vignetteAmount, file.vignetteAmount, 1e-6);
        EXPECT_NEAR(entry->settings.gamma, file.gamma, 1e-6);

        vignette->padlock()->click();
        ASSERT_FALSE(vignette->isLocked());
        ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));
        if (from != -1) {
            ASSERT_TRUE(entry->shownImage() && row->shownImage());
            EXPECT_TRUE(*entry->shownImage() == *row->shownImage()) << "the default row shows the preset";
        }
        vignette->padlock()->click();
        ASSERT_TRUE(waitFor([&] { return idle(w) && !library->thumbnailsRunning(); }));
    }
}

// A default look whose file was spoilt since it was chosen: the window
// starts with the built-in default look, the one the default row shows, and
// that row is marked as applied.
TEST_F(presetsWindowTest, aSpoiltDefaultFileStartsWithTheBuiltInDefaultLook)
{
    const QString spoilt = options->installer.userFolder + "/presets/mine.lmsx";
    ASSERT_TRUE(testSupport::writeFile(spoilt, "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp"));
    options->misc.defaultToneMappingSettings = spoilt;
    const builtInPresets_t builtIn(testSupport::freshDir("presetsBuiltIn"));
    ASSERT_TRUE(builtIn.ok);
    processingParams_t expected;
    ASSERT_EQ(loadSettingsFile(builtInPresetFolder() + "/default.lmsx", &expected), SETTINGS_LOADED);

    mainWindow w;
    presetLibrary *library = w.settings->presets();
    ASSERT_NE(library, nullptr);
    presetItem *entry = library->itemById(PRESET_ID_DEFAULT);
    ASSERT_NE(entry, nullptr);
    EXPECT_NEAR(w.project->layerSettings[0].gamma, expected.gamma, 1e-6);
    EXPECT_NEAR(w.project->layerSettings[0].compression, expected.compression, 1e-6);
    EXPECT_NEAR(entry->settings.gamma, expected.gamma, 1e-6);
    EXPECT_TRUE(entry->property("imageItemSelected").toBool());
    EXPECT_EQ(w.project->layerSettings[0].layerTag, PRESET_ID_DEFAULT);
}

// A preset applied once and spoilt on disk before it is clicked again: a
// file cut short, of an older or newer version or with a value that is no
// number is refused with a message and changes neither the layer nor the
// history, and the preset is no longer marked as applied; values beyond
// their range are brought into it.
TEST_F(presetsWindowTest, aPresetSpoiltOnDiskAfterItWasAppliedIsRefusedOrClamped)
{
    useQuietPreview();
    const QString warm = settingsWith(1.7, "warm.lmsx");
    const QString presetPath = options->installer.userFolder + "/presets/warm.lmsx";
    ASSERT_TRUE(QFile::copy(warm, presetPath));
    mainWindow w;
    ASSERT_TRUE(showWithSmallHdr(w));
    const struct {
        const char *name;
        QByteArray content;
        bool applied;
        double gamma; // after the click, when applied
    } cases[] = {
        {"cut short", "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp Gam", false, 0},
        {"older version", "<Lumidrasettings SettingsFileVersion=\"3.9\"><GlobalOp Gamma=\"2.0\"/></Lumidrasettings>",
         false, 0},
        {"newer version", "<Lumidrasettings SettingsFileVersion=\"9.9\"><GlobalOp Gamma=\"2.0\"/></Lumidrasettings>",
         false, 0},
        {"no number", "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp Gamma=\"inf\"/></Lumidrasettings>",
         false, 0},
        {"beyond the range", "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp Gamma=\"99\"/></Lumidrasettings>",
         true, 4.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        presetItem *row = rowOf(w, presetPath);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(testSupport::writeFile(presetPath, testSupport::readFile(warm)));
        ASSERT_TRUE(clickPreset(w, row));
        ASSERT_NEAR(w.project->layerSettings[0].gamma, 1.7, 1e-6) << "applied once as saved";
        ASSERT_EQ(w.project->layerSettings[0].layerTag, row->getId());

        ASSERT_TRUE(testSupport::writeFile(presetPath, c.content));
        const int historyRows = w.history->rowCount();
        messages.clear();
        ASSERT_TRUE(clickPreset(w, row));
        if (c.applied) {
            EXPECT_FALSE(hasMessage(messages, "Error"));
            EXPECT_NEAR(w.project->layerSettings[0].gamma, c.gamma, 1e-6);
            EXPECT_EQ(w.history->rowCount(), historyRows + 1);
            continue;
        }
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().kind, int(styledMessageBox::Error));
        EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.7, 1e-6);
        EXPECT_EQ(w.history->rowCount(), historyRows);
        EXPECT_NE(w.project->layerSettings[0].layerTag, row->getId()) << "no longer marked as applied";
        EXPECT_FALSE(row->property("imageItemSelected").toBool());
    }
}
