// checkedSaveFile: a save cut short anywhere fails and keeps the old file;
// a complete save replaces it; no temporary file is ever left behind.

#include "app/checkedSaveFile.h"
#include "project/pyramid.h"

#include "../common/testSupport.h"
#include "../imageio/writeFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

// Bytes that do not compress, from a fixed seed.
QByteArray noise(int size, uint32_t seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

const QByteArray oldContent("the old file, which a failed save must keep\n");

// The new content goes out in these pieces (two big writes like the case
// QSaveFile reported as saved, and a small tail).
const int pieceSizes[] = {3000, 3000, 100};
const int totalSize = 6100;

} // namespace

TEST(checkedSaveFile, everyCutFailsAndKeepsTheOldFile)
{
    // File-size limits: nothing may be written, inside the first piece, at
    // each piece boundary and one byte short of the whole.
    const rlim_t cuts[] = {0, 1, 2999, 3000, 3001, 5000, 6000, 6001, totalSize - 1};
    const QByteArray content = noise(totalSize, 7);
    for (rlim_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << "limit " << cut);
        const QString dir = testSupport::freshDir(QStringLiteral("cut%1").arg(qulonglong(cut)));
        const QString target = dir + "/target.bin";
        ASSERT_TRUE(testSupport::writeFile(target, oldContent));
        bool committed = true;
        QString reason;
        {
            writeFailure::fileSizeLimit limit(cut);
            checkedSaveFile file(target);
            ASSERT_TRUE(file.open());
            int at = 0;
            for (int piece : pieceSizes) {
                // Callers that ignore a write's result still get a failed commit.
                file.write(content.constData() + at, piece);
                at += piece;
            }
            committed = file.commit();
            reason = file.errorText();
        }
        EXPECT_FALSE(committed);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(testSupport::readFile(target), oldContent);
        EXPECT_EQ(filesIn(dir), QStringList {"target.bin"});
    }
}

TEST(checkedSaveFile, aShortWriteReportsFailureAtOnce)
{
    const QString dir = testSupport::freshDir();
    const QString target = dir + "/target.bin";
    ASSERT_TRUE(testSupport::writeFile(target, oldContent));
    writeFailure::fileSizeLimit limit(5000);
    checkedSaveFile file(target);
    ASSERT_TRUE(file.open());
    const QByteArray piece = noise(3000, 3);
    EXPECT_EQ(file.write(piece), 3000);
    EXPECT_EQ(file.write(piece), -1);
    EXPECT_EQ(file.write(piece), -1) << "a failed save stays failed";
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(testSupport::readFile(target), oldContent);
    EXPECT_EQ(filesIn(dir), QStringList {"target.bin"});
}

TEST(checkedSaveFile, aCompleteSaveReplacesTheFile)
{
    const QByteArray content = noise(totalSize, 11);
    // Exactly at the limit and without one; into an existing file and a new one.
    const rlim_t limits[] = {rlim_t(totalSize), RLIM_INFINITY};
    for (rlim_t lim : limits) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(testing::Message() << "limit " << lim << " existing " << existing);
            const QString dir = testSupport::freshDir(QStringLiteral("full%1_%2").arg(qulonglong(lim)).arg(existing));
            const QString target = dir + "/target.bin";
            if (existing) {
                ASSERT_TRUE(testSupport::writeFile(target, oldContent));
            }
            writeFailure::fileSizeLimit limit(lim);
            checkedSaveFile file(target);
            ASSERT_TRUE(file.open());
            int at = 0;
            for (int piece : pieceSizes) {
                EXPECT_EQ(file.write(content.constData() + at, piece), piece);
                at += piece;
            }
            EXPECT_TRUE(file.commit()) << qPrintable(file.errorText());
            EXPECT_TRUE(file.errorText().isEmpty());
            EXPECT_EQ(testSupport::readFile(target), content);
            EXPECT_EQ(filesIn(dir), QStringList {"target.bin"});
        }
    }
}

TEST(checkedSaveFile, withoutCommitNothingChanges)
{
    const QString dir = testSupport::freshDir();
    const QString target = dir + "/target.bin";
    ASSERT_TRUE(testSupport::writeFile(target, oldContent));
    {
        checkedSaveFile file(target);
        ASSERT_TRUE(file.open());
        EXPECT_EQ(file.write(noise(100, 5)), 100);
    }
    EXPECT_EQ(testSupport::readFile(target), oldContent);
    {
        checkedSaveFile file(target);
        ASSERT_TRUE(file.open());
        EXPECT_EQ(file.write(noise(100, 5)), 100);
        file.discard();
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(testSupport::readFile(target), oldContent);
    EXPECT_EQ(filesIn(dir), QStringList {"target.bin"});
}

TEST(checkedSaveFile, anUnwritableFolderFailsCleanly)
{
    const QString dir = writeFailure::readOnlyFolder(testSupport::freshDir());
    const QStringList before = filesIn(dir);
    checkedSaveFile file(dir + "/target.bin");
    EXPECT_FALSE(file.open());
    EXPECT_FALSE(file.errorText().isEmpty());
    EXPECT_EQ(file.write(QByteArray("x")), -1);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(filesIn(dir), before);
    checkedSaveFile missing(testSupport::freshDir() + "/no/such/folder/target.bin");
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.errorText().isEmpty());
}

TEST(checkedSaveFile, imageWritersSaveThroughIt)
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 3));
    const QList<QByteArray> supported = QImageWriter::supportedImageFormats();
    // PNG and BMP write straight through; TIFF (when its plug-in is there) seeks back.
    for (const char *format : {"png", "bmp", "tif"}) {
        if (!supported.contains(format))
            continue;
        SCOPED_TRACE(format);
        const QString dir = testSupport::freshDir(QString::fromLatin1(format));
        const QString target = dir + "/image." + format;
        ASSERT_TRUE(testSupport::writeFile(target, oldContent));
        {
            checkedSaveFile file(target);
            ASSERT_TRUE(file.open());
            ASSERT_TRUE(image.save(&file, format));
            ASSERT_TRUE(file.commit()) << qPrintable(file.errorText());
        }
        QImage back(target);
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), image);
        EXPECT_EQ(filesIn(dir), QStringList {QStringLiteral("image.") + format});
    }
}

// The undo files of masks go through it: a mask save cut short by a full
// disk fails and the mask saved before survives.
TEST(checkedSaveFile, aCutMaskSaveKeepsTheOldMaskFile)
{
    const int w = 200, h = 150;
    pyramid oldMask, newMask;
    ASSERT_TRUE(oldMask.makePyramid(w, h, 1, 1, 1, true));
    ASSERT_TRUE(newMask.makePyramid(w, h, 1, 1, 1, true));
    static_cast<uint8_t *>(oldMask.levels[0].data)[5] = 200;
    const QByteArray bytes = noise(w * h, 13);
    std::memcpy(newMask.levels[0].data, bytes.constData(), size_t(w * h));

    const QString dir = testSupport::freshDir();
    const QString path = dir + "/mask.undo";
    ASSERT_TRUE(oldMask.writeMaskFile(path));
    const QByteArray saved = testSupport::readFile(path);
    ASSERT_LT(saved.size(), 2000);
    {
        writeFailure::fileSizeLimit limit(10000); // the noise mask needs about 30 kB
        EXPECT_FALSE(newMask.writeMaskFile(path));
        // BMP: its writer does not stop at a failed write, the file still must.
        EXPECT_FALSE(newMask.saveImage(dir + "/mask.bmp"));
    }
    EXPECT_EQ(testSupport::readFile(path), saved);
    EXPECT_EQ(filesIn(dir), QStringList {"mask.undo"});
    pyramid back;
    ASSERT_TRUE(back.makePyramid(w, h, 1, 1, 1, true));
    ASSERT_TRUE(back.readMaskFile(path));
    EXPECT_EQ(std::memcmp(back.levels[0].data, oldMask.levels[0].data, size_t(w * h)), 0);

    // Without the limit the new mask replaces it.
    ASSERT_TRUE(newMask.writeMaskFile(path));
    ASSERT_TRUE(back.readMaskFile(path));
    EXPECT_EQ(std::memcmp(back.levels[0].data, bytes.constData(), size_t(w * h)), 0);
    EXPECT_EQ(filesIn(dir), QStringList {"mask.undo"});
}

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

bool saveBytes(checkedSaveFile &file, const QByteArray &bytes)
{
    return file.open() && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

// A save killed midway leaves its temporary file; the next save of the same
// target removes it, but not one of a process that still runs, nor files of
// other targets.
TEST(checkedSaveFile, theNextSaveRemovesLeftoversOfEndedSaves)
{
    const QString dir = testSupport::freshDir();
    const QString target = dir + "/out.hdr";
    const qint64 dead = testSupport::endedProcessId();
    const QString live = QString::number(qint64(getppid()));
    const QStringList leftovers {QStringLiteral(".out.hdr.%1_1.tmp").arg(dead),
                                 QStringLiteral("out.hdr~.%1_3.tmp").arg(dead)};
    const QStringList kept {QStringLiteral(".out.hdr.%1_2.tmp").arg(live), QStringLiteral(".other.hdr.%1_1.tmp").arg(dead),
                            QStringLiteral("out.hdr~"), QStringLiteral(".out.hdr.%1_4.kept").arg(dead)};
    for (const QString &name : leftovers + kept)
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + name, "half"));
    checkedSaveFile file(target);
    ASSERT_TRUE(saveBytes(file, "new")) << qPrintable(file.errorText());
    QStringList expected = kept;
    expected << "out.hdr";
    expected.sort();
    EXPECT_EQ(filesIn(dir), expected);
}

// A file kept while a new one replaced it has a hidden name of its own
// form, which fits a folder for the longest names too; the kept files of
// ended processes are found with the name they were kept for, never one of
// a process that still runs, nor a temporary file of a save.
TEST(checkedSaveFile, keptFilesOfEndedProcessesAreFoundByTheirName)
{
    const QString dir = testSupport::freshDir();
    for (const QString &name : {QStringLiteral("out.jpg"), QString(251, QLatin1Char('a')) + ".jpg",
                                QString(125, QChar(0xe9)) + "x.tif"}) {
        SCOPED_TRACE(name.toStdString());
        const QString kept = checkedSaveFile::keptPathFor(dir + "/" + name);
        EXPECT_EQ(QFileInfo(kept).absolutePath(), QFileInfo(dir).absoluteFilePath());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\..+\\.%1_\\d+(-[0-9a-f]{8})?\\.kept$").arg(qint64(getpid())))
                        .match(QFileInfo(kept).fileName())
                        .hasMatch())
            << qPrintable(kept);
        ASSERT_TRUE(testSupport::writeFile(kept, "kept"));
        EXPECT_NE(checkedSaveFile::keptPathFor(dir + "/" + name), kept);
        ASSERT_TRUE(QFile::remove(kept));
    }
    const qint64 dead = testSupport::endedProcessId();
    const qint64 live = qint64(getppid()), own = qint64(getpid());
    const struct {
        QString file;
        const char *keptFor; // nullptr: not found
    } cases[] = {
        {QStringLiteral(".out.jpg.%1_1.kept").arg(dead), "out.jpg"},
        {QStringLiteral(".a.b.c.%1_6.kept").arg(dead), "a.b.c"},
        {QStringLiteral(".out.jpg.%1_2.kept").arg(live), nullptr},
        {QStringLiteral(".out.jpg.%1_3.kept").arg(own), nullptr},
        {QStringLiteral(".out.jpg.%1_4.tmp").arg(dead), nullptr},
        {QStringLiteral("out.jpg.%1_5.kept").arg(dead), nullptr},
        {QStringLiteral(".out.jpg.x_7.kept"), nullptr},
    };
    QStringList expected;
    for (const auto &c : cases) {
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + c.file, "kept"));
        if (c.keptFor)
            expected << c.file + " -> " + c.keptFor;
    }
    QStringList found;
    for (const checkedSaveFile::keptLeftover_t &k : checkedSaveFile::keptLeftovers(dir)) {
        EXPECT_EQ(QFileInfo(k.kept).absolutePath(), QFileInfo(k.name).absolutePath());
        found << QFileInfo(k.kept).fileName() + " -> " + QFileInfo(k.name).fileName();
    }
    expected.sort();
    found.sort();
    EXPECT_EQ(found, expected);
}

namespace {

// The kept name of path as a process that has ended would have left it.
QString keptByEndedProcess(const QString &path, qint64 dead)
{
    const QString kept = checkedSaveFile::keptPathFor(path);
    const QString own = QStringLiteral(".%1_").arg(qint64(getpid()));
    const int at = int(kept.lastIndexOf(own));
    return at < 0 ? QString() : kept.left(at) + QStringLiteral(".%1_").arg(dead) + kept.mid(at + own.size());
}

} // namespace

// A kept file's name fits a folder whatever the length of the name it was
// kept for, is never cut inside a character, and tells that name whole,
// extension included: a name too long to fit is known again among the
// folder's names or the names the caller gives (never one that only starts
// the same). Many kept files in one folder are each found once.
TEST(checkedSaveFile, keptFilesOfLongNamesAreFoundUnderTheWholeName)
{
    const QString dir = testSupport::freshDir();
    const qint64 dead = testSupport::endedProcessId();
    const QString a215 = QString(214, QLatin1Char('a'));
    const struct {
        QString name;
        bool cut; // the kept file's name holds only a part of it
    } cases[] = {
        {QStringLiteral("a"), false},
        {QString(214, QLatin1Char('b')) + ".jpg", false}, // 218 bytes: the longest kept whole
        {QString(215, QLatin1Char('b')) + ".jpg", true},
        {QString(251, QLatin1Char('c')) + ".jpg", true}, // 255 bytes
        {QString(251, QLatin1Char('c')) + ".tif", true}, // the same cut, another name
        {QString(125, QChar(0xe9)) + "x.tif", true},     // two-byte characters
        {QString(83, QChar(0x65e5)) + "xx.tif", true},   // three-byte characters
        {QString::fromUtf8(QByteArray(4, 'x') + QByteArray("\xf0\x9f\x8c\x85").repeated(61) + ".jpeg"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QFile::encodeName(c.name).toStdString());
        ASSERT_LE(QFile::encodeName(c.name).size(), 255);
        const QString kept = keptByEndedProcess(dir + "/" + c.name, dead);
        const QByteArray keptName = QFile::encodeName(QFileInfo(kept).fileName());
        EXPECT_LE(keptName.size(), 255);
        EXPECT_EQ(QFile::encodeName(QFile::decodeName(keptName)), keptName);
        EXPECT_FALSE(QFile::decodeName(keptName).contains(QChar::ReplacementCharacter)) << keptName.constData();
        EXPECT_EQ(keptName.contains(QFile::encodeName(c.name)), !c.cut) << keptName.constData();
        ASSERT_TRUE(testSupport::writeFile(kept, "earlier")) << keptName.constData();

        // Nothing under the name: a cut one is known by the names given.
        for (const QStringList &given : {QStringList(), QStringList {c.name + "x", QStringLiteral("other")},
                                         QStringList {QStringLiteral("other"), c.name}}) {
            const std::vector<checkedSaveFile::keptLeftover_t> found = checkedSaveFile::keptLeftovers(dir, given);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].kept, kept);
            const bool known = !c.cut || given.contains(c.name);
            EXPECT_EQ(found[0].name, known ? dir + "/" + c.name : QString());
        }
        // The name in the folder (a file, or a link to nothing).
        for (const bool link : {false, true}) {
            if (link)
                ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir + "/" + c.name).constData()), 0);
            else
                ASSERT_TRUE(testSupport::writeFile(dir + "/" + c.name, "new"));
            const std::vector<checkedSaveFile::keptLeftover_t> found = checkedSaveFile::keptLeftovers(dir);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].name, dir + "/" + c.name);
            ASSERT_TRUE(QFile::remove(dir + "/" + c.name));
        }
        ASSERT_TRUE(QFile::remove(kept));
    }

    // All of them at once, with many more: each found once, under its name.
    std::map<QString, QString> expected;
    QStringList names;
    for (int i = 0; i < 300; ++i) {
        const QString name = (i % 2 ? a215 : QStringLiteral("n")) + QString::number(i) + ".jpg";
        const QString kept = keptByEndedProcess(dir + "/" + name, dead);
        ASSERT_TRUE(testSupport::writeFile(kept, "earlier"));
        expected[kept] = dir + "/" + name;
        names << name;
    }
    std::map<QString, QString> found;
    for (const checkedSaveFile::keptLeftover_t &k : checkedSaveFile::keptLeftovers(dir, names))
        EXPECT_TRUE(found.emplace(k.kept, k.name).second) << qPrintable(k.kept);
    EXPECT_TRUE(found == expected);
}

// A name as long as a folder takes (255 bytes, in one-byte and in two-byte
// characters) is saved, new and over an old file, and a killed save's
// temporary file of such a name is removed by the next save.
TEST(checkedSaveFile, theLongestNamesAreSavedAndCleanedUp)
{
    const QString names[] = {QString(251, QLatin1Char('a')) + ".jpg", QString(125, QChar(0xe9)) + "x.tif",
                             QString(250, QLatin1Char('b')) + ".jpg~"};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(QFile::encodeName(name).size(), 255);
        const QString dir = testSupport::freshDir();
        const QString target = dir + "/" + name;
        {
            checkedSaveFile file(target);
            ASSERT_TRUE(saveBytes(file, oldContent)) << qPrintable(file.errorText());
        }
        // A save of this name killed midway, by a process that has ended.
        const QString leftover = QFileInfo(checkedSaveFile::temporaryPathFor(target)).fileName().replace(
            QRegularExpression(QStringLiteral("\\.\\d+_(\\d+)\\.tmp$")),
            QStringLiteral(".%1_\\1.tmp").arg(testSupport::endedProcessId()));
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + leftover, "half"));
        checkedSaveFile file(target);
        ASSERT_TRUE(saveBytes(file, "new")) << qPrintable(file.errorText());
        EXPECT_EQ(testSupport::readFile(target), QByteArray("new"));
        EXPECT_EQ(filesIn(dir), QStringList {name});
    }
}

// A result is written to an unfinished file beside its name first: for
// every name a folder takes (up to 255 bytes, in one-, two- and three-byte
// characters) that file's name fits too, is the plain "<name>~" wherever
// that fits, is the same in every run (so a save replaces what a killed one
// left, read-only or not) and is the linked file's for a link. Two long
// names that begin alike get files of their own.
TEST(checkedSaveFile, theUnfinishedFileOfEveryNameFitsBesideIt)
{
    const QString dir = testSupport::freshDir();
    const QString elsewhere = testSupport::freshDir("elsewhere");
    for (const int bytes : {200, 253, 254, 255}) {
        for (const int charBytes : {1, 2, 3}) {
            const QString name = testSupport::nameOfBytes(bytes, charBytes);
            SCOPED_TRACE(testing::Message() << bytes << " bytes of " << charBytes << "-byte characters");
            ASSERT_EQ(QFile::encodeName(name).size(), bytes);
            const QString target = dir + "/" + name;
            const QString unfinished = checkedSaveFile::unfinishedPathFor(target);
            const QByteArray unfinishedName = QFile::encodeName(QFileInfo(unfinished).fileName());
            EXPECT_LE(unfinishedName.size(), 255);
            EXPECT_FALSE(QFile::decodeName(unfinishedName).contains(QChar::ReplacementCharacter));
            EXPECT_EQ(QFileInfo(unfinished).absolutePath(), dir);
            EXPECT_TRUE(unfinished.endsWith(QLatin1Char('~')));
            EXPECT_EQ(unfinished == target + "~", bytes < 255);
            EXPECT_EQ(checkedSaveFile::unfinishedPathFor(target), unfinished);

            // Written, then left read-only by a killed save: the next save
            // replaces it, as the result's writer asks.
            for (const bool second : {false, true}) {
                checkedSaveFile file(unfinished);
                file.setReplaceReadOnly(true);
                ASSERT_TRUE(saveBytes(file, second ? "second" : "first")) << qPrintable(file.errorText());
                EXPECT_EQ(testSupport::readFile(unfinished), QByteArray(second ? "second" : "first"));
                ASSERT_EQ(::chmod(QFile::encodeName(unfinished).constData(), 0444),
                          0);
            }
            EXPECT_EQ(filesIn(dir), QStringList {QFile::decodeName(unfinishedName)});

            // A link to the file: beside the linked file.
            ASSERT_TRUE(testSupport::writeFile(target, "result"));
            const QString link = elsewhere + "/link.jpg";
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
            EXPECT_EQ(checkedSaveFile::unfinishedPathFor(link), unfinished);
            ASSERT_TRUE(QFile::remove(link));
            ASSERT_TRUE(QFile::remove(target));
            ASSERT_TRUE(QFile::remove(unfinished));
        }
    }
    const QString a = dir + "/" + QString(251, QLatin1Char('a')) + ".jpg";
    const QString b = dir + "/" + QString(251, QLatin1Char('a')) + ".tif";
    EXPECT_NE(checkedSaveFile::unfinishedPathFor(a), checkedSaveFile::unfinishedPathFor(b));
}

// The replaced file keeps its permissions; a read-only one is replaced only
// when the caller says so (and stays read-only).
TEST(checkedSaveFile, permissionsAndReadOnlyTargets)
{
    const QString dir = testSupport::freshDir();
    const QString target = dir + "/result.tif";
    struct modeCase {
        mode_t mode;
        bool readOnly;
    };
    const modeCase cases[] = {{0600, false}, {0640, false}, {0755, false}, {0444, true}, {0400, true}};
    for (const modeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        ASSERT_TRUE(testSupport::writeFile(target, oldContent));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0);
        EXPECT_EQ(checkedSaveFile::targetIsReadOnly(target), c.readOnly);
        {
            checkedSaveFile file(target);
            EXPECT_EQ(saveBytes(file, "new"), !c.readOnly);
            EXPECT_EQ(file.readOnlyTarget(), c.readOnly);
            if (c.readOnly) {
                EXPECT_TRUE(file.errorText().contains("read-only")) << qPrintable(file.errorText());
            }
        }
        EXPECT_EQ(testSupport::readFile(target), c.readOnly ? oldContent : QByteArray("new"));
        if (c.readOnly) {
            checkedSaveFile file(target);
            file.setReplaceReadOnly(true);
            EXPECT_TRUE(saveBytes(file, "new")) << qPrintable(file.errorText());
            EXPECT_EQ(testSupport::readFile(target), QByteArray("new"));
        }
        EXPECT_EQ(modeOf(target), c.mode);
        EXPECT_EQ(filesIn(dir), QStringList {"result.tif"});
        ::chmod(QFile::encodeName(target).constData(), 0600);
    }
    EXPECT_FALSE(checkedSaveFile::targetIsReadOnly(dir + "/missing.tif"));
}

// A library writing by path or descriptor: commit renames what it wrote;
// without commit the target stays as it was.
TEST(checkedSaveFile, aLibraryWritesThroughThePathOrDescriptor)
{
    const QString dir = testSupport::freshDir();
    const QString target = dir + "/lib.bin";
    ASSERT_TRUE(testSupport::writeFile(target, oldContent));
    {
        checkedSaveFile file(target);
        ASSERT_TRUE(file.openForLibrary());
        ASSERT_FALSE(file.temporaryPath().isEmpty());
        EXPECT_NE(file.temporaryPath(), target);
        ASSERT_EQ(::write(file.descriptor(), "abc", 3), 3);
        // Written by name as OpenEXR does (a second descriptor).
        FILE *f = fopen(QFile::encodeName(file.temporaryPath()).constData(), "r+b");
        ASSERT_TRUE(f);
        fseek(f, 3, SEEK_SET);
        fputs("def", f);
        fclose(f);
        EXPECT_TRUE(file.commit()) << qPrintable(file.errorText());
    }
    EXPECT_EQ(testSupport::readFile(target), QByteArray("abcdef"));
    {
        checkedSaveFile file(target);
        ASSERT_TRUE(file.openForLibrary());
        ASSERT_EQ(::write(file.descriptor(), "xyz", 3), 3);
    }
    EXPECT_EQ(testSupport::readFile(target), QByteArray("abcdef"));
    EXPECT_EQ(filesIn(dir), QStringList {"lib.bin"});
}

// Moving a finished file says why it failed, by the system's code: a folder
// in the way, a read-only target; the finished file is gone either way and
// the target stays as it was.
TEST(checkedSaveFile, aFailedMoveGivesTheSystemsCause)
{
    const QString dir = testSupport::freshDir();
    const QString folder = dir + "/folder.jpg";
    const QString readOnly = dir + "/readonly.jpg";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(testSupport::writeFile(readOnly, oldContent));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
    const struct {
        QString target;
        int error;
    } cases[] = {{folder, EISDIR}, {readOnly, EACCES}, {dir + "/missing/x.jpg", ENOENT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const QString finished = dir + "/finished~";
        ASSERT_TRUE(testSupport::writeFile(finished, "new"));
        QString why;
        int error = -1;
        EXPECT_FALSE(checkedSaveFile::moveFinishedFile(finished, c.target, false, &why, &error));
        EXPECT_EQ(error, c.error) << qPrintable(why);
        EXPECT_FALSE(QFile::exists(finished));
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(testSupport::readFile(readOnly), oldContent);

    // A move that works reports no code.
    ASSERT_TRUE(testSupport::writeFile(dir + "/finished~", "new"));
    int error = -1;
    EXPECT_TRUE(checkedSaveFile::moveFinishedFile(dir + "/finished~", dir + "/fine.jpg", false, nullptr, &error));
    EXPECT_EQ(error, 0);
}

// A file name that is a link to the file (a preset kept in a shared folder,
// say) is saved into the file it links to: the link stays a link, and the
// linked file has the new bytes (the link was replaced by a file of its own,
// and the shared file kept the old content). The temporary file goes beside
// the linked file (a rename never crosses file systems) and none is left in
// either folder. A link to nothing is replaced as any missing file would be
// created.
TEST(checkedSaveFile, aLinkedFileIsSavedThroughItsLink)
{
    const QString dir = testSupport::freshDir();
    const QString shared = dir + "/shared";
    const QString mine = dir + "/mine";
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(mine));
    const QString real = shared + "/look.lmsx";
    const struct {
        const char *name;
        QString pointsTo;
    } links[] = {{"absolute.lmsx", real}, {"relative.lmsx", "../shared/look.lmsx"}, {"chained.lmsx", "absolute.lmsx"}};
    for (const auto &link : links) {
        ASSERT_EQ(::symlink(QFile::encodeName(link.pointsTo).constData(),
                            QFile::encodeName(mine + "/" + link.name).constData()),
                  0)
            << link.name;
    }
    int round = 0;
    for (const auto &link : links) {
        SCOPED_TRACE(link.name);
        const QString path = mine + "/" + link.name;
        ASSERT_TRUE(testSupport::writeFile(real, oldContent));
        const QByteArray content = "new " + QByteArray::number(++round);
        checkedSaveFile file(path);
        EXPECT_TRUE(saveBytes(file, content)) << qPrintable(file.errorText());
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        EXPECT_EQ(testSupport::readFile(real), content);
        EXPECT_EQ(filesIn(shared), QStringList {"look.lmsx"});
        EXPECT_EQ(filesIn(mine), (QStringList {"absolute.lmsx", "chained.lmsx", "relative.lmsx"}));
    }

    // A read-only linked file is refused as the file itself would be.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0444), 0);
    {
        checkedSaveFile file(mine + "/absolute.lmsx");
        EXPECT_FALSE(saveBytes(file, "refused"));
        EXPECT_TRUE(file.readOnlyTarget());
    }
    ::chmod(QFile::encodeName(real).constData(), 0644);
    EXPECT_NE(testSupport::readFile(real), QByteArray("refused"));

    // A link to nothing: the name becomes a file of its own.
    const QString dangling = mine + "/gone.lmsx";
    ASSERT_EQ(::symlink(QFile::encodeName(shared + "/missing.lmsx").constData(), QFile::encodeName(dangling).constData()), 0);
    checkedSaveFile file(dangling);
    EXPECT_TRUE(saveBytes(file, "fresh")) << qPrintable(file.errorText());
    EXPECT_EQ(testSupport::readFile(dangling), QByteArray("fresh"));
    EXPECT_EQ(filesIn(shared), QStringList {"look.lmsx"});
}
