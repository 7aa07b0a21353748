// The result saved again and again in one session: every file carries the
// options of its own save (size, resolution, EXIF with or without GPS, the
// colour profile), nothing of the save before it; and a save that failed (a
// read-only folder, a file-size limit, memory that ran short) keeps the older
// file, leaves nothing behind and lets the next save work.

#include "../imageio/writeFailure.h"
#include "exiftoolChildren.h"
#include "hdrdialogs/genHDR_options.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "imageio/tiffReader.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "widgets/saveDialogs.h"
#include "savedPictureSize.h"
#include "windowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <unistd.h>

namespace saveAgainHelpers {

const int RESULT_W = 120, RESULT_H = 80;

bool waitForEnd(QSignalSpy &ended)
{
    QElapsedTimer t;
    t.start();
    while (ended.isEmpty() && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return !ended.isEmpty();
}

// The tag as exiftool prints it (-s3); empty when the file has none.
QString tag(const QString &file, const QString &name)
{
    QProcess p;
    p.start("exiftool", {"-s3", "-" + name, file});
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// What the options dialog is set to for one "Save as".
struct choice_t {
    const char *name;
    int tiffBits; // TIFF only
    bool exif;
    bool gps;
    bool srgb;
    int dpi;
    int resizeWidth; // JPEG only; 0: not resized
};

class saveAgainTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        options->savingResult.jpegQuality = 90;
        options->savingResult.tiffBitDepth = 1;
        options->savingResult.dpi = 300;
        options->savingResult.transferExif = false;
        options->savingResult.transferExifGPS = false;
    }

    // "Save as": the file dialog answers path, the options dialog gets c
    // and is confirmed (counted in shown). The save's outcome.
    bool saveAs(mainWindow &w, const QString &path, const choice_t &c, int *shown)
    {
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<saveResult *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ++*shown;
            if (auto *bits = dialog->findChild<QComboBox *>("bitDepthCombo"))
                bits->setCurrentIndex(c.tiffBits - 1);
            probe::find<QCheckBox>(*dialog, "transferExifCheck")->setChecked(c.exif);
            probe::find<QCheckBox>(*dialog, "gpsCheck")->setChecked(c.gps);
            probe::find<QCheckBox>(*dialog, "srgbCheck")->setChecked(c.srgb);
            probe::find<QSpinBox>(*dialog, "dpiBox")->setValue(c.dpi);
            if (auto *resize = dialog->findChild<QGroupBox *>("resizeGroup")) {
                resize->setChecked(c.resizeWidth > 0);
                if (c.resizeWidth > 0)
                    probe::find<QSpinBox>(*dialog, "resizeWidth")->setValue(c.resizeWidth);
            }
            dialog->saveSlot();
        });
        answer.start(10);
        dialogAnswer = QStringList{path};
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        w.saving->saveResultAsSlot();
        const bool came = waitForEnd(ended);
        answer.stop();
        return came && ended.first().at(0).toBool();
    }
};

} // namespace saveAgainHelpers

using saveAgainHelpers::saveAgainTest;
using saveAgainHelpers::choice_t;
using saveAgainHelpers::RESULT_W;
using saveAgainHelpers::RESULT_H;

// JPEG, 16-bit TIFF, JPEG again and the same JPEG name once more, with the
// resize, the resolution, the EXIF transfer, GPS and the sRGB conversion
// changed between the saves: each file has its own save's options.
TEST_F(saveAgainTest, eachSaveCarriesItsOwnOptions)
{
    const QString photo = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    if (photo.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photo or exiftool missing";
    const QString dir = testSupport::freshDir("again");
    const QString source = dir + "/source.jpg";
    ASSERT_TRUE(QFile::copy(photo, source));
    ASSERT_FALSE(saveAgainHelpers::tag(source, "GPSVersionID").isEmpty());
    options->colorManagement.enabled = true;
    options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    options->colorManagement.inputProfile = 2; // Adobe RGB (1998)
    options->colorManagement.outputProfile = 1;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, RESULT_W, RESULT_H, 30000));
    photoInfo_t p;
    p.filePath = source;
    p.included = 1;
    p.profilePath = w.project->sessionDirPath() + "/photo_profile.icc";
    ASSERT_TRUE(QFile::copy(processingProject::stockProfilePath("AdobeRGB1998.icc"), p.profilePath));
    w.project->photos.append(p);
    ASSERT_TRUE(w.project->setMonitorProfile(p));
    ASSERT_TRUE(w.project->transformsAreValid());
    const QString model = saveAgainHelpers::tag(source, "Model");
    ASSERT_FALSE(model.isEmpty());

    const QString out = dir + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    const choice_t rows[] = {
        {"a.jpg", 1, true, true, true, 300, RESULT_W / 2},
        {"b.tif", 2, true, false, false, 150, 0},
        {"c.jpg", 1, true, false, false, 72, 0},
        {"d.jpg", 1, false, false, true, 96, RESULT_W / 4},
        {"c.jpg", 1, true, true, true, 200, RESULT_W / 3},
        {"c.jpg", 1, false, false, false, 110, 0},
        {"b.tif", 1, true, true, true, 120, 0},
    };
    messageAnswer = styledMessageBox::Yes; // replace a file of the name
    for (const choice_t &c : rows) {
        SCOPED_TRACE(QString("%1 exif %2 gps %3 srgb %4 dpi %5 resize %6")
                         .arg(c.name).arg(c.exif).arg(c.gps).arg(c.srgb).arg(c.dpi).arg(c.resizeWidth)
                         .toStdString());
        const QString path = out + "/" + c.name;
        int shown = 0;
        ASSERT_TRUE(saveAs(w, path, c, &shown)) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_EQ(shown, 1);
        int bits = 0;
        const QSize expected = c.resizeWidth > 0 ? QSize(c.resizeWidth, c.resizeWidth * RESULT_H / RESULT_W) : QSize(RESULT_W, RESULT_H);
        EXPECT_EQ(testSupport::savedPictureSize(path, &bits), expected);
        EXPECT_EQ(bits, path.endsWith(".tif") ? c.tiffBits * 8 : 8);
        EXPECT_EQ(saveAgainHelpers::tag(path, "Model"), c.exif ? model : QString());
        EXPECT_EQ(!saveAgainHelpers::tag(path, "GPSVersionID").isEmpty(), c.exif && c.gps);
        EXPECT_EQ(saveAgainHelpers::tag(path, "XResolution"), QString::number(c.dpi));
        if (path.endsWith(".jpg")) {
            EXPECT_EQ(saveAgainHelpers::tag(path, "JFIF:XResolution"), QString::number(c.dpi));
        }
        if (c.exif) {
            EXPECT_EQ(saveAgainHelpers::tag(path, "ExifImageWidth"), QString::number(expected.width()));
        } else {
            EXPECT_TRUE(saveAgainHelpers::tag(path, "ExifImageWidth").isEmpty());
        }
        const QString profile = saveAgainHelpers::tag(path, "ICC_Profile:ProfileDescription");
        EXPECT_EQ(profile.contains("sRGB"), c.srgb) << qPrintable(profile);
        EXPECT_EQ(profile.contains("Adobe"), !c.srgb) << qPrintable(profile);
    }
    EXPECT_EQ(saveAgainHelpers::filesIn(out), (QStringList{"a.jpg", "b.tif", "c.jpg", "d.jpg"}));
    for (const shownMessage_t &m : messages)
        if (!m.text.contains("already exists"))
            ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

namespace saveAgainHelpers {

// A tone-mapped scene in a shown window (the save tone-maps the whole
// picture first), the photo's EXIF carried over.
class failedSaveTest : public sceneWindowTest
{
protected:
    bool save(const QString &path)
    {
        QSignalSpy ended(window->saving.get(), &windowSaving::resultSaveEnded);
        window->saving->saveResultSlot(false, nullptr, false, path, false);
        return waitForEnd(ended) && ended.first().at(0).toBool();
    }
};

} // namespace saveAgainHelpers

using saveAgainHelpers::failedSaveTest;

// A save that fails keeps the file saved before under that name, leaves
// nothing beside it and says why; the same save afterwards works and carries
// the EXIF again. Failing in turn: a file-size limit, no thread for the
// save, threads refused while it runs.
TEST_F(failedSaveTest, theSaveAfterAFailedOneWorks)
{
    const QString photo = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    const bool exiftool = !QStandardPaths::findExecutable("exiftool").isEmpty();
    options->savingResult.transferExif = !photo.isEmpty() && exiftool;
    options->savingResult.transferExifGPS = true;
    options->savingResult.tiffBitDepth = 2;
    mainWindow &w = openSceneOf(200, 120, [](int x, int y, float *rgb) {
        rgb[0] = 0.02f + x * 0.004f;
        rgb[1] = 0.02f + y * 0.004f;
        rgb[2] = 0.1f;
    });
    if (!photo.isEmpty())
        w.project->photos.first().filePath = photo;
    enum way_t { fileSize, noJob, noThread };
    const struct {
        const char *what;
        way_t way;
        const char *name;
    } rows[] = {
        {"file-size limit, JPEG", fileSize, "r.jpg"},
        {"file-size limit, TIFF", fileSize, "r.tif"},
        {"no thread for the save", noJob, "r.jpg"},
        {"threads refused", noThread, "r.jpg"},
    };
    const QString out = dir + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const QString path = out + "/" + r.name;
        ASSERT_TRUE(testSupport::writeFile(path, "the result saved before"));
        messages.clear();
        bool saved = false;
        {
            writeFailure::fileSizeLimit limit(r.way == fileSize ? 64 : RLIM_INFINITY);
            if (r.way == noJob)
                simulateResourceShortage(resourceKind_t::job, 1, false);
            if (r.way == noThread)
                simulateResourceShortage(resourceKind_t::thread, 1, true);
            saved = save(path);
            simulateResourceShortage(resourceKind_t::job, 0);
            simulateResourceShortage(resourceKind_t::thread, 0);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(testSupport::readFile(path), QByteArray("the result saved before"));
        EXPECT_EQ(saveAgainHelpers::filesIn(out), QStringList{r.name});
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
        EXPECT_FALSE(w.saving->lastSaveFailure().isEmpty());

        messages.clear();
        ASSERT_TRUE(save(path)) << qPrintable(w.saving->lastSaveFailure());
        int bits = 0;
        EXPECT_EQ(testSupport::savedPictureSize(path, &bits), QSize(200, 120));
        EXPECT_EQ(bits, QString(r.name).endsWith(".tif") ? 16 : 8);
        if (options->savingResult.transferExif) {
            EXPECT_EQ(saveAgainHelpers::tag(path, "Model"), saveAgainHelpers::tag(photo, "Model"));
        }
        EXPECT_TRUE(messages.empty()) << qPrintable(messages.empty() ? QString() : messages[0].text);
        EXPECT_EQ(saveAgainHelpers::filesIn(out), QStringList{r.name});
        QFile::remove(path);
    }
}

namespace saveAgainHelpers {

int generateAsSet(generateHDR *d)
{
    d->show();
    probe::find<QPushButton>(*d, "generateButton")->click();
    QElapsedTimer t;
    t.start();
    while (d->running() && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return d->result();
}

// The size of an HDR image file of any of the three formats; empty when it
// does not read.
QSize hdrFileSize(const QString &path)
{
    int width = 0, height = 0;
    if (path.endsWith(".exr"))
        return imageLoader::getOpenEXRinfo(path, width, height) ? QSize(width, height) : QSize();
    if (path.endsWith(".tif")) {
        int bits = 0;
        return imageLoader::getTIFFinfo(path, &width, &height, &bits) ? QSize(width, height) : QSize();
    }
    double primaries[8] = {};
    bool present = false;
    return imageLoader::getRadianceRGBEinfo(path, width, height, primaries, present) ? QSize(width, height) : QSize();
}

} // namespace saveAgainHelpers

// The merged HDR image saved in each of its formats in a row, then once
// more over an older file under a file-size limit (the older file stays,
// nothing is left beside it, the failure is said) and once more without the
// limit (it is written).
TEST_F(saveAgainTest, theHdrImageSavedInEveryFormatInARow)
{
    options->generateHDR.autoAlign = false;
    options->generateHDR.saveHDRtoFile = true;
    options->generateHDR.method = hdrMethodTrueHdr;
    const QString dir = testSupport::freshDir("hdrAgain");
    const QStringList photos = testSupport::writeExposures(
        {0.25, 1.0, 4.0}, 192, 128, [&](int i) { return dir + QString("/p_%1.png").arg(i); },
        [](int x, int y, int, double gain) {
            const double v = std::min(1.0, (0.02 + 0.5 * x / 192.0 + (y < 30 ? 1.5 : 0.0)) * gain);
            const int c = int(std::pow(v, 1 / 2.2) * 255);
            return qRgb(c, c, c);
        });
    mainWindow w;
    w.show();
    ASSERT_TRUE(w.photos->addImages(photos));
    ASSERT_TRUE(waitForLoading(w));
    generateHDR::setExecHook(saveAgainHelpers::generateAsSet);
    messageAnswer = styledMessageBox::Yes;
    QStringList written;
    for (int format : {0, 1, 2, 0}) {
        SCOPED_TRACE(format);
        options->savingResult.hdrFormat = format;
        const QString hdrFile = w.proposedHdrPath();
        messages.clear();
        w.showGenerateHDR();
        ASSERT_TRUE(w.project->hdrState.hdrPresent);
        EXPECT_EQ(saveAgainHelpers::hdrFileSize(hdrFile), QSize(w.project->width, w.project->height));
        if (!written.contains(QFileInfo(hdrFile).fileName()))
            written << QFileInfo(hdrFile).fileName();
        for (const shownMessage_t &m : messages)
            if (!m.text.contains("already exists"))
                ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
    }
    for (int format : {0, 1, 2}) {
        SCOPED_TRACE(format);
        options->savingResult.hdrFormat = format;
        const QString hdrFile = w.proposedHdrPath();
        const QByteArray before = testSupport::readFile(hdrFile);
        ASSERT_FALSE(before.isEmpty());
        messages.clear();
        {
            writeFailure::fileSizeLimit limit(1024);
            w.showGenerateHDR();
        }
        EXPECT_EQ(testSupport::readFile(hdrFile), before) << "the older HDR image is kept";
        bool said = false;
        for (const shownMessage_t &m : messages)
            said = said || (m.kind == int(styledMessageBox::Error) && m.text.startsWith("Cannot write file: "));
        EXPECT_TRUE(said);
        QStringList left = saveAgainHelpers::filesIn(dir);
        for (const QString &p : photos)
            left.removeOne(QFileInfo(p).fileName());
        EXPECT_EQ(left, written) << "nothing of the failed save is left";

        ASSERT_TRUE(QFile::remove(hdrFile));
        messages.clear();
        w.showGenerateHDR();
        EXPECT_EQ(saveAgainHelpers::hdrFileSize(hdrFile), QSize(w.project->width, w.project->height));
        EXPECT_TRUE(messages.empty()) << qPrintable(messages.empty() ? QString() : messages[0].text);
    }
}

// A reopened project's photos are known only from the project file: every
// save of its result carries their EXIF all the same.
TEST_F(saveAgainTest, aReopenedProjectsResultCarriesTheExifEverySave)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool missing";
    const QString dir = testSupport::freshDir("projectAgain");
    QStringList photos;
    for (const QString &f : testSupport::bracketFiles("room_7exp").mid(1, 3)) {
        photos << dir + "/" + QFileInfo(f).fileName();
        ASSERT_TRUE(QFile::copy(f, photos.last()));
    }
    const QString project = dir + "/room.lmpx";
    {
        mainWindow w;
        w.show();
        ASSERT_TRUE(w.photos->addImages(photos));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_TRUE(saveWindowProject(w, project));
    }
    for (const QString &p : photos)
        ASSERT_TRUE(QFile::remove(p));
    mainWindow w;
    w.show();
    ASSERT_TRUE(loadWindowProject(w, project));
    processingProject *p = w.project;
    ASSERT_TRUE(plantResult(w, p->width, p->height, [](int, int, uint16_t *rgb) { std::fill_n(rgb, 3, 30000); }));
    options->savingResult.transferExif = true;
    for (const char *name : {"a.jpg", "b.tif", "c.jpg", "a.jpg"}) {
        SCOPED_TRACE(name);
        const QString path = dir + "/" + name;
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        w.saving->saveResultSlot(false, nullptr, false, path, false);
        ASSERT_TRUE(saveAgainHelpers::waitForEnd(ended));
        ASSERT_TRUE(ended.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_EQ(saveAgainHelpers::tag(path, "Model"), "Canon EOS REBEL T2i");
        EXPECT_EQ(saveAgainHelpers::tag(path, "ExifImageWidth"), QString::number(p->width));
    }
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

namespace saveAgainHelpers {

// The exiftool of this test program (its child in stay-open mode); 0 when
// there is none.
pid_t exiftoolChild()
{
    const QList<pid_t> children = testSupport::exiftoolChildren();
    return children.isEmpty() ? 0 : children.first();
}

using testSupport::killAndWait;

} // namespace saveAgainHelpers

// exiftool ending between two saves of a session (killed, or dead of a
// shortage) costs the next save nothing: it runs again for that save, and
// the result carries the photo's EXIF, JPEG and TIFF alike.
TEST_F(saveAgainTest, theSaveAfterExiftoolEndedCarriesTheExif)
{
    const QString photo = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    if (photo.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photo or exiftool missing";
    options->savingResult.transferExif = true;
    mainWindow w;
    ASSERT_TRUE(plantResult(w, RESULT_W, RESULT_H, 30000));
    photoInfo_t p;
    p.filePath = photo;
    p.included = 1;
    w.project->photos.append(p);
    ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
    const QString model = saveAgainHelpers::tag(photo, "Model");
    const QString dir = testSupport::freshDir("exiftoolEnded");
    for (const char *name : {"a.jpg", "b.jpg", "c.tif", "d.jpg"}) {
        SCOPED_TRACE(name);
        if (QString(name) != "a.jpg") {
            ASSERT_TRUE(saveAgainHelpers::killAndWait(saveAgainHelpers::exiftoolChild()));
        }
        messages.clear();
        const QString path = dir + "/" + name;
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        w.saving->saveResultSlot(false, nullptr, false, path, false);
        ASSERT_TRUE(saveAgainHelpers::waitForEnd(ended));
        ASSERT_TRUE(ended.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_EQ(saveAgainHelpers::tag(path, "Model"), model);
        EXPECT_TRUE(messages.empty()) << qPrintable(messages.empty() ? QString() : messages[0].text);
    }
    EXPECT_EQ(saveAgainHelpers::filesIn(dir), (QStringList{"a.jpg", "b.jpg", "c.tif", "d.jpg"}));
}

// The same for the HDR image: a 32-bit TIFF saved after exiftool ended
// carries the photo's metadata (the picture's size among it).
TEST_F(saveAgainTest, theHdrImageSavedAfterExiftoolEndedCarriesTheExif)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool missing";
    options->generateHDR.autoAlign = false;
    options->generateHDR.saveHDRtoFile = true;
    options->generateHDR.method = hdrMethodTrueHdr;
    options->savingResult.hdrFormat = 2; // 32-bit TIFF
    const QString dir = testSupport::freshDir("hdrExiftoolEnded");
    QStringList photos;
    for (const QString &f : testSupport::bracketFiles("room_7exp").mid(1, 3)) {
        photos << dir + "/" + QFileInfo(f).fileName();
        ASSERT_TRUE(QFile::copy(f, photos.last()));
    }
    mainWindow w;
    w.show();
    ASSERT_TRUE(w.photos->addImages(photos));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
    generateHDR::setExecHook(saveAgainHelpers::generateAsSet);
    messageAnswer = styledMessageBox::Yes;
    const QString hdrFile = w.proposedHdrPath();
    ASSERT_TRUE(hdrFile.endsWith(".tif")) << qPrintable(hdrFile);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(saveAgainHelpers::killAndWait(saveAgainHelpers::exiftoolChild()));
        QFile::remove(hdrFile);
        messages.clear();
        w.showGenerateHDR();
        ASSERT_TRUE(w.project->hdrState.hdrPresent);
        ASSERT_EQ(saveAgainHelpers::hdrFileSize(hdrFile), QSize(w.project->width, w.project->height));
        EXPECT_EQ(saveAgainHelpers::tag(hdrFile, "Model"), "Canon EOS REBEL T2i");
        EXPECT_EQ(saveAgainHelpers::tag(hdrFile, "ExifImageWidth"), QString::number(w.project->width));
        for (const shownMessage_t &m : messages)
            ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
    }
}
