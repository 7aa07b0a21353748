#ifndef HDRMERGE_H
#define HDRMERGE_H

// The per-pixel HDR merge. generateHDRworker::generateHDR_core cuts the image
// into chunks, points one _HDRgeneration_threadParams_t per task at the chunk's
// pixels and runs mergeChunk on the thread pool.
//
// Layout: photos are interleaved 16-bit RGB (0..65535), the output interleaved
// 32-bit float RGB; Smart Merge masks are one 16-bit value per pixel, anti-ghost
// masks one byte per pixel (0 = photo not used there, 255 = fully used). Record
// pointers address the task's first pixel. Tables hold 65536 doubles indexed by a
// 16-bit sample; the confidence tables hold 4096 doubles.

#include <QtGlobal>

class processingProject;

constexpr int HDR_MAX_PHOTOS = 100;

// Photos far apart in exposure leave a range of light where no photo is both
// unclipped and inside its usable range: the brighter ones are clipped, the
// darker one is below its lowLevel. There the weight tables give the clipped
// samples a small weight and the dark one none, so the merge showed the
// clipped value, flat, and jumped to the dark photo's value where that one
// crossed lowLevel: within a few 8-bit levels, which the JPEG noise turned
// into a ragged contour. Where the table weights of a pixel's unclipped
// samples add up to less than HDR_GAP_WEIGHT (fully below HDR_GAP_FULL,
// smoothly in between) the merge weighs its samples as the light they show
// deserves:
// - a sample below lowLevel is still the scene's light, only noisier: its
//   weight rises (with the fourth power of the sample, as near-black samples
//   say little) to HDR_DARK_WEIGHT at lowLevel and falls back to 0 at
//   (1 + HDR_DARK_TAIL) x lowLevel, wherever the table's entry is smaller;
// - a sample whose brightest channel is above HDR_CLIP_KNEE only says that
//   the light was at least that bright (it counts as clipped in that sum by
//   the same share): its weight fades smoothly down to
//   HDR_CLIPPED_WEIGHT of itself at the top of the range (not to 0: a pixel
//   clipped in every photo keeps the table's order among them).
// Both hand-overs then follow the scene's light rather than one sample's
// noise. Everywhere, a sample that is near white as a whole (mean above
// HDR_CLIP_KNEE) weighs, as it clips, at most HDR_CLIPPED_SHARE of the
// unclipped samples' table weights (and never less than HDR_CLIPPED_WEIGHT
// of its own): leaving a gap, the clipped photos do not come back at their
// table weight while the unclipped one's is still rising. Pixels that a
// photo exposes well keep the tables' weights: an ordinary bracket merges as
// before.
constexpr double HDR_GAP_WEIGHT = 0.1;
constexpr double HDR_GAP_FULL = 0.03;
constexpr double HDR_DARK_WEIGHT = 0.02;
constexpr double HDR_DARK_TAIL = 0.5;
constexpr int HDR_CLIP_KNEE = 250 * 257;
constexpr double HDR_CLIPPED_WEIGHT = 1e-4;
constexpr double HDR_CLIPPED_SHARE = 0.1;
constexpr int HDR_CONFIDENCE_ENTRIES = 4096;

// What the merge reads of one photo of the list.
struct hdrMergePhoto_t {
    bool included = false;
    double evLn = 0.0;
    double evlFix = 0.0;
    const double *mergeBuffer = nullptr;   // 65536 weights
    quint16 lowLevel = 0;
    quint16 highLevel = 65535;
    // Per-channel confidence tables of masked pixels (R, G, B), or null for the
    // neutral table (every entry 1).
    const double *confidence[3] = {nullptr, nullptr, nullptr};
};

// Tables and photo data shared read-only by all tasks of one merge; built once
// before the tasks start.
struct hdrMergeTables_t {
    int photoCount = 0;
    hdrMergePhoto_t photo[HDR_MAX_PHOTOS];
    const double *responseR = nullptr;
    const double *responseG = nullptr;
    const double *responseB = nullptr;
    const double *ghostWeightTable = nullptr;
    const double *exposurePenaltyLow = nullptr;
    const double *exposurePenaltyHigh = nullptr;
    double evMinLn = 0.0;
};

struct _HDRgeneration_threadParams_t {
    processingProject *project = nullptr;  // informational; the task reads `tables`
    double exposureReference = 0.0;
    int method = 0;                        // 0 True HDR, 1 Smart Merge, 2 plain average
    bool ghostRemoval = false;
    bool ghostRemovalRepair = false;
    double smartMergeOffset = 0.0;         // (5 - strength) / 10
    qint64 start = 0;                      // index of the task's first pixel
    int count = 0;                         // pixels of the task
    int width = 0;                         // image row length
    bool noiseWeighting = false;
    const quint16 *pixels[HDR_MAX_PHOTOS] = {};
    const quint16 *smartMasks[HDR_MAX_PHOTOS] = {};
    const quint8 *ghostMasks[HDR_MAX_PHOTOS] = {};
    float *output = nullptr;               // the whole image (pixel start is written first)
    const hdrMergeTables_t *tables = nullptr;
};

// Merges the record's pixels into output. Every pixel gets a finite value.
// Stops early (leaving the rest of the chunk untouched) when hdrBreakFlag or
// abortBackgroundFlag is raised; the flags are polled at least once per image row.
// Returns the row index of the last pixel merged, or -1 when none was.
int mergeChunk(const _HDRgeneration_threadParams_t &p, double *minOut, double *maxOut);

#endif // HDRMERGE_H
