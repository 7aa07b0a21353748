// The batch task-list file: every field survives a save and a load, values a
// hand-made or damaged file brings in are refused or brought into range with
// a reason, and the save goes through the checked save.
#include "batch/taskListFile.h"
#include "batch/taskNames.h"

#include "fifoGuard.h"
#include "testSupport.h"
#include "../imageio/writeFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// A lookup where the named files and presets exist and nothing else does.
taskListLookup_t lookupWith(const QStringList &files, const QStringList &presets = {})
{
    // Each lambda captures its own copy of the name list, so the returned lookup stays valid after
    // the arguments are gone. Names are compared as exact strings and the disk is not touched. The
    // one folder that exists is /results.
    taskListLookup_t l;
    l.fileExists = [files](const QString &p) { return files.contains(p); };
    l.folderExists = [](const QString &p) { return p == QLatin1String("/results"); };
    l.presetExists = [presets](const QString &n) { return presets.contains(n); };
    return l;
}

// A one-task list around the given Settings attributes and Files children.
QByteArray oneTask(const QString &settings, const QString &files = "<File1 Path=\"/p/a.jpg\"/>",
                   const QString &name = "t", const QString &series = QString())
{
    // The four-argument arg() fills all places in one pass, so a percent sign inside an inserted
    // text is not expanded again. Mind the order: place %3 takes the series and %4 the files,
    // unlike the parameter list. The texts go in unescaped, so a caller has to pass a name or path
    // that is already valid inside XML.
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Lumidrabatch BatchListFileVersion=\"4.3\">"
                          "<Tasks><Task1 Name=\"%1\"><Settings %2/><PresetSeries>%3</PresetSeries>"
                          "<Files>%4</Files></Task1></Tasks></Lumidrabatch>")
        .arg(name, settings, series, files)
        .toUtf8();
}

// Needs four entries: the first two become the photos of the first task, the third is the photo of
// the second task, and the last is the settings file of both. With fewer, mid() would hand out
// short or empty lists and the tasks would no longer load as written.
batchTaskList_t everyFieldSet(const QStringList &files)
{
    batchTaskList_t list;
    batchListOptions_t &o = list.options;
    // Has to be the folder the test's lookup accepts; any other would be cleared on load and
    // logged, and the options would no longer compare equal.
    o.saveToDirectory = "/results";
    o.savePolicy = 1;
    o.skipExisting = true;
    o.rawColorSpace = 3;
    o.rawWhiteBalance = 1;
    o.rawNoiseFiltering = true;
    o.rawNoiseFilteringWavelet = 7;
    o.rawNoiseFilteringMedian = 4;
    o.rawOther = true;
    o.rawRecoverHighlights = true;
    o.rawAutoBrighten = true;
    o.rawBrightness = 0.8; // fractions must survive: a whole-number round trip makes this 0
    o.rawContrast = 1.37;
    o.hdrColorSpace = 4;

    batchTaskItemSettings_t s;
    s.AutoAlign = true;
    s.AutoLensCorrection = true;
    s.PanoramaMode = true;
    s.HdrMethod = 2;
    s.TrueHDRselectivity = 1;
    // 25 is the top of the accepted range (0 to 25), so a bound that is off by one shows up here
    // as a corrected value.
    s.ManualEVoption = 25;
    s.EVAEB = true;
    s.EVauto = true;
    s.SmartMergeStrength = 5;
    s.Deghost = true;
    // 9 is still accepted while 10 is replaced by 4, so this holds the upper end of the range; the
    // second task holds the lower end with 0.
    s.DeghostStrength = 9;
    s.DeghostSmoothness = 1;
    s.DeghostRepairOverUnder = true;
    s.DeghostBase = 1;
    s.UsePreset = BATCH_TM_PRESET_SERIES;
    s.ForceDisableAutoClip = true;
    s.SettingsFn = files.last();
    // The ampersand and the quotes would end or break the attribute if the writer did not escape
    // them; the angle brackets in the series and in the task name serve the same purpose.
    s.PresetName = "Vivid & \"warm\"";
    s.PresetSeries = QStringList{"Soft <1>", "Natural"};
    s.SaveHDR = true;
    s.Denoise = true;
    s.DenoiseStrength = 10;
    s.DenoiseSoftness = 1;
    list.tasks.append(batchListTask_t{"Räum 1 <&>", files.mid(0, 2), s});

    batchTaskItemSettings_t plain; // every flag off, settings-file tone mapping
    plain.UsePreset = BATCH_TM_SETTINGS_FILE;
    plain.SettingsFn = files.last();
    // Zero has to be written out: an absent DeghostStrength reads as 4, so a writer that skipped
    // zeros would turn this 0 into 4 on the way back.
    plain.DeghostStrength = 0;
    plain.DeghostSmoothness = 10;
    // The lowest strength that is accepted, since 0 is replaced by 2. The first task holds 10, so
    // both ends of the slider make the round trip.
    plain.DenoiseStrength = 1;
    plain.DenoiseSoftness = 10;
    list.tasks.append(batchListTask_t{"second", files.mid(2, 1), plain});
    return list;
}

} // namespace

TEST(taskListFile, everyFieldSurvivesSaveAndLoad)
{
    const QString dir = testSupport::freshDir();
    QStringList files;
    // The files really exist because fileExists is left unset in the lookup below. The name with a
    // space and an accent checks that paths survive the encoding of the file.
    for (const char *n : {"a.jpg", "b é.jpg", "c.tif", "look.lmsx"}) {
        files << dir + "/" + n;
        ASSERT_TRUE(testSupport::writeFile(files.last(), "x"));
    }
    const batchTaskList_t list = everyFieldSet(files);
    const QString path = dir + "/list.lmtx";
    QString message;
    ASSERT_TRUE(saveTaskList(path, list, &message)) << message.toStdString();

    // Just the folder and preset questions are answered by hand here, as neither /results nor
    // these presets exist on the test machine. The three preset names must match those in
    // everyFieldSet letter for letter.
    taskListLookup_t lookup;
    lookup.folderExists = [](const QString &p) { return p == QLatin1String("/results"); };
    lookup.presetExists = [](const QString &n) { return n == "Vivid & \"warm\"" || n == "Soft <1>" || n == "Natural"; };
    const taskListLoad_t load = loadTaskList(path, lookup);
    ASSERT_EQ(load.status, TASK_LIST_LOADED) << load.error.toStdString();
    // An empty log is the stronger half of the test: a value that was corrected on load would
    // leave a line here even if the comparison further down overlooked it.
    EXPECT_TRUE(load.log.isEmpty()) << load.log.join('\n').toStdString();
    EXPECT_TRUE(load.missingPresetTasks.isEmpty());
    EXPECT_TRUE(load.notLoadedTasks.isEmpty());
    EXPECT_TRUE(load.hasOptions);
    EXPECT_TRUE(load.list.options == list.options);
    // Compared by itself so that a lost fraction is reported with its number, and does not depend
    // on what the comparison of the whole options covers.
    EXPECT_DOUBLE_EQ(load.list.options.rawBrightness, 0.8);
    // Both counts are asserted before the loop because it indexes the loaded tasks; a shorter list
    // would be read past its end.
    ASSERT_EQ(load.taskElements, 2);
    ASSERT_EQ(load.list.tasks.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(load.list.tasks[i].name, list.tasks[i].name);
        EXPECT_EQ(load.list.tasks[i].files, list.tasks[i].files);
        EXPECT_TRUE(load.list.tasks[i].settings == list.tasks[i].settings) << "task " << i;
    }
}

TEST(taskListFile, documentLayout)
{
    batchTaskList_t list;
    batchTaskItemSettings_t s;
    s.PresetSeries = QStringList{"A"};
    list.tasks.append(batchListTask_t{"n", {"/p/1.jpg", "/p/2.jpg"}, s});
    // The text itself is checked, because a round trip alone would still pass if the writer and
    // the reader changed the layout together and older lists stopped loading.
    const QString xml = QString::fromUtf8(taskListToXml(list));
    // Both versions are spelled out, so raising either one in the writer means changing this line
    // too.
    EXPECT_TRUE(xml.contains("<Lumidrabatch BatchListFileVersion=\"4.3\" ProgramVersion=\"3.11.1\">"));
    EXPECT_TRUE(xml.contains("\n    <Options SaveToDirectory=\"\" SavePolicy=\"0\""));
    // Each level is indented by four spaces: Options at 4, Task1 at 8, Settings at 12. Tasks,
    // presets and files carry their number in the element name, counted from 1.
    EXPECT_TRUE(xml.contains("\n        <Task1 Name=\"n\">\n            <Settings AutoAlign=\"0\""));
    EXPECT_TRUE(xml.contains("<Preset1 Name=\"A\"/>"));
    EXPECT_TRUE(xml.contains("<File2 Path=\"/p/2.jpg\"/>"));
    // Options before Tasks, and the attributes of Settings in their order.
    EXPECT_LT(xml.indexOf("<Options"), xml.indexOf("<Tasks>"));
    EXPECT_LT(xml.indexOf("UsePreset="), xml.indexOf("PresetName="));
    EXPECT_LT(xml.indexOf("PresetName="), xml.indexOf("SettingsFn="));

    // A list without tasks is a valid list. It loads with nothing logged, and both reports stay
    // empty instead of saying that 0 tasks out of 0 were loaded, so a caller can take a non-empty
    // report as a reason to show something.
    batchTaskList_t empty;
    const taskListLoad_t load = readTaskList(taskListToXml(empty), "/l/x.lmtx");
    EXPECT_EQ(load.status, TASK_LIST_LOADED);
    EXPECT_TRUE(load.list.tasks.isEmpty());
    EXPECT_TRUE(load.log.isEmpty());
    EXPECT_TRUE(missingPresetsReport(load).isEmpty());
    EXPECT_TRUE(notLoadedReport(load).isEmpty());

    // The suffix is compared without regard to case and is added, not exchanged: list.LMTX stays
    // as it is, while list.xml becomes list.xml.lmtx.
    EXPECT_EQ(taskListFileName("/a/list"), "/a/list.lmtx");
    EXPECT_EQ(taskListFileName("/a/list.LMTX"), "/a/list.LMTX");
    EXPECT_EQ(taskListFileName("/a/list.xml"), "/a/list.xml.lmtx");
}

TEST(taskListFile, refusedFiles)
{
    const QString unreadable = "Error while loading the batch list.";
    const QString wrongVersion = "Error! Wrong version of the batch list file.";
    struct row {
        const char *what;
        QByteArray bytes;
        taskListStatus_t status;
        QString error;
    };
    // The version rows fix both ends of the accepted range: 3.9 is refused and 4.0 loads, 4.39
    // loads and 4.4 is refused. The upper limit is therefore not a plain comparison with 4.3. A
    // nan compares false with everything, so a check that merely asks whether the version is too
    // low or too high would let it pass. Entity declarations are refused as such, although these
    // would expand to just twelve characters.
    const row rows[] = {
        {"empty file", "", TASK_LIST_UNREADABLE, unreadable},
        {"not XML", "task list\n", TASK_LIST_UNREADABLE, unreadable},
        {"cut short", "<?xml version=\"1.0\"?><Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks>",
         TASK_LIST_UNREADABLE, unreadable},
        {"two roots", "<Lumidrabatch BatchListFileVersion=\"4.3\"/><Lumidrabatch/>", TASK_LIST_UNREADABLE, unreadable},
        {"entity declarations",
         "<!DOCTYPE a [<!ENTITY x \"xxxx\"><!ENTITY y \"&x;&x;&x;\">]><Lumidrabatch BatchListFileVersion=\"4.3\" "
         "ProgramVersion=\"&y;\"/>",
         TASK_LIST_UNREADABLE, unreadable},
        {"nested too deep",
         "<Lumidrabatch BatchListFileVersion=\"4.3\">" + QByteArray("<a>").repeated(40) + QByteArray("</a>").repeated(40)
             + "</Lumidrabatch>",
         TASK_LIST_UNREADABLE, unreadable},
        {"version 3.9", "<Lumidrabatch BatchListFileVersion=\"3.9\"><Tasks/></Lumidrabatch>", TASK_LIST_WRONG_VERSION,
         wrongVersion},
        {"no version", "<Lumidrabatch><Tasks/></Lumidrabatch>", TASK_LIST_WRONG_VERSION, wrongVersion},
        {"version not a number", "<Lumidrabatch BatchListFileVersion=\"new\"/>", TASK_LIST_WRONG_VERSION, wrongVersion},
        {"version infinite", "<Lumidrabatch BatchListFileVersion=\"inf\"/>", TASK_LIST_WRONG_VERSION, wrongVersion},
        {"version nan", "<Lumidrabatch BatchListFileVersion=\"nan\"/>", TASK_LIST_WRONG_VERSION, wrongVersion},
        {"other root", "<Lumidra BatchListFileVersion=\"4.3\"/>", TASK_LIST_WRONG_VERSION, wrongVersion},
        {"version 4.0", "<Lumidrabatch BatchListFileVersion=\"4.0\"/>", TASK_LIST_LOADED, QString()},
        {"version 4.3", "<Lumidrabatch BatchListFileVersion=\"4.3\"/>", TASK_LIST_LOADED, QString()},
        {"version 4.39", "<Lumidrabatch BatchListFileVersion=\"4.39\"/>", TASK_LIST_LOADED, QString()},
        // A newer list may mean something else by the same names.
        {"version 4.4", "<Lumidrabatch BatchListFileVersion=\"4.4\"><Tasks/></Lumidrabatch>", TASK_LIST_WRONG_VERSION,
         wrongVersion},
        {"version 99", "<Lumidrabatch BatchListFileVersion=\"99\"><Tasks/></Lumidrabatch>", TASK_LIST_WRONG_VERSION,
         wrongVersion},
        {"version 1e3", "<Lumidrabatch BatchListFileVersion=\"1e3\"/>", TASK_LIST_WRONG_VERSION, wrongVersion},
    };
    for (const row &r : rows) {
        const taskListLoad_t load = readTaskList(r.bytes, "/lists/b.lmtx");
        EXPECT_EQ(load.status, r.status) << r.what;
        // Every text starts with an empty string, so for the rows that load the first condition
        // says nothing. The second one closes that gap: the error must be empty exactly when an
        // empty one is expected.
        EXPECT_TRUE(load.error.startsWith(r.error) && (r.error.isEmpty() == load.error.isEmpty()))
            << r.what << ": " << load.error.toStdString();
        // The path is appended with HTML line breaks when the file cannot be read; for a wrong
        // version the row's text is matched from its start alone.
        if (r.status == TASK_LIST_UNREADABLE) {
            EXPECT_TRUE(load.error.endsWith("<br><br>/lists/b.lmtx")) << r.what;
        }
        // A refused list hands back no tasks at all, not those read before the failure, and always
        // gives a reason besides the message for the user.
        if (r.status != TASK_LIST_LOADED) {
            EXPECT_TRUE(load.list.tasks.isEmpty()) << r.what;
            EXPECT_FALSE(load.reason.isEmpty()) << r.what;
        }
    }
    // The reason quotes the version found and the highest one that is read. It is compared whole,
    // so raising the supported version changes this text too.
    EXPECT_EQ(readTaskList("<Lumidrabatch BatchListFileVersion=\"99\"/>", "/lists/b.lmtx").reason,
              "the list is from a newer version of the program (list version 99; this version reads up to 4.3)");
    // A file that cannot be read.
    const taskListLoad_t missing = loadTaskList(testSupport::freshDir() + "/none.lmtx");
    // The folder is new and empty, so the file is certain to be absent. A missing file has the
    // same status as a damaged one.
    EXPECT_EQ(missing.status, TASK_LIST_UNREADABLE);
}

// Values outside what the controls accept are brought back with a logged
// reason; the task still loads.
TEST(taskListFile, outOfRangeSettingsAreCorrected)
{
    // The numbers are what the task holds after loading, not what the file says. Their order
    // follows the checks in the loop below, so a new column has to be put in the same place in
    // every row.
    struct row {
        const char *settings;
        const char *field;   // named in the log line
        int hdrMethod, manualEV, selectivity, smartMerge, deghostStrength, deghostBase, denoise;
        int usePreset;
        const char *presetName;
        bool missingPreset;
    };
    // Each row spoils one value and leaves the rest absent, so the other columns show what absent
    // values read as. A bad value does not always become the same as an absent one:
    // TrueHDRselectivity 12 turns into 2, while a missing one reads 0.
    const row rows[] = {
        {"HdrMethod=\"3\" UsePreset=\"1\" PresetName=\"P\"", "HdrMethod", 0, 0, 0, 0, 4, 0, 2, 1, "P", false},
        {"HdrMethod=\"-1\" UsePreset=\"1\" PresetName=\"P\"", "HdrMethod", 0, 0, 0, 0, 4, 0, 2, 1, "P", false},
        {"ManualEVoption=\"26\" UsePreset=\"1\" PresetName=\"P\"", "ManualEVoption", 0, 0, 0, 0, 4, 0, 2, 1, "P", false},
        {"ManualEVoption=\"-3\" UsePreset=\"1\" PresetName=\"P\"", "ManualEVoption", 0, 0, 0, 0, 4, 0, 2, 1, "P", false},
        {"TrueHDRselectivity=\"12\" UsePreset=\"1\" PresetName=\"P\"", "TrueHDRselectivity", 0, 0, 2, 0, 4, 0, 2, 1, "P",
         false},
        {"SmartMergeStrength=\"99\" UsePreset=\"1\" PresetName=\"P\"", "SmartMergeStrength", 0, 0, 0, 0, 4, 0, 2, 1, "P",
         false},
        {"DeghostStrength=\"10\" UsePreset=\"1\" PresetName=\"P\"", "DeghostStrength", 0, 0, 0, 0, 4, 0, 2, 1, "P", false},
        {"DeghostBase=\"2\" UsePreset=\"1\" PresetName=\"P\"", "DeghostBase", 0, 0, 0, 0, 4, 0, 2, 1, "P", false},
        {"DenoiseStrength=\"0\" UsePreset=\"1\" PresetName=\"P\"", "DenoiseStrength", 0, 0, 0, 0, 4, 0, 2, 1, "P", false},
        // A tone-mapping choice that is none of the three: the default preset.
        {"UsePreset=\"3\" PresetName=\"P\"", "UsePreset", 0, 0, 0, 0, 4, 0, 2, 1, "default *", true},
        {"UsePreset=\"255\" PresetName=\"P\"", "UsePreset", 0, 0, 0, 0, 4, 0, 2, 1, "default *", true},
        {"UsePreset=\"-1\" PresetName=\"P\"", "UsePreset", 0, 0, 0, 0, 4, 0, 2, 1, "default *", true},
        // A preset name that is a path: never looked up, the default preset instead.
        {"UsePreset=\"1\" PresetName=\"../../x\"", "../../x", 0, 0, 0, 0, 4, 0, 2, 1, "default *", true},
        {"UsePreset=\"1\" PresetName=\"/etc/P\"", "/etc/P", 0, 0, 0, 0, 4, 0, 2, 1, "default *", true},
        {"UsePreset=\"2\" PresetName=\"a/b\"", "a/b", 0, 0, 0, 0, 4, 0, 2, 2, "", false},
    };
    for (const row &r : rows) {
        // The photo and the preset P both exist, so a task is not left out for its photo, and a
        // fallback to another preset can come just from the attribute under test.
        const taskListLoad_t load = readTaskList(oneTask(r.settings), "/l/x.lmtx", lookupWith({"/p/a.jpg"}, {"P"}));
        ASSERT_EQ(load.list.tasks.size(), 1) << r.settings;
        const batchTaskItemSettings_t &s = load.list.tasks[0].settings;
        EXPECT_EQ(s.HdrMethod, r.hdrMethod) << r.settings;
        EXPECT_EQ(s.ManualEVoption, r.manualEV) << r.settings;
        EXPECT_EQ(s.TrueHDRselectivity, r.selectivity) << r.settings;
        EXPECT_EQ(s.SmartMergeStrength, r.smartMerge) << r.settings;
        EXPECT_EQ(s.DeghostStrength, r.deghostStrength) << r.settings;
        EXPECT_EQ(s.DeghostBase, r.deghostBase) << r.settings;
        EXPECT_EQ(s.DenoiseStrength, r.denoise) << r.settings;
        EXPECT_EQ(int(s.UsePreset), r.usePreset) << r.settings;
        // With UsePreset 1 a path is replaced by "default *" and the task counts as missing a
        // preset. With UsePreset 2 the path is replaced by an empty name and the task is not
        // counted, though the log still quotes the path.
        EXPECT_EQ(s.PresetName, QString(r.presetName)) << r.settings;
        EXPECT_EQ(load.missingPresetTasks.size(), r.missingPreset ? 1 : 0) << r.settings;
        // The field column holds the attribute's name, or the refused preset name where the name
        // itself was the problem.
        EXPECT_TRUE(load.log.join('\n').contains(r.field)) << r.settings << ": " << load.log.join('\n').toStdString();
    }
    // The log names the value that is used instead, never the marker of "none".
    const taskListLoad_t minusOne =
        readTaskList(oneTask("UsePreset=\"-1\" PresetName=\"P\""), "/l/x.lmtx", lookupWith({"/p/a.jpg"}, {"P"}));
    // The whole log is compared, so the fallback must give exactly one line. "default *" is taken
    // although the lookup knows no preset but P, and that adds no second line.
    EXPECT_EQ(minusOne.log, QStringList{"Task \"t\": UsePreset = -1 is out of range (0 to 2); the preset \"default *\" "
                                        "is used."});
}

// A number the reader cannot use is logged like one out of range: the file
// said something, and the task does something else.
TEST(taskListFile, unreadableNumbersAreLogged)
{
    struct row {
        const char *settings;
        const char *line; // the log line
    };
    // Two wordings are kept apart. Text that is no whole number, 2.5 included, is called that; a
    // whole number too long for an int is called out of range and quoted with all its digits, not
    // wrapped into some other value. Flags such as SaveHDR have no narrower range than that of an
    // int, hence the long limits in their line.
    const row rows[] = {
        {"HdrMethod=\"nan\"", "Task \"t\": HdrMethod = nan is not a whole number; 0 is used."},
        {"DeghostStrength=\"inf\"", "Task \"t\": DeghostStrength = inf is not a whole number; 4 is used."},
        {"DenoiseStrength=\"2.5\"", "Task \"t\": DenoiseStrength = 2.5 is not a whole number; 2 is used."},
        {"ManualEVoption=\"12345678901234567890\"",
         "Task \"t\": ManualEVoption = 12345678901234567890 is out of range (0 to 25); 0 is used."},
        {"TrueHDRselectivity=\"-99999999999999999999\"",
         "Task \"t\": TrueHDRselectivity = -99999999999999999999 is out of range (0 to 3); 2 is used."},
        {"Deghost=\"yes\"", "Task \"t\": Deghost = yes is not a whole number; 0 is used."},
        {"SaveHDR=\"99999999999999999999\"",
         "Task \"t\": SaveHDR = 99999999999999999999 is out of range (-2147483648 to 2147483647); 0 is used."},
        {"UsePreset=\"one\"", "Task \"t\": UsePreset = one is not a whole number; the preset \"default *\" is used."},
    };
    for (const row &r : rows) {
        // UsePreset is added just where the row does not set it itself. An attribute given twice
        // is not well-formed XML, and the whole list would be refused before any number was looked
        // at.
        const QString settings = QString(r.settings) + " PresetName=\"P\""
                                 + (QString(r.settings).contains("UsePreset") ? "" : " UsePreset=\"1\"");
        const taskListLoad_t load = readTaskList(oneTask(settings),
                                                 "/l/x.lmtx", lookupWith({"/p/a.jpg"}, {"P"}));
        ASSERT_EQ(load.list.tasks.size(), 1) << r.settings;
        // This asks for an entry equal to the whole line, not for a part of the joined text, so
        // the wording, the quoted value and the replacement are all fixed.
        EXPECT_TRUE(load.log.contains(r.line)) << r.settings << ":\n" << load.log.join('\n').toStdString();
    }
    // 1e999 is written as a number but lies beyond the range of a double, so it is treated like
    // text that is no number. 1e308 still fits into a double and is brought into range instead, as
    // the next test shows.
    const QByteArray options = "<Lumidrabatch BatchListFileVersion=\"4.3\"><Options RawBrightness=\"inf\" "
                               "RawContrast=\"nan\" RawNoiseFilteringWavelet=\"1e999\" SavePolicy=\"x\" "
                               "RawWhiteBalance=\"99999999999999999999\" SkipExisting=\"on\"/></Lumidrabatch>";
    const taskListLoad_t load = readTaskList(options, "/l/x.lmtx", lookupWith({}));
    ASSERT_EQ(load.status, TASK_LIST_LOADED);
    EXPECT_EQ(load.list.options.rawBrightness, 1);
    EXPECT_EQ(load.list.options.rawContrast, 1);
    EXPECT_EQ(load.list.options.rawNoiseFilteringWavelet, 2);
    // The replacement is 1 and not 0, since 0 is the value that writes over existing files.
    EXPECT_EQ(load.list.options.savePolicy, 1);
    EXPECT_FALSE(load.list.options.skipExisting);
    for (const char *line : {"Options: RawBrightness = inf is not a number; 1 is used.",
                             "Options: RawContrast = nan is not a number; 1 is used.",
                             "Options: RawNoiseFilteringWavelet = 1e999 is not a number; 2 is used.",
                             "Options: SavePolicy = x is not a whole number; 1 is used.",
                             "Options: RawWhiteBalance = 99999999999999999999 is out of range (0 to 1); 0 is used.",
                             "Options: SkipExisting = on is not a whole number; 0 is used."})
        EXPECT_TRUE(load.log.contains(line)) << line << "\n" << load.log.join('\n').toStdString();
}

TEST(taskListFile, outOfRangeOptionsAreCorrected)
{
    // Two ways of correcting meet here. Choices go back to a fixed value: RawColorSpace 4 becomes
    // 0. Sliders go to the nearest end: wavelet 0 becomes 1 and brightness 1e308 becomes 10. The
    // nan of the contrast has no nearest end and becomes 1.
    const QByteArray xml =
        "<Lumidrabatch BatchListFileVersion=\"4.3\"><Options SaveToDirectory=\"/gone\" SavePolicy=\"7\" "
        "RawColorSpace=\"4\" RawWhiteBalance=\"2\" HdrColorSpace=\"-1\" RawNoiseFilteringWavelet=\"0\" "
        "RawNoiseFilteringMedian=\"3.7\" RawBrightness=\"1e308\" RawContrast=\"nan\"/></Lumidrabatch>";
    const taskListLoad_t load = readTaskList(xml, "/l/x.lmtx", lookupWith({}));
    ASSERT_EQ(load.status, TASK_LIST_LOADED);
    const batchListOptions_t &o = load.list.options;
    // The lookup knows no folder but /results, so the output folder is cleared rather than kept as
    // a path that leads nowhere.
    EXPECT_EQ(o.saveToDirectory, "");
    EXPECT_EQ(o.savePolicy, 1);
    // 4 is out of range here, yet the same number is valid for HdrColorSpace, which everyFieldSet
    // saves and loads as 4. The two settings do not share a range.
    EXPECT_EQ(o.rawColorSpace, 0);
    EXPECT_EQ(o.rawWhiteBalance, 0);
    EXPECT_EQ(o.hdrColorSpace, 0);
    EXPECT_EQ(o.rawNoiseFilteringWavelet, 1);
    // 3.7 is inside the range but the setting holds whole numbers; the fraction is cut off, not
    // rounded to 4.
    EXPECT_EQ(o.rawNoiseFilteringMedian, 3);
    EXPECT_EQ(o.rawBrightness, 10);
    EXPECT_EQ(o.rawContrast, 1);
    const QString log = load.log.join('\n');
    for (const char *field : {"/gone", "RawColorSpace", "RawWhiteBalance", "HdrColorSpace", "RawNoiseFilteringWavelet",
                              "RawBrightness"})
        EXPECT_TRUE(log.contains(field)) << field << "\n" << log.toStdString();
}

// Only a list that asks for it writes over files already there: one written
// by hand or by another program without the attribute renames.
TEST(taskListFile, onlyAnExplicitZeroOverwrites)
{
    // Bringing -3 to the nearest end of the range would give 0, the value that overwrites. So
    // everything except a readable 0 has to end at 1, and blanks around the 0 do not matter.
    const struct {
        const char *attribute;
        int savePolicy;
    } rows[] = {
        {"", 1}, {"SavePolicy=\"\"", 1}, {"SavePolicy=\"x\"", 1}, {"SavePolicy=\"0\"", 0},
        {"SavePolicy=\" 0 \"", 0}, {"SavePolicy=\"1\"", 1}, {"SavePolicy=\"-3\"", 1},
    };
    for (const auto &r : rows) {
        // SkipExisting is set in every row to show that an unusable SavePolicy leaves the
        // attribute beside it alone.
        const QByteArray xml = QByteArray("<Lumidrabatch BatchListFileVersion=\"4.3\"><Options SkipExisting=\"1\" ")
                               + r.attribute + "/></Lumidrabatch>";
        const taskListLoad_t load = readTaskList(xml, "/l/x.lmtx", lookupWith({}));
        ASSERT_EQ(load.status, TASK_LIST_LOADED) << r.attribute;
        EXPECT_EQ(load.list.options.savePolicy, r.savePolicy) << r.attribute;
        EXPECT_TRUE(load.list.options.skipExisting) << r.attribute;
    }
}

TEST(taskListFile, tasksLeftOutWithTheirReason)
{
    // Photos 1 to 101 all exist for the lookup, so the task with 101 of them can be left out just
    // for its number and not for a missing photo.
    QString hundredOne;
    QStringList present;
    for (int i = 1; i <= 101; ++i) {
        hundredOne += QString("<File%1 Path=\"/p/%1.jpg\"/>").arg(i);
        present << QString("/p/%1.jpg").arg(i);
    }
    // Cuts the text right before entry 101 and so leaves exactly 100 entries, the largest number a
    // task may hold.
    QString hundred = hundredOne.left(hundredOne.lastIndexOf("<File101"));
    struct row {
        const char *what;
        QByteArray xml;
        int loaded;
        const char *reason;
    };
    // A null reason marks the row that must load. One missing photo is enough to leave out the
    // whole task: the last row has 1 of 2 photos and still gives no task, since merging a part of
    // a set would give a different picture.
    const row rows[] = {
        {"101 photos", oneTask("UsePreset=\"1\" PresetName=\"P\"", hundredOne), 0, "more than 100"},
        {"100 photos", oneTask("UsePreset=\"1\" PresetName=\"P\"", hundred), 1, nullptr},
        {"no photos", oneTask("UsePreset=\"1\" PresetName=\"P\"", ""), 0, "no photos"},
        {"a photo missing", oneTask("UsePreset=\"1\" PresetName=\"P\"", "<File1 Path=\"/p/1.jpg\"/><File2 Path=\"/q/x.jpg\"/>"),
         0, "1 of its 2 photos were not found"},
    };
    for (const row &r : rows) {
        const taskListLoad_t load = readTaskList(r.xml, "/l/x.lmtx", lookupWith(present, {"P"}));
        EXPECT_EQ(load.list.tasks.size(), r.loaded) << r.what;
        // Each list has one task, which is either loaded or named among those not loaded: 0 loaded
        // means 1 named, and 1 loaded means 0.
        EXPECT_EQ(load.notLoadedTasks.size(), 1 - r.loaded) << r.what;
        if (r.reason) {
            EXPECT_TRUE(load.log.join('\n').contains(r.reason)) << r.what << ": " << load.log.join('\n').toStdString();
        }
        if (r.loaded) {
            EXPECT_EQ(load.list.tasks[0].files.size(), 100);
        }
    }

    // The report names each task's real reason: one list per reason, in the
    // order of the reasons, then the count.
    const QByteArray three =
        ("<Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks><Task1 Name=\"big\"><Files>" + hundredOne
         + "</Files></Task1><Task2 Name=\"gone\"><Files><File1 Path=\"/q/x.jpg\"/></Files></Task2>"
           "<Task3 Name=\"empty\"/><Task4 Name=\"fine\"><Settings UsePreset=\"1\" PresetName=\"P\"/><Files>"
           "<File1 Path=\"/p/1.jpg\"/></Files></Task4></Tasks></Lumidrabatch>")
            .toUtf8();
    // The four tasks are one for each outcome: too many photos, a missing photo, no Files element
    // at all, and one that loads.
    const taskListLoad_t load = readTaskList(three, "/l/x.lmtx", lookupWith(present, {"P"}));
    ASSERT_EQ(load.list.tasks.size(), 1);
    // The order is that of the reasons, not of the tasks: "gone" is the second task but comes
    // first. The count at the end is of all task elements in the file, so 1 of 4.
    EXPECT_EQ(notLoadedReport(load),
              "The following tasks were not loaded because the input photos were not found:<ul><li>gone</li></ul>"
              "The following tasks were not loaded because they hold more than 100 photos:<ul><li>big</li></ul>"
              "The following tasks were not loaded because they hold no photos:<ul><li>empty</li></ul>"
              "Loaded 1 tasks out of 4.");
}

// Only a regular file of a task list's size is read, and the reader counts
// what the file holds as it reads it: whatever the file, the load ends at
// once with the reason, having kept no more than the limits allow (refused
// before reading, or at the first element beyond a limit).
TEST(taskListFile, hostileFilesAreRefusedWhileReading)
{
    const QString dir = testSupport::freshDir();
    // Opening a pipe for reading waits until somebody opens it for writing. The loader therefore
    // has to look at the kind of file before it opens it, or this test would hang instead of
    // failing.
    fifoGuard pipe(dir + "/pipe.lmtx");
    ASSERT_TRUE(pipe.ok());
    // A link with a harmless name that leads to a device without an end. The check has to look at
    // what the link points to, as reading until the end would never finish.
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "/zero.lmtx"));
    ASSERT_TRUE(QDir().mkdir(dir + "/folder.lmtx"));
    {
        QFile f(dir + "/huge.lmtx"); // sparse: no disk space taken
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte above the limit: 67108864 + 1 = 67108865, the number expected in the reason.
        // The block closes the file before it is loaded.
        ASSERT_TRUE(f.resize(BATCH_LIST_MAX_BYTES + 1));
    }
    // The head leaves Tasks and the root element open, and the tail closes them, so each file
    // below is well-formed XML and is refused for its counts and not for its syntax.
    const QByteArray head = "<?xml version=\"1.0\"?>\n<Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks>";
    const QByteArray tail = "</Tasks></Lumidrabatch>";
    {
        // A million empty photo entries in one task (33 MB), written a
        // thousand at a time.
        QFile f(dir + "/million.lmtx");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One entry is 33 bytes long, so a million make 33 MB. That is below the size limit of
        // 67108864 bytes, so the check before reading lets the file through and the count during
        // reading has to stop it.
        const QByteArray thousand = QByteArray("\n                <File1 Path=\"\"/>").repeated(1000);
        f.write(head + "<Task1 Name=\"t\"><Files>");
        for (int i = 0; i < 1000; ++i)
            f.write(thousand);
        ASSERT_TRUE(f.write("</Files></Task1>" + tail) > 0);
    }
    // Forty thousand attributes in one element: Qt's reader compares them
    // pair by pair (seconds; a million take hours).
    QByteArray attributes = head + "<Task1 Name=\"t\"><Settings";
    // The names a0 to a39999 all differ; a repeated name would be an XML error and would end the
    // reading for another reason.
    for (int i = 0; i < 40000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    attributes += "/></Task1>" + tail;
    ASSERT_TRUE(testSupport::writeFile(dir + "/attributes.lmtx", attributes));
    QByteArray tasks = head;
    // One element more than allowed. It is called T and not Task1, because the elements inside
    // Tasks count whatever their names are.
    for (int i = 1; i <= BATCH_LIST_MAX_TASKS + 1; ++i)
        tasks += "<T/>";
    ASSERT_TRUE(testSupport::writeFile(dir + "/tasks.lmtx", tasks + tail));
    QByteArray series = head + "<Task1 Name=\"t\"><PresetSeries>";
    for (int i = 1; i <= BATCH_LIST_MAX_SERIES + 1; ++i)
        series += "<P Name=\"p\"/>";
    ASSERT_TRUE(testSupport::writeFile(dir + "/series.lmtx", series + "</PresetSeries></Task1>" + tail));
    // The empty Tasks element is closed first so that Options stands directly under the root, and
    // a new Tasks is opened at the end for the tail to close.
    QByteArray options = head + "</Tasks><Options>";
    for (int i = 1; i <= 100000; ++i)
        options += "<o/>";
    ASSERT_TRUE(testSupport::writeFile(dir + "/options.lmtx", options + "</Options><Tasks>" + tail));

    // The texts are exact, with the limits written as numbers and not taken from the constants.
    // Changing a limit therefore means changing the row that quotes it.
    const struct {
        const char *file;
        const char *reason;
    } rows[] = {
        {"pipe.lmtx", "It is a named pipe (FIFO), not a regular file."},
        {"/dev/zero", "It is a device or socket, not a regular file."},
        {"zero.lmtx", "It is a device or socket, not a regular file."},
        {"folder.lmtx", "It is a folder, not a file."},
        {"huge.lmtx", "The file is 67108865 bytes long, more than a file of this kind can hold (67108864 bytes)."},
        {"million.lmtx", "task \"t\" names more than 1000 photos"},
        {"attributes.lmtx", "an element has more than 64 attributes"},
        {"tasks.lmtx", "the list holds more than 10000 tasks"},
        {"series.lmtx", "task \"t\" names more than 1024 presets"},
        {"options.lmtx", "the element Options holds more than 64 elements"},
    };
    for (const auto &r : rows) {
        // Adds the file's name to each failure in this round, since the checks below do not print
        // it themselves.
        SCOPED_TRACE(r.file);
        const QString path = r.file[0] == '/' ? QString(r.file) : dir + "/" + r.file;
        // The empty path counts as an existing photo and "p" as an existing preset, so the entries
        // of the files above are not faulty in themselves and the limits alone decide.
        const taskListLoad_t load = loadTaskList(path, lookupWith({""}, {"p"}));
        EXPECT_EQ(load.status, TASK_LIST_UNREADABLE);
        EXPECT_EQ(load.error, "Error while loading the batch list.<br><br>" + path);
        EXPECT_EQ(load.reason, r.reason);
        EXPECT_TRUE(load.list.tasks.isEmpty());
    }
}

// Within every count of one element, but more elements than any list the
// dialog can write (ten thousand tasks of a hundred photos): refused at the
// first element beyond. (Reading two million elements takes a few seconds in
// a sanitizer build.)
TEST(taskListFile, moreElementsThanAnyListAreRefused)
{
    const QByteArray bigTask =
        "<T><Files>" + QByteArray("<F/>").repeated(BATCH_LIST_MAX_FILE_ELEMENTS) + "</Files></T>";
    // A big task has one element for itself, one for Files and one for each photo, hence the + 2.
    // With 1000 photo entries that is 1002: 2097152 / 1002 gives 2092, plus one makes 2093 tasks
    // with 2097186 elements, just above the limit. It also stays well below the 10000 tasks that
    // would be refused for another reason.
    const qint64 tasks = BATCH_LIST_MAX_ELEMENTS / (BATCH_LIST_MAX_FILE_ELEMENTS + 2) + 1;
    const QByteArray list = "<Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks>" + bigTask.repeated(int(tasks))
                            + "</Tasks></Lumidrabatch>";
    const taskListLoad_t load = readTaskList(list, "/l/x.lmtx", lookupWith({""}));
    EXPECT_EQ(load.status, TASK_LIST_UNREADABLE);
    EXPECT_EQ(load.reason, "the file holds more than 2097152 elements");
    EXPECT_TRUE(load.list.tasks.isEmpty());
}

TEST(taskListFile, namesNeverLeaveTheirFolder)
{
    struct row {
        const char *name;
        const char *loadedAs;
    };
    // The expected names are what comes out when slashes become underscores and the dots at the
    // start are dropped: "../../etc/passwd" gives ".._.._etc_passwd" and then "_.._etc_passwd".
    // Where nothing is left, as with "..", the name is "task".
    const row rows[] = {
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/abs/path", "_abs_path"},
        {"..", "task"},
        {"", "task"},
        {"ok name", "ok name"},
    };
    for (const row &r : rows) {
        const taskListLoad_t load = readTaskList(oneTask("UsePreset=\"1\" PresetName=\"P\"", "<File1 Path=\"/p/a.jpg\"/>",
                                                         QString(r.name).toHtmlEscaped()),
                                                 "/l/x.lmtx", lookupWith({"/p/a.jpg"}, {"P"}));
        ASSERT_EQ(load.list.tasks.size(), 1) << r.name;
        EXPECT_EQ(load.list.tasks[0].name, QString(r.loadedAs)) << r.name;
        // A changed name has to be logged and an unchanged one must not be, so the log is empty
        // exactly when both names are equal.
        EXPECT_EQ(load.log.isEmpty(), QString(r.name) == r.loadedAs) << r.name;
    }
    // Preset series entries that are paths are left out and reported.
    const taskListLoad_t series = readTaskList(
        oneTask("UsePreset=\"2\"", "<File1 Path=\"/p/a.jpg\"/>", "s",
                "<Preset1 Name=\"../evil\"/><Preset2 Name=\"P\"/><Preset3 Name=\".hidden\"/>"),
        "/l/x.lmtx", lookupWith({"/p/a.jpg"}, {"P", "../evil", ".hidden"}));
    // The lookup claims that "../evil" and ".hidden" exist. They are thus left out for the form of
    // their names, and a check that relied on the lookup would fail here.
    ASSERT_EQ(series.list.tasks.size(), 1);
    EXPECT_EQ(series.list.tasks[0].settings.PresetSeries, QStringList{"P"});
    EXPECT_EQ(series.missingPresetTasks, QStringList{"s"});
}

TEST(taskListFile, presetFallbacksAndReports)
{
    // Missing settings file: preset "default *" instead; missing preset: same.
    const taskListLoad_t custom = readTaskList(oneTask("UsePreset=\"0\" SettingsFn=\"/s/gone.lmsx\""), "/l/x.lmtx",
                                               lookupWith({"/p/a.jpg"}));
    ASSERT_EQ(custom.list.tasks.size(), 1);
    // The task changes from a settings file to a preset, so the mode and the preset name have to
    // be replaced together; an unchanged mode would still point to the missing file.
    EXPECT_EQ(int(custom.list.tasks[0].settings.UsePreset), int(BATCH_TM_PRESET));
    EXPECT_EQ(custom.list.tasks[0].settings.PresetName, "default *");

    // A task without DeghostStrength reads 4; other missing values read 0.
    const taskListLoad_t defaults = readTaskList(oneTask("UsePreset=\"1\" PresetName=\"P\""), "/l/x.lmtx",
                                                 lookupWith({"/p/a.jpg"}, {"P"}));
    ASSERT_EQ(defaults.list.tasks.size(), 1);
    EXPECT_EQ(defaults.list.tasks[0].settings.DeghostStrength, 4);
    // The smoothness has a default of its own too: absent it reads 5, the middle of the slider,
    // while the selectivity reads 0.
    EXPECT_EQ(defaults.list.tasks[0].settings.DeghostSmoothness, 5);
    EXPECT_EQ(defaults.list.tasks[0].settings.TrueHDRselectivity, 0);

    // Twelve tasks with missing presets: ten names, then "...".
    QString tasks;
    for (int i = 1; i <= 12; ++i)
        tasks += QString("<Task%1 Name=\"n%1\"><Settings UsePreset=\"1\" PresetName=\"gone\"/><Files>"
                         "<File1 Path=\"/p/a.jpg\"/></Files></Task%1>")
                     .arg(i);
    const taskListLoad_t twelve = readTaskList(
        ("<Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks>" + tasks + "</Tasks></Lumidrabatch>").toUtf8(), "/l/x.lmtx",
        lookupWith({"/p/a.jpg"}));
    const QString report = missingPresetsReport(twelve);
    EXPECT_TRUE(report.startsWith("Could not find all presets defined for the following tasks:<ul><li>n1</li>"));
    // The tasks n11 and n12 are covered by the dots, which keeps the message short however many
    // tasks are affected.
    EXPECT_TRUE(report.endsWith("<li>n10</li><li>...</li></ul>")) << report.toStdString();

    const taskListLoad_t notLoaded = readTaskList(oneTask("", "<File1 Path=\"/gone.jpg\"/>", "a&lt;b"), "/l/x.lmtx",
                                                  lookupWith({}));
    // The name is a<b once the XML is read. The report is HTML and has to escape it again, or the
    // rest of the name would be taken for a tag.
    EXPECT_EQ(notLoadedReport(notLoaded),
              "The following tasks were not loaded because the input photos were not found:<ul><li>a&lt;b</li></ul>"
              "Loaded 0 tasks out of 1.");
}

TEST(taskListFile, photosMovedWithTheListAreFound)
{
    const QString dir = testSupport::freshDir();
    ASSERT_TRUE(testSupport::writeFile(dir + "/a.jpg", "x"));
    // The photo's old folder does not exist, so the task can load just by finding the file name
    // beside the list.
    const QByteArray xml = oneTask("UsePreset=\"1\" PresetName=\"P\"", "<File1 Path=\"/old/place/a.jpg\"/>");
    taskListLookup_t lookup;
    lookup.presetExists = [](const QString &n) { return n == "P"; };
    // The list itself is never written to disk; its path serves to tell the reader which folder to
    // search.
    const taskListLoad_t load = readTaskList(xml, dir + "/list.lmtx", lookup);
    ASSERT_EQ(load.list.tasks.size(), 1);
    EXPECT_EQ(load.list.tasks[0].files, QStringList{dir + "/a.jpg"});

    // "..": never a way out of the list's folder.
    ASSERT_TRUE(QDir(dir).mkdir("sub"));
    // The last part of this path is "..", and put behind the list's folder it would name the
    // folder above, which does exist. The task has to be left out all the same.
    const taskListLoad_t dots = readTaskList(oneTask("", "<File1 Path=\"/x/..\"/>"), dir + "/sub/list.lmtx", lookup);
    EXPECT_TRUE(dots.list.tasks.isEmpty());
}

// The program writes whole paths. A relative one (a list written by hand)
// means the list's own folder, never the folder the program was started in,
// which may hold photos of the same names (IMG_0001.jpg is on every card):
// the task gets the photos beside the list, and the output folder is the
// one beside the list.
TEST(taskListFile, relativePathsAreReadFromTheListsFolder)
{
    const QString lists = testSupport::freshDir("lists");
    const QString startedIn = testSupport::freshDir("started-in");
    // Both folders get the same files, so a reader using the wrong one would find everything and
    // report no error. The full paths compared at the end are what tells the two apart.
    for (const QString &d : {lists, startedIn}) {
        ASSERT_TRUE(QDir().mkpath(d + "/trip/out"));
        ASSERT_TRUE(testSupport::writeFile(d + "/trip/IMG_0001.jpg", "x"));
        ASSERT_TRUE(testSupport::writeFile(d + "/trip/look.lmsx", "<settings/>\n"));
    }
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<Lumidrabatch BatchListFileVersion=\"4.3\">"
                           "<Options SaveToDirectory=\"trip/out\"/><Tasks><Task1 Name=\"t\">"
                           "<Settings UsePreset=\"1\" PresetName=\"P\"/><PresetSeries/>"
                           "<Files><File1 Path=\"trip/IMG_0001.jpg\"/></Files></Task1>"
                           "<Task2 Name=\"u\"><Settings UsePreset=\"0\" SettingsFn=\"trip/look.lmsx\"/><PresetSeries/>"
                           "<Files><File1 Path=\"trip/IMG_0001.jpg\"/></Files></Task2></Tasks></Lumidrabatch>";
    taskListLookup_t lookup;
    lookup.presetExists = [](const QString &n) { return n == "P"; };
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(startedIn));
    const taskListLoad_t load = readTaskList(xml, lists + "/list.lmtx", lookup);
    // The current folder belongs to the whole process. It is put back before the first check,
    // because a failed ASSERT leaves the test at once and later tests would then run in the wrong
    // folder.
    QDir::setCurrent(before);
    ASSERT_EQ(load.list.tasks.size(), 2) << load.log.join("\n").toStdString();
    EXPECT_EQ(load.list.tasks[0].files, QStringList{lists + "/trip/IMG_0001.jpg"});
    // Keeping this mode proves that the settings file was found; a missing one would have switched
    // the task to the preset "default *".
    EXPECT_EQ(load.list.tasks[1].settings.UsePreset, BATCH_TM_SETTINGS_FILE);
    EXPECT_EQ(load.list.tasks[1].settings.SettingsFn, lists + "/trip/look.lmsx");
    EXPECT_EQ(load.list.options.saveToDirectory, lists + "/trip/out");
}

TEST(taskListFile, failedSaveKeepsTheOldFile)
{
    const QString dir = testSupport::freshDir();
    const QString path = dir + "/list.lmtx";
    ASSERT_TRUE(testSupport::writeFile(path, "old"));
    // The target is a folder's name: the save fails and says so.
    QString message, reason;
    // The target is an existing folder, which cannot be replaced by a file, so the save fails
    // whatever rights the user running the test has.
    EXPECT_FALSE(saveTaskList(dir, batchTaskList_t(), &message, &reason));
    EXPECT_EQ(message, QString("Cannot write file: %1. You may not have the required permissions.").arg(dir));
    EXPECT_FALSE(reason.isEmpty());
    // Into a folder that does not exist: nothing written anywhere.
    EXPECT_FALSE(saveTaskList(dir + "/none/list.lmtx", batchTaskList_t(), &message));
    // Saving does not create missing folders, so a mistyped path leaves no trace behind.
    EXPECT_FALSE(QFileInfo::exists(dir + "/none"));
    EXPECT_EQ(testSupport::readFile(path), QByteArray("old"));
    // A write cut short (a full disk): the old list stays as it was.
    {
        // 64 bytes is less than the XML declaration and the root element take, so the write is
        // certain to break off in the middle. The limit lives in this block alone, as the good
        // save further down has to run without it.
        const writeFailure::fileSizeLimit limit(64);
        EXPECT_FALSE(saveTaskList(path, everyFieldSet({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/s/l.lmsx"}), &message));
    }
    // The limit (a full disk) is named, not the permissions.
    EXPECT_EQ(message, QString("Cannot write file: %1. The file-size limit of this process (ulimit -f) is reached.")
                           .arg(path));
    EXPECT_EQ(testSupport::readFile(path), QByteArray("old"));
    // A failed save must also clear away what it wrote so far, so the old list is the single file
    // listed in the folder.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"list.lmtx"});
    // A good save replaces it and leaves no temporary file behind.
    EXPECT_TRUE(saveTaskList(path, batchTaskList_t()));
    EXPECT_TRUE(testSupport::readFile(path).startsWith("<?xml"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"list.lmtx"});
}

// The dialog holds as many tasks as a folder of thousands of photos makes (a
// time-lapse, one task per frame): a list the reader would refuse is not
// written at all (a list that saves must load), and the list already under
// the name stays; at the reader's limit it saves and loads whole.
TEST(taskListFile, aListTooLargeToLoadIsNotSaved)
{
    const QString dir = testSupport::freshDir();
    const QString path = dir + "/list.lmtx";
    ASSERT_TRUE(testSupport::writeFile(path, "old"));
    batchTaskList_t list;
    batchTaskItemSettings_t s;
    s.UsePreset = BATCH_TM_PRESET;
    s.PresetName = "p";
    // Exactly the number the reader accepts. One photo for each task keeps all the other limits
    // far away, so the number of tasks alone decides.
    for (int i = 0; i < BATCH_LIST_MAX_TASKS; ++i)
        list.tasks.append(batchListTask_t{QStringLiteral("frame %1").arg(i), {QStringLiteral("/p/%1.jpg").arg(i)}, s});

    batchTaskList_t tooMany = list;
    tooMany.tasks.append(batchListTask_t{"one more", {"/p/more.jpg"}, s});
    QString message, reason;
    EXPECT_FALSE(saveTaskList(path, tooMany, &message, &reason));
    // All places for the number are filled by one arg(), since the same %1 stands in each of them.
    // The text in brackets is the reason checked next, which is the one the reader itself would
    // give.
    EXPECT_EQ(message, QString("The task list cannot be saved: it could not be loaded again (the list holds more "
                               "than %1 tasks). A task list holds at most %1 tasks; save larger ones as several lists.")
                           .arg(BATCH_LIST_MAX_TASKS));
    EXPECT_EQ(reason, QString("the list holds more than %1 tasks").arg(BATCH_LIST_MAX_TASKS));
    // The check comes before anything is written: the old content is still there and no second
    // file has appeared.
    EXPECT_EQ(testSupport::readFile(path), QByteArray("old"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"list.lmtx"});

    ASSERT_TRUE(saveTaskList(path, list, &message, &reason)) << reason.toStdString();
    // The ten thousand photos are not on the disk, so the lookup says yes to every name; otherwise
    // each task would be left out on loading.
    taskListLookup_t everything;
    everything.fileExists = [](const QString &) { return true; };
    everything.presetExists = [](const QString &) { return true; };
    const taskListLoad_t load = loadTaskList(path, everything);
    EXPECT_EQ(load.status, TASK_LIST_LOADED) << load.reason.toStdString();
    ASSERT_EQ(load.list.tasks.size(), BATCH_LIST_MAX_TASKS);
    // The last task is the one that a limit set one too low, or a file cut short, would lose
    // first.
    EXPECT_EQ(load.list.tasks.last().name, list.tasks.last().name);
    EXPECT_EQ(load.list.tasks.last().files, list.tasks.last().files);
}

// With the program's preset folders: user presets by name, built-in ones by
// name + " *", and nothing outside the two folders.
TEST(taskListFile, presetsOfTheProgramFolders)
{
    const QString root = testSupport::freshDir();
    const QString user = root + "/presets", builtIn = root + "/built-in presets";
    ASSERT_TRUE(QDir().mkpath(user) && QDir().mkpath(builtIn));
    // outside.lmsx lies exactly where "../outside" leads from either preset folder. It is there to
    // be found, so leaving it out proves that the name was refused and not that the file was
    // missing.
    for (const QString &f : {user + "/Vivid.lmsx", builtIn + "/default.lmsx", root + "/outside.lmsx",
                             root + "/a.jpg"})
        ASSERT_TRUE(testSupport::writeFile(f, "x"));
    const QByteArray xml = oneTask("UsePreset=\"2\"", "<File1 Path=\"" + root + "/a.jpg\"/>", "t",
                                   "<Preset1 Name=\"Vivid\"/><Preset2 Name=\"default *\"/>"
                                   "<Preset3 Name=\"../outside\"/><Preset4 Name=\"default\"/>");
    const taskListLoad_t load = readTaskList(xml, root + "/l.lmtx", taskListLookupFor(user, builtIn));
    ASSERT_EQ(load.list.tasks.size(), 1);
    // "default" without the star means a user preset, and the user folder has none of that name;
    // the built-in one is reached as "default *" alone. The order of the entries that remain is
    // kept.
    EXPECT_EQ(load.list.tasks[0].settings.PresetSeries, (QStringList{"Vivid", "default *"}));
    // Two entries were left out, but the task is named once: the list holds tasks, not presets.
    EXPECT_EQ(load.missingPresetTasks, QStringList{"t"});
}
