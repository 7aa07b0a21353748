/*
 * Turns a layer's settings into the tables its tone mapping looks up, so the costly powers,
 * logarithms and exponentials are computed once per table entry. The channel and mask tone tables
 * are split into ranges: each task gets its own record, reads shared inputs and writes only its
 * own entries, so no locking is needed. The weight table, colour matrix and vignette profile are
 * filled on the caller's thread. The builders read the settings as they stand, so a changed
 * setting shows only after its builder runs again, and the vignette's entry count must be set
 * before its profile is built.
 */
#include "project/toneMappingTables.h"

#include "app/debugLog.h"
#include "project/colorMaths.h"
#include "project/parallelRanges.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

void generateLUTThread(const _generateLUT_threadParams_t &p)
{
    const int last = p.entries - 1;
    for (int i = p.start; i < p.end; ++i) {
        double v;
        if (p.channel < 0) {
            v = double(i) / p.entries;
        } else {
            // The master curve comes first and its result indexes the channel's own curve, so the
            // order of the two matters.
            const int m = p.curves[0] ? p.curves[0][int(double(i) / last * last)] : i;
            const quint16 *curve = p.curves[p.channel + 1];
            // With no channel curve the master's value is used directly. At gamma 2, a value of
            // 16384 becomes about 0.25 here and about 0.5 after the power.
            v = (curve ? curve[m] : m) / 65535.0;
        }
        p.output[i] = std::pow(v, p.exponent);
    }
}

bool buildLookupTable(processingParams_t *params, int channel, int threads)
{
    if (!params || channel < 0 || channel > 2 || !params->channelLut[channel]) {
        debugLog("%s: no table for channel %d\n", "buildLookupTable", channel);
        return false;
    }
    double gamma = params->gamma;
    // Written as a negated test so that NaN is caught along with zero and negative values.
    if (!(gamma > 0.0) || !std::isfinite(gamma)) {
        debugLog("%s: invalid gamma %f, using 1\n", "buildLookupTable", gamma);
        gamma = 1.0;
    }
    _generateLUT_threadParams_t common;
    common.channel = channel;
    common.output = params->channelLut[channel];
    common.exponent = 1.0 / gamma;
    for (int c = 0; c < PP_CURVE_COUNT; ++c)
        common.curves[c] = params->curveLut[c];
    parallelRanges(SAMPLE_TABLE_SIZE, threads,
                   [&](range_t r) {
                       _generateLUT_threadParams_t p = common;
                       p.start = int(r.first);
                       p.end = int(r.end);
                       return p;
                   },
                   generateLUTThread);
    return true;
}

bool buildLookupTables(processingParams_t *params, int threads)
{
    if (!params)
        return false;
    bool built = true;
    for (int c = 0; c < 3; ++c) {
        // A table depends on the master curve, the gamma and its own curve
        // (none counting as identity): equal curves give equal tables.
        const quint16 *curve = params->curveLut[c + 1];
        int same = -1;
        for (int k = 0; k < c && same < 0; ++k) {
            // Equal pointers include two missing curves. A missing curve and a stored identity
            // curve do not match, so that table is simply computed.
            const quint16 *other = params->curveLut[k + 1];
            if (params->channelLut[k] && params->channelLut[c]
                && (other == curve
                    || (other && curve && std::memcmp(other, curve, SAMPLE_TABLE_SIZE * sizeof(quint16)) == 0)))
                same = k;
        }
        // Channels may share one table, which is then already filled and needs no copy.
        if (same >= 0 && params->channelLut[same] != params->channelLut[c])
            std::memcpy(params->channelLut[c], params->channelLut[same], SAMPLE_TABLE_SIZE * sizeof(double));
        else if (same < 0)
            built = buildLookupTable(params, c, threads) && built;
    }
    return built;
}

void generateTMtableThread(const _generateTMtable_threadParams_t &p)
{
    const int N = p.size;
    for (int r = p.firstRow; r < p.lastRow; ++r) {
        const double level = double(r) / N;
        // The exponent is 1 in the middle row and grows towards both ends. With strength 0.6 and c
        // = 0.5, row 1536 of 2048 has b of about 2 and gives 0.25, while row 512 gives 0.75.
        const double b = std::pow(10.0, std::fabs(level * 2.0 - 1.0) * p.strength);
        float *row = p.output + size_t(r) * N;
        if (level >= 0.5) {
            for (int j = 0; j < N; ++j)
                row[j] = float(std::exp(b * p.logC[j]));
        } else {
            for (int j = 0; j < N; ++j)
                row[j] = float(1.0 - std::exp(b * p.log1mC[j]));
        }
    }
}

double maskToneTableStrength(const processingParams_t &params)
{
    return 0.6 * std::max(params.maskHighlights, params.maskShadows);
}

bool buildMaskToneTable(processingParams_t *params, int threads)
{
    if (!params || !params->maskToneTable) {
        debugLog("%s: no mask tone table\n", "buildMaskToneTable");
        return false;
    }
    const int N = PP_MASK_TABLE_SIZE;
    const std::vector<range_t> ranges = splitRanges(N, threads);
    // Every task gets its own logarithm tables.
    std::vector<std::vector<double>> logs(ranges.size() * 2, std::vector<double>(size_t(N)));
    std::vector<_generateTMtable_threadParams_t> records;
    for (size_t k = 0; k < ranges.size(); ++k) {
        std::vector<double> &logC = logs[2 * k];
        std::vector<double> &log1mC = logs[2 * k + 1];
        for (int j = 0; j < N; ++j) {
            // With 2048 entries c runs from 1/2049 to 2048/2049, never 0 or 1, so both logarithms
            // stay finite.
            const double c = (j + 1) / 2049.0;
            logC[size_t(j)] = std::log(c);
            log1mC[size_t(j)] = std::log(1.0 - c);
        }
        _generateTMtable_threadParams_t p;
        p.output = params->maskToneTable;
        p.logC = logC.data();
        p.log1mC = log1mC.data();
        p.strength = maskToneTableStrength(*params);
        p.firstRow = int(ranges[k].first);
        p.lastRow = int(ranges[k].end);
        p.size = N;
        records.push_back(p);
    }
    runThreadRecords(records, generateTMtableThread);
    return true;
}

bool buildMaskWeightTable(processingParams_t *params)
{
    if (!params || !params->maskWeightTable) {
        debugLog("%s: no mask weight table\n", "buildMaskWeightTable");
        return false;
    }
    // Equal settings give t = 0.5 and depth 0, hence a weight of 1 everywhere. Highlights 1 with
    // shadows 0 give t = 1, and the weight falls from 1 at h = 0.875 to about 0.09 at h = 0.
    const double t = (params->maskHighlights - params->maskShadows + 1.0) * 0.5;
    double centre, depth;
    if (t < 0.5) {
        centre = 0.125;
        depth = 1.0 - 2.0 * t;
    } else {
        centre = 0.875;
        depth = (t - 0.5) * 2.0;
    }
    for (int i = 0; i < PP_MASK_TABLE_SIZE; ++i) {
        const double h = i / 2048.0;
        double v;
        if ((t < 0.5 && h < centre) || (t >= 0.5 && h > centre)) {
            v = 1.0;
        } else {
            v = 1.0 - depth + depth * std::exp(-(h - centre) * (h - centre) / 0.32);
            v = std::min(std::max(v, 0.0), 1.0);
        }
        params->maskWeightTable[i] = v;
    }
    return true;
}

void updateColorMatrix(processingParams_t *params)
{
    if (!params)
        return;
    colorMatrix::identity(params->colorMatrix);
    if (params->saturationActive)
        colorMatrix::saturate(params->colorMatrix, float(params->saturation));
    // A hue setting of 1 means no rotation; 1.5 turns by 90 degrees.
    if (params->colorAdjustActive)
        colorMatrix::hueRotate(params->colorMatrix, float((params->hue - 1.0) * 180.0));
}

int vignetteProfileCountFor(int width, int height)
{
    const qint64 w = std::max(width, 0), h = std::max(height, 0);
    // Ten entries per pixel of the half diagonal: 6000 x 4000 gives 36065.
    const double count = (std::sqrt(double((w * w) / 4 + (h * h) / 4)) + 1.0) * 10.0;
    return int(std::min(count, 2.0e9));
}

bool buildVignetteProfile(processingParams_t *params)
{
    if (!params || !params->vignetteProfile || params->vignetteProfileCount <= 0)
        return false;
    const int count = params->vignetteProfileCount;
    const double s = params->vignetteSmoothness * 0.5;
    const double g = s * s * s * s;
    const double l = params->vignetteSize / 3.0 + 2.0 / 3.0;
    const double amount = params->vignetteAmount;
    for (int i = 0; i < count; ++i) {
        const double u = double(i) / count;
        // The 0.001 keeps the divisor above zero at smoothness 0. At u = l the exponential is 1,
        // so the curve meets the flat outer part without a step.
        double v = 1.0 - std::exp(-(u - l) * (u - l) / (g + 0.001)) * amount;
        if (u > l)
            v = 1.0 - amount;
        params->vignetteProfile[i] = std::min(std::max(v, 0.0), 2.0);
    }
    return true;
}
