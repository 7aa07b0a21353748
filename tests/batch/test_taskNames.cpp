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
