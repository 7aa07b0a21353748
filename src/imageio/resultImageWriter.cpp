#include "imageio/resultImageWriter.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "imageio/stripedJpeg.h"
#include "platform/resourceShortage.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <tiffio.h>
#include <vector>

const char RESULT_MARK[] = "Lumidra " LUMIDRA_VERSION;

namespace {

int tiffMessage(TIFF *, void *, const char *module, const char *fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    debugLog("%s: libtiff (%s): %s\n", "writeResultImage", module ? module : "-", text);
    return 1;
}

// An error of libtiff: the system's error code of the write that failed (a
// full disk, a file-size limit) is kept before anything else can change it.
int tiffError(TIFF *tif, void *firstErrno, const char *module, const char *fmt, va_list ap)
{
    int *kept = static_cast<int *>(firstErrno);
    if (kept && *kept == 0)
        *kept = errno;
    return tiffMessage(tif, nullptr, module, fmt, ap);
}

void freeEightBit(void *pixels)
{
    delete[] static_cast<uchar *>(pixels);
}

// 8-bit image of the result: each sample v becomes v * 255 / 65535 truncated.
// Its pixels are a large buffer of the program's own (within the memory
// cap); a null image, counted as a shortage, when the memory could not be had.
QImage toEightBit(int width, int height, const uint16_t *rgb)
{
    const int rowBytes = width * 4;
    uchar *pixels = newLargeArray<uchar>(size_t(rowBytes) * size_t(height), "writeResultImage (8-bit image)");
    if (!pixels)
        return QImage();
    QImage image(pixels, width, height, rowBytes, QImage::Format_RGB32, freeEightBit, pixels);
    if (image.isNull()) {
        // Not taken by the image: still ours.
        delete[] pixels;
        noteResourceShortage("writeResultImage (8-bit image)");
        return image;
    }
    for (int y = 0; y < height; y++) {
        const uint16_t *src = rgb + qint64(y) * width * 3;
        QRgb *dst = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; x++, src += 3)
            dst[x] = qRgb(int(uint32_t(src[0]) * 255u / 65535u), int(uint32_t(src[1]) * 255u / 65535u),
                          int(uint32_t(src[2]) * 255u / 65535u));
        progressCounter.fetch_add(uint64_t(width / 2), std::memory_order_relaxed);
    }
    return image;
}

// What the image library's PNG writer produces, kept in memory. libpng writes
// to it from inside its own C code, which a C++ exception cannot pass
// through: a write never throws. The room is reserved up front; a write that
// needs more grows it through the memory cap, and one that cannot fails,
// which libpng turns into a clean end of the encoding.
class pngEncodedBytes final : public QIODevice
{
public:
    // Room for bytes without growing; false when the memory is not there.
    bool reserve(size_t bytes)
    {
        char *room = new (std::nothrow) char[bytes];
        if (!room)
            return false;
        if (used_)
            std::memcpy(room, bytes_.get(), used_);
        bytes_.reset(room);
        capacity_ = bytes;
        return true;
    }
    const char *bytes() const { return bytes_.get(); }
    qint64 used() const { return qint64(used_); }
    // A write found no memory (counted as a shortage).
    bool ranShort() const { return ranShort_; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // Once short, the rest of the data is taken and dropped: a refused
        // write would make the image library jump out of its encoder, which
        // leaves the encoder's row buffer behind. The save fails after it.
        if (len <= 0 || ranShort_)
            return len <= 0 ? 0 : len;
        const size_t length = size_t(len);
        if (capacity_ - used_ < length) {
            const size_t wanted = std::max(used_ + length, capacity_ + capacity_ / 2);
            if (!largeAllocationAllowed(wanted) || !reserve(wanted)) {
                noteResourceShortage("writeResultImage (PNG data)");
                ranShort_ = true;
                return len;
            }
        }
        std::memcpy(bytes_.get() + used_, data, length);
        used_ += length;
        return len;
    }

private:
    std::unique_ptr<char[]> bytes_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    bool ranShort_ = false;
};

// The memory the PNG writer needs beside the 8-bit image: the encoded file,
// which deflate never makes much larger than the filtered rows (3 bytes a
// pixel and a filter byte a row; its stored blocks and the 8 KB data chunks
// add well under 1%, the header and texts a few KB), and its working memory:
// the image library's table of row pointers, libpng's rows (4 bytes a pixel
// as handed over) and zlib's state (about 256 KB).
size_t pngEncodedBound(int width, int height)
{
    const size_t rows = (size_t(width) * 3 + 1) * size_t(height);
    return rows + rows / 128 + (size_t(64) << 10);
}

size_t pngWorkingBytes(int width, int height)
{
    return size_t(height) * sizeof(void *) + 4 * (size_t(width) * 4 + 1) + (size_t(1) << 20);
}

bool writeTiff(TIFF *tif, int width, int height, const uint16_t *rgb, const resultSaveOptions_t &options)
{
    const bool sixteen = options.tiffBitDepth == 2;
    const qint64 rowBytes = qint64(width) * 3 * (sixteen ? 2 : 1);
    const uint32_t rowsPerStrip = uint32_t(std::max<qint64>(1, (256 * 1024) / rowBytes));
    uint16_t compression = COMPRESSION_NONE;
    if (options.tiffCompression == 1)
        compression = COMPRESSION_LZW;
    else if (options.tiffCompression == 2)
        compression = COMPRESSION_ADOBE_DEFLATE;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) == 1
              && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) == 1
              && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, sixteen ? 16 : 8) == 1
              && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) == 1
              && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1
              && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1
              && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1
              && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1
              && TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) == 1
              && (!options.markAsResult || TIFFSetField(tif, TIFFTAG_SOFTWARE, RESULT_MARK) == 1);
    // No resolution tags without a resolution.
    if (ok && options.dpi > 0)
        ok = TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1
             && TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(options.dpi)) == 1
             && TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(options.dpi)) == 1;
    if (ok && compression != COMPRESSION_NONE)
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
    if (!ok)
        return false;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int y = 0; y < height; y++) {
        const uint16_t *src = rgb + qint64(y) * width * 3;
        if (sixteen) {
            std::copy(src, src + qint64(width) * 3, reinterpret_cast<uint16_t *>(row.data()));
        } else {
            for (qint64 i = 0; i < qint64(width) * 3; i++)
                row[size_t(i)] = uint8_t(uint32_t(src[i]) * 255u / 65535u);
        }
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) != 1)
            return false;
        progressCounter.fetch_add(uint64_t(width), std::memory_order_relaxed);
    }
    return TIFFWriteDirectory(tif) == 1 && TIFFFlush(tif) == 1;
}

} // namespace

int resultFormatForName(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return resultTiff;
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return resultJpeg;
    return resultPng;
}

bool hasResultSuffix(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("tif")
           || suffix == QLatin1String("tiff") || suffix == QLatin1String("png");
}

QString repairResultSuffix(const QString &fileName, int filterFormat)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    switch (filterFormat) {
    case resultPng:
        return suffix == QLatin1String("png") ? fileName : fileName + QStringLiteral(".png");
    case resultTiff:
        return suffix == QLatin1String("tif") || suffix == QLatin1String("tiff") ? fileName
                                                                                  : fileName + QStringLiteral(".tif");
    default:
        return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? fileName
                                                                                  : fileName + QStringLiteral(".jpg");
    }
}

bool writeResultImage(const QString &path, int width, int height, const uint16_t *rgb,
                      const resultSaveOptions_t &options, bool replaceReadOnly, QString *reason,
                      int *errorNumber)
{
    auto failWith = [&](const QString &why, int error = 0) {
        debugLog("Saving failed: %s (%s)\n", qPrintable(path), qPrintable(why));
        if (reason)
            *reason = why;
        if (errorNumber)
            *errorNumber = error;
        return false;
    };
    if (errorNumber)
        *errorNumber = 0;
    if (width <= 0 || height <= 0 || !rgb || path.isEmpty())
        return failWith(QStringLiteral("bad arguments"));
    if (options.format < resultJpeg || options.format > resultPng)
        return failWith(QStringLiteral("unknown format"));

    checkedSaveFile file(path);
    file.setReplaceReadOnly(replaceReadOnly);
    // An encoded file in memory, written in one go.
    auto writeEncoded = [&](const char *data, qint64 size) {
        if (!file.open(QIODevice::WriteOnly))
            return failWith(file.errorText(), file.errorNumber());
        if (file.write(data, size) != size) {
            const QString why = file.errorText();
            const int error = file.errorNumber();
            file.discard();
            return failWith(why.isEmpty() ? QStringLiteral("the file could not be written") : why, error);
        }
        if (!file.commit())
            return failWith(file.errorText(), file.errorNumber());
        return true;
    };

    if (options.format == resultTiff) {
        if (options.tiffBitDepth != 1 && options.tiffBitDepth != 2)
            return failWith(QStringLiteral("unknown bit depth"));
        if (!file.openForLibrary())
            return failWith(file.errorText(), file.errorNumber());
        int tiffErrno = 0;
        TIFFOpenOptions *tiffOptions = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(tiffOptions, tiffError, &tiffErrno);
        TIFFOpenOptionsSetWarningHandlerExtR(tiffOptions, tiffMessage, nullptr);
        const qint64 bytes = qint64(width) * height * 3 * options.tiffBitDepth;
        const bool big = bytes > (qint64(1) << 32) - (qint64(64) << 20);
        TIFF *tif = TIFFFdOpenExt(file.descriptor(), QFile::encodeName(file.temporaryPath()).constData(),
                                  big ? "w8" : "w", tiffOptions);
        TIFFOpenOptionsFree(tiffOptions);
        errno = 0; // what the error handler finds is then the failed call's own
        const bool ok = tif && writeTiff(tif, width, height, rgb, options);
        if (tif)
            TIFFCleanup(tif);   // the descriptor stays with the save
        if (!ok) {
            // libtiff's own messages went to the log; the cause is the
            // system's error of the write that failed, when there was one.
            return failWith(tiffErrno ? QStringLiteral("libtiff could not write the file: %1")
                                            .arg(QString::fromLocal8Bit(strerror(tiffErrno)))
                                      : QStringLiteral("libtiff could not write the file"),
                            tiffErrno);
        }
        if (!file.commit())
            return failWith(file.errorText(), file.errorNumber());
        return true;
    }

    // Encoded in memory first: the image library's encoders do not all clean
    // up after a write failing midway, and the checked save then writes the
    // bytes in one go.
    QByteArray encoded;
    if (options.format == resultJpeg) {
        stripedJpegOptions_t jpeg;
        jpeg.quality = std::clamp(options.jpegQuality, 0, 100);
        jpeg.dpi = options.dpi;
        jpeg.taskCount = options.taskCount;
        jpeg.runParallel = options.runParallel;
        if (options.markAsResult)
            jpeg.comment = QByteArray(RESULT_MARK);
        QString why;
        bool ok = false;
        if (options.resize) {
            if (options.resizeWidth <= 0 || options.resizeHeight <= 0)
                return failWith(QStringLiteral("bad resize size"));
            QImage image = toEightBit(width, height, rgb);
            if (image.isNull())
                return failWith(QStringLiteral("not enough memory for the image"), ENOMEM);
            debugLog("Resizing JPEG (%d x %d)...\n", options.resizeWidth, options.resizeHeight);
            // The image library makes the resized image itself: its size is
            // asked of the cap all the same.
            if (largeAllocationAllowed(size_t(options.resizeWidth) * size_t(options.resizeHeight) * 4))
                image = image.scaled(options.resizeWidth, options.resizeHeight, Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
            else
                image = QImage();
            if (image.isNull()) {
                noteResourceShortage("writeResultImage (resized image)");
                return failWith(QStringLiteral("not enough memory for the resized image"), ENOMEM);
            }
            const QImage &scaled = image;
            const int sw = scaled.width();
            ok = encodeStripedJpeg(
                sw, scaled.height(),
                [&scaled, sw](int y, uint8_t *out) {
                    const QRgb *in = reinterpret_cast<const QRgb *>(scaled.constScanLine(y));
                    for (int x = 0; x < sw; ++x, out += 3) {
                        out[0] = uint8_t(qRed(in[x]));
                        out[1] = uint8_t(qGreen(in[x]));
                        out[2] = uint8_t(qBlue(in[x]));
                    }
                },
                jpeg, &encoded, &why);
            progressCounter.fetch_add(uint64_t(qint64(width) * height / 2), std::memory_order_relaxed);
        } else {
            // Rows are converted to 8 bits (v * 255 / 65535 truncated, which
            // is v / 257 truncated: 65535 = 255 x 257, and the compiler puts a
            // division of 16-bit values by a constant in vectors) as the
            // stripes ask for them: no full 8-bit copy of the image. The
            // stripes go to the file as they are encoded, so the copy into the
            // file's pages overlaps the encoding; a write or an encoder that
            // fails drops the temporary file.
            if (!file.open(QIODevice::WriteOnly))
                return failWith(file.errorText(), file.errorNumber());
            ok = encodeStripedJpegTo(
                width, height,
                [rgb, width](int y, uint8_t *out) {
                    const uint16_t *in = rgb + qint64(y) * width * 3;
                    for (qint64 i = 0; i < qint64(width) * 3; ++i)
                        out[i] = uint8_t(uint16_t(in[i] / uint16_t(257)));
                    progressCounter.fetch_add(uint64_t(width), std::memory_order_relaxed);
                },
                jpeg, [&file](const char *data, qint64 size) { return file.write(data, size) == size; }, &why);
            if (!ok) {
                const QString fileWhy = file.errorText();
                const int error = file.errorNumber();
                file.discard();
                return failWith(fileWhy.isEmpty() ? why : fileWhy, error);
            }
            if (!file.commit())
                return failWith(file.errorText(), file.errorNumber());
            return true;
        }
        if (!ok)
            return failWith(why);
    } else {
        QImage image = toEightBit(width, height, rgb);
        if (image.isNull())
            return failWith(QStringLiteral("not enough memory for the image"), ENOMEM);
        if (options.dpi > 0) {
            const int dotsPerMetre = int(options.dpi * 39.37);
            image.setDotsPerMeterX(dotsPerMetre);
            image.setDotsPerMeterY(dotsPerMetre);
        }
        if (options.markAsResult)
            image.setText(QStringLiteral("Software"), QLatin1String(RESULT_MARK));
        // The writer's memory is asked of the cap before it starts: run
        // short inside libpng, the image library's own allocations would
        // throw through libpng's C code and leave its data behind.
        pngEncodedBytes png;
        const size_t bound = pngEncodedBound(width, height);
        // A test run can start the data with little room, as a picture that
        // compressed worse than the bound would find it: the data then grows
        // while it is written.
        const size_t room = shortageSimulatedAt("pngDataRoom") ? std::min(bound, size_t(4096)) : bound;
        if (!largeAllocationAllowed(bound + pngWorkingBytes(width, height)) || !png.reserve(room)) {
            noteResourceShortage("writeResultImage (PNG writer)");
            return failWith(QStringLiteral("not enough memory for the PNG writer"), ENOMEM);
        }
        png.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        QImageWriter writer(&png, QByteArray("png"));
        const bool written = writer.write(image);
        if (png.ranShort())
            return failWith(QStringLiteral("not enough memory for the PNG data"), ENOMEM);
        if (!written)
            return failWith(writer.errorString());
        image = QImage(); // the 8-bit copy goes before the file is written
        progressCounter.fetch_add(uint64_t(qint64(width) * height / 2), std::memory_order_relaxed);
        return writeEncoded(png.bytes(), png.used());
    }
    return writeEncoded(encoded.constData(), encoded.size());
}

bool pngResultReadsBack(const QString &path, int width, int height, QString *why)
{
    QImageReader reader(path);
    const QSize stored = reader.size();
    if (stored.isValid() && stored != QSize(width, height)) {
        *why = QString("%1 x %2").arg(stored.width()).arg(stored.height());
        return false;
    }
    // The picture is read into memory of the program's own, asked of the cap
    // (the image library fills an image of the file's size and kind as it
    // is; without memory its own would fail with a reason that does not say
    // so).
    if (width <= 0 || height <= 0) {
        *why = QStringLiteral("bad arguments");
        return false;
    }
    if (width > std::numeric_limits<int>::max() / 4) {
        noteResourceShortage("pngResultReadsBack");
        *why = QStringLiteral("Not enough memory!");
        return false;
    }
    const int rowBytes = width * 4;
    uchar *pixels = newLargeArray<uchar>(size_t(rowBytes) * size_t(height), "pngResultReadsBack");
    if (!pixels) {
        *why = QStringLiteral("Not enough memory!");
        return false;
    }
    QImage image(pixels, width, height, rowBytes, QImage::Format_RGB32, freeEightBit, pixels);
    if (image.isNull()) {
        delete[] pixels;
        noteResourceShortage("pngResultReadsBack");
        *why = QStringLiteral("Not enough memory!");
        return false;
    }
    if (!reader.read(&image) || image.isNull()) {
        *why = reader.errorString();
        return false;
    }
    if (image.size() != QSize(width, height)) {
        *why = QString("%1 x %2").arg(image.width()).arg(image.height());
        return false;
    }
    return true;
}
