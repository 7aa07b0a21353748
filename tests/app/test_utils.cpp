/*
 * Checks the general helpers for file names, folders, threads, preset lists, joined output names,
 * tinted icons and text shown in Qt widgets. Tests that need files create them in scratch folders
 * from testSupport. Two things are shared by the whole process: the optionsInstance pointer and
 * the published thread limits. A test that points optionsInstance at a local record must set it
 * back to null before that record goes out of scope, and the worker test also clears the limits.
 */
#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "qtTestHelpers.h"
#include "testSupport.h"
#include "platform/processorCount.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

// Only the suffix of the last path part counts, in any case, and a backslash separates parts too.
// A dot in a folder name is therefore ignored: "dir.jpg/file" is unknown. Project files need
// something and a dash before "lmpx"; a bare ".lmpx" is not one.
TEST(fileTypeOf, byExtension)
{
    const struct {
        const char *name;
        int type;
    } cases[] = {
        {"a.jpg", FILETYPE_JPEG}, {"a.JPEG", FILETYPE_JPEG}, {"a.tif", FILETYPE_TIFF}, {"a.Tiff", FILETYPE_TIFF},
        {"a.bmp", FILETYPE_BMP},  {"a.png", FILETYPE_PNG},   {"a.fit", FILETYPE_FITS}, {"a.fts", FILETYPE_FITS},
        {"a.fits", FILETYPE_FITS}, {"a.HDR", FILETYPE_HDR},  {"a.exr", FILETYPE_EXR},  {"a.NEF", FILETYPE_RAW},
        {"a.cr2", FILETYPE_RAW},  {"a.rwl", FILETYPE_RAW},   {"a.3fr", FILETYPE_RAW},  {"a.dng", FILETYPE_RAW},
        {"a.webp", FILETYPE_UNKNOWN}, {"noext", FILETYPE_UNKNOWN}, {"a.lmpx", FILETYPE_UNKNOWN},
        {"a.x-lmpx", FILETYPE_PROJECT}, {"a.0-LMPX", FILETYPE_PROJECT}, {"dir.jpg/file", FILETYPE_UNKNOWN},
        {"C:\\photos\\a.raf", FILETYPE_RAW},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(fileTypeOf(c.name)), c.type) << c.name;
    // All 23 RAW extensions.
    for (const char *e : {"crw", "cr2", "nef", "nrw", "raf", "orf", "srf", "sr2", "arw", "srw", "pef", "mrw",
                          "mdc", "dcr", "dcs", "kdc", "raw", "dng", "x3f", "3fr", "erf", "rw2", "rwl"})
        EXPECT_EQ(int(fileTypeOf(QString("x.") + e)), FILETYPE_RAW) << e;
}

TEST(pathHelpers, namesAndParts)
{
    // Only the last suffix is cut, so "a.b.tif" keeps "a.b".
    EXPECT_EQ(splitPathParts("a.b.tif"), "a.b");
    EXPECT_EQ(splitPathParts("/x/noext"), "noext");
    EXPECT_EQ(splitPathParts("C:\\x\\IMG_1.CR2"), "IMG_1");
    EXPECT_EQ(fileNameOf("C:\\x/y\\z.jpg"), "z.jpg");
    EXPECT_EQ(fileSuffixOf("/a.b/c"), "");
    EXPECT_EQ(fileSuffixOf("c.tar.gz"), "gz");
    // An empty path stays empty; it does not turn into the current folder.
    EXPECT_EQ(nativeAbsolutePath(""), "");
    EXPECT_EQ(nativeAbsolutePath("/a/b/../c"), "/a/c");
}

TEST(pathHelpers, completeDirPath)
{
    // Relative input is completed with the current folder, so the expected values are built from
    // it. The last part is dropped when it contains a dot. For "\photos\x\..\a.jpg" the slashes
    // are turned, "x/.." cancels out and "a.jpg" goes, which leaves "/photos". A drive letter
    // means nothing here, so "D:/photos" counts as relative.
    const QString cwd = QDir::currentPath();
    const struct {
        const char *in;
        QString expected;
    } cases[] = {
        {"/photos/a.jpg", "/photos"},
        {"/photos/set", "/photos/set"},
        {"/photos/set/", "/photos/set"},
        {"/photos/v1.2", "/photos"}, // a folder with a dot is taken for a file
        {"\\photos\\x\\..\\a.jpg", "/photos"},
        {"rel/a.jpg", cwd + "/rel"},
        {"D:/photos/a.jpg", cwd + "/D:/photos"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(completeDirPath(c.in), c.expected) << c.in;
}

TEST(pathHelpers, foldersAndRemoval)
{
    // The steps build on each other: the folders made first are filled, refused for removal,
    // emptied and only then removed.
    const QString root = testSupport::freshDir();
    EXPECT_FALSE(dirExists(""));
    EXPECT_TRUE(dirExists(root));
    EXPECT_FALSE(makeDir(root + "/a/b")) << "no parents";
    EXPECT_TRUE(makeDir(root + "/a"));
    // A folder that already exists counts as success, so callers may repeat the call.
    EXPECT_TRUE(makeDir(root + "/a"));
    EXPECT_TRUE(makeDir(root + "/a/b"));
    // A hidden file, because a removal that lists only visible entries would leave it behind.
    ASSERT_TRUE(testSupport::writeFile(root + "/a/b/.hidden", "x"));
    ASSERT_TRUE(testSupport::writeFile(root + "/a/f.txt", "x"));
    EXPECT_FALSE(removeEmptyDir(root + "/a"));
    EXPECT_TRUE(fileExists(root + "/a/f.txt"));
    // A folder is not a file, although the path exists.
    EXPECT_FALSE(fileExists(root + "/a"));

    // A link to a folder outside must not be followed.
    const QString outside = testSupport::freshDir("outside");
    ASSERT_TRUE(testSupport::writeFile(outside + "/keep.txt", "x"));
    ASSERT_TRUE(QFile::link(outside, root + "/a/link"));

    EXPECT_TRUE(removeDirRecursive(root + "/a"));
    EXPECT_TRUE(dirExists(root + "/a/b")) << "folders stay";
    EXPECT_FALSE(QFileInfo::exists(root + "/a/b/.hidden"));
    EXPECT_FALSE(QFileInfo::exists(root + "/a/f.txt"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
    EXPECT_TRUE(removeDirRecursive(root + "/missing"));
    // This succeeds only because the recursive removal before it has emptied the folder, hidden
    // file included.
    EXPECT_TRUE(removeEmptyDir(root + "/a/b"));
}

TEST(pathHelpers, sameExistingFileSeesThroughSpellingsAndLinks)
{
    const QString dir = testSupport::freshDir();
    // The folder must really exist, since one of the spellings below passes through "sub/..".
    ASSERT_TRUE(QDir().mkpath(dir + "/sub"));
    const QString a = dir + "/a.jpg", b = dir + "/b.jpg";
    ASSERT_TRUE(testSupport::writeFile(a, "same bytes"));
    ASSERT_TRUE(testSupport::writeFile(b, "same bytes"));
    ASSERT_TRUE(QFile::link(a, dir + "/soft.jpg"));
    // A hard link is a second name of the same file with no target path to follow, so comparing
    // resolved paths could not detect it. The system call needs the names as bytes in the file
    // system's encoding.
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(dir + "/hard.jpg").constData()), 0);
    const struct {
        QString other;
        bool same;
    } cases[] = {
        {a, true},
        {dir + "/./sub/../a.jpg", true},
        {dir + "/soft.jpg", true},
        {dir + "/hard.jpg", true},
        {b, false}, // the same content is not the same file
        {dir + "/missing.jpg", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sameExistingFile(a, c.other), c.same) << c.other.toStdString();
    EXPECT_FALSE(sameExistingFile(dir + "/missing.jpg", dir + "/missing.jpg")) << "nothing there is no file";
}

TEST(systemHelpers, dirWritableNeverTouchesUserFiles)
{
    const QString dir = testSupport::freshDir();
    // The name is one a write probe could plausibly choose. The content check below shows that the
    // probe neither overwrote nor deleted it.
    ASSERT_TRUE(testSupport::writeFile(dir + "/rw_test", "precious"));
    EXPECT_TRUE(isDirWritable(dir));
    EXPECT_EQ(testSupport::readFile(dir + "/rw_test"), "precious");
    // Hidden files are counted as well, so a leftover probe with a leading dot would show. The one
    // file expected is rw_test itself.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no probe left behind";
    EXPECT_FALSE(isDirWritable(dir + "/missing"));
    EXPECT_FALSE(isDirWritable(""));
}

TEST(systemHelpers, freeDiskSpace)
{
    // -1 stands for "cannot be told" and is distinct from a full disk, which would be 0.
    EXPECT_EQ(freeDiskSpaceMB(testSupport::scratchDir() + "/no/such/dir"), -1.0);
    EXPECT_EQ(freeDiskSpaceMB(""), -1.0);
    EXPECT_GT(freeDiskSpaceMB(testSupport::scratchDir()), 0.0);
}

TEST(systemHelpers, idealThreadCountFollowsSettings)
{
    // Without a setting the count is that of the processors, but at most 64.
    const int ideal = std::min(processorCount(), 64);
    optionsInstance = nullptr;
    EXPECT_EQ(idealThreadCount(false), ideal);
    programOptionsSettings o;
    // The first limit serves normal work and the second batch work, chosen by the argument. A
    // limit above the ideal count is cut down to it, so 1000 has no effect.
    o.performance.coreCount = 1;
    o.performance.coreCountBatch = 1000;
    optionsInstance = &o;
    EXPECT_EQ(idealThreadCount(false), 1);
    EXPECT_EQ(idealThreadCount(true), ideal);
    // The record is a local variable; the pointer would dangle once the test returns.
    optionsInstance = nullptr;
}

// A worker thread uses the limits the main thread last published; it never
// reads the settings record, which the GUI may be changing meanwhile.
TEST(systemHelpers, idealThreadCountOnAWorkerUsesThePublishedLimits)
{
    const int ideal = std::min(processorCount(), 64);
    programOptionsSettings o;
    o.performance.coreCount = 1;
    o.performance.coreCountBatch = 0;
    optionsInstance = &o;
    ASSERT_EQ(idealThreadCount(false), 1); // main thread: read and published
    // The two limits are now swapped compared with the published ones. A worker that read the
    // record would get the ideal count for normal work and 1 for batch work, the reverse of what
    // is expected below.
    o.performance.coreCount = 0;           // changed, not yet published
    o.performance.coreCountBatch = 1;
    // -1 is no possible thread count, so a worker that never ran is noticed.
    int onWorker = -1, onWorkerBatch = -1;
    QThread *worker = QThread::create([&] {
        onWorker = idealThreadCount(false);
        onWorkerBatch = idealThreadCount(true);
    });
    worker->start();
    // The results are written on the other thread; they may be read only after the wait has
    // confirmed its end.
    ASSERT_TRUE(worker->wait(60000));
    delete worker;
    EXPECT_EQ(onWorker, 1);
    EXPECT_EQ(onWorkerBatch, ideal);
    // The published limits outlive this test, so they are cleared. Zero means no limit, as the
    // batch value above shows.
    publishThreadLimits(0, 0);
    optionsInstance = nullptr;
    EXPECT_EQ(idealThreadCount(false), ideal);
}

TEST(presetFiles, listsTopLevelOrOneLevelDeep)
{
    const QString dir = testSupport::freshDir();
    QDir().mkpath(dir + "/groupB");
    QDir().mkpath(dir + "/groupA/deeper");
    for (const char *f : {"b.lmsx", "A.LMSX", "notes.txt", "groupB/x.lmsx", "groupA/y.lmsx", "groupA/deeper/z.lmsx"})
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + f, "<x/>"));
    // With true the old entries are discarded and only the top folder is listed. With false they
    // stay, and the files one folder down are added with their folder name; "groupA/deeper" is
    // already too deep. The suffix matches in any case.
    QStringList list{"stale"};
    listPresetFiles(list, true, dir);
    EXPECT_EQ(list, (QStringList{"A.LMSX", "b.lmsx"}));
    list = QStringList{"kept"};
    listPresetFiles(list, false, dir);
    EXPECT_EQ(list, (QStringList{"A.LMSX", "b.lmsx", "groupA/y.lmsx", "groupB/x.lmsx", "kept"}));
    list.clear();
    listPresetFiles(list, true, dir + "/missing");
    EXPECT_TRUE(list.isEmpty());
}

TEST(presetFiles, cutAt512)
{
    const QString dir = testSupport::freshDir();
    // More files than the limit of 512. The numbers are padded to three digits, so the order by
    // text is also the order by number.
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(testSupport::writeFile(QString("%1/p%2.lmsx").arg(dir).arg(i, 3, 10, QChar('0')), ""));
    QStringList list;
    listPresetFiles(list, true, dir);
    EXPECT_EQ(list.size(), 512);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

// One row for joinFileNamesShort. The middle photo fills %0, keepP leaves %P standing in the
// result, and with whole off the result ends after %L if the pattern has one.
struct joinCase_t {
    const char *name;
    QStringList paths;
    const char *middle;
    const char *pattern;
    bool keepP;
    bool whole;
    QString expected;
};

// Empty fixture that only carries the row; the name field becomes part of the test name, so it
// must be unique and hold only letters, digits or underscores.
class joinFileNames : public ::testing::TestWithParam<joinCase_t>
{
};

TEST_P(joinFileNames, builds)
{
    const joinCase_t &c = GetParam();
    EXPECT_EQ(joinFileNamesShort(c.paths, c.middle, c.pattern, c.keepP, c.whole), c.expected);
}

// Deliberately out of order and with mixed separators: the names must come out sorted and without
// their folders.
static const QStringList IMG3{"/p/IMG_0103.CR2", "/p/IMG_0101.CR2", "C:\\p\\IMG_0102.CR2"};
// Two names of 40 characters exceed the limit when joined: 40 + 1 + 23 = 64 characters are kept
// before "_and_more" is added. A single photo's name is kept whole even at 80.
static const QString LONG_A(40, 'a');
static const QString LONG_B(40, 'b');

// %C is the common start and %L the remaining parts joined by "_". The three photos share
// "IMG_010", which leaves "1_2_3" and gives "IMG_0101_2_3". For "IMG" and "IMG_2" the first rest
// is empty, hence the double underscore in "IMG__2". %E follows the first path as given, not as
// sorted. An empty %0 at the end also takes the "_" before it away.
INSTANTIATE_TEST_SUITE_P(
    cases, joinFileNames,
    ::testing::Values(
        joinCase_t{"defaultPattern", IMG3, "", "%C%L_Lumidra%P", false, true, "IMG_0101_2_3_Lumidra"},
        joinCase_t{"keepPreset", IMG3, "", "%C%L_Lumidra%P", true, true, "IMG_0101_2_3_Lumidra%P"},
        joinCase_t{"upToL", IMG3, "", "%C%L_Lumidra%P", false, false, "IMG_0101_2_3"},
        joinCase_t{"noLKeepsPattern", IMG3, "", "%F_x", false, false, "IMG_0101_IMG_0102_IMG_0103_x"},
        joinCase_t{"allNamesAndCount", {"b.jpg", "a.jpg"}, "", "%F_%N", false, true, "a_b_002"},
        joinCase_t{"noCommonPart", {"b.jpg", "a.jpg"}, "", "%C%L", false, true, "a_b"},
        joinCase_t{"singlePhoto", {"/x/shot.tif"}, "", "%C%L_Lumidra_%N", false, true, "shot_Lumidra_001"},
        joinCase_t{"extensionOfFirstAsGiven", {"b.TIF", "a.jpg"}, "", "%C%L.%E", false, true, "a_b.TIF"},
        joinCase_t{"emptyFirstRest", {"IMG.jpg", "IMG_2.jpg"}, "", "%C%L", false, true, "IMG__2"},
        joinCase_t{"middlePhoto", IMG3, "/p/IMG_0102.CR2", "%C%L_%0", false, true, "IMG_0101_2_3_IMG_0102"},
        joinCase_t{"noMiddlePhoto", IMG3, "", "%C%L_%0", false, true, "IMG_0101_2_3"},
        joinCase_t{"tooLong", {LONG_A + ".jpg", LONG_B + ".jpg"}, "", "%C%L", false, true,
                   LONG_A + "_" + LONG_B.left(23) + "_and_more"},
        joinCase_t{"longSingleIsKept", {LONG_A + LONG_B + ".jpg"}, "", "%C%L", false, true,
                   LONG_A + LONG_B},
        joinCase_t{"noPhotos", {}, "", "%C%L", false, true, ""}),
    [](const ::testing::TestParamInfo<joinCase_t> &info) { return std::string(info.param.name); });

TEST(joinFileNames, defaultVariant)
{
    EXPECT_EQ(joinFileNamesShortDefault(IMG3, "", "%C%L_Lumidra%P"), "IMG_0101_2_3_Lumidra");
}

TEST(icons, tintScalesChannelsAndKeepsAlpha)
{
    const QString file = testSupport::freshDir() + "/icon.png";
    QImage img(3, 1, QImage::Format_ARGB32);
    // The first pixel stays below the limit when multiplied (20 x 12 = 240), the second runs over
    // it, and the third is translucent to show that alpha is not scaled.
    img.setPixel(0, 0, qRgba(10, 20, 5, 255));
    img.setPixel(1, 0, qRgba(200, 200, 200, 255));
    img.setPixel(2, 0, qRgba(0, 0, 0, 100));
    ASSERT_TRUE(img.save(file));
    optionsInstance = nullptr; // dark skin, ratio 1
    const QIcon icon = makeColoredIcon(file);
    ASSERT_FALSE(icon.isNull());
    // Converted so that pixels can be compared as plain colours, whatever format the pixmap uses
    // internally.
    const QImage normal = icon.pixmap(3, 1, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    // 128 x (v x 12) / 128 = 12 v, limited to 255.
    EXPECT_EQ(normal.pixel(0, 0), qRgba(120, 240, 60, 255));
    EXPECT_EQ(normal.pixel(1, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(qAlpha(normal.pixel(2, 0)), 100);
    const QImage disabled = icon.pixmap(3, 1, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    // A disabled icon is tinted with factor 7 instead of 12: 10, 20 and 5 become 70, 140 and 35.
    EXPECT_EQ(disabled.pixel(0, 0), qRgba(70, 140, 35, 255));
    EXPECT_TRUE(makeColoredIcon(testSupport::scratchDir() + "/missing.png").isNull());
}

// Names from outside in rich text, a tooltip and a menu entry: each shows
// exactly as given; a plain tooltip stays the plain text itself.
TEST(richTextHelpers, namesShowAsGiven)
{
    QStringList names = hostileNames();
    names << QStringLiteral("plain.jpg") << QStringLiteral("  lead and trail  ") << QStringLiteral(" x \n y ")
          << QStringLiteral("a\r\nb");
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // A Windows line end is rendered as a single line break in rich text, so only this
        // comparison uses the changed name; the tooltip must return the original.
        const QString expected = QString(name).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // The surrounding tag makes the text rich, so a name that was not escaped would be read as
        // markup.
        EXPECT_EQ(renderedHtml("<b>" + htmlText(name) + "</b>"), expected);
        EXPECT_EQ(shownToolTip(plainToolTip(name)), name);
        // (A menu entry's icon text is its text without the marks, trimmed.)
        EXPECT_EQ(QAction(menuText(name), nullptr).iconText(), name.trimmed());
    }
    EXPECT_EQ(plainToolTip("a&b.jpg"), "a&b.jpg");
    EXPECT_EQ(plainToolTip("/photos/x.jpg"), "/photos/x.jpg");
}
