// TIFF reader: every sample file compared pixel by pixel with libtiff's own
// decoding, files written by libtiff in every supported layout, and damaged
// or unsupported files that must be refused or decoded without overruns.
#include "imageio/tiffReader.h"

#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <tiffio.h>
#include <vector>

namespace {

// Wraps one loadTIFF call: the loader fills info, and the destructor hands it to
// exifFreeStripTables on every way out, including a failed ASSERT. Use a new scope for each load,
// so that the tables of one image are released before the next starts.
struct tiffExifScope {
    // info is zeroed first, because the destructor passes it to exifFreeStripTables even when the
    // loader refused the file without filling anything in.
    tiffExifScope() { std::memset(&info, 0, sizeof info); exifSetQuiet(true); tiffSetQuiet(true); }
    // Quiet mode is set to false here, not put back to an earlier value, so a scope nested inside
    // another would also end the quiet of the outer one.
    ~tiffExifScope() { exifFreeStripTables(&info); exifSetQuiet(false); tiffSetQuiet(false); }
    exifInfo_t info;
};

// The image as libtiff decodes it, in the reader's output convention.
struct reference_t {
    // Stays false for a file that cannot be opened, a tiled one and one with an unreadable
    // scanline. In the last two cases the sizes below are filled in all the same.
    bool ok = false;
    bool tiled = false;
    int width = 0, height = 0, bps = 0;
    // Only one of the two vectors is filled, rgbFloat for 32 bits and rgb16 otherwise, with three
    // interleaved channels per pixel and the top row first.
    std::vector<uint16_t> rgb16;
    std::vector<float> rgbFloat;
};

// Reads the file scanline by scanline and widens every pixel to three channels, without applying
// the photometric interpretation: the result holds the stored samples, not necessarily the colours
// meant.
reference_t libtiffDecode(const QString &path)
{
    reference_t r;
    TIFFSetWarningHandler(nullptr);
    // The deleter closes the file on each of the early returns below.
    std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(QFile::encodeName(path).constData(), "r"), TIFFClose);
    if (!tif)
        return r;
    uint32_t w = 0, h = 0;
    uint16_t bps = 0, spp = 1;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    r.width = int(w);
    r.height = int(h);
    r.bps = bps;
    r.tiled = TIFFIsTiled(tif.get());
    // The scanline interface does not work on tiled files, so only the flag and the sizes go back;
    // expectSameAsLibtiff then expects a refusal.
    if (r.tiled)
        return r;
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif.get())));
    const size_t n = size_t(w) * h * 3;
    if (bps == 32)
        r.rgbFloat.resize(n);
    else
        r.rgb16.resize(n);
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0)
            return r;
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // Grey repeats its single sample in all three channels, and a fourth sample is
                // skipped. For x = 2 and c = 1 the source index is 2 with one sample per pixel, 7
                // with three and 9 with four.
                const size_t s = size_t(x) * spp + (spp == 1 ? 0 : c);
                const size_t o = (size_t(y) * w + x) * 3 + c;
                // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0, 128
                // becomes 32896 and 255 becomes 65535. The wider samples need no byte swapping
                // here, since libtiff hands them over in host order for big-endian files too.
                if (bps == 8)
                    r.rgb16[o] = uint16_t(line[s] * 257);
                else if (bps == 16)
                    r.rgb16[o] = reinterpret_cast<const uint16_t *>(line.data())[s];
                else
                    r.rgbFloat[o] = reinterpret_cast<const float *>(line.data())[s];
            }
    }
    r.ok = true;
    return r;
}

// Decodes with our reader into exact-size buffers; compares with libtiff.
void expectSameAsLibtiff(const QString &path)
{
    SCOPED_TRACE(path.toStdString());
    const reference_t ref = libtiffDecode(path);
    int w = 0, h = 0, bps = 0;
    QString reason;
    // For a tiled file the probe alone is tested: it must refuse and name the cause, and no pixels
    // are compared.
    if (ref.tiled) {
        EXPECT_FALSE(imageLoader::getTIFFinfo(path, &w, &h, &bps, &reason)) << "tiled files are refused";
        EXPECT_TRUE(reason.contains("tiled")) << qPrintable(reason);
        return;
    }
    ASSERT_TRUE(imageLoader::getTIFFinfo(path, &w, &h, &bps, &reason)) << qPrintable(reason);
    EXPECT_EQ(w, ref.width);
    EXPECT_EQ(h, ref.height);
    EXPECT_EQ(bps, ref.bps);
    tiffExifScope s;
    // The bit depth from the probe decides which buffer exists; the other vector stays empty and
    // goes to the loader as a null pointer. The sizes are exact, so a memory checker notices a
    // write even one sample too far.
    std::vector<uint16_t> rgb16(bps == 32 ? 0 : size_t(w) * h * 3);
    std::vector<float> rgbFloat(bps == 32 ? size_t(w) * h * 3 : 0);
    float lo = -1, hi = -1;
    const bool ok = imageLoader::loadTIFF(path, rgb16.empty() ? nullptr : rgb16.data(),
                                          rgbFloat.empty() ? nullptr : rgbFloat.data(), &lo, &hi, &s.info, w, h);
    if (ref.tiled) {
        EXPECT_FALSE(ok) << "tiled files are refused";
        return;
    }
    ASSERT_TRUE(ref.ok);
    ASSERT_TRUE(ok);
    if (bps == 32) {
        // Samples that are not numbers come back inside the range of those
        // that are (the darkest, or the brightest for positive infinity).
        float mn = 1e9f, mx = 0;
        // These two start from the first finite sample, whereas mn and mx start from 1e9 and 0.
        // They differ when all finite samples are negative: brightest is then below zero, but the
        // maximum expected in hi is 0.
        float darkest = 0, brightest = 0;
        bool anyFinite = false;
        for (float v : ref.rgbFloat) {
            if (!std::isfinite(v))
                continue;
            darkest = anyFinite ? std::min(darkest, v) : v;
            brightest = anyFinite ? std::max(brightest, v) : v;
            anyFinite = true;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
        std::vector<float> expected = ref.rgbFloat;
        // NaN compares false with everything, so it takes the darkest value together with negative
        // infinity; only positive infinity passes v > 0. Without a single finite sample both
        // replacements are 0.
        for (float &v : expected)
            if (!std::isfinite(v))
                v = v > 0 ? brightest : darkest;
        // Compared bit by bit, so even a zero of the other sign counts as a difference.
        ASSERT_EQ(0, std::memcmp(rgbFloat.data(), expected.data(), rgbFloat.size() * 4));
        EXPECT_EQ(lo, mn);
        EXPECT_EQ(hi, mx);
    } else {
        size_t diff = 0;
        for (size_t i = 0; i < rgb16.size(); ++i)
            diff += rgb16[i] != ref.rgb16[i];
        EXPECT_EQ(diff, 0u);
    }
}

// One row of the test tables, filled by position. The last two members have defaults, so a row may
// stop after rowsPerStrip. A predictor of 0 writes no Predictor tag, and rowsPerStrip 0 leaves the
// strip height to libtiff.
struct layout_t {
    const char *name;
    int bps, spp;
    uint16_t compression, predictor;
    bool bigEndian;
    uint32_t rowsPerStrip;
    int photometric = -1;    // -1: grey or RGB by samples; -2: no tag at all
    int sampleFormat = -1;   // -1: by bits (unsigned or float); -2: no tag at all
};

// Writes a test image with libtiff in the given layout.
QString writeWithLibtiff(const QString &dir, const layout_t &l, int w, int h)
{
    // The layout's name is also the file name, so two layouts in one directory need different
    // names or the second replaces the first.
    const QString path = dir + "/" + l.name + ".tif";
    // "wb" writes a big-endian file and "wl" a little-endian one, whatever the host is.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), l.bigEndian ? "wb" : "wl");
    if (!tif)
        return QString();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(l.bps));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(l.spp));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (l.photometric != -2)
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     uint16_t(l.photometric >= 0 ? l.photometric : l.spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        // A grey ramp used for all three colour channels, with one entry per possible sample. For
        // 8 bits that is 256 entries and i * 65535 / 255, so entry 1 is 257 and entry 255 is
        // 65535.
        std::vector<uint16_t> map(size_t(1) << l.bps);
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = uint16_t(i * 65535 / (map.size() - 1));
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (l.photometric == PHOTOMETRIC_YCBCR && l.compression != COMPRESSION_JPEG) {
        // libtiff assumes 2 x 2 chroma subsampling when the tag is absent. With 1 x 1 each pixel
        // keeps its own three samples, which is what lineBytes below counts on.
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(1), uint16_t(1));
    }
    if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // A fourth sample next to RGB has to be declared as an extra one. In a separated (CMYK) image
    // it is the fourth ink and no extra sample.
    if (l.spp == 4 && l.photometric != PHOTOMETRIC_SEPARATED) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (l.sampleFormat != -2)
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                     uint16_t(l.sampleFormat >= 0 ? l.sampleFormat : l.bps == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    // Predictor belongs to the codec, and libtiff knows the tag only once a compression that
    // supports it is set, so this must stay after the Compression tag.
    if (l.predictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
    if (l.rowsPerStrip)
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    // The seed depends on the layout alone, for example 803 for 8 bits and 3 samples, so every run
    // writes the same samples and a failure can be repeated.
    std::mt19937 rng(l.bps * 100 + l.spp);
    const size_t lineBytes = size_t(w) * l.spp * (l.bps / 8);
    std::vector<uint8_t> line(lineBytes);
    for (int y = 0; y < h; ++y) {
        for (size_t i = 0; i < size_t(w) * l.spp; ++i) {
            // Smooth ramps with a little noise, so that the predictors matter.
            const double v = (double(i / l.spp) / w + double(y) / h) / 2 + (rng() % 100) / 5000.0;
            // v must stay below 1 or the integer casts overflow. At 61 x 23 the ramp ends at about
            // 0.970 and the noise adds at most 0.0198, which gives 0.990. The small test sizes
            // leave this room; at 200 x 200 the ramp would end at 0.995 and the sum would pass 1.
            if (l.bps == 8)
                line[i] = uint8_t(v * 255);
            else if (l.bps == 16)
                reinterpret_cast<uint16_t *>(line.data())[i] = uint16_t(v * 65535);
            else
                reinterpret_cast<float *>(line.data())[i] = float(v * 4 - 1); // some negative samples
        }
        // An empty path tells the caller that nothing usable was written; the tests that pass a
        // layout table check for it or fail on reading the file.
        if (TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) < 0) {
            TIFFClose(tif);
            return QString();
        }
    }
    // Closing writes the directory, after all strips. The tests that patch or cut files rely on
    // this order: header, strip data, directory.
    TIFFClose(tif);
    return path;
}

} // namespace

// Runs the comparison over the stored samples, tiled ones included, which expectSameAsLibtiff
// expects to be refused.
TEST(tiffReader, sampleFilesMatchLibtiff)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QDir dir(testSupport::testDataDir() + "/tiff");
    const QStringList files = dir.entryList({"*.tif", "*.tiff"}, QDir::Files, QDir::Name);
    // A lower bound, so that an empty or half-filled directory fails instead of passing with
    // nothing compared. More samples may be added freely.
    ASSERT_GE(files.size(), 14);
    for (const QString &f : files)
        expectSameAsLibtiff(dir.filePath(f));
}

// Covers byte order, compression, predictor, bit depth and sample count in combination. The size
// of 61 x 23 is odd on purpose for the strips: 23 is not a multiple of any strip height listed, so
// the last strip is short, for example four strips of 5 rows and one of 3.
TEST(tiffReader, everyLayoutWrittenByLibtiff)
{
    const QString dir = testSupport::freshDir();
    const layout_t layouts[] = {
        {"rgb8_none", 8, 3, COMPRESSION_NONE, 0, false, 5},
        {"rgb8_lzw_pred2_be", 8, 3, COMPRESSION_LZW, 2, true, 6},
        {"rgb8_packbits", 8, 3, COMPRESSION_PACKBITS, 0, false, 4},
        {"rgb8_deflate_single_strip", 8, 3, COMPRESSION_ADOBE_DEFLATE, 2, false, 0},
        {"grey8_lzw", 8, 1, COMPRESSION_LZW, 0, false, 3},
        {"grey16_none_be", 16, 1, COMPRESSION_NONE, 0, true, 5},
        {"rgba8_deflate", 8, 4, COMPRESSION_ADOBE_DEFLATE, 2, false, 9},
        {"rgb16_lzw_pred2_be", 16, 3, COMPRESSION_LZW, 2, true, 8},
        {"rgb16_deflate_pred2_le", 16, 3, COMPRESSION_ADOBE_DEFLATE, 2, false, 8},
        {"rgba16_packbits_be", 16, 4, COMPRESSION_PACKBITS, 0, true, 16},
        {"rgbf_none_be", 32, 3, COMPRESSION_NONE, 0, true, 5},
        {"rgbf_lzw_pred3_be", 32, 3, COMPRESSION_LZW, 3, true, 6},
        {"rgbf_deflate_pred3", 32, 3, COMPRESSION_ADOBE_DEFLATE, 3, false, 11},
        {"rgbf_lzw_pred2_be", 32, 3, COMPRESSION_LZW, 2, true, 7},
        {"greyf_none", 32, 1, COMPRESSION_NONE, 0, false, 4},
    };
    for (const layout_t &l : layouts) {
        SCOPED_TRACE(l.name);
        const QString path = writeWithLibtiff(dir, l, 61, 23);
        ASSERT_FALSE(path.isEmpty());
        expectSameAsLibtiff(path);
    }
}

// Each refusal here is tested on loadTIFF itself, without the probe before it: the loader has to
// check the layout, the size and the buffers on its own.
TEST(tiffReader, unsupportedLayoutsAreRefused)
{
    const QString dir = testSupport::freshDir();
    const layout_t refused[] = {
        {"jpeg", 8, 3, COMPRESSION_JPEG, 0, false, 8},
        {"two_samples", 8, 2, COMPRESSION_NONE, 0, false, 8},
    };
    for (const layout_t &l : refused) {
        SCOPED_TRACE(l.name);
        const QString path = writeWithLibtiff(dir, l, 16, 16);
        ASSERT_FALSE(path.isEmpty());
        tiffExifScope s;
        // Exactly the size the image needs, so the layout is the only thing left to refuse.
        std::vector<uint16_t> rgb(16 * 16 * 3);
        EXPECT_FALSE(imageLoader::loadTIFF(path, rgb.data(), nullptr, nullptr, nullptr, &s.info, 16, 16));
    }
    // A size that differs from the probe's (the buffers) is refused.
    const QString ok = writeWithLibtiff(dir, {"ok", 8, 3, COMPRESSION_NONE, 0, false, 4}, 16, 16);
    std::vector<uint16_t> rgb(16 * 16 * 3);
    {
        tiffExifScope s;
        // The file has 16 rows and the caller announces 15. Decoding it anyway would write one row
        // past a buffer made for 15.
        EXPECT_FALSE(imageLoader::loadTIFF(ok, rgb.data(), nullptr, nullptr, nullptr, &s.info, 16, 15));
    }
    {
        tiffExifScope s; // an 8-bit image without a 16-bit buffer
        float f[16 * 16 * 3];
        EXPECT_FALSE(imageLoader::loadTIFF(ok, nullptr, f, nullptr, nullptr, &s.info, 16, 16));
    }
    {
        tiffExifScope s;
        EXPECT_FALSE(imageLoader::loadTIFF(dir + "/missing.tif", rgb.data(), nullptr, nullptr, nullptr, &s.info, 16, 16));
    }
    // Starting from 1 shows that the probe itself sets the width to 0 when it fails, so callers do
    // not go on with an old size.
    int w = 1, h = 1, b = 1;
    EXPECT_FALSE(imageLoader::getTIFFinfo(dir + "/missing.tif", &w, &h, &b));
    EXPECT_EQ(w, 0);
    ASSERT_TRUE(testSupport::writeFile(dir + "/bad.tif", "IM*\0\x08\0\0\0"));
    EXPECT_FALSE(imageLoader::getTIFFinfo(dir + "/bad.tif", &w, &h, &b));
}

// The damaged loads have no expected result: a refusal and a partly wrong picture are both
// accepted. What counts is that no access leaves the file or the buffers, which a memory checker
// has to observe.
TEST(tiffReader, damagedFilesStayInBounds)
{
    // Truncations of files in several layouts: every cut decodes from the
    // bytes that exist or is refused, never reads past the mapping (ASan).
    const QString dir = testSupport::freshDir();
    const layout_t layouts[] = {
        {"none", 8, 3, COMPRESSION_NONE, 0, false, 4},
        {"none16", 16, 3, COMPRESSION_NONE, 0, false, 4},
        {"lzw", 8, 1, COMPRESSION_LZW, 2, false, 4},
        {"packbits", 16, 3, COMPRESSION_PACKBITS, 0, true, 4},
        {"deflate", 32, 3, COMPRESSION_ADOBE_DEFLATE, 3, false, 4},
    };
    for (const layout_t &l : layouts) {
        SCOPED_TRACE(l.name);
        const QString path = writeWithLibtiff(dir, l, 20, 12);
        const QByteArray whole = testSupport::readFile(path);
        int w = 0, h = 0, bps = 0;
        // The undamaged file must pass the probe first, otherwise the damage below would be tried
        // on a file that is refused anyway.
        ASSERT_TRUE(imageLoader::getTIFFinfo(path, &w, &h, &bps));
        // libtiff writes the directory last: cut the image data instead, by
        // zeroing the strip area's tail and by pointing strips past the end.
        for (int cut = 16; cut < whole.size(); cut += std::max(1, whole.size() / 23)) {
            QByteArray damaged = whole;
            // Seeded with the cut position, so each damaged variant is the same in every run.
            std::mt19937 rng(cut);
            // Begins behind the 8-byte header, so byte order, magic number and directory offset
            // survive and the reader gets past its first checks. Every seventh byte up to the cut
            // is replaced.
            for (int i = 8; i < cut && i < damaged.size(); i += 7)
                damaged[i] = char(rng());
            ASSERT_TRUE(testSupport::writeFile(dir + "/d.tif", damaged));
            tiffExifScope s;
            std::vector<uint16_t> rgb(size_t(w) * h * 3);
            std::vector<float> f(size_t(w) * h * 3);
            imageLoader::getTIFFinfo(dir + "/d.tif", &w, &h, &bps);
            imageLoader::loadTIFF(dir + "/d.tif", rgb.data(), f.data(), nullptr, nullptr, &s.info, 20, 12);
        }
        // A file cut short right after its directory's strip data begins.
        ASSERT_TRUE(testSupport::writeFile(dir + "/t.tif", whole.left(whole.size() / 2)));
        tiffExifScope s;
        // Both buffers are supplied whatever the layout, so that a missing buffer is never the
        // reason for a refusal.
        std::vector<uint16_t> rgb(20 * 12 * 3);
        std::vector<float> f(20 * 12 * 3);
        imageLoader::loadTIFF(dir + "/t.tif", rgb.data(), f.data(), nullptr, nullptr, &s.info, 20, 12);
    }
}

// A file cut before the end of its first directory says that it is cut
// short, whether the cut falls before the directory or inside its entries.
TEST(tiffReader, aFileCutBeforeItsDirectoryIsReportedTruncated)
{
    const QString dir = testSupport::freshDir();
    const QString path = writeWithLibtiff(dir, {"none", 16, 3, COMPRESSION_NONE, 0, false, 4}, 20, 12);
    const QByteArray whole = testSupport::readFile(path);
    uint32_t directory;
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. The file is written
    // little-endian, so a plain copy gives the number on a little-endian host.
    std::memcpy(&directory, whole.constData() + 4, 4);
    ASSERT_GT(directory, 100u) << "libtiff writes the directory after the pixels";
    // Four places to cut: inside the pixels, exactly where the directory starts, in the middle of
    // its two-byte entry count, and after the count and three whole 12-byte entries, 38 bytes into
    // the directory.
    for (const int cut : {100, int(directory), int(directory) + 1, int(directory) + 2 + 12 * 3}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(testSupport::writeFile(dir + "/cut.tif", whole.left(cut)));
        int w = 0, h = 0, bps = 0;
        QString why;
        EXPECT_FALSE(imageLoader::getTIFFinfo(dir + "/cut.tif", &w, &h, &bps, &why));
        EXPECT_TRUE(why.contains("truncated")) << why.toStdString();
        tiffExifScope s;
        std::vector<uint16_t> rgb(20 * 12 * 3);
        // Cleared so that the check below cannot pass on the message the probe left behind.
        why.clear();
        EXPECT_FALSE(imageLoader::loadTIFF(dir + "/cut.tif", rgb.data(), nullptr, nullptr, nullptr, &s.info, 20, 12, &why));
        EXPECT_TRUE(why.contains("truncated")) << why.toStdString();
    }
}

namespace {

// Copies instead of casting, because a value in a file may lie at an odd address. The bytes are
// taken in host order, so this and the two helpers below need a little-endian host, and the caller
// must keep the whole value inside the array.
uint32_t le32(const QByteArray &b, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}
uint16_t le16(const QByteArray &b, uint32_t at)
{
    uint16_t v;
    std::memcpy(&v, b.constData() + at, 2);
    return v;
}
// Writes the low bytes of v: 2 for a SHORT, 4 for a LONG. data() gives b its own copy of a shared
// array first, so patching a copy leaves the QByteArray it came from unchanged.
void tiffSetLe(QByteArray &b, uint32_t at, uint32_t v, int bytes)
{
    std::memcpy(b.data() + at, &v, size_t(bytes));
}

} // namespace

TEST(tiffReader, uncompressedStripsWithPredictorAndPastTheEnd)
{
    // An uncompressed file that carries a Predictor tag: the predictor runs
    // on a copy (the mapping is read-only). Strip byte counts that claim more
    // than the file holds, or a strip far outside it, refuse the file.
    const QString dir = testSupport::freshDir();
    const QString path = writeWithLibtiff(dir, {"p", 8, 3, COMPRESSION_NONE, 0, false, 4}, 10, 8);
    // Decoded before the loop overwrites the same path: this keeps the stored samples, read
    // without any predictor.
    const reference_t raw = libtiffDecode(path);
    const QByteArray original = testSupport::readFile(path);
    enum damage_t { predictorOnly, countsTooLarge, stripFarAway };
    for (damage_t damage : {predictorOnly, countsTooLarge, stripFarAway}) {
        SCOPED_TRACE(int(damage));
        QByteArray bytes = original;
        const uint32_t dirAt = le32(bytes, 4);
        const uint16_t n = le16(bytes, dirAt);
        // A directory is a two-byte entry count followed by 12-byte entries: tag at 0, type at 2,
        // number of values at 4, and at 8 the values or their offset.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = dirAt + 2 + 12 * i;
            const uint16_t tag = le16(bytes, e);
            // Done in all three cases. Nothing is lost by giving up this entry, since a file
            // without PlanarConfiguration counts as contiguous, the value it had. Both tags hold a
            // single SHORT, so type and count can stay.
            if (tag == 284) { // PlanarConfiguration 1 becomes Predictor 2
                tiffSetLe(bytes, e, 317, 2);
                tiffSetLe(bytes, e + 8, 2, 2);
                continue;
            }
            // Tag 273 is StripOffsets and 279 StripByteCounts. Each is touched only in the case
            // that damages it; with predictorOnly both stay as they are.
            if ((tag != 273 || damage != stripFarAway) && (tag != 279 || damage != countsTooLarge))
                continue;
            // Values of SHORT or LONG arrays, in the entry when they fit.
            const int size = le16(bytes, e + 2) == 3 ? 2 : 4;
            const uint32_t count = le32(bytes, e + 4);
            // The image has 8 rows in strips of 4, so two values per array. As SHORT they take 4
            // bytes and sit in the entry itself; as LONG they take 8, and the entry holds the
            // offset of the array instead.
            const uint32_t at = count * size <= 4 ? e + 8 : le32(bytes, e + 8);
            if (tag == 279) {
                for (uint32_t k = 0; k < count; ++k)
                    tiffSetLe(bytes, at + size * k, size == 2 ? 0xffff : 0x7fffffff, size);
            } else {
                tiffSetLe(bytes, at + size, size == 2 ? 0xfff0 : 0xfffffff0u, size); // strip 1 far away
            }
        }
        ASSERT_TRUE(testSupport::writeFile(path, bytes));
        tiffExifScope s;
        // Filled with a value other than 0, so that samples the loader leaves out do not look like
        // decoded black.
        std::vector<uint16_t> rgb(10 * 8 * 3, 0xAAAA);
        QString reason;
        const bool ok = imageLoader::loadTIFF(path, rgb.data(), nullptr, nullptr, nullptr, &s.info, 10, 8, &reason);
        EXPECT_EQ(testSupport::readFile(path), bytes); // the file is untouched
        if (damage != predictorOnly) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(reason.contains("incomplete")) << qPrintable(reason);
            continue;
        }
        ASSERT_TRUE(ok) << qPrintable(reason);
        EXPECT_EQ(s.info.predictor, 2);
        // The stored bytes accumulated along each row.
        for (int y = 0; y < 8; ++y) {
            // The horizontal predictor starts afresh in each row, so the sums must not carry over
            // from the row above.
            uint8_t acc[3] = {0, 0, 0};
            for (int x = 0; x < 10; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Each stored byte is the difference from the same channel one pixel to the
                    // left, modulo 256: stored 200 and then 100 give 200 and 44. Dividing by 257
                    // takes the reference back to the stored byte.
                    acc[c] = uint8_t(acc[c] + raw.rgb16[size_t(y * 10 + x) * 3 + c] / 257);
                    ASSERT_EQ(rgb[size_t(y * 10 + x) * 3 + c], acc[c] * 257) << x << "," << y;
                }
        }
    }
}

namespace {

// libtiff's own colour decoding (its RGBA interface applies the photometric
// interpretation): 8 bits per channel, top row first; empty when it fails.
std::vector<uint8_t> libtiffRgb8(const QString &path, int w, int h)
{
    std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(QFile::encodeName(path).constData(), "r"), TIFFClose);
    std::vector<uint32_t> raster(size_t(w) * h);
    // Top-left orientation is requested because libtiff otherwise fills the raster from the bottom
    // row up, which would compare the rows upside down.
    if (!tif || !TIFFReadRGBAImageOriented(tif.get(), uint32_t(w), uint32_t(h), raster.data(), ORIENTATION_TOPLEFT, 0))
        return {};
    std::vector<uint8_t> rgb(raster.size() * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        // libtiff packs a pixel into one 32-bit word; its macros pick out the channels, and alpha
        // is dropped.
        rgb[i * 3] = uint8_t(TIFFGetR(raster[i]));
        rgb[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
        rgb[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
    }
    return rgb;
}

// Goes the way a caller does: the probe first, then buffers for the bit depth it reports, then the
// load. A false result can come from either step, with the reason from the one that refused. After
// a refusal by the probe the two vectors keep their former contents.
bool loadWithReader(const QString &path, int w, int h, std::vector<uint16_t> &rgb16, std::vector<float> &rgbFloat,
                    QString *reason)
{
    int pw = 0, ph = 0, bps = 0;
    if (!imageLoader::getTIFFinfo(path, &pw, &ph, &bps, reason))
        return false;
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. The
    // buffers are sized by the caller's w and h, the same numbers the loader is given.
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    // assign clears what an earlier call left, so the vectors can be reused from file to file.
    rgb16.assign(bps == 32 ? 0 : size_t(w) * h * 3, 0);
    rgbFloat.assign(bps == 32 ? size_t(w) * h * 3 : 0, 0.0f);
    tiffExifScope s;
    float lo = 0, hi = 0;
    return imageLoader::loadTIFF(path, rgb16.empty() ? nullptr : rgb16.data(),
                                 rgbFloat.empty() ? nullptr : rgbFloat.data(), &lo, &hi, &s.info, w, h, reason);
}

} // namespace

// Every photometric interpretation and sample format the reader accepts
// decodes as libtiff decodes it (its colour interface for integer samples,
// the raw samples for floats and for RGB with alpha); everything else is
// refused with a reason that names it.
TEST(tiffReader, photometricAndSampleFormatsMatchLibtiff)
{
    const QString dir = testSupport::freshDir();
    const int w = 19, h = 11;
    struct comboCase {
        layout_t layout;
        const char *refusal;   // nullptr: accepted and compared; else part of the reason
    };
    // The text in a refused row is matched as a part of the reason, so rewording a message in the
    // reader can break a row here. YCbCr appears twice: uncompressed it is refused for its
    // colours, with JPEG compression for the format.
    const comboCase cases[] = {
        {{"grey8_blackzero", 8, 1, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_MINISBLACK}, nullptr},
        {{"grey8_whitezero", 8, 1, COMPRESSION_LZW, 2, false, 4, PHOTOMETRIC_MINISWHITE}, nullptr},
        {{"grey16_whitezero_be", 16, 1, COMPRESSION_NONE, 0, true, 3, PHOTOMETRIC_MINISWHITE}, nullptr},
        {{"grey16_blackzero", 16, 1, COMPRESSION_ADOBE_DEFLATE, 2, false, 5, PHOTOMETRIC_MINISBLACK}, nullptr},
        {{"grey8_no_photometric", 8, 1, COMPRESSION_NONE, 0, false, 4, -2}, nullptr},
        {{"grey8_no_sampleformat", 8, 1, COMPRESSION_PACKBITS, 0, false, 4, -1, -2}, nullptr},
        {{"rgb8", 8, 3, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_RGB}, nullptr},
        {{"rgb8_no_photometric", 8, 3, COMPRESSION_LZW, 0, false, 4, -2}, nullptr},
        {{"rgb16_be", 16, 3, COMPRESSION_NONE, 0, true, 4, PHOTOMETRIC_RGB}, nullptr},
        {{"rgb16_no_sampleformat", 16, 3, COMPRESSION_LZW, 2, false, 4, PHOTOMETRIC_RGB, -2}, nullptr},
        {{"rgba8", 8, 4, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_RGB}, nullptr},
        {{"rgba16", 16, 4, COMPRESSION_ADOBE_DEFLATE, 0, false, 4, PHOTOMETRIC_RGB}, nullptr},
        {{"greyf", 32, 1, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_MINISBLACK}, nullptr},
        {{"rgbf", 32, 3, COMPRESSION_LZW, 3, true, 4, PHOTOMETRIC_RGB}, nullptr},
        {{"ycbcr8", 8, 3, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_YCBCR}, "YCbCr"},
        {{"ycbcr8_jpeg", 8, 3, COMPRESSION_JPEG, 0, false, 16, PHOTOMETRIC_YCBCR}, "unsupported TIFF format"},
        {{"palette8", 8, 1, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_PALETTE}, "palette"},
        {{"cmyk8", 8, 4, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_SEPARATED}, "photometric"},
        {{"grey8_signed", 8, 1, COMPRESSION_NONE, 0, false, 4, -1, SAMPLEFORMAT_INT}, "sample format"},
        {{"grey16_half", 16, 1, COMPRESSION_NONE, 0, false, 4, -1, SAMPLEFORMAT_IEEEFP}, "sample format"},
        {{"grey32_unsigned", 32, 1, COMPRESSION_NONE, 0, false, 4, -1, SAMPLEFORMAT_UINT}, "sample format"},
        {{"grey32_no_sampleformat", 32, 1, COMPRESSION_NONE, 0, false, 4, -1, -2}, "32-bit integer"},
        {{"greyf_whitezero", 32, 1, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_MINISWHITE}, "WhiteIsZero"},
        {{"rgb8_as_grey", 8, 3, COMPRESSION_NONE, 0, false, 4, PHOTOMETRIC_MINISBLACK}, "photometric"},
    };
    // The handler is global to the process, so libtiff's error messages stay off for the tests
    // that run afterwards as well.
    TIFFSetErrorHandler(nullptr);
    for (const comboCase &c : cases) {
        SCOPED_TRACE(c.layout.name);
        const QString path = writeWithLibtiff(dir, c.layout, w, h);
        ASSERT_FALSE(path.isEmpty());
        std::vector<uint16_t> rgb16;
        std::vector<float> rgbFloat;
        QString reason;
        const bool ok = loadWithReader(path, w, h, rgb16, rgbFloat, &reason);
        if (c.refusal) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(reason.contains(QLatin1String(c.refusal))) << qPrintable(reason);
            continue;
        }
        ASSERT_TRUE(ok) << qPrintable(reason);
        // Floats, alpha (libtiff premultiplies it) and files without a
        // photometric tag (libtiff's colour interface guesses) by raw samples.
        if (c.layout.bps == 32 || c.layout.spp == 4 || c.layout.photometric == -2) {
            expectSameAsLibtiff(path);
            continue;
        }
        const std::vector<uint8_t> ref = libtiffRgb8(path, w, h);
        ASSERT_EQ(ref.size(), rgb16.size());
        int worst = 0;
        // Scales 16 bits down to 8 with rounding: 65535 gives 255, and 257 gives (65535 + 32767) /
        // 65535 = 1. The largest intermediate value, about 16.7 million, fits easily in 32 bits.
        for (size_t i = 0; i < ref.size(); ++i)
            worst = std::max(worst, std::abs(int((rgb16[i] * 255u + 32767u) / 65535u) - int(ref[i])));
        // One step is allowed because libtiff may round a 16-bit sample to 8 bits differently.
        EXPECT_LE(worst, 1);
        // The first pixel is stored close to 0, as the ramp starts there with less than 0.02 of
        // noise, so it must come out nearly white.
        if (c.layout.photometric == PHOTOMETRIC_MINISWHITE) {
            // The brightest stored sample is the darkest pixel.
            EXPECT_EQ(rgb16[0] >= 0x8000, ref[0] >= 0x80);
        }
    }
}

// A strip whose data ends before the file does, or does not decode to all of
// its rows, refuses the file (never a picture black at the bottom as if whole).
TEST(tiffReader, stripsEndingEarlyAreRefused)
{
    const QString dir = testSupport::freshDir();
    const layout_t layouts[] = {
        {"none", 8, 3, COMPRESSION_NONE, 0, false, 4},
        {"lzw", 16, 3, COMPRESSION_LZW, 2, false, 4},
        {"deflate", 32, 3, COMPRESSION_ADOBE_DEFLATE, 3, false, 4},
        {"packbits", 8, 1, COMPRESSION_PACKBITS, 0, false, 4},
    };
    for (const layout_t &l : layouts) {
        SCOPED_TRACE(l.name);
        const QString path = writeWithLibtiff(dir, l, 24, 12);
        QByteArray bytes = testSupport::readFile(path);
        const uint32_t dirAt = le32(bytes, 4);
        ASSERT_GT(dirAt, 8u) << "libtiff writes the strips before the directory";
        // Every strip's byte count cut to half: its data now ends early.
        const uint16_t n = le16(bytes, dirAt);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = dirAt + 2 + 12 * i;
            if (le16(bytes, e) != 279)
                continue;
            const int size = le16(bytes, e + 2) == 3 ? 2 : 4;
            const uint32_t count = le32(bytes, e + 4);
            const uint32_t at = count * size <= 4 ? e + 8 : le32(bytes, e + 8);
            // Halving leaves the offsets valid and only the lengths too small. An uncompressed
            // 24-pixel RGB strip of 4 rows goes from 288 to 144 bytes, enough for two rows.
            for (uint32_t k = 0; k < count; ++k) {
                // Must start at 0: for SHORT counts only two of the four bytes are copied in.
                uint32_t v = 0;
                std::memcpy(&v, bytes.constData() + at + size * k, size_t(size));
                tiffSetLe(bytes, at + size * k, v / 2, size);
            }
        }
        const QString cut = dir + "/cut_" + l.name + ".tif";
        ASSERT_TRUE(testSupport::writeFile(cut, bytes));
        std::vector<uint16_t> rgb16;
        std::vector<float> rgbFloat;
        QString reason;
        EXPECT_FALSE(loadWithReader(cut, 24, 12, rgb16, rgbFloat, &reason));
        EXPECT_TRUE(reason.contains("incomplete")) << qPrintable(reason);

        // The file itself cut inside the strip data.
        const QString shortFile = dir + "/short_" + l.name + ".tif";
        QByteArray whole = testSupport::readFile(path);
        // The length stays the same: the first half up to the directory is kept, the rest becomes
        // zeros, and the directory follows at its old offset. For the uncompressed layout the
        // directory starts at 872 at the earliest, so about 436 bytes are kept.
        ASSERT_TRUE(testSupport::writeFile(shortFile, whole.left(int(dirAt) / 2) + QByteArray(int(dirAt) - int(dirAt) / 2, '\0')
                                                          + whole.mid(int(dirAt))));
        reason.clear();
        const bool zeroed = loadWithReader(shortFile, 24, 12, rgb16, rgbFloat, &reason);
        // Zeros are valid samples in an uncompressed strip, so nothing is demanded of that layout.
        if (l.compression != COMPRESSION_NONE) {
            EXPECT_FALSE(zeroed) << "zeroed compressed data cannot decode to all rows";
            EXPECT_FALSE(reason.isEmpty());
        }
    }
}

// A 186-byte baseline TIFF that declares 20000 x 20000 pixels with one
// 64-byte strip: refused by the size probe, before anyone allocates the image.
TEST(tiffReader, aTinyFileCannotClaimAHugeImage)
{
    const QString dir = testSupport::freshDir();
    for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_LZW), uint16_t(COMPRESSION_ADOBE_DEFLATE),
                                 uint16_t(COMPRESSION_PACKBITS)}) {
        SCOPED_TRACE(compression);
        // Little-endian mark, the number 42 and a directory at offset 8. The length is given
        // explicitly because the text contains zero bytes, at which the constructor would stop
        // otherwise.
        QByteArray b("II*\0\x08\0\0\0", 8);
        struct entry_t { uint16_t tag, type; uint32_t count, value; };
        // Type 3 is SHORT and 4 is LONG. RowsPerStrip (278) equals the height, so one strip has to
        // hold all 20000 x 20000 x 3 bytes, 1.2 GB, while its byte count (279) says 64. The strip
        // offset of 122 is 8 for the header, 2 for the entry count, 9 x 12 for the entries and 4
        // for the next-directory link; adding an entry moves it by 12.
        const entry_t entries[] = {{256, 4, 1, 20000}, {257, 4, 1, 20000}, {258, 3, 1, 8}, {259, 3, 1, compression},
                                   {262, 3, 1, 2}, {273, 4, 1, 122}, {277, 3, 1, 3}, {278, 4, 1, 20000},
                                   {279, 4, 1, 64}};
        QByteArray d(2, '\0');
        tiffSetLe(d, 0, sizeof entries / sizeof entries[0], 2);
        for (const entry_t &e : entries) {
            QByteArray x(12, '\0');
            tiffSetLe(x, 0, e.tag, 2);
            tiffSetLe(x, 2, e.type, 2);
            tiffSetLe(x, 4, e.count, 4);
            tiffSetLe(x, 8, e.value, e.type == 3 ? 2 : 4);
            d += x;
        }
        // A zero offset to the next directory: this is the last one.
        d += QByteArray(4, '\0');
        b += d;
        ASSERT_EQ(b.size(), 122);
        b += QByteArray(64, '\x55');
        ASSERT_EQ(b.size(), 186);
        const QString path = dir + "/huge.tif";
        ASSERT_TRUE(testSupport::writeFile(path, b));
        int w = 0, h = 0, bps = 0;
        QString reason;
        EXPECT_FALSE(imageLoader::getTIFFinfo(path, &w, &h, &bps, &reason));
        // The reason has to name the strip, which shows that the refusal comes from its data and
        // not from some other check.
        EXPECT_TRUE(reason.contains("strip 0")) << qPrintable(reason);
        EXPECT_EQ(w, 0);
    }
}

// Float images with samples that are not numbers (renderers and stitchers
// write NaN for empty pixels, infinity for overflowed ones): the reported
// range is that of the real samples, and every sample comes back inside it
// (positive infinity as the brightest, NaN and negative infinity as the
// darkest). An infinite maximum used to scale the whole picture to black.
TEST(tiffReader, floatSamplesThatAreNotNumbersStayInTheImagesRange)
{
    const QString dir = testSupport::freshDir();
    const int w = 17, h = 9;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Pixel (3, 2) is infinite and pixel (5, 4) NaN in all channels; at (7, 6) only the green
    // sample is negative infinity. The other samples rise in steps of 0.5 from 0.25, which floats
    // hold exactly, so the checks below can ask for equality.
    auto value = [&](int x, int y, int c) {
        if (y == 2 && x == 3)
            return inf;
        if (y == 4 && x == 5)
            return nan;
        if (y == 6 && x == 7 && c == 1)
            return -inf;
        return 0.25f + 0.5f * float(x + y + c);
    };
    struct fileCase {
        const char *name;
        uint16_t compression, predictor;
        bool bigEndian;
        bool allNan;
    } cases[] = {
        {"none_le", COMPRESSION_NONE, 0, false, false},
        {"lzw_pred3_le", COMPRESSION_LZW, 3, false, false},
        {"none_be", COMPRESSION_NONE, 0, true, false},
        {"all_nan", COMPRESSION_ADOBE_DEFLATE, 0, false, true},
    };
    for (const fileCase &fc : cases) {
        SCOPED_TRACE(fc.name);
        const QString path = dir + "/" + fc.name + ".tif";
        {
            // The inner block closes the file, and so writes its directory, before the probe opens
            // it.
            std::unique_ptr<TIFF, void (*)(TIFF *)> tif(
                TIFFOpen(QFile::encodeName(path).constData(), fc.bigEndian ? "wb" : "wl"), TIFFClose);
            ASSERT_TRUE(tif);
            TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(w));
            TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(h));
            TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(32));
            TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
            TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
            TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
            TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
            TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, fc.compression);
            if (fc.predictor)
                TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, fc.predictor);
            TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, uint32_t(4));
            std::vector<float> line(size_t(w) * 3);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        line[size_t(x) * 3 + c] = fc.allNan ? nan : value(x, y, c);
                ASSERT_GE(TIFFWriteScanline(tif.get(), line.data(), uint32_t(y), 0), 0);
            }
        }
        int pw = 0, ph = 0, bps = 0;
        QString reason;
        ASSERT_TRUE(imageLoader::getTIFFinfo(path, &pw, &ph, &bps, &reason)) << qPrintable(reason);
        ASSERT_EQ(bps, 32);
        // -1 lies outside the range of every image here, so a sample the loader never wrote fails
        // the comparisons below.
        std::vector<float> rgb(size_t(w) * h * 3, -1.0f);
        float lo = 0, hi = 0;
        tiffExifScope s;
        ASSERT_TRUE(imageLoader::loadTIFF(path, nullptr, rgb.data(), &lo, &hi, &s.info, w, h, &reason))
            << qPrintable(reason);
        for (float v : rgb)
            ASSERT_TRUE(std::isfinite(v));
        // With no real sample there is no range to borrow from, and every pixel must come back as
        // 0. The reported lo and hi are not checked in this case.
        if (fc.allNan) {
            for (float v : rgb)
                ASSERT_EQ(v, 0.0f);
            continue;
        }
        // The ends of the ramp: 0.25 at the first sample, and 0.25 + 0.5 x (16 + 8 + 2) = 13.25 at
        // the last one. Neither corner is among the replaced pixels, so both values really occur
        // in the file.
        const float darkest = 0.25f, brightest = 0.25f + 0.5f * float((w - 1) + (h - 1) + 2);
        EXPECT_EQ(lo, darkest);
        EXPECT_EQ(hi, brightest);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const float stored = value(x, y, c), read = rgb[(size_t(y) * w + x) * 3 + c];
                    const float expected = std::isnan(stored) ? darkest
                                           : std::isinf(stored) ? (stored > 0 ? brightest : darkest)
                                                                 : stored;
                    ASSERT_EQ(read, expected) << x << "," << y << "," << c;
                }
    }
}
