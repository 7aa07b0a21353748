// Saving the preprocessed input photos: the dialog's checks and the names it
// leads to, every photo written as it is in the session (not the result),
// the result left untouched, the metadata of each photo's own source file,
// and failed writes reported with nothing left under the names.

#include "../imageio/writeFailure.h"
#include "app/saveTurn.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "widgets/pathEdit.h"
#include "widgets/saveDialogs.h"
#include "widgets/savePreprocessedDialog.h"
#include "widgets/slider.h"
#include "exiftoolChildren.h"
#include "heldExiftool.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/exiftoolOutput.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <lcms2.h>
#include <tiffio.h>

namespace {

bool loadPhotos(mainWindow &w, const QStringList &files)
{
    w.photos->addImages(files);
    return waitForLoading(w)
           && w.project->photos.size() == files.size();
}

// Three flat-ish photos of different brightness with a bright square each.
QStringList greyPhotos(const QString &dir)
{
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        QImage image(192, 128, QImage::Format_RGB32);
        image.fill(QColor(40 + 60 * i, 30 + 60 * i, 20 + 60 * i));
        for (int y = 20 + 10 * i; y < 50 + 10 * i; ++y)
            for (int x = 30; x < 60; ++x)
                image.setPixel(x, y, qRgb(250, 240, 230));
        const QString path = dir + QString("/grey_%1.png").arg(i);
        image.save(path);
        files << path;
    }
    return files;
}

struct answer_t {
    QString folder;
    QString text;
    bool prefix = false;
    int format = 0;
    int tiffBits = 1;
};

// Answers the dialog as a person would: fills it in, presses "Save" (twice
// when the first press only proposed a text).
void answerWith(const answer_t &a)
{
    savePreprocessedDialog::setExecHook([a](savePreprocessedDialog *d) {
        probe::find<pathEdit>(*d, "folderEdit")->lineEdit()->setText(a.folder);
        probe::find<QLineEdit>(*d, "nameText")->setText(a.text);
        probe::find<QRadioButton>(*d, a.prefix ? "prefixButton" : "suffixButton")->setChecked(true);
        probe::find<QComboBox>(*d, "formatCombo")->setCurrentIndex(a.format);
        probe::find<QComboBox>(*d, "bitDepthCombo")->setCurrentIndex(a.tiffBits - 1);
        d->doAccept();
        if (d->result() != 1)
            d->doAccept();
        return d->result();
    });
}

bool savePreprocessedAndWait(mainWindow &w)
{
    QSignalSpy ended(w.saving.get(), &windowSaving::preprocessedSaveEnded);
    probe::action(w, "savePreprocessedAct")->trigger();
    if (!waitFor([&] { return !ended.isEmpty(); }))
        return false;
    return ended.first().at(0).toBool();
}

QString preprocessedExiftoolTag(const QString &file, const QString &tag)
{
    QProcess p;
    p.start("exiftool", {"-s3", "-" + tag, file});
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class savePreprocessedTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        options->optionsOnLoad.enabled = false;
    }
    void TearDown() override
    {
        savePreprocessedDialog::setExecHook(nullptr);
        mainWindowTest::TearDown();
    }
};

} // namespace

TEST_F(savePreprocessedTest, dialogChecksTheFolderAndProposesATextOnce)
{
    mainWindow w;
    const QString dir = testSupport::freshDir("dlg");
    options->savePreprocessed.prefixSuffix = "mine";
    options->savePreprocessed.prefix = true;
    options->savePreprocessed.format = 1;
    savePreprocessedDialog d(&w, w.project, dir);
    EXPECT_EQ(d.windowTitle(), "Save preprocessed input photos");
    EXPECT_EQ(probe::find<QLineEdit>(d, "nameText")->text(), "mine");
    EXPECT_TRUE(probe::find<QRadioButton>(d, "prefixButton")->isChecked());
    EXPECT_EQ(probe::find<QComboBox>(d, "formatCombo")->currentIndex(), 1);
    EXPECT_EQ(probe::find<QLineEdit>(d, "nameText")->maxLength(), 32);
    // The panel follows the format; PNG has none.
    for (int t : {0, 1, 2}) {
        probe::find<QComboBox>(d, "formatCombo")->setCurrentIndex(t);
        EXPECT_EQ(!probe::find<saveOptsJpeg>(d, "jpegPanel")->isHidden(), t == 0);
        EXPECT_EQ(!probe::find<saveOptsTiff>(d, "tiffPanel")->isHidden(), t == 1);
    }
    EXPECT_TRUE(probe::find<QCheckBox>(*probe::find<saveOptsJpeg>(d, "jpegPanel"), "transferExifCheck")->isHidden());
    EXPECT_TRUE(probe::find<QCheckBox>(*probe::find<saveOptsTiff>(d, "tiffPanel"), "srgbCheck")->isHidden());
    EXPECT_TRUE(probe::find<QGroupBox>(d, "resizeGroup")->isHidden()) << "the photos keep their size";

    // A folder that does not exist: an error, the dialog stays.
    probe::find<pathEdit>(d, "folderEdit")->lineEdit()->setText(dir + "/missing");
    d.doAccept();
    EXPECT_EQ(d.result(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Error! The specified directory does not exist!");

    // An empty text is replaced by "_aligned" as a suffix; the second press accepts.
    probe::find<pathEdit>(d, "folderEdit")->lineEdit()->setText(dir);
    probe::find<QLineEdit>(d, "nameText")->clear();
    d.doAccept();
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(probe::find<QLineEdit>(d, "nameText")->text(), "_aligned");
    EXPECT_TRUE(probe::find<QRadioButton>(d, "suffixButton")->isChecked());
    probe::find<QComboBox>(d, "formatCombo")->setCurrentIndex(1);
    probe::find<QComboBox>(d, "bitDepthCombo")->setCurrentIndex(1);
    probe::find<QComboBox>(d, "compressionCombo")->setCurrentIndex(2);
    d.doAccept();
    EXPECT_EQ(d.result(), 1);
    EXPECT_EQ(options->savePreprocessed.prefixSuffix, "_aligned");
    EXPECT_FALSE(options->savePreprocessed.prefix);
    EXPECT_EQ(options->savePreprocessed.format, 1);
    EXPECT_EQ(options->savingResult.tiffBitDepth, 2);
    EXPECT_EQ(options->savingResult.tiffCompression, 2);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(savePreprocessedTest, photosAreWrittenAsTheyAreUnderFreeNamesAndTheResultStays)
{
    mainWindow w;
    const QString photos = testSupport::freshDir("sources");
    const QStringList files = greyPhotos(photos);
    ASSERT_TRUE(loadPhotos(w, files));
    const int width = w.project->width, height = w.project->height;
    ASSERT_EQ(QSize(width, height), QSize(192, 128));

    // A result in the project (as tone mapping leaves it): it must survive.
    if (w.project->outputImage.levelCount == 0 || !w.project->outputImage.levels[0].data) {
        ASSERT_TRUE(w.project->outputImage.makePyramid(width, height, 1, 2, 3, true));
    }
    auto *result = static_cast<uint16_t *>(w.project->outputImage.levels[0].data);
    for (size_t i = 0; i < size_t(width) * height * 3; ++i)
        result[i] = uint16_t(i * 7);

    const QString out = testSupport::freshDir("out");
    // The proposed folder is the first photo's one.
    QString proposed;
    savePreprocessedDialog::setExecHook([&](savePreprocessedDialog *d) {
        proposed = d->folder();
        return 0;
    });
    probe::action(w, "savePreprocessedAct")->trigger();
    EXPECT_EQ(QDir::fromNativeSeparators(proposed), photos);

    struct {
        answer_t answer;
        const char *firstName;   // for grey_0
    } cases[] = {
        {{out, "pp", false, 2, 1}, "grey_0_pp.png"},
        {{out, "pp", false, 2, 1}, "grey_0_pp_1.png"},   // taken: a counter
        {{out, "pp", true, 1, 2}, "pp_grey_0.tif"},
        {{out, "a/../b", false, 0, 1}, "grey_0_a_.._b.jpg"},   // stays in the folder
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstName);
        answerWith(c.answer);
        ASSERT_TRUE(savePreprocessedAndWait(w));
        ASSERT_EQ(w.saving->lastPreprocessedFiles().size(), 3);
        // Named after the project's first photo (shown here as grey_0).
        const QString firstBase = QFileInfo(w.project->photos[0].filePath).completeBaseName();
        EXPECT_EQ(QFileInfo(w.saving->lastPreprocessedFiles()[0]).fileName().replace(firstBase, "grey_0"), c.firstName);
        EXPECT_EQ(QFileInfo(w.saving->lastPreprocessedFiles()[0]).absolutePath(), out);
        for (int i = 0; i < 3; ++i) {
            // File i is photo i of the project (its own order).
            const QString name = w.saving->lastPreprocessedFiles()[i];
            const int k = int(files.indexOf(w.project->photos[i].filePath));
            ASSERT_GE(k, 0);
            EXPECT_TRUE(QFileInfo(name).fileName().contains(QString("grey_%1").arg(k)));
            if (c.answer.format == 1) {
                TIFF *tif = TIFFOpen(QFile::encodeName(name).constData(), "r");
                ASSERT_NE(tif, nullptr);
                uint32_t tw = 0, th = 0;
                uint16_t bits = 0;
                TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
                TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
                TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
                EXPECT_EQ(QSize(int(tw), int(th)), QSize(width, height));
                EXPECT_EQ(bits, 16);
                TIFFClose(tif);
                continue;
            }
            const QImage written(name);
            const QImage source(files[k]);
            ASSERT_EQ(written.size(), source.size());
            // Each file is its own photo (flat area and bright square).
            const int tolerance = c.answer.format == 2 ? 1 : 4;
            for (const QPoint p : {QPoint(5, 5), QPoint(150, 100), QPoint(40, 35 + 10 * k)})
                EXPECT_NEAR(qGreen(written.pixel(p)), qGreen(source.pixel(p)), tolerance) << i;
        }
    }
    for (size_t i = 0; i < size_t(width) * height * 3; i += 997)
        ASSERT_EQ(result[i], uint16_t(i * 7)) << "the result was overwritten";
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 12);
    EXPECT_EQ(w.saving->lastPreprocessedFolder(), QDir::toNativeSeparators(out));
    EXPECT_TRUE(w.interfaceEnabled());
    // Only metadata warnings may come (no exiftool here), never an error.
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, int(styledMessageBox::Error)) << qPrintable(m.text);
}

TEST_F(savePreprocessedTest, failedWritesAreReportedAndLeaveNoFiles)
{
    mainWindow w;
    ASSERT_TRUE(loadPhotos(w, greyPhotos(testSupport::freshDir("sources"))));
    messages.clear();   // the loader's note on the missing EXIF
    const QString locked = writeFailure::readOnlyFolder(testSupport::freshDir("locked") + "/locked");
    answerWith({locked, "pp", false, 0, 1});
    EXPECT_FALSE(savePreprocessedAndWait(w));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
    EXPECT_TRUE(messages[0].text.startsWith("Cannot write file: ")) << qPrintable(messages[0].text);
    EXPECT_TRUE(messages[0].text.endsWith(". You may not have the required permissions."));
    EXPECT_TRUE(w.interfaceEnabled());

    // A full disk: no file stays under any of the names.
    const QString full = testSupport::freshDir("full");
    for (int format : {0, 1, 2}) {
        SCOPED_TRACE(format);
        messages.clear();
        answerWith({full, "pp", false, format, 2});
        {
            writeFailure::fileSizeLimit limit(64);
            EXPECT_FALSE(savePreprocessedAndWait(w));
        }
        // The limit (a full disk) is named, not the permissions.
        for (const shownMessage_t &m : messages)
            EXPECT_TRUE(m.text.startsWith("Cannot write file: ") &&
                        m.text.endsWith(". The file-size limit of this process (ulimit -f) is reached."))
                << qPrintable(m.text);
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_TRUE(QDir(full).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    }

    // Memory that runs short is named too (the permissions are not to
    // blame), and the same save with the memory back writes every photo.
    const QString memory = testSupport::freshDir("memory");
    answerWith({memory, "pp", false, 0, 1});
    for (const bool shortOfMemory : {true, false}) {
        SCOPED_TRACE(shortOfMemory ? "memory short" : "memory back");
        messages.clear();
        if (shortOfMemory)
            simulateResourceShortage(resourceKind_t::memory, 1, true);
        const bool saved = savePreprocessedAndWait(w);
        simulateResourceShortage(resourceKind_t::memory, 0);
        const QStringList written = QDir(memory).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_TRUE(w.interfaceEnabled());
        if (!shortOfMemory) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(written.size(), 3) << qPrintable(written.join(", "));
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(written.isEmpty()) << qPrintable(written.join(", "));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
        EXPECT_TRUE(messages[0].text.startsWith("Cannot write file: ") &&
                    messages[0].text.endsWith(". Not enough memory!"))
            << qPrintable(messages[0].text);
    }
}

// Another run of the program saving preprocessed photos into the same folder
// at the same time chose the same free name while neither file existed yet:
// the later write replaced the earlier one's photo, each run then added its
// own photo's metadata to whatever the file held, and both reported success.
// A name another save is writing (the test holds its turn; its file is not
// there yet) is taken as well: this save goes on to the next free one.
TEST_F(savePreprocessedTest, aNameAnotherRunIsWritingIsLeftToIt)
{
    mainWindow w;
    ASSERT_TRUE(loadPhotos(w, greyPhotos(testSupport::freshDir("sources"))));
    const QString out = testSupport::freshDir("shared");
    const QString firstBase = QFileInfo(w.project->photos[0].filePath).completeBaseName();
    const QString othersName = out + "/" + firstBase + "_pp.png";
    saveTurn other(othersName);
    ASSERT_TRUE(other.take(0, "otherRun") && other.held());

    answerWith({out, "pp", false, 2, 1});
    ASSERT_TRUE(savePreprocessedAndWait(w));
    ASSERT_EQ(w.saving->lastPreprocessedFiles().size(), 3);
    EXPECT_EQ(w.saving->lastPreprocessedFiles()[0].toStdString(), (out + "/" + firstBase + "_pp_1.png").toStdString());
    EXPECT_FALSE(QFileInfo::exists(othersName)) << "the other save's name was written";
    for (const QString &name : w.saving->lastPreprocessedFiles())
        EXPECT_EQ(QImage(name).size(), QSize(192, 128)) << qPrintable(name);
    // This save's turns are given back; the other's stays until it ends.
    QStringList files = QDir(out).entryList(QDir::Files | QDir::Hidden);
    files.removeOne(QFileInfo(saveTurn::lockPathFor(othersName)).fileName());
    for (const QString &name : w.saving->lastPreprocessedFiles())
        files.removeOne(QFileInfo(name).fileName());
    EXPECT_TRUE(files.isEmpty()) << qPrintable(files.join(", "));
    other.release();
    EXPECT_FALSE(QFileInfo::exists(saveTurn::lockPathFor(othersName)));
}

TEST_F(savePreprocessedTest, everyPhotoCarriesItsOwnSourceExif)
{
    const QStringList files = testSupport::bracketFiles("room_7exp").mid(2, 2);
    if (files.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photos (../shared/testdata) or exiftool missing";
    mainWindow w;
    ASSERT_TRUE(loadPhotos(w, files));
    const QString out = testSupport::freshDir("exif");
    ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
    // The last save comes after exiftool ended (killed, or taken by the
    // system's memory killer): it is started again for the save.
    const struct {
        int format;
        bool exiftoolEnded;
    } saves[] = {{0, false}, {1, false}, {2, false}, {0, true}};
    for (const auto &save : saves) {
        const int format = save.format;
        SCOPED_TRACE(testing::Message() << format << (save.exiftoolEnded ? " after exiftool ended" : ""));
        if (save.exiftoolEnded) {
            const QList<pid_t> children = testSupport::exiftoolChildren();
            ASSERT_EQ(children.size(), 1);
            ASSERT_TRUE(testSupport::killAndWait(children.first()));
        }
        answerWith({out, "aligned", false, format, 2});
        ASSERT_TRUE(savePreprocessedAndWait(w));
        ASSERT_EQ(w.saving->lastPreprocessedFiles().size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            // Photo i of the project (in its own order) gives file i its
            // name and its metadata.
            const QString &saved = w.saving->lastPreprocessedFiles()[i];
            const QString source = w.project->photos[i].filePath;
            EXPECT_TRUE(QFileInfo(saved).fileName().startsWith(QFileInfo(source).completeBaseName() + "_aligned"));
            for (const char *tag : {"Model", "ExposureTime", "FNumber", "DateTimeOriginal"})
                EXPECT_EQ(preprocessedExiftoolTag(saved, tag), preprocessedExiftoolTag(source, tag)) << tag << " of " << i;
            if (format == 0) {
                EXPECT_TRUE(preprocessedExiftoolTag(saved, "Comment").startsWith("Image aligned with")) << i;
            }
            // A PNG is saved without a resolution of its own.
            if (format != 2) {
                EXPECT_EQ(preprocessedExiftoolTag(saved, "XResolution"), QString::number(options->savingResult.dpi));
            }
            // A later batch over the folder takes them for photos, as it
            // reads them.
            PartialExif_t read{};
            exifFromExiftoolOutputWithHdr(w.project->exiftool, saved, &read);
            EXPECT_FALSE(read.madeByThisProgram) << "read as a result: " << qPrintable(saved);
        }
    }
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// A project opened again and changed: the darkest photo removed. Its photos'
// tags come from the carriers the project file held for their own slots, so
// every preprocessed photo, the result (from the base photo) and the merged
// HDR image (from the first photo) still carry the tags of the file each
// photo was taken from, not those of the photo that sat at the same place in
// the list when the project was saved.
TEST_F(savePreprocessedTest, photosOfAReopenedProjectKeepTheirOwnExifAfterARemoval)
{
    const QStringList files = testSupport::bracketFiles("room_7exp").mid(2, 3);
    if (files.isEmpty() || QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "sample photos (../shared/testdata) or exiftool missing";
    const QString out = testSupport::freshDir("reopenedExif");
    const QString projectPath = out + "/room.lmpx";
    mainWindow w;
    ASSERT_TRUE(loadPhotos(w, files));
    {
        QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
        w.projectFiles->saveProjectSlot(projectPath, false);
        ASSERT_TRUE(waitFor([&] { return !saved.isEmpty(); }));
        ASSERT_TRUE(saved.first().first().toBool());
    }
    messageAnswer = styledMessageBox::Yes; // closing the open project, removing a photo
    {
        QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
        w.projectFiles->loadProjectSlot(projectPath);
        ASSERT_TRUE(waitFor([&] { return !loaded.isEmpty(); }));
        ASSERT_TRUE(loaded.first().first().toBool());
    }
    ASSERT_EQ(w.project->photos.size(), files.size());
    w.photos->selectImageItem(w.project->photos.first().id, false, true);
    probe::action(w, "removeAct")->trigger();
    ASSERT_EQ(w.project->photos.size(), files.size() - 1);
    messages.clear(); // the two questions answered

    // The file a photo of the project was read from.
    const QString dir = QFileInfo(files.first()).path();
    const auto sourceOf = [&dir](const photoInfo_t &photo) {
        QString name = QFileInfo(photo.filePath).fileName();
        name.chop(int(strlen("-lmpx")));
        return dir + "/" + name;
    };
    answerWith({out, "aligned", false, 0, 2});
    ASSERT_TRUE(savePreprocessedAndWait(w));
    ASSERT_EQ(w.saving->lastPreprocessedFiles().size(), w.project->photos.size());
    for (int i = 0; i < w.project->photos.size(); ++i)
        for (const char *tag : {"ExposureTime", "DateTimeOriginal"})
            EXPECT_EQ(preprocessedExiftoolTag(w.saving->lastPreprocessedFiles()[i], tag),
                      preprocessedExiftoolTag(sourceOf(w.project->photos[i]), tag))
                << tag << " of photo " << i;

    // The result, as the Postprocessing tab leaves it, from the base photo.
    processingProject *p = w.project;
    ASSERT_TRUE(plantResult(w, p->width, p->height, [](int, int, uint16_t *rgb) { std::fill_n(rgb, 3, 0x8080); }));
    options->savingResult.transferExif = true;
    const QString result = out + "/result.jpg";
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultSlot(false, nullptr, false, result, false);
    ASSERT_TRUE(waitFor([&] { return !ended.isEmpty(); }));
    ASSERT_TRUE(ended.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
    const int base = std::clamp(int(p->idxMid), 0, int(p->photos.size()) - 1);
    // (The result drops the exposure time: its date tells the photos apart.)
    EXPECT_EQ(preprocessedExiftoolTag(result, "DateTimeOriginal"),
              preprocessedExiftoolTag(sourceOf(p->photos[base]), "DateTimeOriginal"));

    // The HDR image a merge saves carries the first photo's tags.
    generateHDR *d = w.generateHdrDialog();
    d->show();
    probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
    genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
    opts->setGhostRemoval(false);
    probe::find<QCheckBox>(*opts, "saveHdrCheck")->setChecked(true);
    const QString hdrFile = out + "/merged.tif";
    d->proposeHdrPath(hdrFile);
    probe::find<QPushButton>(*d, "generateButton")->click();
    ASSERT_TRUE(waitFor([d] { return !d->running(); }));
    d->hide();
    ASSERT_TRUE(QFileInfo::exists(hdrFile));
    EXPECT_EQ(preprocessedExiftoolTag(hdrFile, "DateTimeOriginal"),
              preprocessedExiftoolTag(sourceOf(p->photos.first()), "DateTimeOriginal"));
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// The photos' metadata is written after their files, while exiftool may be
// busy with another command (the EXIF run ahead of a result save): the
// window's events go on meanwhile, and the save still counts as running.
// Photos dropped then are refused, not added to the project whose photos
// the save is going through; after it, they are taken.
TEST_F(savePreprocessedTest, photosDroppedWhileTheMetadataIsWrittenAreRefused)
{
    const QString sources = testSupport::freshDir("heldSources");
    const QStringList files = greyPhotos(sources);
    mainWindow w;
    ASSERT_TRUE(loadPhotos(w, files));
    QString fifo;
    const QString standIn = heldExiftool::makeStandIn(testSupport::freshDir("heldExiftool"), &fifo);
    ASSERT_FALSE(standIn.isEmpty());
    delete w.project->exiftool;
    w.project->exiftool = new exiftoolDaemon(standIn);
    ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
    // The EXIF run ahead of a JPEG result holds exiftool.
    options->savingResult.transferExif = true;
    w.saving->startExifAheadForStoredOptions(testSupport::freshDir("heldResult") + "/result.jpg");

    const QString out = testSupport::freshDir("heldOut");
    // A photo the project does not hold yet.
    const QString dropped = greyPhotos(testSupport::freshDir("heldDropped")).first();
    answerWith({out, "pp", false, 2, 1});
    messages.clear();
    QSignalSpy ended(w.saving.get(), &windowSaving::preprocessedSaveEnded);
    probe::action(w, "savePreprocessedAct")->trigger();
    ASSERT_TRUE(heldExiftool::actWhileFinishing(w, fifo, ended, [&] {
        EXPECT_TRUE(w.saving->preprocessedSaveRunning());
        w.addDroppedImages({dropped});
        EXPECT_FALSE(w.photos->loadingInProgress()) << "the dropped photo is being loaded";
        EXPECT_EQ(w.project->photos.size(), files.size());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.startsWith("The files were not opened while the picture is being transformed, "
                                                "filtered or saved."))
            << qPrintable(messages[0].text);
    }));
    ASSERT_TRUE(ended.first().at(0).toBool());
    for (int i = 0; i < files.size(); ++i)
        EXPECT_TRUE(QFile::exists(out + QString("/grey_%1_pp.png").arg(i))) << i;
    EXPECT_FALSE(w.saving->preprocessedSaveRunning());
    EXPECT_EQ(w.project->photos.size(), files.size());
}

namespace {

QByteArray greyProfileBytes()
{
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    const QByteArray bytes = testSupport::profileBytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma), "Grey gamma 2.2");
    cmsFreeToneCurve(gamma);
    return bytes;
}

// A bracket of three 192 x 128 JPEGs (grey ones when grey is set) with
// profile embedded as one APP2 chunk right after the start marker (none
// when it is empty).
QStringList bracketWithProfile(const QString &dir, bool grey, const QByteArray &profile)
{
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        QImage image(192, 128, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        const double gain = std::pow(4.0, i - 1);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                double v = 0.02 + 0.5 * x / image.width();
                if (x > image.width() / 2 && y < image.height() / 3)
                    v = 2.0;
                const int c = int(std::clamp(std::pow(std::min(1.0, v * gain), 1 / 2.2) * 255, 0.0, 255.0));
                image.setPixel(x, y, grey ? uint(c) : qRgb(c, std::max(0, c - 20), std::max(0, c - 40)));
            }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", 95))
            return QStringList();
        if (!profile.isEmpty()) {
            const QByteArray payload = QByteArray("ICC_PROFILE", 12) + char(1) + char(1) + profile;
            const int length = int(payload.size()) + 2;
            jpeg = jpeg.left(2) + QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + payload +
                   jpeg.mid(2);
        }
        files << dir + QString("/p_%1.jpg").arg(i);
        if (!testSupport::writeFile(files.last(), jpeg))
            return QStringList();
    }
    return files;
}

} // namespace

// Photos whose embedded colour profile is missing, of another colour space
// than their pixels (a grey profile on RGB pixels, as on grey pixels, which
// the program reads as RGB), or replaced by the photo colour space setting:
// the preprocessed photos, the merged HDR TIFF and the result are all
// tagged with the profile the program reads the pixels in, and nothing is
// reported as failed. A photo without a profile (taken as sRGB) leaves none
// to embed; a grey profile cannot describe RGB pixels, they are taken as
// sRGB and tagged so.
TEST_F(savePreprocessedTest, savedFilesCarryTheProfileThePixelsAreReadIn)
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool missing";
    const QByteArray adobe = testSupport::readFile(processingProject::stockProfilePath("AdobeRGB1998.icc"));
    const QByteArray grey = greyProfileBytes();
    ASSERT_FALSE(adobe.isEmpty());
    ASSERT_FALSE(grey.isEmpty());
    const struct {
        const char *what;
        bool greyPixels;
        QByteArray embedded;
        int photoColourSpace;
        const char *carried; // the stock profile every file saved carries (none: nullptr)
    } rows[] = {
        {"Adobe RGB embedded", false, adobe, 0, "AdobeRGB1998.icc"},
        {"no profile embedded", false, QByteArray(), 0, nullptr},
        {"a grey profile on RGB pixels", false, grey, 0, "sRGB.icm"},
        {"a grey JPEG with its grey profile", true, grey, 0, "sRGB.icm"},
        {"no profile, photo colour space Adobe RGB", false, QByteArray(), 2, "AdobeRGB1998.icc"},
        {"Adobe RGB embedded, photo colour space sRGB", false, adobe, 1, "sRGB.icm"},
    };
    const auto descriptionOf = [](const char *stock) {
        if (!stock)
            return QString();
        cmsHPROFILE profile = cmsOpenProfileFromFile(
            QFile::encodeName(processingProject::stockProfilePath(stock)).constData(), "r");
        const QString description = profile ? profileDescription(profile, nullptr) : QString("(unreadable)");
        if (profile)
            cmsCloseProfile(profile);
        return description;
    };
    options->colorManagement.enabled = true;
    options->colorManagement.outputProfile = 1;
    options->colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        options->colorManagement.inputProfile = r.photoColourSpace;
        const QString dir = testSupport::freshDir("profiles");
        const QStringList files = bracketWithProfile(dir, r.greyPixels, r.embedded);
        ASSERT_EQ(files.size(), 3);
        mainWindow w;
        w.show();
        ASSERT_TRUE(loadPhotos(w, files));
        ASSERT_TRUE(w.project->transformsAreValid());
        // The notice about photos without a profile is the load's, not a
        // save's.
        messages.clear();
        const QString out = dir + "/out";
        ASSERT_TRUE(QDir().mkpath(out));

        answerWith({out, "aligned", false, 0, 1});
        ASSERT_TRUE(savePreprocessedAndWait(w));
        QStringList saved = w.saving->lastPreprocessedFiles();
        ASSERT_EQ(saved.size(), files.size());

        processingProject *p = w.project;
        ASSERT_TRUE(plantResult(w, p->width, p->height, [](int, int, uint16_t *rgb) { std::fill_n(rgb, 3, 0x8080); }));
        options->savingResult.convertToSrgb = false;
        saved << out + "/result.jpg";
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        w.saving->saveResultSlot(false, nullptr, false, saved.last(), false);
        ASSERT_TRUE(waitFor([&] { return !ended.isEmpty(); }));
        ASSERT_TRUE(ended.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());

        generateHDR *d = w.generateHdrDialog();
        d->show();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
        opts->setGhostRemoval(false);
        probe::find<QCheckBox>(*opts, "saveHdrCheck")->setChecked(true);
        saved << out + "/merged.tif";
        d->proposeHdrPath(saved.last());
        probe::find<QPushButton>(*d, "generateButton")->click();
        ASSERT_TRUE(waitFor([d] { return !d->running(); }));
        d->hide();
        ASSERT_TRUE(QFileInfo::exists(saved.last()));

        const std::string expected = descriptionOf(r.carried).toStdString();
        for (const QString &file : saved)
            EXPECT_EQ(preprocessedExiftoolTag(file, "ICC_Profile:ProfileDescription").toStdString(), expected)
                << qPrintable(QFileInfo(file).fileName());
        for (const shownMessage_t &m : messages)
            ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
        freeWindowProject(w);
    }
}
