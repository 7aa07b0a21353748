#include "project/powerLevels.h"

#include "project/parallelRanges.h"

#include <QtGlobal>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t INFINITY_BITS = 0x7ff0000000000000ull;

} // namespace

int powerLevels_t::formula(double x) const
{
    double v = std::pow(x, exponent_);
    if (!(v > 0.0))
        v = 0.0;
    v = std::min(v, 1.0);
    return int(quint16(quint16(v * 65535.0) >> shift_));
}

uint64_t powerLevels_t::startBits(int k) const
{
    // The smallest positive x (as bits: positive doubles order like their
    // bits) whose level reaches k, searched outwards from the estimate
    // (k 2^shift / 65535)^(1/e) in growing steps, then by halving.
    const auto reaches = [&](uint64_t b) { return formula(ofBits(b)) >= k; };
    const double estimate = std::pow(double(k << shift_) / 65535.0, 1.0 / exponent_);
    uint64_t b = estimate > 0.0 ? std::min(bitsOf(estimate), INFINITY_BITS) : 0;
    uint64_t lo, hi, step = 1;
    if (reaches(b)) {
        hi = b;
        lo = b > step ? b - step : 0;
        while (lo > 0 && reaches(lo)) {
            hi = lo;
            step *= 2;
            lo = lo > step ? lo - step : 0;
        }
    } else {
        lo = b;
        hi = std::min(b + step, INFINITY_BITS);
        while (!reaches(hi)) {
            lo = hi;
            step *= 2;
            hi = std::min(hi + step, INFINITY_BITS);
        }
    }
    // formula(+0) is level 0 and formula(+inf) the top level, so the bracket
    // always holds a start.
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (reaches(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

powerLevels_t::powerLevels_t(double exponent, int shift, int threads)
    : exponent_(exponent), shift_(shift), top_(65535 >> shift)
{
    zeroLevel_ = formula(0.0);
    // Outside these exponents the first level starts among the subnormal
    // numbers or the table would hardly pay: every input takes pow.
    if (!(exponent >= 1.0 / 64 && exponent <= 64.0))
        return;

    start_.assign(size_t(top_) + 2, 0);
    runRanges(top_, std::max(1, std::min(threads, top_ / 1024)), [&](range_t r, int) {
        for (int k = int(r.first) + 1; k <= int(r.end); ++k)
            start_[size_t(k)] = startBits(k);
    });
    start_[size_t(top_) + 1] = std::numeric_limits<uint64_t>::max();

    // Where pow's rounding can differ from the exact power, x^e 65535 lies
    // within a few ulps of a multiple of 2^shift: x within about 3 / e ulps
    // of the exact start. The guard is four times that and more.
    guard_ = 16 + uint64_t(std::ceil(16.0 / exponent));
    for (int k = 1; k <= top_; ++k) {
        if (start_[size_t(k)] < start_[size_t(k) - 1])
            return; // not rising: no table
    }
    if (start_[1] < bitsOf(DBL_MIN) + guard_ || start_[size_t(top_)] + guard_ >= INFINITY_BITS)
        return;
    low_ = start_[1] - guard_;
    high_ = start_[size_t(top_)] + guard_;

    // Per binade, the fewest mantissa bits that leave at most one start in
    // a bucket (starts of equal inputs aside); at most 2^16 buckets a binade.
    firstBinade_ = low_ >> 52;
    binades_.resize(size_t((high_ >> 52) - firstBinade_ + 1));
    size_t buckets = 0;
    int k = 1;
    for (size_t e = 0; e < binades_.size(); ++e) {
        const uint64_t binadeEnd = (firstBinade_ + e + 1) << 52;
        int bits = 0;
        for (; k + 1 <= top_ && start_[size_t(k) + 1] < binadeEnd; ++k) {
            const uint64_t a = start_[size_t(k)] & MANTISSA_BITS, b = start_[size_t(k) + 1] & MANTISSA_BITS;
            if (start_[size_t(k)] >> 52 != firstBinade_ + e || a == b)
                continue;
            while (bits < 16 && (a >> (52 - bits)) == (b >> (52 - bits)))
                ++bits;
        }
        binades_[e].offset = uint32_t(buckets);
        binades_[e].shift = 52 - bits;
        buckets += size_t(1) << bits;
    }
    bucketStart_.resize(buckets);
    k = 0;
    for (size_t e = 0; e < binades_.size(); ++e) {
        const size_t count = size_t(1) << (52 - binades_[e].shift);
        for (size_t i = 0; i < count; ++i) {
            const uint64_t first = ((firstBinade_ + e) << 52) + (uint64_t(i) << binades_[e].shift);
            while (k < top_ && start_[size_t(k) + 1] <= first)
                ++k;
            bucketStart_[binades_[e].offset + i] = uint16_t(k);
        }
    }
    table_ = true;
}

double powerLevels_t::startOf(int k) const
{
    if (k < 1 || k > top_ || start_.empty())
        return std::nan("");
    return ofBits(start_[size_t(k)]);
}
