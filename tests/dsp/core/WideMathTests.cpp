// The four-wide exponential and logarithm against the standard library's, lane by lane.

#include <gtest/gtest.h>

#include "dsp/core/WideMath.h"

#include <cstring>
#include <random>

#if HALVANE_WIDE_MATH
namespace
{
/** Distance in units in the last place (doubles of one sign). */
int64_t ulpsBetween (double a, double b)
{
    int64_t x = 0, y = 0;
    std::memcpy (&x, &a, sizeof (a));
    std::memcpy (&y, &b, sizeof (b));
    return x > y ? x - y : y - x;
}

__attribute__ ((target ("avx2,fma"))) void wide (bool logarithm, const double* in, double* out)
{
    const auto x = _mm256_loadu_pd (in);
    _mm256_storeu_pd (out, logarithm ? lyfx::wide_math::log4 (x) : lyfx::wide_math::exp4 (x));
}

struct Sweep
{
    const char* name;
    bool logarithm;
    double low, high;
    bool exponentOfInput; // the input is exp of a uniform value in [low, high]
};
} // namespace

TEST (WideMath, ExpAndLogEqualTheStandardLibraryOverWideSweeps)
{
    if (! lyfx::wide_math::available())
        GTEST_SKIP() << "no AVX2 and FMA";

    const Sweep sweeps[] = {
        { "exp, whole range", false, -708.0, 708.0, false }, { "exp, [-1, 1]", false, -1.0, 1.0, false },
        { "exp, near 0", false, -1e-3, 1e-3, false },        { "exp, decibels", false, -30.0, 5.0, false },
        { "log, every binade", true, -700.0, 700.0, true },  { "log, [0.5, 2]", true, 0.5, 2.0, false },
        { "log, near 1", true, 1.0 - 1e-3, 1.0 + 1e-3, false }, { "log, frequencies", true, 1e-6, 20000.0, false },
    };
    std::mt19937_64 random (20261218);
    for (const auto& sweep : sweeps)
    {
        std::uniform_real_distribution<double> between (sweep.low, sweep.high);
        int64_t largest = 0, differing = 0;
        for (int n = 0; n < 250000; ++n)
        {
            double in[4], out[4];
            for (auto& x : in)
                x = sweep.exponentOfInput ? std::exp (between (random)) : between (random);
            wide (sweep.logarithm, in, out);
            for (int lane = 0; lane < 4; ++lane)
            {
                const auto expected = sweep.logarithm ? std::log (in[lane]) : std::exp (in[lane]);
                const auto distance = ulpsBetween (out[lane], expected);
                largest = std::max (largest, distance);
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
    const double forExp[] = { 0.0, -0.0, 1e-300, -1e-300, 708.0, -708.0, 708.5, -708.5, 709.78, -745.0, -746.0, 710.0, inf, -inf, nan };
    const double forLog[] = { 1.0, 0.0, -0.0, -1.0, 1e-310, 4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308, inf, -inf, nan,
                              1.0 + 0x1p-52, 1.0 - 0x1p-53, 0.5, 2.0, 0.70710678118654752, 1.4142135623730951 };
    for (const bool logarithm : { false, true })
    {
        const auto* inputs = logarithm ? forLog : forExp;
        const auto count = logarithm ? std::size (forLog) : std::size (forExp);
        for (size_t i = 0; i < count; ++i)
        {
            // Each input in every lane, beside ordinary inputs.
            for (int lane = 0; lane < 4; ++lane)
            {
                double in[4] = { 0.75, 1.25, 3.0, 0.1 }, out[4];
                in[lane] = inputs[i];
                wide (logarithm, in, out);
                for (int k = 0; k < 4; ++k)
                {
                    const auto expected = logarithm ? std::log (in[k]) : std::exp (in[k]);
                    EXPECT_TRUE (std::memcmp (&out[k], &expected, sizeof (double)) == 0 || (std::isnan (out[k]) && std::isnan (expected)))
                        << (logarithm ? "log (" : "exp (") << in[k] << ") = " << out[k] << ", not " << expected;
                }
            }
        }
    }
}
#endif
