#include "imageio/resultImageWriter.h"
#include "platform/resourceShortage.h"
#include "testSupport.h"
#include "writeFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <tiffio.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESULT_WRITER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RESULT_WRITER_TEST_ASAN 1
#endif

namespace {

// A 16-bit RGB image with different ramps per channel (every value differs
// from its neighbours, so a swapped channel or row shows).
std::vector<uint16_t> rampImage(int width, int height)
{
    std::vector<uint16_t> img(size_t(width) * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint16_t *p = &img[(size_t(y) * width + x) * 3];
            p[0] = uint16_t((x * 65535) / std::max(1, width - 1));
            p[1] = uint16_t((y * 65535) / std::max(1, height - 1));
            p[2] = uint16_t(((x + y) * 977 + 13) % 65536);
        }
    return img;
}

// A 16-bit RGB image of noise (every sample from a small generator started
// at seed): it hardly compresses in any format.
std::vector<uint16_t> noiseImage(int width, int height, uint32_t seed)
{
    std::vector<uint16_t> img(size_t(width) * height * 3);
    for (uint16_t &v : img) {
        seed = seed * 1664525u + 1013904223u;
        v = uint16_t(seed >> 16);
    }
    return img;
}

struct tiffContent {
    bool opened = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, compression = 0;
    float xres = 0;
    std::vector<uint16_t> pixels;   // 16-bit: as stored; 8-bit: widened to uint16
};

tiffContent readTiff(const QString &path)
{
    tiffContent c;
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return c;
    c.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &c.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &c.height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &c.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &c.samples);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &c.compression);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &c.xres);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < c.height; y++) {
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1) {
            c.pixels.clear();
            break;
        }
        for (size_t i = 0; i < size_t(c.width) * 3; i++)
            c.pixels.push_back(c.bits == 16 ? reinterpret_cast<uint16_t *>(row.data())[i] : row[i]);
    }
    TIFFClose(tif);
    return c;
}

// Refuses the nth large allocation from now on, every one after it too,
// until it goes out of scope.
class simulatedMemoryShortage
{
public:
    explicit simulatedMemoryShortage(int nth) { simulateResourceShortage(resourceKind_t::memory, nth, true); }
    ~simulatedMemoryShortage() { simulateResourceShortage(resourceKind_t::memory, 0); }
    simulatedMemoryShortage(const simulatedMemoryShortage &) = delete;
    simulatedMemoryShortage &operator=(const simulatedMemoryShortage &) = delete;
};

} // namespace

TEST(resultImageWriter, formatAndSuffixFollowTheName)
{
    const struct { const char *name; int format; } formats[] = {
        {"a.tif", resultTiff}, {"a.TIFF", resultTiff}, {"a.jpg", resultJpeg}, {"b.JPEG", resultJpeg},
        {"a.png", resultPng}, {"noSuffix", resultPng}, {"dir.jpg/x.bmp", resultPng},
    };
    for (const auto &f : formats)
        EXPECT_EQ(resultFormatForName(f.name), f.format) << f.name;

    const struct { const char *typed; int filter; const char *result; } repairs[] = {
        {"photo", resultPng, "photo.png"},       {"photo.PNG", resultPng, "photo.PNG"},
        {"photo.JPG", resultJpeg, "photo.JPG"},  {"photo.jpeg", resultJpeg, "photo.jpeg"},
        {"photo.png", resultJpeg, "photo.png.jpg"}, {"photo", resultTiff, "photo.tif"},
        {"photo.Tiff", resultTiff, "photo.Tiff"}, {"photo.jpg", resultTiff, "photo.jpg.tif"},
    };
    for (const auto &r : repairs)
        EXPECT_EQ(repairResultSuffix(r.typed, r.filter), QString(r.result)) << r.typed;

    // A typed suffix of a result format is the user's choice of format.
    const struct { const char *name; bool known; } suffixes[] = {
        {"a.jpg", true}, {"a.JPEG", true}, {"a.Tif", true}, {"a.tiff", true}, {"a.PNG", true},
        {"a", false}, {"a.bmp", false}, {"after.crop", false}, {"a.jpg.x", false}, {"dir.png/a", false},
    };
    for (const auto &f : suffixes)
        EXPECT_EQ(hasResultSuffix(f.name), f.known) << f.name;
}

TEST(resultImageWriter, everyFormatDecodesWithItsSizeDepthAndValues)
{
    const int w = 67, h = 41;   // odd sizes: no row padding hides a stride error
    const std::vector<uint16_t> img = rampImage(w, h);
    const QString dir = testSupport::freshDir();

    // 16-bit TIFF keeps every sample exactly, with each compression.
    for (int compression : {0, 1, 2}) {
        resultSaveOptions_t o;
        o.format = resultTiff;
        o.tiffBitDepth = 2;
        o.tiffCompression = compression;
        o.dpi = 240;
        const QString path = dir + QString("/t16_%1.tif").arg(compression);
        QString why;
        ASSERT_TRUE(writeResultImage(path, w, h, img.data(), o, false, &why)) << qPrintable(why);
        const tiffContent c = readTiff(path);
        ASSERT_TRUE(c.opened);
        EXPECT_EQ(c.width, uint32_t(w));
        EXPECT_EQ(c.height, uint32_t(h));
        EXPECT_EQ(c.bits, 16);
        EXPECT_EQ(c.samples, 3);
        EXPECT_EQ(c.compression, compression == 0 ? COMPRESSION_NONE
                                 : compression == 1 ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
        EXPECT_FLOAT_EQ(c.xres, 240.0f);
        EXPECT_EQ(c.pixels, img) << "compression " << compression;
    }

    // 8-bit TIFF, PNG and JPEG: v * 255 / 65535 truncated (JPEG within its loss).
    std::vector<uint16_t> eight(img.size());
    for (size_t i = 0; i < img.size(); i++)
        eight[i] = uint16_t(uint32_t(img[i]) * 255u / 65535u);
    {
        resultSaveOptions_t o;
        o.format = resultTiff;
        o.tiffBitDepth = 1;
        o.tiffCompression = 1;
        ASSERT_TRUE(writeResultImage(dir + "/t8.tif", w, h, img.data(), o));
        const tiffContent c = readTiff(dir + "/t8.tif");
        EXPECT_EQ(c.bits, 8);
        EXPECT_EQ(c.pixels, eight);
    }
    for (int format : {resultPng, resultJpeg}) {
        resultSaveOptions_t o;
        o.format = format;
        o.jpegQuality = 95;
        o.dpi = 300;
        const QString path = dir + (format == resultPng ? "/r.png" : "/r.jpg");
        ASSERT_TRUE(writeResultImage(path, w, h, img.data(), o));
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), format == resultPng ? QByteArray("png") : QByteArray("jpeg"));
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.size(), QSize(w, h));
        EXPECT_NEAR(back.dotsPerMeterX(), int(300 * 39.37), 40);
        double worst = 0, sum = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const QRgb p = back.pixel(x, y);
                const uint16_t *e = &eight[(size_t(y) * w + x) * 3];
                for (int k = 0; k < 3; k++) {
                    const int got = k == 0 ? qRed(p) : k == 1 ? qGreen(p) : qBlue(p);
                    worst = std::max(worst, std::abs(double(got - e[k])));
                    sum += std::abs(double(got - e[k]));
                }
            }
        if (format == resultPng)
            EXPECT_EQ(worst, 0.0);
        else
            EXPECT_LT(sum / (w * h * 3), 4.0) << "JPEG q95 strays too far on average";
    }
}

// Every result names this program in the file itself, whether the photos'
// EXIF data is carried over afterwards or not: a JPEG in its comment (a
// resized one too), a PNG in its "Software" text, a TIFF in its Software
// tag. Saved with the mark off (the aligned photos), a file of any of
// them carries none.
TEST(resultImageWriter, resultsCarryTheProgramsMark)
{
    const int w = 40, h = 30;
    const std::vector<uint16_t> img = rampImage(w, h);
    const QString dir = testSupport::freshDir();
    const QByteArray mark(RESULT_MARK);
    EXPECT_TRUE(mark.startsWith("Lumidra ")) << mark.constData();
    const int length = mark.size() + 2;
    const QByteArray commentSegment = QByteArray("\xFF\xFE", 2) + char(length >> 8) + char(length & 0xFF) + mark;
    const struct {
        const char *name;
        int format;
        bool resize;
        bool marked;
    } cases[] = {
        {"r.jpg", resultJpeg, false, true}, {"resized.jpg", resultJpeg, true, true},
        {"r.png", resultPng, false, true},  {"r.tif", resultTiff, false, true},
        {"a.jpg", resultJpeg, false, false}, {"a.png", resultPng, false, false},
        {"a.tif", resultTiff, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resultSaveOptions_t o;
        o.format = c.format;
        o.resize = c.resize;
        o.resizeWidth = w / 2;
        o.resizeHeight = h / 2;
        o.markAsResult = c.marked;
        const QString path = dir + "/" + c.name;
        ASSERT_TRUE(writeResultImage(path, w, h, img.data(), o));
        const QByteArray bytes = testSupport::readFile(path);
        EXPECT_EQ(bytes.contains(mark), c.marked);
        if (c.format == resultJpeg) {
            EXPECT_EQ(bytes.contains(commentSegment), c.marked);
            EXPECT_EQ(QImage(path).size(), c.resize ? QSize(w / 2, h / 2) : QSize(w, h));
        } else if (c.format == resultPng) {
            EXPECT_EQ(QImage(path).text("Software"), c.marked ? QString::fromLatin1(mark) : QString());
        }
    }
}

TEST(resultImageWriter, jpegQualityAndResizeAreApplied)
{
    const int w = 200, h = 120;
    // A one-pixel checkerboard: halving it must give an even grey, not a
    // pattern of black and white (aliasing) left by dropping pixels.
    std::vector<uint16_t> chart(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 3; k++)
                chart[(size_t(y) * w + x) * 3 + k] = ((x + y) & 1) ? 65535 : 0;
    const QString dir = testSupport::freshDir();
    resultSaveOptions_t o;
    o.format = resultJpeg;
    o.jpegQuality = 100;
    o.resize = true;
    o.resizeWidth = 100;
    o.resizeHeight = 60;
    ASSERT_TRUE(writeResultImage(dir + "/half.jpg", w, h, chart.data(), o));
    const QImage half(dir + "/half.jpg");
    ASSERT_EQ(half.size(), QSize(100, 60));
    int lo = 255, hi = 0;
    for (int y = 2; y < 58; y++)
        for (int x = 2; x < 98; x++) {
            lo = std::min(lo, qGray(half.pixel(x, y)));
            hi = std::max(hi, qGray(half.pixel(x, y)));
        }
    EXPECT_GE(lo, 100);
    EXPECT_LE(hi, 155);

    // The aspect ratio is not kept: the size asked for is the size written.
    o.resizeWidth = 50;
    o.resizeHeight = 90;
    ASSERT_TRUE(writeResultImage(dir + "/odd.jpg", w, h, chart.data(), o));
    EXPECT_EQ(QImage(dir + "/odd.jpg").size(), QSize(50, 90));

    // Lower quality gives a smaller file for the same picture.
    const std::vector<uint16_t> img = rampImage(w, h);
    o.resize = false;
    o.jpegQuality = 100;
    ASSERT_TRUE(writeResultImage(dir + "/q100.jpg", w, h, img.data(), o));
    o.jpegQuality = 70;
    ASSERT_TRUE(writeResultImage(dir + "/q70.jpg", w, h, img.data(), o));
    EXPECT_LT(QFileInfo(dir + "/q70.jpg").size(), QFileInfo(dir + "/q100.jpg").size());
}

TEST(resultImageWriter, failedSavesLeaveNoFileAndKeepTheOldOne)
{
    // Noise, so that no format compresses the picture below the size limit.
    const int w = 300, h = 200;
    const std::vector<uint16_t> img = noiseImage(w, h, 12345);
    const QString dir = testSupport::freshDir();
    const QString readOnly = writeFailure::readOnlyFolder(dir + "/locked");
    struct { const char *name; resultSaveOptions_t options; } cases[4];
    cases[0].name = "a.jpg";
    cases[1].name = "a.png";
    cases[1].options.format = resultPng;
    cases[2].name = "a8.tif";
    cases[2].options.format = resultTiff;
    cases[3].name = "a16.tif";
    cases[3].options.format = resultTiff;
    cases[3].options.tiffBitDepth = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A full disk: the file-size limit cuts the write short.
        const QString caseDir = dir + "/" + QFileInfo(c.name).completeBaseName() + QFileInfo(c.name).suffix();
        ASSERT_TRUE(QDir().mkpath(caseDir));
        const QString path = caseDir + "/" + c.name;
        ASSERT_TRUE(testSupport::writeFile(path, "old result"));
        QString why;
        bool saved;
        {
            writeFailure::fileSizeLimit limit(4096);
            saved = writeResultImage(path, w, h, img.data(), c.options, false, &why);
        }
        EXPECT_FALSE(saved);
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(testSupport::readFile(path), QByteArray("old result"));
        EXPECT_EQ(QDir(caseDir).entryList(QDir::Files).join(' '), QString(c.name)) << "a temporary file stayed behind";
        QFile::remove(path);

        // A folder that may not be written.
        const QString lockedPath = readOnly + "/" + c.name;
        EXPECT_FALSE(writeResultImage(lockedPath, w, h, img.data(), c.options));
        EXPECT_FALSE(QFile::exists(lockedPath));

        // The same save succeeds once nothing is in the way.
        EXPECT_TRUE(writeResultImage(path, w, h, img.data(), c.options));
        EXPECT_GT(QFileInfo(path).size(), 1000);
    }
}

// A failed save names the system's cause (in the reason and as its code) in
// every format: a full disk or file-size limit is not a permission problem,
// and TIFF says more than that libtiff failed.
TEST(resultImageWriter, failuresNameTheSystemsCause)
{
    const int w = 300, h = 200;
    const std::vector<uint16_t> img = noiseImage(w, h, 777);
    const QString dir = testSupport::freshDir();
    resultSaveOptions_t jpeg, png, tiff8, tiff16;
    png.format = resultPng;
    tiff8.format = tiff16.format = resultTiff;
    tiff16.tiffBitDepth = 2;
    const struct { const char *suffix; const resultSaveOptions_t *options; } formats[] = {
        {"jpg", &jpeg}, {"png", &png}, {"tif", &tiff8}, {"16.tif", &tiff16}};
    enum way_t { sizeLimit, folderInTheWay, readOnlyFile };
    const struct { way_t way; int error; } ways[] = {
        {sizeLimit, EFBIG}, {folderInTheWay, EISDIR}, {readOnlyFile, EACCES}};
    for (const auto &f : formats) {
        for (const auto &c : ways) {
            SCOPED_TRACE(testing::Message() << f.suffix << " " << strerror(c.error));
            const QString path = dir + "/r" + QString::number(int(c.way)) + "." + f.suffix;
            if (c.way == folderInTheWay) {
                ASSERT_TRUE(QDir().mkpath(path));
            }
            if (c.way == readOnlyFile) {
                ASSERT_TRUE(testSupport::writeFile(path, "old"));
                ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
            }
            QString why;
            int error = -1;
            bool saved;
            {
                writeFailure::fileSizeLimit limit(c.way == sizeLimit ? 4096 : RLIM_INFINITY);
                saved = writeResultImage(path, w, h, img.data(), *f.options, false, &why, &error);
            }
            EXPECT_FALSE(saved);
            EXPECT_EQ(error, c.error) << qPrintable(why);
            EXPECT_TRUE(why.contains(QString::fromLocal8Bit(strerror(c.error))) || c.way == readOnlyFile)
                << qPrintable(why);
        }
    }
    // A save that works reports no error code.
    int error = -1;
    EXPECT_TRUE(writeResultImage(dir + "/fine.tif", w, h, img.data(), tiff8, false, nullptr, &error));
    EXPECT_EQ(error, 0);
}

TEST(resultImageWriter, badArgumentsAreRefused)
{
    const std::vector<uint16_t> img = rampImage(4, 4);
    const QString dir = testSupport::freshDir();
    resultSaveOptions_t o;
    EXPECT_FALSE(writeResultImage(dir + "/a.jpg", 0, 4, img.data(), o));
    EXPECT_FALSE(writeResultImage(dir + "/a.jpg", 4, 4, nullptr, o));
    o.resize = true;   // resize without a size
    EXPECT_FALSE(writeResultImage(dir + "/a.jpg", 4, 4, img.data(), o));
    o = resultSaveOptions_t();
    o.format = resultTiff;
    o.tiffBitDepth = 3;
    EXPECT_FALSE(writeResultImage(dir + "/a.tif", 4, 4, img.data(), o));
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
}

// A disk that fills at any point of a result save (the header, the middle of
// the pixels, the TIFF directory written last, the very last byte) fails the
// save with a reason and keeps the old file with nothing beside it; room for
// exactly the whole file is enough, and gives the bytes of an unlimited save.
TEST(resultImageWriter, aDiskFillingAnywhereFailsTheSave)
{
    const int w = 120, h = 80;
    std::vector<uint16_t> img = rampImage(w, h);
    uint32_t seed = 4242;
    for (size_t i = 0; i < img.size(); i += 7) {   // some noise: the files are not tiny
        seed = seed * 1664525u + 1013904223u;
        img[i] = uint16_t(seed >> 16);
    }
    struct fillCase {
        const char *name;
        resultSaveOptions_t options;
    };
    std::vector<fillCase> cases(7);
    cases[0].name = "plain.jpg";
    cases[1].name = "resized.jpg";
    cases[1].options.resize = true;
    cases[1].options.resizeWidth = 90;
    cases[1].options.resizeHeight = 60;
    cases[2].name = "plain.png";
    cases[2].options.format = resultPng;
    cases[3].name = "eight.tif";
    cases[3].options.format = resultTiff;
    cases[4].name = "sixteen.tif";
    cases[4].options.format = resultTiff;
    cases[4].options.tiffBitDepth = 2;
    cases[5].name = "lzw.tif";
    cases[5].options.format = resultTiff;
    cases[5].options.tiffCompression = 1;
    cases[6].name = "deflate16.tif";
    cases[6].options.format = resultTiff;
    cases[6].options.tiffBitDepth = 2;
    cases[6].options.tiffCompression = 2;
    for (const fillCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = testSupport::freshDir(QStringLiteral("fill_") + c.name);
        const QString path = dir + "/" + c.name;
        QString why;
        ASSERT_TRUE(writeResultImage(dir + "/whole." + QFileInfo(c.name).suffix(), w, h, img.data(), c.options,
                                     false, &why))
            << qPrintable(why);
        const QByteArray whole = testSupport::readFile(dir + "/whole." + QFileInfo(c.name).suffix());
        ASSERT_TRUE(QFile::remove(dir + "/whole." + QFileInfo(c.name).suffix()));
        const qint64 size = whole.size();
        ASSERT_GT(size, 1000);
        ASSERT_TRUE(testSupport::writeFile(path, "old result"));
        for (const qint64 cut : {qint64(0), qint64(1), qint64(100), size / 4, size / 2, size - 200, size - 9,
                                 size - 1}) {
            SCOPED_TRACE(cut);
            why.clear();
            int error = 0;
            bool saved;
            {
                writeFailure::fileSizeLimit limit{rlim_t(cut)};
                saved = writeResultImage(path, w, h, img.data(), c.options, false, &why, &error);
            }
            EXPECT_FALSE(saved);
            EXPECT_FALSE(why.isEmpty());
            EXPECT_EQ(error, EFBIG) << qPrintable(why);
            EXPECT_EQ(testSupport::readFile(path), QByteArray("old result"));
            EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(' '), QString(c.name));
        }
        bool saved;
        {
            writeFailure::fileSizeLimit limit{rlim_t(size)};
            saved = writeResultImage(path, w, h, img.data(), c.options, false, &why);
        }
        EXPECT_TRUE(saved) << qPrintable(why);
        EXPECT_EQ(testSupport::readFile(path), whole);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(' '), QString(c.name));
    }
}

// A PNG save that finds no memory, for the 8-bit image or for the writer's
// own (the encoded file and libpng's working memory, asked before the image
// library starts: short of it inside libpng, the library's allocations threw
// through libpng's C code), fails as a shortage of memory, which the save
// reports as "Not enough memory!". The earlier file keeps its bytes with
// nothing left beside it, and the same save works the second time, once the
// memory is back, giving the bytes of a save that never met a shortage.
TEST(resultImageWriter, aPngWithoutMemoryFailsAndWorksTheSecondTime)
{
    const int w = 150, h = 90;
    const std::vector<uint16_t> img = rampImage(w, h);
    const QString dir = testSupport::freshDir();
    resultSaveOptions_t png;
    png.format = resultPng;
    ASSERT_TRUE(writeResultImage(dir + "/reference.png", w, h, img.data(), png));
    const QByteArray reference = testSupport::readFile(dir + "/reference.png");
    ASSERT_TRUE(QFile::remove(dir + "/reference.png"));
    const QString path = dir + "/result.png";
    const struct {
        const char *what;
        int nth;
    } rows[] = {{"no memory for the 8-bit image", 1}, {"no memory for the PNG writer", 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(testSupport::writeFile(path, "earlier result"));
        QString why;
        int error = 0;
        const quint64 shortagesBefore = resourceShortageCount();
        bool saved;
        {
            simulatedMemoryShortage shortage(row.nth);
            saved = writeResultImage(path, w, h, img.data(), png, false, &why, &error);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(error, ENOMEM) << qPrintable(why);
        EXPECT_GT(resourceShortageCount(), shortagesBefore);
        EXPECT_EQ(testSupport::readFile(path), QByteArray("earlier result"));
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(' '), QString("result.png"));

        why.clear();
        EXPECT_TRUE(writeResultImage(path, w, h, img.data(), png, false, &why, &error)) << qPrintable(why);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(testSupport::readFile(path), reference);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(' '), QString("result.png"));
    }
}

// The PNG data starts with room for about 3 bytes a pixel and grows when a
// picture needs more. Started with little room (a test run's seam, as for a
// picture that compressed worse than that room), the data grows while it is
// written: refused that growth, the save fails as a shortage of memory and
// the earlier file keeps its bytes with nothing left beside it; given it, the
// file holds the bytes of a save that never had to grow.
TEST(resultImageWriter, aPngWhoseDataOutgrowsItsRoomGrowsOrFailsCleanly)
{
    const int w = 200, h = 150;
    // Noise: it hardly compresses, so the data outgrows the small room many
    // times over.
    const std::vector<uint16_t> noise = noiseImage(w, h, 12345);
    const QString dir = testSupport::freshDir();
    resultSaveOptions_t png;
    png.format = resultPng;
    ASSERT_TRUE(writeResultImage(dir + "/reference.png", w, h, noise.data(), png));
    const QByteArray reference = testSupport::readFile(dir + "/reference.png");
    ASSERT_GT(reference.size(), 4 * 4096) << "the picture must outgrow the small room";
    ASSERT_TRUE(QFile::remove(dir + "/reference.png"));

    const QByteArray savedSetting = qgetenv("LUMIDRA_SIMULATE_SHORTAGE");
    qputenv("LUMIDRA_SIMULATE_SHORTAGE", "memory@pngDataRoom");
    const QString path = dir + "/result.png";
    const struct {
        const char *what;
        bool growthRefused;
    } rows[] = {{"the growth refused", true}, {"the growth given, the second time", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(testSupport::writeFile(path, "earlier result"));
        QString why;
        int error = 0;
        const quint64 shortagesBefore = resourceShortageCount();
        bool saved;
        {
            // The 8-bit image and the writer's memory are the first two
            // large requests: the third is the data's first growth.
            std::unique_ptr<simulatedMemoryShortage> shortage;
            if (row.growthRefused)
                shortage = std::make_unique<simulatedMemoryShortage>(3);
            saved = writeResultImage(path, w, h, noise.data(), png, false, &why, &error);
        }
        if (row.growthRefused) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(error, ENOMEM) << qPrintable(why);
            EXPECT_TRUE(why.contains("memory")) << qPrintable(why);
            EXPECT_GT(resourceShortageCount(), shortagesBefore);
            EXPECT_EQ(testSupport::readFile(path), QByteArray("earlier result"));
        } else {
            EXPECT_TRUE(saved) << qPrintable(why);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(testSupport::readFile(path), reference);
        }
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(' '), QString("result.png"));
    }
    if (savedSetting.isNull())
        qunsetenv("LUMIDRA_SIMULATE_SHORTAGE");
    else
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", savedSetting);
}

// The check that a written PNG result reads back whole: a file that does
// not decode, or has another size, fails with the image library's reason or
// the size found; no memory for the picture fails with the memory reason
// (the image library's own allocation used to fail with its own words), and
// the same check passes the second time, with the memory back.
TEST(resultImageWriter, aPngResultReadsBackOrSaysWhyNot)
{
    const int w = 61, h = 37;
    const std::vector<uint16_t> img = rampImage(w, h);
    const QString dir = testSupport::freshDir();
    resultSaveOptions_t png;
    png.format = resultPng;
    const QString whole = dir + "/whole.png";
    ASSERT_TRUE(writeResultImage(whole, w, h, img.data(), png));
    const QByteArray bytes = testSupport::readFile(whole);
    const QString cut = dir + "/cut.png";
    ASSERT_TRUE(testSupport::writeFile(cut, bytes.left(bytes.size() / 2)));

    const struct {
        const char *what;
        QString path;
        int width;
        int shortageFrom;   // 0: memory enough
        const char *reason; // empty: reads back
        bool memoryReason;
    } rows[] = {
        {"the whole file", whole, w, 0, "", false},
        {"no memory for the picture", whole, w, 1, "Not enough memory!", true},
        {"another width", whole, w + 1, 0, "61 x 37", false},
        {"a file cut short", cut, w, 0, nullptr, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QString why;
        const quint64 shortagesBefore = resourceShortageCount();
        bool readsBack;
        {
            std::unique_ptr<simulatedMemoryShortage> shortage;
            if (row.shortageFrom > 0)
                shortage = std::make_unique<simulatedMemoryShortage>(row.shortageFrom);
            readsBack = pngResultReadsBack(row.path, row.width, h, &why);
        }
        if (row.reason && !*row.reason) {
            EXPECT_TRUE(readsBack) << qPrintable(why);
            continue;
        }
        EXPECT_FALSE(readsBack);
        if (row.reason)
            EXPECT_EQ(why, QString(row.reason));
        else
            EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(resourceShortageCount() > shortagesBefore, row.memoryReason) << qPrintable(why);
        if (row.memoryReason) {
            why.clear();
            EXPECT_TRUE(pngResultReadsBack(row.path, row.width, h, &why)) << "the second time: " << qPrintable(why);
        }
    }
}

// A PNG save under a real address-space cap (ulimit -v): with room for the
// 8-bit image but not for the writer's memory beside it, the save fails as a
// shortage of memory before the image library starts, and the earlier file
// keeps its bytes; with room for both, the save writes the picture. Each row
// runs in a child process, capped a given amount above what it uses.
TEST(resultImageWriter, aPngSaveUnderACappedAddressSpace)
{
#ifdef RESULT_WRITER_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves terabytes of address space: no address-space cap can be set";
#else
    // 23 MiB of 8-bit image, about 19 MiB for the writer: each is asked with
    // 96 MiB left over.
    const int w = 3000, h = 2000;
    const std::vector<uint16_t> img = rampImage(w, h);
    const QString dir = testSupport::freshDir();
    const QString path = dir + "/capped.png";
    resultSaveOptions_t png;
    png.format = resultPng;
    // The image library's plugins are loaded before any cap is set.
    ASSERT_TRUE(writeResultImage(path, 8, 8, img.data(), png));
    const struct {
        const char *what;
        int roomMiB;
        bool saves;
    } rows[] = {
        {"room for the 8-bit image alone", 128, false},
        {"room for the image and the writer", 512, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(testSupport::writeFile(path, "earlier result"));
        const testSupport::cappedRun_t run =
            testSupport::runWithCappedAddressSpace(int64_t(row.roomMiB) << 20, [&] {
                const quint64 before = resourceShortageCount();
                QString why;
                int error = 0;
                const bool saved = writeResultImage(path, w, h, img.data(), png, false, &why, &error);
                return QByteArray::number(int(saved)) + ' ' + QByteArray::number(error) + ' ' +
                       (resourceShortageCount() > before ? "short " : "enough ") + why.toUtf8();
            });
        const QByteArray &text = run.text;
        ASSERT_TRUE(run.ended) << "status " << run.status << ": " << text.constData();
        if (row.saves) {
            EXPECT_TRUE(text.startsWith("1 0 enough")) << text.constData();
            EXPECT_EQ(QImageReader(path).size(), QSize(w, h));
        } else {
            EXPECT_TRUE(text.startsWith(QByteArray("0 ") + QByteArray::number(ENOMEM) + " short")) << text.constData();
            EXPECT_EQ(testSupport::readFile(path), QByteArray("earlier result"));
        }
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(' '), QString("capped.png"));
    }
#endif
}
