#ifndef POWERLEVELS_H
#define POWERLEVELS_H

// Quantised powers of the luminance passes: the level
//
//     quint16(quint16(min(1, v) * 65535) >> shift),  v = pow(x, e) (0 unless v > 0)
//
// of an input x, for the local contrast's 11-bit luminance (shift 5) and the
// mask's 16-bit one (shift 0). Instead of a pow per pixel, level() looks x
// up among the inputs where each level starts, found once with the same
// std::pow. pow is accurate to about an ulp but need not rise monotonically,
// so where a level starts the rounding of pow decides: inputs within a few
// ulps of a level's start are computed with pow, which keeps every level
// equal to formula().

#include <cstdint>
#include <cstring>
#include <vector>

class powerLevels_t
{
public:
    // The starts of the levels are searched on up to `threads` tasks.
    powerLevels_t(double exponent, int shift, int threads = 1);

    // The level of x computed with pow, for any x (negative, NaN, infinite).
    int formula(double x) const;

    // The same level, from the table when there is one.
    int level(double x) const
    {
        if (!(x > 0.0) || !table_)
            return x == 0.0 ? zeroLevel_ : formula(x);
        const uint64_t b = bitsOf(x);
        if (b < low_)
            return 0;
        if (b > high_)
            return top_;
        const binade_t &d = binades_[size_t((b >> 52) - firstBinade_)];
        size_t k = bucketStart_[d.offset + size_t((b & MANTISSA_BITS) >> d.shift)];
        // A bucket holds at most one start, but for levels that start at the
        // same input.
        k += b >= start_[k + 1];
        while (b >= start_[k + 1])
            ++k;
        if (b - start_[k] <= guard_ || start_[k + 1] - b <= guard_)
            return formula(x);
        return int(k);
    }

    // Whether level() uses the table (a reasonable exponent); formula() otherwise.
    bool tabulated() const { return table_; }

    // A second form of the table, for vector copies of level() that look up
    // several inputs at once with no branch. The inputs from bits
    // (base << shift) on are cut into buckets of 2^shift inputs (as fine as
    // the densest binade needs), each into CELLS cells. An input x with bits
    // b, 0 <= x <= +inf, has bucket i = (b >> shift) - base + 1, taken
    // into [0, count + 1] (0: below the table, level 0; count + 1: above
    // it, the top level), cell c = (b >> (shift - CELL_BITS)) % CELLS and
    // entry buckets[i] = k | c0 << 16 | c1 << 24: its level is k in the
    // cells below c0, k + 1 in the cells past c1 and level() in the cells
    // c0 to c1 (where a start's guard lies; c0 = c1 = CELLS: none).
    // Null buckets when there is no such table (no table at all, or one
    // whose buckets would be too many or too narrow); valid while the object
    // lives.
    static constexpr int CELL_BITS = 7;
    static constexpr uint32_t CELLS = 1u << CELL_BITS;
    struct lookup_t
    {
        const uint32_t *buckets;
        uint32_t count, base;
        int shift;
    };
    lookup_t lookup() const
    {
        if (evenBuckets_.empty())
            return {nullptr, 0, 0, 0};
        return {evenBuckets_.data(), uint32_t(evenBuckets_.size() - 2), uint32_t(evenBase_), evenShift_};
    }
    double exponent() const { return exponent_; }
    // Where level k starts: the smallest positive x whose formula() reaches
    // k (1 <= k <= the top level); for tests.
    double startOf(int k) const;
    // Inputs this many ulps or fewer from a start go through formula().
    uint64_t guardUlps() const { return guard_; }

    // Inline: level() takes the bits of every pixel's value.
    static uint64_t bitsOf(double x)
    {
        uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    }
    static double ofBits(uint64_t b)
    {
        double x;
        std::memcpy(&x, &b, sizeof x);
        return x;
    }

private:
    uint64_t startBits(int k) const;

    double exponent_;
    int shift_;
    int top_;           // the highest level
    int zeroLevel_;     // formula(0)
    bool table_ = false;
    uint64_t guard_ = 0;
    uint64_t low_ = 0, high_ = 0; // below low_ level 0, above high_ the top level, out of every guard
    // start_[k]: the bits of the start of level k (start_[0] = 0, start_[top + 1]
    // the largest value, as sentinels). The inputs between low_ and high_ are
    // cut into buckets, per binade (equal exponent) as many as its starts
    // need; bucketStart_ holds the level at the first input of each.
    static constexpr uint64_t MANTISSA_BITS = (uint64_t(1) << 52) - 1;
    struct binade_t
    {
        uint32_t offset = 0; // its first bucket
        int shift = 52;      // mantissa bits below the bucket's
    };
    uint64_t firstBinade_ = 0;
    std::vector<binade_t> binades_;
    std::vector<uint64_t> start_;
    std::vector<uint16_t> bucketStart_;
    // lookup()'s buckets.
    std::vector<uint32_t> evenBuckets_;
    uint64_t evenBase_ = 0;
    int evenShift_ = 52;
};

#endif // POWERLEVELS_H
