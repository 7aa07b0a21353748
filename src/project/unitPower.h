#ifndef UNITPOWER_H
#define UNITPOWER_H

// x^e for a column of values x in [0, 1] and one exponent e, several values
// per vector instead of one library pow call each. The tone mapping raises
// every pixel's luminance to two such exponents.
//
// Every result is std::pow's or next to it: the value is worked out in
// double-double precision (logarithm, product with e, exponential), so that
// only the final rounding is of double precision; a result is the correctly
// rounded one or, rarely, one unit in the last place away. 0 and 1 give
// std::pow's results exactly; so do the inputs the vector path leaves out
// (NaN, denormals, negative values, values above 1, and results that would
// be denormal or overflow; every value when |e| > 64 or e is not finite),
// which go to std::pow. x^1 is x. The plain (SSE2) and the
// AVX2 version give the same results to the bit: the same operations in the
// same order, no fused multiply-add.
class unitPower_t
{
public:
    explicit unitPower_t(double exponent = 1.0);

    double exponent() const { return e; }

    // out[j] = x[j]^e for j < n; out may be x.
    void apply(const double *x, double *out, int n) const;
    // Tests (and a kernel that is itself plain or AVX2) choose the version.
    void applyPlain(const double *x, double *out, int n) const;
    void applyAvx2(const double *x, double *out, int n) const;

    // One value the way apply gives it (for a pixel or two outside a block).
    double operator()(double x) const;

private:
    double e = 1.0;
    // e split into two halves of 26 bits for exact products.
    double eHigh = 1.0, eLow = 0.0;
    double pow0 = 0.0, pow1 = 1.0;
    // Whether the vector path suits e (finite, not 0 and not huge).
    bool vectorPath = false;
    // e ln2 and -e ln c for the 256 slices' c (see unitPower.cpp), high
    // parts multiples of one power of two; row i of the table holds slice
    // i's c, the high and the low part of -e ln c, and a 0.
    double eLn2High = 0.0, eLn2Low = 0.0;
    alignas(32) double logTable[256 * 4] = {};

    double outsideValue(double x) const;
    friend struct unitPowerKernels;
};

#endif // UNITPOWER_H
