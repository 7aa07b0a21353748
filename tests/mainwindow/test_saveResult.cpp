// Saving the result from the window: every format decodes with the expected
// size and depth, the EXIF of the source photo is carried over, a failed
// write (read-only folder, full disk) leaves no file under the final name
// and keeps an older one, and the failure is reported. The end of a save
// (its metadata, its final name) still counts as the save running.

#include "../imageio/writeFailure.h"
#include "hdr/saveResultWorker.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/resultImageWriter.h"
#include "project/processingProject.h"
#include "mainwindow/windowBatch.h"
#include "platform/resourceShortage.h"
#include "panels/postProcessingControl.h"
#include "widgets/saveDialogs.h"
#include "heldExiftool.h"
#include "windowFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <lcms2.h>
#include <tiffio.h>
#include <vector>

#include <unistd.h>

namespace {

const int W = 96, H = 64;

// A result large enough that its writer is still at work when the test acts
// next (the window going, a close).
const int LARGE_W = 3000, LARGE_H = 2000;
bool plantLargeResult(mainWindow &w)
{
    return plantResult(w, LARGE_W, LARGE_H, [](int x, int y, uint16_t *rgb) {
        const size_t i = (size_t(y) * LARGE_W + x) * 3;
        for (int c = 0; c < 3; ++c)
            rgb[c] = uint16_t((i + c) * 7919);
    });
}

void addSourcePhoto(mainWindow &w, const QString &path)
{
    photoInfo_t photo;
    photo.filePath = path;
    photo.included = 1;
    w.project->photos.append(photo);
}

// A source photo in Adobe RGB, its profile in the session, set as the
// project's photo profile (the colour transforms follow it).
void addAdobeRgbPhoto(mainWindow &w, const QString &path)
{
    photoInfo_t photo;
    photo.filePath = path;
    photo.included = 1;
    photo.profilePath = w.project->sessionDirPath() + "/photo_profile.icc";
    ASSERT_TRUE(QFile::copy(processingProject::stockProfilePath("AdobeRGB1998.icc"), photo.profilePath));
    w.project->photos.append(photo);
    ASSERT_TRUE(w.project->setMonitorProfile(photo));
    ASSERT_TRUE(w.project->transformsAreValid());
}

// Waits for the end of a save by processing events (not through a nested
// event loop: an earlier test's automatic run may have asked the application
// to quit, which makes every new event loop return at once).
bool waitForSave(QSignalSpy &ended)
{
    QElapsedTimer t;
    t.start();
    while (ended.isEmpty() && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return !ended.isEmpty();
}

bool saveAndWait(mainWindow &w, const QString &name)
{
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultSlot(false, nullptr, false, name, false);
    if (!waitForSave(ended))
        return false;
    return ended.first().at(0).toBool();
}

QString exiftoolTag(const QString &file, const QString &tag)
{
    QProcess p;
    p.start("exiftool", {"-s3", "-" + tag, file});
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class saveResultTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        options->savingResult.jpegQuality = 95;
        options->savingResult.dpi = 240;
        options->savingResult.tiffBitDepth = 2;
        options->savingResult.transferExif = true;
        options->savingResult.transferExifGPS = true;
    }

    // Whether closing the window now asks "Do you really want to exit?", the
    // question a saved result spares the person. Asked, it is answered No and
    // the window stays (the question is taken out of the messages again); not
    // asked, the window has closed. Only a project with photos is asked
    // about, so one stands in for the close when there is none.
    bool exitQuestionAsked(mainWindow &w)
    {
        const bool standIn = w.project->photos.isEmpty();
        if (standIn)
            addSourcePhoto(w, testSupport::scratchDir() + "/stand-in.jpg");
        const size_t before = messages.size();
        const int answer = messageAnswer;
        messageAnswer = styledMessageBox::No;
        const bool closed = w.close();
        messageAnswer = answer;
        bool asked = false;
        for (size_t i = before; i < messages.size(); ++i)
            asked = asked || messages[i].text == "Do you really want to exit?";
        messages.resize(before);
        if (standIn)
            w.project->photos.removeLast();
        EXPECT_NE(closed, asked);
        return asked;
    }
};

} // namespace

TEST_F(saveResultTest, everyFormatDecodesWithItsSizeAndDepth)
{
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString dir = testSupport::freshDir();
    struct {
        const char *name;
        int tiffBits;
        int depth;
    } cases[] = {{"r.jpg", 1, 8}, {"r.png", 1, 8}, {"r8.tif", 1, 8}, {"r16.tif", 2, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        options->savingResult.tiffBitDepth = c.tiffBits;
        const QString path = dir + "/" + c.name;
        ASSERT_TRUE(saveAndWait(w, path)) << qPrintable(w.saving->lastSaveFailure());
        if (QString(c.name).endsWith(".tif")) {
            TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
            ASSERT_NE(tif, nullptr);
            uint32_t tw = 0, th = 0;
            uint16_t bits = 0, spp = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
            EXPECT_EQ(QSize(int(tw), int(th)), QSize(W, H));
            EXPECT_EQ(bits, c.depth);
            EXPECT_EQ(spp, 3);
            TIFFClose(tif);
        } else {
            QImageReader reader(path);
            EXPECT_EQ(reader.size(), QSize(W, H));
        }
        EXPECT_FALSE(QFile::exists(path + "~"));
        EXPECT_EQ(w.currentResultFileName(), path);
    }
    // The PNG is written as is; the gradient survives (8-bit values).
    const QImage png(dir + "/r.png");
    EXPECT_EQ(qRed(png.pixel(W - 1, 0)), 255);
    EXPECT_EQ(qGreen(png.pixel(0, H - 1)), 255);
    EXPECT_EQ(qBlue(png.pixel(5, 5)), 20000 * 255 / 65535);
    // The result is saved: the window closes without asking.
    EXPECT_FALSE(exitQuestionAsked(w));
}

TEST_F(saveResultTest, exifOfTheSourcePhotoIsCarriedOver)
{
    const QString source = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    if (source.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photo or exiftool missing";
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    addSourcePhoto(w, source);
    addSourcePhoto(w, source);
    const QString dir = testSupport::freshDir();
    for (const char *name : {"e.jpg", "e.tif"}) {
        SCOPED_TRACE(name);
        const QString path = dir + "/" + name;
        ASSERT_TRUE(saveAndWait(w, path)) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_EQ(exiftoolTag(path, "Model"), exiftoolTag(source, "Model"));
        EXPECT_EQ(exiftoolTag(path, "DateTimeOriginal"), exiftoolTag(source, "DateTimeOriginal"));
        EXPECT_EQ(exiftoolTag(path, "XResolution"), "240");
        EXPECT_EQ(exiftoolTag(path, "Software").left(7), "Lumidra");
        if (QString(name).endsWith(".jpg")) { // TIFF has no comment tag
            EXPECT_TRUE(exiftoolTag(path, "Comment").startsWith("HDR created and tone mapped with Lumidra"));
        }
    }
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// A result saved twice into folders and under names a photographer may
// choose (spaces, other scripts, a leading "-", a "%" before a letter, which
// exiftool reads as part of a name pattern), from a photo whose folder holds
// such a "%" too: each file carries the photo's EXIF, nothing else appears
// in its folder and no message is shown.
TEST_F(saveResultTest, unusualNamesCarryTheExifEverySave)
{
    const QString photo = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    if (photo.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photo or exiftool missing";
    const QString dir = testSupport::freshDir("unusual");
    ASSERT_TRUE(QDir().mkpath(dir + "/photos 20%dark"));
    const QString source = dir + "/photos 20%dark/IMG %e.jpg";
    ASSERT_TRUE(QFile::copy(photo, source));
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    addSourcePhoto(w, source);
    const char *const names[] = {"Fotos für Öl/-Ergebnis 1.jpg", "100%done/r.tif", "100%done/r.jpg",
                                 "plain/%d%f 50%.tif"};
    for (const char *name : names) {
        const QString path = dir + "/" + QString::fromUtf8(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        for (int save = 1; save <= 2; ++save) {
            SCOPED_TRACE(QString("%1, save %2").arg(QString::fromUtf8(name)).arg(save).toStdString());
            ASSERT_TRUE(saveAndWait(w, path)) << qPrintable(w.saving->lastSaveFailure());
            EXPECT_EQ(exiftoolTag(path, "Model"), "Canon EOS 40D");
            EXPECT_EQ(exiftoolTag(path, "XResolution"), "240");
        }
    }
    EXPECT_EQ(QDir(dir + "/100%done").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"r.jpg", "r.tif"}));
    EXPECT_EQ(QDir(dir + "/plain").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"%d%f 50%.tif"});
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"100%done", QString::fromUtf8("Fotos für Öl"), "photos 20%dark", "plain"}));
    EXPECT_EQ(testSupport::readFile(source), testSupport::readFile(photo)) << "the photo is only read";
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

TEST_F(saveResultTest, failedWritesLeaveNoFileAndKeepTheOldOne)
{
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    // A read-only folder: nothing appears, the failure is shown.
    const QString locked = writeFailure::readOnlyFolder(testSupport::freshDir("locked") + "/locked");
    const QString lockedName = locked + "/r.jpg";
    EXPECT_FALSE(saveAndWait(w, lockedName));
    EXPECT_FALSE(QFile::exists(lockedName));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
    EXPECT_TRUE(messages[0].text.startsWith("Cannot write file:"));
    EXPECT_TRUE(exitQuestionAsked(w)) << "nothing was saved: closing asks";

    // A full disk (file-size limit) over an older result: it stays as it was.
    const QString dir = testSupport::freshDir("full");
    for (const char *name : {"old.jpg", "old.tif", "old.png"}) {
        SCOPED_TRACE(name);
        messages.clear();
        const QString path = dir + "/" + name;
        ASSERT_TRUE(testSupport::writeFile(path, "older result"));
        {
            writeFailure::fileSizeLimit limit(64);
            EXPECT_FALSE(saveAndWait(w, path));
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("older result"));
        EXPECT_EQ(messages.size(), 1u);
    }
    const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_EQ(left, QStringList({"old.jpg", "old.png", "old.tif"}));
}

// A failed save names what the system said: a folder in the way or a full
// disk are not blamed on the permissions; a read-only file is.
TEST_F(saveResultTest, failureMessagesNameTheirCause)
{
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString dir = testSupport::freshDir("causes");
    enum way_t { folderInTheWay, fullDisk, readOnlyFile };
    const struct {
        way_t way;
        const char *name;
        QString cause;
    } cases[] = {
        {folderInTheWay, "folder.jpg", QString::fromLocal8Bit(strerror(EISDIR))},
        {fullDisk, "full.tif", "The file-size limit of this process (ulimit -f) is reached."},
        {fullDisk, "full.jpg", "The file-size limit of this process (ulimit -f) is reached."},
        {readOnlyFile, "readonly.png", "You may not have the required permissions."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        const QString path = dir + "/" + c.name;
        if (c.way == folderInTheWay) {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        if (c.way == readOnlyFile) {
            ASSERT_TRUE(testSupport::writeFile(path, "older result"));
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
        }
        {
            writeFailure::fileSizeLimit limit(c.way == fullDisk ? 64 : RLIM_INFINITY);
            EXPECT_FALSE(saveAndWait(w, path));
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
        const QString first = messages[0].text.section('\n', 0, 0);
        EXPECT_TRUE(first.startsWith("Cannot write file: " + QDir::toNativeSeparators(path) + ". "))
            << qPrintable(messages[0].text);
        EXPECT_TRUE(first.endsWith(c.cause + (c.cause.endsWith('.') ? "" : "."))) << qPrintable(messages[0].text);
        if (c.way != readOnlyFile) {
            EXPECT_FALSE(messages[0].text.contains("permissions")) << qPrintable(messages[0].text);
        }
        EXPECT_FALSE(QFile::exists(path + "~"));
    }
    EXPECT_TRUE(QFileInfo(dir + "/folder.jpg").isDir());
    EXPECT_FALSE(QFile::exists(dir + "/full.tif"));
    EXPECT_EQ(testSupport::readFile(dir + "/readonly.png"), QByteArray("older result"));
}

// When exiftool cannot rewrite the result (here a file-size limit that the
// pixels fit under, the pixels with the metadata not), the result is kept
// and the window says that the EXIF transfer failed.
TEST_F(saveResultTest, aFailedExifTransferIsShown)
{
    const QString source = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    if (source.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photo or exiftool missing";
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    addSourcePhoto(w, source);
    // exiftool takes the limit with it when it starts; the window's own
    // writes are not limited.
    {
        writeFailure::fileSizeLimit limit(rlim_t(W) * H * 6 + 1024);
        delete w.project->exiftool;
        w.project->exiftool = new exiftoolDaemon;
        ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
    }
    const QString path = testSupport::freshDir("exif") + "/lost.tif";
    EXPECT_TRUE(saveAndWait(w, path)) << qPrintable(w.saving->lastSaveFailure());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Warning));
    // The message names the cause after its first sentence: exiftool's own
    // words on the file it could not write.
    EXPECT_TRUE(messages[0].text.startsWith("EXIF transfer failed. exiftool did not write "))
        << qPrintable(messages[0].text);
    EXPECT_GE(QFileInfo(path).size(), qint64(W) * H * 6) << "the pixels are kept";
    EXPECT_TRUE(exiftoolTag(path, "Model").isEmpty());
    EXPECT_FALSE(QFile::exists(path + "~"));
}

// A result saved to a name that is a link to a file kept elsewhere (a
// shared folder) goes into that file: the link stays a link, the linked file
// gets the picture with its metadata, nothing of the save is left in either
// folder. A link to nothing is replaced by the result. A failed save through
// a link (a read-only linked file or folder, a full disk) leaves the linked
// file and the link as they were.
TEST_F(saveResultTest, aResultSavedToALinkGoesIntoTheLinkedFile)
{
    const bool exiftool = !QStandardPaths::findExecutable("exiftool").isEmpty();
    if (!exiftool)
        std::printf("exiftool not found: the metadata of the saved files is not checked\n");
    options->savingResult.transferExif = exiftool;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString dir = testSupport::freshDir("links");
    const QString shared = dir + "/shared", mine = dir + "/mine", lockedMine = dir + "/lockedMine";
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(mine) && QDir().mkpath(lockedMine));
    // A photo of a known camera whose tags the results take over.
    const QString source = dir + "/source.jpg";
    QImage photo(16, 16, QImage::Format_RGB32);
    photo.fill(Qt::gray);
    ASSERT_TRUE(photo.save(source));
    if (exiftool) {
        QProcess e;
        e.start("exiftool", {"-overwrite_original", "-Model=Link Camera", source});
        ASSERT_TRUE(e.waitForFinished(30000));
        ASSERT_EQ(exiftoolTag(source, "Model"), "Link Camera");
    }
    addSourcePhoto(w, source);

    auto link = [](const QString &to, const QString &at) {
        return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()) == 0;
    };
    auto linkText = [](const QString &at) {
        char text[4096];
        const ssize_t n = ::readlink(QFile::encodeName(at).constData(), text, sizeof text);
        return n < 0 ? QString() : QFile::decodeName(QByteArray(text, int(n)));
    };
    const QByteArray older = "older result";
    enum kind_t { intoFile, toNothing, readOnlyFile, readOnlyFolder, fullDisk };
    struct row_t {
        const char *what;
        QString name;     // the name saved to (a link)
        QString pointsTo; // what the link holds
        QString linked;   // the file it names in the end ("" for none)
        kind_t kind;
    };
    std::vector<row_t> rows = {
        {"absolute link", mine + "/abs.jpg", shared + "/abs.jpg", shared + "/abs.jpg", intoFile},
        {"relative link", mine + "/rel.jpg", "../shared/rel.jpg", shared + "/rel.jpg", intoFile},
        {"link to a link", mine + "/chain.jpg", "abs.jpg", shared + "/abs.jpg", intoFile},
        {"TIFF through a link", mine + "/t.tif", shared + "/t.tif", shared + "/t.tif", intoFile},
        {"PNG through a link", mine + "/p.png", "../shared/p.png", shared + "/p.png", intoFile},
        // The save's temporary and lock files go beside the linked file, so
        // the link's own folder needs no room for them.
        {"link in a read-only folder", lockedMine + "/locked.jpg", shared + "/locked.jpg", shared + "/locked.jpg",
         intoFile},
        {"link to nothing", mine + "/gone.jpg", shared + "/missing.jpg", QString(), toNothing},
        {"read-only linked file", mine + "/ro.jpg", shared + "/ro.jpg", shared + "/ro.jpg", readOnlyFile},
        {"full disk", mine + "/full.tif", shared + "/full.tif", shared + "/full.tif", fullDisk},
    };
    // A folder's mode does not stop root.
    const QString lockedShared = dir + "/lockedShared";
    const bool folderModesHold = geteuid() != 0;
    if (folderModesHold)
        rows.push_back({"linked file in a read-only folder", mine + "/kept.jpg", lockedShared + "/kept.jpg",
                        lockedShared + "/kept.jpg", readOnlyFolder});
    else
        std::printf("run as root: a read-only linked folder is not tried\n");
    ASSERT_TRUE(QDir().mkpath(lockedShared));
    for (const row_t &r : rows) {
        if (!r.linked.isEmpty() && !QFileInfo::exists(r.linked)) {
            ASSERT_TRUE(testSupport::writeFile(r.linked, older));
        }
        ASSERT_TRUE(link(r.pointsTo, r.name)) << r.what;
    }
    ASSERT_TRUE(QFile::setPermissions(shared + "/ro.jpg", QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    ASSERT_TRUE(QFile::setPermissions(lockedMine, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(lockedShared, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        messages.clear();
        bool saved = false;
        {
            writeFailure::fileSizeLimit limit(r.kind == fullDisk ? 64 : RLIM_INFINITY);
            saved = saveAndWait(w, r.name);
        }
        const QString written = r.kind == toNothing ? r.name : r.linked;
        if (r.kind == toNothing) {
            EXPECT_FALSE(QFileInfo(r.name).isSymLink()) << "the link to nothing is replaced";
            EXPECT_FALSE(QFileInfo::exists(r.pointsTo)) << "nothing is made where it pointed";
        } else {
            EXPECT_TRUE(QFileInfo(r.name).isSymLink()) << "the link stays a link";
            EXPECT_EQ(linkText(r.name), r.pointsTo) << "the link still points where it did";
        }
        if (r.kind == readOnlyFile || r.kind == readOnlyFolder || r.kind == fullDisk) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(testSupport::readFile(r.linked), older);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
            EXPECT_TRUE(messages[0].text.startsWith("Cannot write file: " + QDir::toNativeSeparators(r.name)))
                << qPrintable(messages[0].text);
            continue;
        }
        ASSERT_TRUE(saved) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_TRUE(messages.empty()) << qPrintable(messages.empty() ? QString() : messages[0].text);
        EXPECT_EQ(w.currentResultFileName(), r.name) << "the result is known by the name it was saved to";
        if (r.name.endsWith(".tif")) {
            TIFF *tif = TIFFOpen(QFile::encodeName(written).constData(), "r");
            ASSERT_NE(tif, nullptr) << "the linked file is no TIFF";
            uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
            TIFFClose(tif);
            EXPECT_EQ(QSize(int(tw), int(th)), QSize(W, H));
        } else {
            QImageReader reader(written);
            EXPECT_EQ(reader.size(), QSize(W, H)) << qPrintable(reader.errorString());
        }
        if (exiftool && !r.name.endsWith(".png")) {
            EXPECT_EQ(exiftoolTag(written, "Model"), "Link Camera");
            EXPECT_EQ(exiftoolTag(written, "Software").left(7), "Lumidra");
        }
    }
    QFile::setPermissions(lockedMine, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(lockedShared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(shared + "/ro.jpg", QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Nothing of the saves (temporary, "~" or lock files) beside the linked
    // files or the links.
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    EXPECT_EQ(QDir(shared).entryList(files),
              (QStringList{"abs.jpg", "full.tif", "locked.jpg", "p.png", "rel.jpg", "ro.jpg", "t.tif"}));
    QStringList links {"abs.jpg", "chain.jpg", "full.tif", "gone.jpg", "p.png", "rel.jpg", "ro.jpg", "t.tif"};
    if (folderModesHold)
        links << "kept.jpg";
    links.sort();
    EXPECT_EQ(QDir(mine).entryList(files), links);
    EXPECT_EQ(QDir(lockedMine).entryList(files), QStringList{"locked.jpg"});
    EXPECT_EQ(QDir(lockedShared).entryList(files), folderModesHold ? QStringList{"kept.jpg"} : QStringList());
}

TEST_F(saveResultTest, automaticRunFailureEndsWithNonZeroCode)
{
    startParams.autoProcess = true;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString locked = writeFailure::readOnlyFolder(testSupport::freshDir("locked") + "/locked");
    w.saving->setLastResultName(locked + "/auto.tif");
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultNoDialog();
    ASSERT_TRUE(waitForSave(ended));
    EXPECT_FALSE(ended.first().at(0).toBool());
    EXPECT_NE(w.automatic->requestedExitCode(), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(QFile::exists(w.saving->lastResultName()));
}

TEST_F(saveResultTest, batchStepChoosesAFreeNameInsideTheOutputFolder)
{
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString dir = testSupport::freshDir("batch");
    // Each case is a run of its own: within one run a task's results never
    // replace another task's, which is not what this test is about.
    auto newRun = [&](int type, bool overwrite) {
        batchRunOptions_t options;
        options.formatCode = type;
        options.overwriteExisting = overwrite;
        options.jpegQuality = 80;
        options.transferExif = false;
        options.outputToInputFolder = false;
        options.outputFolder = dir;
        w.batchStep->beginRun(options);
        w.batchStep->task.outputFolder = dir;
        w.batchStep->task.taskName = "../escape/IMG_1";
    };
    // The name is made safe as one file name (no folders, no leading dots).
    const QString base = dir + "/_escape_IMG_1";
    ASSERT_TRUE(testSupport::writeFile(base + ".jpg", "taken"));
    ASSERT_TRUE(testSupport::writeFile(base + "_1.lmpx", "taken"));

    struct {
        int type;
        const char *expected; // "" = nothing written
    } cases[] = {{0, "_2.jpg"}, {1, ".tif"}, {2, ".png"}, {21, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        newRun(c.type, false);
        w.batchStep->clearLog();
        if (!*c.expected) {
            // "No tone mapping" writes the merged HDR image alone: a task
            // whose merge saved none fails, one whose merge saved it ends.
            QString message;
            EXPECT_FALSE(w.batchStep->processBatchTask(QString(), false, &message));
            EXPECT_TRUE(message.startsWith("Nothing was saved")) << qPrintable(message);
            w.batchStep->hdrFileSaved(dir + "/merged.exr");
            EXPECT_TRUE(w.batchStep->processBatchTask(QString(), false, nullptr));
            EXPECT_TRUE(w.batchStep->logLines().join("").contains("Skipping tone mapping"));
            continue;
        }
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        ASSERT_TRUE(w.batchStep->processBatchTask(QString(), false, nullptr));
        ASSERT_TRUE(waitForSave(ended));
        EXPECT_EQ(w.saving->lastResultName(), base + c.expected);
        EXPECT_TRUE(QFile::exists(base + c.expected));
        EXPECT_TRUE(w.batchStep->logLines().join("").contains("Saved as")) << qPrintable(w.batchStep->logLines().join("\n"));
        // The save's end is kept for the batch, which waits only afterwards.
        EXPECT_TRUE(w.batchStep->stepEnded());
        QString why;
        EXPECT_TRUE(w.batchStep->waitForStep(&why)) << qPrintable(why);
    }
    // Nothing left the output folder.
    EXPECT_FALSE(QFile::exists(testSupport::scratchDir() + "/escape"));

    // With the overwrite flag the first names are taken where they hold
    // results of this program (exiftool reads their mark): the two files
    // "taken" are the photographer's and stay, the JPEG result of "_2"
    // saved above is replaced; an earlier result under the first name is
    // replaced as well.
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const auto saveOverwriting = [&] {
        newRun(0, true);
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        return w.batchStep->processBatchTask(QString(), false, nullptr) && waitForSave(ended);
    };
    ASSERT_TRUE(saveOverwriting());
    EXPECT_EQ(w.saving->lastResultName(), base + "_2.jpg");
    EXPECT_EQ(testSupport::readFile(base + ".jpg"), QByteArray("taken"));
    EXPECT_EQ(testSupport::readFile(base + "_1.lmpx"), QByteArray("taken"));
    EXPECT_FALSE(QFile::exists(base + "_3.jpg"));
    ASSERT_TRUE(QFile::remove(base + ".jpg"));
    const std::vector<uint16_t> earlier(16 * 12 * 3, 30000);
    ASSERT_TRUE(writeResultImage(base + ".jpg", 16, 12, earlier.data(), resultSaveOptions_t()));
    ASSERT_TRUE(saveOverwriting());
    EXPECT_EQ(w.saving->lastResultName(), base + ".jpg");
    EXPECT_EQ(QImage(base + ".jpg").size(), QSize(W, H));
    EXPECT_TRUE(messages.empty());
}

// A result is saved under every name a folder takes, up to 255 bytes in
// one-, two- and three-byte characters: new, over an older file, a second
// time over the first, through a link in another folder, and by a batch
// task whose name is a link to it (the earlier result kept meanwhile and let
// go once the task has ended). Nothing of the saves stays beside the file.
TEST_F(saveResultTest, theLongestNamesAreSavedEveryWay)
{
    options->savingResult.transferExif = false;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString links = testSupport::freshDir("longLinks");
    const QString link = links + "/link.jpg";
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    auto decodes = [](const QString &file) { return QImageReader(file).size() == QSize(W, H); };
    // Each name in a folder of its own.
    QStringList names;
    for (const int bytes : {200, 253, 254, 255})
        for (const int charBytes : {1, 2, 3})
            names << testSupport::nameOfBytes(bytes, charBytes);
    const auto folderOf = [](int i) { return testSupport::scratchDir() + QStringLiteral("/long%1").arg(i); };
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names[i], dir = folderOf(i);
        SCOPED_TRACE(testing::Message() << QFile::encodeName(name).size() << " bytes: " << name.left(3).toStdString());
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + "/" + name;
        ASSERT_TRUE(saveAndWait(w, path)) << "new";
        EXPECT_TRUE(decodes(path));
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(testSupport::writeFile(path, "older"));
        ASSERT_TRUE(saveAndWait(w, path)) << "over an older file";
        EXPECT_TRUE(decodes(path));
        ASSERT_TRUE(saveAndWait(w, path)) << "a second time";
        EXPECT_TRUE(decodes(path));
        EXPECT_EQ(QDir(dir).entryList(files), QStringList {name});

        ASSERT_TRUE(testSupport::writeFile(path, "older"));
        ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
        ASSERT_TRUE(saveAndWait(w, link)) << "through a link";
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(decodes(path));
        EXPECT_EQ(QDir(dir).entryList(files), QStringList {name});
        EXPECT_EQ(QDir(links).entryList(files), QStringList {"link.jpg"});
        ASSERT_TRUE(QFile::remove(link));
    }

    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool not installed: the batch's saves are not tried";
    // Each name holds a result of this program (saved above): a batch task
    // whose name is a link to it writes over it.
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names[i], dir = folderOf(i);
        SCOPED_TRACE(testing::Message() << QFile::encodeName(name).size() << " bytes: " << name.left(3).toStdString());
        const QString path = dir + "/" + name;
        ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
        batchRunOptions_t run;
        run.formatCode = 0;
        run.overwriteExisting = true;
        run.jpegQuality = 80;
        run.transferExif = false;
        run.outputToInputFolder = false;
        run.outputFolder = links;
        w.batchStep->beginRun(run);
        w.batchStep->task.outputFolder = links;
        w.batchStep->task.taskName = "link";
        w.batchStep->clearLog();
        const QByteArray earlier = testSupport::readFile(path);
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        ASSERT_TRUE(w.batchStep->processBatchTask(QString(), false, nullptr));
        ASSERT_TRUE(waitForSave(ended));
        QString why;
        EXPECT_TRUE(w.batchStep->waitForStep(&why)) << qPrintable(why);
        const QString log = w.batchStep->logLines().join("\n");
        EXPECT_EQ(w.saving->lastResultName(), link) << qPrintable(log);
        EXPECT_TRUE(log.contains("Saved as")) << qPrintable(log);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(decodes(path));
        EXPECT_NE(testSupport::readFile(path), earlier);
        // The earlier result waits under a hidden name until the task has
        // ended.
        EXPECT_EQ(QDir(dir).entryList(files).size(), 2) << qPrintable(QDir(dir).entryList(files).join(", "));
        w.batchStep->keepTaskFiles();
        EXPECT_EQ(QDir(dir).entryList(files), QStringList {name});
        EXPECT_EQ(QDir(links).entryList(files), QStringList {"link.jpg"});
        ASSERT_TRUE(QFile::remove(link));
    }
}

// A window that goes while its result is being written waits for the writer
// (the project it reads goes with the window) and leaves nothing under the
// name, not even the temporary file.
TEST_F(saveResultTest, aWindowGoingDuringASaveWaitsAndLeavesNoFile)
{
    const QString path = testSupport::freshDir("going") + "/result.tif";
    {
        mainWindow w;
        ASSERT_TRUE(plantLargeResult(w));
        w.saving->saveResultSlot(false, nullptr, false, path, false);
        ASSERT_TRUE(w.saving->isRunning());
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + "~"));
    EXPECT_TRUE(messages.empty());
    // The save's busy cursor went with it: the program's next window (or the
    // host a plug-in session returns to) is not left showing one.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

TEST_F(saveResultTest, closingDuringASaveWaitsForItsFile)
{
    const QString path = testSupport::freshDir("closing") + "/result.tif";
    mainWindow w;
    ASSERT_TRUE(plantLargeResult(w));
    w.show();
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultSlot(false, nullptr, false, path, false);
    ASSERT_TRUE(w.saving->isRunning());

    // The close comes while the writer is at work: the window stays until
    // the file is written, then goes by itself.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(waitForSave(ended));
    EXPECT_TRUE(ended.first().at(0).toBool());
    QElapsedTimer t;
    t.start();
    while (w.isVisible() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(w.isVisible());
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_NE(tif, nullptr) << "the result was not written";
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
    TIFFClose(tif);
    EXPECT_EQ(tw, uint32_t(LARGE_W));
    EXPECT_EQ(th, uint32_t(LARGE_H));
    EXPECT_FALSE(QFile::exists(path + "~"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(saveResultTest, exportWritesTheSessionTiffAndStartsTheEditor)
{
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    ASSERT_FALSE(w.project->sessionDirPath().isEmpty());
    const QString dir = testSupport::freshDir("editor");
    const QString marker = dir + "/opened.txt";
    const QString script = dir + "/editor.sh";
    // The editor writes its marker under another name and renames it: the
    // test never reads a marker the shell has created but not yet written.
    ASSERT_TRUE(testSupport::writeFile(
        script, QString("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(marker).toUtf8()));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    options->externalEditor.enabled = true;
    options->externalEditor.path = script;
    options->externalEditor.args = "\"%R\"";
    options->externalEditor.bitDepth = 2;
    options->externalEditor.transferExif = false;
    const QString expected = w.project->sessionDirPath() + "/Lumidra_export.tif";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(marker);
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        w.saving->exportToExternalEditorSlot();
        ASSERT_TRUE(waitForSave(ended));
        EXPECT_TRUE(ended.first().at(0).toBool());
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(marker) && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(QString::fromUtf8(testSupport::readFile(marker)), QDir::toNativeSeparators(expected));
        TIFF *tif = TIFFOpen(QFile::encodeName(expected).constData(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t bits = 0;
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        EXPECT_EQ(bits, 16);
        TIFFClose(tif);
    }
    EXPECT_TRUE(messages.empty());
    // An export is not the saved result: closing asks.
    EXPECT_TRUE(exitQuestionAsked(w));
}

// The export's file lives in the session folder, which goes when the program
// ends. "Save as" after an export proposed that very file: a result saved
// under the proposal was lost at exit. The proposal stays what it was before
// the export.
TEST_F(saveResultTest, saveAsAfterAnExportProposesNoSessionFile)
{
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString photos = testSupport::freshDir("exportedPhotos");
    addSourcePhoto(w, photos + "/scene.hdr");
    options->savingResult.saveToSourceDirByDefault = true;
    options->externalEditor.enabled = true;
    options->externalEditor.path = "/bin/true";
    options->externalEditor.args = "\"%R\"";
    QStringList proposals;
    fileDialogs::setHook([&proposals](const fileDialogs::request_t &r) {
        proposals << r.start;
        return QStringList(); // cancelled
    });
    w.saving->saveResultAsSlot();
    ASSERT_EQ(proposals.size(), 1);
    EXPECT_EQ(QFileInfo(proposals[0]).absolutePath(), photos);

    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->exportToExternalEditorSlot();
    ASSERT_TRUE(waitForSave(ended));
    ASSERT_TRUE(ended.first().at(0).toBool());
    ASSERT_TRUE(QFileInfo::exists(w.project->sessionDirPath() + "/Lumidra_export.tif"));

    w.saving->saveResultAsSlot();
    ASSERT_EQ(proposals.size(), 2);
    EXPECT_FALSE(proposals[1].contains("Lumidra_export")) << proposals[1].toStdString();
    EXPECT_EQ(proposals[1].toStdString(), proposals[0].toStdString());
}

namespace {

// The embedded colour profile of a saved file (through exiftool).
QByteArray embeddedProfile(const QString &file)
{
    QProcess p;
    p.start("exiftool", {"-icc_profile", "-b", file});
    if (!p.waitForFinished(30000))
        return QByteArray();
    return p.readAllStandardOutput();
}

// 8- or 16-bit RGB of a saved TIFF or JPEG as doubles 0..1.
std::vector<double> savedPixels(const QString &file, int *width, int *height)
{
    std::vector<double> rgb;
    if (file.endsWith(".tif")) {
        TIFF *tif = TIFFOpen(QFile::encodeName(file).constData(), "r");
        if (!tif)
            return rgb;
        uint32_t w = 0, h = 0;
        uint16_t bits = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < h; ++y) {
            TIFFReadScanline(tif, row.data(), y, 0);
            for (size_t i = 0; i < size_t(w) * 3; ++i)
                rgb.push_back(bits == 16 ? reinterpret_cast<uint16_t *>(row.data())[i] / 65535.0 : row[i] / 255.0);
        }
        TIFFClose(tif);
        *width = int(w);
        *height = int(h);
        return rgb;
    }
    const QImage image = QImage(file).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            rgb.insert(rgb.end(), {qRed(c) / 255.0, qGreen(c) / 255.0, qBlue(c) / 255.0});
        }
    *width = image.width();
    *height = image.height();
    return rgb;
}

// CIE Lab (D50) of RGB values in the given profile.
std::vector<cmsCIELab> toLab(const QByteArray &profile, const std::vector<double> &rgb)
{
    std::vector<cmsCIELab> lab(rgb.size() / 3);
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = in ? cmsCreateTransform(in, TYPE_RGB_DBL, labProfile, TYPE_Lab_DBL,
                                               INTENT_RELATIVE_COLORIMETRIC, 0)
                         : nullptr;
    if (t) {
        cmsDoTransform(t, rgb.data(), lab.data(), cmsUInt32Number(lab.size()));
        cmsDeleteTransform(t);
    } else {
        lab.clear();
    }
    cmsCloseProfile(labProfile);
    if (in)
        cmsCloseProfile(in);
    return lab;
}

} // namespace

// With colour management on, a result converted to sRGB (sRGB profile
// embedded) and one kept in the photo's own profile (that profile embedded)
// show the same colours: a chart of saturated and neutral patches agrees
// within a small colour difference once both are read through their
// embedded profiles.
TEST_F(saveResultTest, srgbAndOwnProfileGiveTheSameColours)
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool missing";
    options->colorManagement.enabled = true;
    options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    options->colorManagement.inputProfile = 2;   // Adobe RGB (1998)
    options->colorManagement.outputProfile = 1;
    options->savingResult.transferExif = false;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    // A 6 x 4 chart of 16 x 16 patches in Adobe RGB, some outside sRGB's gamut
    // edge only slightly (the conversion may clip those a little).
    const uint16_t chart[24][3] = {
        {30000, 20000, 15000}, {50000, 38000, 32000}, {22000, 30000, 42000}, {24000, 28000, 16000},
        {32000, 32000, 48000}, {30000, 50000, 44000}, {52000, 30000, 10000}, {18000, 22000, 44000},
        {48000, 22000, 24000}, {20000, 12000, 24000}, {40000, 46000, 14000}, {54000, 40000, 10000},
        {12000, 14000, 36000}, {22000, 36000, 18000}, {42000, 14000, 14000}, {56000, 50000, 8000},
        {46000, 22000, 38000}, {8000, 30000, 40000}, {62000, 62000, 62000}, {48000, 48000, 48000},
        {36000, 36000, 36000}, {24000, 24000, 24000}, {14000, 14000, 14000}, {5000, 5000, 5000}};
    auto *rgb = static_cast<uint16_t *>(w.project->outputImage.levels[0].data);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            std::copy_n(chart[(y / 16) * 6 + x / 16], 3, rgb + (size_t(y) * W + x) * 3);
    ASSERT_NO_FATAL_FAILURE(addAdobeRgbPhoto(w, testSupport::scratchDir() + "/photo.jpg"));
    const photoInfo_t photo = w.project->photos.last();

    const QByteArray srgbProfile = testSupport::readFile(processingProject::stockProfilePath("sRGB.icm"));
    const QByteArray ownProfile = testSupport::readFile(photo.profilePath);
    const QString dir = testSupport::freshDir("colour");
    for (const char *suffix : {".tif", ".jpg"}) {
        SCOPED_TRACE(suffix);
        const bool tiff = QString(suffix) == ".tif";
        options->savingResult.tiffBitDepth = 2;
        std::vector<cmsCIELab> lab[2];
        std::vector<double> numbers[2];
        for (int convert : {1, 0}) {
            options->savingResult.convertToSrgb = convert == 1;
            const QString path = dir + (convert ? "/srgb" : "/own") + suffix;
            ASSERT_TRUE(saveAndWait(w, path)) << qPrintable(w.saving->lastSaveFailure());
            const QByteArray embedded = embeddedProfile(path);
            EXPECT_TRUE(embedded == (convert ? srgbProfile : ownProfile)) << "the embedded profile";
            int sw = 0, sh = 0;
            numbers[convert] = savedPixels(path, &sw, &sh);
            ASSERT_EQ(QSize(sw, sh), QSize(W, H));
            lab[convert] = toLab(embedded, numbers[convert]);
            ASSERT_EQ(lab[convert].size(), size_t(W) * H);
        }
        // The two files differ in their numbers but not in their colours.
        // Patches outside sRGB's gamut are clipped by the conversion (a
        // sample at 0 or at the maximum in the sRGB file): not judged.
        double worst = 0;
        QString each;
        int judged = 0;
        for (int patch = 0; patch < 24; ++patch) {
            const size_t centre = size_t((patch / 6) * 16 + 8) * W + size_t((patch % 6) * 16 + 8);
            bool clipped = false;
            for (int c = 0; c < 3; ++c) {
                const double v = numbers[1][centre * 3 + c];
                clipped = clipped || v <= 0.001 || v >= 0.999;
            }
            if (clipped && patch < 18)
                continue;
            ++judged;
            const double d = cmsDeltaE(&lab[0][centre], &lab[1][centre]);
            worst = std::max(worst, d);
            each += QString(" %1:%2 (L %3/%4)").arg(patch).arg(d, 0, 'f', 2).arg(lab[0][centre].L, 0, 'f', 1).arg(lab[1][centre].L, 0, 'f', 1);
        }
        EXPECT_LT(worst, tiff ? 1.0 : 2.5) << qPrintable(each);
        EXPECT_GE(judged, 20);
        // The conversion did happen: a saturated green patch has other numbers.
        const size_t green = (size_t(8) * W + (5 * 16 + 8)) * 3;
        EXPECT_GT(std::abs(numbers[0][green] - numbers[1][green]) + std::abs(numbers[0][green + 2] - numbers[1][green + 2]),
                  0.02);
    }
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// A save converted to sRGB when memory runs short: whichever large buffer
// of the save is refused, the save ends with "Not enough memory!" (not a
// failed conversion, nor a file that could not be written), the older file
// under the name and the project's result stay as they were, and nothing of
// the attempt is left; the same save with the memory there writes the
// converted picture. A PNG and a resized JPEG ask the cap for their 8-bit
// image too, the resized JPEG once more for the resized one, the PNG once
// more for its writer's memory (asked before libpng starts).
TEST_F(saveResultTest, aSaveToSrgbShortOfMemorySaysSoAndKeepsTheOlderFile)
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool missing";
    options->colorManagement.enabled = true;
    options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    options->colorManagement.outputProfile = 1;
    options->savingResult.transferExif = false;
    options->savingResult.convertToSrgb = true;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    ASSERT_NO_FATAL_FAILURE(addAdobeRgbPhoto(w, testSupport::scratchDir() + "/photo.jpg"));
    const auto resultNow = [&] {
        return QByteArray(static_cast<const char *>(w.project->outputImage.levels[0].data), W * H * 3 * 2);
    };
    const QByteArray result = resultNow();
    const QByteArray srgb = testSupport::readFile(processingProject::stockProfilePath("sRGB.icm"));
    const QString dir = testSupport::freshDir("srgbShort");
    // A resized JPEG is saved through "Save as", its options dialog's resize
    // group set to half the width, and the older file replaced when asked.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<saveResult *>(QApplication::activeModalWidget());
        if (!dialog || probe::findAll<saveOptsJpeg>(*dialog).isEmpty())
            return;
        probe::find<QGroupBox>(*dialog, "resizeGroup")->setChecked(true);
        probe::find<QSpinBox>(*dialog, "resizeWidth")->setValue(W / 2);
        dialog->saveSlot();
    });
    const auto save = [&](const QString &path, bool resized) {
        if (!resized)
            return saveAndWait(w, path);
        dialogAnswer = QStringList{path};
        messageAnswer = styledMessageBox::Yes;
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        answer.start(20);
        w.saving->saveResultAsSlot();
        const bool done = waitForSave(ended);
        answer.stop();
        messageAnswer = styledMessageBox::Ok;
        const size_t asked = messages.size();
        messages.erase(std::remove_if(messages.begin(), messages.end(),
                                      [](const shownMessage_t &m) { return m.text.contains("already exists"); }),
                       messages.end());
        EXPECT_EQ(asked - messages.size(), 1u) << "replacing the older file was asked";
        return done && ended.first().at(0).toBool();
    };
    const struct {
        const char *name;
        bool resized;
        QSize size;   // of the picture written (a 16-bit TIFF: not read here)
        int refusals; // the large buffers the save asks the cap for
    } cases[] = {
        {"result.tif", false, QSize(), 1},
        {"result.jpg", false, QSize(W, H), 1},
        {"result.png", false, QSize(W, H), 3},
        {"resized.jpg", true, QSize(W / 2, H / 2), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.name;
        ASSERT_TRUE(testSupport::writeFile(path, "older result"));
        int refusals = 0;
        for (int nth = 1;; nth++) {
            SCOPED_TRACE(nth);
            ASSERT_LT(nth, 20) << "the save never ran without a refusal";
            messages.clear();
            const quint64 shortages = resourceShortageCount();
            simulateResourceShortage(resourceKind_t::memory, nth, false);
            const bool saved = save(path, c.resized);
            simulateResourceShortage(resourceKind_t::memory, 0);
            if (resourceShortageCount() == shortages) {
                // Every buffer the save asks for was there.
                EXPECT_TRUE(saved) << qPrintable(w.saving->lastSaveFailure());
                if (c.size.isValid()) {
                    EXPECT_EQ(QImageReader(path).size(), c.size);
                }
                EXPECT_TRUE(embeddedProfile(path) == srgb) << "the embedded profile";
                EXPECT_EQ(messages.size(), 0u);
                break;
            }
            refusals++;
            EXPECT_FALSE(saved);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
            EXPECT_TRUE(messages[0].text.endsWith("\nNot enough memory!")) << qPrintable(messages[0].text);
            EXPECT_EQ(testSupport::readFile(path), QByteArray("older result"));
            EXPECT_FALSE(QFile::exists(path + "~"));
            EXPECT_TRUE(resultNow() == result) << "the project's result is untouched";
        }
        EXPECT_GE(refusals, c.refusals) << "the sRGB copy and the 8-bit images are asked of the allocator";
    }
    EXPECT_TRUE(resultNow() == result);
}

// With colour management on, the EXIF transfer and the colour profile go into
// the result together: the photo's camera data and the pixels' own profile
// (not a profile the photo may carry), in JPEG and TIFF alike.
TEST_F(saveResultTest, exifAndProfileTogether)
{
    const QString source = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    if (source.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photo or exiftool missing";
    options->colorManagement.enabled = true;
    options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    options->colorManagement.inputProfile = 2; // Adobe RGB (1998)
    options->colorManagement.outputProfile = 1;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    ASSERT_NO_FATAL_FAILURE(addAdobeRgbPhoto(w, source));
    const photoInfo_t photo = w.project->photos.last();
    const QByteArray ownProfile = testSupport::readFile(photo.profilePath);
    const QByteArray srgbProfile = testSupport::readFile(processingProject::stockProfilePath("sRGB.icm"));

    const QString dir = testSupport::freshDir("exifAndProfile");
    for (const char *name : {"r.jpg", "r.tif"}) {
        for (int convert : {0, 1}) {
            SCOPED_TRACE(QStringLiteral("%1, to sRGB %2").arg(name).arg(convert).toStdString());
            options->savingResult.convertToSrgb = convert == 1;
            const QString path = dir + "/" + QString::number(convert) + name;
            ASSERT_TRUE(saveAndWait(w, path)) << qPrintable(w.saving->lastSaveFailure());
            EXPECT_EQ(exiftoolTag(path, "Model"), exiftoolTag(source, "Model"));
            EXPECT_EQ(exiftoolTag(path, "Software").left(7), "Lumidra");
            EXPECT_TRUE(embeddedProfile(path) == (convert ? srgbProfile : ownProfile)) << "the embedded profile";
        }
    }
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// A result kept in the working space carries the profile the colour
// transforms read the photo in: the photo colour space chosen in the menu
// (over the photo's own profile, or for a photo without one), and sRGB when
// the photo's own profile is not an RGB one (the transforms then read the
// photo as sRGB; a grey profile in an RGB file is no profile at all). The
// same result saved again, converted to sRGB, carries sRGB. JPEG and 16-bit
// TIFF alike.
TEST_F(saveResultTest, unconvertedResultCarriesTheWorkingProfile)
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool missing";
    options->colorManagement.enabled = true;
    options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    options->colorManagement.outputProfile = 1;
    options->savingResult.transferExif = false;
    options->savingResult.tiffBitDepth = 2;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString dir = testSupport::freshDir("workingProfile");
    const QString grayPath = dir + "/gray.icc";
    {
        cmsToneCurve *g = cmsBuildGamma(nullptr, 2.2);
        cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), g);
        cmsFreeToneCurve(g);
        ASSERT_TRUE(cmsSaveProfileToFile(gray, QFile::encodeName(grayPath).constData()));
        cmsCloseProfile(gray);
    }
    auto stock = [](const char *name) { return processingProject::stockProfilePath(name); };
    const struct {
        const char *name;
        QString own; // the photo's embedded profile; empty: none
        int setting; // "ColorManagement/InputProfile"
        QString expected;
    } cases[] = {
        {"sRGB photo read as Adobe RGB", stock("sRGB.icm"), 2, stock("AdobeRGB1998.icc")},
        {"untagged photo read as ProPhoto", QString(), 4, stock("ProPhotoRGB.icm")},
        {"Adobe RGB photo as embedded", stock("AdobeRGB1998.icc"), 0, stock("AdobeRGB1998.icc")},
        {"grey profile as embedded", grayPath, 0, stock("sRGB.icm")},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        options->colorManagement.inputProfile = c.setting;
        photoInfo_t photo;
        photo.id = ++n;
        photo.filePath = testSupport::scratchDir() + "/photo.jpg";
        photo.included = 1;
        photo.profilePath = w.project->sessionDirPath() + QString("/~profile%1.icc").arg(n);
        if (!c.own.isEmpty()) {
            ASSERT_TRUE(QFile::copy(c.own, photo.profilePath));
        }
        w.project->photos = {photo};
        w.project->idxMid = 0;
        ASSERT_TRUE(w.project->setMonitorProfile(photo));
        const QByteArray expected = testSupport::readFile(c.expected);
        const QByteArray srgb = testSupport::readFile(stock("sRGB.icm"));
        ASSERT_FALSE(expected.isEmpty());
        for (const char *suffix : {".jpg", ".tif"}) {
            for (int convert : {0, 1}) {
                SCOPED_TRACE(QString("%1, to sRGB %2").arg(suffix).arg(convert).toStdString());
                options->savingResult.convertToSrgb = convert == 1;
                const QString path = dir + QString("/%1-%2%3").arg(n).arg(convert).arg(suffix);
                ASSERT_TRUE(saveAndWait(w, path)) << qPrintable(w.saving->lastSaveFailure());
                EXPECT_TRUE(embeddedProfile(path) == (convert ? srgb : expected)) << "the embedded profile";
            }
        }
    }
    w.project->photos.clear();
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// The EXIF pixel dimensions of a saved result are the picture's own: the
// source photo's (100 x 68) describe a picture before a crop, an alignment's
// border or a resize. JPEG, TIFF and a JPEG resized in the options dialog.
TEST_F(saveResultTest, exifPixelSizeIsThePictureWritten)
{
    const QString source = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    if (source.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photo or exiftool missing";
    ASSERT_EQ(exiftoolTag(source, "ExifImageWidth"), "100");
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    addSourcePhoto(w, source);
    addSourcePhoto(w, source);
    const QString dir = testSupport::freshDir("exifPixelSize");
    for (const char *name : {"r.jpg", "r.tif", "r.png"}) {
        SCOPED_TRACE(name);
        const QString path = dir + "/" + name;
        ASSERT_TRUE(saveAndWait(w, path)) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_EQ(exiftoolTag(path, "ExifImageWidth"), QString::number(W));
        EXPECT_EQ(exiftoolTag(path, "ExifImageHeight"), QString::number(H));
    }

    // "Save as" with the resize panel of the options dialog set to half the
    // width (the height follows the aspect ratio).
    QTimer answer;
    int shown = 0;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<saveResult *>(QApplication::activeModalWidget());
        if (!dialog || probe::findAll<saveOptsJpeg>(*dialog).isEmpty())
            return;
        ++shown;
        probe::find<QGroupBox>(*dialog, "resizeGroup")->setChecked(true);
        probe::find<QSpinBox>(*dialog, "resizeWidth")->setValue(W / 2);
        dialog->saveSlot();
    });
    answer.start(20);
    const QString small = dir + "/small.jpg";
    dialogAnswer = QStringList{small};
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultAsSlot();
    ASSERT_TRUE(waitForSave(ended));
    answer.stop();
    ASSERT_EQ(shown, 1);
    ASSERT_TRUE(ended.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
    EXPECT_EQ(QImageReader(small).size(), QSize(W / 2, H / 2));
    EXPECT_EQ(exiftoolTag(small, "ExifImageWidth"), QString::number(W / 2));
    EXPECT_EQ(exiftoolTag(small, "ExifImageHeight"), QString::number(H / 2));
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// One window saves results of several sizes one after the other through
// "Save as", each time with "Resize" checked and its boxes left as the
// dialog shows them: the file has the result's own size. The boxes' floor
// of ten pixels used to show (and write) a result narrower or lower than
// that enlarged and squashed to ten.
TEST_F(saveResultTest, resizeLeftAsShownKeepsTheSizeOfEveryResult)
{
    const QSize sizes[] = {{W, H}, {5, 3}, {1, 1}, {40, 6}, {7, 30}};
    mainWindow w;
    const QString dir = testSupport::freshDir("resizeAsShown");
    QSize shownSize;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<saveResult *>(QApplication::activeModalWidget());
        if (!dialog || probe::findAll<saveOptsJpeg>(*dialog).isEmpty())
            return;
        probe::find<QGroupBox>(*dialog, "resizeGroup")->setChecked(true);
        shownSize = QSize(probe::find<QSpinBox>(*dialog, "resizeWidth")->value(),
                          probe::find<QSpinBox>(*dialog, "resizeHeight")->value());
        dialog->saveSlot();
    });
    answer.start(20);
    int n = 0;
    for (const QSize &size : sizes) {
        SCOPED_TRACE(QString("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        ASSERT_TRUE(plantResult(w, size.width(), size.height(), 20000));
        const QString path = dir + QString("/r%1.jpg").arg(++n);
        shownSize = QSize();
        dialogAnswer = QStringList{path};
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        w.saving->saveResultAsSlot();
        ASSERT_TRUE(waitForSave(ended));
        ASSERT_TRUE(ended.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_EQ(shownSize, size) << "the dialog offers the result's own size";
        EXPECT_EQ(QImageReader(path).size(), size);
    }
    answer.stop();
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

namespace {

// Waits (processing events) until path exists, twenty seconds at the most.
bool waitForEditorFile(const QString &path)
{
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path) && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return QFile::exists(path);
}

// One export through the window's command, waited for; whether it saved.
bool exportAndWait(mainWindow &w)
{
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    probe::action(w, "externalEditorAct")->trigger();
    return waitForSave(ended) && ended.first().at(0).toBool();
}

} // namespace

// The editor that cannot be started (gone since it was chosen, a file that
// may not be run, a folder): the export still writes its file, the person is
// told once per export, and a working editor chosen next opens the file.
TEST_F(saveResultTest, anEditorThatCannotStartIsReportedAndTheNextExportWorks)
{
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString dir = testSupport::freshDir("badEditor");
    const QString plain = dir + "/not-a-program.sh";
    ASSERT_TRUE(testSupport::writeFile(plain, "#!/bin/sh\nexit 0\n"));
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner);
    const QString exported = w.project->sessionDirPath() + "/Lumidra_export.tif";
    options->externalEditor.enabled = true;
    options->externalEditor.args = "\"%R\"";
    options->externalEditor.transferExif = false;
    const struct {
        const char *what;
        QString path;
    } editors[] = {{"missing", dir + "/gone"}, {"not executable", plain}, {"a folder", dir}};
    for (const auto &e : editors) {
        SCOPED_TRACE(e.what);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            options->externalEditor.path = e.path;
            messages.clear();
            QFile::remove(exported);
            ASSERT_TRUE(exportAndWait(w));
            EXPECT_TRUE(QFileInfo::exists(exported));
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "Failed to start the external editor");
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        }
    }
    const QString marker = dir + "/opened.txt";
    const QString script = dir + "/editor.sh";
    ASSERT_TRUE(testSupport::writeFile(
        script, QString("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(marker).toUtf8()));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    options->externalEditor.path = script;
    messages.clear();
    ASSERT_TRUE(exportAndWait(w));
    ASSERT_TRUE(waitForEditorFile(marker));
    EXPECT_EQ(QString::fromUtf8(testSupport::readFile(marker)), QDir::toNativeSeparators(exported));
    EXPECT_TRUE(messages.empty());
}

// Sent to the editor again while the editor still holds the first export
// open: the second export replaces the file under its name, the first editor
// goes on reading the whole first picture (never a file cut or half
// rewritten under it) and a second editor gets the new one. The command given
// twice at once starts one export, whose file is whole; the next one works.
TEST_F(saveResultTest, exportingAgainWhileTheEditorHoldsTheFile)
{
    mainWindow w;
    ASSERT_TRUE(plantResult(w, W, H, 20000));
    const QString dir = testSupport::freshDir("busyEditor");
    const QString script = dir + "/editor.sh";
    // Each start opens the file, says so, waits for the release (a minute at
    // the most) and then copies what it reads from the file it opened.
    ASSERT_TRUE(testSupport::writeFile(script, QString("#!/bin/sh\n"
                                                       "n=$(ls '%1' | grep -c '^opened-')\n"
                                                       "exec 3< \"$1\"\n"
                                                       "printf '%s' \"$1\" > '%1/opened-'$n.part\n"
                                                       "mv '%1/opened-'$n.part '%1/opened-'$n\n"
                                                       "i=0\n"
                                                       "while [ ! -e '%1/release' ] && [ $i -lt 600 ]; do\n"
                                                       "  sleep 0.1; i=$((i+1))\n"
                                                       "done\n"
                                                       "cat <&3 > '%1/seen-'$n.part\n"
                                                       "mv '%1/seen-'$n.part '%1/seen-'$n\n")
                                                   .arg(dir)
                                                   .toUtf8()));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    options->externalEditor.enabled = true;
    options->externalEditor.path = script;
    options->externalEditor.args = "\"%R\"";
    options->externalEditor.transferExif = false;
    const QString exported = w.project->sessionDirPath() + "/Lumidra_export.tif";

    ASSERT_TRUE(exportAndWait(w));
    ASSERT_TRUE(waitForEditorFile(dir + "/opened-0"));
    const QByteArray first = testSupport::readFile(exported);
    ASSERT_FALSE(first.isEmpty());
    // Another picture, sent while the first editor is still open.
    auto *rgb = static_cast<uint16_t *>(w.project->outputImage.levels[0].data);
    for (int i = 0; i < W * H; ++i)
        rgb[i * 3 + 2] = 60000;
    ASSERT_TRUE(exportAndWait(w));
    ASSERT_TRUE(waitForEditorFile(dir + "/opened-1"));
    const QByteArray second = testSupport::readFile(exported);
    EXPECT_NE(second, first);
    ASSERT_TRUE(testSupport::writeFile(dir + "/release", "go"));
    ASSERT_TRUE(waitForEditorFile(dir + "/seen-0"));
    ASSERT_TRUE(waitForEditorFile(dir + "/seen-1"));
    EXPECT_EQ(testSupport::readFile(dir + "/seen-0"), first) << "the first editor's file changed under it";
    EXPECT_EQ(testSupport::readFile(dir + "/seen-1"), second);
    EXPECT_TRUE(messages.empty());

    // The command twice at once, then once more.
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    probe::action(w, "externalEditorAct")->trigger();
    probe::action(w, "externalEditorAct")->trigger();
    ASSERT_TRUE(waitForSave(ended));
    ASSERT_TRUE(waitForEditorFile(dir + "/opened-2"));
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.size(), 1);
    TIFF *tif = TIFFOpen(QFile::encodeName(exported).constData(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
    TIFFClose(tif);
    EXPECT_EQ(tw, uint32_t(W));
    EXPECT_EQ(th, uint32_t(H));
    ASSERT_TRUE(exportAndWait(w));
    ASSERT_TRUE(waitForEditorFile(dir + "/opened-3"));
    EXPECT_FALSE(QFile::exists(dir + "/opened-4"));
    EXPECT_TRUE(messages.empty());
}

// The end of a save (the EXIF step, the move to the final name, giving the
// name's turn back) is part of the save: the job has ended, but a close
// then waits for the file and asks nothing, and no other save starts inside
// it (the plug-in's "save before exiting?" Yes among them). Each save of
// the window ends so: the next save works, and a close after it is plain.
TEST_F(saveResultTest, theEndOfASaveCountsAsTheSaveRunning)
{
    const QString dir = testSupport::freshDir("saveEnd");
    QString fifo;
    const QString standIn = heldExiftool::makeStandIn(dir, &fifo);
    ASSERT_FALSE(standIn.isEmpty());

    for (const bool plugin : {false, true}) {
        SCOPED_TRACE(plugin ? "plug-in mode" : "plain mode");
        startParams = startParams_t();
        abortBackgroundFlag = false; // the last case's close set it
        startParams.plugin = plugin;
        startParams.pluginSrcDir = dir;
        const QString out = testSupport::freshDir(plugin ? "saveEndPlugin" : "saveEndPlain");
        const QString result = out + "/result.jpg", other = out + "/other.jpg", asked = out + "/asked.png";
        mainWindow w;
        w.show();
        ASSERT_TRUE(plantResult(w, W, H, uint16_t(20000)));
        w.project->hdrState.resultValid = true; // what the plug-in's exit question looks at
        addSourcePhoto(w, dir + "/source.jpg");
        delete w.project->exiftool;
        w.project->exiftool = new exiftoolDaemon(standIn);
        ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
        messages.clear();
        messageAnswer = styledMessageBox::No;
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);

        // The first save: another one asked for during its end does not start.
        w.saving->saveResultSlot(false, nullptr, false, result, false);
        ASSERT_TRUE(heldExiftool::actWhileFinishing(w, fifo, ended, [&] {
            EXPECT_TRUE(w.saving->resultSaveRunning());
            EXPECT_TRUE(QFile::exists(result + "~")) << "held before the file has its name";
            w.saving->saveResultSlot(false, nullptr, false, other, false);
            for (const backgroundJob *job : w.saving->findChildren<backgroundJob *>())
                EXPECT_FALSE(job->isRunning()) << "a second save started inside the first one's end";
        }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        ASSERT_EQ(ended.count(), 1);
        EXPECT_TRUE(ended.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_EQ(QImageReader(result).size(), QSize(W, H));
        EXPECT_FALSE(QFile::exists(result + "~"));
        EXPECT_FALSE(QFile::exists(other));
        EXPECT_FALSE(w.saving->resultSaveRunning());
        EXPECT_TRUE(w.isVisible());
        if (plugin) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "Result saved. Do you want to exit and return to Lightroom now?");
        } else {
            EXPECT_TRUE(messages.empty());
        }

        // A filter changes the saved result: a close would ask again. The
        // second save is closed during its end: the close waits for it,
        // without a question (answered Yes in plug-in mode, it would start
        // another save), and the window goes once the file is in place.
        emit w.findChild<postProcessingControl *>()->imageChanged();
        messages.clear();
        messageAnswer = plugin ? styledMessageBox::Yes : styledMessageBox::No;
        dialogAnswer = QStringList{asked};
        ASSERT_TRUE(testSupport::writeFile(result, "older"));
        w.saving->saveResultSlot(false, nullptr, false, result, false);
        ASSERT_TRUE(heldExiftool::actWhileFinishing(w, fifo, ended, [&] {
            EXPECT_FALSE(w.close()) << "the close waits for the save";
            EXPECT_TRUE(w.isVisible());
            EXPECT_TRUE(messages.empty()) << "asked: " << qPrintable(messages.empty() ? QString() : messages[0].text);
            EXPECT_EQ(testSupport::readFile(result), QByteArray("older"));
        }));
        ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(ended.count(), 2);
        EXPECT_TRUE(ended.last().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_EQ(QImageReader(result).size(), QSize(W, H));
        EXPECT_FALSE(QFile::exists(result + "~"));
        EXPECT_FALSE(QFile::exists(asked));
        EXPECT_TRUE(messages.empty());
    }
}

// The program ending on a signal while the end of a save shows a box (at a
// logout nobody answers it) closes the window at once, as with any other
// box open: the box's end does not count as a save to wait for.
TEST_F(saveResultTest, aSignalWhileASavesBoxIsOpenClosesAtOnce)
{
    const QString path = testSupport::freshDir("signalBox") + "/missing/result.tif";
    mainWindow w;
    w.show();
    ASSERT_TRUE(plantResult(w, W, H, uint16_t(20000)));
    bool asked = false, closedWithTheBoxOpen = false;
    styledMessageBox::setMessageHook([&](int kind, const QString &, const QString &text, int) {
        messages.push_back({kind, text});
        if (kind == styledMessageBox::Error && !asked) {
            asked = true;
            // As main hands the signal over: from the box's event loop.
            w.endOnSignal(SIGTERM);
            closedWithTheBoxOpen = !w.isVisible();
        }
        return int(styledMessageBox::Ok);
    });
    EXPECT_FALSE(saveAndWait(w, path));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(closedWithTheBoxOpen);
    EXPECT_EQ(w.endedOnSignal(), SIGTERM);
    EXPECT_FALSE(w.saving->resultSaveRunning());
    EXPECT_FALSE(QFile::exists(path + "~"));
}
