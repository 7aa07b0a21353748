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
    int k = 1, widest = 0;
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
        widest = std::max(widest, bits);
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

    // lookup()'s even buckets (for the local contrast's exponents some
    // 15 000 to 30 000). b >> (shift - CELL_BITS) must fit in 31 bits.
    evenShift_ = 52 - widest;
    evenBase_ = low_ >> evenShift_;
    const uint64_t evenCount = (high_ >> evenShift_) - evenBase_ + 1;
    if (zeroLevel_ == 0 && evenShift_ >= 32 + CELL_BITS && evenCount <= (uint64_t(1) << 17)) {
        const auto entry = [](int level, uint32_t c0, uint32_t c1) { return uint32_t(level) | c0 << 16 | c1 << 24; };
        evenBuckets_.resize(size_t(evenCount) + 2);
        evenBuckets_[0] = entry(0, CELLS, CELLS);
        evenBuckets_[size_t(evenCount) + 1] = entry(top_, CELLS, CELLS);
        const int cellShift = evenShift_ - CELL_BITS;
        k = 0;
        for (uint64_t i = 0; i < evenCount; ++i) {
            const uint64_t first = (evenBase_ + i) << evenShift_;
            const uint64_t last = first + ((uint64_t(1) << evenShift_) - 1);
            // k: the largest level with start_[k] <= first (levels may start
            // at the same input).
            while (k < top_ && start_[size_t(k) + 1] <= first)
                ++k;
            const auto cell = [&](uint64_t b) { return uint32_t((b - first) >> cellShift); };
            // Whether the start s and its guard lie past the bucket (the
            // last start is followed by the largest uint64_t).
            const auto beyond = [&](uint64_t s) { return s > last && s - last > guard_; };
            const uint64_t next = start_[size_t(k) + 1];
            uint32_t e = entry(0, 0, CELLS - 1); // level() everywhere: two starts in reach
            if (first - start_[size_t(k)] <= guard_) {
                // The guard of start k reaches in: level() up to its end, k
                // after it.
                const uint64_t start = start_[size_t(k)];
                if (k > 0 && beyond(next))
                    e = entry(k - 1, 0, last - start > guard_ ? cell(start + guard_) : CELLS - 1);
            } else if (beyond(next)) {
                e = entry(k, CELLS, CELLS);
            } else if (beyond(start_[size_t(k) + 2])) { // k < top here
                // One start in reach: k before its guard, k + 1 past it.
                e = entry(k, next - first > guard_ ? cell(next - guard_) : 0,
                          next <= last && last - next > guard_ ? cell(next + guard_) : CELLS - 1);
            }
            evenBuckets_[size_t(i) + 1] = e;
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
