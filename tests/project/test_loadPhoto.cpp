// Photo loading through the real loader: prepare on this thread, decode with
// loadPhotoWorker (as the main window does), then check the slot-0 temporary
// file, the preview, the thumbnail, the orientation and the limits.

#include "../imageio/writeFailure.h"

#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "imageio/exiftoolDaemon.h"
#include "hdr/hdrTiffWriter.h"
#include "imageio/jpegReader.h"
#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "project/loadPhotoWorker.h"
#include "project/photoLoading.h"
#include "project/processingProject.h"
#include "platform/platformSettings.h"
#include "widgets/styledMessageBox.h"

#include "heapInUse.h"
#include "projectTestSupport.h"
#include "testSupport.h"

#include <QSet>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

struct loadResult {
    int prepare = -1;
    int load = -1;
    QString error;
};

// A wide ramp (0.02 .. 40 across) with a grain pattern a noise filter
// smooths, w x h RGB.
std::vector<float> grainyRamp(int w, int h)
{
    std::vector<float> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float base = 0.02f * std::pow(2000.0f, float(x) / (w - 1));
            const float grain = ((x * 7 + y * 13) % 5 - 2) * 0.03f * base;
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * w + x) * 3 + c] = base * (0.8f + 0.1f * c) + grain;
        }
    return rgb;
}

class loadPhotoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = testSupport::freshDir();
        options->colorManagement.enabled = false;
        options->loadRAW.useLibraw = true;
        optionsInstance = options.get();
        messages.clear();
        // The project shows no box: its messages go to its handler.
        styledMessageBox::setMessageHook([this](int, const QString &, const QString &text, int) {
            boxes << text;
            return int(styledMessageBox::Ok);
        });
        newProject();
    }
    void TearDown() override
    {
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
        styledMessageBox::setMessageHook(nullptr);
        buffers.clear();
        project.reset();
        optionsInstance = nullptr;
    }
    void newProject()
    {
        buffers.clear();
        project.reset(new processingProject(nullptr));
        ASSERT_FALSE(project->constructionFailed);
        project->messageHandler = [this](projectMessage_t, const QString &text) { messages << text; };
    }

    // A flat 160x128 PNG in a fresh folder, for tests that only count photos.
    static QString flatPhoto(const char *folder)
    {
        const QString file = testSupport::freshDir(folder) + "/a.png";
        QImage a(160, 128, QImage::Format_RGB32);
        a.fill(qRgb(90, 120, 30));
        EXPECT_TRUE(a.save(file));
        return file;
    }

    void addPhoto(const QString &file)
    {
        photoInfo_t p = record(file);
        ASSERT_EQ(project->loadPhotoPrepare(p, 0, 1, false), 0);
        project->photos.append(p);
    }

    photoInfo_t record(const QString &path, bool autoRotate = true)
    {
        photoInfo_t p;
        p.filePath = path;
        p.autoRotate = autoRotate;
        p.loadDivisor = 1;
        if (fileTypeOf(path) == FILETYPE_RAW) {
            // The RAW dialog's default switches; "-t 0": the decoder does not
            // turn the image, so neither does the probe.
            p.autoRotate = false;
            p.rawArguments = QStringList{"-w", "-t", "0", "-W", "-c", "-q", "2", "-6", "-s", "0", path};
        }
        return p;
    }

    // Prepares the photo; the worker itself is returned (not run) so that
    // callers may run several at once.
    std::unique_ptr<loadPhotoWorker> prepare(const QString &path, int index, loadResult &r, bool hdrPresent = false,
                                             bool autoRotate = true)
    {
        photoInfo_t p = record(path, autoRotate);
        r.prepare = project->loadPhotoPrepare(p, index, 1, hdrPresent);
        if (r.prepare != 0)
            return nullptr;
        buffers.emplace_back(new pyramid);
        EXPECT_TRUE(buffers.back()->makePyramid(project->width, project->height, 1, 2, 3, true));
        return std::unique_ptr<loadPhotoWorker>(new loadPhotoWorker(project.get(), p, *buffers.back(), index));
    }

    loadResult load(const QString &path, int index = 0, bool hdrPresent = false)
    {
        loadResult r;
        std::unique_ptr<loadPhotoWorker> w = prepare(path, index, r, hdrPresent);
        if (!w)
            return r;
        QObject::connect(w.get(), &loadPhotoWorker::finished,
                         [&r](int, QString message, int) { r.error = message; });
        r.load = w->loadPhoto();
        // The project owns the record's buffers either way; a failed photo is
        // removed again, as the main window does.
        project->photos.append(w->photo);
        if (r.load == 0) {
            // As the window does: the loader made the thumbnail's pixels, the
            // monitor's colours follow here; the same as making it whole.
            photoInfo_t &p = project->photos.last();
            EXPECT_TRUE(p.isFloat || p.thumbnail) << path.toStdString();
            project->finishLoadedThumbnail(p);
            const QImage fromLoader = p.thumbnail ? *p.thumbnail : QImage();
            const double brightness = p.meanBrightness;
            project->makePhotoThumbnail(p);
            EXPECT_EQ(p.thumbnail ? *p.thumbnail : QImage(), fromLoader) << path.toStdString();
            EXPECT_EQ(p.meanBrightness, brightness) << path.toStdString();
        } else {
            project->removePhoto(w->photo.id);
        }
        return r;
    }

    // The photo's full-size image as its slot-0 file holds it.
    std::unique_ptr<pyramid> storedImage(photoInfo_t &photo)
    {
        auto back = std::make_unique<pyramid>();
        EXPECT_TRUE(back->makePyramid(project->width, project->height, 1, 2, 3, true));
        EXPECT_TRUE(project->readFromTempFile(photo, 0, *back, qint64(project->width) * project->height * 6));
        return back;
    }

    // The slot-0 file holds the decoded pixels: reduced as the loader
    // reduces them, they give exactly the photo's preview (and not black).
    void expectTempFileMatches(photoInfo_t &photo)
    {
        const std::unique_ptr<pyramid> back = storedImage(photo);
        const int pw = project->previewWidth, ph = project->previewHeight;
        std::vector<uint16_t> preview(size_t(pw) * ph * 3);
        photoLoading::reduceToPreview(static_cast<uint16_t *>(back->levels[0].data), project->width,
                                      project->height, project->previewDivisor, preview.data(), pw, ph);
        EXPECT_EQ(memcmp(preview.data(), photo.preview, preview.size() * 2), 0);
        EXPECT_TRUE(std::any_of(preview.begin(), preview.end(), [](uint16_t v) { return v > 0; }));
    }

    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
    std::vector<std::unique_ptr<pyramid>> buffers;
    QStringList messages;
    QStringList boxes; // message boxes shown (none expected)
};

} // namespace

TEST_F(loadPhotoTest, bracketsLoadWithTheirExposureValues)
{
    LUMIDRA_REQUIRE_TESTDATA();
    struct set_t {
        const char *folder;
        bool tooSmall;
    } sets[] = {{"room_7exp", false},
                {"canal_aeb_misaligned_3exp", false},
                {"airport_moving_people_3exp", false},
                {"sony_aeb_night_5exp", true}}; // 200 x 113
    for (const set_t &s : sets) {
        SCOPED_TRACE(s.folder);
        newProject();
        messages.clear();
        const QStringList files = testSupport::bracketFiles(s.folder);
        ASSERT_GE(files.size(), 3);
        for (int i = 0; i < files.size(); ++i) {
            const loadResult r = load(files[i], i);
            if (s.tooSmall) {
                EXPECT_EQ(r.prepare, 2);
                ASSERT_EQ(messages.size(), 1);
                EXPECT_EQ(messages[0], "The photo is too small (200 x 113). The minimum required size is 128 x 128 pixels.");
                break;
            }
            ASSERT_EQ(r.prepare, 0) << files[i].toStdString();
            ASSERT_EQ(r.load, 0) << files[i].toStdString() << " " << r.error.toStdString();
            photoInfo_t &p = project->photos.last();
            expectTempFileMatches(p);
            EXPECT_TRUE(p.preview);
            EXPECT_TRUE(p.thumbnail && !p.thumbnail->isNull());
            EXPECT_GT(p.exif.exposureTime, 0.0f);
        }
        if (s.tooSmall)
            continue;
        EXPECT_TRUE(messages.isEmpty());
        project->sortPhotosByEV();
        EXPECT_TRUE(project->evFromExif);
        // EVs follow log2 of exposure time x ISO / f-number^2 of the EXIF data.
        const photoInfo_t &ref = project->photos[0];
        for (const photoInfo_t &p : project->photos) {
            const double expect = std::log2(double(p.exif.exposureTime) / ref.exif.exposureTime *
                                            double(p.exif.iso) / ref.exif.iso *
                                            double(ref.exif.fNumber * ref.exif.fNumber) / (p.exif.fNumber * p.exif.fNumber));
            EXPECT_NEAR(p.ev - ref.ev, expect, 1e-3) << p.filePath.toStdString();
            EXPECT_DOUBLE_EQ(p.evExif, p.ev);
        }
        // The recentred middle photo has EV 0, and the AEB sets agree with
        // their exposure bias.
        EXPECT_NEAR(project->photos[project->idxMid].ev, 0.0, 1e-9);
        EXPECT_FALSE(project->minEVdiff());
        if (QString(s.folder).contains("aeb") || QString(s.folder).contains("airport")) {
            EXPECT_TRUE(project->biasDistinct);
            EXPECT_FALSE(project->aebEVdiff());
        }
        // The content estimate agrees in order with the EXIF values.
        for (const photoInfo_t &p : project->photos) {
            for (const photoInfo_t &q : project->photos) {
                if (p.ev > q.ev + 1.5) {
                    EXPECT_GT(p.evAuto, q.evAuto) << p.filePath.toStdString() << " vs " << q.filePath.toStdString();
                }
            }
        }
    }
}

TEST_F(loadPhotoTest, everyFormatLoadsOrIsRefused)
{
    LUMIDRA_REQUIRE_TESTDATA();
    struct case_t {
        const char *file;
        int prepare; // expected prepare status
        int load;    // expected load status when prepared
    } cases[] = {
        {"tiff/tiger-rgb-16b-none.tif", 2, -1},    // 73 x 76: too small
        {"tiff/tiger-rgb-16b-lzw-pred2.tif", 2, -1},
        {"tiff/kodim02-lzw.tif", 0, 0},
        {"tiff/tiff_adobe_deflate.tif", 0, 0},
        {"tiff/pc260001.tif", 0, 0},
        {"tiff/Tiff_Pack.tif", 0, 0},
        {"tiff/Tiff_NoComp.tif", 0, 0},
        {"tiff/quad-tile.tif", 1, -1},             // tiled: refused with its reason when first examined
        {"tiff/tiger-rgb-f32-none.tif", 2, -1},
        {"tiff/tiger-rgb-f32-lzw-pred3.tif", 2, -1},
        {"tiff/predictor-3-rgb-f32.tif", 0, 0},    // 32-bit float: an HDR image
        {"tiff/rgb32f_color.tiff", 2, -1},         // 32 x 32
        {"tiff/rgb-3c-8b.tiff", 0, 0},
        {"tiff/rgb-3c-16b.tiff", 0, 0},
        {"radiance/mpi_atrium_3.hdr", 0, 0},
        {"radiance/image1.hdr", 2, -1},            // 128 x 85
        {"radiance/scale.hdr", 2, -1},
        {"radiance/rgbr4x4.hdr", 2, -1},
        {"openexr/comp_zip.exr", 0, 0},
        {"openexr/comp_piz.exr", 0, 0},
        {"openexr/GammaChart.exr", 0, 0},
        {"openexr/test.exr", 2, -1},               // 10 x 20
        {"openexr/overexposed_gradient_float_piz.exr", 2, -1},
        {"fits/allsky_rosat.fits", 0, 0},
        {"fits/gc_2mass_k.fits", 0, 0},
        {"fits/gc_msx_e.fits", 1, -1},             // BITPIX -64: wrong data format
        {"raw/colorchart.dng", 0, 0},
        {"exif_jpeg/Canon_40D.jpg", 2, -1},        // 100 x 68
        {"exif_jpeg/Nikon_D70.jpg", 2, -1},        // 100 x 66
        {"exif_jpeg/exiftool_Canon.jpg", 2, -1},   // 8 x 8
        {"exif_jpeg/exiftool_Canon1DmkIII.jpg", 2, -1},
        {"exif_jpeg/exiftool_Sony.jpg", 2, -1},
        {"exif_jpeg/exiftool_NikonD70.jpg", 2, -1},
        {"exif_jpeg/exiftool_OlympusE1.jpg", 2, -1},
        {"exif_jpeg/exiftool_Pentax.jpg", 2, -1},
        {"exif_jpeg/sony-alpha-6000.jpg", 0, 0},
        {"exif_jpeg/canon_hdr_YES.jpg", 0, 0},     // turned upright
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.file);
        newProject();
        messages.clear();
        const loadResult r = load(testSupport::testDataFile(c.file));
        if (c.prepare == -2) { // small test images: loaded or refused as too small
            EXPECT_TRUE(r.prepare == 0 || (r.prepare == 2 && messages.value(0).startsWith("The photo is too small")));
            continue;
        }
        ASSERT_EQ(r.prepare, c.prepare);
        if (r.prepare == 2) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].startsWith("The photo is too small")) << messages[0].toStdString();
        }
        if (r.prepare != 0)
            continue;
        EXPECT_EQ(r.load, c.load) << r.error.toStdString();
        if (r.load != 0)
            continue;
        photoInfo_t &p = project->photos.last();
        ASSERT_TRUE(p.preview);
        EXPECT_TRUE(p.thumbnail && !p.thumbnail->isNull());
        if (p.isFloat) {
            // HDR images live in the project's float image; no slot-0 file.
            EXPECT_FALSE(p.tempFiles[0]);
            const float *f = static_cast<const float *>(project->hdrImage.levels[0].data);
            double sum = 0;
            for (int64_t i = 0; i < int64_t(project->width) * project->height * 3; ++i)
                sum += f[i];
            EXPECT_GT(sum, 0.0);
            // HDR preprocessing measured the image.
            EXPECT_GT(project->hdrState.hdrMedian, 0.0);
            EXPECT_LE(project->hdrState.hdrMedian, 0.9);
        } else {
            expectTempFileMatches(p);
        }
        // A preview that is not all black.
        double sum = 0;
        for (int64_t i = 0; i < int64_t(project->previewWidth) * project->previewHeight * 3; ++i)
            sum += p.preview[i];
        EXPECT_GT(sum, 0.0);
    }
}

TEST_F(loadPhotoTest, orientationIsAppliedAndMustAgree)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString turned = testSupport::testDataFile("exif_jpeg/canon_hdr_YES.jpg"); // orientation 6, 2048 x 1536
    const loadResult first = load(turned, 0);
    ASSERT_EQ(first.load, 0) << first.error.toStdString();
    EXPECT_EQ(project->width, 1536);
    EXPECT_EQ(project->height, 2048);
    EXPECT_EQ(project->previewWidth * project->previewDivisor >= 1536, true);
    EXPECT_LT(project->previewWidth, project->previewHeight);
    // The stored image is the file turned a quarter clockwise.
    QImage src(turned);
    src = src.convertToFormat(QImage::Format_RGB32);
    const std::unique_ptr<pyramid> stored = storedImage(project->photos.last());
    const uint16_t *img = static_cast<const uint16_t *>(stored->levels[0].data);
    for (int y = 0; y < 1536; y += 311)
        for (int x = 0; x < 2048; x += 257) {
            // Source (x, y) lands at column 1535 - y, row x.
            const size_t at = (size_t(x) * 1536 + (1535 - y)) * 3;
            EXPECT_EQ(img[at], qRed(src.pixel(x, y)) * 257);
        }

    // The same picture without EXIF (orientation unknown) cannot join it.
    const QString plain = testSupport::freshDir("plain") + "/plain.jpg";
    ASSERT_TRUE(src.save(plain, "JPG", 90));
    const loadResult second = load(plain, 1);
    EXPECT_EQ(second.prepare, 0);
    EXPECT_EQ(second.load, 1);
    EXPECT_EQ(second.error, "All photos must have the same orientation.");
}

TEST_F(loadPhotoTest, concurrentWorkersNeverSeeAHalfTurnedSize)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString turned = testSupport::testDataFile("exif_jpeg/canon_hdr_YES.jpg");
    const int count = 4;
    std::vector<std::unique_ptr<loadPhotoWorker>> workers;
    for (int i = 0; i < count; ++i) {
        loadResult r;
        workers.push_back(prepare(turned, i, r));
        ASSERT_EQ(r.prepare, 0);
    }
    std::vector<int> status(count, -1);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(QThread::create([&, i] { status[i] = workers[i]->loadPhoto(); }));
        threads.back()->start();
    }
    for (auto &t : threads)
        t->wait();
    for (int i = 0; i < count; ++i)
        project->photos.append(workers[i]->photo);
    const std::unique_ptr<pyramid> first = storedImage(project->photos[0]);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(status[i], 0) << i;
        // Every photo holds the same turned image.
        const std::unique_ptr<pyramid> stored = storedImage(project->photos[i]);
        EXPECT_EQ(memcmp(stored->levels[0].data, first->levels[0].data, size_t(1536) * 2048 * 6), 0) << i;
    }
    EXPECT_EQ(project->width, 1536);
    EXPECT_EQ(project->height, 2048);
}

// A full-size JPEG's rows go to the session file and the preview while the
// next rows are decoded: the stored image is the whole decode byte for byte,
// at sizes where a batch of rows is one row, a few, or does not divide the
// height, and the preview is the stored image reduced.
TEST_F(loadPhotoTest, streamedJpegStoresTheWholeDecode)
{
    const QString dir = testSupport::freshDir("streamed");
    const struct { int w, h; } sizes[] = {
        {128, 128}, {129, 131}, {4001, 130}, {43691, 128}, {130, 3001},
    };
    for (const auto &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        newProject();
        QImage image(size.w, size.h, QImage::Format_RGB32);
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                image.setPixel(x, y, qRgb((x * 7 + y) & 255, (x ^ y) & 255, (x * 3 + y * 5) & 255));
        const QString path = dir + QString("/%1x%2.jpg").arg(size.w).arg(size.h);
        ASSERT_TRUE(image.save(path, "JPG", 90));
        const loadResult r = load(path);
        ASSERT_EQ(r.load, 0) << r.error.toStdString();
        std::vector<uint16_t> whole(size_t(size.w) * size.h * 3);
        ASSERT_EQ(imageLoader::loadJPEG16(path, size.w, size.h, whole.data()), imageLoader::jpegDecodeResult::decoded);
        photoInfo_t &p = project->photos.last();
        const std::unique_ptr<pyramid> stored = storedImage(p);
        EXPECT_EQ(memcmp(stored->levels[0].data, whole.data(), whole.size() * 2), 0);
        expectTempFileMatches(p);
    }
}

// A session file that cannot take the rows (a full disk, here a file-size
// limit) fails the load with its reason and leaves no file behind, whether
// the first, a middle or the last batch of rows fails.
TEST_F(loadPhotoTest, streamedJpegWriteFailureFailsTheLoad)
{
    const QString dir = testSupport::freshDir("streamedFull");
    const int w = 1000, h = 700;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(90, 140, 200));
    const QString path = dir + "/photo.jpg";
    ASSERT_TRUE(image.save(path, "JPG", 90));
    const qint64 bytes = qint64(w) * h * 6;
    for (const qint64 limit : {qint64(0), bytes / 2, bytes - 1}) {
        SCOPED_TRACE(limit);
        newProject();
        loadResult r;
        std::unique_ptr<loadPhotoWorker> worker = prepare(path, 0, r);
        ASSERT_TRUE(worker);
        // The session's files but exiftool's warm-up, which comes and goes on
        // its own meanwhile.
        auto sessionFiles = [this]() {
            QStringList files;
            for (const QString &name : QDir(project->sessionDirPath()).entryList(QDir::Files))
                if (!name.startsWith("~exiftool"))
                    files << name;
            return files;
        };
        const QStringList before = sessionFiles();
        QObject::connect(worker.get(), &loadPhotoWorker::finished,
                         [&r](int, QString message, int) { r.error = message; });
        {
            writeFailure::fileSizeLimit full{rlim_t(limit)};
            r.load = worker->loadPhoto();
        }
        EXPECT_EQ(r.load, 1);
        // The cause is the limit, not a full disk nor the rights.
        EXPECT_EQ(r.error, "Cannot write temporary file: The file-size limit of this process (ulimit -f) is reached.");
        EXPECT_FALSE(worker->photo.tempFiles[0]);
        EXPECT_EQ(sessionFiles(), before);
        project->photos.append(worker->photo);
        project->removePhoto(worker->photo.id);
    }
}

TEST_F(loadPhotoTest, limitsAndHdrRules)
{
    const QString dir = testSupport::freshDir("limits");
    QImage small(127, 500, QImage::Format_RGB32);
    small.fill(Qt::gray);
    ASSERT_TRUE(small.save(dir + "/small.png"));
    QImage a(300, 200, QImage::Format_RGB32);
    a.fill(qRgb(10, 100, 200));
    ASSERT_TRUE(a.save(dir + "/a.png"));
    QImage b(200, 300, QImage::Format_RGB32);
    b.fill(Qt::white);
    ASSERT_TRUE(b.save(dir + "/b.png"));

    loadResult r = load(dir + "/small.png");
    EXPECT_EQ(r.prepare, 2);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "The photo is too small (127 x 500). The minimum required size is 128 x 128 pixels.");
    EXPECT_EQ(project->lastErrorMessage, messages[0]);

    messages.clear();
    r = load(dir + "/a.png", 0);
    ASSERT_EQ(r.load, 0);
    // The 100th photo is accepted, the 101st is not.
    photoInfo_t p = record(dir + "/a.png");
    EXPECT_EQ(project->loadPhotoPrepare(p, 98, 100, false), 0);
    p = record(dir + "/a.png");
    EXPECT_EQ(project->loadPhotoPrepare(p, 99, 100, false), 2);
    EXPECT_EQ(messages.value(0), "Too many images!");

    struct { const char *name; QString file; bool hdrPresent; const char *message; } rules[] = {
        {"other size", dir + "/b.png", false, "Wrong image dimensions. All photos must be the same size."},
        {"after an HDR image", dir + "/a.png", true, "You can load only one HDR image."},
    };
    for (const auto &rule : rules) {
        messages.clear();
        photoInfo_t q = record(rule.file);
        EXPECT_EQ(project->loadPhotoPrepare(q, 1, 2, rule.hdrPresent), 2) << rule.name;
        EXPECT_EQ(messages.value(0), rule.message) << rule.name;
    }
    LUMIDRA_REQUIRE_TESTDATA();
    messages.clear();
    photoInfo_t hdr = record(testSupport::testDataFile("radiance/mpi_atrium_3.hdr"));
    EXPECT_EQ(project->loadPhotoPrepare(hdr, 1, 2, false), 2);
    EXPECT_EQ(messages.value(0), "Cannot load the HDR image right now.");

    // In a batch (quiet) no box is shown, the message is kept.
    messages.clear();
    project->quiet = true;
    photoInfo_t q = record(dir + "/b.png");
    EXPECT_EQ(project->loadPhotoPrepare(q, 1, 2, false), 2);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(project->lastErrorMessage, "Wrong image dimensions. All photos must be the same size.");
}

TEST_F(loadPhotoTest, damagedFilesGiveErrorsNotCrashes)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString dir = testSupport::freshDir("damaged");
    struct { const char *source; const char *name; int keepBytes; } cuts[] = {
        {"tiff/tiger-rgb-16b-lzw-pred2.tif", "cut.tif", 3000},
        {"fits/gc_2mass_k.fits", "cut.fits", 50000},
        {"radiance/mpi_atrium_3.hdr", "cut.hdr", 100000},
        {"openexr/comp_piz.exr", "cut.exr", 30000},
        {"raw/colorchart.dng", "cut.dng", 200000},
        {"brackets/room_7exp/stack_room_exp_0.jpg", "cut.jpg", 20000},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.name);
        newProject();
        const QByteArray bytes = testSupport::readFile(testSupport::testDataFile(c.source));
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + c.name, bytes.left(c.keepBytes)));
        const loadResult r = load(dir + "/" + c.name);
        // Refused at prepare, refused at load, or (formats whose decoders fill
        // what is missing) loaded: never a crash.
        EXPECT_TRUE(r.prepare != 0 || r.load == 0 || r.load == 2) << r.prepare << " " << r.load;
        // Every refusal says why.
        if (r.prepare != 0) {
            EXPECT_FALSE(project->lastErrorMessage.isEmpty());
        } else if (r.load == 2) {
            EXPECT_FALSE(r.error.isEmpty());
        }
    }
    // Not an image at all, under each extension.
    for (const char *ext : {"jpg", "tif", "png", "hdr", "exr", "fits", "nef"}) {
        newProject();
        const QString path = dir + "/junk." + ext;
        ASSERT_TRUE(testSupport::writeFile(path, QByteArray(4096, '\x5a')));
        const loadResult r = load(path);
        EXPECT_NE(r.prepare, 0) << ext;
        EXPECT_FALSE(project->lastErrorMessage.isEmpty()) << ext;
    }
}

namespace {

void putBigEndian(QByteArray &b, int at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * (bytes - 1 - i))) & 0xff);
}

// A JPEG of Qt's writing (8 x 8 grey, a few hundred bytes) whose frame
// header is made to declare w x h.
QByteArray jpegDeclaring(int w, int h, bool progressive)
{
    QImage image(8, 8, QImage::Format_Grayscale8);
    image.fill(100);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        return QByteArray();
    QByteArray b = buffer.data();
    const int frame = b.indexOf(progressive ? QByteArray("\xff\xc2", 2) : QByteArray("\xff\xc0", 2));
    if (frame < 0)
        return QByteArray();
    putBigEndian(b, frame + 5, uint32_t(h), 2);
    putBigEndian(b, frame + 7, uint32_t(w), 2);
    return b;
}

// A PNG of Qt's writing (8 x 8) whose header chunk declares w x h.
QByteArray pngDeclaring(int w, int h)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(20, 40, 60));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray();
    QByteArray b = buffer.data();
    putBigEndian(b, 16, uint32_t(w), 4);
    putBigEndian(b, 20, uint32_t(h), 4);
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(b.constData() + 12), 17));
    putBigEndian(b, 29, crc, 4);
    return b;
}

// An uncompressed 24-bit BMP header declaring w x h, then dataBytes of pixels.
QByteArray bmpDeclaring(int w, int h, int dataBytes)
{
    QByteArray b;
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    b.append("BM");
    put(uint32_t(54 + dataBytes), 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(uint32_t(w), 4);
    put(uint32_t(h), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(uint32_t(dataBytes), 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    return b + QByteArray(dataBytes, '\x40');
}

// A BMP of Qt's writing (151 x 131 grey: rows padded), its last tenth cut.
QByteArray bmpCutShort()
{
    QImage image(151, 131, QImage::Format_Grayscale8);
    image.fill(90);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "BMP"))
        return QByteArray();
    return buffer.data().left(buffer.data().size() * 9 / 10);
}

QByteArray radianceHeaderOf(int w, int h)
{
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + QByteArray::number(h) + " +X " + QByteArray::number(w) +
           "\n";
}

// The older run coding at its tightest: 1,048,576 x 2048 pixels, each
// scanline a few runs of the pixel before. rows scanlines are written.
QByteArray oldStyleRadianceRuns(int rows)
{
    const int w = 1 << 20, h = 2048;
    QByteArray b = radianceHeaderOf(w, h);
    // The first pixel, then w - 1 = 0x0fffff repeats of it (255, 255 << 8, 15 << 16).
    for (uint8_t v : {9, 9, 9, 128, 1, 1, 1, 0xff, 1, 1, 1, 0xff, 1, 1, 1, 0x0f})
        b.append(char(v));
    // Every further scanline repeats the pixel above: w = 0x100000 (0, 0 << 8, 16 << 16).
    for (int y = 1; y < rows; ++y)
        for (uint8_t v : {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0x10})
            b.append(char(v));
    return b;
}

} // namespace

// Headers that declare a picture far larger than their file can hold: the
// file is damaged, and says so before a buffer of the declared size is
// ordered ("Not enough memory!" blamed the machine). The older Radiance runs
// are walked by their bytes, not by the two billion pixels they declare.
TEST_F(loadPhotoTest, aFewBytesDeclaringAHugePictureAreDamaged)
{
    const char *damaged = "The image is damaged or cut short.";
    const char *radianceShort = "too short for the size its header declares";
    struct {
        const char *name;
        QByteArray bytes;
        const char *reason;
    } rows[] = {
        {"baseline.jpg", jpegDeclaring(65500, 65500, false), damaged},
        {"progressive.jpg", jpegDeclaring(65500, 65500, true), damaged},
        {"wide.jpg", jpegDeclaring(65500, 200, false), damaged},
        {"rgb.png", pngDeclaring(65500, 65500), damaged},
        {"tall.png", pngDeclaring(300, 1000000), damaged},
        {"uncompressed.bmp", bmpDeclaring(16384, 16384, 100), damaged},
        // Qt makes up the rows a BMP is missing (black, without a word).
        {"cutShort.bmp", bmpCutShort(), damaged},
        {"runLength.hdr", radianceHeaderOf(20000, 20000) + QByteArray("\x02\x02\x4e\x20\xff\x09", 6), radianceShort},
        {"olderRunsCutShort.hdr", oldStyleRadianceRuns(2047), radianceShort},
    };
    const QString dir = testSupport::freshDir("declaredHuge");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.bytes.isEmpty());
        ASSERT_LT(r.bytes.size(), 30000);
        const QString path = dir + "/" + r.name;
        ASSERT_TRUE(testSupport::writeFile(path, r.bytes));
        newProject();
        messages.clear();
        const size_t heapBefore = settledHeapInUse();
        photoInfo_t p = record(path);
        EXPECT_EQ(project->loadPhotoPrepare(p, 0, 1, false), processingProject::LOAD_UNREADABLE);
        EXPECT_TRUE(project->lastErrorMessage.contains(r.reason)) << project->lastErrorMessage.toStdString();
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        // Nothing of the declared size was ordered for the project.
        EXPECT_EQ(project->width, 0);
        EXPECT_LT(heapInUse(), heapBefore + (size_t(64) << 20));
        // A second probe of the same file says the same.
        photoInfo_t again = record(path);
        EXPECT_EQ(project->loadPhotoPrepare(again, 0, 1, false), processingProject::LOAD_UNREADABLE);
        EXPECT_TRUE(project->lastErrorMessage.contains(r.reason)) << project->lastErrorMessage.toStdString();
    }
}

// The bound refuses no honest file: the flattest pictures Qt writes in each
// format, the older Radiance runs complete, and every JPEG of the samples.
TEST_F(loadPhotoTest, theDeclaredSizeBoundHoldsForHonestFiles)
{
    const QString dir = testSupport::freshDir("honestFlat");
    QImage mono(8192, 4096, QImage::Format_Mono);
    mono.fill(1);
    QImage grey(4096, 4096, QImage::Format_Grayscale8);
    grey.fill(128);
    QImage padded(151, 131, QImage::Format_RGB32);
    padded.fill(qRgb(200, 100, 50));
    struct {
        const char *name;
        const QImage &image;
        const char *format;
        int quality;
        bool progressive;
    } flat[] = {
        {"mono.png", mono, "PNG", 0, false},  // zlib's strongest setting
        {"mono.bmp", mono, "BMP", -1, false}, // one bit a pixel, no compression
        {"padded.bmp", padded, "BMP", -1, false},
        {"grey.jpg", grey, "JPEG", 0, false},
        {"greyProgressive.jpg", grey, "JPEG", 0, true},
    };
    for (const auto &f : flat) {
        SCOPED_TRACE(f.name);
        const QString path = dir + "/" + f.name;
        QImageWriter writer(path, f.format);
        writer.setQuality(f.quality);
        writer.setProgressiveScanWrite(f.progressive);
        ASSERT_TRUE(writer.write(f.image)) << writer.errorString().toStdString();
        QImageReader reader(path);
        ASSERT_EQ(reader.size(), f.image.size());
        EXPECT_TRUE(photoLoading::standardFileCanHold(path, reader.size())) << QFileInfo(path).size() << " bytes";
    }
    // The older Radiance runs, every scanline there: the probe takes the file
    // (its two billion pixels are then the machine's to hold, or not).
    const QString runs = dir + "/olderRuns.hdr";
    ASSERT_TRUE(testSupport::writeFile(runs, oldStyleRadianceRuns(2048)));
    int w = 0, h = 0;
    double primaries[8];
    bool present = false;
    QString why;
    EXPECT_TRUE(imageLoader::getRadianceRGBEinfo(runs, w, h, primaries, present, &why)) << why.toStdString();
    EXPECT_EQ(w, 1 << 20);
    EXPECT_EQ(h, 2048);

    LUMIDRA_REQUIRE_TESTDATA();
    int checked = 0;
    QDirIterator it(testSupport::testDataDir(), {"*.jpg", "*.JPG", "*.jpeg", "*.png", "*.bmp"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        SCOPED_TRACE(path.toStdString());
        QImageReader reader(path);
        const QSize size = photoLoading::standardImageSize(reader);
        ASSERT_TRUE(size.isValid());
        EXPECT_TRUE(photoLoading::standardFileCanHold(path, size));
        ++checked;
    }
    EXPECT_GT(checked, 0);
    // And one of them loads whole.
    const loadResult r = load(testSupport::testDataFile("brackets/room_7exp/stack_room_exp_0.jpg"));
    EXPECT_EQ(r.prepare, 0);
    EXPECT_EQ(r.load, 0) << r.error.toStdString();
}

TEST_F(loadPhotoTest, colourManagementProfiles)
{
    LUMIDRA_REQUIRE_TESTDATA();
    options->colorManagement.enabled = true;
    newProject();
    if (project->exiftool)
        project->exiftool->start();
    // A JPEG with an embedded profile (the room bracket carries a 3,144-byte
    // display profile): no warning, the profile's bytes in the session.
    messages.clear();
    const QString withProfile = testSupport::testDataFile("brackets/room_7exp/stack_room_exp_2.jpg");
    const loadResult p = load(withProfile);
    EXPECT_EQ(p.prepare, 0);
    EXPECT_EQ(p.load, 0) << p.error.toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    const QString profilePath = project->photos.value(0).profilePath;
    EXPECT_TRUE(profilePath.endsWith("/~profile0.icc"));
    const QByteArray profile = testSupport::readFile(profilePath);
    EXPECT_EQ(profile.size(), 3144);
    EXPECT_EQ(profile.mid(36, 4), QByteArray("acsp")) << "an ICC profile's signature";

    // A JPEG without one: a warning, then loading goes on.
    newProject();
    messages.clear();
    const QString plain = testSupport::freshDir("noProfile") + "/plain.jpg";
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(qRgb(120, 90, 60));
    ASSERT_TRUE(picture.save(plain, "JPEG"));
    const loadResult r = load(plain);
    EXPECT_EQ(r.prepare, 0);
    EXPECT_EQ(r.load, 0) << r.error.toStdString();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Failed to get color profile embedded in: plain.jpg. Assuming sRGB.");

    // A Radiance image gets a profile made for it.
    newProject();
    messages.clear();
    const loadResult h = load(testSupport::testDataFile("radiance/mpi_atrium_3.hdr"));
    EXPECT_EQ(h.prepare, 0) << messages.join("; ").toStdString();
    EXPECT_EQ(h.load, 0);
}

// A bracket in which one frame carries the sRGB profile and another none
// (taken as sRGB, as its warning says): both load, in either order.
TEST_F(loadPhotoTest, aFrameWithoutAProfileJoinsFramesWithTheSrgbProfile)
{
    LUMIDRA_REQUIRE_TESTDATA();
    options->colorManagement.enabled = true;
    options->colorManagement.inputProfile = 0;
    const QString withProfile = testSupport::testDataFile("brackets/room_7exp/stack_room_exp_2.jpg");
    QByteArray embedded;
    ASSERT_EQ(exiftoolDaemon::readJpegIccProfile(withProfile, &embedded), exiftoolDaemon::jpegIccFound);
    const QString plain = testSupport::freshDir("frameWithoutProfile") + "/plain.jpg";
    QImage picture(640, 427, QImage::Format_RGB32);
    picture.fill(qRgb(120, 90, 60));
    ASSERT_TRUE(picture.save(plain, "JPEG"));
    const QStringList orders[] = {{withProfile, plain}, {plain, withProfile}};
    for (const QStringList &order : orders) {
        SCOPED_TRACE(QFileInfo(order[0]).fileName().toStdString());
        newProject();
        messages.clear();
        for (int i = 0; i < order.size(); ++i) {
            const loadResult r = load(order[i], i);
            EXPECT_EQ(r.prepare, 0) << messages.join("; ").toStdString();
            EXPECT_EQ(r.load, 0) << r.error.toStdString();
        }
        EXPECT_EQ(project->photos.size(), 2);
        EXPECT_EQ(messages.join("; ").toStdString(), "Failed to get color profile embedded in: plain.jpg. Assuming sRGB.");
    }
}

TEST_F(loadPhotoTest, radianceFileGoesThroughHdrPreprocessingAndNoiseFilter)
{
    // A small Radiance image made here: a wide ramp (0.02 .. 40) with a grain
    // pattern the noise filter smooths.
    const int w = 160, h = 130;
    const std::vector<float> rgb = grainyRamp(w, h);
    const QString path = testSupport::freshDir("radiance") + "/ramp.hdr";
    ASSERT_TRUE(imageSaver::saveRadianceRGBE(path, w, h, rgb.data(), false, 0, 1));

    struct run_t {
        std::vector<float> image;
        double median = 0, correction = 0;
    };
    auto loadWith = [&](bool noiseFilter) {
        run_t out;
        newProject();
        options->loadHDR.noiseFilter = noiseFilter;
        options->loadHDR.noiseFilterStrength = 60;
        options->loadHDR.noiseFilterSoftness = 3;
        options->processing.panoramaMode = true;
        const loadResult r = load(path);
        EXPECT_EQ(r.prepare, 0);
        EXPECT_EQ(r.load, 0) << r.error.toStdString();
        if (r.load != 0)
            return out;
        EXPECT_EQ(project->width, w);
        EXPECT_EQ(project->height, h);
        EXPECT_TRUE(project->photos.last().isFloat);
        EXPECT_TRUE(project->panoramaMode);
        const float *f = static_cast<const float *>(project->hdrImage.levels[0].data);
        out.image.assign(f, f + size_t(w) * h * 3);
        out.median = project->hdrState.hdrMedian;
        out.correction = project->hdrState.lcCorrection;
        return out;
    };

    const run_t plain = loadWith(false);
    ASSERT_EQ(plain.image.size(), rgb.size());
    // HDR preprocessing: the image was brought to 0..1 and measured.
    const auto range = std::minmax_element(plain.image.begin(), plain.image.end());
    EXPECT_GE(*range.first, -1e-3f);
    EXPECT_LE(*range.second, 1.0f + 1e-3f);
    EXPECT_GT(*range.second, 0.5f);
    EXPECT_GE(plain.median, 0.001);
    EXPECT_LE(plain.median, 0.9);
    EXPECT_NE(plain.median, hdrGenerationState_t().hdrMedian);
    EXPECT_GE(plain.correction, 0.5);
    EXPECT_LE(plain.correction, 1.0);
    // A preview and thumbnail made from the processed image.
    double sum = 0;
    for (int64_t i = 0; i < int64_t(project->previewWidth) * project->previewHeight * 3; ++i)
        sum += project->photos.last().preview[i];
    EXPECT_GT(sum, 0.0);

    // The load options' noise filter changes the image, not its measurement.
    const run_t filtered = loadWith(true);
    ASSERT_EQ(filtered.image.size(), rgb.size());
    EXPECT_NE(filtered.image, plain.image);
    EXPECT_DOUBLE_EQ(filtered.median, plain.median);
}

namespace {

// out(x, y) of one transform mode on a float RGB image, from the mode's rule.
std::vector<float> referenceTransform(const std::vector<float> &in, int w, int h, int mode, int x1, int y1,
                                      int x2, int y2, int &outW, int &outH)
{
    outW = (mode == 0 || mode == 2) ? h : mode == 5 ? x2 - x1 : w;
    outH = (mode == 0 || mode == 2) ? w : mode == 5 ? y2 - y1 : h;
    std::vector<float> out(size_t(outW) * outH * 3);
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            int sx = x, sy = y;
            switch (mode) {
            case 0: sx = w - 1 - y; sy = x; break;
            case 2: sx = y; sy = h - 1 - x; break;
            case 3: sx = w - 1 - x; break;
            case 5: sx = x + x1; sy = y + y1; break;
            default: break;
            }
            for (int c = 0; c < 3; ++c)
                out[(size_t(y) * outW + x) * 3 + c] = in[(size_t(sy) * w + sx) * 3 + c];
        }
    return out;
}

} // namespace

TEST_F(loadPhotoTest, loadedHdrImageFollowsRotationMirrorAndCrop)
{
    LUMIDRA_REQUIRE_TESTDATA();
    // A loaded Radiance file: no merge ran, so nothing but the loader marks
    // the float image as present.
    const loadResult r = load(testSupport::testDataFile("radiance/mpi_atrium_3.hdr"));
    ASSERT_EQ(r.prepare, 0);
    ASSERT_EQ(r.load, 0) << r.error.toStdString();
    ASSERT_EQ(project->width, 1024);
    ASSERT_EQ(project->height, 676);
    int w = project->width, h = project->height;
    const float *f = static_cast<const float *>(project->hdrImage.levels[0].data);
    std::vector<float> expected(f, f + size_t(w) * h * 3);
    const std::vector<uint16_t> previewBefore(project->photos.last().preview,
                                              project->photos.last().preview +
                                                  size_t(project->previewWidth) * project->previewHeight * 3);

    struct step_t {
        int mode, x1, y1, x2, y2;
    } steps[] = {{0, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {5, 33, 20, 1001, 650}, {0, 0, 0, 0, 0}};
    for (const step_t &s : steps) {
        int nw = 0, nh = 0;
        expected = referenceTransform(expected, w, h, s.mode, s.x1, s.y1, s.x2, s.y2, nw, nh);
        ASSERT_TRUE(project->transformImage(s.mode, s.x1, s.y1, s.x2, s.y2, 0, 0, 0, 0)) << "mode " << s.mode;
        w = nw;
        h = nh;
        ASSERT_EQ(project->width, w) << "mode " << s.mode;
        ASSERT_EQ(project->height, h) << "mode " << s.mode;
        ASSERT_EQ(project->hdrImage.levels[0].width, w);
        ASSERT_EQ(project->hdrImage.levels[0].height, h);
        const float *now = static_cast<const float *>(project->hdrImage.levels[0].data);
        size_t wrong = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            wrong += now[i] != expected[i];
        EXPECT_EQ(wrong, 0u) << "mode " << s.mode << ": pixels differing from the reference";
    }
    // The lower levels were rebuilt from the transformed image.
    const pyramidLevel_t &l1 = project->hdrImage.levels[1];
    ASSERT_EQ(l1.width, w / 2);
    const float *l0 = static_cast<const float *>(project->hdrImage.levels[0].data);
    const float *p1 = static_cast<const float *>(l1.data);
    const float mean = (l0[0] + l0[3] + l0[size_t(w) * 3] + l0[size_t(w) * 3 + 3]) / 4;
    EXPECT_NEAR(p1[0], mean, 1e-4f + std::fabs(mean) * 1e-4f);
    // The photo's preview shows the transformed image (it changed from the
    // un-rotated one and is not blank).
    const uint16_t *preview = project->photos.last().preview;
    const std::vector<uint16_t> previewAfter(preview,
                                             preview + size_t(project->previewWidth) * project->previewHeight * 3);
    EXPECT_NE(previewAfter, std::vector<uint16_t>(previewBefore.begin(), previewBefore.begin() + previewAfter.size()));
    EXPECT_GT(*std::max_element(previewAfter.begin(), previewAfter.end()), 1000);

    // A tone-mapping pass in progress (it holds the render lock, and its
    // statistics pass writes into the display buffer the transformation
    // replaces): the transformation waits for it to end.
    std::atomic<bool> done{false};
    {
        QMutexLocker pass(&toneMappingMutex);
        std::thread turn([&] {
            project->transformImage(2, 0, 0, 0, 0, 0, 0, 0, 0);
            done = true;
        });
        QThread::msleep(300);
        EXPECT_FALSE(done.load()) << "the transformation ran while a pass was rendering";
        pass.unlock();
        turn.join();
    }
    EXPECT_TRUE(done.load());
}

// A RAW photo added without a dialog gets its decoder switches from the stored
// RAW options; the test builds no list of its own.
TEST_F(loadPhotoTest, rawPhotoLoadsWithTheStoredOptions)
{
    LUMIDRA_REQUIRE_TESTDATA();
    newProject();
    const QString path = testSupport::testDataFile("raw/colorchart.dng");
    photoInfo_t p;
    p.filePath = path;
    p.loadDivisor = 1;
    ASSERT_EQ(project->loadPhotoPrepare(p, 0, 1, false), 0);
    ASSERT_FALSE(p.rawArguments.isEmpty());
    EXPECT_EQ(p.rawArguments.last(), path);
    pyramid buffer;
    ASSERT_TRUE(buffer.makePyramid(project->width, project->height, 1, 2, 3, true));
    loadPhotoWorker worker(project.get(), p, buffer, 0);
    QString error;
    QObject::connect(&worker, &loadPhotoWorker::finished, [&error](int, QString message, int) { error = message; });
    EXPECT_EQ(worker.loadPhoto(), 0) << error.toStdString();
    // The project owns a loaded photo's buffers and frees them with itself.
    project->photos.append(worker.photo);
}

// The RAW options read from a settings file edited by hand, with values the
// RAW dialog never offers (not a number, below its range, far above it):
// the photo added without the dialog (the automatic run, a batch) decodes as
// with the usual values. They used to reach the decoder as they were, and the
// picture came out wrong.
TEST_F(loadPhotoTest, rawPhotoWithHandEditedStoredOptionsDecodesAsUsual)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString path = testSupport::testDataFile("raw/colorchart.dng");
    const auto decode = [&](std::vector<uint16_t> &pixels) {
        newProject();
        photoInfo_t p;
        p.filePath = path;
        p.loadDivisor = 1;
        ASSERT_EQ(project->loadPhotoPrepare(p, 0, 1, false), 0);
        pyramid buffer;
        ASSERT_TRUE(buffer.makePyramid(project->width, project->height, 1, 2, 3, true));
        loadPhotoWorker worker(project.get(), p, buffer, 0);
        QString error;
        QObject::connect(&worker, &loadPhotoWorker::finished, [&error](int, QString message, int) { error = message; });
        ASSERT_EQ(worker.loadPhoto(), 0) << error.toStdString();
        project->photos.append(worker.photo);
        const std::unique_ptr<pyramid> stored = storedImage(project->photos.last());
        ASSERT_TRUE(stored);
        const auto *rgb = static_cast<const uint16_t *>(stored->levels[0].data);
        pixels.assign(rgb, rgb + size_t(project->width) * project->height * 3);
    };
    const auto fromStore = [&](const std::vector<std::pair<const char *, QVariant>> &values) {
        platformSettings()->clear();
        platformSettings()->setValue("CurrentVersion", PROGRAM_VERSION);
        for (const auto &v : values)
            platformSettings()->setValue(v.first, v.second);
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = testSupport::freshDir();
        options->colorManagement.enabled = false;
        optionsInstance = options.get();
        platformSettings()->clear();
    };
    fromStore({{"LoadRAW/Other", true}, {"LoadRAW/NoiseFilter", true}});
    std::vector<uint16_t> usual;
    decode(usual);
    ASSERT_FALSE(usual.empty());
    const struct {
        const char *how;
        std::vector<std::pair<const char *, QVariant>> values;
    } cases[] = {
        {"not numbers", {{"LoadRAW/Contrast", "nan"}, {"LoadRAW/Brightness", "-inf"}}},
        {"below the ranges", {{"LoadRAW/Contrast", -2.0}, {"LoadRAW/Brightness", 0.0},
                              {"LoadRAW/NoiseFilterWavelet", 0}, {"LoadRAW/NoiseFilterMedian", -4}}},
        {"far above the ranges", {{"LoadRAW/Contrast", 1e300}, {"LoadRAW/Brightness", 50.0},
                                  {"LoadRAW/NoiseFilterWavelet", 100000}, {"LoadRAW/NoiseFilterMedian", 9}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        auto values = c.values;
        values.push_back({"LoadRAW/Other", true});
        values.push_back({"LoadRAW/NoiseFilter", true});
        fromStore(values);
        std::vector<uint16_t> pixels;
        decode(pixels);
        ASSERT_EQ(pixels.size(), usual.size());
        size_t differing = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            differing += pixels[i] != usual[i];
        EXPECT_EQ(differing, 0u);
    }
}

// The noise filter of a loaded HDR image with values from a settings file
// edited by hand that its dialog never offers (a negative strength, a
// softness of 0, far too large ones): the image loaded without the dialog
// (the automatic run, a batch) is filtered as with the usual values.
TEST_F(loadPhotoTest, hdrImageWithHandEditedNoiseFilterValuesLoadsAsUsual)
{
    const int w = 160, h = 130;
    const std::vector<float> rgb = grainyRamp(w, h);
    const QString path = testSupport::freshDir("radianceNoise") + "/ramp.hdr";
    ASSERT_TRUE(imageSaver::saveRadianceRGBE(path, w, h, rgb.data(), false, 0, 1));
    const auto loadFromStore = [&](const QVariant &strength, const QVariant &softness) {
        platformSettings()->clear();
        platformSettings()->setValue("CurrentVersion", PROGRAM_VERSION);
        platformSettings()->setValue("LoadHDR/NoiseFilter", true);
        if (strength.isValid())
            platformSettings()->setValue("LoadHDR/NoiseFilterStrength", strength);
        if (softness.isValid())
            platformSettings()->setValue("LoadHDR/NoiseFilterSoftness", softness);
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = testSupport::freshDir();
        options->colorManagement.enabled = false;
        optionsInstance = options.get();
        platformSettings()->clear();
        newProject();
        const loadResult r = load(path);
        EXPECT_EQ(r.load, 0) << r.error.toStdString();
        const float *f = static_cast<const float *>(project->hdrImage.levels[0].data);
        return r.load == 0 ? std::vector<float>(f, f + size_t(w) * h * 3) : std::vector<float>();
    };
    const std::vector<float> usual = loadFromStore(QVariant(), QVariant());
    ASSERT_EQ(usual.size(), rgb.size());
    const struct {
        const char *how;
        QVariant strength, softness;
    } cases[] = {
        {"below the ranges", -40, 0},
        {"far above the ranges", 5000, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        const std::vector<float> image = loadFromStore(c.strength, c.softness);
        ASSERT_EQ(image.size(), usual.size());
        size_t differing = 0;
        for (size_t i = 0; i < image.size(); ++i)
            differing += std::fabs(image[i] - usual[i]) > 1e-6f;
        EXPECT_EQ(differing, 0u);
    }
}

// A RAW photo the camera marks as turned (a portrait shot) is stored upright
// when photos are turned automatically, as a JPEG with that mark is, and as
// the sensor holds it when they are not; with either engine. The turned
// pixels are exactly those of the photo as shot.
TEST_F(loadPhotoTest, aTurnedRawPhotoIsStoredUpright)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString plain = testSupport::testDataFile("raw/colorchart.dng");
    const QString turned = testSupport::freshDir("turnedRaw") + "/portrait.dng";
    ASSERT_TRUE(QFile::copy(plain, turned));
    QFile::setPermissions(turned, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_EQ(QProcess::execute("exiftool", {"-q", "-overwrite_original", "-IFD0:Orientation#=6", turned}), 0);

    // Loaded as the window loads a RAW photo without its dialog: the
    // stored RAW options make the decoder's switches.
    auto loadRaw = [this](const QString &path, bool autoRotate, int &w, int &h) {
        newProject();
        photoInfo_t p;
        p.filePath = path;
        p.loadDivisor = 1;
        p.autoRotate = autoRotate;
        EXPECT_EQ(project->loadPhotoPrepare(p, 0, 1, false), 0) << project->lastErrorMessage.toStdString();
        pyramid buffer;
        EXPECT_TRUE(buffer.makePyramid(project->width, project->height, 1, 2, 3, true));
        loadPhotoWorker worker(project.get(), p, buffer, 0);
        QString error;
        QObject::connect(&worker, &loadPhotoWorker::finished,
                         [&error](int, QString message, int) { error = message; });
        EXPECT_EQ(worker.loadPhoto(), 0) << error.toStdString();
        project->photos.append(worker.photo);
        w = project->width;
        h = project->height;
        const std::unique_ptr<pyramid> stored = storedImage(project->photos.last());
        const uint16_t *px = static_cast<const uint16_t *>(stored->levels[0].data);
        return std::vector<uint16_t>(px, px + size_t(w) * h * 3);
    };
    for (const bool libraw : {false, true}) {
        SCOPED_TRACE(libraw ? "LibRaw" : "dcraw");
        options->loadRAW.useLibraw = libraw;
        int W = 0, H = 0;
        const std::vector<uint16_t> shot = loadRaw(plain, true, W, H);
        ASSERT_EQ(W, 1734);
        ASSERT_EQ(H, 1156);
        int w = 0, h = 0;
        // Not turned automatically: the photo lies as the sensor holds it.
        EXPECT_EQ(loadRaw(turned, false, w, h), shot);
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        // Turned: a quarter clockwise, so that the project is a portrait one.
        const std::vector<uint16_t> upright = loadRaw(turned, true, w, h);
        ASSERT_EQ(w, H);
        ASSERT_EQ(h, W);
        ASSERT_EQ(upright.size(), shot.size());
        int differing = 0;
        for (int y = 0; y < H; y += 7)
            for (int x = 0; x < W; x += 5) {
                // Shot (x, y) lands at column H - 1 - y, row x.
                const size_t from = (size_t(y) * W + x) * 3, to = (size_t(x) * H + (H - 1 - y)) * 3;
                for (int c = 0; c < 3; ++c)
                    differing += shot[from + c] != upright[to + c];
            }
        EXPECT_EQ(differing, 0);
    }
}

// A photo's ghost-mask value is its id % 100 + 1: ids handed out after many
// photos were removed and added must not give a live photo's value again.
TEST_F(loadPhotoTest, ghostMaskValuesStayDistinctPastAHundredIds)
{
    const QString png = flatPhoto("ids");
    auto add = [&]() { addPhoto(png); };
    // Three photos stay; the fourth is removed and added again 250 times.
    for (int i = 0; i < 4; i++)
        add();
    for (int round = 0; round < 250; round++) {
        ASSERT_TRUE(project->removePhoto(project->photos.last().id));
        add();
        QSet<int> values;
        for (const photoInfo_t &p : project->photos)
            values.insert(p.id % 100 + 1);
        ASSERT_EQ(values.size(), project->photos.size()) << "round " << round;
    }
    // Remove the oldest each time instead: the ids keep rising.
    for (int round = 0; round < 150; round++) {
        ASSERT_TRUE(project->removePhoto(project->photos.first().id));
        add();
        QSet<int> values;
        QSet<int> ids;
        for (const photoInfo_t &p : project->photos) {
            values.insert(p.id % 100 + 1);
            ids.insert(p.id);
        }
        ASSERT_EQ(values.size(), project->photos.size()) << "round " << round;
        ASSERT_EQ(ids.size(), project->photos.size()) << "round " << round;
    }
}

// A project of the most photos loses one and takes another: the values of
// the others leave the new photo only the one the removed photo had. The
// ghost mask's regions of the removed photo went with that value to the new
// photo, another frame that the person never chose for them; they are left
// for the automatic choice instead (255), as the regions of a photo left out
// of the merge are when the ghost removal opens.
TEST_F(loadPhotoTest, aRemovedPhotosGhostRegionsAreNotHandedToTheNextPhoto)
{
    const QString png = flatPhoto("ghostValues");
    auto add = [&]() { addPhoto(png); };
    for (int i = 0; i < 100; i++)
        add();
    ASSERT_EQ(project->photos.size(), 100);
    const pyramidLevel_t &level = project->ghostLabelMask.levels[0];
    ASSERT_NE(level.data, nullptr);
    uint8_t *mask = static_cast<uint8_t *>(level.data);
    const qint64 n = qint64(level.width) * level.height;
    ASSERT_GT(n, 200);
    const int removedValue = project->photos[42].id % 100 + 1;
    const int keptValue = project->photos[7].id % 100 + 1;
    std::fill(mask, mask + 100, uint8_t(removedValue));
    std::fill(mask + 100, mask + 200, uint8_t(keptValue));
    // The mask an alignment keeps for its undo (photos can be removed while
    // aligned; added again once the alignment is undone).
    heldGhostMask_t &held = project->hdrState.ghostBeforeAlignment;
    held.width = level.width;
    held.height = level.height;
    held.mask = QByteArray(int(n), 0);
    std::fill(held.mask.begin(), held.mask.begin() + 100, char(removedValue));

    ASSERT_TRUE(project->removePhoto(project->photos[42].id));
    add();
    ASSERT_EQ(project->photos.size(), 100);
    const int newValue = project->photos.last().id % 100 + 1;
    EXPECT_EQ(std::count(mask, mask + n, uint8_t(newValue)), 0) << "the new photo's value " << newValue;
    EXPECT_EQ(std::count(mask, mask + 100, uint8_t(255)), 100) << "left for the automatic choice";
    EXPECT_EQ(std::count(mask + 100, mask + 200, uint8_t(keptValue)), 100) << "a photo kept keeps its regions";
    EXPECT_EQ(held.mask.count(char(newValue)), 0) << "in the mask kept for the alignment's undo";
    EXPECT_EQ(held.mask.left(100).count(char(255)), 100);
}

// A BMP may store its rows top first (a negative height in its header, as
// some Windows programs write it). Qt reports such a file's size with that
// negative height; the photo was refused as "damaged or cut short". Both row
// orders load, the same picture, top row first.
TEST_F(loadPhotoTest, bmpWithItsTopRowStoredFirstLoads)
{
    const QString dir = testSupport::freshDir("bmp");
    const int w = 150, h = 130;
    // 24-bit pixels, blue-green-red; red grows downwards, green across.
    auto writeBmp = [&](const QString &path, bool topFirst) {
        const int rowBytes = (w * 3 + 3) / 4 * 4;
        QByteArray b;
        auto put = [&b](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                b.append(char((v >> (8 * i)) & 0xff));
        };
        b.append("BM");
        put(uint32_t(54 + rowBytes * h), 4);
        put(0, 4);
        put(54, 4);
        put(40, 4);
        put(uint32_t(w), 4);
        put(uint32_t(topFirst ? -h : h), 4);
        put(1, 2);
        put(24, 2);
        put(0, 4);
        put(uint32_t(rowBytes * h), 4);
        put(2835, 4);
        put(2835, 4);
        put(0, 4);
        put(0, 4);
        for (int r = 0; r < h; ++r) {
            const int y = topFirst ? r : h - 1 - r;
            for (int x = 0; x < w; ++x) {
                b.append(char(40));
                b.append(char(x));
                b.append(char(y * 255 / (h - 1)));
            }
            b.append(QByteArray(rowBytes - w * 3, '\0'));
        }
        return testSupport::writeFile(path, b);
    };
    for (bool topFirst : {false, true}) {
        SCOPED_TRACE(topFirst ? "top first" : "bottom first");
        const QString path = dir + (topFirst ? "/top.bmp" : "/bottom.bmp");
        ASSERT_TRUE(writeBmp(path, topFirst));
        newProject();
        messages.clear();
        const loadResult r = load(path);
        ASSERT_EQ(r.prepare, 0) << messages.join('|').toStdString() << project->lastErrorMessage.toStdString();
        ASSERT_EQ(r.load, 0) << r.error.toStdString();
        ASSERT_EQ(project->width, w);
        ASSERT_EQ(project->height, h);
        const std::unique_ptr<pyramid> image = storedImage(project->photos.last());
        const uint16_t *px = static_cast<const uint16_t *>(image->levels[0].data);
        for (int y : {0, h / 2, h - 1})
            for (int x : {0, w - 1}) {
                const uint16_t *p = px + (size_t(y) * w + x) * 3;
                EXPECT_EQ(p[0], (y * 255 / (h - 1)) * 257) << x << "," << y;
                EXPECT_EQ(p[1], x * 257) << x << "," << y;
                EXPECT_EQ(p[2], 40 * 257) << x << "," << y;
            }
    }
}

namespace {

// A float image of the given size written in the format the suffix names
// (Radiance, OpenEXR or 32-bit TIFF): a ramp across, a step down.
bool writeThinHdrFile(const QString &path, int w, int h)
{
    std::vector<float> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float *px = &rgb[(size_t(y) * w + x) * 3];
            px[0] = 0.01f + 2.0f * float(x % 1000) / 1000.0f;
            px[1] = 0.05f + 0.5f * float(y % 64) / 64.0f;
            px[2] = (x / 7 + y / 5) % 2 ? 0.8f : 0.1f;
        }
    if (path.endsWith(".exr"))
        return imageSaver::saveOpenEXR(path, w, h, rgb.data(), false, 0, 1);
    if (path.endsWith(".tif"))
        return saveHdrTiff(path, w, h, rgb.data(), false, 0, 1, false, nullptr);
    return imageSaver::saveRadianceRGBE(path, w, h, rgb.data(), false, 0, 1);
}

// Every level of the project's full-size pyramids has rows and columns, and
// there is a display buffer for the smallest one.
void expectLevelsWithPixels(const processingProject &project, int levels)
{
    std::vector<const pyramid *> all{&project.hdrImage, &project.outputImage};
    for (const pyramid &p : project.lcPyramids)
        all.push_back(&p);
    for (const pyramid *p : all) {
        ASSERT_EQ(p->levelCount, levels) << project.width << "x" << project.height;
        for (int l = 0; l < p->levelCount; ++l) {
            EXPECT_GE(p->levels[l].width, 1) << "level " << l;
            EXPECT_GE(p->levels[l].height, 1) << "level " << l;
            EXPECT_NE(p->levels[l].data, nullptr) << "level " << l;
        }
    }
    EXPECT_NE(project.displayBuffer, nullptr);
}

} // namespace

// An HDR image of a few rows (or columns) opened as it is: below the least
// photo size it is refused with the size message before anything is
// allocated, and the project takes an ordinary image afterwards. From that
// size on it loads, and its pyramids stop before a level would lose its last
// row: a very long image of 128 rows used to be refused for want of memory
// (the smallest level had no rows, so no display buffer).
TEST_F(loadPhotoTest, thinHdrImagesAreRefusedOrGetLevelsWithPixels)
{
    const QString dir = testSupport::freshDir("thin");
    const struct { const char *name; int w, h; } refused[] = {
        {"wide.hdr", 20000, 12}, {"tall.hdr", 12, 20000}, {"wide.exr", 20000, 12},
        {"wide.tif", 20000, 12}, {"tall.tif", 12, 20000},
        {"below.hdr", 127, 20000}, {"below.exr", 20000, 127}, {"below.tif", 20000, 127},
    };
    for (const auto &c : refused) {
        const QString path = dir + "/" + c.name;
        ASSERT_TRUE(writeThinHdrFile(path, c.w, c.h)) << c.name;
        messages.clear();
        const loadResult r = load(path);
        EXPECT_EQ(r.prepare, 2) << c.name;
        EXPECT_EQ(messages.value(0),
                  QString("The photo is too small (%1 x %2). The minimum required size is 128 x 128 pixels.")
                      .arg(c.w)
                      .arg(c.h))
            << c.name;
        EXPECT_EQ(project->width, 0) << c.name;
        EXPECT_EQ(project->hdrImage.levelCount, 0) << c.name;
        EXPECT_TRUE(project->photos.isEmpty()) << c.name;
    }

    // The same project then takes an ordinary HDR image.
    const QString normal = dir + "/normal.hdr";
    ASSERT_TRUE(writeThinHdrFile(normal, 640, 480));
    messages.clear();
    loadResult r = load(normal);
    ASSERT_EQ(r.load, 0) << r.error.toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    expectLevelsWithPixels(*project, 2);

    // Accepted from 128 rows on; 77056 x 128 is the shortest image whose
    // long side alone would ask for a level without rows (9 levels, where
    // 128 rows give 8).
    const struct { const char *name; int w, h, levels; } accepted[] = {
        {"least.exr", 20000, 128, 7}, {"least.hdr", 128, 20000, 7}, {"long.hdr", 77056, 128, 8},
    };
    for (const auto &c : accepted) {
        const QString path = dir + "/" + c.name;
        ASSERT_TRUE(writeThinHdrFile(path, c.w, c.h)) << c.name;
        project->cleanup();
        messages.clear();
        r = load(path);
        EXPECT_EQ(r.prepare, 0) << c.name << ": " << messages.join('|').toStdString();
        ASSERT_EQ(r.load, 0) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(project->width, c.w);
        EXPECT_EQ(project->height, c.h);
        expectLevelsWithPixels(*project, c.levels);
        // A preview with rows and one level.
        EXPECT_GE(project->previewHeight, 1) << c.name;
        EXPECT_GE(project->previewWidth, 1) << c.name;
        EXPECT_EQ(project->previewLevels, 1) << c.name;
        QFile::remove(path);
    }

    // The preview pass of the last one, with its statistics over the
    // smallest level (the full-size passes on such pictures are tested with
    // the project's tone mapping).
    processingParams_t &s = project->layerSettings[0];
    for (int c = 0; c < PP_CURVE_COUNT; ++c)
        s.curves[c].points = {QPointF(0, 0), QPointF(1, 1)};
    s.lcEnabled = true;
    s.lcStrength = 0.6;
    s.compression = 1.4;
    s.autoClipping = true;
    s.blackPoint = 0.0;
    s.whitePoint = 0.5;
    precalculateTables(*project, s);
    expectSmallestLevelToneMaps(*project, s);

    // The next project of the same run: an ordinary image again.
    project->cleanup();
    r = load(normal);
    ASSERT_EQ(r.load, 0) << r.error.toStdString();
    expectLevelsWithPixels(*project, 2);
}

namespace {

// A 160 x 128 JPEG of one grey with an EXIF block giving exposure time
// 1/den s, f/8 and ISO 100.
QByteArray deepBracketJpeg(int grey, uint32_t den)
{
    QImage image(160, 128, QImage::Format_RGB32);
    image.fill(qRgb(grey, grey, grey));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG", 95));
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto put = [&tiff](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff.append(char(v >> (8 * i)));
    };
    // IFD0 of three entries at 8, its rationals after it (at 50 and 58).
    put(3, 2);
    put(0x829A, 2), put(5, 2), put(1, 4), put(50, 4); // ExposureTime
    put(0x829D, 2), put(5, 2), put(1, 4), put(58, 4); // FNumber
    put(0x8827, 2), put(3, 2), put(1, 4), put(100, 4); // ISO
    put(0, 4);
    put(1, 4), put(den, 4);
    put(8, 4), put(1, 4);
    QByteArray app1("\xFF\xE1", 2);
    const int length = tiff.size() + 8;
    app1.append(char(length >> 8)).append(char(length & 0xff)).append("Exif\0\0", 6).append(tiff);
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

} // namespace

// Photos in a folder nested close to the system's path limit (4,095 bytes)
// load with their exposure times, also a second time into a fresh project:
// their EXIF used to be read as missing there, and the bracket was merged
// without EXIF exposure values.
TEST_F(loadPhotoTest, aBracketUnderAVeryLongPathKeepsItsExposureTimes)
{
    QString folder = QDir(testSupport::freshDir()).absolutePath();
    while (folder.size() < 3900)
        folder += "/" + QString(std::clamp(3900 - int(folder.size()), 1, 200), QLatin1Char('b'));
    ASSERT_TRUE(QDir().mkpath(folder));
    const uint32_t dens[] = {250, 60, 15};
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << folder + QString("/%1-%2.jpg").arg(i).arg(QString(150, QLatin1Char('p')));
        ASSERT_TRUE(testSupport::writeFile(files.last(), deepBracketJpeg(40 + 60 * i, dens[i])));
    }
    ASSERT_GT(files.last().size(), 4000);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first load" : "second load");
        newProject();
        messages.clear();
        for (int i = 0; i < files.size(); ++i) {
            const loadResult r = load(files[i], i);
            ASSERT_EQ(r.prepare, 0);
            ASSERT_EQ(r.load, 0) << r.error.toStdString();
            EXPECT_FLOAT_EQ(project->photos.last().exif.exposureTime, 1.0f / dens[i]);
            EXPECT_EQ(project->photos.last().exif.iso, 100);
        }
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        project->sortPhotosByEV();
        EXPECT_TRUE(project->evFromExif);
        ASSERT_EQ(project->photos.size(), 3);
        EXPECT_NEAR(std::fabs(project->photos[2].ev - project->photos[0].ev), std::log2(250.0 / 15.0), 1e-3);
    }
}
