// The anti-ghosting mask file (".lmmx"): what is written, the mapping of
// regions to photos through the file names, and the refusal of damaged,
// truncated or foreign files with the mask left as it was.
#include "documents/ghostMaskFile.h"

#include "app/programOptionsSettings.h"
#include "project/processingProject.h"

#include "../imageio/writeFailure.h"
#include "fifoGuard.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>

#include <memory>
#include <gtest/gtest.h>

namespace
{
constexpr int W = 12, H = 8;

// A project of preview size W x H with photos of the given file names (ids
// as given) and an empty label mask.
struct maskProject_t {
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;

    maskProject_t(const QStringList &names, const QList<int> &ids)
    {
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = testSupport::scratchDir();
        options->colorManagement.enabled = false;
        optionsInstance = options.get();
        project.reset(new processingProject(nullptr));
        project->previewWidth = W;
        project->previewHeight = H;
        EXPECT_TRUE(project->ghostLabelMask.makePyramid(W, H, 1, 1, 1, true));
        for (int i = 0; i < names.size(); i++) {
            photoInfo_t p;
            p.id = ids[i];
            p.filePath = "/photos/somewhere/" + names[i];
            p.included = 1;
            project->photos.append(p);
        }
    }
    ~maskProject_t()
    {
        project.reset();
        optionsInstance = nullptr;
    }
    uint8_t *mask() { return static_cast<uint8_t *>(project->ghostLabelMask.levels[0].data); }
    QByteArray maskBytes() { return QByteArray(reinterpret_cast<const char *>(mask()), W * H); }
};

// Left third painted for the first photo, right third for the third, a dot
// of the automatic value in the middle.
void paintThirds(maskProject_t &m)
{
    const auto &ph = m.project->photos;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            m.mask()[y * W + x] = x < W / 3 ? uint8_t(ph[0].id % 100 + 1) : x >= 2 * W / 3 ? uint8_t(ph[2].id % 100 + 1) : 0;
}

QByteArray header(int w, int h, const QList<QPair<QByteArray, int>> &names, int version = 3, int count = -1)
{
    QByteArray b = "Lumidra 3.11.1, anti-ghosting mask\n";
    b += "File version = " + QByteArray::number(version) + "\n";
    b += "Size = " + QByteArray::number(w) + " x " + QByteArray::number(h) + "\n";
    b += "Compression = 0\n";
    b += "Image count = " + QByteArray::number(count < 0 ? names.size() : count) + "\n";
    for (const auto &n : names)
        b += "\"" + n.first + "\" " + QByteArray::number(n.second) + "\n";
    return b + "\n";
}

} // namespace

TEST(ghostMaskFile, writesTheHeaderAndTheRawMask)
{
    maskProject_t m({"a.jpg", "b.jpg", "c.jpg"}, {0, 1, 2});
    paintThirds(m);
    const QString path = testSupport::freshDir() + "/mask.lmmx";
    QString error;
    ASSERT_TRUE(saveGhostMaskFile(*m.project, path, error)) << error.toStdString();
    const QByteArray bytes = testSupport::readFile(path);
    const QByteArray expected = "Lumidra " + QByteArray(PROGRAM_VERSION) + ", anti-ghosting mask\n"
                                "File version = 3\nSize = 12 x 8\nCompression = 0\nImage count = 3\n"
                                "\"a.jpg\" 1\n\"b.jpg\" 2\n\"c.jpg\" 3\n\n";
    EXPECT_EQ(bytes.left(expected.size()), expected);
    EXPECT_EQ(bytes.mid(expected.size()), m.maskBytes());
}

// Saved from one project, loaded into another built from the same files in
// another order and with other ids: every region keeps its photo file.
TEST(ghostMaskFile, regionsFollowTheFileNamesIntoAnotherProject)
{
    maskProject_t first({"a.jpg", "b.jpg", "c.jpg"}, {0, 1, 2});
    paintThirds(first);
    first.mask()[5] = 255; // the automatic value is not a photo: it loads as unmasked
    const QString path = testSupport::freshDir() + "/mask.lmmx";
    QString error;
    ASSERT_TRUE(saveGhostMaskFile(*first.project, path, error));
    const QByteArray saved = first.maskBytes();

    // Other order, other ids (one past 100), letter case and "-lmpx" ending.
    maskProject_t second({"C.JPG", "a.jpg-lmpx", "b.jpg"}, {107, 140, 3});
    ASSERT_TRUE(loadGhostMaskFile(*second.project, path, error)) << error.toStdString();
    for (int k = 0; k < W * H; k++) {
        const uint8_t was = uint8_t(saved[k]);
        const uint8_t want = was == 1 ? 41 : was == 3 ? 8 : 0; // a.jpg -> id 140, c.jpg -> id 107
        ASSERT_EQ(second.mask()[k], want) << "pixel " << k;
    }
}

TEST(ghostMaskFile, oneMatchingNameIsEnoughAndOthersBecomeUnmasked)
{
    maskProject_t first({"a.jpg", "b.jpg", "c.jpg"}, {0, 1, 2});
    paintThirds(first);
    const QString path = testSupport::freshDir() + "/mask.lmmx";
    QString error;
    ASSERT_TRUE(saveGhostMaskFile(*first.project, path, error));
    maskProject_t second({"x.jpg", "c.jpg"}, {0, 1});
    ASSERT_TRUE(loadGhostMaskFile(*second.project, path, error));
    for (int x = 0; x < W; x++)
        EXPECT_EQ(second.mask()[x], x >= 2 * W / 3 ? 2 : 0) << x;
}

// A double quote inside a name is part of the name (the value follows the last one).
TEST(ghostMaskFile, aNameWithDoubleQuotesRoundTrips)
{
    maskProject_t first({"my \"best\" shot.jpg", "b.jpg", "c.jpg"}, {0, 1, 2});
    paintThirds(first);
    const QString path = testSupport::freshDir() + "/mask.lmmx";
    QString error;
    ASSERT_TRUE(saveGhostMaskFile(*first.project, path, error));
    maskProject_t second({"b.jpg", "my \"best\" shot.jpg"}, {5, 6});
    ASSERT_TRUE(loadGhostMaskFile(*second.project, path, error)) << error.toStdString();
    EXPECT_EQ(second.mask()[0], 7);
    EXPECT_EQ(second.mask()[W - 1], 0);
}

// A line break in a name (legal in a file name) would split its header
// line: the mask saved with it loads again and finds the photo.
TEST(ghostMaskFile, aNameWithALineBreakRoundTrips)
{
    for (const QString &name : {QString("line\nbreak.jpg"), QString("dos\r\nline.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        maskProject_t first({name, "b.jpg", "c.jpg"}, {0, 1, 2});
        paintThirds(first);
        const QString path = testSupport::freshDir() + "/mask.lmmx";
        QString error;
        ASSERT_TRUE(saveGhostMaskFile(*first.project, path, error));
        maskProject_t second({"b.jpg", name}, {5, 6});
        ASSERT_TRUE(loadGhostMaskFile(*second.project, path, error)) << error.toStdString();
        EXPECT_EQ(second.mask()[0], 7);
        EXPECT_EQ(second.mask()[W - 1], 0);
    }
}

// A long file name used to end the header early and shift the mask.
TEST(ghostMaskFile, aLongFileNameDoesNotEndTheHeader)
{
    const QString longName = QString(300, 'n') + ".jpg";
    maskProject_t first({longName, "b.jpg", "c.jpg"}, {0, 1, 2});
    paintThirds(first);
    const QString path = testSupport::freshDir() + "/mask.lmmx";
    QString error;
    ASSERT_TRUE(saveGhostMaskFile(*first.project, path, error));
    maskProject_t second({"c.jpg", longName}, {0, 1});
    ASSERT_TRUE(loadGhostMaskFile(*second.project, path, error)) << error.toStdString();
    EXPECT_EQ(second.mask()[0], 2);
    EXPECT_EQ(second.mask()[W - 1], 1);
}

// Every line written is one the reader takes: a name longer than a header
// line may be (one read from a file, where each byte the local encoding has
// no character for comes back as three) is cut, never the file made unreadable.
TEST(ghostMaskFile, whatIsWrittenIsReadBack)
{
    const QByteArray mask(W * H, '\x01');
    for (const QString &name : {QString(5000, 'n'), QString(GHOST_MASK_MAX_LINE - 4, 'n'), QString(2500, QChar(0x00e9)),
                                QString(1500, QChar(0xfffd)), QString("a.jpg")}) {
        SCOPED_TRACE(name.size());
        const QByteArray bytes =
            ghostMaskFileBytes(W, H, {{name, 1}}, reinterpret_cast<const uint8_t *>(mask.constData()));
        ghostMaskFileContents_t contents;
        QString error;
        ASSERT_TRUE(parseGhostMaskFile(bytes, W, H, "m.lmmx", contents, error)) << error.toStdString();
        ASSERT_EQ(contents.names.size(), 1);
        EXPECT_TRUE(name.startsWith(contents.names[0].first)) << "a cut keeps the start of the name";
        EXPECT_EQ(contents.names[0].second, 1);
        EXPECT_EQ(contents.mask, mask);
        if (name.toLocal8Bit().size() <= GHOST_MASK_MAX_LINE - 4) {
            EXPECT_EQ(contents.names[0].first, name);
        }
    }
}

// Every refused file leaves the mask as it was and says why.
TEST(ghostMaskFile, refusesBadFilesAndKeepsTheMask)
{
    const QByteArray payload(W * H, '\x01');
    const QList<QPair<QByteArray, int>> ok = {{"a.jpg", 1}, {"b.jpg", 2}};
    const QString unsupported = "Unsupported file version.";
    const QString wrongSize = "Wrong size! Mask does not fit this image.";
    const QString badCount = "Unsupported file version.\n\n(Bad image count)";
    const QString noMatch =
        "Deghosting mask is not suitable for the current image sequence. File names do not match.";
    const QString damaged = "Failed to read file:";
    struct badFile_t {
        const char *what;
        QByteArray bytes;
        QString message; // the start of the message
    };
    QByteArray noSizeLine = header(W, H, ok);
    noSizeLine.replace("Size = 12 x 8\n", "");
    QByteArray noEnd = header(W, H, ok);
    noEnd.chop(1);
    const badFile_t table[] = {
        {"truncated payload", header(W, H, ok) + payload.left(W * H - 1), damaged},
        {"no payload", header(W, H, ok), damaged},
        {"longer than the mask", header(W, H, ok) + payload + "xx", damaged},
        {"version 2", header(W, H, ok, 2) + payload, unsupported},
        {"version not a number", header(W, H, ok).replace("File version = 3", "File version = three") + payload,
         unsupported},
        {"other width", header(W + 1, H, ok) + payload, wrongSize},
        {"other height", header(W, H - 1, ok) + payload, wrongSize},
        {"huge size", header(1 << 30, 1 << 30, ok) + payload, wrongSize},
        {"no size line", noSizeLine + payload, wrongSize},
        {"image count 0", header(W, H, {}, 3, 0) + payload, badCount},
        {"image count 101", header(W, H, ok, 3, 101) + payload, badCount},
        {"more names than the count", header(W, H, ok, 3, 1) + payload, badCount},
        {"fewer names than the count", header(W, H, ok, 3, 3) + payload, badCount},
        {"value 0", header(W, H, {{"a.jpg", 0}}) + payload, damaged},
        {"value 101", header(W, H, {{"a.jpg", 101}}) + payload, damaged},
        {"value not a number", header(W, H, {{"a.jpg", 1}}).replace("\" 1\n", "\" one\n") + payload, damaged},
        {"name without quotes", header(W, H, {{"a.jpg", 1}}).replace("\"a.jpg\"", "a.jpg") + payload, damaged},
        {"header without its end", noEnd, damaged},
        {"a header line of 5000 bytes", header(W, H, {{QByteArray(5000, 'a'), 1}}) + payload, damaged},
        {"no matching name", header(W, H, {{"z.jpg", 1}}) + payload, noMatch},
        {"empty file", QByteArray(), damaged},
        {"binary noise", QByteArray(300, '\xff'), damaged},
    };
    const QString dir = testSupport::freshDir();
    maskProject_t m({"a.jpg", "b.jpg"}, {0, 1});
    for (const badFile_t &c : table) {
        SCOPED_TRACE(c.what);
        for (int k = 0; k < W * H; k++)
            m.mask()[k] = uint8_t(k % 3);
        const QByteArray before = m.maskBytes();
        const QString path = dir + "/bad.lmmx";
        ASSERT_TRUE(testSupport::writeFile(path, c.bytes));
        QString error;
        EXPECT_FALSE(loadGhostMaskFile(*m.project, path, error));
        EXPECT_TRUE(error.startsWith(c.message)) << error.toStdString();
        EXPECT_EQ(m.maskBytes(), before);
    }
    // A file that does not exist.
    QString error;
    EXPECT_FALSE(loadGhostMaskFile(*m.project, dir + "/missing.lmmx", error));
    EXPECT_EQ(error, "Failed to read file: " + dir + "/missing.lmmx.\n\n(The file does not exist.)");
}

// Only a regular file no longer than the longest header and this project's
// mask is read: a named pipe or a device is refused before it is opened
// (the open of a pipe would wait for ever, /dev/zero would fill the memory).
TEST(ghostMaskFile, onlyARegularFileOfAMasksSizeIsRead)
{
    const QString dir = testSupport::freshDir();
    fifoGuard pipe(dir + "/pipe.lmmx");
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "/zero.lmmx"));
    ASSERT_TRUE(QDir().mkdir(dir + "/folder.lmmx"));
    const qint64 limit = qint64(W) * H + qint64(GHOST_MASK_MAX_HEADER_LINES) * (GHOST_MASK_MAX_LINE + 1);
    const QByteArray good = header(W, H, {{"a.jpg", 1}}) + QByteArray(W * H, '\x01');
    ASSERT_TRUE(testSupport::writeFile(dir + "/long.lmmx", good + QByteArray(int(limit) - good.size() + 1, '\n')));
    const struct {
        QString path;
        QString reason;
    } rows[] = {
        {dir + "/pipe.lmmx", "It is a named pipe (FIFO), not a regular file."},
        {"/dev/zero", "It is a device or socket, not a regular file."},
        {dir + "/zero.lmmx", "It is a device or socket, not a regular file."},
        {dir + "/folder.lmmx", "It is a folder, not a file."},
        {dir + "/long.lmmx", QString("The file is %1 bytes long, more than a file of this kind can hold (%2 bytes).")
                                 .arg(limit + 1)
                                 .arg(limit)},
    };
    maskProject_t m({"a.jpg"}, {0});
    for (int k = 0; k < W * H; k++)
        m.mask()[k] = uint8_t(k % 2);
    const QByteArray before = m.maskBytes();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        QString error;
        EXPECT_FALSE(loadGhostMaskFile(*m.project, r.path, error));
        EXPECT_EQ(error, "Failed to read file: " + r.path + ".\n\n(" + r.reason + ")");
        EXPECT_EQ(m.maskBytes(), before);
    }
    // The longest file that fits is read (and refused for what it says).
    ASSERT_TRUE(testSupport::writeFile(dir + "/long.lmmx", good + QByteArray(int(limit) - good.size(), '\n')));
    QString error;
    EXPECT_FALSE(loadGhostMaskFile(*m.project, dir + "/long.lmmx", error));
    EXPECT_TRUE(error.contains("the file is longer than its mask")) << error.toStdString();
}

TEST(ghostMaskFile, namesGetTheSuffixUnlessTheyHaveIt)
{
    const struct {
        const char *chosen;
        const char *expected;
    } table[] = {
        {"/x/mask", "/x/mask.lmmx"},
        {"/x/mask.lmmx", "/x/mask.lmmx"},
        {"/x/mask.LMMX", "/x/mask.LMMX"},
        {"/x/mask.txt", "/x/mask.txt.lmmx"},
        {"/x/mask.lmmx.bak", "/x/mask.lmmx.bak.lmmx"},
    };
    for (const auto &c : table)
        EXPECT_EQ(ghostMaskFileName(c.chosen), QString(c.expected)) << c.chosen;
}

// A save that cannot be completed (full disk, unwritable folder) is reported
// and leaves the old file as it was.
TEST(ghostMaskFile, aFailedSaveIsReportedAndKeepsTheOldFile)
{
    maskProject_t m({"a.jpg", "b.jpg", "c.jpg"}, {0, 1, 2});
    paintThirds(m);
    const QString dir = testSupport::freshDir();
    const QString path = dir + "/mask.lmmx";
    ASSERT_TRUE(testSupport::writeFile(path, "old contents"));
    QString error;
    {
        writeFailure::fileSizeLimit limit(64);
        EXPECT_FALSE(saveGhostMaskFile(*m.project, path, error));
    }
    EXPECT_TRUE(error.startsWith("Failed to write to file: " + path + ".")) << error.toStdString();
    EXPECT_EQ(testSupport::readFile(path), QByteArray("old contents"));
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files) == QStringList{"mask.lmmx"}) << "temporary file left behind";

    error.clear();
    const QString locked = writeFailure::readOnlyFolder(dir + "/locked") + "/mask.lmmx";
    EXPECT_FALSE(saveGhostMaskFile(*m.project, locked, error));
    EXPECT_TRUE(error.startsWith("Failed to write to file: ")) << error.toStdString();
}
