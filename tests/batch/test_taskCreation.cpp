// Task creation: one task per photo, fixed-size tasks and automatic grouping
// of brackets by the photos' EXIF summaries, on tables of made-up summaries
// and on the four real brackets of the shared sample folder.
#include "batch/taskCreation.h"

#include "app/utils.h"
#include "imageio/exiftoolDaemon.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace {

// A photo of the tables: file name, seconds, exposure, size; EXIF read
// unless noExif.
struct shot_t {
    // The rows fill these fields by position, so a new field belongs at the end; one put in
    // between would shift the values of every row that goes past it.
    const char *name;
    // The defaults make shots that give only a name identical: same second, exposure, size,
    // aperture and ISO. A row then spells out just the value whose effect it checks.
    int time = 0;
    double exposure = 0.01;
    int width = 600, height = 400;
    bool aeb = false;
    bool ours = false;
    // When set, the reader reports failure before it copies anything, so the other values in such
    // a row never reach the grouping.
    bool noExif = false;
    double aperture = 8, iso = 100;
};

// The tasks as "a b|c": names joined by spaces, tasks by "|".
QString joined(const QList<QStringList> &tasks)
{
    // Folders are dropped from the names so that expectations stay short. An empty task list gives
    // an empty string, which is what the row with results only expects.
    QStringList parts;
    for (const QStringList &t : tasks) {
        QStringList names;
        for (const QString &p : t)
            names << QFileInfo(p).fileName();
        parts << names.join(' ');
    }
    return parts.join('|');
}

// Runs createTaskGroups over the table with a reader that looks up summaries in memory, so no
// photo or exiftool is needed. The last two parameters let a test raise a flag in the middle of a
// run: setFlagAfter is the zero-based file index at which flagToSet becomes true. With flagToSet
// left null nothing is raised.
QString group(const std::vector<shot_t> &shots, const taskCreationOptions_t &options,
              const std::atomic<bool> *breakAfter = nullptr, const std::atomic<bool> *stop = nullptr,
              int setFlagAfter = -1, std::atomic<bool> *flagToSet = nullptr)
{
    // Keyed by full path, so names within one row must differ; a second shot of the same name
    // would replace the summary of the first. The reader uses at(), which throws for a path that
    // is not in the table.
    std::map<QString, shot_t> byPath;
    QStringList files;
    for (const shot_t &s : shots) {
        files << QString("/photos/") + s.name;
        byPath[files.last()] = s;
    }
    auto reader = [&](const QString &path, PartialExif_t *e) {
        const shot_t &s = byPath.at(path);
        if (s.noExif)
            return false;
        // The offset keeps a shot at second 0 from getting a zero time stamp. The rows only depend
        // on the differences between times, which it leaves unchanged.
        e->timeStamp = 1000000 + s.time;
        e->exposureTime = s.exposure;
        e->imageWidth = s.width;
        e->imageHeight = s.height;
        e->isAeb = s.aeb;
        e->madeByThisProgram = s.ours;
        e->aperture = s.aperture;
        e->iso = s.iso;
        return true;
    };
    QList<QStringList> tasks;
    // Tasks are collected through the callback and joined as soon as the call returns, so every
    // task, the last open one included, has to be delivered before that.
    createTaskGroups(files, options, reader, breakAfter, stop, [&](const QStringList &t) { tasks << t; },
                     [&](int i) {
                         if (i == setFlagAfter && flagToSet)
                             flagToSet->store(true);
                     });
    return joined(tasks);
}

// The count always goes into fixedCount, but becomes the maximum only under the automatic rule:
// rule(automatic, 2) caps a group at 2, while rule(fixed, 2) keeps the maximum at 9. Automatic
// rows pass 9 explicitly, as the default of 3 would cut longer brackets.
taskCreationOptions_t rule(taskRule_t r, int count = 3, bool aebOnly = false)
{
    taskCreationOptions_t o;
    o.rule = r;
    o.fixedCount = count;
    o.maxCount = r == taskRule_t::automatic ? count : 9;
    o.aebOnly = aebOnly;
    return o;
}

} // namespace

TEST(taskCreation, singleAndFixedRules)
{
    // The HDR image sits third on purpose. With a fixed size of 3 it closes the open task at a and
    // b, stands alone, and counting starts afresh: d, e, f fill a task and g is left as a short
    // one.
    const std::vector<shot_t> seven{{"a.jpg"}, {"b.jpg"}, {"c.hdr"}, {"d.jpg"}, {"e.jpg"}, {"f.jpg"}, {"g.jpg"}};
    struct row {
        const char *what;
        std::vector<shot_t> shots;
        taskCreationOptions_t options;
        const char *tasks;
    };
    const row rows[] = {
        {"single", seven, rule(taskRule_t::single), "a.jpg|b.jpg|c.hdr|d.jpg|e.jpg|f.jpg|g.jpg"},
        {"fixed 3 around an HDR image", seven, rule(taskRule_t::fixed, 3), "a.jpg b.jpg|c.hdr|d.jpg e.jpg f.jpg|g.jpg"},
        {"fixed 2", {{"a.jpg"}, {"b.jpg"}, {"c.jpg"}, {"d.jpg"}}, rule(taskRule_t::fixed, 2), "a.jpg b.jpg|c.jpg d.jpg"},
        {"fixed: EXR alone first", {{"x.exr"}, {"a.jpg"}, {"b.jpg"}}, rule(taskRule_t::fixed, 3), "x.exr|a.jpg b.jpg"},
        {"fixed: one file", {{"a.jpg"}}, rule(taskRule_t::fixed, 5), "a.jpg"},
        {"single: one file", {{"a.jpg"}}, rule(taskRule_t::single), "a.jpg"},
        {"automatic: one file", {{"a.jpg"}}, rule(taskRule_t::automatic, 9), "a.jpg"},
    };
    for (const row &r : rows)
        EXPECT_EQ(group(r.shots, r.options), QString(r.tasks)) << r.what;
}

// The time that counts is the gap between the end of one exposure and the start of the next. Shots
// at 10 s and 13 s with a first exposure of 1 s leave 2 s and stay together; 10 s and 14 s with
// 0.5 s leave 3.5 s and split; 10 s and 41 s with 30 s leave only 1 s. Wider gaps, as in the hand
// brackets, are bridged only while the exposure keeps moving in one direction: 0.01, 0.04, 0.16 is
// one task, and the drop back to 0.01 opens the next.
TEST(taskCreation, automaticGrouping)
{
    // Nine is more than any row using these options puts in one task, so their splits come from
    // the photos and not from the maximum. Rows that check the maximum or AEB only build their own
    // options.
    const taskCreationOptions_t automatic = rule(taskRule_t::automatic, 9);
    struct row {
        const char *what;
        std::vector<shot_t> shots;
        taskCreationOptions_t options;
        const char *tasks;
    };
    // shot_t fields: name, time, exposure, width, height, aeb, ours, noExif, aperture, iso
    const row rows[] = {
        {"1.5 s after a 1/2 s exposure: together", {{"a.jpg", 10, 0.5}, {"b.jpg", 11, 0.5}}, automatic, "a.jpg b.jpg"},
        {"2 s after the exposure ended: together", {{"a.jpg", 10, 1}, {"b.jpg", 13, 0.25}}, automatic, "a.jpg b.jpg"},
        {"3.5 s after: split (same exposure)", {{"a.jpg", 10, 0.5}, {"b.jpg", 14, 0.5}}, automatic, "a.jpg|b.jpg"},
        {"a long exposure covers the gap", {{"a.jpg", 10, 30}, {"b.jpg", 41, 1}}, automatic, "a.jpg b.jpg"},
        {"size differs", {{"a.jpg", 10}, {"b.jpg", 10, 0.01, 400, 600}}, automatic, "a.jpg|b.jpg"},
        {"file type differs", {{"a.jpg", 10}, {"b.tif", 10}}, automatic, "a.jpg|b.tif"},
        // Results of this program (an earlier run's, saved next to their
        // photos) are no photos: left out, and the bracket around them stays whole.
        {"made by this program: left out", {{"a.jpg", 10}, {"b.jpg", 10, 0.01, 600, 400, false, true}}, automatic,
         "a.jpg"},
        {"a result inside a bracket, of the photos' size: the bracket stays whole",
         {{"a.jpg", 10}, {"a-c.jpg", 10, 0.01, 600, 400, false, true}, {"b.jpg", 10}, {"c.jpg", 10}}, automatic,
         "a.jpg b.jpg c.jpg"},
        {"a smaller result inside a bracket: the bracket stays whole",
         {{"a.jpg", 10}, {"a-c.jpg", 10, 0.01, 300, 200, false, true}, {"b.jpg", 10}, {"c.jpg", 10}}, automatic,
         "a.jpg b.jpg c.jpg"},
        {"results between two brackets: two tasks of photos",
         {{"a.jpg", 10}, {"b.jpg", 10}, {"b_1.jpg", 40, 0.01, 600, 400, false, true}, {"c.jpg", 90}, {"d.jpg", 90}},
         automatic, "a.jpg b.jpg|c.jpg d.jpg"},
        {"a folder of results only: no task", {{"r.jpg", 10, 0.01, 600, 400, false, true},
         {"s.jpg", 10, 0.01, 600, 400, false, true}}, automatic, ""},
        {"maximum reached", {{"a.jpg", 1}, {"b.jpg", 1}, {"c.jpg", 1}, {"d.jpg", 1}, {"e.jpg", 1}},
         rule(taskRule_t::automatic, 2), "a.jpg b.jpg|c.jpg d.jpg|e.jpg"},
        {"AEB only: unmarked photos stand alone",
         {{"a.jpg", 1, 0.01, 600, 400, true}, {"b.jpg", 1, 0.01, 600, 400, true}, {"c.jpg", 1}, {"d.jpg", 1}},
         rule(taskRule_t::automatic, 9, true), "a.jpg b.jpg|c.jpg|d.jpg"},
        {"no EXIF: grouped by type only", {{"a.jpg", 0, 0, 1, 1, false, false, true}, {"b.jpg", 500, 0, 2, 2, false, false, true}},
         automatic, "a.jpg b.jpg"},
        {"no EXIF between two read ones: compared with the last read",
         {{"a.jpg", 10, 0.01}, {"b.jpg", 0, 0, 1, 1, false, false, true}, {"c.jpg", 11, 0.01}}, automatic,
         "a.jpg b.jpg c.jpg"},
        {"camera brackets one after another",
         {{"a.jpg", 10, 0.01}, {"b.jpg", 10, 0.0025}, {"c.jpg", 10, 0.04}, {"d.jpg", 90, 0.01}, {"e.jpg", 90, 0.0025},
          {"f.jpg", 91, 0.04}},
         automatic, "a.jpg b.jpg c.jpg|d.jpg e.jpg f.jpg"},
        // Brackets shot by hand: frames 15-20 s apart, exposure walking one way.
        {"hand bracket walking down",
         {{"a.jpg", 0, 2}, {"b.jpg", 20, 0.5}, {"c.jpg", 35, 0.125}, {"d.jpg", 51, 1.0 / 30}}, automatic,
         "a.jpg b.jpg c.jpg d.jpg"},
        {"hand bracket walking up, then a new scene walking up again",
         {{"a.jpg", 0, 0.01}, {"b.jpg", 15, 0.04}, {"c.jpg", 30, 0.16}, {"d.jpg", 45, 0.01}, {"e.jpg", 60, 0.04}},
         automatic, "a.jpg b.jpg c.jpg|d.jpg e.jpg"},
        {"same exposure 15 s later: a new photo", {{"a.jpg", 0, 0.01}, {"b.jpg", 15, 0.01}}, automatic, "a.jpg|b.jpg"},
        {"aperture changed: a new scene", {{"a.jpg", 0, 0.01}, {"b.jpg", 15, 0.04, 600, 400, false, false, false, 5.6}},
         automatic, "a.jpg|b.jpg"},
        {"ISO changed: a new scene",
         {{"a.jpg", 0, 0.01}, {"b.jpg", 15, 0.04, 600, 400, false, false, false, 8, 400}}, automatic, "a.jpg|b.jpg"},
        {"a minute and more: a new scene", {{"a.jpg", 0, 0.01}, {"b.jpg", 75, 0.04}}, automatic, "a.jpg|b.jpg"},
        {"after a camera bracket, a later frame never joins by exposure",
         {{"a.jpg", 0, 0.01}, {"b.jpg", 0, 0.0025}, {"c.jpg", 0, 0.04}, {"d.jpg", 20, 0.16}}, automatic,
         "a.jpg b.jpg c.jpg|d.jpg"},
        {"hand bracket: only a camera bracket counts with AEB only",
         {{"a.jpg", 0, 2}, {"b.jpg", 20, 0.5}}, rule(taskRule_t::automatic, 9, true), "a.jpg|b.jpg"},
        // HDR images have no EXIF summary: each is a task of its own, as a
        // task may hold only one of them.
        {"HDR images stand alone",
         {{"a.hdr", 0, 0, 1, 1, false, false, true}, {"b.hdr", 0, 0, 1, 1, false, false, true},
          {"c.exr", 0, 0, 1, 1, false, false, true}, {"d.exr", 0, 0, 1, 1, false, false, true}},
         automatic, "a.hdr|b.hdr|c.exr|d.exr"},
        {"an HDR image between photos of one bracket",
         {{"a.jpg", 10}, {"b.jpg", 10}, {"x.exr", 0, 0, 1, 1, false, false, true}, {"c.jpg", 10}}, automatic,
         "a.jpg b.jpg|x.exr|c.jpg"},
    };
    // The row's description is printed on failure, since the joined names alone look alike in many
    // rows.
    for (const row &r : rows)
        EXPECT_EQ(group(r.shots, r.options), QString(r.tasks)) << r.what;
}

// The files left out are reported, in order, under every rule. A result
// among the photos would shift every later group of a fixed number of
// photos, and as a task of the single-file rule it was tone-mapped again at
// each run over the folder: every rule reads the EXIF summary for it.
TEST(taskCreation, resultsLeftOutAreReported)
{
    const QStringList files{"/p/a.jpg", "/p/r.jpg", "/p/b.jpg", "/p/s.jpg", "/p/c.jpg", "/p/d.jpg"};
    // Only the program mark differs between the files, so nothing else in the summaries can
    // separate the four photos.
    auto reader = [](const QString &path, PartialExif_t *e) {
        e->imageWidth = 600;
        e->imageHeight = 400;
        // The base name has neither folder nor suffix, so r.jpg and s.jpg are the two results.
        e->madeByThisProgram = QFileInfo(path).baseName() == "r" || QFileInfo(path).baseName() == "s";
        return true;
    };
    // The fixed row shows the shift: counting the results would give a r, b s, c d, whereas
    // leaving them out before counting gives a b, c d.
    const struct {
        taskRule_t rule;
        int count;
        const char *tasks;
        QStringList leftOut;
    } rows[] = {
        {taskRule_t::automatic, 9, "a.jpg b.jpg c.jpg d.jpg", {"/p/r.jpg", "/p/s.jpg"}},
        {taskRule_t::fixed, 2, "a.jpg b.jpg|c.jpg d.jpg", {"/p/r.jpg", "/p/s.jpg"}},
        {taskRule_t::single, 9, "a.jpg|b.jpg|c.jpg|d.jpg", {"/p/r.jpg", "/p/s.jpg"}},
    };
    for (const auto &r : rows) {
        QList<QStringList> tasks;
        QStringList leftOut;
        // Both flags are null and the progress callback is empty, so this also covers a caller
        // that uses none of them.
        createTaskGroups(files, rule(r.rule, r.count), reader, nullptr, nullptr,
                         [&](const QStringList &t) { tasks << t; }, {}, [&](const QString &path) { leftOut << path; });
        EXPECT_EQ(joined(tasks), r.tasks) << int(r.rule);
        EXPECT_EQ(leftOut, r.leftOut) << int(r.rule);
    }
}

TEST(taskCreation, breakAndStop)
{
    // Three shots at second 0 and two at second 50 make two groups. In the stop run the flag rises
    // at index 3, when d has already closed a b c and opened the second group, so only d is lost.
    const std::vector<shot_t> shots{{"a.jpg", 0}, {"b.jpg", 0}, {"c.jpg", 0}, {"d.jpg", 50}, {"e.jpg", 50}};
    std::atomic<bool> breakFlag{false}, stop{false};
    // Break after the second file: the tasks so far and the open one are kept.
    EXPECT_EQ(group(shots, rule(taskRule_t::automatic, 9), &breakFlag, &stop, 1, &breakFlag), "a.jpg b.jpg");
    // The previous run left the flag raised; without the reset it would act on the next run from
    // the start.
    breakFlag = false;
    // Index 2 is c, the third file: a b is already full, and c is kept as a task shorter than the
    // fixed size.
    EXPECT_EQ(group(shots, rule(taskRule_t::fixed, 2), &breakFlag, &stop, 2, &breakFlag), "a.jpg b.jpg|c.jpg");
    breakFlag = false;
    // A stop (the dialog closing) under the automatic rule drops the open task.
    EXPECT_EQ(group(shots, rule(taskRule_t::automatic, 9), &breakFlag, &stop, 3, &stop), "a.jpg b.jpg c.jpg");
}

TEST(taskCreation, filesOfAFolder)
{
    // b.JPG is created before A.jpg, so the expected order comes from sorting by name and not from
    // creation.
    const QString dir = testSupport::freshDir();
    // Each file holds a single letter, so they can only be told apart by name: no content would
    // identify d.CR2 as a raw photo.
    for (const char *n : {"b.JPG", "A.jpg", "c.tif", "notes.txt", "d.CR2", "e.hdr", "noext"})
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + n, "x"));
    // A folder with a photo's suffix must not be listed as a file.
    ASSERT_TRUE(QDir(dir).mkdir("sub.jpg"));
    auto names = [](const QStringList &files) {
        QStringList n;
        for (const QString &f : files)
            n << QFileInfo(f).fileName();
        return n.join(' ');
    };
    // With -1 all supported types pass; the text file and the name without a suffix are still
    // dropped.
    EXPECT_EQ(names(taskCreationFiles(dir, {}, -1)), "A.jpg b.JPG c.tif d.CR2 e.hdr");
    EXPECT_EQ(names(taskCreationFiles(dir, {}, FILETYPE_JPEG)), "A.jpg b.JPG");
    EXPECT_EQ(names(taskCreationFiles(dir, {}, FILETYPE_RAW)), "d.CR2");
    // A type without matches gives an empty list.
    EXPECT_EQ(names(taskCreationFiles(dir, {}, FILETYPE_EXR)), "");
    // A given list keeps its order.
    EXPECT_EQ(names(taskCreationFiles(QString(), {dir + "/c.tif", dir + "/notes.txt", dir + "/A.jpg"}, -1)),
              "c.tif A.jpg");
}

// The four real brackets copied into one folder: the automatic rule finds
// exactly the four, each with its own photos.
TEST(taskCreation, realBracketsInOneFolder)
{
    LUMIDRA_REQUIRE_TESTDATA();
    // The reader below gets its summaries from exiftool, so without it the test is skipped instead
    // of failing.
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString source = testSupport::testDataDir() + "/brackets";
    const QStringList sets{"room_7exp", "canal_aeb_misaligned_3exp", "airport_moving_people_3exp",
                           "sony_aeb_night_5exp"};
    const QString dir = testSupport::freshDir();
    // Remembers which bracket each photo came from, as the copies lose their subfolder. The key is
    // the bare file name, so names must be unique across the four sets.
    std::map<QString, QString> setOf;
    for (const QString &set : sets) {
        const QStringList names = QDir(source + "/" + set).entryList(QDir::Files, QDir::Name);
        if (names.isEmpty())
            GTEST_SKIP() << "bracket folder missing: " << set.toStdString();
        for (const QString &n : names) {
            // QFile::copy does not overwrite an existing file and returns false, so a name shared
            // by two sets stops the test here instead of mixing up their photos.
            ASSERT_TRUE(QFile::copy(source + "/" + set + "/" + n, dir + "/" + n)) << n.toStdString();
            setOf[n] = set;
        }
    }
    // One daemon serves all reads. The reader holds it by reference, so it has to outlive the
    // createTaskGroups call.
    exiftoolDaemon daemon;
    auto reader = [&](const QString &path, PartialExif_t *e) { return exifFromExiftoolOutput(&daemon, path, e); };
    QList<QStringList> tasks;
    const QStringList files = taskCreationFiles(dir, {}, -1);
    // 7 + 3 + 3 + 5 photos. A wrong number means the sample folder or the listing changed, which
    // is better seen here than as a puzzling grouping.
    ASSERT_EQ(files.size(), 18);
    // Default options are used on purpose: they have to select the automatic rule with a maximum
    // of at least 7, or the longest bracket would be split.
    createTaskGroups(files, taskCreationOptions_t(), reader, nullptr, nullptr,
                     [&](const QStringList &t) { tasks << t; });

    std::map<QString, int> expected{{"room_7exp", 7}, {"canal_aeb_misaligned_3exp", 3},
                                    {"airport_moving_people_3exp", 3}, {"sony_aeb_night_5exp", 5}};
    // Fatal, because the loop below compares sets task by task and says little when the number of
    // tasks is wrong.
    ASSERT_EQ(tasks.size(), 4) << joined(tasks).toStdString();
    std::map<QString, int> found;
    for (const QStringList &t : tasks) {
        // The first photo decides which set the task stands for; every other photo in it must come
        // from the same one.
        const QString set = setOf[QFileInfo(t.first()).fileName()];
        for (const QString &p : t)
            EXPECT_EQ(setOf[QFileInfo(p).fileName()], set) << joined(tasks).toStdString();
        found[set] = t.size();
    }
    // Comparing sizes catches what the loop cannot: a task may hold photos of one set only and
    // still lack some of them.
    EXPECT_EQ(found, expected) << joined(tasks).toStdString();
}
