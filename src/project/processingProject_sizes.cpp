// processingProject: image sizes and the buffers that depend on them.
//
// The preview is at most PREVIEW_MAX_SIDE pixels on the long side; its
// pyramid stops when the short side would drop to 64 or below. Full-size
// pyramids stop when the long side reaches about 300 x device-pixel ratio,
// or earlier when the next level would have no rows or columns.
// Every size is computed in 64 bits.

#include "project/processingProject.h"
#include "project/projectMemory.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "platform/resourceShortage.h"
#include "platform/systemMemory.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace {

double devicePixelRatioSetting()
{
    return optionsInstance && optionsInstance->devicePixelRatio > 0 ? optionsInstance->devicePixelRatio
                                                                     : 1.0;
}

template <typename T>
T *allocateArray(int64_t count)
{
    if (count <= 0)
        return nullptr;
    return newLargeArray<T>(size_t(count), "processingProject::allocate");
}

} // namespace

bool processingProject::allocatePreview(int32_t w, int32_t h)
{
    if (w == 0 || h == 0) {
        w = width;
        h = height;
    }
    const previewGeometry_t g = previewGeometry(w, h);
    previewDivisor = g.divisor;
    previewWidth = g.width;
    previewHeight = g.height;
    previewLevels = g.levels;

    delete[] preview16;
    preview16 = allocateArray<uint16_t>(int64_t(previewWidth) * previewHeight * 3);
    if (!preview16)
        return false;
    ghostLabelMask.freeAll();
    return ghostLabelMask.makePyramid(previewWidth, previewHeight, 1, 1, 1, true);
}

bool processingProject::resizePreviews(int32_t newWidth, int32_t newHeight)
{
    const int64_t oldPixels = int64_t(previewWidth) * previewHeight;
    const previewGeometry_t g = previewGeometry(newWidth, newHeight);
    const int64_t newPixels = int64_t(g.width) * g.height;
    if (newPixels > oldPixels) {
        // Every buffer of the new size is had before any old one is given
        // up: a refusal leaves the previews, their size and the ghost mask
        // as they were (the caller keeps the photos at their size then).
        std::unique_ptr<uint16_t[]> newPreview16(allocateArray<uint16_t>(newPixels * 3));
        pyramid newGhostMask;
        if (!newPreview16 || !newGhostMask.makePyramid(g.width, g.height, 1, 1, 1, true))
            return false;
        std::vector<std::unique_ptr<uint16_t[]>> previews;
        std::vector<std::unique_ptr<uint8_t[]>> masks;
        for (int k = 0; k < photos.size(); ++k) {
            previews.emplace_back(allocateArray<uint16_t>(newPixels * 3));
            masks.emplace_back(allocateArray<uint8_t>(newPixels));
            if (!previews.back() || !masks.back())
                return false;
        }
        delete[] preview16;
        preview16 = newPreview16.release();
        ghostLabelMask = std::move(newGhostMask);
        for (int k = 0; k < photos.size(); ++k) {
            photoInfo_t &p = photos[k];
            delete[] p.preview;
            delete[] p.mask;
            p.preview = previews[size_t(k)].release();
            p.mask = masks[size_t(k)].release();
        }
    }
    // Smaller previews fit in the buffers there are.
    previewDivisor = g.divisor;
    previewWidth = g.width;
    previewHeight = g.height;
    previewLevels = g.levels;
    return true;
}

bool processingProject::prepareNewSize(int32_t newWidth, int32_t newHeight)
{
    // The masks' new buffers come first and are only held: a refusal here,
    // or for the previews, leaves every layer's mask as it was painted.
    pyramid newMasks[LAYER_COUNT];
    const int32_t levels = std::max<int32_t>(1, hdrImage.levelCount);
    for (int i = 1; i < LAYER_COUNT; ++i) {
        const pyramid &mask = layerMasks[i];
        if (!layerExists[i] || mask.levelCount < 1 ||
            (mask.levels[0].width == newWidth && mask.levels[0].height == newHeight))
            continue;
        // Tests make one layer's mask alone find no memory (memory@layerMask<i>).
        if (shortageSimulatedAt(QByteArray("layerMask").append(QByteArray::number(i)).constData())) {
            noteResourceShortage("processingProject::prepareNewSize");
            return false;
        }
        if (!newMasks[i].makePyramid(newWidth, newHeight, levels, 1, 1, true))
            return false;
    }
    if (!resizePreviews(newWidth, newHeight))
        return false;
    for (int i = 1; i < LAYER_COUNT; ++i) {
        if (newMasks[i].levelCount < 1)
            continue;
        layerMasks[i] = std::move(newMasks[i]);
        for (int l = 0; l < layerMasks[i].levelCount; ++l)
            layerMasks[i].levels[l].valid = true;
    }
    return true;
}

uint8_t *processingProject::allocateDisplayBuffer()
{
    joinLocalContrastAhead(); // work ahead reads the levels' sizes
    dropDetailAhead();
    // The full-size pyramids were made for the photos as they came in, and
    // every step since (alignment, lens correction, their undos, a turn or a
    // crop) gives a size whose levels fit those buffers: they are labelled
    // with it and keep what they hold. A size that did not fit would have
    // them read and written beyond their buffers; they are made afresh at
    // it instead (what they held belongs to another picture then).
    std::vector<pyramid *> fullSize = {&outputImage, &hdrImage};
    for (pyramid &p : lcPyramids)
        fullSize.push_back(&p);
    bool remade = true;
    for (pyramid *p : fullSize) {
        if (p->levelCount < 1)
            continue;
        if (p->fitsLevelSizes(width, height)) {
            p->setLevelSizes(width, height);
            continue;
        }
        debugLog("%s: the levels are made again for %dx%d\n", "processingProject::allocateDisplayBuffer", width,
                 height);
        if (!p->makePyramid(width, height, p->levelCount, p->bytesPerSample, p->channels, true)) {
            p->freeAll();
            remade = false;
        }
    }
    for (int i = 1; i < LAYER_COUNT; ++i) {
        if (!layerExists[i])
            continue;
        pyramid &mask = layerMasks[i];
        if (mask.levelCount < 1 || (mask.levels[0].width == width && mask.levels[0].height == height))
            continue;
        // A picture of another size: what was painted no longer fits it,
        // and the buffers were made for the old size, which may be the
        // smaller one. The mask starts empty at the new size, with the
        // levels the image has. (The geometry passes have their masks made
        // by prepareNewSize before the photos change, where a refusal still
        // leaves everything as it was; a mask that cannot be had here leaves
        // the layer without effect.)
        const int32_t levels = std::max<int32_t>(1, hdrImage.levelCount);
        if (!mask.makePyramid(width, height, levels, 1, 1, true))
            mask.freeAll();
        for (int l = 0; l < mask.levelCount; ++l)
            mask.levels[l].valid = true;
    }
    delete[] displayBuffer;
    displayBuffer = nullptr;
    if (!remade)
        return nullptr;
    if (hdrImage.levelCount > 0) {
        // Tests make this buffer alone find no memory (memory@displayBuffer):
        // the passes before it need theirs.
        if (shortageSimulatedAt("displayBuffer")) {
            noteResourceShortage("processingProject::allocateDisplayBuffer");
            return nullptr;
        }
        const pyramidLevel_t &smallest = hdrImage.levels[hdrImage.levelCount - 1];
        displayBuffer = allocateArray<uint8_t>(int64_t(smallest.width) * smallest.height * 3);
    }
    return displayBuffer;
}

bool processingProject::allocatePyramids()
{
    pyramidPixelRatio = devicePixelRatioSetting();
    const int32_t n = fullPyramidLevels(width, height, pyramidPixelRatio);
    debugLog("levelCnt=%d\n", n);
    joinLocalContrastAhead();
    dropDetailAhead();
    const int32_t levels = std::min(n, PYRAMID_MAX_LEVELS);

    hdrImage.freeAll();
    if (!hdrImage.makePyramid(width, height, levels, 4, 3, true))
        return false;
    outputImage.freeAll();
    if (!outputImage.makePyramid(width, height, levels, 2, 3, true))
        return false;
    for (pyramid &p : lcPyramids) {
        p.freeAll();
        if (!p.makePyramid(width, height, levels, 2, 1, true))
            return false;
    }

    delete[] displayBuffer;
    const pyramidLevel_t &smallest = hdrImage.levels[hdrImage.levelCount - 1];
    displayBuffer = allocateArray<uint8_t>(int64_t(smallest.width) * smallest.height * 3);
    if (!displayBuffer)
        return false;

    freeMergeTables();
    for (double **t : {&responseR, &responseG, &responseB, &defaultResponseTable, &ghostWeightTable,
                       &exposurePenaltyLow, &exposurePenaltyHigh}) {
        *t = allocateArray<double>(SAMPLE_TABLE_SIZE);
        if (!*t)
            return false;
    }

    const int32_t count = vignetteProfileCount(width, height);
    for (int i = 0; i < LAYER_COUNT; ++i) {
        if (!layerTables[i].allocateVignetteProfile(count))
            return false;
        layerTables[i].attach(&layerSettings[i]);
    }
    if (!thumbTables.allocateVignetteProfile(count))
        return false;
    thumbTables.attach(&thumbSettings);

    defaultResponse(nullptr);
    hdrWeightTable(ghostWeightTable, 0, 0, 2);
    gaussWeightTable(exposurePenaltyLow, false);
    gaussWeightTable(exposurePenaltyHigh, true);
    return true;
}

// --- the memory of a project, before it is allocated -------------------------

namespace {

// Bytes of a pyramid as makePyramid() allocates it (every level at least
// one byte).
qint64 pyramidBytesFor(int32_t width, int32_t height, int32_t levels, int32_t bytesPerSample, int32_t channels)
{
    pyramid sizes;
    sizes.makePyramid(width, height, levels, bytesPerSample, channels, false);
    qint64 bytes = 0;
    for (int l = 0; l < sizes.levelCount; ++l)
        bytes += qint64(std::max<size_t>(sizes.levelBytes(l), 1));
    return bytes;
}

// Bytes a pyramid's buffers hold now.
qint64 pyramidHeldBytes(const pyramid &p)
{
    qint64 bytes = 0;
    for (int l = 0; l < p.levelCount && l < PYRAMID_MAX_LEVELS; ++l)
        if (p.levels[l].data)
            bytes += qint64(std::max<size_t>(p.levelBytes(l), 1));
    return bytes;
}

// A vignette profile of count entries as allocateZeroedPages() maps it:
// whole pages, the record before it and a guard page after it.
qint64 vignetteProfileBytes(int32_t count)
{
    if (count <= 0)
        return 0;
    const qint64 page = 4096;
    const qint64 table = (qint64(count) * qint64(sizeof(double)) + 63) / 64 * 64;
    return (table + 64 + page - 1) / page * page + page;
}

constexpr qint64 MERGE_TABLE_COUNT = 7; // the responses, default response, weights and penalties
constexpr qint64 PHOTO_OWN_TABLE_BYTES =
    qint64(PHOTO_WORK_TABLES) * PHOTO_WORK_TABLE_BYTES + qint64(SAMPLE_TABLE_SIZE) * qint64(sizeof(double));

} // namespace

qint64 projectImageBytes(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int32_t levels = std::min(fullPyramidLevels(width, height, devicePixelRatioSetting()), PYRAMID_MAX_LEVELS);
    qint64 bytes = pyramidBytesFor(width, height, levels, 4, 3) + pyramidBytesFor(width, height, levels, 2, 3) +
                   PROJECT_LC_PYRAMIDS * pyramidBytesFor(width, height, levels, 2, 1);
    pyramid sizes;
    sizes.makePyramid(width, height, levels, 1, 3, false);
    bytes += qint64(sizes.levelBytes(sizes.levelCount - 1)); // the display buffer
    bytes += MERGE_TABLE_COUNT * SAMPLE_TABLE_SIZE * qint64(sizeof(double));
    bytes += (LAYER_COUNT + 1) * vignetteProfileBytes(vignetteProfileCount(width, height));
    const previewGeometry_t g = previewGeometry(width, height);
    bytes += qint64(g.width) * g.height * 3 * 2 + qint64(g.width) * g.height; // preview16, ghost label mask
    return bytes;
}

qint64 projectOpeningBytes(int32_t width, int32_t height, int photoCount, int maskCount)
{
    if (width <= 0 || height <= 0)
        return 0;
    const qint64 pixels = qint64(width) * height;
    const previewGeometry_t g = previewGeometry(width, height);
    // Each photo's preview (16-bit RGB), its mask and its tables.
    const qint64 perPhoto = qint64(g.width) * g.height * 7 + PHOTO_OWN_TABLE_BYTES;
    // The photos come in through at least one loader's 16-bit RGB image.
    const qint64 loader = photoCount > 0 ? pixels * 6 : 0;
    // The masks as read from the file, all kept until each has its pyramid.
    const int32_t levels = std::min(fullPyramidLevels(width, height, devicePixelRatioSetting()), PYRAMID_MAX_LEVELS);
    const qint64 masks = qint64(std::max(0, maskCount)) * (pixels + pyramidBytesFor(width, height, levels, 1, 1));
    return projectImageBytes(width, height) + qint64(std::max(0, photoCount)) * perPhoto + std::max(loader, masks);
}

qint64 projectHeldBytes(const processingProject &p)
{
    qint64 bytes = pyramidHeldBytes(p.hdrImage) + pyramidHeldBytes(p.outputImage) + pyramidHeldBytes(p.ghostLabelMask);
    for (const pyramid &lc : p.lcPyramids)
        bytes += pyramidHeldBytes(lc);
    for (const pyramid &mask : p.layerMasks)
        bytes += pyramidHeldBytes(mask);
    if (p.displayBuffer && p.hdrImage.levelCount > 0)
        bytes += qint64(p.hdrImage.levels[p.hdrImage.levelCount - 1].width) *
                 p.hdrImage.levels[p.hdrImage.levelCount - 1].height * 3;
    for (const double *t : {p.responseR, p.responseG, p.responseB, p.defaultResponseTable, p.ghostWeightTable,
                            p.exposurePenaltyLow, p.exposurePenaltyHigh})
        bytes += t ? qint64(SAMPLE_TABLE_SIZE) * qint64(sizeof(double)) : 0;
    for (const processingParams_t &s : p.layerSettings)
        bytes += s.vignetteProfile ? vignetteProfileBytes(s.vignetteProfileCount) : 0;
    bytes += p.thumbSettings.vignetteProfile ? vignetteProfileBytes(p.thumbSettings.vignetteProfileCount) : 0;
    const qint64 previewPixels = qint64(p.previewWidth) * p.previewHeight;
    bytes += p.preview16 ? previewPixels * 3 * 2 : 0;
    for (const photoInfo_t &photo : p.photos) {
        bytes += photo.preview ? previewPixels * 3 * 2 : 0;
        bytes += photo.mask ? previewPixels : 0;
        bytes += photo.mergeBuffer ? qint64(SAMPLE_TABLE_SIZE) * qint64(sizeof(double)) : 0;
        for (const double *t : photo.workTables)
            bytes += t ? PHOTO_WORK_TABLE_BYTES : 0;
    }
    return bytes;
}

bool openingFitsAddressSpace(qint64 left, qint64 needed, qint64 released)
{
    if (left < 0 || needed <= 0)
        return true;
    // What the project takes with the headroom, against what is left with
    // what comes back (image sizes are bounded: nothing here nears 2^63).
    return needed + qint64(ALLOCATION_HEADROOM_BYTES) <= left + std::max<qint64>(released, 0);
}

bool openingBuffersFit(qint64 needed, qint64 released)
{
    const qint64 left = addressSpaceLeftBytes();
    if (!openingFitsAddressSpace(left, needed, released)) {
        debugLog("%s: %lld bytes needed, %lld left and %lld given back\n", "openingBuffersFit", (long long)needed,
                 (long long)left, (long long)released);
        return false;
    }
    // Under no cap only a simulated shortage refuses, as it would the first
    // of the buffers.
    return left >= 0 || largeAllocationAllowed(size_t(std::max<qint64>(needed, 0)));
}
