// Putting exiftool's metadata, written on a stand-in, in front of a result's
// picture: the refusals. That the splice equals exiftool's own rewrite of
// the result is checked against the real program in test_exiftoolDaemon.cpp.

#include "imageio/jpegMetadataSplice.h"
#include "imageio/resultImageWriter.h"
#include "imageio/stripedJpeg.h"
#include "testSupport.h"

#include <QByteArray>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

QByteArray segment(unsigned char marker, const QByteArray &payload)
{
    QByteArray s;
    s.append(char(0xFF)).append(char(marker));
    const int length = payload.size() + 2;
    s.append(char(length >> 8)).append(char(length & 0xFF));
    return s + payload;
}

QByteArray encoded(int width, int height, int dpi, unsigned char grey)
{
    stripedJpegOptions_t options;
    options.dpi = dpi;
    QByteArray out;
    const bool ok = encodeStripedJpeg(
        width, height, [grey, width](int, uint8_t *row) { std::memset(row, grey, size_t(width) * 3); }, options,
        &out);
    EXPECT_TRUE(ok);
    return out;
}

// What exiftool does to a file: new metadata segments after the start
// marker, the rest as it was.
QByteArray withMetadata(const QByteArray &jpeg, const QByteArray &metadata)
{
    const qint64 end = jpegMetadataEnd(jpeg);
    EXPECT_GT(end, 0);
    return jpeg.left(2) + metadata + jpeg.mid(int(end));
}

} // namespace

TEST(jpegMetadataSplice, metadataEndOfWellAndBadlyFormedFiles)
{
    const QByteArray soi("\xFF\xD8", 2);
    const QByteArray dqt = segment(0xDB, QByteArray(65, '\1'));
    const struct {
        const char *what;
        QByteArray data;
        qint64 end;
    } cases[] = {
        {"no metadata", soi + dqt, 2},
        {"APP0, APP1 and a comment", soi + segment(0xE0, "JFIF") + segment(0xE1, "Exif") + segment(0xFE, "c") + dqt,
         2 + 8 + 8 + 5},
        {"empty", QByteArray(), -1},
        {"not a JPEG", QByteArray("GIF89a...."), -1},
        {"a segment running past the end", soi + segment(0xE1, "Exif").left(6), -1},
        {"a length below two", soi + QByteArray("\xFF\xE1\x00\x01", 4) + dqt, -1},
        {"metadata only", soi + segment(0xE0, "JFIF"), -1},
        {"no marker where one belongs", soi + QByteArray("\x12\x34\x00\x04" "ab", 6) + dqt, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jpegMetadataEnd(c.data), c.end);
    }
}

TEST(jpegMetadataSplice, theStandInStartsAsAResultOfItsDpi)
{
    for (int dpi : {0, 72, 300}) {
        SCOPED_TRACE(dpi);
        const QByteArray standIn = makeJpegStandIn(dpi);
        const QByteArray result = encoded(64, 48, dpi, 200);
        const qint64 end = jpegMetadataEnd(standIn);
        ASSERT_GT(end, 0);
        EXPECT_EQ(jpegMetadataEnd(result), end);
        EXPECT_EQ(result.left(int(end)), standIn.left(int(end)));
    }
}

// The stand-in of a result's save starts as the writer's result does, the
// program's mark in its comment included: else no splice fits and exiftool
// rewrites the whole result at the end.
TEST(jpegMetadataSplice, theMarkedStandInStartsAsASavedResult)
{
    const QString path = testSupport::freshDir() + "/r.jpg";
    const std::vector<uint16_t> rgb(64 * 48 * 3, 20000);
    for (int dpi : {0, 300}) {
        SCOPED_TRACE(dpi);
        resultSaveOptions_t o;
        o.dpi = dpi;
        ASSERT_TRUE(writeResultImage(path, 64, 48, rgb.data(), o));
        const QByteArray result = testSupport::readFile(path);
        const QByteArray standIn = makeJpegStandIn(dpi, QByteArray(RESULT_MARK));
        const qint64 end = jpegMetadataEnd(standIn);
        ASSERT_GT(end, 0);
        EXPECT_EQ(jpegMetadataEnd(result), end);
        EXPECT_EQ(result.left(int(end)), standIn.left(int(end)));
        EXPECT_TRUE(standIn.left(int(end)).contains(RESULT_MARK));
    }
}

TEST(jpegMetadataSplice, splicesOnlyWhatFits)
{
    const QByteArray metadata = segment(0xE1, "Exif\0\0MM-and-so-on") + segment(0xFE, "HDR created");
    const QByteArray before = makeJpegStandIn(300);
    const QByteArray after = withMetadata(before, metadata);
    const QByteArray result = encoded(64, 48, 300, 90);

    // The result with the stand-in's new segments, its picture untouched.
    EXPECT_EQ(spliceJpegMetadata(result, before, after), withMetadata(result, metadata));

    // A result that starts otherwise than the stand-in (another dpi).
    EXPECT_TRUE(spliceJpegMetadata(encoded(64, 48, 72, 90), before, after).isEmpty());
    // exiftool changed the stand-in's picture, or cut it short.
    QByteArray changed = after;
    changed[changed.size() - 3] = char(changed[changed.size() - 3] ^ 0x55);
    EXPECT_TRUE(spliceJpegMetadata(result, before, changed).isEmpty());
    EXPECT_TRUE(spliceJpegMetadata(result, before, after.left(after.size() - 1)).isEmpty());
    // Anything that is no JPEG.
    EXPECT_TRUE(spliceJpegMetadata(QByteArray("not a jpeg"), before, after).isEmpty());
    EXPECT_TRUE(spliceJpegMetadata(result, QByteArray(), after).isEmpty());
    EXPECT_TRUE(spliceJpegMetadata(result, before, QByteArray()).isEmpty());
}
