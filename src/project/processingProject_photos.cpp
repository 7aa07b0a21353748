// processingProject: thumbnails, photo list operations, the default response,
// the weighting tables and the YCbCr conversion of the float image.

#include "project/processingProject.h"

#include "app/debugLog.h"
#include "app/utils.h"
#include "platform/resourceShortage.h"
#include "project/colorMaths.h"
#include "project/parallelRanges.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Shrinks each preview to a quarter-size thumbnail, keeps the photo list and its ids consistent,
// fills lookup tables indexed by 16-bit sample value, and converts the merged float image between
// RGB and YCbCr in place. Photo ids tie the list to the ghost masks: a mask byte holds id % 100 +
// 1, so choosing an id and removing a photo must follow the same rule. The table builders write
// SAMPLE_TABLE_SIZE doubles into memory the caller owns. The two YCbCr entry points share one
// range-splitting helper and must be called in pairs, forward first.
constexpr int HALF_TABLE = SAMPLE_TABLE_SIZE / 2; // 32768

// Coefficients of the standard camera response (a polynomial in x = v / 65535).
constexpr double DEFAULT_RESPONSE[6] = {0.011572206254299083, 0.2524769884516882,
                                        0.8850015088202797,   0.07465203573338197,
                                        -0.19796856978236432, 1.084440338878309};

// One share of the conversion work. start and end count pixels, not floats, and end is excluded.
struct _yCbCr_threadParams_t {
    float *pixels;
    int64_t start;
    int64_t end;
    bool forward;
};

} // namespace

// Averages 4 x 4 preview blocks into one thumbnail pixel and gathers meanBrightness on the way.
// The old thumbnail is deleted first, so every early return leaves a null pointer and brightness
// 0. Sizes round down: a preview 1023 wide gives 255 columns, and its last 3 columns are not read.
void processingProject::makeUntransformedThumbnail(photoInfo_t &photo, int previewW, int previewH) const
{
    delete photo.thumbnail;
    photo.thumbnail = nullptr;
    const int tw = previewW / 4;
    const int th = previewH / 4;
    if (tw <= 0 || th <= 0 || !photo.preview) {
        photo.meanBrightness = 0.0;
        return;
    }
    photo.thumbnail = new QImage(tw, th, QImage::Format_RGB888);
    if (photo.thumbnail->isNull()) {
        // Its pixels were refused (a null image has no rows to write).
        delete photo.thumbnail;
        photo.thumbnail = nullptr;
        photo.meanBrightness = 0.0;
        noteResourceShortage("processingProject::makeUntransformedThumbnail");
        return;
    }
    double total = 0.0;
    for (int ty = 0; ty < th; ++ty) {
        uchar *row = photo.thumbnail->scanLine(ty);
        for (int tx = 0; tx < tw; ++tx) {
            uint64_t r = 0, g = 0, b = 0;
            int n = 0;
            for (int dy = 0; dy < 4; ++dy) {
                const int y = ty * 4 + dy;
                if (y >= previewH)
                    continue;
                for (int dx = 0; dx < 4; ++dx) {
                    const int x = tx * 4 + dx;
                    if (x >= previewW)
                        continue;
                    const uint16_t *p = photo.preview + (int64_t(y) * previewW + x) * 3;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    ++n;
                    // Brightness of the running sums, counted after every pixel.
                    const double c = double(r + g + b) / 3.0 / 65535.0;
                    if (c < 0.1)
                        continue;
                    // Dark values count for less: below 0.1 they add nothing, and from 0.1 to 0.3
                    // they follow c * c / 0.3, so 0.2 adds about 0.133. At 0.3 the curve meets the
                    // straight line without a step.
                    total += c < 0.3 ? c * c / (0.3 * 0.3) * 0.3 : c;
                }
            }
            uchar *out = row + tx * 3;
            // The block's mean is still 16-bit; its high byte becomes the 8-bit sample, so a mean
            // of 32768 gives 128.
            out[0] = n ? uchar((r / uint64_t(n)) >> 8) : 0;
            out[1] = n ? uchar((g / uint64_t(n)) >> 8) : 0;
            out[2] = n ? uchar((b / uint64_t(n)) >> 8) : 0;
        }
    }
    // 0.0625 is 1/16, for the 16 pixels of a block. Because running sums are counted, the result
    // can exceed 1: a uniform block of brightness 0.5 adds 0.5 + 1.0 + ... + 8.0 = 68, which gives
    // 4.25.
    photo.meanBrightness = total / tw / th * 0.0625;
}

// Brightness is taken from the untransformed preview; only afterwards are the rows converted to
// monitor colours, each row being both source and target.
void processingProject::makePhotoThumbnail(photoInfo_t &photo)
{
    makeUntransformedThumbnail(photo, previewWidth, previewHeight);
    if (!photo.thumbnail)
        return;
    for (int ty = 0; ty < photo.thumbnail->height(); ++ty) {
        uchar *row = photo.thumbnail->scanLine(ty);
        doTransform(TRANSFORM_TO_MONITOR_8, row, row, uint32_t(photo.thumbnail->width())); // no-op without transforms
    }
}

// A thumbnail that already has the expected size only needs the monitor transform; a missing or
// differently sized one is rebuilt from the preview. The transform works in place, so a second
// call would apply it twice.
void processingProject::finishLoadedThumbnail(photoInfo_t &photo)
{
    const int tw = previewWidth / 4, th = previewHeight / 4;
    if (!photo.thumbnail || photo.thumbnail->width() != tw || photo.thumbnail->height() != th) {
        makePhotoThumbnail(photo);
        return;
    }
    for (int ty = 0; ty < th; ++ty) {
        uchar *row = photo.thumbnail->scanLine(ty);
        doTransform(TRANSFORM_TO_MONITOR_8, row, row, uint32_t(tw));
    }
}

// Ids must differ modulo 100, not just as numbers, because the ghost masks store only that
// remainder. With the counter at 205 and photo 105 in the list, 205 is passed over and 206 is
// tried. The counter itself is not advanced here.
int32_t processingProject::nextPhotoId() const
{
    // Fewer than 100 photos are ever held, so one of the next 100 ids is free.
    for (int32_t id = photoIdCounter; id < photoIdCounter + 100; ++id) {
        const bool taken = std::any_of(photos.begin(), photos.end(),
                                       [id](const photoInfo_t &p) { return p.id % 100 == id % 100; });
        if (!taken)
            return id;
    }
    return photoIdCounter;
}

// Returns -1 for an unknown id, so check before indexing. An index goes stale once removePhoto()
// shifts the later entries down.
int processingProject::getImageInfoIdx(int id) const
{
    for (int i = 0; i < photos.size(); ++i) {
        if (photos[i].id == id)
            return i;
    }
    debugLog("%s: Id = %d not found\n", "processingProject::getImageInfoIdx", id);
    return -1;
}

bool processingProject::holdsImageWithoutPhotos() const
{
    return photos.isEmpty() && hdrImage.levelCount > 0 && hdrImage.levels[0].data &&
           (hdrState.hdrPresent || hdrState.resultValid);
}

bool processingProject::removePhoto(int id)
{
    int index = -1;
    for (int i = 0; i < photos.size() && index < 0; ++i) {
        if (photos[i].id == id)
            index = i;
    }
    if (index < 0) {
        debugLog("%s: Id = %d not found\n", "processingProject::removePhoto", id);
        return false;
    }
    // The photo's ghost regions are left for the automatic choice, as those
    // of a photo left out of the merge are when the ghost removal opens: a
    // photo added later may get the freed value (a project of the most
    // photos leaves it no other) and must not inherit regions it was never
    // chosen for.
    // So are they in the masks kept for undoing an alignment or a lens
    // correction, which give them back.
    const uint8_t value = uint8_t(id % 100 + 1);
    pyramidLevel_t &ghost = ghostLabelMask.levels[0];
    if (ghost.data && ghost.width > 0 && ghost.height > 0) {
        uint8_t *m = static_cast<uint8_t *>(ghost.data);
        std::replace(m, m + qint64(ghost.width) * ghost.height, value, uint8_t(255));
    }
    for (heldGhostMask_t *held : {&hdrState.ghostBeforeAlignment, &hdrState.ghostBeforeLensCorrection})
        std::replace(held->mask.begin(), held->mask.end(), char(value), char(255));
    // The buffers go while the index still names this photo; after removeAt() it would name the
    // next one or none.
    freePhotoBuffers(photos[index]);
    photos.removeAt(index);
    return true;
}

// Serves two uses: with a record it hands out the six coefficients, with null it fills the
// project's own table, provided that has been allocated.
void processingProject::defaultResponse(responseRecord *out)
{
    if (out) {
        *out = responseRecord();
        std::copy(std::begin(DEFAULT_RESPONSE), std::end(DEFAULT_RESPONSE), out->coefficients);
        out->count = 6;
        return;
    }
    if (!defaultResponseTable)
        return;
    for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i) {
        const double x = i / 65535.0;
        double f = 0.0, xp = 1.0;
        for (double c : DEFAULT_RESPONSE) {
            // xp holds the current power of x, so coefficients apply from the constant upwards.
            // The table runs from about 0.0116 at 0 to about 2.11 at 65535, the sum of all six.
            f += c * xp;
            xp *= x;
        }
        defaultResponseTable[i] = f;
    }
}

// Builds a weight per sample value, low at both ends of the range and high in between. low cuts
// the dark half and high the bright half; in modes 1 and 2 both must stay below 1, since 1 - low
// and 1 - high are divisors. Any mode outside 1 to 3 weighs everything equally.
void hdrWeightTable(double *table, double low, double high, int mode)
{
    if (mode < 1 || mode > 3) {
        std::fill(table, table + SAMPLE_TABLE_SIZE, 1.0);
        return;
    }
    for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i) {
        const bool lower = i < HALF_TABLE;
        double v;
        // Mode 1 rises steeply and, once clamped, is flat at 1 from 4096 to 57344. The other modes
        // form a tent that peaks at 32768.
        if (mode == 1)
            v = lower ? i * 16.0 / 65536.0 : (65536 - i) * 8.0 / 65536.0;
        else
            v = lower ? i * 2.0 / 65536.0 : (65536 - i) * 2.0 / 65536.0;
        if (mode == 1)
            v = std::min(v, 1.0);
        if (mode == 3) {
            if (lower)
                v = v < low ? 0.0 : v - low;
            else
                v = v < high ? 0.01 : v - high;
        } else if (lower) {
            // Stretches what lies above the cut back to 0..1: with low = 0.2, a value of 0.6
            // becomes 0.5.
            v = v < low ? 0.0 : (v - low) / (1.0 - low);
        } else {
            // Bright samples under the cut keep 0.01 instead of 0. Just above the cut the
            // stretched value starts near 0, so mode 2 raises it to the same floor.
            v = v < high ? 0.01 : (v - high) / (1.0 - high);
            if (mode == 2)
                v = std::max(v, 0.01);
        }
        table[i] = v;
    }
    if (mode == 3) {
        // Normalise by the value at the top of the lower half (the walk
        // divides the lower half by it and the upper half by the new 1).
        const double peak = table[HALF_TABLE - 1];
        // A low at or above the last dark value leaves that half all zero, and dividing by the
        // peak would then give NaN.
        if (peak > 0) {
            for (int i = 0; i < HALF_TABLE; ++i)
                table[i] /= peak;
        }
        // After the final clamp, dark weights saturate from 0.9 and bright ones from 0.1, so a
        // bright 0.05 becomes 0.5 and the 0.01 floor becomes 0.1.
        for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i)
            table[i] /= i < HALF_TABLE ? 0.9 : 0.1;
    }
    for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i)
        table[i] = std::min(table[i], 1.0);
}

// Cuts are applied before scaling, so a zeroed entry stays 0 whatever the scale. With peak 16384,
// low 0.5 and scale 2, entry 4096 (0.25) becomes 0 and entry 12288 (0.75) is capped at 1. The
// entry at peak itself escapes both cuts.
void rampTable(double *table, int peak, double low, double high, double scale)
{
    for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i) {
        double v = i < peak ? double(i) / peak : double(65535 - i) / double(65536 - peak);
        if (i < peak && v < low)
            v = 0.0;
        else if (i > peak && v < high)
            v = 0.0;
        table[i] = std::min(v * scale, 1.0);
    }
}

// The two tables mirror each other: full weight in the outer hundredth of the range, then a
// bell-shaped fall. For underExposed, x = 0.06 gives exp(-0.0025 / 0.003), about 0.43; the other
// table has that value at x = 0.94.
void gaussWeightTable(double *table, bool underExposed)
{
    for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i) {
        const double x = i / 65535.0;
        if (underExposed)
            table[i] = x < 0.01 ? 1.0 : std::exp(-(x - 0.01) * (x - 0.01) / 0.003);
        else
            table[i] = x > 0.99 ? 1.0 : std::exp(-(1.0 - x - 0.01) * (1.0 - x - 0.01) / 0.003);
    }
}

void rgbToYCbCrRange(float *pixels, int64_t start, int64_t end, bool squareRoot)
{
    for (int64_t i = start; i < end; ++i) {
        float *p = pixels + i * 3;
        double r = p[0], g = p[1], b = p[2];
        if (squareRoot) {
            // Negative samples are clamped first, as their square root would be NaN; they come
            // back as 0 after the inverse.
            r = std::sqrt(std::max(r, 0.0));
            g = std::sqrt(std::max(g, 0.0));
            b = std::sqrt(std::max(b, 0.0));
        }
        p[0] = float(YCBCR_LUMA_R * r + YCBCR_LUMA_G * g + YCBCR_LUMA_B * b);
        // Chroma is centred on 0.5. For a grey pixel the weights cancel (0.1687 + 0.3313 = 0.5),
        // leaving exactly the offset that the inverse subtracts.
        p[1] = float(0.5 * b - (0.1687 * r + 0.3313 * g) + 0.5);
        p[2] = float(0.5 * r - 0.4187 * g - 0.0813 * b + 0.5);
    }
}

void yCbCrToRgbRange(float *pixels, int64_t start, int64_t end, bool square)
{
    for (int64_t i = start; i < end; ++i) {
        float *p = pixels + i * 3;
        const double y = p[0], cb = p[1] - 0.5, cr = p[2] - 0.5;
        double r = y + 1.402 * cr;
        double g = y - 0.34414 * cb - 0.71414 * cr;
        double b = y + 1.772 * cb;
        if (square) {
            r *= r;
            g *= g;
            b *= b;
        }
        p[0] = float(r);
        p[1] = float(g);
        p[2] = float(b);
    }
}

namespace {

// Both directions pass true, so the square root taken on the way in is always undone by squaring
// on the way out.
void yCbCrThread(const _yCbCr_threadParams_t &t)
{
    if (t.forward)
        rgbToYCbCrRange(t.pixels, t.start, t.end, true);
    else
        yCbCrToRgbRange(t.pixels, t.start, t.end, true);
}

// Converts level 0 only, and silently does nothing unless the image holds three 4-byte channels.
// Each pixel depends on itself alone, so the split into ranges does not affect the result.
void convertParallel(pyramid &image, bool forward, bool batch)
{
    if (image.levelCount < 1 || !image.levels[0].data || image.bytesPerSample != 4
        || image.channels != 3)
        return;
    float *pixels = static_cast<float *>(image.levels[0].data);
    const int64_t total = int64_t(image.levels[0].width) * image.levels[0].height;
    parallelRanges(
        total, idealThreadCount(batch),
        [&](const range_t &r) { return _yCbCr_threadParams_t{pixels, r.first, r.end, forward}; },
        yCbCrThread);
}

} // namespace

// No flag records which form hdrImage is in; calling this twice in a row would convert values that
// are already YCbCr.
void processingProject::toYCbCrParallel()
{
    convertParallel(hdrImage, true, quiet);
}

void processingProject::fromYCbCrParallel()
{
    convertParallel(hdrImage, false, quiet);
}

// False means there is no buffer, either because memory was refused or because the selected level
// is 0 or out of range. The old buffer is gone in every case, so earlier pointers to it must not
// be used.
bool processingProject::reallocateLevelBuffer()
{
    delete[] levelBuffer;
    levelBuffer = nullptr;
    if (selectedPreviewLevel >= 1 && selectedPreviewLevel < hdrImage.levelCount) {
        const pyramidLevel_t &l = hdrImage.levels[selectedPreviewLevel];
        const int64_t bytes = int64_t(l.width) * l.height * 3;
        if (bytes > 0)
            levelBuffer = newLargeArray<uint8_t>(size_t(bytes), "processingProject::levelBuffer");
    }
    return levelBuffer != nullptr;
}
