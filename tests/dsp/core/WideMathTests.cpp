// The four-wide exponential, logarithm and cosine against the standard library's, lane by lane.

#include <gtest/gtest.h>

#include "dsp/core/WideMath.h"

#include <cstring>
#include <random>
#include <vector>

#if HALVANE_WIDE_MATH
namespace
{
/** Distance in units in the last place (doubles of one sign). */
int64_t ulpsBetween (double a, double b)
{
    // The bit patterns of doubles of one sign, read as integers, are ordered by magnitude, and
    // neighbouring doubles differ by 1: 1.0 and 1.0 + 0x1p-52 are one apart. Copying with memcpy
    // reads the bits without breaking the aliasing rules.
    int64_t x = 0, y = 0;
    std::memcpy (&x, &a, sizeof (a));
    std::memcpy (&y, &b, sizeof (b));
    return x > y ? x - y : y - x;
}

enum class Function { exp, log, cos };

// The target attribute allows the AVX2 and FMA intrinsics in this one function without asking for
// them elsewhere in the file. Tests must check available() before they call it, because a
// processor without these instructions cannot run it.
__attribute__ ((target ("avx2,fma"))) void wide (Function f, const double* in, double* out)
{
    // Unaligned loads and stores are used because a plain array of four doubles need not start on
    // a 32-byte boundary.
    const auto x = _mm256_loadu_pd (in);
    _mm256_storeu_pd (out, f == Function::exp ? lyfx::wide_math::exp4 (x)
                           : f == Function::log ? lyfx::wide_math::log4 (x)
                                                : lyfx::wide_math::cos4 (x));
}

double standard (Function f, double x)
{
    return f == Function::exp ? std::exp (x) : f == Function::log ? std::log (x) : std::cos (x);
}

const char* nameOf (Function f)
{
    return f == Function::exp ? "exp" : f == Function::log ? "log" : "cos";
}

struct Sweep
{
    const char* name;
    Function function;
    double low, high;
    bool exponentOfInput; // the input is exp of a uniform value in [low, high]
};
} // namespace

TEST (WideMath, ExpLogAndCosEqualTheStandardLibraryOverWideSweeps)
{
    if (! lyfx::wide_math::available())
        GTEST_SKIP() << "no AVX2 and FMA";

    using F = Function;
    // The narrow ranges lie where the last places are hardest to match. The logarithm goes to 0 at
    // 1 and the cosine at pi/2, so a tiny absolute error there is already many units in the last
    // place.
    const Sweep sweeps[] = {
        { "exp, whole range", F::exp, -708.0, 708.0, false },   { "exp, [-1, 1]", F::exp, -1.0, 1.0, false },
        { "exp, near 0", F::exp, -1e-3, 1e-3, false },          { "exp, decibels", F::exp, -30.0, 5.0, false },
        { "log, every binade", F::log, -700.0, 700.0, true },   { "log, [0.5, 2]", F::log, 0.5, 2.0, false },
        { "log, near 1", F::log, 1.0 - 1e-3, 1.0 + 1e-3, false }, { "log, frequencies", F::log, 1e-6, 20000.0, false },
        { "cos, [-3.2, 3.2]", F::cos, -3.2, 3.2, false },       { "cos, near 0", F::cos, -1e-3, 1e-3, false },
        { "cos, near pi/2", F::cos, 1.45, 1.7, false },          { "cos, near pi", F::cos, 2.9, 3.2, false },
        { "cos, nearer pi/2", F::cos, 1.5, 1.64, false },        { "cos, next to pi/2", F::cos, 1.570795, 1.5707977, false },
        { "cos, next to -pi/2", F::cos, -1.5707977, -1.570795, false },
    };
    // The fixed seed repeats the same inputs, so a mismatch can be reproduced.
    std::mt19937_64 random (20261218);
    for (const auto& sweep : sweeps)
    {
        std::uniform_real_distribution<double> between (sweep.low, sweep.high);
        int64_t largest = 0, differing = 0;
        for (int n = 0; n < 250000; ++n)
        {
            double in[4], out[4];
            // With exponentOfInput the uniform value becomes the exponent, which spreads the
            // inputs evenly over the powers of two. Drawing evenly up to exp (700) would leave
            // nearly all of them in the top few.
            for (auto& x : in)
                x = sweep.exponentOfInput ? std::exp (between (random)) : between (random);
            wide (sweep.function, in, out);
            for (int lane = 0; lane < 4; ++lane)
            {
                const auto expected = standard (sweep.function, in[lane]);
                const auto distance = ulpsBetween (out[lane], expected);
                largest = std::max (largest, distance);
                // Keeping the count beside the largest distance tells one stray last bit from a
                // widespread difference when the sweep fails.
                differing += distance != 0 ? 1 : 0;
            }
        }
        EXPECT_EQ (largest, 0) << sweep.name << ": " << differing << " of a million differ";
    }
}

TEST (WideMath, EdgeInputsTakeTheStandardLibrarysValues)
{
    if (! lyfx::wide_math::available())
        GTEST_SKIP() << "no AVX2 and FMA";

    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // These stand on both sides of the limits of exp: 709.78 is still finite and 710 overflows,
    // -708.5 gives a subnormal result, -745 the smallest one and -746 zero.
    const std::vector<double> forExp { 0.0, -0.0, 1e-300, -1e-300, 708.0, -708.0, 708.5, -708.5, 709.78, -745.0, -746.0, 710.0, inf, -inf, nan };
    // Zeros, negatives, subnormals, the smallest normal and the largest finite double are here, as
    // are 1 with its neighbours on both sides and the rounded values of sqrt (0.5) and sqrt (2).
    const std::vector<double> forLog { 1.0, 0.0, -0.0, -1.0, 1e-310, 4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308, inf, -inf,
                                       nan, 1.0 + 0x1p-52, 1.0 - 0x1p-53, 0.5, 2.0, 0.70710678118654752, 1.4142135623730951 };
    // Around pi/2 the list holds the nearest double and its neighbours, where the cosine is tiny
    // but not zero. Inputs such as 4.0 and 1e10 lie beyond the range of the sweeps above.
    const std::vector<double> forCos { 0.0, -0.0, 1e-300, 1.5707963267948966, -1.5707963267948966, 3.1, -3.1, 3.1000000000000001,
                                       3.14159265358979, 4.0, 1e10, inf, -inf, nan, 0.0078125, 0.01171875,
                                       0x1.921fb54442d17p+0, 0x1.921fb54442d19p+0, -0x1.921fb54442d19p+0, 1.5082963267948966,
                                       1.6332963267948966, 1.5071, 1.6345 };
    for (const auto& [f, inputs] : { std::pair { Function::exp, forExp }, { Function::log, forLog }, { Function::cos, forCos } })
    {
        for (const auto input : inputs)
        {
            // Each input in every lane, beside ordinary inputs.
            for (int lane = 0; lane < 4; ++lane)
            {
                double in[4] = { 0.75, 1.25, 3.0, 0.1 }, out[4];
                in[lane] = input;
                wide (f, in, out);
                // All four lanes are checked, so handling a special input in one lane must not
                // disturb the ordinary values beside it.
                for (int k = 0; k < 4; ++k)
                {
                    const auto expected = standard (f, in[k]);
                    // Comparing bytes tells -0.0 from +0.0. A NaN only has to meet another NaN,
                    // since its sign and payload may differ.
                    EXPECT_TRUE (std::memcmp (&out[k], &expected, sizeof (double)) == 0 || (std::isnan (out[k]) && std::isnan (expected)))
                        << nameOf (f) << " (" << in[k] << ") = " << out[k] << ", not " << expected;
                }
            }
        }
    }
}
#endif
