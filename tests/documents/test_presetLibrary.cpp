#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "documents/setupUserGroups.h"
#include "widgets/clickableLabel.h"
#include "widgets/presetItem.h"

#include "../imageio/writeFailure.h"
#include "../widgets/widgetTestSupport.h"
#include "presetTestProject.h"
#include "waitFor.h"
#include "windowProbe.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace
{
class fakeHost : public presetLibraryHost
{
public:
    int currentLayer() const override { return layer; }
    processingParams_t currentSettings() override { return current; }
    processingParams_t firstLayerSettings() override { return current; }
    lockedPanels_t lockedPanels() const override { return {}; }
    bool loadPreset(const QString &path) override
    {
        loaded << QFileInfo(path).fileName();
        return loadSucceeds;
    }
    void setAppliedPresetId(int id) override { appliedId = id; }
    void addHistory(const QString &text) override { history << text; }
    processingProject *project() override { return projectToShow; }

    int layer = 0;
    bool loadSucceeds = true;
    processingParams_t current;
    QStringList loaded;
    QStringList history;
    int appliedId = -1;
    processingProject *projectToShow = nullptr;
};

processingParams_t withGamma(double gamma)
{
    processingParams_t p;
    p.gamma = gamma;
    return p;
}

class presetLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString root = testSupport::freshDir();
        builtIn = root + "/built-in presets";
        user = root + "/user/presets";
        QDir().mkpath(builtIn);
        QDir().mkpath(user + "/travel");
        QDir().mkpath(user + "/Black and white");
        for (const char *name : {"default", "none", "Vivid", "bright", "Zebra"})
            ASSERT_TRUE(saveSettingsFile(builtIn + "/" + name + ".lmsx", withGamma(1.1)));
        ASSERT_TRUE(testSupport::writeFile(builtIn + "/broken.lmsx", "not a settings file"));
        for (const char *name : {"user_1.lmsx", "alpha.lmsx", "travel/user_2.lmsx", "travel/Coast.lmsx",
                                 "Black and white/mono.lmsx"})
            ASSERT_TRUE(saveSettingsFile(user + "/" + name, withGamma(1.3)));
        host.current = withGamma(2.2);
        library.reset(new presetLibrary(&host, builtIn, user));
        library->resize(400, 600);
        library->scanPresets();
    }
    void TearDown() override
    {
        library.reset();
        if (defaultLookOptions) {
            optionsInstance = nullptr;
            defaultLookOptions.reset();
        }
    }

    // Program options for a test of the default look (the built-in default
    // chosen), in force until the test ends; the library goes first.
    programOptionsSettings &optionsWithTheBuiltInDefault()
    {
        defaultLookOptions = std::make_unique<programOptionsSettings>();
        defaultLookOptions->misc.defaultToneMappingSettings = builtIn + "/default.lmsx";
        optionsInstance = defaultLookOptions.get();
        return *defaultLookOptions;
    }

    QStringList names(bool visibleOnly = true) const
    {
        QStringList out;
        for (const presetItem *item : library->items())
            if (!visibleOnly || !item->isHidden())
                out << item->displayedName();
        return out;
    }
    // Runs the action of that text from the preset's menu.
    static void trigger(presetItem *item, const QString &text)
    {
        for (QAction *a : item->tile()->contextMenu()->actions())
            if (a->text() == text)
                a->trigger();
    }
    presetItem *byName(const QString &name) const
    {
        for (presetItem *item : library->items())
            if (item->displayedName() == name)
                return item;
        return nullptr;
    }

    QString builtIn, user;
    fakeHost host;
    std::unique_ptr<presetLibrary> library;
    std::unique_ptr<programOptionsSettings> defaultLookOptions;
};
} // namespace

TEST_F(presetLibraryTest, scanGivesIdsAndTheSortOrder)
{
    // The unreadable file gets no row; the last-used settings were created from the default.
    EXPECT_EQ(names(false), (QStringList{"default", "last used", "neutral", "alpha", "bright", "Coast", "mono",
                                         "user_1", "user_2", "Vivid", "Zebra"}));
    EXPECT_TRUE(QFileInfo::exists(user + "/___last.lmsx"));
    EXPECT_EQ(byName("default")->getId(), PRESET_ID_DEFAULT);
    EXPECT_EQ(byName("last used")->getId(), PRESET_ID_LAST_USED);
    EXPECT_TRUE(byName("last used")->isBuiltIn());
    // Built-in ids follow the folder listing sorted ignoring case.
    EXPECT_EQ(byName("bright")->getId(), PRESET_ID_BUILTIN_BASE + 0);
    EXPECT_EQ(byName("Zebra")->getId(), PRESET_ID_BUILTIN_BASE + 5);
    EXPECT_EQ(byName("Coast")->getGroupName(), QString("travel"));
    EXPECT_NEAR(byName("Vivid")->settings.gamma, 1.1, 1e-6);
    EXPECT_EQ(library->groupCombo()->count(), 3);
    EXPECT_EQ(library->groupCombo()->itemText(0), QString("Not grouped"));
    EXPECT_EQ(library->groupCombo()->itemText(1), QString("Black and white"));
}

TEST_F(presetLibraryTest, filtersShowTheirRows)
{
    const struct
    {
        const char *name;
        int option;
        int groupIndex;
        QStringList visible;
        bool comboShown;
    } cases[] = {
        {"all", 0, 0, {"default", "last used", "neutral", "alpha", "bright", "Coast", "mono", "user_1", "user_2",
                       "Vivid", "Zebra"}, false},
        {"builtInWithLastUsed", 1, 0, {"default", "last used", "neutral", "bright", "Vivid", "Zebra"}, false},
        {"userNotGrouped", 2, 0, {"alpha", "user_1"}, true},
        {"userGroup", 2, 2, {"Coast", "user_2"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        library->groupCombo()->setCurrentIndex(c.groupIndex);
        QTest::mouseClick(library->filterButtons()->button(c.option), Qt::LeftButton);
        EXPECT_EQ(names(), c.visible);
        EXPECT_EQ(!library->groupCombo()->isHidden(), c.comboShown);
    }
}

// A group folder named like the combo's "Not grouped" entry: the filter
// showing that group keeps showing it when the groups are loaded again
// (after the groups dialog) and at the next start.
TEST_F(presetLibraryTest, aGroupNamedLikeNotGroupedStaysTheFilteredGroup)
{
    programOptionsSettings &options = optionsWithTheBuiltInDefault();
    const QString named = library->groupCombo()->itemText(0);
    ASSERT_TRUE(QDir().mkpath(user + "/" + named));
    ASSERT_TRUE(saveSettingsFile(user + "/" + named + "/grouped.lmsx", withGamma(1.5)));
    library->scanPresets();
    QComboBox *combo = library->groupCombo();
    const int index = combo->findData(named);
    ASSERT_GT(index, 0);
    combo->setCurrentIndex(index);
    QTest::mouseClick(library->filterButtons()->button(2), Qt::LeftButton);
    ASSERT_EQ(names(), QStringList{"grouped"});

    library->loadUserGroups();
    library->filterPresets(-1);
    EXPECT_EQ(combo->currentIndex(), index);
    EXPECT_EQ(names(), QStringList{"grouped"});

    ASSERT_EQ(options.misc.presetFilterUserGroup, named);
    library->scanPresets();
    EXPECT_EQ(combo->currentIndex(), index);
    EXPECT_EQ(names(), QStringList{"grouped"});
}

TEST_F(presetLibraryTest, userFilterWithoutGroupsHidesTheCombo)
{
    QDir(user + "/travel").removeRecursively();
    QDir(user + "/Black and white").removeRecursively();
    library->scanPresets();
    QTest::mouseClick(library->filterButtons()->button(2), Qt::LeftButton);
    EXPECT_EQ(library->groupCombo()->count(), 0);
    EXPECT_TRUE(library->groupCombo()->isHidden());
    EXPECT_EQ(names(), (QStringList{"alpha", "user_1"}));
}

TEST_F(presetLibraryTest, clickAppliesThePreset)
{
    QTest::mouseClick(byName("Vivid")->tile(), Qt::LeftButton);
    EXPECT_EQ(host.loaded, QStringList{"Vivid.lmsx"});
    EXPECT_EQ(host.history, QStringList{"Preset: Vivid"});
    EXPECT_EQ(host.appliedId, byName("Vivid")->getId());
    EXPECT_EQ(library->appliedPresetName(), QString("Vivid"));
    EXPECT_TRUE(byName("Vivid")->property("imageItemSelected").toBool());

    QTest::mouseClick(byName("neutral")->tile(), Qt::LeftButton);
    EXPECT_EQ(host.history.last(), QString("Preset: neutral"));
    EXPECT_FALSE(byName("Vivid")->property("imageItemSelected").toBool());

    // The default and the last-used entries are steps like any preset,
    // named as the list shows them.
    QTest::mouseClick(byName("default")->tile(), Qt::LeftButton);
    QTest::mouseClick(byName("last used")->tile(), Qt::LeftButton);
    EXPECT_EQ(host.history, (QStringList{"Preset: Vivid", "Preset: neutral", "Preset: default", "Preset: last used"}));
    EXPECT_EQ(library->appliedPresetName(), QString());
    EXPECT_EQ(host.loaded.last(), QString("___last.lmsx"));

    // On an upper layer the applied name of layer 0 stays.
    QTest::mouseClick(byName("Vivid")->tile(), Qt::LeftButton);
    host.layer = 3;
    QTest::mouseClick(byName("bright")->tile(), Qt::LeftButton);
    EXPECT_EQ(library->appliedPresetName(), QString("Vivid"));

    library->presetItemChanged(-2);
    EXPECT_EQ(host.appliedId, PP_NO_PRESET);

    // A preset that no longer loads is not marked as applied and leaves no
    // history step behind.
    host.layer = 0;
    host.loadSucceeds = false;
    const int historySteps = host.history.size();
    QTest::mouseClick(byName("Zebra")->tile(), Qt::LeftButton);
    EXPECT_EQ(host.loaded.last(), QString("Zebra.lmsx"));
    EXPECT_EQ(host.history.size(), historySteps);
    EXPECT_EQ(host.appliedId, PP_NO_PRESET);
    EXPECT_FALSE(byName("Zebra")->property("imageItemSelected").toBool());
    EXPECT_EQ(library->appliedPresetName(), QString());
}

TEST_F(presetLibraryTest, contextMenusByKindOfRow)
{
    auto texts = [](QMenu *menu) {
        QStringList t;
        for (QAction *a : menu->actions())
            t << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " (off)"));
        return t;
    };
    EXPECT_EQ(texts(byName("alpha")->tile()->contextMenu()),
              (QStringList{"Rename", "Replace", "-", "Remove", "-", "Move to group...", "-", "Set as default"}));
    EXPECT_EQ(texts(byName("Vivid")->tile()->contextMenu()), QStringList{"Set as default"});
    EXPECT_EQ(texts(byName("last used")->tile()->contextMenu()), QStringList{"Set as default (off)"});
    EXPECT_EQ(texts(byName("default")->tile()->contextMenu()), QStringList{"Reset default"});

    QMenu *groups = byName("Coast")->tile()->groupsMenu();
    emit groups->aboutToShow();
    EXPECT_EQ(texts(groups), (QStringList{"Not grouped", "-", "Black and white", "travel (off)"}));
    groups = byName("alpha")->tile()->groupsMenu();
    emit groups->aboutToShow();
    EXPECT_EQ(texts(groups), (QStringList{"Not grouped (off)", "-", "Black and white", "travel"}));

    // Choosing a group moves the file.
    groups->actions().at(2)->trigger();
    EXPECT_TRUE(QFileInfo::exists(user + "/Black and white/alpha.lmsx"));
    EXPECT_EQ(byName("alpha")->getGroupName(), QString("Black and white"));
}

TEST_F(presetLibraryTest, addPicksTheFirstFreeNumberAndSavesTheCurrentSettings)
{
    ASSERT_TRUE(saveSettingsFile(user + "/travel/user_4.lmsx", withGamma(1.0)));
    library->scanPresets();
    int maxId = 0;
    for (const presetItem *item : library->items())
        if (!item->isBuiltIn())
            maxId = std::max(maxId, item->getId());
    library->addNewPresetSlot();
    presetItem *added = byName("user_3");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->getId(), maxId + 1);
    EXPECT_FALSE(added->nameEditor()->isHidden()) << "the new row waits for its name";
    processingParams_t onDisk;
    ASSERT_EQ(loadSettingsFile(user + "/user_3.lmsx", &onDisk), SETTINGS_LOADED);
    EXPECT_NEAR(onDisk.gamma, 2.2, 1e-6);
    EXPECT_EQ(host.appliedId, added->getId());

    // With a group chosen under the user filter, the preset goes into the group.
    library->groupCombo()->setCurrentIndex(2);
    QTest::mouseClick(library->filterButtons()->button(2), Qt::LeftButton);
    library->addNewPresetSlot();
    EXPECT_TRUE(QFileInfo::exists(user + "/travel/user_5.lmsx"));
}

// A new preset never takes the name of a file already there, also when the
// folder holds more files than the list shows.
TEST_F(presetLibraryTest, addNeverSavesOverAnExistingPreset)
{
    // Empty files that sort before user_1: the list of rows ends before it.
    for (int i = 0; i < 520; ++i)
        ASSERT_TRUE(testSupport::writeFile(QString("%1/b%2.lmsx").arg(user).arg(i, 3, 10, QChar('0')), ""));
    const QByteArray user1 = testSupport::readFile(user + "/user_1.lmsx");
    const QByteArray user2 = testSupport::readFile(user + "/travel/user_2.lmsx");
    library->scanPresets();
    library->addNewPresetSlot();
    EXPECT_NE(byName("user_3"), nullptr);
    EXPECT_TRUE(QFileInfo::exists(user + "/user_3.lmsx"));
    EXPECT_EQ(testSupport::readFile(user + "/user_1.lmsx"), user1);
    EXPECT_EQ(testSupport::readFile(user + "/travel/user_2.lmsx"), user2);

    // Renaming to a name beyond the list's end is refused as well.
    messageRecorder boxes;
    library->presetItemRename(byName("alpha")->getId(), "user_1");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("File already exists: ")) << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(user + "/alpha.lmsx"));
}

TEST_F(presetLibraryTest, addRefusesAtTheLimit)
{
    for (int i = 0; i < PRESET_MAX_USER_PRESETS; ++i)
        ASSERT_TRUE(testSupport::writeFile(QString("%1/p%2.lmsx").arg(user).arg(i, 3, 10, QChar('0')),
                                           settingsToBytes(processingParams_t())));
    library->scanPresets();
    auto userRows = [this]() {
        int n = 0;
        for (const presetItem *item : library->items())
            n += item->isBuiltIn() ? 0 : 1;
        return n;
    };
    // More presets in the folder than the limit: the list shows as many as
    // the limit allows (the last-used file does not count).
    ASSERT_EQ(userRows(), PRESET_MAX_USER_PRESETS);
    ASSERT_NE(library->itemById(PRESET_ID_LAST_USED), nullptr);
    messageRecorder boxes;
    const int files = QDir(user).entryList({"*.lmsx"}, QDir::Files).size();
    library->addNewPresetSlot();
    EXPECT_EQ(boxes.texts(), QStringList{"Too many user presets."});
    EXPECT_EQ(userRows(), PRESET_MAX_USER_PRESETS);
    EXPECT_EQ(QDir(user).entryList({"*.lmsx"}, QDir::Files).size(), files);
}

TEST_F(presetLibraryTest, renameRefusesDuplicatesAndBadNames)
{
    presetItem *alpha = byName("alpha");
    const struct
    {
        const char *newName;
        const char *box;
    } refused[] = {
        {"Coast", "File already exists: %1."}, // in another group
        {"a/b", "Bad preset name."},
        {"..", "Bad preset name."},
        {".hidden", "Bad preset name."},
        {"what?", "Bad preset name."},
        {"tab\there", "Bad preset name."},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.newName);
        messageRecorder boxes;
        alpha->enterRenameMode();
        alpha->nameEditor()->setText(r.newName);
        QTest::keyClick(alpha->nameEditor(), Qt::Key_Return);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const QString expected = !QString(r.box).contains("%1") ? QString(r.box) :
            QString(r.box).arg(QDir::toNativeSeparators(QFileInfo(user + "/travel/Coast.lmsx").absoluteFilePath()));
        EXPECT_EQ(boxes.texts().first(), expected);
        EXPECT_TRUE(QFileInfo::exists(user + "/alpha.lmsx"));
        EXPECT_EQ(alpha->displayedName(), QString("alpha"));
        EXPECT_EQ(alpha->getEditedName(), QString("alpha"));
    }

    // An empty name restores the old one and emits nothing.
    QSignalSpy renamed(alpha, &presetItem::itemRenamed);
    alpha->enterRenameMode();
    alpha->nameEditor()->clear();
    QTest::keyClick(alpha->nameEditor(), Qt::Key_Return);
    EXPECT_EQ(renamed.count(), 0);
    EXPECT_EQ(alpha->getEditedName(), QString("alpha"));

    messageRecorder none;
    alpha->enterRenameMode();
    alpha->nameEditor()->setText("Harbour at dawn");
    QTest::keyClick(alpha->nameEditor(), Qt::Key_Return);
    EXPECT_TRUE(none.boxes.empty());
    EXPECT_TRUE(QFileInfo::exists(user + "/Harbour at dawn.lmsx"));
    EXPECT_FALSE(QFileInfo::exists(user + "/alpha.lmsx"));
    EXPECT_EQ(alpha->getFilePath(), user + "/Harbour at dawn.lmsx");
    EXPECT_EQ(alpha->displayedName(), QString("Harbour at dawn"));
}

TEST_F(presetLibraryTest, replaceWritesTheCurrentSettingsAndAFailedSaveKeepsTheOldPreset)
{
    const QString path = user + "/alpha.lmsx";
    const QByteArray old = testSupport::readFile(path);
    {
        messageRecorder boxes({styledMessageBox::No});
        library->presetItemReplace(byName("alpha")->getId());
        EXPECT_EQ(testSupport::readFile(path), old);
    }
    {
        // A full disk during the save: an error, the old preset stays whole.
        messageRecorder boxes({styledMessageBox::Yes});
        writeFailure::fileSizeLimit limit(200);
        library->presetItemReplace(byName("alpha")->getId());
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[1].text, "Cannot save settings.<br><br>" + path);
    }
    EXPECT_EQ(testSupport::readFile(path), old);
    EXPECT_EQ(QDir(user).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no temporary file left";
    {
        messageRecorder boxes({styledMessageBox::Yes});
        library->presetItemReplace(byName("alpha")->getId());
        processingParams_t p;
        ASSERT_EQ(loadSettingsFile(path, &p), SETTINGS_LOADED);
        EXPECT_NEAR(p.gamma, 2.2, 1e-6);
        EXPECT_NEAR(byName("alpha")->settings.gamma, 2.2, 1e-6);
        EXPECT_EQ(host.appliedId, byName("alpha")->getId());
    }
    {
        // The last-used entry is replaced without a question and fails silently.
        messageRecorder boxes;
        writeFailure::fileSizeLimit limit(200);
        library->presetItemReplace(PRESET_ID_LAST_USED);
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

// A user preset that is a link to a file kept elsewhere (a folder shared
// between computers): replacing it writes the shared file, and the preset
// stays a link to it (it became a file of its own, and the shared preset
// kept the old look).
TEST_F(presetLibraryTest, replacingALinkedPresetWritesTheLinkedFile)
{
    const QString shared = testSupport::freshDir("sharedPresets") + "/Shared look.lmsx";
    ASSERT_TRUE(saveSettingsFile(shared, withGamma(1.4)));
    const QString link = user + "/Shared look.lmsx";
    ASSERT_TRUE(QFile::link(shared, link));
    library->scanPresets();
    ASSERT_NE(byName("Shared look"), nullptr);
    messageRecorder boxes({styledMessageBox::Yes});
    library->presetItemReplace(byName("Shared look")->getId());
    EXPECT_EQ(boxes.boxes.size(), 1u) << "only the question";
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    processingParams_t p;
    ASSERT_EQ(loadSettingsFile(shared, &p), SETTINGS_LOADED);
    EXPECT_NEAR(p.gamma, 2.2, 1e-6);
}

TEST_F(presetLibraryTest, removeAsksAndDeletesFileAndRow)
{
    {
        messageRecorder boxes({styledMessageBox::No});
        library->presetItemRemove(byName("alpha")->getId());
        EXPECT_TRUE(QFileInfo::exists(user + "/alpha.lmsx"));
        EXPECT_NE(byName("alpha"), nullptr);
    }
    messageRecorder boxes({styledMessageBox::Yes});
    library->presetItemRemove(byName("alpha")->getId());
    EXPECT_EQ(boxes.texts(), QStringList{"Do you really want to remove the selected preset?<br><br>alpha"});
    EXPECT_FALSE(QFileInfo::exists(user + "/alpha.lmsx"));
    EXPECT_EQ(byName("alpha"), nullptr);
    // Built-in presets cannot be removed.
    library->presetItemRemove(byName("Vivid")->getId());
    EXPECT_TRUE(QFileInfo::exists(builtIn + "/Vivid.lmsx"));
}

// A preset whose file went away meanwhile (removed in the file browser)
// leaves the list when it is removed here; a file that cannot be deleted
// says so, and its row stays. Nothing happened in either case: the row of a
// vanished file could never be removed.
TEST_F(presetLibraryTest, removingAPresetWhoseFileWentOrStays)
{
    const struct {
        const char *name;
        std::function<void(const QString &)> spoil;
        bool rowGoes;
        QStringList boxes;
    } cases[] = {
        {"alpha", [](const QString &path) { QFile::remove(path); }, true,
         {"Do you really want to remove the selected preset?<br><br>alpha"}},
        // A folder in the file's place cannot be deleted as a file.
        {"user_1", [](const QString &path) {
             QFile::remove(path);
             QDir().mkpath(path);
             testSupport::writeFile(path + "/keep", "x");
         }, false, {"Do you really want to remove the selected preset?<br><br>user_1", "Operation failed."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        presetItem *row = byName(c.name);
        ASSERT_NE(row, nullptr);
        c.spoil(row->getFilePath());
        messageRecorder boxes({styledMessageBox::Yes, styledMessageBox::Ok});
        library->presetItemRemove(row->getId());
        EXPECT_EQ(byName(c.name) == nullptr, c.rowGoes);
        EXPECT_EQ(boxes.texts().join(" | ").toStdString(), c.boxes.join(" | ").toStdString());
    }
}

TEST_F(presetLibraryTest, moveBetweenGroups)
{
    const QString sep = QString(QChar(PRESET_MOVE_SEPARATOR));
    presetItem *coast = byName("Coast");
    messageRecorder boxes;
    library->moveToUserGroup(QString::number(coast->getId()) + sep + "travel"); // own group: nothing
    EXPECT_TRUE(boxes.boxes.empty());
    library->moveToUserGroup(QString::number(coast->getId()) + sep);           // not grouped
    EXPECT_TRUE(QFileInfo::exists(user + "/Coast.lmsx"));
    EXPECT_EQ(coast->getGroupName(), QString());
    EXPECT_EQ(coast->getFilePath(), user + "/Coast.lmsx");

    // A file of the same name in the target: refused, nothing overwritten.
    ASSERT_TRUE(saveSettingsFile(user + "/travel/alpha.lmsx", withGamma(3.0)));
    library->moveToUserGroup(QString::number(byName("alpha")->getId()) + sep + "travel");
    EXPECT_EQ(boxes.texts(), QStringList{"Operation failed."});
    EXPECT_TRUE(QFileInfo::exists(user + "/alpha.lmsx"));
    library->moveToUserGroup(QString::number(byName("alpha")->getId()) + sep + "../../outside");
    library->moveToUserGroup("garbage");
    EXPECT_EQ(boxes.texts().size(), 3);
}

TEST_F(presetLibraryTest, groupsDialogCreatesRenamesAndRemovesSafely)
{
    setupUserGroups dialog(library.get(), user);
    QStandardItemModel *model = probe::find<QStandardItemModel>(dialog, "groupModel");
    QLineEdit *nameEditor = probe::find<QLineEdit>(dialog, "nameEdit");
    QListView *listView = probe::find<QListView>(dialog, "groupList");
    QPushButton *createButton = probe::find<QPushButton>(dialog, "createButton");
    QPushButton *removeButton = probe::find<QPushButton>(dialog, "removeButton");
    ASSERT_TRUE(model && nameEditor && listView && createButton && removeButton);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(dialog.windowTitle(), QString("Setup user preset groups"));
    EXPECT_EQ(model->item(0)->text(), QString("Black and white"));
    EXPECT_TRUE(removeButton->isEnabled());

    messageRecorder boxes;
    for (const char *bad : {"", "a/b", "..", "c:\\d"}) {
        nameEditor->setText(bad);
        QTest::mouseClick(createButton, Qt::LeftButton);
    }
    EXPECT_EQ(boxes.texts(), (QStringList{"Bad group name.", "Bad group name.", "Bad group name.", "Bad group name."}));
    nameEditor->setText("Night");
    QTest::mouseClick(createButton, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(user + "/Night").isDir());
    EXPECT_EQ(model->rowCount(), 3);

    // Renaming to a bad name is undone; a good name moves the folder and the rows.
    QStandardItem *travel = model->findItems("travel").first();
    travel->setText("../escape");
    EXPECT_EQ(travel->text(), QString("travel"));
    EXPECT_TRUE(QFileInfo(user + "/travel").isDir());
    travel->setText("Journeys");
    EXPECT_TRUE(QFileInfo(user + "/Journeys/Coast.lmsx").exists());
    EXPECT_EQ(byName("Coast")->getGroupName(), QString("Journeys"));
    EXPECT_EQ(byName("Coast")->getFilePath(), user + "/Journeys/Coast.lmsx");

    // Removing and keeping the presets: one of them clashes with a top-level
    // preset and must survive in its folder, which is then kept.
    ASSERT_TRUE(saveSettingsFile(user + "/Journeys/alpha.lmsx", withGamma(3.0)));
    const QModelIndex index = model->indexFromItem(model->findItems("Journeys").first());
    listView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    boxes.boxes.clear();
    boxes.answer(styledMessageBox::No);
    QTest::mouseClick(removeButton, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo::exists(user + "/Coast.lmsx"));
    EXPECT_TRUE(QFileInfo::exists(user + "/user_2.lmsx")) << "user_2 clashes with nothing: moved";
    EXPECT_EQ(byName("user_2")->getGroupName(), QString());
    EXPECT_TRUE(QFileInfo::exists(user + "/Journeys/alpha.lmsx")) << "the clashing preset is kept";
    EXPECT_EQ(boxes.boxes.back().kind, int(styledMessageBox::Error));
    EXPECT_EQ(model->rowCount(), 3) << "the group stays while it holds a preset";

    // Removing with its presets deletes files and rows.
    const QModelIndex mono = model->indexFromItem(model->findItems("Black and white").first());
    listView->selectionModel()->select(mono, QItemSelectionModel::ClearAndSelect);
    boxes.answer(styledMessageBox::Yes);
    QTest::mouseClick(removeButton, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(user + "/Black and white"));
    EXPECT_EQ(byName("mono"), nullptr);
    EXPECT_EQ(model->rowCount(), 2);
}

// Two groups may hold presets of the same file name: the dialog changes the
// rows of its own group only.
TEST_F(presetLibraryTest, groupsDialogTouchesOnlyTheRowsOfItsGroup)
{
    ASSERT_TRUE(saveSettingsFile(user + "/travel/alpha.lmsx", withGamma(3.0)));
    ASSERT_TRUE(saveSettingsFile(user + "/Black and white/Coast.lmsx", withGamma(3.0)));
    library->scanPresets();
    auto rowOf = [this](const QString &path) -> presetItem * {
        for (presetItem *item : library->items())
            if (item->getFilePath() == path)
                return item;
        return nullptr;
    };
    ASSERT_NE(rowOf(user + "/alpha.lmsx"), nullptr);
    ASSERT_NE(rowOf(user + "/travel/alpha.lmsx"), nullptr);

    setupUserGroups dialog(library.get(), user);
    QStandardItemModel *model = probe::find<QStandardItemModel>(dialog, "groupModel");
    QListView *listView = probe::find<QListView>(dialog, "groupList");
    ASSERT_TRUE(model && listView);
    messageRecorder boxes;

    // Renaming "Black and white" moves its Coast, not the one in "travel".
    model->findItems("Black and white").first()->setText("Mono");
    ASSERT_NE(rowOf(user + "/Mono/Coast.lmsx"), nullptr);
    EXPECT_EQ(rowOf(user + "/Mono/Coast.lmsx")->getGroupName(), QString("Mono"));
    ASSERT_NE(rowOf(user + "/travel/Coast.lmsx"), nullptr);
    EXPECT_EQ(rowOf(user + "/travel/Coast.lmsx")->getGroupName(), QString("travel"));

    // Removing "travel" with its presets drops its alpha row; the top-level
    // alpha keeps its row and its file.
    const QModelIndex index = model->indexFromItem(model->findItems("travel").first());
    listView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    boxes.answer(styledMessageBox::Yes);
    QTest::mouseClick(probe::find<QPushButton>(dialog, "removeButton"), Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(user + "/travel"));
    EXPECT_EQ(rowOf(user + "/travel/alpha.lmsx"), nullptr);
    EXPECT_EQ(rowOf(user + "/travel/Coast.lmsx"), nullptr);
    ASSERT_NE(rowOf(user + "/alpha.lmsx"), nullptr);
    EXPECT_TRUE(QFileInfo::exists(user + "/alpha.lmsx"));
    ASSERT_NE(rowOf(user + "/Mono/Coast.lmsx"), nullptr);
}

TEST_F(presetLibraryTest, thumbnailsRenderInTheBackgroundForEveryRow)
{
    // Without an image the rows get placeholders.
    library->invalidatePresets();
    for (const presetItem *item : library->items()) {
        EXPECT_FALSE(item->hasThumbnail());
        EXPECT_EQ(item->thumbnailSize(), QSize(PRESET_PLACEHOLDER_WIDTH, PRESET_PLACEHOLDER_HEIGHT));
    }

    presetTestProject fixture;
    ASSERT_TRUE(fixture.load());
    host.projectToShow = fixture.project.get();
    // Only the built-in rows are shown: they get their pictures first.
    QTest::mouseClick(library->filterButtons()->button(1), Qt::LeftButton);
    QSignalSpy done(library.get(), &presetLibrary::thumbnailsFinished);
    QSignalSpy installed(library.get(), &presetLibrary::thumbnailInstalled);
    library->invalidatePresets();
    ASSERT_TRUE(done.wait(180000)); // a loaded machine renders slowly; a missing signal still fails
    ASSERT_EQ(installed.count(), library->items().size());
    bool hiddenSeen = false;
    for (const QList<QVariant> &call : installed) {
        const bool hidden = library->itemById(call[0].toInt())->isHidden();
        EXPECT_FALSE(hiddenSeen && !hidden) << "a shown row after a hidden one";
        hiddenSeen = hiddenSeen || hidden;
    }
    EXPECT_TRUE(hiddenSeen);
    QTest::mouseClick(library->filterButtons()->button(0), Qt::LeftButton);
    const pyramidLevel_t &lv = fixture.project->hdrImage.levels[fixture.project->hdrImage.levelCount - 1];
    for (const presetItem *item : library->items()) {
        SCOPED_TRACE(item->displayedName().toStdString());
        EXPECT_TRUE(item->hasThumbnail());
        EXPECT_EQ(item->thumbnailSize(), QSize(lv.width, lv.height));
    }
    EXPECT_FALSE(library->thumbnailsRunning());

    // The tile shows the rendered picture, scaled to its size.
    presetItem *vivid = byName("Vivid");
    ASSERT_NE(vivid->shownImage(), nullptr);
    const QImage shownImage = *vivid->shownImage();
    library->show();
    QApplication::processEvents();
    const QImage tile = vivid->tile()->grab().toImage();
    ASSERT_GT(tile.width(), 10);
    const QPoint centre(tile.width() / 2, tile.height() / 2);
    const QRgb want = shownImage.pixel(shownImage.width() / 2, shownImage.height() / 2);
    const QRgb got = tile.pixel(centre);
    EXPECT_NEAR(qRed(got), qRed(want), 24);
    EXPECT_NEAR(qGreen(got), qGreen(want), 24);
    EXPECT_NEAR(qBlue(got), qBlue(want), 24);
    EXPECT_GT(qRed(want) + qGreen(want) + qBlue(want), 30) << "not a black picture";

    // Stopping a run at once waits for its thread; the abort flag is as before.
    library->invalidatePresets();
    EXPECT_TRUE(library->stopThumbWorker());
    EXPECT_FALSE(abortBackgroundFlag.load());
    EXPECT_FALSE(library->thumbnailsRunning());
    host.projectToShow = nullptr;
}

// A run starts with the rows the user sees: after scrolling to the end of
// the list those come before the rows at its top.
TEST_F(presetLibraryTest, thumbnailsOfTheRowsOnScreenComeFirst)
{
    QTest::mouseClick(library->filterButtons()->button(0), Qt::LeftButton);
    library->resize(400, 260);
    library->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(library.get()));
    QScrollArea *area = library->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the list must be longer than the tab";
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();

    const QList<int> order = library->thumbnailOrder();
    ASSERT_EQ(order.size(), library->items().size());
    EXPECT_EQ(QSet<int>(order.begin(), order.end()).size(), order.size()) << "every row once";
    const QRect onScreen(QPoint(0, area->verticalScrollBar()->value()), area->viewport()->size());
    int onScreenCount = 0;
    for (const presetItem *item : library->items())
        onScreenCount += !item->isHidden() && item->geometry().intersects(onScreen);
    ASSERT_GT(onScreenCount, 0);
    ASSERT_LT(onScreenCount, order.size());
    for (int i = 0; i < order.size(); ++i) {
        const presetItem *item = library->itemById(order[i]);
        EXPECT_EQ(item->geometry().intersects(onScreen), i < onScreenCount) << item->displayedName().toStdString();
    }
    EXPECT_EQ(order.first(), library->items()[library->items().size() - onScreenCount]->getId())
        << "in list order on screen";
}

TEST_F(presetLibraryTest, setAndResetTheDefault)
{
    programOptionsSettings &options = optionsWithTheBuiltInDefault();

    trigger(byName("Vivid"), "Set as default");
    EXPECT_EQ(options.misc.defaultToneMappingSettings, builtIn + "/Vivid.lmsx");
    EXPECT_EQ(host.loaded, QStringList{"Vivid.lmsx"});
    EXPECT_EQ(host.history, QStringList{"Preset: Vivid"});
    presetItem *entry = byName("default");
    EXPECT_EQ(entry->getFilePath(), builtIn + "/Vivid.lmsx");
    EXPECT_EQ(entry->tile()->toolTip(), builtIn + "/Vivid.lmsx");
    // The preset's file, not the current layer (locked panels keep their
    // values there).
    EXPECT_NEAR(entry->settings.gamma, 1.1, 1e-6);
    EXPECT_EQ(host.appliedId, PRESET_ID_DEFAULT);
    EXPECT_TRUE(entry->property("imageItemSelected").toBool());

    trigger(entry, "Reset default");
    EXPECT_EQ(options.misc.defaultToneMappingSettings, builtIn + "/default.lmsx");
    EXPECT_EQ(host.loaded.last(), QString("default.lmsx"));
    EXPECT_EQ(host.history.last(), QString("Preset: default")) << "the built-in look applied is a step";
    EXPECT_EQ(host.history.size(), 2);
    EXPECT_EQ(entry->getFilePath(), builtIn + "/default.lmsx");
}

// "Set as default" on a preset whose file can no longer be read (spoilt or
// gone since the scan): the default look stays what it was, and the default
// entry keeps its file and settings and is not marked as applied (it took
// the spoilt file as the default and showed the current look under it).
TEST_F(presetLibraryTest, aDefaultThatCannotBeLoadedIsNotTaken)
{
    programOptionsSettings options;
    options.misc.defaultToneMappingSettings = builtIn + "/default.lmsx";
    optionsInstance = &options;
    presetItem *entry = byName("default");
    ASSERT_NE(entry, nullptr);
    const double entryGamma = entry->settings.gamma;
    host.loadSucceeds = false;
    trigger(byName("alpha"), "Set as default");
    EXPECT_EQ(host.loaded, QStringList{"alpha.lmsx"});
    EXPECT_EQ(options.misc.defaultToneMappingSettings, builtIn + "/default.lmsx");
    EXPECT_EQ(entry->getFilePath(), builtIn + "/default.lmsx");
    EXPECT_NEAR(entry->settings.gamma, entryGamma, 1e-6);
    EXPECT_FALSE(entry->property("imageItemSelected").toBool());
    EXPECT_EQ(host.appliedId, PP_NO_PRESET);
    EXPECT_TRUE(host.history.isEmpty());
    library.reset();
    optionsInstance = nullptr;
}

// A user preset chosen as the default look stays the default when it is
// renamed or moved; when it is removed the built-in default takes over.
TEST_F(presetLibraryTest, theDefaultFollowsItsPresetFile)
{
    programOptionsSettings &options = optionsWithTheBuiltInDefault();
    trigger(byName("alpha"), "Set as default");
    ASSERT_EQ(options.misc.defaultToneMappingSettings, user + "/alpha.lmsx");
    presetItem *entry = library->itemById(PRESET_ID_DEFAULT);

    library->presetItemRename(byName("alpha")->getId(), "beta");
    EXPECT_EQ(options.misc.defaultToneMappingSettings, user + "/beta.lmsx");
    EXPECT_EQ(entry->getFilePath(), user + "/beta.lmsx");

    const QString sep = QString(QChar(PRESET_MOVE_SEPARATOR));
    library->moveToUserGroup(QString::number(byName("beta")->getId()) + sep + "travel");
    EXPECT_EQ(options.misc.defaultToneMappingSettings, user + "/travel/beta.lmsx");

    {
        setupUserGroups dialog(library.get(), user);
        probe::find<QStandardItemModel>(dialog, "groupModel")->findItems("travel").first()->setText("Journeys");
    }
    EXPECT_EQ(options.misc.defaultToneMappingSettings, user + "/Journeys/beta.lmsx");
    EXPECT_EQ(entry->getFilePath(), user + "/Journeys/beta.lmsx");

    messageRecorder boxes({styledMessageBox::Yes});
    library->presetItemRemove(byName("beta")->getId());
    EXPECT_FALSE(QFileInfo::exists(user + "/Journeys/beta.lmsx"));
    EXPECT_EQ(options.misc.defaultToneMappingSettings, builtIn + "/default.lmsx");
    EXPECT_EQ(entry->getFilePath(), builtIn + "/default.lmsx");
    EXPECT_NEAR(entry->settings.gamma, 1.1, 1e-6) << "the entry shows the built-in default again";
}

// A user preset chosen as the default look and then replaced with the
// current settings: the default entry shows the new look too (it went on
// showing the old one, while applying it loaded the new file).
TEST_F(presetLibraryTest, theDefaultEntryFollowsItsPresetWhenReplaced)
{
    programOptionsSettings &options = optionsWithTheBuiltInDefault();
    trigger(byName("alpha"), "Set as default");
    ASSERT_EQ(options.misc.defaultToneMappingSettings, user + "/alpha.lmsx");
    presetItem *entry = library->itemById(PRESET_ID_DEFAULT);
    ASSERT_NE(entry, nullptr);
    ASSERT_NEAR(entry->settings.gamma, 1.3, 1e-6);

    host.current = withGamma(2.9);
    messageRecorder boxes({styledMessageBox::Yes});
    library->presetItemReplace(byName("alpha")->getId());
    processingParams_t stored;
    ASSERT_EQ(loadSettingsFile(user + "/alpha.lmsx", &stored), SETTINGS_LOADED);
    ASSERT_NEAR(stored.gamma, 2.9, 0.01);
    EXPECT_NEAR(entry->settings.gamma, 2.9, 1e-6);
    // Another preset replaced leaves the default entry alone.
    host.current = withGamma(1.7);
    boxes.answer(styledMessageBox::Yes);
    library->presetItemReplace(byName("mono")->getId());
    EXPECT_NEAR(entry->settings.gamma, 2.9, 1e-6);
}

// The program lets a photographer keep 512 user presets beside the
// last-used file; all of them come back after a restart (the listing cut at
// 512 files, the last-used one among them, hid the 512th preset, and one
// more with every preset added and every restart after it).
TEST_F(presetLibraryTest, everyUserPresetTheLimitAllowsComesBackAfterARestart)
{
    // The fixture's five presets and the many ones, the last group the
    // listing reaches, make 511; the photographer adds the 512th.
    QDir().mkpath(user + "/zz many");
    for (int i = 0; i < PRESET_MAX_USER_PRESETS - 6; ++i)
        ASSERT_TRUE(testSupport::writeFile(QString("%1/zz many/p%2.lmsx").arg(user).arg(i, 3, 10, QChar('0')),
                                           settingsToBytes(processingParams_t())));
    library->scanPresets();
    auto userRows = [this]() {
        QStringList paths;
        for (const presetItem *item : library->items())
            if (!item->isBuiltIn())
                paths << item->getFilePath();
        return paths;
    };
    ASSERT_EQ(userRows().size(), PRESET_MAX_USER_PRESETS - 1);
    messageRecorder boxes;
    library->addNewPresetSlot();
    ASSERT_TRUE(boxes.boxes.empty());
    const QStringList before = userRows();
    ASSERT_EQ(before.size(), PRESET_MAX_USER_PRESETS);

    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        library->scanPresets();
        QStringList after = userRows();
        EXPECT_EQ(after.size(), PRESET_MAX_USER_PRESETS);
        for (const QString &path : before)
            EXPECT_TRUE(after.contains(path)) << qPrintable(path);
        ASSERT_NE(library->itemById(PRESET_ID_LAST_USED), nullptr);
        // Full: nothing more is added.
        boxes.boxes.clear();
        library->addNewPresetSlot();
        EXPECT_EQ(boxes.texts(), QStringList{"Too many user presets."});
    }
}

// A preset renamed to the last-used file's name in other letter case stays
// the photographer's preset: after a restart it was a second "last used"
// entry that could no longer be removed or renamed, and saving a result
// could write over it.
TEST_F(presetLibraryTest, aPresetNamedLikeTheLastUsedFileStaysAPreset)
{
    messageRecorder boxes;
    const int id = byName("alpha")->getId();
    library->presetItemRename(id, "___LAST");
    library->scanPresets();
    int lastUsedRows = 0;
    for (const presetItem *item : library->items())
        lastUsedRows += item->getId() == PRESET_ID_LAST_USED ? 1 : 0;
    EXPECT_EQ(lastUsedRows, 1);
    ASSERT_NE(library->itemById(PRESET_ID_LAST_USED), nullptr);
    EXPECT_EQ(library->itemById(PRESET_ID_LAST_USED)->getFilePath(), user + "/___last.lmsx");

    // Saving a result keeps the last-used settings in their own file.
    host.current = withGamma(2.7);
    library->presetItemReplace(PRESET_ID_LAST_USED, false);
    const QString renamed = QFileInfo::exists(user + "/___LAST.lmsx") ? user + "/___LAST.lmsx" : user + "/alpha.lmsx";
    processingParams_t kept;
    ASSERT_EQ(loadSettingsFile(renamed, &kept), SETTINGS_LOADED);
    EXPECT_NEAR(kept.gamma, 1.3, 0.01) << "the photographer's preset is untouched";
    processingParams_t last;
    ASSERT_EQ(loadSettingsFile(user + "/___last.lmsx", &last), SETTINGS_LOADED);
    EXPECT_NEAR(last.gamma, 2.7, 0.01);

    // Applied, it names results like any preset.
    if (presetItem *row = byName("___LAST")) {
        QTest::mouseClick(row->tile(), Qt::LeftButton);
        EXPECT_EQ(library->appliedPresetName(), QString("___LAST"));
    }
}

// A group removed with its presets while one of them is applied: like a
// preset removed on its own, the layer no longer names it (results named
// after the preset, "%P", would carry the name of a preset that is gone).
TEST_F(presetLibraryTest, removingTheGroupOfTheAppliedPresetUnmarksIt)
{
    QTest::mouseClick(byName("Coast")->tile(), Qt::LeftButton);
    ASSERT_EQ(library->appliedPresetName(), QString("Coast"));
    ASSERT_EQ(host.appliedId, byName("Coast")->getId());
    {
        setupUserGroups dialog(library.get(), user);
        QStandardItemModel *model = probe::find<QStandardItemModel>(dialog, "groupModel");
        QListView *listView = probe::find<QListView>(dialog, "groupList");
        ASSERT_TRUE(model && listView);
        listView->selectionModel()->select(model->indexFromItem(model->findItems("travel").first()),
                                           QItemSelectionModel::ClearAndSelect);
        messageRecorder boxes({styledMessageBox::Yes});
        QTest::mouseClick(probe::find<QPushButton>(dialog, "removeButton"), Qt::LeftButton);
    }
    ASSERT_EQ(byName("Coast"), nullptr);
    EXPECT_EQ(library->appliedPresetName(), QString());
    EXPECT_EQ(host.appliedId, PP_NO_PRESET);
}

// A user preset chosen as the default look and then deleted or spoilt
// outside the program (in the file browser the tab opens): at the next
// start the default entry shows the built-in look, and clicking it applies
// that look (it named the missing file and only told of a load error).
TEST_F(presetLibraryTest, aDefaultPresetGoneBeforeTheStartFallsBackToTheBuiltInOne)
{
    const struct {
        const char *name;
        std::function<void(const QString &)> spoil;
    } cases[] = {
        {"deleted", [](const QString &path) { QFile::remove(path); }},
        {"spoilt", [](const QString &path) { testSupport::writeFile(path, "not a settings file"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        programOptionsSettings &options = optionsWithTheBuiltInDefault();
        ASSERT_TRUE(saveSettingsFile(user + "/chosen.lmsx", withGamma(2.6)));
        library->scanPresets();
        trigger(byName("chosen"), "Set as default");
        ASSERT_EQ(options.misc.defaultToneMappingSettings, user + "/chosen.lmsx");
        c.spoil(user + "/chosen.lmsx");

        library->scanPresets(); // the next start
        presetItem *entry = library->itemById(PRESET_ID_DEFAULT);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->getFilePath(), builtIn + "/default.lmsx");
        EXPECT_NEAR(entry->settings.gamma, 1.1, 1e-6);
        host.loaded.clear();
        QTest::mouseClick(entry->tile(), Qt::LeftButton);
        EXPECT_EQ(host.loaded, QStringList{"default.lmsx"});
        QFile::remove(user + "/chosen.lmsx");
    }
}

// A preset removed while the thumbnails are being drawn, and a new one saved
// under its name at once: the new row gets the picture of its own settings,
// never the one drawn for the removed preset.
TEST_F(presetLibraryTest, aPresetRemovedDuringTheThumbnailRunAndAddedAgainShowsItsOwnLook)
{
    presetTestProject fixture;
    ASSERT_TRUE(fixture.load());
    host.projectToShow = fixture.project.get();
    QSignalSpy done(library.get(), &presetLibrary::thumbnailsFinished);
    library->invalidatePresets();
    ASSERT_TRUE(library->thumbnailsRunning());

    messageRecorder boxes({styledMessageBox::Yes});
    library->presetItemRemove(byName("alpha")->getId());
    ASSERT_EQ(byName("alpha"), nullptr);
    host.current = withGamma(0.6);
    library->addNewPresetSlot();
    presetItem *added = nullptr;
    for (presetItem *item : library->items())
        if (!item->isBuiltIn() && item->getFilePath().endsWith("/user_3.lmsx"))
            added = item;
    ASSERT_NE(added, nullptr);
    added->nameEditor()->setText("alpha");
    QTest::keyClick(added->nameEditor(), Qt::Key_Return);
    ASSERT_EQ(added->getFilePath(), user + "/alpha.lmsx");
    ASSERT_TRUE(waitFor([&] { return !library->thumbnailsRunning(); }, 180000));
    QApplication::processEvents();

    ASSERT_TRUE(added->hasThumbnail());
    ASSERT_NE(added->shownImage(), nullptr);
    const QImage own = presetThumbWorker::renderThumbnail(fixture.project.get(), added->settings, {},
                                                          host.firstLayerSettings());
    EXPECT_EQ(*added->shownImage(), own);
    const QImage old = presetThumbWorker::renderThumbnail(fixture.project.get(), withGamma(1.3), {},
                                                          host.firstLayerSettings());
    EXPECT_NE(own, old) << "the two looks must differ for the test to tell them apart";
    host.projectToShow = nullptr;
}

// A group renamed, a preset moved into it under the new name, then the group
// removed keeping its presets: every preset is still there, not grouped,
// in the list and on disk, and again after a restart.
TEST_F(presetLibraryTest, aRenamedGroupRemovedLaterKeepsEveryPreset)
{
    messageRecorder boxes;
    {
        setupUserGroups dialog(library.get(), user);
        probe::find<QStandardItemModel>(dialog, "groupModel")->findItems("travel").first()->setText("Journeys");
    }
    library->loadUserGroups();
    const QString sep = QString(QChar(PRESET_MOVE_SEPARATOR));
    library->moveToUserGroup(QString::number(byName("alpha")->getId()) + sep + "Journeys");
    ASSERT_TRUE(QFileInfo::exists(user + "/Journeys/alpha.lmsx"));
    ASSERT_EQ(byName("alpha")->getGroupName(), QString("Journeys"));
    {
        setupUserGroups dialog(library.get(), user);
        QStandardItemModel *model = probe::find<QStandardItemModel>(dialog, "groupModel");
        QListView *listView = probe::find<QListView>(dialog, "groupList");
        ASSERT_EQ(model->findItems("Journeys").size(), 1);
        listView->selectionModel()->select(model->indexFromItem(model->findItems("Journeys").first()),
                                           QItemSelectionModel::ClearAndSelect);
        boxes.answer(styledMessageBox::No);
        QTest::mouseClick(probe::find<QPushButton>(dialog, "removeButton"), Qt::LeftButton);
        EXPECT_TRUE(model->findItems("Journeys").isEmpty());
    }
    library->loadUserGroups();
    EXPECT_FALSE(QFileInfo::exists(user + "/Journeys"));
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        for (const char *name : {"alpha", "Coast", "user_2"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(QFileInfo::exists(user + "/" + name + ".lmsx"));
            ASSERT_NE(byName(name), nullptr);
            EXPECT_EQ(byName(name)->getGroupName(), QString());
            EXPECT_EQ(byName(name)->getFilePath(), user + "/" + name + ".lmsx");
        }
        library->scanPresets();
    }
    EXPECT_EQ(boxes.texts(), QStringList{"Do you want to delete presets belonging to the group?"});
}

// A group's folder may hold more than its presets: a sub-folder, or a file
// without a dot in its name, which the removal does not take for one of the
// group's presets. Whatever the answer, those stay, so the group stays; the
// message says what became of the presets instead of reporting a failed
// move. A second removal, with only those left, says the same; once they are
// gone the group goes without a word.
TEST_F(presetLibraryTest, aGroupHoldingMoreThanPresetsIsKeptWithTheRightWord)
{
    const QString deleted = "The presets of the group were deleted. ";
    const QString moved = "The presets of the group were moved to \"Not grouped\". ";
    const QString kept = "The group was kept: its folder holds other files or folders.";
    const struct {
        const char *group;
        QString preset; // empty: none, and nothing is asked
        QString other;  // relative to the group's folder
        int answer;
        QString text;
    } rows[] = {
        {"Sub Yes", "subYes", "old/kept.lmsx", styledMessageBox::Yes, deleted + kept},
        {"Sub No", "subNo", "old/kept.lmsx", styledMessageBox::No, moved + kept},
        {"Dotless alone", "", "README", 0, kept},
        {"Dotless Yes", "dotlessYes", "NOTES", styledMessageBox::Yes, deleted + kept},
        {"Dotless No", "dotlessNo", "NOTES", styledMessageBox::No, moved + kept},
    };
    for (const auto &r : rows) {
        const QString dir = user + "/" + r.group;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dir + "/" + r.other).path()));
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + r.other, "the photographer's own"));
        if (!r.preset.isEmpty())
            ASSERT_TRUE(saveSettingsFile(dir + "/" + r.preset + ".lmsx", withGamma(1.5)));
    }
    library->scanPresets();
    library->loadUserGroups();

    messageRecorder boxes;
    setupUserGroups dialog(library.get(), user);
    QStandardItemModel *model = probe::find<QStandardItemModel>(dialog, "groupModel");
    QListView *listView = probe::find<QListView>(dialog, "groupList");
    QPushButton *removeButton = probe::find<QPushButton>(dialog, "removeButton");
    ASSERT_TRUE(model && listView && removeButton);
    auto removeGroup = [&](const QString &group) {
        const QList<QStandardItem *> found = model->findItems(group);
        if (found.size() != 1)
            return false;
        listView->selectionModel()->select(model->indexFromItem(found.first()), QItemSelectionModel::ClearAndSelect);
        QTest::mouseClick(removeButton, Qt::LeftButton);
        return true;
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.group);
        const QString dir = user + "/" + r.group;
        const QString where = "<br><br>" + QDir::toNativeSeparators(dir);
        boxes.boxes.clear();
        if (r.answer)
            boxes.answer(r.answer);
        ASSERT_TRUE(removeGroup(r.group));
        QStringList expected{r.text + where};
        if (r.answer)
            expected.prepend("Do you want to delete presets belonging to the group?");
        EXPECT_EQ(boxes.texts(), expected);
        EXPECT_EQ(boxes.boxes.back().kind, int(styledMessageBox::Warning));
        EXPECT_EQ(model->findItems(r.group).size(), 1) << "the group stays";
        EXPECT_EQ(testSupport::readFile(dir + "/" + r.other), QByteArray("the photographer's own"));
        if (r.answer == styledMessageBox::Yes) {
            EXPECT_FALSE(QFileInfo::exists(dir + "/" + r.preset + ".lmsx"));
            EXPECT_EQ(byName(r.preset), nullptr);
        } else if (r.answer == styledMessageBox::No) {
            EXPECT_TRUE(QFileInfo::exists(user + "/" + r.preset + ".lmsx"));
            ASSERT_NE(byName(r.preset), nullptr);
            EXPECT_EQ(byName(r.preset)->getGroupName(), QString());
            EXPECT_EQ(byName(r.preset)->getFilePath(), user + "/" + r.preset + ".lmsx");
        }

        // Again, with only the other entries left: nothing to ask.
        boxes.boxes.clear();
        ASSERT_TRUE(removeGroup(r.group));
        EXPECT_EQ(boxes.texts(), QStringList{kept + where});
        EXPECT_EQ(testSupport::readFile(dir + "/" + r.other), QByteArray("the photographer's own"));

        // The photographer takes them away; the group goes quietly.
        ASSERT_TRUE(QDir(dir).removeRecursively());
        ASSERT_TRUE(QDir().mkdir(dir));
        boxes.boxes.clear();
        ASSERT_TRUE(removeGroup(r.group));
        EXPECT_TRUE(boxes.texts().isEmpty());
        EXPECT_TRUE(model->findItems(r.group).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir));
    }
}

// A second preset added when the disk has filled up since the first: an
// error, no row and no cut-off file; the next add, with room again, takes
// the number the failed one would have had.
TEST_F(presetLibraryTest, aSecondAddOnAFullDiskLeavesNothingBehind)
{
    messageRecorder boxes;
    library->addNewPresetSlot();
    ASSERT_TRUE(boxes.boxes.empty());
    ASSERT_TRUE(QFileInfo::exists(user + "/user_3.lmsx"));
    const int rows = library->items().size();
    const QStringList files = QDir(user).entryList(QDir::Files | QDir::Hidden);
    {
        writeFailure::fileSizeLimit limit(200);
        library->addNewPresetSlot();
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("Cannot write file: ")) << qPrintable(boxes.boxes[0].text);
    // The limit (a full disk) is named, not the permissions.
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(". The file-size limit of this process (ulimit -f) is reached."))
        << qPrintable(boxes.boxes[0].text);
    EXPECT_EQ(library->items().size(), rows);
    EXPECT_EQ(QDir(user).entryList(QDir::Files | QDir::Hidden), files) << "no cut-off or temporary file";
    library->addNewPresetSlot();
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(user + "/user_4.lmsx"));
    EXPECT_EQ(library->items().size(), rows + 1);
}

// A user preset set as the default look (which applies it and marks the
// default entry), then removed: the default entry now stands for the
// built-in look, which the layer does not have, so it is no longer marked
// as applied nor names results.
TEST_F(presetLibraryTest, removingTheDefaultPresetUnmarksTheDefaultEntry)
{
    optionsWithTheBuiltInDefault();
    trigger(byName("alpha"), "Set as default");
    presetItem *entry = library->itemById(PRESET_ID_DEFAULT);
    ASSERT_TRUE(entry->property("imageItemSelected").toBool());
    ASSERT_EQ(host.appliedId, PRESET_ID_DEFAULT);
    ASSERT_EQ(library->appliedPresetName(), QString("default"));

    messageRecorder boxes({styledMessageBox::Yes});
    library->presetItemRemove(byName("alpha")->getId());
    ASSERT_EQ(entry->getFilePath(), builtIn + "/default.lmsx");
    EXPECT_FALSE(entry->property("imageItemSelected").toBool());
    EXPECT_EQ(host.appliedId, PP_NO_PRESET);
    EXPECT_EQ(library->appliedPresetName(), QString());
}

// Settings saved into the user preset folder get a row exactly when the next
// start lists the file as a preset: a hidden file or one in a hidden or
// deeper folder would show a row this session that is gone after a restart.
TEST_F(presetLibraryTest, aSavedSettingsFileGetsARowOnlyWhereTheNextStartListsIt)
{
    const struct {
        const char *relative;
        bool preset;
    } cases[] = {
        {"new.lmsx", true},           {"travel/new.lmsx", true},    {"fresh group/new.lmsx", true},
        {"Upper.LMSX", true},         {".hidden.lmsx", false},      {".group/new.lmsx", false},
        {"travel/.hidden.lmsx", false}, {"travel/deeper/new.lmsx", false}, {"new.txt", false},
    };
    const auto userRows = [](const presetLibrary &l) {
        QStringList out;
        for (const presetItem *item : l.items())
            if (!item->isBuiltIn())
                out << QFileInfo(item->getFilePath()).absoluteFilePath();
        out.sort();
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.relative);
        const QString path = user + "/" + c.relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(saveSettingsFile(path, withGamma(1.7)));
        const QStringList before = userRows(*library);
        library->presetFileSaved(path, withGamma(1.7));
        const QStringList after = userRows(*library);
        EXPECT_EQ(after.contains(QFileInfo(path).absoluteFilePath()), c.preset);
        EXPECT_EQ(after.size(), before.size() + (c.preset ? 1 : 0));

        fakeHost restartedHost;
        presetLibrary restarted(&restartedHost, builtIn, user);
        restarted.scanPresets();
        EXPECT_EQ(userRows(restarted), after) << "after a restart";
    }
}

// A preset removed and then saved again under its name (in its group or at
// the top level), twice over: one row for the file, showing what was saved
// last, under a new id, and the next start lists the same rows.
TEST_F(presetLibraryTest, aRemovedPresetSavedAgainUnderItsNameHasOneRow)
{
    for (const char *relative : {"alpha.lmsx", "travel/Coast.lmsx"}) {
        SCOPED_TRACE(relative);
        const QString path = user + "/" + relative;
        const QString name = QFileInfo(path).completeBaseName();
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            presetItem *old = byName(name);
            ASSERT_NE(old, nullptr);
            const int oldId = old->getId();
            {
                messageRecorder boxes({styledMessageBox::Yes});
                library->presetItemRemove(oldId);
            }
            ASSERT_EQ(byName(name), nullptr);
            const double gamma = 1.5 + 0.25 * round;
            ASSERT_TRUE(saveSettingsFile(path, withGamma(gamma)));
            library->presetFileSaved(path, withGamma(gamma));
            int rows = 0;
            for (const presetItem *item : library->items())
                rows += QFileInfo(item->getFilePath()).absoluteFilePath() == QFileInfo(path).absoluteFilePath();
            EXPECT_EQ(rows, 1);
            presetItem *again = byName(name);
            ASSERT_NE(again, nullptr);
            EXPECT_NE(again->getId(), oldId);
            EXPECT_NEAR(again->settings.gamma, gamma, 1e-6);
            EXPECT_EQ(again->getGroupName(), QString(relative).contains('/') ? QString("travel") : QString());
        }
    }
    fakeHost restartedHost;
    presetLibrary restarted(&restartedHost, builtIn, user);
    restarted.scanPresets();
    QStringList now, afterRestart;
    for (const presetItem *item : library->items())
        now << item->getFilePath();
    for (const presetItem *item : restarted.items())
        afterRestart << item->getFilePath();
    now.sort();
    afterRestart.sort();
    EXPECT_EQ(afterRestart, now);
}
