/*
 * Reads camera RAW pictures through either of two engines: an external dcraw process, whose text
 * and PPM output is parsed here, or LibRaw inside this process. The info functions give the output
 * size and shooting data; the load functions then decode into a caller's buffer and refuse a
 * picture whose size differs from the one passed in. Both engines take the same dcraw-style
 * argument list with the path last: dcraw gets it as its command line, LibRaw has it translated
 * into its parameter struct. Samples from both end in one routine that scales and clamps them to
 * 16 or 8 bits. Thumbnails go a separate way, through Qt's image reader or dcraw's extraction of
 * the embedded preview.
 */
#include "imageio/rawDecoder.h"
#include "imageio/imageFileLimits.h"

#include "app/debugLog.h"
#include "platform/childProcess.h"
#include "platform/inputFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

namespace {

// 250 x 1024 x 1024 bytes. LibRaw takes this as the file size above which it switches to its
// big-file stream, so larger files still open.
constexpr int64_t LIBRAW_BUFFER_LIMIT = 262144000;
// Passed separately to the read and to the wait for exit, so a text run can last about twice this
// before it is given up.
constexpr int DCRAW_TEXT_TIMEOUT_MS = 30000;
// A full decode of a large RAW file at the best quality can take a while.
constexpr int DCRAW_DECODE_TIMEOUT_MS = 600000;

// A value read with the pattern at the first occurrence of label.
template <typename... T> bool scanAt(const QByteArray &text, const char *label, const char *pattern, T... out)
{
    // Parsing starts at the label, so each pattern has to repeat the label text before its
    // conversions.
    const int at = text.indexOf(label);
    if (at < 0)
        return false;
    // A partial match returns false but has already overwritten the leading outputs. Callers
    // therefore scan into locals, or into values they have just zeroed.
    return sscanf(text.constData() + at, pattern, out...) == int(sizeof...(T));
}

// Copies at most size - 1 characters and terminates.
void copyRawText(char *dst, size_t size, const char *src)
{
    // The source need not be terminated within the first size - 1 bytes. The size must not be 0,
    // because size - 1 would wrap to a huge count.
    const size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// A whole number from a value the file gave: held inside int32 (a shutter
// time of a billionth of a second has no int32 denominator); not-a-number
// gives 0.
int32_t clampedInt32(double v)
{
    if (std::isnan(v))
        return 0;
    // A double holds both limits exactly, so the clamped value converts without overflow,
    // infinities included. Fractions are cut toward zero.
    return int32_t(std::min(std::max(v, double(INT32_MIN)), double(INT32_MAX)));
}

// An aperture of 0, as a lens without electronic contacts may give, becomes 1.0, so that later
// divisions do not meet a zero f-number.
float checkedFNumber(float f)
{
    if (f <= 1e-5f || f > 100.0f) {
        debugLog("fNumber is bad: %f, setting: 1.0\n", double(f));
        return 1.0f;
    }
    return f;
}

// Owns one heap-allocated LibRaw and frees it on each early return of the functions that hold it.
// The allocation does not throw, so raw is null when memory runs out and must be tested before
// use. Keep it as a local and do not copy it, since the destructor deletes the pointer.
struct rawProcessor {
    LibRaw *raw = nullptr;
    rawProcessor() : raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE)) {}
    ~rawProcessor()
    {
        if (raw) {
            raw->recycle();
            delete raw;
        }
    }
};

// Stores one decoded sample: 8- or 16-bit input into 8- or 16-bit output.
// All 16 bits of a 16-bit sample are kept in 16-bit output; 8-bit output
// takes the sample's most significant byte.
inline void storeSample(unsigned v, bool sixteenIn, uint16_t *out16, uint8_t *out8, double scale)
{
    // An 8-bit sample is widened by 256, so white 255 at scale 1.0 becomes 65280, not 65535.
    // Clamping comes after scaling: 40000 at scale 2.0 gives 80000 and is stored as 65535 instead
    // of wrapping.
    if (out16) {
        const double x = std::trunc((sixteenIn ? double(v) : double(v) * 256.0) * scale);
        *out16 = uint16_t(x >= 65535.0 ? 65535.0 : x <= 0.0 ? 0.0 : x);
    } else {
        // The low byte is dropped before scaling, so it cannot contribute to the result: 0x12FF at
        // scale 2.0 gives 18 x 2 = 36.
        const double x = std::trunc(double(sixteenIn ? (v >> 8) : v) * scale);
        *out8 = uint8_t(x >= 255.0 ? 255.0 : x <= 0.0 ? 0.0 : x);
    }
}

} // namespace

namespace imageLoader {

// Walks the list once, and each switch that takes values moves the index past them. Switches not
// listed here are skipped without an error, so an argument list written for dcraw can be passed
// unchanged. Fields without a matching switch keep the value they had.
void applyDcrawSwitches(const QStringList &args, libraw_output_params_t &p)
{
    // The last entry is the file path and is not examined as a switch. An empty list gives -1 and
    // the loop does not run.
    const int end = args.size() - 1;
    // True when n values follow position i and still lie before the path. With "-q", "3", path,
    // end is 2 and 0 + 1 < 2 holds; with "-q", path, end is 1, the test fails and the switch is
    // ignored.
    auto has = [&](int i, int n) { return i + n < end; };
    for (int i = 0; i < end; ++i) {
        const QString &s = args[i];
        if (s == "-6") {
            p.output_bps = 16;
        } else if (s == "-h") {
            p.half_size = 1;
        } else if (s == "-w") {
            p.use_camera_wb = 1;
        } else if (s == "-W") {
            p.no_auto_bright = 1;
        } else if (s == "-a") {
            p.use_auto_wb = 1;
        } else if (s == "-q" && has(i, 1)) {
            p.user_qual = args[++i].toInt();
        } else if (s == "-t" && has(i, 1)) {
            p.user_flip = args[++i].toInt();
        } else if (s == "-A" && has(i, 4)) {
            for (int k = 0; k < 4; ++k)
                p.greybox[k] = unsigned(std::max(0, args[++i].toInt()));
            // The grey box only matters while automatic white balance is computed, so -A has to
            // switch that on too, as it does in dcraw.
            p.use_auto_wb = 1;
        } else if (s == "-r" && has(i, 4)) {
            for (int k = 0; k < 4; ++k)
                p.user_mul[k] = args[++i].toFloat();
        } else if (s == "-n" && has(i, 1)) {
            p.threshold = float(args[++i].toInt());
        } else if (s == "-m" && has(i, 1)) {
            p.med_passes = args[++i].toInt();
        } else if (s == "-o" && has(i, 1)) {
            p.output_color = args[++i].toInt();
        } else if (s == "-b" && has(i, 1)) {
            p.bright = args[++i].toFloat();
        } else if (s == "-s" && has(i, 1)) {
            p.shot_select = unsigned(std::max(0, args[++i].toInt()));
        } else if (s == "-H" && has(i, 1)) {
            p.highlight = args[++i].toInt();
        } else if (s == "-g" && has(i, 2)) {
            const double power = args[++i].toDouble();
            // dcraw's -g takes the power as people write it, while LibRaw stores its inverse: "-g
            // 2.222 4.5" gives about 0.45 here and a toe slope of 4.5. A power of 0 keeps the
            // present value, which avoids dividing by zero.
            p.gamm[0] = power != 0.0 ? 1.0 / power : p.gamm[0];
            p.gamm[1] = args[++i].toDouble();
        }
    }
}

// A dcraw beside the application is preferred to one on the search path. The result is empty when
// neither exists, and runDCRAW and loadRAW_DCRAW test for that before starting a process.
QString dcrawProgram()
{
    const QString beside = QCoreApplication::applicationDirPath() + "/dcraw";
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable("dcraw");
}

// Returns the whole standard output of a short dcraw run, or an empty array on failure. Output
// from a run that timed out or exited with an error is thrown away, so callers do not parse half a
// result.
QByteArray runDCRAW(const QStringList &args)
{
    const QString program = dcrawProgram();
    childProcess child;
    if (program.isEmpty() || !child.start(program, args, QStringList(), childProcess::stderrMode::discard)) {
        debugLog("%s: Failed to run: dcraw.\n", "runDCRAW");
        return QByteArray();
    }
    bool timedOut = false;
    const QByteArray out = child.readAll(DCRAW_TEXT_TIMEOUT_MS, &timedOut);
    // The order matters: after a read timeout the wait is skipped, so a hung dcraw is killed at
    // once instead of being waited for a second time.
    if (timedOut || !child.waitForFinished(DCRAW_TEXT_TIMEOUT_MS) || child.exitCode() != 0) {
        child.kill();
        debugLog("%s: Failed to run: dcraw.\n", "runDCRAW");
        return QByteArray();
    }
    return out;
}

// Each output pointer may be null. A label that is absent or does not parse leaves the matching
// value as the caller set it, so defaults have to be filled in beforehand.
void parseDcrawInfo(const QByteArray &text, exifInfo_t *exif, double *daylight, double *camera)
{
    if (exif) {
        // The widths 39 and 31 in the patterns below must stay smaller than these array sizes,
        // leaving a byte for the terminator. Change them together with the struct fields.
        char model[sizeof exif->model];
        char dateTime[sizeof exif->dateTime];
        if (scanAt(text, "Camera:", "Camera: %39[^\n]", model))
            memcpy(exif->model, model, sizeof model);
        if (scanAt(text, "Timestamp:", "Timestamp: %31[^\n]", dateTime))
            memcpy(exif->dateTime, dateTime, sizeof dateTime);
        float f = 0;
        int n = 0;
        if (scanAt(text, "Focal length:", "Focal length: %f", &f))
            exif->focalLength = f;
        if (scanAt(text, "ISO speed:", "ISO speed: %d", &n))
            exif->iso = n;
        if (scanAt(text, "Aperture:", "Aperture: f/%f", &f))
            exif->fNumber = checkedFNumber(f);
        char shutter[64];
        // The scan stops at the first space: "Shutter: 1/250.0 sec" yields "1/250.0", hence a time
        // of 0.004 and the fraction 1/250. "2.0 sec" sets only the time and leaves numerator and
        // denominator alone.
        if (scanAt(text, "Shutter:", "Shutter: %63s", shutter)) {
            float d = 0;
            if (strncmp(shutter, "1/", 2) == 0) {
                // Zero, negative and infinite denominators are refused before the division.
                if (sscanf(shutter, "1/%f", &d) == 1 && std::isfinite(d) && d > 0) {
                    exif->exposureTime = 1.0f / d;
                    exif->exposureNumerator = 1;
                    exif->exposureDenominator = clampedInt32(d);
                }
            } else if (sscanf(shutter, "%f", &d) == 1) {
                exif->exposureTime = d;
            }
        }
    }
    // Scanning goes through this local so that a line with only one or two numbers cannot leave a
    // caller's multipliers half replaced.
    double m[3];
    if (daylight) {
        if (scanAt(text, "Daylight multipliers:", "Daylight multipliers: %lf %lf %lf", &m[0], &m[1], &m[2]))
            std::copy(m, m + 3, daylight);
        // Runs after the plain daylight line on purpose: when both are present, the derived D65
        // values win. The camera multipliers below follow the same pattern, with the makernote
        // values winning.
        if (scanAt(text, "Derived D65 multipliers:", "Derived D65 multipliers: %lf %lf %lf", &m[0], &m[1], &m[2]))
            std::copy(m, m + 3, daylight);
    }
    if (camera) {
        if (scanAt(text, "Camera multipliers:", "Camera multipliers: %lf %lf %lf", &m[0], &m[1], &m[2]))
            std::copy(m, m + 3, camera);
        if (scanAt(text, "Makernotes 'As shot' multipliers:", "Makernotes 'As shot' multipliers: %lf %lf %lf", &m[0],
                   &m[1], &m[2]))
            std::copy(m, m + 3, camera);
    }
}

// Gets everything from the text of "dcraw -v -i", with the switches that affect output size added.
// A half-size request costs a second dcraw run, and if that one fails the function returns false
// although the full size and the shooting data are already filled in.
bool getRAWinfo_DCRAW(const QString &path, int &width, int &height, int *halfWidth, int *halfHeight,
                      exifInfo_t *exif, double *daylight, double *camera, bool halfSize, bool keepOrientation)
{
    QStringList args = {"-v", "-i"};
    if (halfSize)
        args << "-h";
    if (!keepOrientation)
        args << "-t" << "0";
    // The path has to stay last; the half-size run below only puts a switch in front of this list.
    args << path;
    const QByteArray out = runDCRAW(args);
    debugLog("\n---\n%s\n---\n", out.constData());
    // Zeroed first so that a failed run, which gives empty text, or a line with only one number is
    // caught by the size test below.
    width = height = 0;
    scanAt(out, "Output size:", "Output size: %d x %d", &width, &height);
    debugLog("Size1 = %d x %d\n", width, height);
    // The product is formed in 64 bits, since two large int sizes would overflow before the
    // comparison.
    if (width <= 0 || height <= 0 || int64_t(width) * height > imageFileLimits::MAX_PIXELS) {
        width = height = 0;
        return false;
    }
    parseDcrawInfo(out, exif, daylight, camera);
    if (halfWidth && halfHeight) {
        const QByteArray half = runDCRAW(QStringList("-h") + args);
        *halfWidth = *halfHeight = 0;
        scanAt(half, "Output size:", "Output size: %d x %d\n", halfWidth, halfHeight);
        debugLog("SH = %d x %d\n", *halfWidth, *halfHeight);
        return *halfWidth > 0 && *halfHeight > 0;
    }
    return true;
}

// Reads only the metadata: the file is opened and the output size computed, but no pixels are
// unpacked. The info is gathered from LibRaw's structures, which are valid only while proc lives,
// so everything is copied out.
bool getRAWinfo_LIBRAW(const QString &path, int &width, int &height, int *halfWidth, int *halfHeight,
                       exifInfo_t *exif, double *daylight, double *camera, bool halfSize, bool keepOrientation)
{
    debugLog("LibRAW: %s\n", path.toLocal8Bit().constData());
    rawProcessor proc;
    if (!proc.raw)
        return false;
    LibRaw &raw = *proc.raw;
    // The decode turns the image only when the orientation is kept ("-t 0"
    // otherwise); the probe must report the size the decode will give.
    if (!keepOrientation)
        raw.imgdata.params.user_flip = 0;
    int ret = raw.open_file(QFile::encodeName(path).constData(), LIBRAW_BUFFER_LIMIT);
    if (ret == LIBRAW_SUCCESS)
        ret = raw.adjust_sizes_info_only();
    if (ret != LIBRAW_SUCCESS) {
        debugLog("%s: Cannot decode: %s\n", "imageLoader::getRAWinfo_LIBRAW", libraw_strerror(ret));
        return false;
    }
    width = raw.imgdata.sizes.iwidth;
    height = raw.imgdata.sizes.iheight;
    if (width <= 0 || height <= 0)
        return false;
    if (halfWidth && halfHeight) {
        // Sizes are computed again with half_size set. The full size was copied out above because
        // this call overwrites iwidth and iheight.
        raw.imgdata.params.half_size = 1;
        ret = raw.adjust_sizes_info_only();
        if (ret != LIBRAW_SUCCESS) {
            debugLog("%s: Cannot decode: %s\n", "imageLoader::getRAWinfo_LIBRAW", libraw_strerror(ret));
            return false;
        }
        *halfWidth = raw.imgdata.sizes.iwidth;
        *halfHeight = raw.imgdata.sizes.iheight;
        debugLog("SH = %d x %d\n", *halfWidth, *halfHeight);
        if (halfSize) {
            width = *halfWidth;
            height = *halfHeight;
        }
    }
    if (exif) {
        copyRawText(exif->make, sizeof exif->make, raw.imgdata.idata.make);
        copyRawText(exif->model, sizeof exif->model, raw.imgdata.idata.model);
        const time_t stamp = raw.imgdata.other.timestamp;
        char text[64] = "";
        // ctime_r ends its text with a newline, which is cut off so that the date has the same
        // form as the one scanned from dcraw's output. If the conversion fails, the text stays
        // empty.
        if (ctime_r(&stamp, text))
            text[strcspn(text, "\n")] = 0;
        copyRawText(exif->dateTime, sizeof exif->dateTime, text);
        exif->focalLength = raw.imgdata.other.focal_len;
        exif->iso = clampedInt32(raw.imgdata.other.iso_speed);
        exif->fNumber = checkedFNumber(raw.imgdata.other.aperture);
        const float shutter = raw.imgdata.other.shutter;
        exif->exposureTime = shutter;
        if (shutter > 0.0f && shutter < 1.0f) {
            exif->exposureNumerator = 1;
            // Adding 0.5 before truncating rounds to the nearest whole number. A stored 0.004 is
            // slightly larger as a float, so its inverse is just under 250 and would otherwise be
            // cut to 249.
            exif->exposureDenominator = clampedInt32(std::trunc(1.0 / shutter + 0.5));
        }
    }
    // Sensors with fewer than three colours have no usable red, green and blue multipliers, so the
    // caller's arrays are left as they are.
    if (raw.imgdata.idata.colors > 2) {
        for (int i = 0; i < 3; ++i) {
            if (daylight)
                daylight[i] = raw.imgdata.color.pre_mul[i];
            if (camera)
                camera[i] = raw.imgdata.color.cam_mul[i];
        }
    }
    return true;
}

// Use the same engine choice here and in loadRAW: the decoders compare sizes exactly, and a size
// reported by one engine need not match the other's.
bool getRAWinfo(const QString &path, int &width, int &height, int *halfWidth, int *halfHeight, exifInfo_t *exif,
                double *daylight, double *camera, bool halfSize, bool keepOrientation, bool libraw)
{
    if (libraw)
        return getRAWinfo_LIBRAW(path, width, height, halfWidth, halfHeight, exif, daylight, camera, halfSize,
                                 keepOrientation);
    return getRAWinfo_DCRAW(path, width, height, halfWidth, halfHeight, exif, daylight, camera, halfSize,
                            keepOrientation);
}

// Unpacks a binary PPM held in memory into one of two buffers of width x height x 3 samples. The
// 16-bit buffer takes precedence when both are given. Nothing is written until header, size and
// data length have all been checked.
bool decodePPM(const QByteArray &data, int width, int height, uint16_t *rgb16, uint8_t *rgb8, double scale)
{
    if (rgb16)
        rgb8 = nullptr;
    if (!rgb16 && !rgb8)
        return false;
    const int at = data.left(256).indexOf("P6");
    int w = 0, h = 0, depth = 0, consumed = 0;
    bool found = false;
    if (at >= 0) {
        // The header is short: parse it from a bounded, terminated copy.
        const QByteArray head = data.mid(at, 64);
        // The %n does not count as a conversion, so 3 means that all numbers were read. Requiring
        // consumed to be below the copy's length ensures that the separator byte after the depth
        // exists.
        found = sscanf(head.constData(), "P6 %d %d %d%n", &w, &h, &depth, &consumed) == 3 && consumed < head.size();
    }
    // Exactly one whitespace byte separates header and pixels. For "P6 4 2 255" plus a newline,
    // consumed is 10 and the pixels start at byte 11; skipping more whitespace could swallow pixel
    // values.
    const int64_t headerEnd = at + int64_t(consumed) + 1;
    debugLog("ptr=%d, sx2=%d, sy2=%d, depth2=%d\n", int(consumed + 1), w, h, depth);
    // The caller's buffer was sized from width and height, so even a picture with swapped sides
    // has to be refused.
    if (!found || w != width || h != height || depth <= 0 || depth > 65535) {
        debugLog("DCRAW - cannot load data\n");
        return false;
    }
    // PPM stores one byte per sample for depths below 256 and two bytes otherwise.
    const int bytesPerPixel = depth < 256 ? 3 : 6;
    const int64_t needed = int64_t(width) * height * bytesPerPixel;
    if (data.size() - headerEnd < needed) {
        debugLog("%s: image data end after %lld of %lld bytes\n", "imageLoader::loadRAW_DCRAW",
                 (long long)(data.size() - headerEnd), (long long)needed);
        return false;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data.constData()) + headerEnd;
    const size_t samples = size_t(width) * height * 3;
    const bool sixteen = bytesPerPixel == 6;
    for (size_t i = 0; i < samples; ++i) {
        // Two-byte PPM samples have the high byte first, whatever the machine: 0x12 0x34 becomes
        // 0x1234. Assembling them by hand also avoids unaligned reads.
        const unsigned v = sixteen ? unsigned(p[2 * i]) << 8 | p[2 * i + 1] : p[i];
        storeSample(v, sixteen, rgb16 ? rgb16 + i : nullptr, rgb8 ? rgb8 + i : nullptr, scale);
    }
    return true;
}

// The arguments go to dcraw unchanged, so they must include its switch for writing to standard
// output (-c); without it there is no PPM here to decode.
bool loadRAW_DCRAW(const QStringList &args, int width, int height, uint16_t *rgb16, uint8_t *rgb8, double scale)
{
    debugLog("PARAMS: %s\n", args.join("").toLocal8Bit().constData());
    if (rgb16)
        rgb8 = nullptr;
    if (!rgb16 && !rgb8)
        return false;
    const QString program = dcrawProgram();
    childProcess child;
    if (program.isEmpty() || !child.start(program, args, QStringList(), childProcess::stderrMode::capture)) {
        debugLog("%s: Failed to run: dcraw.\n", "imageLoader::loadRAW_DCRAW");
        return false;
    }
    bool timedOut = false;
    const QByteArray out = child.readAll(DCRAW_DECODE_TIMEOUT_MS, &timedOut);
    // Killed before the wait, which would otherwise sit out its own timeout. Messages are
    // collected after the wait, so that even a failed run gets its errors logged.
    if (timedOut)
        child.kill();
    child.waitForFinished(DCRAW_TEXT_TIMEOUT_MS);
    const QByteArray errors = child.takeStderr();
    if (!errors.isEmpty())
        debugLog("%s: dcraw: %s\n", "imageLoader::loadRAW_DCRAW", errors.constData());
    if (timedOut) {
        debugLog("%s: dcraw did not finish\n", "imageLoader::loadRAW_DCRAW");
        return false;
    }
    // The exit code is not consulted; a picture that is cut short is refused by the length check
    // in decodePPM.
    return decodePPM(out, width, height, rgb16, rgb8, scale);
}

// LibRaw's steps must run in this order: open, set parameters, unpack, process, make the memory
// image. The path is taken from the last argument, hence the test for an empty list.
bool loadRAW_LIBRAW(const QStringList &args, int width, int height, uint16_t *rgb16, uint8_t *rgb8, double scale)
{
    if (args.isEmpty())
        return false;
    if (rgb16)
        rgb8 = nullptr;
    if (!rgb16 && !rgb8)
        return false;
    rawProcessor proc;
    if (!proc.raw)
        return false;
    LibRaw &raw = *proc.raw;
    int ret = raw.open_file(QFile::encodeName(args.last()).constData(), LIBRAW_BUFFER_LIMIT);
    if (ret != LIBRAW_SUCCESS) {
        debugLog("%s: Cannot open file: %s\n", "imageLoader::loadRAW_LIBRAW", libraw_strerror(ret));
        return false;
    }
    debugLog("%s: %s\n", "imageLoader::loadRAW_LIBRAW", qUtf8Printable(args.join(' ')));
    // LibRaw by default lowers the white level to the brightest sample it
    // finds (its own extension, not a dcraw switch); off, so that both engines
    // give the same brightness for the same switches.
    raw.imgdata.params.adjust_maximum_thr = 0.0f;
    applyDcrawSwitches(args, raw.imgdata.params);
    if ((ret = raw.unpack()) != LIBRAW_SUCCESS) {
        debugLog("%s: Cannot unpack: %s\n", "imageLoader::loadRAW_LIBRAW", libraw_strerror(ret));
        return false;
    }
    if ((ret = raw.dcraw_process()) != LIBRAW_SUCCESS) {
        debugLog("%s: Cannot process: %s\n", "imageLoader::loadRAW_LIBRAW", libraw_strerror(ret));
        return false;
    }
    libraw_processed_image_t *image = raw.dcraw_make_mem_image(&ret);
    if (!image) {
        debugLog("%s: Failed to decode image\n", "imageLoader::loadRAW_LIBRAW");
        return false;
    }
    // LibRaw allocated this block, so it must be released with dcraw_clear_mem and not with
    // delete. The owner does so on each return below.
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> owned(
        image, [](libraw_processed_image_t *p) { LibRaw::dcraw_clear_mem(p); });
    if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || (image->bits != 8 && image->bits != 16)) {
        debugLog("%s: Not supported\n", "imageLoader::loadRAW_LIBRAW");
        return false;
    }
    if (image->width != width || image->height != height) {
        debugLog("%s: Bad image size (%d x %d) instead of (%d x %d)\n", "imageLoader::loadRAW_LIBRAW",
                 int(image->width), int(image->height), width, height);
        return false;
    }
    const size_t samples = size_t(width) * height * 3;
    const bool sixteen = image->bits == 16;
    // Checked before the loops because they read samples by count alone.
    if (image->data_size < samples * (sixteen ? 2 : 1))
        return false;
    if (sixteen) {
        // Unlike the PPM data, these samples are already in the machine's byte order and need no
        // swapping.
        const uint16_t *s = reinterpret_cast<const uint16_t *>(image->data);
        for (size_t i = 0; i < samples; ++i)
            storeSample(s[i], true, rgb16 ? rgb16 + i : nullptr, rgb8 ? rgb8 + i : nullptr, scale);
    } else {
        const uint8_t *s = image->data;
        for (size_t i = 0; i < samples; ++i)
            storeSample(s[i], false, rgb16 ? rgb16 + i : nullptr, rgb8 ? rgb8 + i : nullptr, scale);
    }
    return true;
}

bool loadRAW(const QStringList &args, int width, int height, uint16_t *rgb16, uint8_t *rgb8, double scale,
             bool libraw)
{
    if (libraw)
        return loadRAW_LIBRAW(args, width, height, rgb16, rgb8, scale);
    return loadRAW_DCRAW(args, width, height, rgb16, rgb8, scale);
}

// Asks dcraw to extract the embedded preview to standard output. Qt recognises the format from the
// data itself, so no file name or type is needed.
bool getThumbFromRAW_DCRAW(const QString &path, QImage &image)
{
    const QByteArray out = runDCRAW({"-c", "-e", path});
    if (out.isEmpty()) {
        debugLog("%s: No thumbnail in RAW.\n", "imageLoader::getThumbFromRAW_DCRAW");
        return false;
    }
    return image.loadFromData(out) && !image.isNull();
}

// File types 0 to 3 are read by Qt and may be scaled down or up to targetHeight; type 4 goes to
// dcraw and keeps the size of its embedded preview. Other types give false.
bool getThumbFromRAW(const QString &path, int fileType, QImage &image, int targetHeight)
{
    // Only a regular file is a photo: opening a named pipe waits for a
    // writer for ever (and with it every thumbnail after it).
    if (!inputFileProblem(path, INPUT_FILE_ANY_SIZE).isEmpty())
        return false;
    if (fileType >= 0 && fileType <= 3) {
        QImageReader reader(path);
        const QSize size = reader.size();
        if (size.isValid() && targetHeight > 0 && size.height() > 0) {
            // Keeps the proportions: 6000 x 4000 at a target height of 200 has a ratio of 20,
            // hence a width of 300. Setting the size before reading lets formats such as JPEG
            // decode at a reduced scale, which is much faster.
            const int w = int(size.width() / (double(size.height()) / targetHeight));
            reader.setScaledSize(size.scaled(std::max(1, w), targetHeight, Qt::KeepAspectRatio));
        }
        return reader.read(&image);
    }
    if (fileType == 4)
        return getThumbFromRAW_DCRAW(path, image);
    return false;
}

} // namespace imageLoader
