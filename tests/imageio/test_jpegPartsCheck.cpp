// Reading a JPEG back in parts: our own files (a restart marker after every
// MCU row) must check fine however they are cut into parts, every kind of
// damage to them must be a failure with a reason, and files of any other
// structure must go the plain way and still check correctly.

#include "imageio/jpegPartsCheck.h"
#include "imageio/stripedJpeg.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

namespace {

// 63 MCU rows of 16 pixels (the last one short), a width that is no multiple
// of the MCU width: with four parts the last part has a short restart cycle.
const int W = 700, H = 1000;

// Interleaved RGB: a red ramp from 0 to 255 across the width, a fine green pattern in steps of 15,
// and blue tiles of 128 and 188. The width must be above 1, as the ramp divides by width - 1.
std::vector<uint8_t> texturedPicture(int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 255 / (width - 1));
            p[1] = uint8_t(((x * 7 + y * 13) % 17) * 15);
            p[2] = uint8_t(128 + ((x / 5 + y / 7) % 2) * 60);
        }
    return rgb;
}

// Gives each task its own thread and returns only after all have ended, so what the task refers to
// in the caller stays alive while it runs.
void threadRunner(int count, const std::function<void(int)> &task)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(task, i);
    for (std::thread &t : threads)
        t.join();
}

QByteArray stripedFile()
{
    // Encoded once, on the first call. Callers get a QByteArray that detaches on writing, so
    // damage done to one copy does not reach the next.
    static const QByteArray file = [] {
        const std::vector<uint8_t> rgb = texturedPicture(W, H);
        stripedJpegOptions_t o;
        o.taskCount = 3;
        o.runParallel = threadRunner;
        QByteArray out;
        encodeStripedJpeg(
            W, H, [&](int y, uint8_t *row) { std::copy_n(rgb.data() + size_t(y) * W * 3, size_t(W) * 3, row); }, o,
            &out);
        return out;
    }();
    return file;
}

// Where the entropy-coded data starts, and where each restart marker stands.
struct markers_t {
    int dataStart = 0;
    int frameHeight = 0;   // offset of the frame header's height
    std::vector<int> restarts;
};

// Walks the header segments of a well-formed file up to the scan header, then searches the rest
// for restart markers. In a striped file, entry i of restarts is the marker between MCU rows i and
// i + 1.
markers_t markersOf(const QByteArray &f)
{
    markers_t m;
    int pos = 2;
    const auto u = [&](int i) { return int(uint8_t(f[i])); };
    while (pos + 4 <= f.size()) {
        const int marker = u(pos + 1), length = (u(pos + 2) << 8) | u(pos + 3);
        // The height follows the two marker bytes, the two length bytes and one byte of sample
        // precision, hence offset 5.
        if (marker == 0xC0)
            m.frameHeight = pos + 5;
        // The stored length counts its own two bytes but not the two of the marker.
        pos += 2 + length;
        if (marker == 0xDA)
            break;
    }
    m.dataStart = pos;
    // In entropy-coded data a real 0xFF is followed by a zero byte, so 0xFF with D0 to D7 can only
    // be a restart marker.
    for (int i = pos; i + 1 < f.size(); ++i)
        if (u(i) == 0xFF && u(i + 1) >= 0xD0 && u(i + 1) <= 0xD7)
            m.restarts.push_back(i);
    return m;
}

jpegPartsCheck_t check(const QByteArray &f, int width, int height, int tasks, QString *why)
{
    return checkJpegInParts(reinterpret_cast<const unsigned char *>(f.constData()), size_t(f.size()), width, height,
                            tasks, threadRunner, why);
}

struct libjpegError {
    // Must stay the first member: error_exit gets a pointer to it and casts that to the whole
    // struct to find the jump buffer.
    jpeg_error_mgr base;
    jmp_buf jump;
};

// Other JPEG structures, written by libjpeg: sampling, restart interval (in
// MCUs or in rows), progressive.
QByteArray libjpegEncode(int components, int sampling, int restartInRows, int restartInterval, bool progressive)
{
    const std::vector<uint8_t> rgb = texturedPicture(W, H);
    jpeg_compress_struct cinfo;
    libjpegError err;
    cinfo.err = jpeg_std_error(&err.base);
    // libjpeg requires that error_exit does not return; its default would end the whole test
    // program, so this one jumps back to the setjmp below.
    err.base.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<libjpegError *>(c->err)->jump, 1); };
    unsigned char *data = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row(size_t(W) * 3);
    // Zero when first reached, nonzero after a libjpeg error: then everything is released and an
    // empty array marks the failure.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(data);
        return QByteArray();
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = W;
    cinfo.image_height = H;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the colour space set above, and has to come before the settings below, which it would
    // overwrite.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    // Only the first component is changed; the chroma components keep 1, so for colour 2 gives
    // 4:2:0 and 1 gives 4:4:4.
    cinfo.comp_info[0].h_samp_factor = sampling;
    cinfo.comp_info[0].v_samp_factor = sampling;
    // A row count above 0 makes libjpeg work out the interval itself and overrides
    // restart_interval; with both at 0 no restart markers are written.
    cinfo.restart_in_rows = restartInRows;
    cinfo.restart_interval = JDIMENSION(restartInterval);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W * components; ++x)
            row[size_t(x)] = components == 1 ? rgb[(size_t(y) * W + x) * 3 + 1] : rgb[size_t(y) * W * 3 + x];
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray out(reinterpret_cast<const char *>(data), int(size));
    std::free(data);
    return out;
}

QByteArray qtEncode(bool progressive)
{
    const std::vector<uint8_t> rgb = texturedPicture(W, H);
    // The image refers to rgb without copying it, so rgb has to live until the write is done.
    const QImage image(rgb.data(), W, H, W * 3, QImage::Format_RGB888);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return out;
}

} // namespace

TEST(jpegPartsCheck, damageToAStripedFileIsAFailure)
{
    const QByteArray intact = stripedFile();
    const markers_t m = markersOf(intact);
    ASSERT_EQ(m.restarts.size(), 62u) << "one restart marker between each two of the 63 MCU rows";

    // A byte in the middle of MCU row 20 (rows 320..335, in the second of
    // four parts), changed to a value that is no marker.
    const auto corruptByte = [&](QByteArray &f) {
        // Entries 19 and 20 enclose MCU row 20. The loop steps on past 0xFF bytes and whatever
        // follows one, so that no marker or stuffed zero is hit.
        int at = (m.restarts[19] + m.restarts[20]) / 2;
        while (uint8_t(f[at]) == 0xFF || uint8_t(f[at - 1]) == 0xFF)
            ++at;
        // A byte 0xA5 would turn into 0xFF under the XOR and is set to 0x12 instead.
        f[at] = char(uint8_t(f[at]) ^ 0x5A) == char(0xFF) ? char(0x12) : char(uint8_t(f[at]) ^ 0x5A);
    };
    struct row_t {
        const char *name;
        std::function<void(QByteArray &)> damage;
        int height;               // the size the file must have
        jpegPartsCheck_t expected;
        const char *reason;       // part of the reason
    };
    // Restart numbers run from 0 to 7 and start again, so entry 20 has number 20 % 8 = 4, and
    // writing D5 there gives 5 where 4 belongs.
    const std::vector<row_t> rows = {
        {"intact", [](QByteArray &) {}, H, jpegPartsCheck_t::good, ""},
        {"cut in the middle of the data", [](QByteArray &f) { f.truncate(f.size() / 2); }, H,
         jpegPartsCheck_t::bad, "ends before"},
        {"cut just before the end marker", [](QByteArray &f) { f.chop(2); }, H, jpegPartsCheck_t::bad,
         "ends before"},
        {"cut right after the scan header", [&](QByteArray &f) { f.truncate(m.dataStart); }, H,
         jpegPartsCheck_t::bad, "ends before"},
        {"a corrupted byte in a middle part", corruptByte, H, jpegPartsCheck_t::bad, "(in rows "},
        {"a restart marker with the wrong number", [&](QByteArray &f) { f[m.restarts[20] + 1] = char(0xD5); }, H,
         jpegPartsCheck_t::bad, "restart marker 5 where 4"},
        {"a restart marker left out", [&](QByteArray &f) { f.remove(m.restarts[40], 2); }, H,
         jpegPartsCheck_t::bad, "restart marker"},
        {"another size expected", [](QByteArray &) {}, H - 1, jpegPartsCheck_t::bad, "700 x 1000"},
        {"a frame taller than its data",
         [&](QByteArray &f) {
             // 1100 rows are 0x044C, stored high byte first. The expected height is raised as
             // well, so the sizes agree and the interval count has to show the damage: 1100 / 16
             // rounds up to 69, the data hold 63.
             f[m.frameHeight] = char((H + 100) >> 8);
             f[m.frameHeight + 1] = char((H + 100) & 0xFF);
         },
         H + 100, jpegPartsCheck_t::bad, "63 restart intervals where the image has 69"},
    };
    // Verdict and reason must not depend on the number of parts. Each run damages its own copy, as
    // the offsets in m hold for the intact file.
    for (const row_t &row : rows)
        for (int tasks : {1, 4, 16}) {
            QByteArray f = intact;
            row.damage(f);
            QString why;
            EXPECT_EQ(check(f, W, row.height, tasks, &why), row.expected) << row.name << ", " << tasks << " tasks";
            EXPECT_TRUE(why.contains(row.reason)) << row.name << ": " << why.toStdString();
        }
}

TEST(jpegPartsCheck, onlyWholeMcuRowRestartsOfOneBaselineScanAreCutIntoParts)
{
    struct row_t {
        const char *name;
        QByteArray file;
        jpegPartsCheck_t expected;
    };
    // 700 pixels make 44 MCUs of 16 pixels, so an interval of 88 ends with a row, after two of
    // them, while 5 does not. A header cut short counts as notSplittable, not as bad.
    const std::vector<row_t> rows = {
        {"grey, one block per MCU, a restart every row", libjpegEncode(1, 1, 1, 0, false), jpegPartsCheck_t::good},
        {"4:4:4, a restart every two MCU rows", libjpegEncode(3, 1, 2, 0, false), jpegPartsCheck_t::good},
        {"4:2:0, a restart every 88 MCUs (two rows)", libjpegEncode(3, 2, 0, 88, false), jpegPartsCheck_t::good},
        {"a restart every 5 MCUs", libjpegEncode(3, 2, 0, 5, false), jpegPartsCheck_t::notSplittable},
        {"no restart markers", libjpegEncode(3, 2, 0, 0, false), jpegPartsCheck_t::notSplittable},
        {"progressive, with restart markers", libjpegEncode(3, 2, 1, 0, true), jpegPartsCheck_t::notSplittable},
        {"written by Qt", qtEncode(false), jpegPartsCheck_t::notSplittable},
        {"written by Qt, progressive", qtEncode(true), jpegPartsCheck_t::notSplittable},
        {"no JPEG", QByteArray("this is no JPEG"), jpegPartsCheck_t::notSplittable},
        {"a header cut short", stripedFile().left(300), jpegPartsCheck_t::notSplittable},
    };
    for (const row_t &row : rows) {
        // An encoder that failed gives an empty array, which could otherwise pass as
        // notSplittable.
        ASSERT_FALSE(row.file.isEmpty()) << row.name;
        QString why;
        EXPECT_EQ(check(row.file, W, H, 4, &why), row.expected) << row.name << ": " << why.toStdString();
    }
}

TEST(jpegPartsCheck, filesOfOtherStructuresStillCheckTheOldWay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray corrupt = stripedFile();
    corrupt[markersOf(corrupt).restarts[30] + 1] = char(0xD0);
    struct row_t {
        const char *name;
        QByteArray file;
        int height;
        bool reads;
        bool inParts;
    };
    // For striped files inParts must be true even when the check fails; the others go the plain
    // way and must be refused there if the size is wrong.
    const std::vector<row_t> rows = {
        {"striped", stripedFile(), H, true, true},
        {"striped, corrupt", corrupt, H, false, true},
        {"striped, another size expected", stripedFile(), H + 16, false, true},
        {"written by Qt", qtEncode(false), H, true, false},
        {"written by Qt, progressive", qtEncode(true), H, true, false},
        {"written by Qt, another size expected", qtEncode(false), H - 1, false, false},
        {"progressive, another size expected", qtEncode(true), H + 1, false, false},
        {"no JPEG", QByteArray("this is no JPEG"), H, false, false},
        {"empty", QByteArray(), H, false, false},
    };
    for (const row_t &row : rows) {
        const QString path = dir.filePath(QString("%1.jpg").arg(&row - rows.data()));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(row.file);
        out.close();
        QString why;
        // Starts as the opposite of the expected value, so the call has to set it.
        bool inParts = !row.inParts;
        EXPECT_EQ(jpegFileReadsBack(path, W, row.height, 4, threadRunner, &why, &inParts), row.reads) << row.name;
        EXPECT_EQ(inParts, row.inParts) << row.name;
        EXPECT_EQ(why.isEmpty(), row.reads) << row.name << ": " << why.toStdString();
    }
}
