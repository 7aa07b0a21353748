#include "imageio/stripedJpeg.h"

#include "imageio/jpegErrorJump.h"
#include "platform/vectorState.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include <jpeglib.h>

namespace {

const int MCU_ROWS_PER_RESTART_CYCLE = 8;   // RST0..RST7


void quietMessage(j_common_ptr, int) {}

struct stripe_t {
    int firstRow = 0;
    int rows = 0;
    unsigned char *data = nullptr;   // the stripe as a complete JPEG (malloc'd by libjpeg)
    unsigned long size = 0;
    bool ok = false;
    char message[JMSG_LENGTH_MAX] = {};
};

// Encodes one stripe as a complete JPEG with a restart marker after every
// MCU row. rowBuffer holds one row of width x 3 bytes. Only plain data
// lives in this function across setjmp.
void encodeStripe(int width, const jpegRowSource_t &rows, const stripedJpegOptions_t &options, stripe_t &s,
                  uint8_t *rowBuffer)
{
    jpeg_compress_struct cinfo;
    jpegErrorJump_t err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorJumpExit;
    err.base.emit_message = quietMessage;
    err.message[0] = 0;
    s.data = nullptr;
    s.size = 0;
    if (setjmp(err.jump)) {
        std::snprintf(s.message, sizeof s.message, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        if (s.data)
            std::free(s.data);
        s.data = nullptr;
        s.size = 0;
        s.ok = false;
        return;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &s.data, &s.size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(s.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(options.quality, 0, 100), TRUE);
    // 4:2:0 chroma, standard tables (every stripe must share them), no smoothing
    // (it would reach across stripe borders).
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.optimize_coding = FALSE;
    cinfo.smoothing_factor = 0;
    cinfo.restart_in_rows = 1;
    if (options.dpi > 0) {
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(std::min(options.dpi, 65535));
        cinfo.Y_density = UINT16(std::min(options.dpi, 65535));
    }
    jpeg_start_compress(&cinfo, TRUE);
    // The header the file gets is the first stripe's.
    if (s.firstRow == 0 && !options.comment.isEmpty())
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET *>(options.comment.constData()),
                          unsigned(std::min(options.comment.size(), 65533)));
    JSAMPROW row[1] = {rowBuffer};
    for (int y = 0; y < s.rows; ++y) {
        rows(s.firstRow + y, rowBuffer);
        jpeg_write_scanlines(&cinfo, row, 1);
        // The encoder's vector code can return with the AVX state in use:
        // the caller's row code (plain vector code) would run many times slower.
        clearUpperVectorState();
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    s.ok = true;
}

uint16_t readBigEndian16(const unsigned char *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// Offsets inside one encoded stripe: the image-height field of the frame
// header, and the entropy-coded data (after the scan header, before EOI).
struct layout_t {
    size_t heightField = 0;
    size_t dataStart = 0;
    size_t dataEnd = 0;
};

bool findLayout(const unsigned char *d, size_t n, layout_t &out)
{
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8 || d[n - 2] != 0xFF || d[n - 1] != 0xD9)
        return false;
    size_t pos = 2;
    bool haveFrame = false;
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF)
            return false;
        const unsigned char marker = d[pos + 1];
        const size_t length = readBigEndian16(d + pos + 2);
        if (length < 2 || pos + 2 + length > n)
            return false;
        if (marker == 0xC0) {   // baseline frame header: precision, height, width, ...
            if (length < 7)
                return false;
            out.heightField = pos + 5;
            haveFrame = true;
        } else if (marker == 0xDA) {
            if (!haveFrame)
                return false;
            out.dataStart = pos + 2 + length;
            out.dataEnd = n - 2;
            return out.dataStart <= out.dataEnd;
        }
        pos += 2 + length;
    }
    return false;
}

// The stripes of an image of the given height: MCU rows of 16 pixel rows
// (4:2:0), stripes of a multiple of eight MCU rows so that the restart
// markers inside each stripe carry the numbers they have in the whole image.
// Four stripes per task, taken as the tasks become free, even out the load.
std::vector<stripe_t> planStripes(int height, int taskCount)
{
    const int mcuHeight = 16;
    const int mcuRows = (height + mcuHeight - 1) / mcuHeight;
    const int tasks = std::max(1, taskCount);
    int stripeMcuRows = (mcuRows + 4 * tasks - 1) / (4 * tasks);
    stripeMcuRows = std::max(MCU_ROWS_PER_RESTART_CYCLE,
                             (stripeMcuRows + MCU_ROWS_PER_RESTART_CYCLE - 1) / MCU_ROWS_PER_RESTART_CYCLE
                                 * MCU_ROWS_PER_RESTART_CYCLE);
    const int stripeRows = stripeMcuRows * mcuHeight;
    const int stripeCount = (height + stripeRows - 1) / stripeRows;
    std::vector<stripe_t> stripes(static_cast<size_t>(stripeCount));
    for (int k = 0; k < stripeCount; ++k) {
        stripes[size_t(k)].firstRow = k * stripeRows;
        stripes[size_t(k)].rows = std::min(stripeRows, height - k * stripeRows);
    }
    return stripes;
}

bool encodableSize(int width, int height)
{
    return width > 0 && height > 0 && width <= 65500 && height <= 65500;
}

} // namespace

bool encodeStripedJpeg(int width, int height, const jpegRowSource_t &rows, const stripedJpegOptions_t &options,
                       QByteArray *out, QString *reason)
{
    if (!out) {
        if (reason)
            *reason = QStringLiteral("the image size cannot be written as JPEG");
        return false;
    }
    // The same stream as a file gets, gathered in memory; out stays as it
    // was when encoding fails.
    QByteArray stream;
    const bool ok = encodeStripedJpegTo(
        width, height, rows, options,
        [&stream](const char *data, qint64 size) {
            if (size > qint64(std::numeric_limits<int>::max()) - stream.size())
                return false;
            stream.append(data, int(size));
            return true;
        },
        reason);
    if (ok)
        out->swap(stream);
    return ok;
}

bool encodeStripedJpegTo(int width, int height, const jpegRowSource_t &rows, const stripedJpegOptions_t &options,
                         const jpegByteSink_t &write, QString *reason)
{
    auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!write || !rows || !encodableSize(width, height))
        return fail(QStringLiteral("the image size cannot be written as JPEG"));

    std::vector<stripe_t> stripes = planStripes(height, options.taskCount);
    const int stripeCount = int(stripes.size());
    const int tasks = std::max(1, options.taskCount);
    const int runners = options.runParallel ? std::min(tasks, stripeCount) : 1;

    std::mutex mutex;                       // guards the four below
    std::vector<char> encoded(stripes.size(), 0);
    int nextToWrite = 0;
    bool failed = false;
    QString why;
    std::atomic<bool> stopEncoding{false};
    std::mutex writing;                     // held by the one thread that writes

    // Stripe k's part of the stream: the first with the header (its height
    // set to the image's), the others' entropy-coded data after the restart
    // marker that ends the MCU row before them (a multiple of eight minus
    // one: RST7). Its buffer is freed once written.
    auto writeStripe = [&](int k, QString *problem) {
        stripe_t &s = stripes[size_t(k)];
        layout_t layout;
        bool ok = false;
        if (!s.ok) {
            *problem = s.message[0] ? QString::fromLocal8Bit(s.message) : QStringLiteral("the JPEG encoder failed");
        } else if (!findLayout(s.data, s.size, layout)) {
            *problem = QStringLiteral("the encoder wrote an unexpected stream");
        } else if (k == 0) {
            s.data[layout.heightField] = static_cast<unsigned char>((height >> 8) & 0xFF);
            s.data[layout.heightField + 1] = static_cast<unsigned char>(height & 0xFF);
            ok = write(reinterpret_cast<const char *>(s.data), qint64(layout.dataEnd));
        } else {
            static const char restart[2] = {char(0xFF), char(0xD7)};
            ok = write(restart, 2)
                 && write(reinterpret_cast<const char *>(s.data) + layout.dataStart,
                          qint64(layout.dataEnd - layout.dataStart));
        }
        if (s.data)
            std::free(s.data);
        s.data = nullptr;
        if (!ok && problem->isEmpty())
            *problem = QStringLiteral("the file could not be written");
        return ok;
    };
    // Writes the encoded stripes that follow the last one written. A thread
    // that finds another writing leaves it to that one, which looks again
    // after letting go.
    auto writeReady = [&]() {
        for (;;) {
            std::unique_lock<std::mutex> writer(writing, std::try_to_lock);
            if (!writer.owns_lock())
                return;
            for (;;) {
                int k;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (failed || nextToWrite >= stripeCount || !encoded[size_t(nextToWrite)])
                        break;
                    k = nextToWrite;
                }
                QString problem;
                const bool ok = writeStripe(k, &problem);
                std::lock_guard<std::mutex> lock(mutex);
                if (!ok) {
                    failed = true;
                    why = problem;
                    stopEncoding = true;
                    break;
                }
                nextToWrite = k + 1;
            }
            writer.unlock();
            std::lock_guard<std::mutex> lock(mutex);
            if (failed || nextToWrite >= stripeCount || !encoded[size_t(nextToWrite)])
                return;
        }
    };

    std::atomic<int> nextStripe{0};
    const std::function<void(int)> task = [&](int) {
        std::vector<uint8_t> rowBuffer(size_t(width) * 3);
        for (int k = nextStripe++; k < stripeCount && !stopEncoding; k = nextStripe++) {
            encodeStripe(width, rows, options, stripes[size_t(k)], rowBuffer.data());
            {
                std::lock_guard<std::mutex> lock(mutex);
                encoded[size_t(k)] = 1;
            }
            writeReady();
        }
    };
    if (runners > 1)
        options.runParallel(runners, task);
    else
        task(0);
    // Every task has ended: what is left is written here.
    writeReady();

    bool ok = !failed && nextToWrite == stripeCount;
    if (ok) {
        static const char end[2] = {char(0xFF), char(0xD9)};
        ok = write(end, 2);
        if (!ok)
            why = QStringLiteral("the file could not be written");
    }
    for (stripe_t &s : stripes)
        if (s.data)
            std::free(s.data);
    if (!ok)
        return fail(why.isEmpty() ? QStringLiteral("the JPEG encoder failed") : why);
    return true;
}
