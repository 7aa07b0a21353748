/*
 * Copies layer records in two ways, whole or settings only, and manages the memory of the derived
 * tables those records point at. A table set is first allocated zero-filled, then attached, which
 * hands its raw pointers to a record; the set stays the owner. Freeing or reallocating therefore
 * leaves attached records with stale pointers until attach() runs again, whereas release() empties
 * the tables in place and keeps the pointers good.
 */
#include "project/processingParams.h"

#include "platform/resourceShortage.h"
#include "platform/systemMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// Only the lists are emptied; the table pointers stay set because the record does not own what
// they point at.
void processingParams_t::destroy()
{
    brightnessSelectivePoints.clear();
    hueSelectivePoints.clear();
    for (curveEntry_t &curve : curves)
        curve.points.clear();
}

void copyProcessingParams(processingParams_t *destination, const processingParams_t *source)
{
    if (!destination || !source || destination == source)
        return;
    // Table pointers and values are copied as they are; the point lists are
    // value lists that share their data until either side changes them.
    *destination = *source;
}

void copyProcessingSettings(processingParams_t *destination, const processingParams_t *source)
{
    // Without the self-copy test, a record copied onto itself would lose its precalculated flag
    // for nothing.
    if (!destination || !source || destination == source)
        return;
    // The whole record is assigned and the derived part then put back, so a newly added setting is
    // copied without further work, but a newly added derived field must be restored below or the
    // destination would use the source's.
    const processingParams_t own = *destination;
    *destination = *source;
    std::memcpy(destination->curveLut, own.curveLut, sizeof own.curveLut);
    std::memcpy(destination->histograms, own.histograms, sizeof own.histograms);
    std::memcpy(destination->cumulative, own.cumulative, sizeof own.cumulative);
    std::memcpy(destination->channelLut, own.channelLut, sizeof own.channelLut);
    destination->vignetteProfile = own.vignetteProfile;
    destination->vignetteProfileCount = own.vignetteProfileCount;
    destination->maskToneTable = own.maskToneTable;
    destination->maskWeightTable = own.maskWeightTable;
    // The multipliers and the colour matrix are plain values, yet they follow from the settings
    // like the tables do, so the old ones stay until the next precalculation.
    std::memcpy(destination->rgbMultipliers, own.rgbMultipliers, sizeof own.rgbMultipliers);
    destination->hueSelectiveTable = own.hueSelectiveTable;
    destination->brightnessSelectiveTable = own.brightnessSelectiveTable;
    std::memcpy(destination->colorMatrix, own.colorMatrix, sizeof own.colorMatrix);
    destination->layerIndex = own.layerIndex;
    destination->precalculated = false;
}

namespace {

// Zero-filled without writing (and so committing) the pages.
template <typename Table>
bool allocateZeroed(Table &table, size_t count)
{
    using T = typename Table::element_type;
    // No constructor or destructor runs on these pages, so the element type must be usable as raw
    // zero bytes.
    static_assert(std::is_trivial<T>::value, "tables hold plain numbers");
    table.reset();
    // Keeps the byte count from wrapping round to a small allocation; the table is already null
    // here, as after any failure.
    if (count > SIZE_MAX / sizeof(T))
        return false;
    table.reset(static_cast<T *>(allocateZeroedPages(count * sizeof(T), "processingParams::allocateTable")));
    // The 2048 x 2048 mask-tone table is read at random by the tone mapping:
    // huge pages keep its address translations few.
    adviseHugePages(table.get(), count * sizeof(T));
    return bool(table);
}

} // namespace

bool processingTables_t::allocate()
{
    // This drops the vignette profile too, and it is not allocated again below.
    freeAll();
    bool ok = true;
    // Once one allocation fails, the && skips all the later ones.
    for (auto &table : curveLut)
        ok = ok && allocateZeroed(table, SAMPLE_TABLE_SIZE);
    for (auto &table : histograms)
        ok = ok && allocateZeroed(table, PP_HISTOGRAM_SIZE);
    for (auto &table : cumulative)
        ok = ok && allocateZeroed(table, PP_HISTOGRAM_SIZE);
    for (auto &table : channelLut)
        ok = ok && allocateZeroed(table, SAMPLE_TABLE_SIZE);
    ok = ok && allocateZeroed(maskWeight, PP_MASK_TABLE_SIZE);
    ok = ok && allocateZeroed(hueSelective, SAMPLE_TABLE_SIZE);
    ok = ok && allocateZeroed(brightnessSelective, SAMPLE_TABLE_SIZE);
    // Allocated last, so isAllocated(), which tests this table alone, implies that the others
    // succeeded. It takes 2048 x 2048 x 4 bytes = 16 MB.
    ok = ok && allocateZeroed(maskTone, size_t(PP_MASK_TABLE_SIZE) * PP_MASK_TABLE_SIZE);
    if (!ok)
        freeAll();
    return ok;
}

bool processingTables_t::allocateVignetteProfile(int count)
{
    // The old profile goes first, so a failure leaves a null profile with count 0.
    freeVignetteProfile();
    if (count <= 0)
        return false;
    if (!allocateZeroed(vignette, size_t(count)))
        return false;
    vignetteCount = count;
    return true;
}

void processingTables_t::freeVignetteProfile()
{
    vignette.reset();
    vignetteCount = 0;
}

void processingTables_t::freeAll()
{
    for (auto &table : curveLut)
        table.reset();
    for (auto &table : histograms)
        table.reset();
    for (auto &table : cumulative)
        table.reset();
    for (auto &table : channelLut)
        table.reset();
    maskTone.reset();
    // A later allocation starts at zero, so the strength of the old contents must not match any
    // more.
    maskToneStrength = std::numeric_limits<double>::quiet_NaN();
    maskWeight.reset();
    hueSelective.reset();
    brightnessSelective.reset();
    freeVignetteProfile();
}

void processingTables_t::release()
{
    for (auto &table : curveLut)
        releaseZeroedPages(table.get());
    for (auto &table : histograms)
        releaseZeroedPages(table.get());
    for (auto &table : cumulative)
        releaseZeroedPages(table.get());
    for (auto &table : channelLut)
        releaseZeroedPages(table.get());
    releaseZeroedPages(maskTone.get());
    // The table keeps its address but loses its contents, so it has to count as unfilled.
    maskToneStrength = std::numeric_limits<double>::quiet_NaN();
    releaseZeroedPages(maskWeight.get());
    releaseZeroedPages(hueSelective.get());
    releaseZeroedPages(brightnessSelective.get());
    releaseZeroedPages(vignette.get());
}

// Tables not allocated are attached as null, and precalculated is left for the caller to handle.
void processingTables_t::attach(processingParams_t *params) const
{
    for (int i = 0; i < PP_CURVE_COUNT; ++i)
        params->curveLut[i] = curveLut[i].get();
    for (int i = 0; i < 4; ++i) {
        params->histograms[i] = histograms[i].get();
        params->cumulative[i] = cumulative[i].get();
    }
    for (int i = 0; i < 3; ++i)
        params->channelLut[i] = channelLut[i].get();
    params->maskToneTable = maskTone.get();
    params->maskWeightTable = maskWeight.get();
    params->hueSelectiveTable = hueSelective.get();
    params->brightnessSelectiveTable = brightnessSelective.get();
    params->vignetteProfile = vignette.get();
    params->vignetteProfileCount = vignetteCount;
}
