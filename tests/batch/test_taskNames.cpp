// Task and preset names become file names: whatever a task list file or a
// rename says, the result lies directly inside the chosen folder.
#include "batch/taskNames.h"

#include "testSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

TEST(taskNames, sanitizeTaskName)
{
    struct row {
        QString name;
        QString safe;
    };
    const row rows[] = {
        {"room", "room"},
        {"IMG_0959-0961", "IMG_0959-0961"},
        {"0001_canal bracket", "0001_canal bracket"},
        {"Räume · 夜", "Räume · 夜"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"/etc/passwd", "_etc_passwd"},
        {"../../x", "_.._x"},
        {"..", "task"},
        {".", "task"},
        {"", "task"},
        {"   ", "task"},
        {"...hidden", "hidden"},
        {" . name ", "name"},
        {". ./../etc/passwd", "_.._etc_passwd"},
        {". . .", "task"},
        {"tab\there", "tabhere"},
        {QString("nul") + QChar(0) + "x", "nulx"},
        {"line\nbreak\r", "linebreak"},
        {QString(300, 'x'), QString(TASK_NAME_MAX_LENGTH, 'x')},
    };
    for (const row &r : rows) {
        const QString safe = sanitizeTaskName(r.name);
        EXPECT_EQ(safe, r.safe) << r.name.toStdString();
        EXPECT_EQ(sanitizeTaskName(safe), safe) << "not stable: " << r.name.toStdString();
    }
    // A cut never splits a character made of two UTF-16 units.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString cut = sanitizeTaskName(QString(TASK_NAME_MAX_LENGTH - 1, 'a') + face);
    EXPECT_EQ(cut, QString(TASK_NAME_MAX_LENGTH - 1, 'a'));
}

TEST(taskNames, outputPathStaysInItsFolder)
{
    const QString folder = "/home/u/out";
    for (const QString name : {"room", "../../etc/passwd", "/etc/passwd", "..", ".", "", "a/../../b", "\\..\\x",
                               "x/", "sub/dir/name"}) {
        const QString path = taskOutputPath(folder, name, ".jpg");
        const QFileInfo fi(path);
        EXPECT_EQ(fi.path(), folder) << name.toStdString() << " -> " << path.toStdString();
        EXPECT_EQ(QDir::cleanPath(path), path) << name.toStdString();
        EXPECT_TRUE(path.endsWith(".jpg")) << name.toStdString();
        EXPECT_FALSE(fi.fileName().startsWith('.')) << name.toStdString();
    }
    EXPECT_EQ(taskOutputPath("/home/u/out/", "room", ".tif"), "/home/u/out/room.tif");
    EXPECT_EQ(taskOutputPath("/", "..", ".tif"), "/task.tif");
    EXPECT_EQ(taskOutputPath("/o", "r", "/../x"), "/o/r_.._x");
}

TEST(taskNames, presetNames)
{
    struct row {
        QString name;
        bool valid;
    };
    const row rows[] = {
        {"default *", true},  {"Vivid", true},     {"My look (2)", true}, {"..", false},
        {".", false},         {".hidden", false},  {"../x", false},       {"a/b", false},
        {"/abs", false},      {"a\\b", false},     {"", false},           {"a\nb", false},
        {QString(256, 'p'), false},                {QString(255, 'p'), true},
    };
    for (const row &r : rows)
        EXPECT_EQ(isValidPresetName(r.name), r.valid) << r.name.toStdString();
}

TEST(taskNames, presetPathStaysInThePresetFolders)
{
    const QString root = testSupport::freshDir();
    const QString user = root + "/presets", builtIn = root + "/built-in presets";
    ASSERT_TRUE(QDir().mkpath(user) && QDir().mkpath(builtIn));
    for (const QString &f : {user + "/Vivid.lmsx", builtIn + "/default.lmsx", root + "/outside.lmsx"})
        ASSERT_TRUE(testSupport::writeFile(f, "x"));
    ASSERT_TRUE(QDir().mkpath(user + "/folder.lmsx"));
    struct row {
        const char *name;
        QString path;
    };
    const row rows[] = {
        {"Vivid", user + "/Vivid.lmsx"},
        {"default *", builtIn + "/default.lmsx"},
        {"default", ""},          // not a user preset
        {"Vivid *", ""},          // not a built-in one
        {"../outside", ""},       // would be root/outside.lmsx
        {"../outside *", ""},
        {"folder", ""},           // a folder, not a file
        {"", ""},
        {" *", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(batchPresetPath(r.name, user, builtIn), r.path) << r.name;

    EXPECT_EQ(presetResultSuffix("default *"), "default");
    EXPECT_EQ(presetResultSuffix("a/b"), "a_b");
    EXPECT_EQ(presetResultSuffix("a\\b *"), "a_b");
}

// Names are bound by the bytes a file name may hold, not by characters: a
// name of 128 "é" (256 bytes) would be refused by the file system at the
// save, after the whole merge. Whatever the suffix, the file name of a
// result leaves room for its temporaries, and every cut keeps whole
// characters.
TEST(taskNames, namesFitTheFileSystemWithTheirSuffixes)
{
    const QString e = QString::fromUtf8("\xC3\xA9");       // 2 bytes
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, two UTF-16 units
    struct row {
        const char *what;
        QString name;
        QString suffix;
    };
    const row rows[] = {
        {"128 two-byte characters", QString(TASK_NAME_MAX_LENGTH, e.at(0)), ".jpg"},
        {"four-byte characters", face.repeated(100), ".tif"},
        {"the longest extension and a counter", QString(TASK_NAME_MAX_LENGTH, e.at(0)), "_99999.hdr.tif"},
        {"a long series preset", QString(120, 'n'), "_3-" + QString(200, 'p') + ".lmpx"},
        {"a series preset longer than a file name", e.repeated(100), "-" + e.repeated(126) + ".jpg"},
        {"short ASCII stays as it is", "room", ".jpg"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const QString safe = sanitizeTaskName(r.name);
        EXPECT_LE(safe.toUtf8().size(), TASK_NAME_MAX_BYTES);
        EXPECT_EQ(QString::fromUtf8(safe.toUtf8()), safe) << "a character was cut in two";
        EXPECT_EQ(sanitizeTaskName(safe), safe) << "not stable";
        const QString path = taskOutputPath("/out", r.name, r.suffix);
        const QString file = QFileInfo(path).fileName();
        EXPECT_LE(file.toUtf8().size(), FILE_NAME_MAX_BYTES - TEMPORARY_NAME_RESERVE) << file.toStdString();
        EXPECT_EQ(QString::fromUtf8(file.toUtf8()), file);
        EXPECT_EQ(QFileInfo(path).path(), "/out");
        // The extension and the front of the suffix (a counter) stay.
        EXPECT_TRUE(file.endsWith("." + QFileInfo(r.suffix).suffix())) << file.toStdString();
        if (r.suffix.startsWith("_")) {
            EXPECT_TRUE(file.contains(r.suffix.section('-', 0, 0).section('.', 0, 0))) << file.toStdString();
        }
    }
    EXPECT_EQ(taskOutputPath("/out", "room", ".jpg"), "/out/room.jpg");
    // A name within the bound is kept whole, with every suffix the run adds.
    const QString longest = e.repeated(TASK_NAME_MAX_BYTES / 2);
    EXPECT_EQ(sanitizeTaskName(longest), longest);
    EXPECT_EQ(QFileInfo(taskOutputPath("/out", longest, "_99999.hdr.tif")).fileName(), longest + "_99999.hdr.tif");
    // And a real folder takes every file of that name and its temporaries.
    const QString dir = testSupport::freshDir();
    const QString target = taskOutputPath(dir, longest, "_99999.hdr.tif");
    for (const QString &f : {target, target + "~", target + "~_exiftool_tmp",
                             dir + "/." + QFileInfo(target).fileName() + "~.4194304_2147483647.tmp"})
        EXPECT_TRUE(testSupport::writeFile(f, "x")) << f.toStdString();
}
