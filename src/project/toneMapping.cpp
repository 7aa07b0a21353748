#include "project/toneMapping.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "platform/resourceShortage.h"
#include "platform/vectorState.h"
#include "project/colorMaths.h"
#include "project/parallelRanges.h"
#include "project/tableSizes.h"
#include "project/unitPower.h"

#include <algorithm>
#include <numeric>
#include <immintrin.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The single-precision 1e-5 below which a colour counts as black.
constexpr double BLACK_LIMIT = 9.999999747378752e-6;

// Clamp to 0..1 that also maps NaN to 0, so a bad value never becomes an index.
inline double clamp01(double v)
{
    if (!(v > 0.0))
        return 0.0;
    return v < 1.0 ? v : 1.0;
}

inline int tableIndex(double v, int last)
{
    return int(clamp01(v) * last);
}

// Per-task constants derived once from the record and the settings.
struct derived_t
{
    int halfW = 0, halfH = 0;
    double f = 0.0;
    double radiusX = 1.0, radiusY = 1.0, superExp = 2.0;
    double blackThreshold = 0.0, blackWidth = 0.0;
    double micro = 0.0;
    double compressionExp = 1.0;
    double shadowExp = 1.0;
    double clipBlack = 0.0, clipScale = 1.0;
    bool vignette = false;
    bool selective = false;
};

// Whether a selective-saturation table holds anything but zeros.
bool changesSomething(const double *table)
{
    if (!table)
        return false;
    for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i) {
        if (table[i] != 0.0)
            return true;
    }
    return false;
}

derived_t deriveConstants(const toneMapping_threadParams_t &p)
{
    const processingParams_t &s = *p.params;
    derived_t d;
    d.halfW = p.fullWidth / 2;
    d.halfH = p.fullHeight / 2;
    const double halfDiag = std::sqrt(double(d.halfW) * d.halfW + double(d.halfH) * d.halfH);
    d.f = std::trunc(halfDiag / std::sqrt(2.0));
    const double r = std::fabs(s.vignetteRoundness);
    d.radiusX = std::trunc((1.0 - r) * d.halfW + d.f * r);
    d.radiusY = std::trunc((1.0 - r) * d.halfH + d.f * r);
    if (!(d.radiusX >= 1.0))
        d.radiusX = 1.0;
    if (!(d.radiusY >= 1.0))
        d.radiusY = 1.0;
    d.superExp = r * r * r * r * 10.0 + 2.0;

    const double median = std::min(std::max(p.hdrMedian, 0.001), 0.9);
    const double correction = p.lcCorrection > 0.0 ? p.lcCorrection : 1.0;
    const double blackness = std::max(s.lcBlackness, 0.0);
    d.blackThreshold = blackness * 0.5 * std::sqrt(median);
    const double bw = std::pow(blackness, 0.8) * 0.15 * std::sqrt(median);
    d.blackWidth = bw * bw;
    d.micro = s.lcMicro * 0.25;
    const double c = s.compression > 0.0 ? s.compression : 1.0;
    d.compressionExp = s.lcEnabled ? 1.0 / (c * (1.0 - s.lcStrength) + c * s.lcStrength * 0.5)
                                   : 1.0 / c;
    if (!std::isfinite(d.compressionExp))
        d.compressionExp = 1.0;
    d.shadowExp = std::log(correction * 0.25) / std::log(median);

    const double range = s.whitePointValue - s.blackPointValue;
    d.clipBlack = s.blackPointValue;
    d.clipScale = std::fabs(range) > 1e-9 ? 1.0 / range : 1e9;
    d.vignette = s.vignetteEnabled && s.vignetteAmount != 0.0 && s.vignetteProfile
                 && s.vignetteProfileCount > 0;
    return d;
}

} // namespace

toneMappingLayerFacts_t toneMappingLayerFacts(const processingParams_t &s)
{
    toneMappingLayerFacts_t f;
    // A table of zeros changes nothing (the factor is 1 + 0): with both
    // tables so, the step and its two lookups per pixel are left out.
    f.selective = s.saturationActive
                  && ((s.hueSelectiveSet && changesSomething(s.hueSelectiveTable))
                      || (s.brightnessSelectiveSet && changesSomething(s.brightnessSelectiveTable)));
    for (int c = 0; c < 3; ++c)
        f.lut[c] = s.channelLut[c];
    // Equal curves (the usual case: no colour curve) are read from one table,
    // a third of the memory the lookups keep in the caches.
    if (s.channelLut[0] && s.channelLut[1] && s.channelLut[2]) {
        for (int c = 1; c < 3; ++c) {
            if (f.lut[c] != f.lut[0] && std::memcmp(f.lut[c], f.lut[0], SAMPLE_TABLE_SIZE * sizeof(double)) == 0)
                f.lut[c] = f.lut[0];
        }
    }
    return f;
}

namespace {

inline double hueOf(double R, double G, double B, double mx, double mn)
{
    const double span = mx - mn;
    if (std::fabs(span) < 1e-5 || mx == 0.0)
        return 0.0;
    double hue;
    if (R == mn)
        hue = (3.0 - (G - B) / span) * 60.0;
    else if (G == mn)
        hue = (5.0 - (B - R) / span) * 60.0;
    else
        hue = (1.0 - (R - G) / span) * 60.0;
    if (hue >= 3600.0)
        hue -= std::floor(hue / 360.0) * 360.0;
    while (hue >= 360.0)
        hue -= 360.0;
    return hue;
}

// Pixels between the sampled ones of a coarse pass copy the sampled pixel.
inline void copySampledPixel(const toneMapping_threadParams_t &p, qint64 i, int x, int y, int step)
{
    const qint64 from = qint64(y - y % step) * p.width + (x - x % step);
    if (p.output8) {
        p.output8[i * 3] = p.output8[from * 3];
        p.output8[i * 3 + 1] = p.output8[from * 3 + 1];
        p.output8[i * 3 + 2] = p.output8[from * 3 + 2];
    } else if (p.output16) {
        p.output16[i * 3] = p.output16[from * 3];
        p.output16[i * 3 + 1] = p.output16[from * 3 + 1];
        p.output16[i * 3 + 2] = p.output16[from * 3 + 2];
    }
}

// The mask's tone table for the pixel's mask luminance, blended by the
// weight of the pixel's own luminance.
inline void applyMaskTone(double &R, double &G, double &B, qint64 i, const toneMapping_threadParams_t &p,
                          const processingParams_t &s)
{
    const double w =
        s.maskWeightTable[tableIndex(LUMINANCE_R * R + LUMINANCE_G * G + LUMINANCE_B * B, PP_MASK_TABLE_SIZE - 1)];
    const float *row = s.maskToneTable + size_t(p.maskLuminance[i] / 32) * PP_MASK_TABLE_SIZE;
    R = row[tableIndex(R, PP_MASK_TABLE_SIZE - 1)] * w + (1.0 - w) * R;
    G = row[tableIndex(G, PP_MASK_TABLE_SIZE - 1)] * w + (1.0 - w) * G;
    B = row[tableIndex(B, PP_MASK_TABLE_SIZE - 1)] * w + (1.0 - w) * B;
}

// Saturation by brightness and by hue (the selective curves).
inline void applySelectiveSaturation(double &R, double &G, double &B, const processingParams_t &s)
{
    const double lum = LUMINANCE_R * R + LUMINANCE_G * G + LUMINANCE_B * B;
    const double mx = std::max(R, std::max(G, B));
    const double mn = std::min(R, std::min(G, B));
    const double hue = hueOf(R, G, B, mx, mn);
    const double b = 1.0
                     + (s.brightnessSelectiveSet && s.brightnessSelectiveTable
                            ? s.brightnessSelectiveTable[tableIndex(mx, 65535)]
                            : 0.0);
    const double h = 1.0
                     + (s.hueSelectiveSet && s.hueSelectiveTable
                            ? s.hueSelectiveTable[tableIndex(hue / 360.0, 65535)]
                            : 0.0);
    R = b * (h * R + (1.0 - h) * lum) + (1.0 - b) * lum;
    G = b * (h * G + (1.0 - h) * lum) + (1.0 - b) * lum;
    B = b * (h * B + (1.0 - h) * lum) + (1.0 - b) * lum;
}

// The vignette's gain at the pixel's place in the full image.
inline double vignetteGain(int x, int y, const toneMapping_threadParams_t &p, const processingParams_t &s,
                           const derived_t &d)
{
    const double fx = std::trunc(x / p.scale + p.offsetX) - d.halfW;
    const double fy = std::trunc(y / p.scale + p.offsetY) - d.halfH;
    double q;
    if (s.vignetteRoundness >= 0.0) {
        q = (fx / d.radiusX) * (fx / d.radiusX) + (fy / d.radiusY) * (fy / d.radiusY);
    } else {
        q = std::pow(std::fabs(fx / std::max(d.halfW, 1)), d.superExp)
            + std::pow(std::fabs(fy / std::max(d.halfH, 1)), d.superExp);
    }
    double kk = std::trunc(std::sqrt(q) * d.f * 10.0);
    if (!(kk >= 0.0))
        kk = 0.0;
    const int k = int(std::min(kk, double(s.vignetteProfileCount - 1)));
    return s.vignetteProfile[k];
}

// ---- The pixels, a block at a time ----
//
// toneMappingThread renders its range in blocks of BLOCK pixels. The steps
// that are plain arithmetic run over the whole block, several pixels per
// vector (two doubles with SSE2, four with AVX2); every pixel goes through
// the same operations in the same order and precision as when the pixels
// were rendered one by one, so the output is the same to the bit whatever
// the vector width. The two powers of the luminance go through the vector
// pow of project/unitPower.h (its plain or AVX2 version to match); exp and
// the table lookups run pixel by pixel between those steps.

constexpr int BLOCK = 128;

#define TM_INLINE inline __attribute__((always_inline))

// The helpers below pass vectors by value; they are always inlined, so no
// call ever passes a four-double vector outside an AVX2 function.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

template <class V>
constexpr int lanesOf = int(sizeof(V) / sizeof(double));

template <class V>
TM_INLINE V vload(const double *from)
{
    V v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

template <class V>
TM_INLINE void vstore(double *to, const V &v)
{
    std::memcpy(to, &v, sizeof v);
}

template <class V>
TM_INLINE V splat(double value)
{
    V v;
    for (int k = 0; k < lanesOf<V>; ++k)
        v[k] = value;
    return v;
}

// clamp01 of every lane (NaN becomes 0).
template <class V>
TM_INLINE V clamp01v(const V &v)
{
    const V zero = splat<V>(0.0), one = splat<V>(1.0);
    const V below = v < one ? v : one;
    return v > zero ? below : zero;
}

// The rendered pixels of a block, packed, as columns of doubles.
struct alignas(32) block_t
{
    double R[BLOCK], G[BLOCK], B[BLOCK];
    double Y[BLOCK], cx[BLOCK], cy[BLOCK];
    double fine[BLOCK], medium[BLOCK], coarse[BLOCK]; // the maps' 16-bit values, then fine / 65535
    double M[BLOCK], N[BLOCK], L[BLOCK];
    double detail[BLOCK];
    qint64 index[BLOCK];
    int x[BLOCK], y[BLOCK];
};

// Everything a block needs, fixed for the task.
struct taskSetup_t
{
    const toneMapping_threadParams_t *p = nullptr;
    const processingParams_t *s = nullptr;
    derived_t d;
    bool lc = false, mask = false, channelCurves = false, collect = false;
    const double *lut[3] = {};
    // Local contrast: the medium map blended with the fine (range below 0.5)
    // or the coarse one by t.
    bool lcFromFine = false;
    double lcT = 0.0, lcOneMinusT = 1.0;
    double highlights = 0.0, oneMinusHighlights = 1.0;
    double shadows = 0.0, oneMinusShadows = 1.0;
    double strength = 0.0, oneMinusStrength = 1.0;
    double oneMinusMicro = 1.0;
    // Y^shadowExp and Y^compressionExp over a block.
    unitPower_t shadowPower, compressionPower;
    double matrix[4][3] = {};
    double detailScale = 0.0; // sharpness x 2 x detailFactor
};

taskSetup_t setupTask(const toneMapping_threadParams_t &p)
{
    const processingParams_t &s = *p.params;
    taskSetup_t t;
    t.p = &p;
    t.s = &s;
    t.d = deriveConstants(p);
    const toneMappingLayerFacts_t facts = p.facts ? *p.facts : toneMappingLayerFacts(s);
    t.d.selective = facts.selective;
    t.collect = p.histLuminance && p.histRed && p.histGreen && p.histBlue;
    t.lc = s.lcEnabled && p.localFine && p.localMedium && p.localCoarse;
    t.mask = s.maskEnabled && p.maskLuminance && s.maskToneTable && s.maskWeightTable;
    t.channelCurves = s.channelLut[0] && s.channelLut[1] && s.channelLut[2];
    for (int c = 0; c < 3; ++c)
        t.lut[c] = facts.lut[c];
    t.lcFromFine = s.lcRange < 0.5;
    t.lcT = t.lcFromFine ? (0.5 - s.lcRange) * 2.0 : (s.lcRange - 0.5) * 2.0;
    t.lcOneMinusT = 1.0 - t.lcT;
    t.highlights = s.lcHighlights;
    t.oneMinusHighlights = 1.0 - s.lcHighlights;
    t.shadows = s.lcShadows;
    t.oneMinusShadows = 1.0 - s.lcShadows;
    t.strength = s.lcStrength;
    t.oneMinusStrength = 1.0 - s.lcStrength;
    t.oneMinusMicro = 1.0 - t.d.micro;
    t.shadowPower = unitPower_t(t.d.shadowExp);
    t.compressionPower = unitPower_t(t.d.compressionExp);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c)
            t.matrix[r][c] = s.colorMatrix[r][c];
    }
    t.detailScale = s.sharpness * 2.0 * p.detailFactor;
    return t;
}

// The column of a block raised to a power, by the version of the vector pow
// that matches the kernel's (plain or AVX2).
template <class V>
TM_INLINE void powerStep(const unitPower_t &power, const double *from, double *to, int n)
{
    if constexpr (lanesOf<V> == 4)
        power.applyAvx2(from, to, n);
    else
        power.applyPlain(from, to, n);
}

// White balance (temperature and tint multipliers) weighted away from the
// brightest colours, keeping the luminance.
template <class V>
TM_INLINE void adjustColorStep(block_t &b, int n, const taskSetup_t &t)
{
    const double *m = t.s->rgbMultipliers;
    const V one = splat<V>(1.0), limit = splat<V>(1e-4);
    for (int j = 0; j < n; j += lanesOf<V>) {
        V R = vload<V>(b.R + j), G = vload<V>(b.G + j), B = vload<V>(b.B + j);
        const V F = LUMINANCE_R * R + LUMINANCE_G * G + LUMINANCE_B * B;
        const V F2 = F * F, F4 = F2 * F2, F8 = F4 * F4;
        const V k = F8 * F4 * F2 * F; // F^15
        R = R * k + R * (1.0 - k) * m[0];
        G = G * k + G * (1.0 - k) * m[1];
        B = B * k + B * (1.0 - k) * m[2];
        const V J = LUMINANCE_R * R + LUMINANCE_G * G + LUMINANCE_B * B;
        const V q = F / J;
        const auto keep = J > limit;
        R = keep ? R * q : R;
        G = keep ? G * q : G;
        B = keep ? B * q : B;
        vstore(b.R + j, one < R ? one : R);
        vstore(b.G + j, one < G ? one : G);
        vstore(b.B + j, one < B ? one : B);
    }
}

// The luminance and the chromaticity (XYZ) of the pixels.
template <class V>
TM_INLINE void luminanceStep(block_t &b, int n)
{
    const V zero = splat<V>(0.0), blackLimit = splat<V>(BLACK_LIMIT);
    for (int j = 0; j < n; j += lanesOf<V>) {
        const V R = vload<V>(b.R + j), G = vload<V>(b.G + j), B = vload<V>(b.B + j);
        V Y = SRGB_Y_R * R + SRGB_Y_G * G + SRGB_Y_B * B;
        const V X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
        const V Z = 0.0193339 * R + 0.119192 * G + 0.9503041 * B;
        const V S = X + Y + Z;
        const auto lit = S > blackLimit;
        vstore(b.cx + j, lit ? X / S : zero);
        vstore(b.cy + j, lit ? Y / S : zero);
        Y = lit ? Y : zero;
        vstore(b.Y + j, Y > zero ? Y : zero);
    }
}

// Local contrast, first part: the map value M the luminance is pulled to.
template <class V>
TM_INLINE void localMapStep(block_t &b, int n, const taskSetup_t &t)
{
    const double *other = t.lcFromFine ? b.fine : b.coarse;
    for (int j = 0; j < n; j += lanesOf<V>) {
        const V fine = vload<V>(b.fine + j) / 65535.0;
        const V medium = vload<V>(b.medium + j) / 65535.0;
        const V blend = t.lcFromFine ? fine : vload<V>(other + j) / 65535.0;
        V M = t.lcOneMinusT * medium + t.lcT * blend;
        M = fine > M ? 0.25 * fine + 0.75 * M : M;
        vstore(b.fine + j, fine);
        vstore(b.M + j, M);
    }
}

// Local contrast, last part: highlights, shadows, strength and micro
// contrast from Y, M and N = Y^shadowExp; leaves the new luminance in Y.
template <class V>
TM_INLINE void localMixStep(block_t &b, int n, const taskSetup_t &t)
{
    const V one = splat<V>(1.0), highlight = splat<V>(0.75);
    const double micro = t.d.micro;
    for (int j = 0; j < n; j += lanesOf<V>) {
        const V Y = vload<V>(b.Y + j), N = vload<V>(b.N + j), fine = vload<V>(b.fine + j);
        V M = vload<V>(b.M + j);
        // pow40(Y) by squaring: Y^40 = (Y^5)^8.
        const V y2 = Y * Y;
        V y40 = y2 * y2 * Y;
        y40 *= y40;
        y40 *= y40;
        y40 = y40 * y40;
        const V lifted = M * (y40 + 1.0);
        M = Y > highlight ? (lifted < one ? lifted : one) : M;
        const V Q = ((1.0 - N) * M + N) * t.oneMinusHighlights + M * t.highlights;
        const V O0 = (N * Q * t.shadows + t.oneMinusShadows * Q) * t.strength + t.oneMinusStrength * Y;
        const V O = O0 < one ? O0 : one;
        const V v = ((1.0 - (1.0 - fine) * (1.0 - O)) * O + fine * O * (1.0 - O)) * micro + t.oneMinusMicro * O;
        vstore(b.Y + j, clamp01v(v));
    }
}

// The compressed luminance L back to RGB with the pixel's chromaticity.
template <class V>
TM_INLINE void toRgbStep(block_t &b, int n)
{
    const V zero = splat<V>(0.0), blackLimit = splat<V>(BLACK_LIMIT);
    for (int j = 0; j < n; j += lanesOf<V>) {
        const V L = vload<V>(b.L + j), cx = vload<V>(b.cx + j), cy = vload<V>(b.cy + j);
        const V X2 = L * cx / cy;
        const V Z2 = (1.0 - cx - cy) * L / cy;
        const auto dark = cy < blackLimit;
        vstore(b.R + j, dark ? zero : clamp01v(3.2404542 * X2 - 1.5371385 * L - 0.4985314 * Z2));
        vstore(b.G + j, dark ? zero : clamp01v(-0.969266 * X2 + 1.8760108 * L + 0.041556 * Z2));
        vstore(b.B + j, dark ? zero : clamp01v(0.0556434 * X2 - 0.2040259 * L + 1.0572252 * Z2));
    }
}

// The saturation and hue matrix (row vector times matrix, last row offsets),
// then the sharpening detail.
template <class V>
TM_INLINE void matrixStep(block_t &b, int n, const taskSetup_t &t, bool detail)
{
    const double(*m)[3] = t.matrix;
    for (int j = 0; j < n; j += lanesOf<V>) {
        const V R = vload<V>(b.R + j), G = vload<V>(b.G + j), B = vload<V>(b.B + j);
        V r2 = R * m[0][0] + G * m[1][0] + B * m[2][0] + m[3][0];
        V g2 = R * m[0][1] + G * m[1][1] + B * m[2][1] + m[3][1];
        V b2 = R * m[0][2] + G * m[1][2] + B * m[2][2] + m[3][2];
        if (detail) {
            const V dd = t.detailScale * vload<V>(b.detail + j) / 32767.0;
            r2 += dd;
            g2 += dd;
            b2 += dd;
        }
        vstore(b.R + j, r2);
        vstore(b.G + j, g2);
        vstore(b.B + j, b2);
    }
}

// The clip points (not in a statistics pass), then 0..1.
template <class V>
TM_INLINE void clipStep(block_t &b, int n, const taskSetup_t &t)
{
    const double black = t.d.clipBlack, scale = t.d.clipScale;
    for (int j = 0; j < n; j += lanesOf<V>) {
        V R = vload<V>(b.R + j), G = vload<V>(b.G + j), B = vload<V>(b.B + j);
        if (!t.collect) {
            R = (R - black) * scale;
            G = (G - black) * scale;
            B = (B - black) * scale;
        }
        vstore(b.R + j, clamp01v(R));
        vstore(b.G + j, clamp01v(G));
        vstore(b.B + j, clamp01v(B));
    }
}

// The n rendered pixels of a block, from their inputs in b to the output.
template <class V>
TM_INLINE void renderBlock(block_t &b, int n, const taskSetup_t &t)
{
    const toneMapping_threadParams_t &p = *t.p;
    const processingParams_t &s = *t.s;
    const derived_t &d = t.d;
    // The vector steps run over whole vectors; the lanes past n hold values
    // of earlier pixels (or zeros) and are never stored.
    const int lanes = (n + lanesOf<V> - 1) / lanesOf<V> * lanesOf<V>;

    if (s.colorAdjustActive)
        adjustColorStep<V>(b, lanes, t);
    luminanceStep<V>(b, lanes);
    if (t.lc) {
        localMapStep<V>(b, lanes, t);
        if (d.blackThreshold > 0.0) {
            for (int j = 0; j < n; ++j) {
                if (d.blackThreshold > b.Y[j]) {
                    const double dy = b.Y[j] - d.blackThreshold;
                    const double g = std::min(1.0, std::exp(-dy * dy / (2.0 * d.blackWidth)));
                    b.Y[j] *= g;
                    b.M[j] *= g;
                }
            }
        }
        if (d.shadowExp == 1.0) {
            std::memcpy(b.N, b.Y, sizeof(double) * size_t(lanes));
        } else {
            powerStep<V>(t.shadowPower, b.Y, b.N, n);
        }
        localMixStep<V>(b, lanes, t);
    }
    if (d.compressionExp == 1.0) {
        std::memcpy(b.L, b.Y, sizeof(double) * size_t(lanes));
    } else {
        powerStep<V>(t.compressionPower, b.Y, b.L, n);
    }
    toRgbStep<V>(b, lanes);

    if (t.channelCurves) {
        for (int j = 0; j < n; ++j) {
            b.R[j] = t.lut[0][int(b.R[j] * 65535.0)];
            b.G[j] = t.lut[1][int(b.G[j] * 65535.0)];
            b.B[j] = t.lut[2][int(b.B[j] * 65535.0)];
        }
    }
    if (t.mask) {
        for (int j = 0; j < n; ++j)
            applyMaskTone(b.R[j], b.G[j], b.B[j], b.index[j], p, s);
    }
    if (d.selective) {
        for (int j = 0; j < n; ++j)
            applySelectiveSaturation(b.R[j], b.G[j], b.B[j], s);
    }
    matrixStep<V>(b, lanes, t, p.detail != nullptr);
    if (d.vignette) {
        for (int j = 0; j < n; ++j) {
            const double g = vignetteGain(b.x[j], b.y[j], p, s, d);
            b.R[j] *= g;
            b.G[j] *= g;
            b.B[j] *= g;
        }
    }
    clipStep<V>(b, lanes, t);

    if (t.collect) {
        for (int j = 0; j < n; ++j) {
            const double R = b.R[j], G = b.G[j], B = b.B[j];
            p.histLuminance[int((LUMINANCE_R * R + LUMINANCE_G * G + LUMINANCE_B * B) * 4095.0)]++;
            p.histRed[int(R * 4095.0)]++;
            p.histGreen[int(G * 4095.0)]++;
            p.histBlue[int(B * 4095.0)]++;
        }
    }
    if (p.output16) {
        for (int j = 0; j < n; ++j) {
            quint16 *out = p.output16 + b.index[j] * 3;
            out[0] = quint16(b.R[j] * 65535.0);
            out[1] = quint16(b.G[j] * 65535.0);
            out[2] = quint16(b.B[j] * 65535.0);
        }
    } else if (p.output8) {
        for (int j = 0; j < n; ++j) {
            quint8 *out = p.output8 + b.index[j] * 3;
            out[0] = quint8(b.R[j] * 255.0);
            out[1] = quint8(b.G[j] * 255.0);
            out[2] = quint8(b.B[j] * 255.0);
        }
    }
}

void renderBlockPlain(block_t &b, int n, const taskSetup_t &t)
{
    renderBlock<v2d>(b, n, t);
}

__attribute__((target("avx2"))) void renderBlockAvx2(block_t &b, int n, const taskSetup_t &t)
{
    renderBlock<v4d>(b, n, t);
    // Leaves the upper halves unused (platform/vectorState.h): GCC adds this
    // itself only from -O2 on.
    _mm256_zeroupper();
}

} // namespace

namespace {

// The block of n pixels from index first, all of them taken, as the general
// gathering loop of toneMappingThread takes them: a non-finite sample is
// zeroed in the image too; x and y advance as there.
void gatherWholeBlock(const toneMapping_threadParams_t &p, const taskSetup_t &t, block_t &b, qint64 first, int n,
                      int &x, int &y)
{
    float *px = p.hdr + first * 3;
    // An exponent of all ones (infinite or NaN) carries into the top bit;
    // no other does. An OR of every sample is a loop the compiler vectorises.
    quint32 carries = 0;
    for (int k = 0; k < 3 * n; ++k) {
        quint32 bits;
        std::memcpy(&bits, px + k, sizeof bits);
        carries |= (bits & 0x7f800000u) + 0x00800000u;
    }
    if (carries & 0x80000000u) {
        for (int k = 0; k < 3 * n; ++k) {
            if (!std::isfinite(px[k]))
                px[k] = 0.0f;
        }
    }
    for (int k = 0; k < n; ++k) {
        b.R[k] = px[3 * k];
        b.G[k] = px[3 * k + 1];
        b.B[k] = px[3 * k + 2];
    }
    if (t.lc) {
        const quint16 *fine = p.localFine + first, *medium = p.localMedium + first, *coarse = p.localCoarse + first;
        for (int k = 0; k < n; ++k) {
            b.fine[k] = fine[k];
            b.medium[k] = medium[k];
            b.coarse[k] = coarse[k];
        }
    }
    if (p.detail) {
        const qint16 *detail = p.detail + first;
        for (int k = 0; k < n; ++k)
            b.detail[k] = detail[k];
    }
    for (int k = 0; k < n; ++k, ++x) {
        if (x == p.width) {
            x = 0;
            ++y;
        }
        b.index[k] = first + k;
        b.x[k] = x;
        b.y[k] = y;
    }
}

} // namespace

namespace {

// The pixels [p.start, p.end) of a record, with the setup of a record that
// differs from p at most in its range (t.p is that record).
taskResult_t renderRange(const toneMapping_threadParams_t &p, const taskSetup_t &t)
{
    if (!p.params || !p.hdr || p.width <= 0)
        return taskResult_t::failed;
    const processingParams_t &s = *p.params;
    const bool maskSkip = p.layerMask && p.output16 && s.layerIndex != 0;
    const int step = std::max(1, p.step);
    void (*const render)(block_t &, int, const taskSetup_t &) = avx2KernelsEnabled() ? renderBlockAvx2 : renderBlockPlain;
    block_t b;
    std::memset(&b, 0, sizeof b);
    qint64 copies[BLOCK];
    int copyX[BLOCK], copyY[BLOCK];

    // Column and row of the first pixel; advanced without a division per pixel.
    int x = int(p.start % p.width);
    int y = int(p.start / p.width);
    for (qint64 first = p.start; first < p.end; first += BLOCK) {
        const qint64 end = std::min(p.end, first + BLOCK);
        int n = 0, copyCount = 0;
        if (step == 1 && !maskSkip) {
            // Every pixel of the range (the full-size pass): the values the
            // loop below gathers, in straight loops the compiler puts in vectors.
            n = int(end - first);
            gatherWholeBlock(p, t, b, first, n, x, y);
        }
        for (qint64 i = first + n; i < end; ++i, ++x) {
            if (x == p.width) {
                x = 0;
                ++y;
            }
            if (step > 1 && (x % step || y % step)) {
                copies[copyCount] = i;
                copyX[copyCount] = x;
                copyY[copyCount] = y;
                ++copyCount;
                continue;
            }
            if (maskSkip && p.layerMask[i] == 0)
                continue;
            float *px = p.hdr + i * 3;
            for (int c = 0; c < 3; ++c) {
                if (!std::isfinite(px[c]))
                    px[c] = 0.0f;
            }
            b.R[n] = px[0];
            b.G[n] = px[1];
            b.B[n] = px[2];
            if (t.lc) {
                b.fine[n] = p.localFine[i];
                b.medium[n] = p.localMedium[i];
                b.coarse[n] = p.localCoarse[i];
            }
            if (p.detail)
                b.detail[n] = p.detail[i];
            b.index[n] = i;
            b.x[n] = x;
            b.y[n] = y;
            ++n;
        }
        if (n > 0)
            render(b, n, t);
        // The sampled pixels these copy are rendered by now (they come first).
        for (int k = 0; k < copyCount; ++k)
            copySampledPixel(p, copies[k], copyX[k], copyY[k], step);
        // 100 for every pixel index divisible by 100.
        const qint64 hundreds = (end + 99) / 100 - (first + 99) / 100;
        if (hundreds > 0)
            progressCounter.fetch_add(quint64(hundreds) * 100, std::memory_order_relaxed);
        if (!p.ignoreAbort && abortBackgroundFlag.load(std::memory_order_relaxed))
            return taskResult_t::cancelled;
    }
    return taskResult_t::done;
}

} // namespace

taskResult_t toneMappingThread(const toneMapping_threadParams_t &p)
{
    if (!p.params || !p.hdr || p.width <= 0)
        return taskResult_t::failed;
    return renderRange(p, setupTask(p));
}

taskResult_t mergeLayersThread(const mergeLayers_threadParams_t &p)
{
    if (!p.source || !p.destination)
        return taskResult_t::failed;
    const int L = std::min(std::max(p.layerIndex, 0), LAYER_COUNT - 1);
    double opacity[LAYER_COUNT];
    for (int k = 0; k < LAYER_COUNT; ++k)
        opacity[k] = std::min(std::max(p.opacities[k], 0.0), 1.0);

    for (qint64 i = p.start; i < p.end; ++i) {
        double a = 0.0, sum = 0.0;
        for (int k = 1; k < LAYER_COUNT; ++k) {
            if (!p.masks[k])
                continue;
            const double v = p.masks[k][i] * opacity[k];
            a = std::max(a, v);
            sum += v;
        }
        const quint16 *src = p.source + i * 3;
        quint16 *dst = p.destination + i * 3;
        if (p.accumulated) {
            // Final pass: the upper layers cover the base by their largest weight.
            const double dd = 1.0 - a / 255.0;
            const quint16 *acc = p.accumulated + i * 3;
            for (int c = 0; c < 3; ++c)
                dst[c] = quint16(std::min(65535.0, src[c] * dd + acc[c] * (1.0 - dd)));
        } else if (sum > 0.0 && p.masks[L]) {
            // Where no layer covers the pixel (sum 0) nothing is accumulated;
            // the final pass gives the accumulated value weight 0 there.
            const double wt = p.masks[L][i] * opacity[L] / sum;
            for (int c = 0; c < 3; ++c)
                dst[c] = quint16(std::min(65535.0, src[c] * wt + dst[c]));
        }
        if (!p.ignoreAbort && (i & 1023) == 0 && abortBackgroundFlag.load(std::memory_order_relaxed))
            return taskResult_t::cancelled;
    }
    return taskResult_t::done;
}

namespace {

int taskCount(int threads)
{
    return std::min(std::max(threads, 1), TM_MAX_TASKS);
}

} // namespace

taskResult_t toneMapFull(const toneMappingFullJob_t &job)
{
    const qint64 total = qint64(job.width) * job.height;
    if (total <= 0 || !job.hdr || !job.output) {
        debugLog("%s: nothing to tone map\n", "toneMapFull");
        return taskResult_t::failed;
    }
    if (!job.layers[0]) {
        debugLog("%s: the base layer is missing\n", "toneMapFull");
        return taskResult_t::failed;
    }
    for (int k = 0; k < LAYER_COUNT; ++k) {
        if (job.layers[k] && !job.layers[k]->precalculated) {
            debugLog("%s: Trying to tonemap using invalid tone mapping settings (not "
                     "precalculated)\n",
                     "toneMapFull");
            return taskResult_t::failed;
        }
    }
    const int n = taskCount(job.threads);
    std::unique_ptr<quint16[]> accumulation;
    if (job.layersOn) {
        accumulation.reset(newLargeArray<quint16>(size_t(total) * 3, "toneMapFull", true));
        if (!accumulation)
            return taskResult_t::failed;
    }

    toneMapping_threadParams_t common;
    common.total = total;
    common.fullWidth = common.width = job.width;
    common.fullHeight = common.height = job.height;
    common.hdrMedian = job.hdrMedian;
    common.lcCorrection = job.lcCorrection;
    common.hdr = job.hdr;
    common.localFine = job.localFine;
    common.localMedium = job.localMedium;
    common.localCoarse = job.localCoarse;
    common.maskLuminance = job.maskLuminance;
    common.output16 = job.output;
    common.detail = job.detail;
    common.detailFactor = job.detailFactor;

    mergeLayers_threadParams_t mergeCommon;
    mergeCommon.total = total;
    for (int k = 1; k < LAYER_COUNT; ++k) {
        if (job.layers[k] && job.masks[k]) {
            mergeCommon.masks[k] = job.masks[k];
            mergeCommon.opacities[k] = job.layers[k]->opacity;
        }
    }

    int rendered = 0;
    for (int layer = 0; layer < LAYER_COUNT; ++layer)
        rendered += job.layers[layer] && (layer == 0 || job.layersOn) ? 1 : 0;
    if (job.detailInOutput && (rendered != 1 || !job.detail)) {
        debugLog("%s: the detail image in the output needs a single layer\n", "toneMapFull");
        return taskResult_t::failed;
    }
    const std::vector<range_t> ranges = splitRanges(total, n);
    // The tone mapping's cost varies across the image: its rounds are cut
    // into a few ranges per task, handed out as the tasks become free.
    // Rounds of ranges run one after the other; the tasks of a round run side
    // by side. Pixel i writes output samples 3i .. 3i+2; with the detail image
    // in the last third (value j at sample 2 total + j), a round [a, b) with
    // 3 b <= a + 2 total overwrites only detail values of pixels before a,
    // which earlier rounds have read. Each round is a third of what is left;
    // the last few pixels go in one task, in order (each pixel reads its own
    // detail value before it writes, and overwrites none after its own).
    std::vector<std::vector<range_t>> rounds;
    if (job.detailInOutput) {
        constexpr qint64 LAST_ROUND = 16384;
        qint64 a = 0;
        while (total - a > LAST_ROUND) {
            const qint64 b = (a + 2 * total) / 3;
            std::vector<range_t> round = splitRanges(b - a, n * BALANCED_RANGES_PER_TASK);
            for (range_t &r : round) {
                r.first += a;
                r.end += a;
            }
            rounds.push_back(round);
            a = b;
        }
        rounds.push_back({range_t{a, total}});
    } else {
        rounds.push_back(splitRanges(total, n * BALANCED_RANGES_PER_TASK));
    }
    for (int layer = LAYER_COUNT - 1; layer >= 0; --layer) {
        if (!job.layers[layer] || (layer > 0 && !job.layersOn))
            continue;
        const toneMappingLayerFacts_t facts = toneMappingLayerFacts(*job.layers[layer]);
        for (const std::vector<range_t> &round : rounds) {
            std::vector<toneMapping_threadParams_t> records;
            for (const range_t &r : round) {
                toneMapping_threadParams_t p = common;
                p.start = r.first;
                p.end = r.end;
                p.params = job.layers[layer];
                p.facts = &facts;
                p.layerMask = job.masks[layer];
                records.push_back(p);
            }
            const taskResult_t toned = runBalancedRecords(records, n, toneMappingThread);
            if (toned != taskResult_t::done)
                return toned;
        }
        if (!job.layersOn)
            continue;
        std::vector<mergeLayers_threadParams_t> merges;
        for (const range_t &r : ranges) {
            mergeLayers_threadParams_t p = mergeCommon;
            p.start = r.first;
            p.end = r.end;
            p.layerIndex = layer;
            p.source = job.output;
            if (layer > 0) {
                p.destination = accumulation.get();
            } else {
                p.accumulated = accumulation.get();
                p.destination = job.output;
            }
            merges.push_back(p);
        }
        const taskResult_t merged = runThreadRecords(merges, mergeLayersThread);
        if (merged != taskResult_t::done)
            return merged;
    }
    return taskResult_t::done;
}

namespace {

toneMapping_threadParams_t previewRecord(const toneMappingPreviewJob_t &job)
{
    toneMapping_threadParams_t p;
    p.total = qint64(job.width) * job.height;
    p.fullWidth = job.fullWidth;
    p.fullHeight = job.fullHeight;
    p.width = job.width;
    p.height = job.height;
    p.offsetX = job.offsetX;
    p.offsetY = job.offsetY;
    p.scale = job.scale > 0.0 ? job.scale : 1.0;
    p.hdrMedian = job.hdrMedian;
    p.lcCorrection = job.lcCorrection;
    p.hdr = job.hdr;
    p.localFine = job.localFine;
    p.localMedium = job.localMedium;
    p.localCoarse = job.localCoarse;
    p.maskLuminance = job.maskLuminance;
    p.output8 = job.output;
    p.detail = job.detail;
    p.layerMask = job.layerMask;
    p.params = job.params;
    p.detailFactor = job.detailFactor;
    p.ignoreAbort = true;
    return p;
}

} // namespace

taskResult_t toneMapPreview(const toneMappingPreviewJob_t &job)
{
    if (job.width <= 0 || job.height <= 0 || !job.hdr || !job.params || !job.output)
        return taskResult_t::failed;
    const int n = std::min(taskCount(job.threads), job.height);
    const int step = std::max(1, job.step);
    const toneMappingLayerFacts_t facts = toneMappingLayerFacts(*job.params);
    toneMapping_threadParams_t common = previewRecord(job);
    common.facts = &facts;
    common.step = step;
    // A few stripes per task, taken as the tasks become free: a task that
    // starts late, or rows that cost more, do not hold up the frame.
    const int stripes = int(std::min<qint64>(qint64(n) * BALANCED_RANGES_PER_TASK, job.height));
    std::vector<toneMapping_threadParams_t> records;
    for (int k = 0; k < stripes; ++k) {
        const qint64 first = (qint64(job.height) * k / stripes) / step * step;
        const qint64 last =
            k == stripes - 1 ? job.height : (qint64(job.height) * (k + 1) / stripes) / step * step;
        if (last <= first)
            continue;
        toneMapping_threadParams_t p = common;
        p.start = first * job.width;
        p.end = last * job.width;
        records.push_back(p);
    }
    // The records differ only in their ranges: one setup serves them all
    // (its powers' tables take longer to build than a small stripe).
    common.start = common.end = 0;
    const taskSetup_t setup = setupTask(common);
    return runBalancedRecords(records, n, [&setup](const toneMapping_threadParams_t &r) { return renderRange(r, setup); });
}

void toneMapStatistics(const toneMappingPreviewJob_t &job, quint32 *const histograms[4])
{
    for (int c = 0; c < 4; ++c)
        std::fill(histograms[c], histograms[c] + TM_HISTOGRAM_SIZE, 0u);
    const qint64 total = qint64(job.width) * job.height;
    if (total <= 0 || !job.hdr || !job.params)
        return;
    const toneMappingLayerFacts_t facts = toneMappingLayerFacts(*job.params);
    toneMapping_threadParams_t common = previewRecord(job);
    common.facts = &facts;
    common.detail = nullptr;
    common.layerMask = nullptr;
    common.detailFactor = 1.0;
    common.step = 1;
    // A few ranges per task, taken as the tasks become free, so that a task
    // that starts late holds up nothing; each task counts into histograms of
    // its own, summed at the end.
    const int n = taskCount(job.threads);
    const std::vector<range_t> ranges = splitRanges(total, n * BALANCED_RANGES_PER_TASK);
    const int workers = std::max(1, std::min(n, int(ranges.size())));
    std::vector<std::vector<quint32>> taskHist(static_cast<size_t>(workers),
                                               std::vector<quint32>(4 * TM_HISTOGRAM_SIZE, 0u));
    // One setup for all; each task's copy points at the range it renders.
    const taskSetup_t setup = setupTask(common);
    std::vector<std::unique_ptr<taskSetup_t>> taskSetups(static_cast<size_t>(workers));
    runBalanced(int(ranges.size()), workers, [&](int i, int worker) {
        toneMapping_threadParams_t r = common;
        r.start = ranges[size_t(i)].first;
        r.end = ranges[size_t(i)].end;
        quint32 *h = taskHist[size_t(worker)].data();
        r.histLuminance = h;
        r.histRed = h + TM_HISTOGRAM_SIZE;
        r.histGreen = h + 2 * TM_HISTOGRAM_SIZE;
        r.histBlue = h + 3 * TM_HISTOGRAM_SIZE;
        if (!r.params || !r.hdr || r.width <= 0)
            return taskResult_t::failed;
        std::unique_ptr<taskSetup_t> &own = taskSetups[size_t(worker)];
        if (!own)
            own.reset(new taskSetup_t(setup));
        own->p = &r;
        own->collect = true;
        return renderRange(r, *own);
    });
    for (const std::vector<quint32> &h : taskHist) {
        for (int c = 0; c < 4; ++c) {
            for (int j = 0; j < TM_HISTOGRAM_SIZE; ++j)
                histograms[c][j] += h[size_t(c) * TM_HISTOGRAM_SIZE + j];
        }
    }
}

void cumulativeFromHistograms(const quint32 *const histograms[4], double *const cumulative[4],
                              qint64 pixelCount)
{
    const double N = pixelCount > 0 ? double(pixelCount) : 1.0;
    for (int c = 1; c <= 3; ++c) {
        double running = 0.0;
        for (int j = 0; j < TM_HISTOGRAM_SIZE; ++j) {
            running += histograms[c][j] / N * 100.0;
            cumulative[c][j] = running;
        }
    }
    for (int j = 0; j < TM_HISTOGRAM_SIZE; ++j)
        cumulative[0][j] = (cumulative[1][j] + cumulative[2][j] + cumulative[3][j]) / 3.0;
}

bool clipShareBelowOnePixel(const processingParams_t &params, double percent)
{
    // Every pixel counted is in the red histogram once. A share of less
    // than one pixel clips nothing at that end: the clip search would clip
    // the whole level the first pixel lies on, and a picture of a pixel or
    // a few would be stretched to 0 and 1 channel by channel.
    const quint32 *red = params.histograms[1];
    if (!red)
        return false;
    const qint64 pixels = std::accumulate(red, red + TM_HISTOGRAM_SIZE, qint64(0));
    return pixels > 0 && double(pixels) * percent < 100.0;
}

bool applyAutoClipping(processingParams_t *params)
{
    const double *cm = params->cumulative[0];
    if (!cm)
        return false;
    bool disable = false;
    if (params->autoClipping) {
        int j = 0;
        for (int i = 0; i < TM_HISTOGRAM_SIZE; ++i) {
            if (params->blackPoint <= cm[i]) {
                j = i;
                break;
            }
        }
        int m = 0;
        for (int i = TM_HISTOGRAM_SIZE - 1; i >= 0; --i) {
            if (cm[i] <= 100.0 - params->whitePoint) {
                m = i;
                break;
            }
        }
        auto underOnePixel = [params](double percent) { return clipShareBelowOnePixel(*params, percent); };
        if (params->blackPoint >= 1e-4)
            params->blackPointValue = underOnePixel(params->blackPoint)
                                          ? 0.0
                                          : std::max(0, (j < m || j < 1) ? j : m - 1) / 4095.0;
        if (params->whitePoint >= 1e-4)
            params->whitePointValue = underOnePixel(params->whitePoint)
                                          ? 1.0
                                          : ((j == 0 && m == 0) ? m + 1 : m) / 4095.0;
        disable = params->blackPoint < 1e-4 || params->whitePoint < 1e-4;
    }
    auto at = [cm](double v) { return cm[std::min(std::max(int(v * 4095.0), 0), 4095)]; };
    params->clippedBelow = at(params->blackPointValue);
    params->clippedAbove = 100.0 - at(params->whitePointValue);
    return disable;
}

#undef TM_INLINE
