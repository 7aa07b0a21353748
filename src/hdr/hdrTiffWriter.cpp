/*
 * Saves an interleaved float RGB image as a 32-bit floating-point TIFF, optionally rescaled,
 * deflated and tagged with camera data. saveHdrTiff checks its arguments, opens a checkedSaveFile
 * and lets libtiff write into that file's descriptor; the file is committed only after the whole
 * TIFF has been written. Failures travel up as false and end in one place that logs them and fills
 * the caller's reason and error number. libtiff's own messages go to the debug log, and
 * progressCounter advances by one per row.
 */
#include "hdr/hdrTiffWriter.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/sharedFlags.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

// Serves as both error and warning handler. Returning 1 tells libtiff the message is dealt with,
// so its global handlers are not called as well.
int hdrTiffMessage(TIFF *, void *, const char *module, const char *fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    debugLog("%s: libtiff (%s): %s\n", "saveHdrTiff", module ? module : "-", text);
    return 1;
}

// An empty value counts as success and leaves the tag out. libtiff copies the string, so the
// temporary UTF-8 bytes may go when this returns.
bool setText(TIFF *tif, ttag_t tag, const QString &value)
{
    if (value.isEmpty())
        return true;
    const QByteArray bytes = value.toUtf8();
    return TIFFSetField(tif, tag, bytes.constData()) == 1;
}

// Zero stands for "unknown" in the numeric fields, so a bias of exactly 0 is not written either. A
// field that fails does not stop the later ones, but the directory is then not written and offset
// must not be used.
bool writeExifDirectory(TIFF *tif, const hdrTiffExif_t &exif, uint64_t *offset)
{
    if (TIFFCreateEXIFDirectory(tif) != 0)   // 0 is success here
        return false;
    bool ok = true;
    if (exif.exposureTime > 0.0)
        ok &= TIFFSetField(tif, EXIFTAG_EXPOSURETIME, exif.exposureTime) == 1;
    if (exif.fNumber > 0.0)
        ok &= TIFFSetField(tif, EXIFTAG_FNUMBER, exif.fNumber) == 1;
    if (exif.focalLength > 0.0)
        ok &= TIFFSetField(tif, EXIFTAG_FOCALLENGTH, exif.focalLength) == 1;
    if (exif.exposureBias != 0.0)
        ok &= TIFFSetField(tif, EXIFTAG_EXPOSUREBIASVALUE, exif.exposureBias) == 1;
    if (exif.iso > 0) {
        // The value is stored in 16 bits: ISO 102400 becomes 65535 rather than wrapping round to
        // 36864.
        const uint16_t iso = uint16_t(std::min(exif.iso, 65535));
        ok &= TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &iso) == 1;
    }
    ok &= setText(tif, EXIFTAG_DATETIMEORIGINAL, exif.dateTime);
    ok &= setText(tif, EXIFTAG_LENSMODEL, exif.lensModel);
    return ok && TIFFWriteCustomDirectory(tif, offset) == 1;
}

// Writes the whole file into an open descriptor; false on any failure. The
// EXIF directory is written first, so that the main directory (written last,
// after the pixels) can carry its offset without being read back.
bool writeHdrTiff(TIFF *tif, int width, int height, const float *rgb, bool normalize, double minimum,
               double maximum, bool deflate, const hdrTiffExif_t *exif)
{
    // An EXIF directory needs at least one entry: without any value none is
    // written (make and model still go to the main directory).
    uint64_t exifOffset = 0;
    // Must test the same fields as writeExifDirectory: a field added only there would be dropped
    // whenever it is the sole one present.
    const bool exifEntries = exif && (exif->exposureTime > 0.0 || exif->fNumber > 0.0 || exif->focalLength > 0.0
                                      || exif->exposureBias != 0.0 || exif->iso > 0 || !exif->dateTime.isEmpty()
                                      || !exif->lensModel.isEmpty());
    if (exifEntries) {
        if (!writeExifDirectory(tif, *exif, &exifOffset))
            return false;
        TIFFFreeDirectory(tif);   // the EXIF values, while their field list is current
        if (TIFFCreateDirectory(tif) != 0)
            return false;
    }
    const qint64 rowFloats = qint64(width) * 3;
    // Strips hold about 256 KiB before compression: at width 6000 a row takes 72000 bytes, giving
    // 3 rows per strip. Rows wider than 21845 pixels exceed that size and get one strip each.
    const uint32_t rowsPerStrip = uint32_t(std::max<qint64>(1, (256 * 1024) / (rowFloats * 4)));
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) == 1
              && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) == 1
              && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) == 1
              && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) == 1
              && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) == 1
              && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1
              && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1
              && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1
              && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1
              && TIFFSetField(tif, TIFFTAG_SOFTWARE, "Lumidra " LUMIDRA_VERSION) == 1;
    // Compression has to be set before the predictor, because libtiff knows the predictor tag only
    // once a codec that supports it is chosen.
    if (deflate)
        ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1
             && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT) == 1;
    else
        ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1;
    if (ok && exif) {
        ok = setText(tif, TIFFTAG_MAKE, exif->make) && setText(tif, TIFFTAG_MODEL, exif->model)
             && setText(tif, TIFFTAG_DATETIME, exif->dateTime)
             && (!exifEntries || TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset) == 1);
    }
    if (!ok)
        return false;

    // Maps minimum to 0 and maximum to 1 without clamping: with 0.5 and 4.5 the scale is 0.25, so
    // a sample of 2.5 becomes 0.5. If both are equal the scale stays 1, which avoids a division by
    // zero.
    const double offset = normalize ? minimum : 0.0;
    const double range = normalize ? maximum - minimum : 1.0;
    const double scale = range != 0.0 ? 1.0 / range : 1.0;
    // Each row goes through this copy even when not normalised, since libtiff's predictor may
    // change the buffer it is given and rgb belongs to the caller.
    std::vector<float> row(static_cast<size_t>(rowFloats));
    for (int y = 0; y < height; y++) {
        const float *src = rgb + qint64(y) * rowFloats;
        if (normalize)
            for (qint64 i = 0; i < rowFloats; i++)
                row[size_t(i)] = float((src[i] - offset) * scale);
        else
            std::copy(src, src + rowFloats, row.begin());
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) != 1)
            return false;
        progressCounter.fetch_add(1, std::memory_order_relaxed);
    }
    // Flushing here lets a late write error still be returned; TIFFCleanup reports nothing.
    return TIFFWriteDirectory(tif) == 1 && TIFFFlush(tif) == 1;
}

} // namespace

// reason and errorNumber may be null. errorNumber is reset to 0 at the start and stays 0 for bad
// arguments and libtiff failures; only the open and commit steps supply a number.
bool saveHdrTiff(const QString &path, int width, int height, const float *rgb, bool normalize,
                 double minimum, double maximum, bool deflate, const hdrTiffExif_t *exif, bool replaceReadOnly,
                 QString *reason, int *errorNumber)
{
    debugLog("Saving 32-bit TIFF image...\n");
    if (errorNumber)
        *errorNumber = 0;
    auto failWith = [&](const QString &why, int error = 0) {
        if (errorNumber)
            *errorNumber = error;
        debugLog("%s: Cannot write file %s (%s).\n", "saveHdrTiff", qPrintable(path), qPrintable(why));
        if (reason)
            *reason = why;
        return false;
    };
    if (width <= 0 || height <= 0 || !rgb || path.isEmpty())
        return failWith(QStringLiteral("bad arguments"));
    checkedSaveFile file(path);
    file.setReplaceReadOnly(replaceReadOnly);
    if (!file.openForLibrary())
        return failWith(file.errorText(), file.errorNumber());
    // The handlers belong to this one handle, not to the whole process. libtiff takes them over
    // when opening, so the options can be freed straight afterwards.
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, hdrTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, hdrTiffMessage, nullptr);
    // Classic TIFF addresses 4 GiB; larger images (big panoramas) are written as BigTIFF.
    const bool big = qint64(width) * height * 12 > (qint64(1) << 32) - (qint64(64) << 20);
    // The choice goes by uncompressed size, even with deflate, and keeps 64 MiB spare for tags and
    // strip tables: up to 352321536 pixels stay classic. Data goes through the descriptor; the
    // path only names the file in libtiff's messages.
    TIFF *tif = TIFFFdOpenExt(file.descriptor(), QFile::encodeName(file.temporaryPath()).constData(),
                              big ? "w8" : "w", options);
    TIFFOpenOptionsFree(options);
    const bool ok = tif && writeHdrTiff(tif, width, height, rgb, normalize, minimum, maximum, deflate, exif);
    if (tif)
        TIFFCleanup(tif);   // frees the handle; the descriptor stays with the save
    if (!ok)
        return failWith(QStringLiteral("libtiff could not write the file"));
    if (!file.commit())
        return failWith(file.errorText(), file.errorNumber());
    return true;
}
