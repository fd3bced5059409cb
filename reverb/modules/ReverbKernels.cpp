// Inner loops of the algorithmic reverb's block processing, written so that every sample gets
// exactly the float operations of the per-sample code (AlgorithmicReverbProcessing.cpp) in the
// same order: elementwise loops over samples (SSE2), and several independent recurrences side
// by side. The sine computes differently and proves per sample that its result cannot differ;
// the interpolation's divisions by six on 256-bit vectors are a corrected product that gives the
// quotient's float.

#include "reverb/modules/ReverbKernels.h"

#include "dsp/effects/IIRCascade.h"
#include "reverb/engine/Transpose8.h"
#include "reverb/modules/ReverbMath.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <iterator>

namespace lyfx::reverb_kernels
{
namespace
{
std::atomic<bool> wideVectorsAllowed { true };

bool hasWideVectors() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return has;
}

bool wide() noexcept
{
    return wideVectorsAllowed.load (std::memory_order_relaxed) && hasWideVectors();
}

// 2π as the LFO code has it (juce::MathConstants<float>::twoPi).
constexpr float twoPi = static_cast<float> (2 * 3.141592653589793238L);

// The largest angle the bracket is proven for: 2π rounded to float.
constexpr float largestAngle = twoPi;

// How far from its base a run's angle may be for the sine by the angle sum (below).
constexpr float rotationReach = 1.0f / 32.0f;

// π in three floats: k × piHigh and x − k × piHigh are exact for k = 0, 1, 2 and a float x up to
// 2π, so the reduced angle keeps its relative accuracy next to π and 2π.
constexpr float inversePi = 0.318309886f;
constexpr float piHigh = 0x1.921fb6p+1f;
constexpr float piMiddle = -0x1.777a5cp-24f; // π − piHigh, rounded
constexpr float piLow = -0x1p-48f;          // the rest, rounded

// Taylor coefficients of sin up to r^13 (below 7e-10 of error for |r| <= π/2).
constexpr float s3 = -1.0f / 6.0f;
constexpr float s5 = 1.0f / 120.0f;
constexpr float s7 = -1.0f / 5040.0f;
constexpr float s9 = 1.0f / 362880.0f;
constexpr float s11 = -1.0f / 39916800.0f;
constexpr float s13 = 1.0f / 6227020800.0f;

/** The reduced angle r = x − kπ (π in three parts) and sin r by its Taylor polynomial, for four
    or eight lanes (GCC's vector operators: each lane does the scalar operations). */
template <typename V>
__attribute__ ((always_inline)) inline V sineOfReduced (V x, V k) noexcept
{
    const V r = x - k * piHigh - k * piMiddle - k * piLow;
    const V r2 = r * r;
    V p = V {} + s13;
    p = p * r2 + s11;
    p = p * r2 + s9;
    p = p * r2 + s7;
    p = p * r2 + s5;
    p = p * r2 + s3;
    return r + r * r2 * p;
}

__m128 sineNear (__m128 x) noexcept
{
    const auto ki = _mm_cvtps_epi32 (_mm_mul_ps (x, _mm_set1_ps (inversePi))); // nearest, ties to even
    const auto s = sineOfReduced (x, _mm_cvtepi32_ps (ki));
    // An odd k flips the sign.
    return _mm_xor_ps (s, _mm_castsi128_ps (_mm_slli_epi32 (ki, 31)));
}

float exactDelay (float phase, float ds, float depth) noexcept
{
    // The per-sample code's expression.
    auto delay = ds;
    delay += std::sin (twoPi * phase) * depth;
    return delay;
}

// The held delay: "D = 3 when D < 3" (and for NaN), at most `longest`. max and min return
// their second operand when the first is NaN or the two are equal.
float hold (float d, float longest) noexcept
{
    const auto low = d >= 3.0f ? d : 3.0f;
    return low > longest ? longest : low;
}

__m128 hold (__m128 d, __m128 longest) noexcept
{
    return _mm_min_ps (_mm_max_ps (d, _mm_set1_ps (3.0f)), longest);
}

__attribute__ ((target ("avx2"))) inline __m256 hold (__m256 d, __m256 longest) noexcept
{
    return _mm256_min_ps (_mm256_max_ps (d, _mm256_set1_ps (3.0f)), longest);
}
} // namespace

float lfoAngle (float phase) noexcept
{
    return twoPi * phase;
}

float sineNear (float x) noexcept
{
    return _mm_cvtss_f32 (sineNear (_mm_set1_ps (x)));
}

namespace
{
__attribute__ ((target ("avx2,fma"))) inline void sineBoundsOf (__m128 angles, __m128& low, __m128& high) noexcept;
__attribute__ ((target ("avx2,fma"))) bool rotatedBoundsNear (float x, float base, float& low, float& high) noexcept;
}

bool sineBoundsNear (float x, float base, float& low, float& high) noexcept
{
    if (! wide() || ! (base >= 0.0f && base <= largestAngle && std::abs (x - base) <= rotationReach && x >= 0.0f && x <= largestAngle))
        return false;
    return rotatedBoundsNear (x, base, low, high);
}

bool sineBounds (float x, float& low, float& high) noexcept
{
    if (! wide())
        return false;
    __m128 l, h;
    sineBoundsOf (_mm_set1_ps (x), l, h);
    low = _mm_cvtss_f32 (l);
    high = _mm_cvtss_f32 (h);
    return true;
}

//==============================================================================
bool hasWritePrefetch() noexcept
{
    static const bool has = []
    {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid (0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
    }();
    return has;
}

//==============================================================================
namespace
{
constexpr double piDouble = 3.141592653589793;
constexpr double twoPiDouble = 6.283185307179586476925286766559; // as onePoleCoefficient has it

// Taylor coefficients of cos up to x^20: below 2e-17 of error for |x| <= π/2.
constexpr double cosineTerms[] = { 1.0 / 2432902008176640000.0, -1.0 / 6402373705728000.0, 1.0 / 20922789888000.0,
                                   -1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0,
                                   -1.0 / 720.0, 1.0 / 24.0, -0.5, 1.0 };

/** The polynomial cosine of two or four lanes (GCC's vector operators: each lane does the
    scalar operations). cos x = −cos (π − x) above π/2; π − x is exact there (π meaning the
    double next to it, 1.2e-16 away, which moves the cosine by less than that). */
template <typename V>
__attribute__ ((always_inline)) inline V cosineOf (V x) noexcept
{
    const auto mirrored = x > 0.5 * piDouble;
    const V r = mirrored ? piDouble - x : x;
    const V r2 = r * r;
    V p = V {} + cosineTerms[0];
    for (size_t k = 1; k < std::size (cosineTerms); ++k)
        p = p * r2 + cosineTerms[k];
    return mirrored ? -p : p;
}

/** onePoleCoefficient's double expression after the cosine (the square root lane by lane, as
    exact as the vector one). */
template <typename V>
__attribute__ ((always_inline)) inline V coefficientOf (V cosine) noexcept
{
    const V c = 2.0 * (cosine - 1.0);
    V root = c * c - 4.0 * c;
    for (size_t k = 0; k < sizeof (V) / sizeof (double); ++k)
        root[k] = __builtin_sqrt (root[k]);
    return 1.0 - (c + root) / 2.0;
}

/** onePoleCoefficients for D (two or four doubles) cutoffs at a time. The coefficient falls as
    the cosine rises. std::cos is within one unit in the last place (below 2.3e-16 on 0…1) of
    the true cosine, the polynomial within cosineError; the double expression after the cosine
    is within 4e-15 of its exact value (a few roundings, at most a factor 3.4 of cancellation in
    c + root). So the scalar function's double lies between the expression at the highest
    cosine less 8e-15 and at the lowest plus 8e-15, and when both ends round to one float, that
    float is its result. */
template <typename D, typename F>
__attribute__ ((always_inline)) inline void onePoleCoefficientsOf (float* cutoffs, int n, double sampleRate) noexcept
{
    constexpr int lanes = (int) (sizeof (D) / sizeof (double));
    constexpr double cosineBound = cosineError + 2.3e-16;
    constexpr double expressionBound = 8.0e-15;

    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        F cutoff;
        std::memcpy (&cutoff, cutoffs + i, sizeof (cutoff));
        const D w = twoPiDouble * __builtin_convertvector (cutoff, D) / sampleRate;
        const auto inRange = w >= 0.0 && w <= piDouble;
        const D cosine = cosineOf (w);
        const D highest = cosine + cosineBound < 1.0 ? cosine + cosineBound : D {} + 1.0;
        const D lowest = cosine - cosineBound > -1.0 ? cosine - cosineBound : D {} - 1.0;
        const F low = __builtin_convertvector (coefficientOf (highest) - expressionBound, F);
        const F high = __builtin_convertvector (coefficientOf (lowest) + expressionBound, F);
        for (int j = 0; j < lanes; ++j)
            cutoffs[i + j] = inRange[j] != 0 && low[j] == high[j] ? low[j] : reverb_math::onePoleCoefficient (cutoffs[i + j], sampleRate);
    }

    for (; i < n; ++i)
        cutoffs[i] = reverb_math::onePoleCoefficient (cutoffs[i], sampleRate);
}

typedef double Doubles2 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));
typedef float Floats2 __attribute__ ((vector_size (8)));
typedef float Floats4 __attribute__ ((vector_size (16)));
} // namespace

double cosineNear (double x) noexcept
{
    return cosineOf (Doubles2 { x, x })[0];
}

namespace
{
template <typename V>
__attribute__ ((always_inline)) inline void cosinesOf (const double* angles, double* cosines, int n) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        V x;
        std::memcpy (&x, angles + i, sizeof (x));
        const V c = cosineOf (x);
        std::memcpy (cosines + i, &c, sizeof (c));
    }
    for (; i < n; ++i)
        cosines[i] = cosineNear (angles[i]);
}

__attribute__ ((target ("avx2"), flatten)) void cosinesWide (const double* angles, double* cosines, int n) noexcept
{
    cosinesOf<Doubles4> (angles, cosines, n);
}
} // namespace

void cosinesNear (const double* angles, double* cosines, int n) noexcept
{
    if (wide())
        cosinesWide (angles, cosines, n);
    else
        cosinesOf<Doubles2> (angles, cosines, n);
}

namespace
{
void onePoleCoefficientsSse (float* cutoffs, int n, double sampleRate) noexcept
{
    onePoleCoefficientsOf<Doubles2, Floats2> (cutoffs, n, sampleRate);
}

__attribute__ ((target ("avx2"), flatten)) void onePoleCoefficientsWide (float* cutoffs, int n, double sampleRate) noexcept
{
    onePoleCoefficientsOf<Doubles4, Floats4> (cutoffs, n, sampleRate);
}
} // namespace

void onePoleCoefficients (float* cutoffs, int n, double sampleRate) noexcept
{
    if (wide())
        onePoleCoefficientsWide (cutoffs, n, sampleRate);
    else
        onePoleCoefficientsSse (cutoffs, n, sampleRate);
}

//==============================================================================
namespace
{
template <bool dsLane, bool depthLane>
void sineLfoDelaysFor (const float* phase, const float* ds, const float* depth, float* delays, int n, float longest) noexcept
{
    int i = 0;
    const auto longestv = _mm_set1_ps (longest);
    const auto bracket = _mm_set1_epi32 (sineBracketUlps);
    const auto dsConstant = _mm_set1_ps (*ds), depthConstant = _mm_set1_ps (*depth);
    for (; i + 4 <= n; i += 4)
    {
        const auto x = _mm_mul_ps (_mm_set1_ps (twoPi), _mm_loadu_ps (phase + i));
        const auto inRange = _mm_and_ps (_mm_cmpge_ps (x, _mm_setzero_ps()), _mm_cmple_ps (x, _mm_set1_ps (largestAngle)));
        const auto near = sineNear (x);

        // The floats `sineBracketUlps` steps either way (towards +∞ and −∞ by the bit pattern).
        const auto bits = _mm_castps_si128 (near);
        const auto negative = _mm_srai_epi32 (bits, 31);
        const auto step = _mm_sub_epi32 (_mm_xor_si128 (bracket, negative), negative); // ± bracket
        const auto above = _mm_castsi128_ps (_mm_add_epi32 (bits, step));
        const auto below = _mm_castsi128_ps (_mm_sub_epi32 (bits, step));

        // "delay += sin (2π × phase) × depth" for both ends: equal ends leave one possible delay.
        const auto dsv = dsLane ? _mm_loadu_ps (ds + i) : dsConstant;
        const auto depthv = depthLane ? _mm_loadu_ps (depth + i) : depthConstant;
        const auto low = _mm_add_ps (dsv, _mm_mul_ps (below, depthv));
        const auto high = _mm_add_ps (dsv, _mm_mul_ps (above, depthv));
        _mm_storeu_ps (delays + i, hold (low, longestv));

        const auto certain = _mm_movemask_ps (_mm_and_ps (inRange, _mm_cmpeq_ps (low, high)));
        if (certain != 0xf)
            for (int j = 0; j < 4; ++j)
                if ((certain & (1 << j)) == 0)
                    delays[i + j] = hold (exactDelay (phase[i + j], ds[dsLane ? i + j : 0], depth[depthLane ? i + j : 0]), longest);
    }

    for (; i < n; ++i)
        delays[i] = hold (exactDelay (phase[i], ds[dsLane ? i : 0], depth[depthLane ? i : 0]), longest);
}

// The wide path brackets std::sin's float far more tightly: the sine in double (within
// 4e-10 of its value), and the floats that the double, moved `sineSlack` of itself either way,
// rounds to. That bracket holds at most two floats, and one for most angles, so the rare
// sample whose two floats give different delays (about 0.3 %) is the only one left to std::sin
// (5 % with the float bracket).
constexpr double inversePiDouble = 0.31830988618379067154;
constexpr double piHighDouble = 3.141592653589793116;     // π rounded to double
constexpr double piLowDouble = 1.2246467991473532072e-16; // π − piHighDouble, rounded

// Taylor coefficients of sin up to r^13: below 7e-10 of error for |r| <= π/2, and below
// 4e-10 × |sin r| everywhere there (the slack is 7.5e-9 × |sin r|; std::sin's float needs up to
// 4e-9 × |sin r| of it).
constexpr double sineTerms[] = { 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0, -1.0 / 5040.0, 1.0 / 120.0, -1.0 / 6.0 };

/** sin x in double for four float angles 0 <= x <= 2π: x − kπ with the product taken exactly
    (a fused multiply-add) and π in two doubles, then the polynomial. */
__attribute__ ((target ("avx2,fma"))) inline __m256d sineDouble (__m128 angles) noexcept
{
    const auto x = _mm256_cvtps_pd (angles);
    const auto k = _mm256_round_pd (_mm256_mul_pd (x, _mm256_set1_pd (inversePiDouble)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    auto r = _mm256_fnmadd_pd (k, _mm256_set1_pd (piHighDouble), x);
    r = _mm256_fnmadd_pd (k, _mm256_set1_pd (piLowDouble), r);
    // The polynomial in r² by pairs of terms (Estrin's scheme), which shortens the chain of
    // dependent operations.
    const auto r2 = _mm256_mul_pd (r, r);
    const auto r4 = _mm256_mul_pd (r2, r2);
    const auto p01 = _mm256_fmadd_pd (_mm256_set1_pd (sineTerms[0]), r2, _mm256_set1_pd (sineTerms[1]));
    const auto p23 = _mm256_fmadd_pd (_mm256_set1_pd (sineTerms[2]), r2, _mm256_set1_pd (sineTerms[3]));
    const auto p45 = _mm256_fmadd_pd (_mm256_set1_pd (sineTerms[4]), r2, _mm256_set1_pd (sineTerms[5]));
    const auto p = _mm256_fmadd_pd (r4, _mm256_fmadd_pd (r4, p01, p23), p45);
    const auto s = _mm256_fmadd_pd (_mm256_mul_pd (r, r2), p, r);
    // k is 0, 1 or 2 in range: k = 1 flips the sign.
    const auto odd = _mm256_cmp_pd (k, _mm256_set1_pd (1.0), _CMP_EQ_OQ);
    return _mm256_xor_pd (s, _mm256_and_pd (odd, _mm256_set1_pd (-0.0)));
}

/** The lowest and highest float std::sin can give for four angles: the sine moved by
    ± sineSlack × |sine| and rounded to float. */
__attribute__ ((target ("avx2,fma"))) inline void sineBoundsOf (__m128 angles, __m128& low, __m128& high) noexcept
{
    const auto y = sineDouble (angles);
    const auto slack = _mm256_mul_pd (_mm256_andnot_pd (_mm256_set1_pd (-0.0), y), _mm256_set1_pd (sineSlack));
    low = _mm256_cvtpd_ps (_mm256_sub_pd (y, slack));
    high = _mm256_cvtpd_ps (_mm256_add_pd (y, slack));
}

// Near a base angle b, the sine comes from b's sine s and cosine c by the angle sum,
// sin (b + δ) = s + c δ − s δ²/2 − c δ³/6 + s δ⁴/24 + c δ⁵/120 (below 1.3e-12 of error for
// |δ| <= rotationReach), in float with the leading terms exact: the bases are float angles
// b_g = g × π/128 (for g >= 3, so that δ = x − b is exact), a table holds their sine and cosine
// each as two floats (within 4e-15), c δ is split exactly by a fused multiply-add and s + c δ by
// a two-sum; the rest (at most 5e-4) is rounded a few times. The result's error stays below
// 2e-10 (7.7e-11 at most over every float within reach of every base), which the bracket adds
// to its slack as `rotationError`; the slack's relative part is taken at the largest sine of
// the run, |s| + rotationReach. That std::sin's float lies in this bracket was checked for every
// one of those floats too. Eight angles per vector, none of them in double.
constexpr float rotationError = 4.0e-10f;
constexpr int baseSteps = 256; // bases per turn
constexpr int firstBase = 3;

/** A table angle b = g × π/128 (as a float) with what the angle sum needs of it: its sine s and
    cosine c each in two floats (within 4e-15; the low part of s less and plus the slack), the
    terms after the first two (c/120, s/24, −c/6, −s/2, from the high parts: within 3e-8 of
    each, below 2e-11 of the result), and the angles it serves (within rotationReach of it,
    inside 0…2π). `fastSum` (1) when |s| >= rotationReach >= |c δ|, so that a fast two-sum is
    exact. One cache line each. */
struct alignas (64) Rotation
{
    float base, sineHigh, sineLowLessSlack, sineLowAndSlack, cosineHigh, cosineLow, terms[4], lowest, highest, fastSum;
};

const struct RotationTable
{
    Rotation at[baseSteps + 1];
} rotationTable = []
{
    RotationTable table {};
    const auto step = 3.14159265358979323846264338327950288L / (baseSteps / 2);
    for (int g = 0; g <= baseSteps; ++g)
    {
        auto& r = table.at[g];
        const auto b = (float) ((long double) g * step);
        const auto s = (double) std::sin ((long double) b), c = (double) std::cos ((long double) b);
        r.base = b;
        r.sineHigh = (float) s;
        const auto slack = (std::abs (s) + rotationReach) * sineSlack + rotationError;
        r.sineLowLessSlack = (float) (s - (double) r.sineHigh - slack);
        r.sineLowAndSlack = (float) (s - (double) r.sineHigh + slack);
        r.cosineHigh = (float) c;
        r.cosineLow = (float) (c - (double) r.cosineHigh);
        r.terms[0] = r.cosineHigh * (1.0f / 120.0f);
        r.terms[1] = r.sineHigh * (1.0f / 24.0f);
        r.terms[2] = r.cosineHigh * (-1.0f / 6.0f);
        r.terms[3] = r.sineHigh * -0.5f;
        r.lowest = std::max (b - rotationReach, 0.0f);
        r.highest = std::min (b + rotationReach, largestAngle);
        r.fastSum = std::abs (r.sineHigh) >= rotationReach ? 1.0f : 0.0f;
    }
    return table;
}();

/** The Rotation at the table angle nearest a float angle 0 <= x <= 2π; null near 0 (none). */
inline const Rotation* rotationAt (float x) noexcept
{
    // Rounded to the nearest as lrint does (the angle keeps it far inside an int), without a call.
    const auto g = _mm_cvtss_si32 (_mm_set_ss (x * (float) (baseSteps / 2 / piDouble)));
    return g >= firstBase && g <= baseSteps ? &rotationTable.at[g] : nullptr;
}

/** sineBoundsOf for eight angles within reach of the rotation's base: the floats that the sine,
    moved by the slack either way, rounds to. */
template <bool fastSum>
__attribute__ ((target ("avx2,fma"), always_inline)) inline void rotatedBoundsOf (__m256 x, const Rotation& rotation, __m256& low, __m256& high) noexcept
{
    const auto s = _mm256_broadcast_ss (&rotation.sineHigh), c = _mm256_broadcast_ss (&rotation.cosineHigh);
    const auto d = _mm256_sub_ps (x, _mm256_broadcast_ss (&rotation.base)); // exact (x lies within b/2…2b)
    const auto p = _mm256_mul_ps (c, d);
    const auto e = _mm256_fmsub_ps (c, d, p);                               // (c's high part) δ = p + e exactly
    const auto t = _mm256_add_ps (s, p);
    __m256 error;                                                           // s + p = t + error exactly
    if constexpr (fastSum)
    {
        error = _mm256_add_ps (_mm256_sub_ps (s, t), p);
    }
    else
    {
        const auto v = _mm256_sub_ps (t, s);
        error = _mm256_add_ps (_mm256_sub_ps (s, _mm256_sub_ps (t, v)), _mm256_sub_ps (p, v));
    }
    // The rest, its parts summed in the order that keeps the chain of dependent steps short
    // (every rounding of it is below 3e-11).
    const auto d2 = _mm256_mul_ps (d, d);
    const auto q = _mm256_fmadd_ps (d2, _mm256_fmadd_ps (_mm256_broadcast_ss (rotation.terms), d, _mm256_broadcast_ss (rotation.terms + 1)),
                                    _mm256_fmadd_ps (_mm256_broadcast_ss (rotation.terms + 2), d, _mm256_broadcast_ss (rotation.terms + 3)));
    const auto cosineLow = _mm256_broadcast_ss (&rotation.cosineLow);
    const auto restLow = _mm256_fmadd_ps (d2, q, _mm256_fmadd_ps (cosineLow, d, _mm256_broadcast_ss (&rotation.sineLowLessSlack)));
    const auto restHigh = _mm256_fmadd_ps (d2, q, _mm256_fmadd_ps (cosineLow, d, _mm256_broadcast_ss (&rotation.sineLowAndSlack)));
    const auto exact = _mm256_add_ps (e, error);
    low = _mm256_add_ps (t, _mm256_add_ps (restLow, exact));
    high = _mm256_add_ps (t, _mm256_add_ps (restHigh, exact));
}

/** The delays of eight samples that the bracket leaves open (a clear bit of `certain`) from
    std::sin, held (out of line: rare). */
__attribute__ ((noinline)) void exactDelays (const float* phase, const float* ds, int dsStep, const float* depth, int depthStep, float* delays,
                                             int certain, float longest) noexcept
{
    for (int j = 0; j < 8; ++j)
        if ((certain & (1 << j)) == 0)
            delays[j] = hold (exactDelay (phase[j], ds[j * dsStep], depth[j * depthStep]), longest);
}

enum class SineFrom
{
    polynomial,    // the whole polynomial in double
    rotation,      // a rotation, with a two-sum
    rotationFast   // a rotation whose fast two-sum is exact
};

/** Eight delays of sineLfoDelays, stored at `delays` and returned. From a rotation the angles
    are not checked here: `angleLow` and `angleHigh` gather their lane-wise least and greatest
    (not-a-number left out: its delay is never certain), which the caller checks against the
    rotation's reach. With `holds` false the caller knows that no delay can leave 3…longest. */
template <bool dsLane, bool depthLane, SineFrom from = SineFrom::polynomial, bool holds = true>
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256 sineLfoEight (const float* phase, const float* ds, const float* depth, float* delays,
                                                                             float longest, const Rotation* rotation = nullptr,
                                                                             __m256* angleLow = nullptr, __m256* angleHigh = nullptr,
                                                                             uint64_t* open = nullptr, int openShift = 0,
                                                                             const __m256* phases = nullptr) noexcept
{
    // (With `open` the phases may come as a vector instead, `phase` then unused.)
    const auto x = _mm256_mul_ps (_mm256_set1_ps (twoPi), phases != nullptr ? *phases : _mm256_loadu_ps (phase));
    __m256 inRange, below, above;
    if constexpr (from != SineFrom::polynomial)
    {
        // (Without `angleLow` the caller knows the angles to lie within the rotation's reach.)
        if (angleLow != nullptr)
        {
            *angleLow = _mm256_min_ps (x, *angleLow);
            *angleHigh = _mm256_max_ps (x, *angleHigh);
        }
        rotatedBoundsOf<from == SineFrom::rotationFast> (x, *rotation, below, above);
    }
    else
    {
        inRange = _mm256_and_ps (_mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_GE_OQ), _mm256_cmp_ps (x, _mm256_set1_ps (largestAngle), _CMP_LE_OQ));
        __m128 lowFirst, highFirst, lowSecond, highSecond;
        sineBoundsOf (_mm256_castps256_ps128 (x), lowFirst, highFirst);
        sineBoundsOf (_mm256_extractf128_ps (x, 1), lowSecond, highSecond);
        below = _mm256_set_m128 (lowSecond, lowFirst);
        above = _mm256_set_m128 (highSecond, highFirst);
    }

    // "delay += sin (2π × phase) × depth" for both ends: equal ends leave one possible delay.
    const auto dsv = dsLane ? _mm256_loadu_ps (ds) : _mm256_set1_ps (*ds);
    const auto depthv = depthLane ? _mm256_loadu_ps (depth) : _mm256_set1_ps (*depth);
    const auto low = _mm256_add_ps (dsv, _mm256_mul_ps (below, depthv));
    const auto high = _mm256_add_ps (dsv, _mm256_mul_ps (above, depthv));
    const auto held = holds ? hold (low, _mm256_set1_ps (longest)) : low;
    _mm256_storeu_ps (delays, held);

    auto same = _mm256_cmp_ps (low, high, _CMP_EQ_OQ);
    if constexpr (from == SineFrom::polynomial)
        same = _mm256_and_ps (inRange, same);
    const auto certain = _mm256_movemask_ps (same);
    if (open != nullptr)
    {
        // The caller settles the open lanes after its loop (no call inside it).
        if (__builtin_expect (certain != 0xff, 0))
            *open |= (uint64_t) (certain ^ 0xff) << openShift;
        return held;
    }
    if (__builtin_expect (certain != 0xff, 0))
    {
        exactDelays (phase, ds, dsLane ? 1 : 0, depth, depthLane ? 1 : 0, delays, certain, longest);
        return _mm256_loadu_ps (delays);
    }
    return held;
}

/** The rotation for the angles of phase[0…n) (n <= 64), at the table angle nearest the middle
    one, when they all lie within its reach (null otherwise): the phases of a run without a wrap
    rise, so the first and last tell. */
inline const Rotation* rotationFor (float firstPhase, float middlePhase, float lastPhase) noexcept
{
    const auto first = twoPi * firstPhase, middle = twoPi * middlePhase, last = twoPi * lastPhase;
    if (! (middle >= 0.0f && middle <= largestAngle && first <= middle && middle <= last))
        return nullptr;
    const auto* rotation = rotationAt (middle);
    return rotation != nullptr && rotation->lowest <= first && last <= rotation->highest ? rotation : nullptr;
}

inline const Rotation* rotationFor (const float* phase, int n) noexcept
{
    return rotationFor (phase[0], phase[n / 2], phase[n - 1]);
}

/** The phases of an LFO run that stays inside one binade: start + (k + 1) × step for k < n
    (n <= 64), a multiple of the binade's spacing below its top, so every product and sum here
    is exact and any way of forming them gives the same floats. */
struct PhaseSteps
{
    float start = 0.0f, step = 0.0f;

    float at (int k) const noexcept { return start + (float) (k + 1) * step; }
    /** The run from sample `offset` on. */
    PhaseSteps from (int offset) const noexcept { return { start + (float) offset * step, step }; }
    void fill (float* out, int n) const noexcept
    {
        for (int k = 0; k < n; ++k)
            out[k] = at (k);
    }
};

/** The phases of eight samples from sample `k` on, and the step to the next eight (adding it
    is exact, as every phase of the run is). */
__attribute__ ((target ("avx2"), always_inline)) inline __m256 firstEight (const PhaseSteps& phases, int k) noexcept
{
    const auto start = _mm256_set1_ps (phases.start), step = _mm256_set1_ps (phases.step);
    const auto counts = _mm256_add_ps (_mm256_set1_ps ((float) k), _mm256_setr_ps (1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f));
    return _mm256_add_ps (start, _mm256_mul_ps (counts, step));
}

/** The rotation for a run of n phase steps (n <= 64): the one of `hint` (a table index, kept
    from the last run) or the one after it while its reach covers the run, else the one that
    rotationFor picks, moved on to the last one ahead that covers the run as well (a rising LFO
    keeps it longest); its index is then kept in `hint`. Any table angle whose reach covers the
    run's angles gives the same delays (its bracket holds std::sin's float, and a certain delay
    is the per-sample one); the kept one spares the run the wait for its table line, which the
    hint names before the phases are known. Steps rise (or stay) with k, and so do their angles:
    the first and the last tell. */
inline const Rotation* rotationForSteps (const PhaseSteps& run, int n, int* hint) noexcept
{
    const auto first = twoPi * run.at (0), last = twoPi * run.at (n - 1);
    auto covers = [first, last] (const Rotation& r) { return r.lowest <= first && first <= last && last <= r.highest && r.fastSum != 0.0f; };
    if (hint != nullptr && *hint >= firstBase && *hint < baseSteps)
    {
        if (__builtin_expect (covers (rotationTable.at[*hint]), 1))
            return &rotationTable.at[*hint];
        if (covers (rotationTable.at[*hint + 1]))
            return &rotationTable.at[++*hint];
    }
    const auto* rotation = rotationFor (run.at (0), run.at (n / 2), run.at (n - 1));
    if (rotation != nullptr && rotation->fastSum != 0.0f)
        while (rotation < rotationTable.at + baseSteps && covers (rotation[1]))
            ++rotation;
    if (hint != nullptr)
        *hint = rotation != nullptr ? (int) (rotation - rotationTable.at) : 0;
    return rotation;
}

__attribute__ ((target ("avx2,fma"))) bool rotatedBoundsNear (float x, float base, float& low, float& high) noexcept
{
    auto* rotation = rotationAt (base);
    if (rotation == nullptr || ! (x >= rotation->lowest && x <= rotation->highest))
        rotation = rotationAt (x);
    if (rotation == nullptr)
        return false;
    __m256 l, h;
    if (rotation->fastSum != 0.0f)
        rotatedBoundsOf<true> (_mm256_set1_ps (x), *rotation, l, h);
    else
        rotatedBoundsOf<false> (_mm256_set1_ps (x), *rotation, l, h);
    low = _mm256_cvtss_f32 (l);
    high = _mm256_cvtss_f32 (h);
    return true;
}

/** Widens the lane-wise range [lowest, highest] to take in `d`. */
__attribute__ ((target ("avx2"), always_inline)) inline void widenRange (__m256& lowest, __m256& highest, __m256 d) noexcept
{
    lowest = _mm256_min_ps (lowest, d);
    highest = _mm256_max_ps (highest, d);
}

/** sineLfoDelays eight samples at a time, inlined where the delays are read at once; `lowest`
    and `highest` gather the lane-wise least and greatest delay of the whole eights. */
template <bool dsLane, bool depthLane, bool holds = true>
__attribute__ ((target ("avx2,fma"), always_inline)) inline void sineLfoDelaysInline (const float* phase, const float* ds, const float* depth,
                                                                                    float* delays, int n, float longest, __m256& lowest,
                                                                                    __m256& highest) noexcept
{
    lowest = _mm256_set1_ps (HUGE_VALF);
    highest = _mm256_set1_ps (-HUGE_VALF);

    // Runs of up to 64 samples, each from a rotation near its middle where the LFO moves slowly
    // enough (every shipped one), from the whole polynomial otherwise.
    int i = 0;
    while (i + 8 <= n)
    {
        const auto start = i;
        const auto end = std::min (i + 64, n - n % 8);
        if (const auto* rotation = rotationFor (phase + i, end - i))
        {
            auto angleLow = _mm256_set1_ps (HUGE_VALF), angleHigh = _mm256_set1_ps (-HUGE_VALF);
            if (rotation->fastSum != 0.0f)
                for (; i < end; i += 8)
                    widenRange (lowest, highest,
                                sineLfoEight<dsLane, depthLane, SineFrom::rotationFast, holds> (phase + i, dsLane ? ds + i : ds, depthLane ? depth + i : depth,
                                                                                                delays + i, longest, rotation, &angleLow, &angleHigh));
            else
                for (; i < end; i += 8)
                    widenRange (lowest, highest,
                                sineLfoEight<dsLane, depthLane, SineFrom::rotation, holds> (phase + i, dsLane ? ds + i : ds, depthLane ? depth + i : depth,
                                                                                            delays + i, longest, rotation, &angleLow, &angleHigh));

            // The run's first, middle and last angle lie within the rotation's reach, and so do
            // the others where the phases rise between them (an LFO's run without a wrap); if not,
            // the run again from the polynomial (the range only widens, which the reads allow).
            const auto outside = _mm256_or_ps (_mm256_cmp_ps (angleLow, _mm256_broadcast_ss (&rotation->lowest), _CMP_LT_OQ),
                                               _mm256_cmp_ps (angleHigh, _mm256_broadcast_ss (&rotation->highest), _CMP_GT_OQ));
            if (_mm256_testz_ps (outside, outside))
                continue;
            i = start;
        }
        for (; i < end; i += 8)
            widenRange (lowest, highest, sineLfoEight<dsLane, depthLane> (phase + i, dsLane ? ds + i : ds, depthLane ? depth + i : depth, delays + i, longest));
    }

    if (i < n)
        sineLfoDelaysFor<dsLane, depthLane> (phase + i, dsLane ? ds + i : ds, depthLane ? depth + i : depth, delays + i, n - i, longest);
}

template <bool dsLane, bool depthLane>
__attribute__ ((target ("avx2,fma"))) void sineLfoDelaysWide (const float* phase, const float* ds, const float* depth, float* delays, int n, float longest) noexcept
{
    __m256 lowest, highest;
    sineLfoDelaysInline<dsLane, depthLane> (phase, ds, depth, delays, n, longest, lowest, highest);
}

template <bool dsLane, bool depthLane>
void sineLfoDelaysOf (const float* phase, const float* ds, const float* depth, float* delays, int n, float longest) noexcept
{
    if (wide())
        sineLfoDelaysWide<dsLane, depthLane> (phase, ds, depth, delays, n, longest);
    else
        sineLfoDelaysFor<dsLane, depthLane> (phase, ds, depth, delays, n, longest);
}
} // namespace

void sineLfoDelays (const float* phase, const float* ds, int dsStep, const float* depth, int depthStep,
                    float* delays, int n, float longest) noexcept
{
    if (dsStep != 0)
        depthStep != 0 ? sineLfoDelaysOf<true, true> (phase, ds, depth, delays, n, longest)
                       : sineLfoDelaysOf<true, false> (phase, ds, depth, delays, n, longest);
    else
        depthStep != 0 ? sineLfoDelaysOf<false, true> (phase, ds, depth, delays, n, longest)
                       : sineLfoDelaysOf<false, false> (phase, ds, depth, delays, n, longest);
}

bool allowWideVectors (bool allowed) noexcept
{
    return wideVectorsAllowed.exchange (allowed);
}

bool usesWideVectors() noexcept
{
    return wide();
}

//==============================================================================
namespace
{
/** The per-sample code's read, for one sample. */
float readOne (const float* ring, int length, int writePosition, float delay) noexcept
{
    const auto whole = std::floor (delay);
    const auto fraction = delay - whole;
    auto index = writePosition - 1 - (int) whole;
    auto wrap = [length] (int i) { return i < 0 ? i + length : (i >= length ? i - length : i); };

    if (fraction <= FLT_MIN)
        return ring[wrap (index)];

    index = wrap (index - 1);
    return reverb_math::lagrange4 (ring[index], ring[wrap (index + 1)], ring[wrap (index + 2)], ring[wrap (index + 3)],
                                   1.0f - fraction);
}

int wrapOnce (int position, int length) noexcept
{
    while (position < 0)
        position += length;
    while (position >= length)
        position -= length;
    return position;
}

/** Lagrange interpolation of four or eight lanes at once: the terms and their sum in the
    per-sample order, each division kept a division (x / 2 and x × 0.5 are the same float). */
template <typename V>
__attribute__ ((always_inline)) inline V lagrange4 (V y0, V y1, V y2, V y3, V f) noexcept
{
    const V a = f - 1.0f, b = f - 2.0f, c = f - 3.0f;
    const V fa = f * a;
    const V t0 = -a * b * c / 6.0f * y0;
    const V t1 = f * b * c * 0.5f * y1;
    const V t2 = fa * c * 0.5f * y2;
    const V t3 = fa * b / 6.0f * y3;
    return t0 + t1 - t2 + t3;
}

/** x / 6 for eight lanes: the division itself, correctly rounded as the per-sample code's. The
    interpolation keeps the multiply units busy (some 18 products per eight reads), and the
    divider works beside them: two divisions per eight reads take less time than the three
    multiply-adds of a reciprocal with a correction step, each. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256 divideBySix (__m256 x) noexcept
{
    return _mm256_div_ps (x, _mm256_set1_ps (6.0f));
}

/** lagrange4 for eight lanes with divideBySix. The halves share one
    product: with 2^-24 <= f <= 1 (every lane whose value is taken) f × b × c and f × a × c are
    floats of at least 2^-48 in magnitude (or 0), so halving them is exact and rounds as
    halving c first does: (x × c) × 0.5 and x × (c × 0.5) are the same float. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256 lagrange4Wide (__m256 y0, __m256 y1, __m256 y2, __m256 y3, __m256 f) noexcept
{
    const __m256 a = f - 1.0f, b = f - 2.0f, c = f - 3.0f;
    const __m256 fa = f * a, half = c * 0.5f;
    const __m256 t0 = divideBySix (-a * b * c) * y0;
    const __m256 t1 = f * b * half * y1;
    const __m256 t2 = fa * half * y2;
    const __m256 t3 = divideBySix (fa * b) * y3;
    return t0 + t1 - t2 + t3;
}

void readModulatedSse (const float* ring, int length, int writePosition, const float* delays, float* out, int n) noexcept;

/** Eight reads of readModulated at the delays `d` whose whole parts differ (an LFO crossing a
    whole sample), their points gathered; false (nothing read) when a read's points wrap around
    the ring's end. The first read at writePosition (below twice the length). */
__attribute__ ((target ("avx2,fma"), always_inline)) inline bool gatherEight (const float* ring, int length, int writePosition, __m256 d,
                                                                            __m256& value) noexcept
{
    const auto wholeInt = _mm256_cvttps_epi32 (d);
    const auto lengthv = _mm256_set1_epi32 (length);
    auto first = _mm256_sub_epi32 (_mm256_add_epi32 (_mm256_set1_epi32 (writePosition - 2), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7)), wholeInt);
    first = _mm256_add_epi32 (first, _mm256_and_si256 (_mm256_cmpgt_epi32 (_mm256_setzero_si256(), first), lengthv));
    first = _mm256_sub_epi32 (first, _mm256_andnot_si256 (_mm256_cmpgt_epi32 (lengthv, first), lengthv));
    const auto outside = _mm256_or_si256 (_mm256_cmpgt_epi32 (_mm256_setzero_si256(), first),
                                          _mm256_cmpgt_epi32 (first, _mm256_set1_epi32 (length - 4)));
    if (! _mm256_testz_si256 (outside, outside))
        return false;

    const auto fraction = _mm256_sub_ps (d, _mm256_cvtepi32_ps (wholeInt));
    const auto y1 = _mm256_i32gather_ps (ring + 1, first, 4);
    value = lagrange4Wide (_mm256_i32gather_ps (ring, first, 4), y1, _mm256_i32gather_ps (ring + 2, first, 4), _mm256_i32gather_ps (ring + 3, first, 4),
                           _mm256_sub_ps (_mm256_set1_ps (1.0f), fraction));
    value = _mm256_blendv_ps (value, y1, _mm256_cmp_ps (fraction, _mm256_set1_ps (FLT_MIN), _CMP_LE_OQ));
    return true;
}

/** Eight reads of readModulated at the delays `d` (also at `delays`), the first at writePosition
    (below twice the length). */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256 readEight (const float* ring, int length, int writePosition, __m256 d,
                                                                            const float* delays) noexcept
{
    const auto wholeInt = _mm256_cvttps_epi32 (d);
    const auto whole = _mm_cvtsi128_si32 (_mm256_castsi256_si128 (wholeInt));
    const auto sameWhole = _mm256_movemask_epi8 (_mm256_cmpeq_epi32 (wholeInt, _mm256_set1_epi32 (whole))) == -1;
    auto first = writePosition - 2 - whole;
    first += first < 0 ? length : 0;
    first -= first >= length ? length : 0;

    // (A delay at the longest from write position 0 leaves first at −1: no contiguous read then.)
    if (sameWhole && first >= 0 && first + 10 < length)
    {
        const auto fraction = _mm256_sub_ps (d, _mm256_cvtepi32_ps (wholeInt));
        const auto f = _mm256_sub_ps (_mm256_set1_ps (1.0f), fraction);
        const auto* p = ring + first;
        const auto y1 = _mm256_loadu_ps (p + 1);
        const auto value = lagrange4Wide (_mm256_loadu_ps (p), y1, _mm256_loadu_ps (p + 2), _mm256_loadu_ps (p + 3), f);
        const auto direct = _mm256_cmp_ps (fraction, _mm256_set1_ps (FLT_MIN), _CMP_LE_OQ);
        return _mm256_blendv_ps (value, y1, direct);
    }

    __m256 gathered;
    if (gatherEight (ring, length, writePosition, d, gathered))
        return gathered;
    alignas (32) float out[8];
    readModulatedSse (ring, length, wrapOnce (writePosition, length), delays, out, 8);
    return _mm256_load_ps (out);
}

__attribute__ ((target ("avx2,fma"))) void readModulatedWide (const float* ring, int length, int writePosition, const float* delays, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (out + i, readEight (ring, length, writePosition + i, _mm256_loadu_ps (delays + i), delays + i));

    if (i < n)
        readModulatedSse (ring, length, wrapOnce (writePosition + i, length), delays + i, out + i, n - i);
}

/** Eight reads scaled as the damping's input (see readModulatedScaled), `complement` being 1
    where the read does not damp (a product with 1 is exact). */
__attribute__ ((target ("avx2,fma"), always_inline)) inline void storeScaled (__m256 value, __m256 pre, __m256 complement, float* read,
                                                                            float* damped) noexcept
{
    const auto delayed = _mm256_mul_ps (value, pre);
    _mm256_storeu_ps (read, delayed);
    _mm256_storeu_ps (damped, _mm256_mul_ps (complement, delayed));
}

/** readModulatedScaled eight reads at a time as readEight (n a multiple of eight). */
__attribute__ ((target ("avx2,fma"), noinline)) void readEightsScaled (const float* ring, int length, int writePosition, const float* delays,
                                                                     __m256 pre, __m256 complement, float* read, float* damped, int n) noexcept
{
    for (int i = 0; i < n; i += 8)
        storeScaled (readEight (ring, length, writePosition + i, _mm256_loadu_ps (delays + i), delays + i), pre, complement, read + i, damped + i);
}

/** lagrange4Wide for eight samples whose points lie one after another from p (the first
    sample's four points at p[0…3], the next one's from p[1]), with the first term's sign
    folded into the sum: (−x) / 6 × y is −(x / 6 × y) and t + (−u) is t − u, bit for bit
    (signed zeros included). */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256 lagrange4Along (const float* p, __m256 f) noexcept
{
    const __m256 a = f - 1.0f, b = f - 2.0f, c = f - 3.0f;
    const __m256 fa = f * a, half = c * 0.5f; // (see lagrange4Wide)
    const __m256 u0 = divideBySix (a * b * c) * _mm256_loadu_ps (p);
    const __m256 t1 = f * b * half * _mm256_loadu_ps (p + 1);
    const __m256 t2 = fa * half * _mm256_loadu_ps (p + 2);
    const __m256 t3 = divideBySix (fa * b) * _mm256_loadu_ps (p + 3);
    return t1 - u0 - t2 + t3;
}

/** The reads of readRunScaled where the run's delays cross one whole sample s (an LFO passing
    it): every delay within s − 1 … s + 1 and the run's points inside the ring without wrapping.
    A delay below s reads from the run's place with f = s − D, one above it from a sample
    earlier with f = (s + 1) − D (the per-sample read's points and fraction, as in readRunScaled);
    an eight on both sides takes both and keeps each lane's own, an eight with a delay at s
    itself is read as readEight. False (nothing read) when the delays do not lie so. */
__attribute__ ((target ("avx2,fma"), noinline)) bool readAcrossWholeScaled (const float* ring, int length, int writePosition, const float* delays,
                                                                          __m256 lowest, __m256 highest, __m256 pre, __m256 complement,
                                                                          float* read, float* damped, int n) noexcept
{
    // s is the first delay's whole part or the next one (delays are at least 3: truncation is the floor).
    const auto whole = _mm_cvttss_si32 (_mm_load_ss (delays));
    const auto upward = _mm256_movemask_ps (_mm256_cmp_ps (lowest, _mm256_set1_ps ((float) whole), _CMP_GT_OQ)) == 0xff;
    const auto split = upward ? whole + 1 : whole;
    const auto inside = _mm256_and_ps (_mm256_cmp_ps (lowest, _mm256_set1_ps ((float) (split - 1)), _CMP_GT_OQ),
                                       _mm256_cmp_ps (highest, _mm256_set1_ps ((float) (split + 1)), _CMP_LT_OQ));
    auto first = writePosition - 1 - split; // the points of a delay below s
    first += first < 0 ? length : 0;
    first -= first >= length ? length : 0;
    if (_mm256_movemask_ps (inside) != 0xff || first < 1 || first + n + 3 > length)
        return false;

    const auto* p = ring + first;
    const auto s = _mm256_set1_ps ((float) split), next = _mm256_set1_ps ((float) (split + 1));
    for (int i = 0; i < n; i += 8)
    {
        const auto d = _mm256_loadu_ps (delays + i);
        const auto isAbove = _mm256_cmp_ps (d, s, _CMP_GT_OQ);
        const auto below = _mm256_movemask_ps (_mm256_cmp_ps (d, s, _CMP_LT_OQ)), above = _mm256_movemask_ps (isAbove);
        __m256 value;
        if (below == 0xff)
            value = lagrange4Along (p + i, _mm256_sub_ps (s, d));
        else if (above == 0xff)
            value = lagrange4Along (p + i - 1, _mm256_sub_ps (next, d));
        else if ((below | above) == 0xff)
            value = _mm256_blendv_ps (lagrange4Along (p + i, _mm256_sub_ps (s, d)), lagrange4Along (p + i - 1, _mm256_sub_ps (next, d)), isAbove);
        else
            value = readEight (ring, length, writePosition + i, d, delays + i);
        storeScaled (value, pre, complement, read + i, damped + i);
    }
    return true;
}

/** The reads of readRunScaled's usual case (every point from p on, f = nextWhole − D), scaled
    as storeScaled: without `scales` the gain is 1, without `damps` the complement is 1 (their
    products left out: x × 1 is x, bit for bit); without `keepsRead` only the damped reads are
    stored. */
template <bool scales, bool damps, bool keepsRead = true>
__attribute__ ((target ("avx2,fma"), always_inline)) inline void readAlong (const float* p, __m256 nextWhole, const float* delays, __m256 pre,
                                                                          __m256 complement, float* read, float* damped, int n) noexcept
{
#pragma GCC unroll 8
    for (int i = 0; i < n; i += 8)
    {
        auto delayed = lagrange4Along (p + i, _mm256_sub_ps (nextWhole, _mm256_loadu_ps (delays + i)));
        if constexpr (scales)
            delayed = _mm256_mul_ps (delayed, pre);
        if constexpr (keepsRead)
            _mm256_storeu_ps (read + i, delayed);
        _mm256_storeu_ps (damped + i, damps ? _mm256_mul_ps (complement, delayed) : delayed);
    }
}

/** readModulatedScaled for a run of up to 64 samples (a multiple of eight) at the delays
    `delays`, whose lane-wise least and greatest are `lowest` and `highest`. Usually the LFO
    moves the delay by a fraction of a sample in a run: when every delay has the whole part w
    of the first and a fraction above 0 (so no read is of a sample itself), and the run's points
    lie inside the ring without wrapping, each read interpolates the ring from one place with
    f = (w + 1) − D, the float 1 − (D − w) is (D − w being exact, both round the same number).
    Runs crossing a whole sample take readAcrossWholeScaled, the rest eight reads at a time as
    readEight. A null `read` keeps only the damped reads. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline void readRunScaled (const float* ring, int length, int writePosition, const float* delays,
                                                                              __m256 lowest, __m256 highest, __m256 pre, __m256 complement,
                                                                              float* read, float* damped, int n) noexcept
{
    const auto whole = _mm_cvttss_si32 (_mm_load_ss (delays)); // delays are at least 3: truncation is the floor
    const auto wholeFloat = _mm256_set1_ps ((float) whole), nextWhole = _mm256_set1_ps ((float) (whole + 1));
    const auto oneWhole = _mm256_and_ps (_mm256_cmp_ps (lowest, wholeFloat, _CMP_GT_OQ), _mm256_cmp_ps (highest, nextWhole, _CMP_LT_OQ));
    auto first = writePosition - 2 - whole;
    first += first < 0 ? length : 0;
    first -= first >= length ? length : 0;
    if (_mm256_movemask_ps (oneWhole) == 0xff && first >= 0 && first + n + 3 <= length)
    {
        const auto* p = ring + first;
        // A gain or complement of 1 leaves its product out (x × 1 is x, bit for bit).
        const auto unscaled = _mm256_cvtss_f32 (pre) == 1.0f, undamped = _mm256_cvtss_f32 (complement) == 1.0f;
        if (read == nullptr)
        {
            if (unscaled)
                undamped ? readAlong<false, false, false> (p, nextWhole, delays, pre, complement, read, damped, n)
                         : readAlong<false, true, false> (p, nextWhole, delays, pre, complement, read, damped, n);
            else
                undamped ? readAlong<true, false, false> (p, nextWhole, delays, pre, complement, read, damped, n)
                         : readAlong<true, true, false> (p, nextWhole, delays, pre, complement, read, damped, n);
        }
        else if (unscaled)
            undamped ? readAlong<false, false> (p, nextWhole, delays, pre, complement, read, damped, n)
                     : readAlong<false, true> (p, nextWhole, delays, pre, complement, read, damped, n);
        else
            undamped ? readAlong<true, false> (p, nextWhole, delays, pre, complement, read, damped, n)
                     : readAlong<true, true> (p, nextWhole, delays, pre, complement, read, damped, n);
        return;
    }

    alignas (32) float unkept[64]; // (n <= 64)
    if (read == nullptr)
        read = unkept;
    if (! readAcrossWholeScaled (ring, length, writePosition, delays, lowest, highest, pre, complement, read, damped, n))
        readEightsScaled (ring, length, writePosition, delays, pre, complement, read, damped, n);
}

/** The delays of fastSineRun that its bracket left open (a set bit of `open` per sample) from
    std::sin, the range widened to take them in (it keeps the values they replace: wider only). */
__attribute__ ((target ("avx2,fma"), noinline)) void settleOpen (const float* phase, float ds, float depth, float longest, float* delays, uint64_t open,
                                                               __m256* range) noexcept
{
    for (int i = 0; open != 0; i += 8, open >>= 8)
        if ((open & 0xff) != 0)
        {
            exactDelays (phase + i, &ds, 0, &depth, 0, delays + i, (int) (~open & 0xff), longest);
            widenRange (range[0], range[1], _mm256_loadu_ps (delays + i));
        }
}

/** The delays of a run of sineLfoReadsWide (up to 64 samples, a multiple of eight) with a
    rotation whose fast two-sum is exact, none of them needing holding, and their lane-wise
    range (range[0] the least, range[1] the greatest); false when an angle lies outside the
    rotation's reach (the delays then are not all right). The usual case, inline. With `steps`
    the phases are `phaseSteps` (`phase` unused), formed in registers, eight from the last eight
    by adding 8 × step (exact as well). */
template <bool steps>
__attribute__ ((target ("avx2,fma"), always_inline)) inline bool fastSineRun (const float* phase, const PhaseSteps& phaseSteps, float ds, float depth,
                                                                            float longest, float* delays, int n, const Rotation& rotation,
                                                                            __m256* range) noexcept
{
    auto angleLow = _mm256_set1_ps (HUGE_VALF), angleHigh = _mm256_set1_ps (-HUGE_VALF);
    uint64_t open = 0;
    __m256 eight {}, stride {};
    if constexpr (steps)
    {
        eight = firstEight (phaseSteps, 0);
        stride = _mm256_set1_ps (8.0f * phaseSteps.step);
    }
#pragma GCC unroll 8
    for (int i = 0; i < n; i += 8)
    {
        sineLfoEight<false, false, SineFrom::rotationFast, false> (steps ? nullptr : phase + i, &ds, &depth, delays + i, longest, &rotation,
                                                                   steps ? nullptr : &angleLow, steps ? nullptr : &angleHigh, &open, i,
                                                                   steps ? &eight : nullptr);
        if constexpr (steps)
            eight = _mm256_add_ps (eight, stride);
    }
    // The range from the stored delays in a loop of its own: gathered in the loop above, it
    // would keep two more registers busy there (spilled each step).
    auto lowest = _mm256_load_ps (delays), highest = lowest;
#pragma GCC unroll 8
    for (int i = 8; i < n; i += 8)
        widenRange (lowest, highest, _mm256_load_ps (delays + i));
    range[0] = lowest;
    range[1] = highest;
    if (open != 0)
    {
        if constexpr (steps)
        {
            alignas (32) float phases[64];
            phaseSteps.fill (phases, n);
            settleOpen (phases, ds, depth, longest, delays, open, range);
        }
        else
            settleOpen (phase, ds, depth, longest, delays, open, range);
    }
    // Steps rise (or stay) with k, and so do their angles: the rotation's check of the first
    // and the last angle covers the others.
    if constexpr (steps)
        return true;
    const auto outside = _mm256_or_ps (_mm256_cmp_ps (angleLow, _mm256_broadcast_ss (&rotation.lowest), _CMP_LT_OQ),
                                       _mm256_cmp_ps (angleHigh, _mm256_broadcast_ss (&rotation.highest), _CMP_GT_OQ));
    return _mm256_testz_ps (outside, outside);
}

/** The delays of a run of sineLfoReadsWide and their range in every other case, out of line. */
__attribute__ ((target ("avx2,fma"), noinline)) void sineRunDelays (const float* phase, float ds, float depth, float longest, bool holds, float* delays,
                                                                  int n, __m256* range) noexcept
{
    if (holds)
        sineLfoDelaysInline<false, false, true> (phase, &ds, &depth, delays, n, longest, range[0], range[1]);
    else
        sineLfoDelaysInline<false, false, false> (phase, &ds, &depth, delays, n, longest, range[0], range[1]);
}

} // namespace

namespace
{
/** sineLfoReadsWide for phases from an array or, with `steps`, formed in registers; `fixedCount`
    (when not 0) is n. */
template <bool steps, int fixedCount = 0>
__attribute__ ((target ("avx2,fma"), always_inline)) inline void sineLfoReadsOf (const float* phase, PhaseSteps phaseSteps, float ds, float depth,
                                                                               float longest, const float* ring, int length, int writePosition,
                                                                               float pre, float complement, bool damps, float* read, float* damped,
                                                                               int n, int* rotationHint = nullptr) noexcept
{
    if constexpr (fixedCount != 0)
        n = fixedCount;
    // The delays of up to 64 samples first, then their reads: two loops of short, independent
    // steps overlap better than one of long ones.
    const auto prev = _mm256_set1_ps (pre), complementv = _mm256_set1_ps (damps ? complement : 1.0f);
    // Where ds ± depth (the sine moved by its bracket at most a few floats beyond ±1, and
    // rounded) lies inside 3…longest, no delay needs holding.
    const auto reach = 1.001 * std::abs ((double) depth);
    const auto holds = ! ((double) ds - reach >= 3.0 && (double) ds + reach <= (double) longest);
    for (int start = 0; start < n; start += 64)
    {
        const auto count = std::min (n - start, 64);
        alignas (32) float delays[64];
        __m256 range[2];
        const auto run = phaseSteps.from (start);
        const Rotation* rotation = nullptr;
        if (! holds)
        {
            if constexpr (steps)
                rotation = rotationForSteps (run, count, rotationHint);
            else
                rotation = rotationFor (phase + start, count);
        }
        if (rotation == nullptr || rotation->fastSum == 0.0f
            || ! fastSineRun<steps> (steps ? nullptr : phase + start, run, ds, depth, longest, delays, count, *rotation, range))
        {
            if constexpr (steps)
            {
                alignas (32) float phases[64];
                run.fill (phases, count);
                sineRunDelays (phases, ds, depth, longest, holds, delays, count, range);
            }
            else
                sineRunDelays (phase + start, ds, depth, longest, holds, delays, count, range);
        }
        readRunScaled (ring, length, writePosition + start, delays, range[0], range[1], prev, complementv, read != nullptr ? read + start : nullptr,
                       damped + start, count);
    }
}

/** linearLfoReadsWide for phases from an array or, with `steps`, formed in registers; `fixedCount`
    (when not 0) is n. Without `holds` the caller knows that no delay can leave 3…longest. */
template <bool steps, int fixedCount = 0, bool holds = true>
__attribute__ ((target ("avx2,fma"), always_inline)) inline void linearLfoReadsOf (const float* phase, PhaseSteps phaseSteps, float ds, float depth,
                                                                                 float previous, float next, float longest, const float* ring,
                                                                                 int length, int writePosition, float pre, float complement,
                                                                                 bool damps, float* read, float* damped, int n) noexcept
{
    if constexpr (fixedCount != 0)
        n = fixedCount;
    // The delays of up to 64 samples first, then their reads.
    const auto dsv = _mm256_set1_ps (ds), depthv = _mm256_set1_ps (depth), longestv = _mm256_set1_ps (longest);
    const auto previousv = _mm256_set1_ps (previous), nextv = _mm256_set1_ps (next), one = _mm256_set1_ps (1.0f);
    const auto prev = _mm256_set1_ps (pre), complementv = _mm256_set1_ps (damps ? complement : 1.0f);
    __m256 eight {}, stride {};
    if constexpr (steps)
    {
        eight = firstEight (phaseSteps, 0);
        stride = _mm256_set1_ps (8.0f * phaseSteps.step);
    }
    for (int start = 0; start < n; start += 64)
    {
        const auto end = std::min (n, start + 64);
        alignas (32) float delays[64];
        auto lowest = _mm256_set1_ps (HUGE_VALF), highest = _mm256_set1_ps (-HUGE_VALF);
        for (int i = start; i < end; i += 8)
        {
            __m256 p;
            if constexpr (steps)
            {
                p = eight;
                eight = _mm256_add_ps (eight, stride);
            }
            else
                p = _mm256_loadu_ps (phase + i);
            const auto value = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (one, p), previousv), _mm256_mul_ps (p, nextv));
            auto d = _mm256_add_ps (dsv, _mm256_mul_ps (value, depthv));
            if constexpr (holds)
                d = hold (d, longestv);
            _mm256_store_ps (delays + i - start, d);
            lowest = _mm256_min_ps (lowest, d);
            highest = _mm256_max_ps (highest, d);
        }
        readRunScaled (ring, length, writePosition + start, delays, lowest, highest, prev, complementv, read != nullptr ? read + start : nullptr,
                       damped + start, end - start);
    }
}
} // namespace

/** sineLfoReads eight samples at a time: the delays stay in registers (and in a small array for
    the rare sample that needs std::sin or a read across the ring's end). */
__attribute__ ((target ("avx2,fma"))) void sineLfoReadsWide (const float* phase, float ds, float depth, float longest, const float* ring, int length,
                                                           int writePosition, float pre, float complement, bool damps, float* read, float* damped,
                                                           int n) noexcept
{
    sineLfoReadsOf<false> (phase, {}, ds, depth, longest, ring, length, writePosition, pre, complement, damps, read, damped, n);
}

__attribute__ ((target ("avx2,fma"))) void sineLfoStepReadsWide (float phaseStart, float phaseStep, float ds, float depth, float longest,
                                                               const float* ring, int length, int writePosition, float pre, float complement,
                                                               bool damps, float* read, float* damped, int n, int* rotationHint) noexcept
{
    // (The usual chunk of 64 samples with its counts known.)
    if (n == 64)
        sineLfoReadsOf<true, 64> (nullptr, { phaseStart, phaseStep }, ds, depth, longest, ring, length, writePosition, pre, complement, damps, read, damped, n,
                                  rotationHint);
    else
        sineLfoReadsOf<true> (nullptr, { phaseStart, phaseStep }, ds, depth, longest, ring, length, writePosition, pre, complement, damps, read, damped, n,
                              rotationHint);
}

/** linearLfoReads eight samples at a time, the delays in registers. */
__attribute__ ((target ("avx2,fma"))) void linearLfoReadsWide (const float* phase, float ds, float depth, float previous, float next, float longest,
                                                             const float* ring, int length, int writePosition, float pre, float complement,
                                                             bool damps, float* read, float* damped, int n) noexcept
{
    linearLfoReadsOf<false> (phase, {}, ds, depth, previous, next, longest, ring, length, writePosition, pre, complement, damps, read, damped, n);
}

__attribute__ ((target ("avx2,fma"))) void linearLfoStepReadsWide (float phaseStart, float phaseStep, float ds, float depth, float previous, float next,
                                                                 float longest, const float* ring, int length, int writePosition, float pre,
                                                                 float complement, bool damps, float* read, float* damped, int n) noexcept
{
    // The run's phases lie within 0…1, so |value| is at most the larger target's magnitude (its
    // few roundings within 1.001 of it): where ds ± depth × that lies inside 3…longest, no delay
    // needs holding (not-a-number anywhere fails the test).
    const auto reach = 1.001 * std::abs ((double) depth) * std::max (std::abs ((double) previous), std::abs ((double) next));
    const auto holds = ! ((double) ds - reach >= 3.0 && (double) ds + reach <= (double) longest);
    if (n == 64 && ! holds)
        linearLfoReadsOf<true, 64, false> (nullptr, { phaseStart, phaseStep }, ds, depth, previous, next, longest, ring, length, writePosition, pre,
                                           complement, damps, read, damped, n);
    else if (n == 64)
        linearLfoReadsOf<true, 64> (nullptr, { phaseStart, phaseStep }, ds, depth, previous, next, longest, ring, length, writePosition, pre, complement,
                                    damps, read, damped, n);
    else
        linearLfoReadsOf<true> (nullptr, { phaseStart, phaseStep }, ds, depth, previous, next, longest, ring, length, writePosition, pre, complement,
                                damps, read, damped, n);
}

namespace
{
__attribute__ ((target ("avx2,fma"))) void readModulatedScaledWide (const float* ring, int length, int writePosition, const float* delays, float pre,
                                                                  float complement, bool damps, float* read, float* damped, int n) noexcept
{
    readEightsScaled (ring, length, writePosition, delays, _mm256_set1_ps (pre), _mm256_set1_ps (damps ? complement : 1.0f), read, damped, n - n % 8);
}

__attribute__ ((noinline)) void readModulatedSse (const float* ring, int length, int writePosition, const float* delays, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto d = _mm_loadu_ps (delays + i);
        const auto wholeInt = _mm_cvttps_epi32 (d); // delays are at least 3: truncation is the floor
        const auto whole = _mm_cvtsi128_si32 (wholeInt);
        const auto sameWhole = _mm_movemask_epi8 (_mm_cmpeq_epi32 (wholeInt, _mm_shuffle_epi32 (wholeInt, 0))) == 0xffff;
        // The first point of the first sample; write position + i < 2 × length, whole < length.
        auto first = writePosition + i - 2 - whole;
        first += first < 0 ? length : 0;
        first -= first >= length ? length : 0;

        if (sameWhole && first >= 0 && first + 6 < length)
        {
            const auto fraction = _mm_sub_ps (d, _mm_cvtepi32_ps (wholeInt));
            const auto f = _mm_sub_ps (_mm_set1_ps (1.0f), fraction);
            const auto* p = ring + first;
            const auto y1 = _mm_loadu_ps (p + 1);
            const auto value = lagrange4 (_mm_loadu_ps (p), y1, _mm_loadu_ps (p + 2), _mm_loadu_ps (p + 3), f);
            // A whole delay reads its sample directly (fraction 0: never a denormal here).
            const auto direct = _mm_cmple_ps (fraction, _mm_set1_ps (FLT_MIN));
            _mm_storeu_ps (out + i, _mm_or_ps (_mm_and_ps (direct, y1), _mm_andnot_ps (direct, value)));
            continue;
        }

        for (int j = i; j < i + 4; ++j)
            out[j] = readOne (ring, length, wrapOnce (writePosition + j, length), delays[j]);
    }

    for (; i < n; ++i)
        out[i] = readOne (ring, length, wrapOnce (writePosition + i, length), delays[i]);
}
} // namespace

void readModulated (const float* ring, int length, int writePosition, const float* delays, float* out, int n) noexcept
{
    if (wide())
        readModulatedWide (ring, length, writePosition, delays, out, n);
    else
        readModulatedSse (ring, length, writePosition, delays, out, n);
}

namespace
{
/** sineLfoReads for the pieces that the wide loop alone does not cover (a length that is not a
    multiple of eight, or no wide vectors). */
__attribute__ ((noinline)) void sineLfoReadsInParts (const float* phase, float ds, float depth, float longest, const float* ring, int length,
                                                     int writePosition, float pre, float complement, bool damps, float* read, float* damped,
                                                     int n) noexcept
{
    auto done = 0;
    if (wide())
    {
        done = n - n % 8;
        sineLfoReadsWide (phase, ds, depth, longest, ring, length, writePosition, pre, complement, damps, read, damped, done);
        if (done < n)
        {
            // The last few delays as eight, the lanes beyond the end at phase 0.
            alignas (32) float phases[8] = {}, delays[8];
            const auto count = n - done;
            std::copy (phase + done, phase + n, phases);
            sineLfoDelaysWide<false, false> (phases, &ds, &depth, delays, 8, longest);
            readModulatedScaled (ring, length, wrapOnce (writePosition + done, length), delays, pre, complement, damps, read + done,
                                 damped + done, count);
            return;
        }
    }

    // The rest in pieces, through the separate kernels.
    while (done < n)
    {
        float delays[64];
        const auto count = std::min (n - done, 64);
        sineLfoDelays (phase + done, &ds, 0, &depth, 0, delays, count, longest);
        readModulatedScaled (ring, length, wrapOnce (writePosition + done, length), delays, pre, complement, damps, read + done,
                             damped + done, count);
        done += count;
    }
}

/** linearLfoReads for the pieces that the wide loop alone does not cover. */
__attribute__ ((noinline)) void linearLfoReadsInParts (const float* phase, float ds, float depth, float previous, float next, float longest,
                                                       const float* ring, int length, int writePosition, float pre, float complement,
                                                       bool damps, float* read, float* damped, int n) noexcept
{
    auto done = 0;
    if (wide())
    {
        done = n - n % 8;
        linearLfoReadsWide (phase, ds, depth, previous, next, longest, ring, length, writePosition, pre, complement, damps, read, damped, done);
    }

    // The rest in pieces, the delays first.
    while (done < n)
    {
        float delays[64];
        const auto count = std::min (n - done, 64);
        for (int i = 0; i < count; ++i)
        {
            const auto p = phase[done + i];
            delays[i] = hold (ds + ((1.0f - p) * previous + p * next) * depth, longest);
        }
        readModulatedScaled (ring, length, wrapOnce (writePosition + done, length), delays, pre, complement, damps, read + done,
                             damped + done, count);
        done += count;
    }
}

} // namespace

// A whole number of eights with wide vectors (every chunk of the usual sizes) goes straight to
// the wide loop.
void sineLfoReads (const float* phase, float ds, float depth, float longest, const float* ring, int length, int writePosition, float pre,
                   float complement, bool damps, float* read, float* damped, int n) noexcept
{
    if (n % 8 == 0 && wide())
        sineLfoReadsWide (phase, ds, depth, longest, ring, length, writePosition, pre, complement, damps, read, damped, n);
    else
        sineLfoReadsInParts (phase, ds, depth, longest, ring, length, writePosition, pre, complement, damps, read, damped, n);
}

void linearLfoReads (const float* phase, float ds, float depth, float previous, float next, float longest, const float* ring, int length,
                     int writePosition, float pre, float complement, bool damps, float* read, float* damped, int n) noexcept
{
    if (n % 8 == 0 && wide())
        linearLfoReadsWide (phase, ds, depth, previous, next, longest, ring, length, writePosition, pre, complement, damps, read, damped, n);
    else
        linearLfoReadsInParts (phase, ds, depth, previous, next, longest, ring, length, writePosition, pre, complement, damps, read, damped, n);
}

void readModulatedScaled (const float* ring, int length, int writePosition, const float* delays, float pre, float complement, bool damps,
                          float* read, float* damped, int n) noexcept
{
    auto done = 0;
    if (wide())
    {
        done = n - n % 8;
        readModulatedScaledWide (ring, length, writePosition, delays, pre, complement, damps, read, damped, done);
        if (done == n)
            return;
    }

    readModulated (ring, length, wrapOnce (writePosition + done, length), delays + done, read + done, n - done);
    auto i = done;
    for (; i + 4 <= n; i += 4)
    {
        const auto delayed = _mm_mul_ps (_mm_loadu_ps (read + i), _mm_set1_ps (pre));
        _mm_storeu_ps (read + i, delayed);
        _mm_storeu_ps (damped + i, damps ? _mm_mul_ps (_mm_set1_ps (complement), delayed) : delayed);
    }
    for (; i < n; ++i)
    {
        const auto delayed = read[i] * pre;
        read[i] = delayed;
        damped[i] = damps ? complement * delayed : delayed;
    }
}

void readFixed (const float* ring, int length, int writePosition, float delay, float* out, int n) noexcept
{
    const auto whole = std::floor (delay);
    const auto fraction = delay - whole;

    if (fraction <= FLT_MIN)
    {
        auto position = wrapOnce (writePosition - 1 - (int) whole, length);
        for (int done = 0; done < n;)
        {
            const auto count = std::min (n - done, length - position);
            std::memcpy (out + done, ring + position, sizeof (float) * (size_t) count);
            done += count;
            position = 0;
        }
        return;
    }

    // The coefficients are the same floats for every sample, so they are computed once.
    const auto f = 1.0f - fraction;
    const auto a = f - 1.0f, b = f - 2.0f, c = f - 3.0f;
    const auto c0 = -a * b * c / 6.0f, c1 = f * b * c / 2.0f, c2 = f * a * c / 2.0f, c3 = f * a * b / 6.0f;

    auto first = wrapOnce (writePosition - 2 - (int) whole, length);
    int i = 0;
    while (i < n)
    {
        // Samples whose four points lie inside the ring without wrapping.
        const auto run = std::min (n - i, length - 3 - first);
        if (run > 0)
        {
            const auto* p = ring + first;
            for (int j = 0; j < run; ++j)
                out[i + j] = c0 * p[j] + c1 * p[j + 1] - c2 * p[j + 2] + c3 * p[j + 3];
            i += run;
            first += run;
            continue;
        }

        out[i] = readOne (ring, length, wrapOnce (writePosition + i, length), delay);
        ++i;
        first = first + 1 == length ? 0 : first + 1;
    }
}

//==============================================================================
namespace
{
template <int N>
void runConstantChains (Chain* const* chains, int n) noexcept
{
    const float* t[N];
    float* s[N];
    float a[N], complement[N], state[N];
    bool scales[N];
    for (int k = 0; k < N; ++k)
    {
        t[k] = chains[k]->t;
        s[k] = chains[k]->s;
        a[k] = chains[k]->a;
        complement[k] = 1.0f - a[k];
        scales[k] = chains[k]->scaleInput;
        state[k] = *chains[k]->state;
    }

    auto plain = true;
    for (int k = 0; k < N; ++k)
        plain = plain && ! scales[k] && s[k] != nullptr;
    if (plain)
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < N; ++k)
                s[k][i] = state[k] = t[k][i] + a[k] * state[k];
    else
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < N; ++k)
            {
                state[k] = (scales[k] ? complement[k] * t[k][i] : t[k][i]) + a[k] * state[k];
                if (s[k] != nullptr)
                    s[k][i] = state[k];
            }

    for (int k = 0; k < N; ++k)
        *chains[k]->state = state[k];
}

/** Four (or eight) chains side by side in vector lanes: four samples of each are loaded,
    transposed so that one vector holds one sample of every chain, stepped through the
    recurrence lane by lane, transposed back and stored. Every lane performs the scalar
    operations exactly. */
template <int numBatches, bool plain>
void runVectorChainsOf (Chain* const* chains, int n) noexcept
{
    constexpr int count = 4 * numBatches;
    const float* t[count];
    float* s[count];
    __m128 a[numBatches], state[numBatches], complement[numBatches], scaled[numBatches];
    bool anyScaled = false, stores[numBatches];
    for (int b = 0; b < numBatches; ++b)
    {
        const auto* c = chains + 4 * b;
        a[b] = _mm_setr_ps (c[0]->a, c[1]->a, c[2]->a, c[3]->a);
        complement[b] = _mm_sub_ps (_mm_set1_ps (1.0f), a[b]);
        scaled[b] = _mm_castsi128_ps (_mm_setr_epi32 (c[0]->scaleInput ? -1 : 0, c[1]->scaleInput ? -1 : 0, c[2]->scaleInput ? -1 : 0,
                                                      c[3]->scaleInput ? -1 : 0));
        state[b] = _mm_setr_ps (*c[0]->state, *c[1]->state, *c[2]->state, *c[3]->state);
        stores[b] = false;
        for (int k = 0; k < 4; ++k)
        {
            t[4 * b + k] = c[k]->t;
            s[4 * b + k] = c[k]->s;
            anyScaled = anyScaled || c[k]->scaleInput;
            stores[b] = stores[b] || c[k]->s != nullptr;
        }
    }

    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128 x[numBatches][4];
        for (int b = 0; b < numBatches; ++b)
        {
            for (int k = 0; k < 4; ++k)
                x[b][k] = _mm_loadu_ps (t[4 * b + k] + i);
            _MM_TRANSPOSE4_PS (x[b][0], x[b][1], x[b][2], x[b][3]);
            // Inputs taken as they are: (1 − a) × input in their lanes.
            if (! plain && anyScaled)
                for (int j = 0; j < 4; ++j)
                    x[b][j] = _mm_or_ps (_mm_and_ps (scaled[b], _mm_mul_ps (complement[b], x[b][j])), _mm_andnot_ps (scaled[b], x[b][j]));
        }
        for (int j = 0; j < 4; ++j)
            for (int b = 0; b < numBatches; ++b)
                x[b][j] = state[b] = _mm_add_ps (x[b][j], _mm_mul_ps (a[b], state[b]));
        for (int b = 0; b < numBatches; ++b)
        {
            if (! plain && ! stores[b])
                continue;
            _MM_TRANSPOSE4_PS (x[b][0], x[b][1], x[b][2], x[b][3]);
            for (int k = 0; k < 4; ++k)
                if (plain || s[4 * b + k] != nullptr)
                    _mm_storeu_ps (s[4 * b + k] + i, x[b][k]);
        }
    }

    float last[count];
    for (int b = 0; b < numBatches; ++b)
        _mm_storeu_ps (last + 4 * b, state[b]);
    for (; i < n; ++i)
        for (int k = 0; k < count; ++k)
        {
            last[k] = (! plain && chains[k]->scaleInput ? (1.0f - chains[k]->a) * t[k][i] : t[k][i]) + chains[k]->a * last[k];
            if (plain || s[k] != nullptr)
                s[k][i] = last[k];
        }
    for (int k = 0; k < count; ++k)
        *chains[k]->state = last[k];
}

/** runVectorChainsOf, with the plain loop where no chain scales its input and every one stores. */
template <int numBatches>
void runVectorChains (Chain* const* chains, int n) noexcept
{
    auto plain = true;
    for (int k = 0; k < 4 * numBatches; ++k)
        plain = plain && ! chains[k]->scaleInput && chains[k]->s != nullptr;
    if (plain)
        runVectorChainsOf<numBatches, true> (chains, n);
    else
        runVectorChainsOf<numBatches, false> (chains, n);
}

void runLaneChain (Chain& chain, int n) noexcept
{
    auto state = *chain.state;
    if (chain.scaleInput)
        for (int i = 0; i < n; ++i)
        {
            const auto t = (1.0f - chain.aLane[i]) * chain.t[i];
            state = t + chain.aLane[i] * state;
            if (chain.s != nullptr)
                chain.s[i] = state;
        }
    else
        for (int i = 0; i < n; ++i)
        {
            state = chain.t[i] + chain.aLane[i] * state;
            if (chain.s != nullptr)
                chain.s[i] = state;
        }
    *chain.state = state;
}

/** The samples of runWideChains after its last whole eight, chain by chain from the states
    in `last`, and every chain's final state: kept out of the vector loop's function, so that
    it holds nothing for them. */
template <bool perSample, bool store, bool scales>
__attribute__ ((noinline)) void finishWideChains (Chain* const* chains, int count, float* last, int i, int n) noexcept
{
    for (; i < n; ++i)
        for (int k = 0; k < count; ++k)
        {
            const auto& chain = *chains[k];
            const auto coefficient = perSample ? chain.aLane[i] : chain.a;
            const auto input = scales && chain.scaleInput ? (1.0f - coefficient) * chain.t[i] : chain.t[i];
            last[k] = input + coefficient * last[k];
            if constexpr (store)
                chain.s[i] = last[k];
        }
    for (int k = 0; k < count; ++k)
        *chains[k]->state = last[k];
}

/** Eight (or sixteen) chains in the lanes of 256-bit vectors, eight samples at a time, with
    constant or per-sample coefficients (those transposed as well). Every lane performs the
    scalar operations exactly. Without `store` only the final states are written (the chains
    have no `s`); with `scales` the chains that scale their input do so (with per-sample
    coefficients, every chain of the batch). */
template <int numGroups, bool perSample, bool store, bool scales>
__attribute__ ((target ("avx2"))) void runWideChains (Chain* const* chains, int n) noexcept
{
    constexpr int count = 8 * numGroups;
    __m256 a[numGroups], state[numGroups], complement[numGroups];
    // The arrays' addresses, held here: the vector stores may alias anything, so they would be
    // read from the chains again at every step.
    const float* t[count];
    const float* aLane[perSample ? count : 1];
    float* s[store ? count : 1];
    for (int k = 0; k < count; ++k)
    {
        t[k] = chains[k]->t;
        if constexpr (perSample)
            aLane[k] = chains[k]->aLane;
        if constexpr (store)
            s[k] = chains[k]->s;
    }

    for (int g = 0; g < numGroups; ++g)
    {
        const auto* c = chains + 8 * g;
        state[g] = _mm256_setr_ps (*c[0]->state, *c[1]->state, *c[2]->state, *c[3]->state, *c[4]->state, *c[5]->state, *c[6]->state,
                                   *c[7]->state);
        if constexpr (! perSample)
            a[g] = _mm256_setr_ps (c[0]->a, c[1]->a, c[2]->a, c[3]->a, c[4]->a, c[5]->a, c[6]->a, c[7]->a);
        // With constant coefficients a chain that takes its input as it is gets the factor 1
        // (an exact product) in a batch where others scale theirs.
        if constexpr (scales && ! perSample)
        {
            auto scaled = 0;
            for (int k = 0; k < 8; ++k)
                scaled |= (c[k]->scaleInput ? 1 : 0) << k;
            const auto bits = _mm256_setr_epi32 (1, 2, 4, 8, 16, 32, 64, 128);
            const auto mask = _mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_set1_epi32 (scaled), bits), bits);
            complement[g] = _mm256_blendv_ps (_mm256_set1_ps (1.0f), _mm256_sub_ps (_mm256_set1_ps (1.0f), a[g]), _mm256_castsi256_ps (mask));
        }
    }

    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        __m256 x[numGroups][8], coefficient[numGroups][perSample ? 8 : 1];
        for (int g = 0; g < numGroups; ++g)
        {
            for (int k = 0; k < 8; ++k)
                x[g][k] = _mm256_loadu_ps (t[8 * g + k] + i);
            lyconv::transpose8x8 (x[g]);
            if constexpr (perSample)
            {
                for (int k = 0; k < 8; ++k)
                    coefficient[g][k] = _mm256_loadu_ps (aLane[8 * g + k] + i);
                lyconv::transpose8x8 (coefficient[g]);
            }
            // Inputs taken as they are: (1 − a) × input.
            if constexpr (scales)
                for (int j = 0; j < 8; ++j)
                    x[g][j] = _mm256_mul_ps (
                        perSample ? _mm256_sub_ps (_mm256_set1_ps (1.0f), coefficient[g][perSample ? j : 0]) : complement[g], x[g][j]);
        }
        for (int j = 0; j < 8; ++j)
            for (int g = 0; g < numGroups; ++g)
                x[g][j] = state[g] = _mm256_add_ps (x[g][j], _mm256_mul_ps (perSample ? coefficient[g][perSample ? j : 0] : a[g], state[g]));
        if constexpr (store)
            for (int g = 0; g < numGroups; ++g)
            {
                lyconv::transpose8x8 (x[g]);
                for (int k = 0; k < 8; ++k)
                    _mm256_storeu_ps (s[8 * g + k] + i, x[g][k]);
            }
    }

    if (i < n)
    {
        float last[count];
        for (int g = 0; g < numGroups; ++g)
            _mm256_storeu_ps (last + 8 * g, state[g]);
        finishWideChains<perSample, store, scales> (chains, count, last, i, n);
        return;
    }
    // The final states straight from the lanes.
    for (int g = 0; g < numGroups; ++g)
    {
        const auto* c = chains + 8 * g;
        for (int h = 0; h < 2; ++h)
        {
            const auto half = h == 0 ? _mm256_castps256_ps128 (state[g]) : _mm256_extractf128_ps (state[g], 1);
            _mm_store_ss (c[4 * h]->state, half);
            const int lane1 = _mm_extract_ps (half, 1), lane2 = _mm_extract_ps (half, 2), lane3 = _mm_extract_ps (half, 3);
            std::memcpy (c[4 * h + 1]->state, &lane1, sizeof (float));
            std::memcpy (c[4 * h + 2]->state, &lane2, sizeof (float));
            std::memcpy (c[4 * h + 3]->state, &lane3, sizeof (float));
        }
    }
}

void runChainsNarrow (Chain* chains, int numChains, int n) noexcept;

constexpr int maxPadded = 128;
constexpr int widestBatch = 8;

/** A chain's kind as batches group them: per-sample coefficients (1), only the final state (2),
    and with per-sample coefficients scaling its input (4; chains with constant coefficients
    share a batch whether they scale their input or not). */
int kindOf (const Chain& chain) noexcept
{
    return (chain.aLane != nullptr ? 1 : 0) | (chain.s == nullptr ? 2 : 0) | (chain.aLane != nullptr && chain.scaleInput ? 4 : 0);
}

/** Copies a batch of `size` chains to `filled` and fills it up to eight with `padding`, a copy
    of its first chain writing to scratch space. */
void fillUp (Chain* const* b, int size, Chain** filled, Chain& padding, float* scratch, float* scratchState) noexcept
{
    padding = *b[0];
    padding.s = padding.s != nullptr ? scratch : nullptr;
    padding.state = scratchState;
    for (int k = 0; k < widestBatch; ++k)
        filled[k] = k < size ? b[k] : &padding;
}

/** `numGroups` full batches of eight chains of one kind in one sample loop. Two only with
    constant coefficients: each waits for its recurrence's latency, the other's work fills that
    wait. */
template <int numGroups>
void runWideBatches (int kind, Chain* const* chains, int n) noexcept
{
    switch (kind)
    {
        case 0:  runWideChains<numGroups, false, true, false> (chains, n); return;
        case 2:  runWideChains<numGroups, false, false, false> (chains, n); return;
        case 4:  runWideChains<numGroups, false, true, true> (chains, n); return;
        case 6:  runWideChains<numGroups, false, false, true> (chains, n); return;
        default: break;
    }
    if constexpr (numGroups == 1)
        switch (kind)
        {
            case 1:  runWideChains<1, true, true, false> (chains, n); return;
            case 3:  runWideChains<1, true, false, false> (chains, n); return;
            case 5:  runWideChains<1, true, true, true> (chains, n); return;
            case 7:  runWideChains<1, true, false, true> (chains, n); return;
            default: return;
        }
}

// The input (and per-sample coefficients) of ChainPlan's padding lanes.
alignas (32) const float zeroInput[maxPadded] = {};

/** Runs one batch of up to eight chains of one kind (4 added where one with constant
    coefficients scales its input), in the lanes of one 256-bit vector: eight chains fit the
    registers (sixteen spill some; ChainPlan::run still pairs batches with constant
    coefficients, whose latency outweighs that). Each call of runWideChains waits for the
    recurrence's latency at every sample, whether its lanes are full or not: a batch of fewer
    than eight is filled up with `padding`, which writes to scratch space. */
void runWideBatch (int kind, Chain* const* b, int size, int n, Chain& padding, float* scratch, float* scratchState) noexcept
{
    if (size == widestBatch)
    {
        runWideBatches<1> (kind, b, n);
        return;
    }
    // A few chains wait for the recurrence's latency as long in scalar code, with fewer
    // instructions than a vector filled up with padding.
    if (n > maxPadded || size <= 3)
    {
        Chain rest[widestBatch];
        for (int k = 0; k < size; ++k)
            rest[k] = *b[k];
        runChainsNarrow (rest, size, n);
        return;
    }

    Chain* filled[widestBatch];
    fillUp (b, size, filled, padding, scratch, scratchState);
    runWideBatches<1> (kind, filled, n);
}

/** Groups the chains into batches of one kind, up to eight each, and hands each batch to
    `emit (kind, chains, size)` (the kind with 4 added where a chain with constant coefficients
    scales its input). */
template <typename Emit>
void groupChains (Chain* chains, int numChains, Emit&& emit)
{
    auto emitBatch = [&] (int kind, Chain* const* b, int size)
    {
        if ((kind & 1) == 0)
            for (int k = 0; k < size; ++k)
                kind |= b[k]->scaleInput ? 4 : 0;
        emit (kind, b, size);
    };

    if (numChains <= 0)
        return;

    // Usually every chain is of one kind: batches of them as they lie.
    const auto firstKind = kindOf (chains[0]);
    auto sameKind = 1;
    while (sameKind < numChains && kindOf (chains[sameKind]) == firstKind)
        ++sameKind;
    if (sameKind == numChains)
    {
        Chain* pointers[widestBatch];
        for (int start = 0; start < numChains; start += widestBatch)
        {
            const auto size = numChains - start < widestBatch ? numChains - start : widestBatch;
            for (int k = 0; k < size; ++k)
                pointers[k] = chains + start + k;
            emitBatch (firstKind, pointers, size);
        }
        return;
    }

    // Otherwise each chain joins the batch of its kind (the leading ones of the first kind
    // without asking again; chains of one kind stay in their order), a batch is handed on once
    // it is full, the rest after the pass.
    Chain* batch[8][widestBatch];
    int count[8] = {};
    auto add = [&] (int kind, Chain* chain)
    {
        batch[kind][count[kind]++] = chain;
        if (count[kind] == widestBatch)
        {
            emitBatch (kind, batch[kind], widestBatch);
            count[kind] = 0;
        }
    };
    for (int c = 0; c < sameKind; ++c)
        add (firstKind, chains + c);
    for (int c = sameKind; c < numChains; ++c)
        add (kindOf (chains[c]), chains + c);
    for (int kind = 0; kind < 8; ++kind)
        if (count[kind] > 0)
            emitBatch (kind, batch[kind], count[kind]);
}

void runChainsWide (Chain* chains, int numChains, int n) noexcept
{
    alignas (32) float scratch[maxPadded];
    float scratchState = 0.0f;
    Chain padding;
    groupChains (chains, numChains, [&] (int kind, Chain* const* b, int size) { runWideBatch (kind, b, size, n, padding, scratch, &scratchState); });
}
} // namespace

namespace
{
void runChainsNarrow (Chain* chains, int numChains, int n) noexcept
{
    // Chains with per-sample coefficients (ramping cutoffs) run alone; the others eight (or
    // four) at a time in vector lanes, the rest side by side in scalar code.
    Chain* constant[8];
    int count = 0;
    auto flush = [&]
    {
        switch (count)
        {
            case 1: runConstantChains<1> (constant, n); break;
            case 2: runConstantChains<2> (constant, n); break;
            case 3: runConstantChains<3> (constant, n); break;
            case 4: runVectorChains<1> (constant, n); break;
            case 5: runVectorChains<1> (constant, n); runConstantChains<1> (constant + 4, n); break;
            case 6: runVectorChains<1> (constant, n); runConstantChains<2> (constant + 4, n); break;
            case 7: runVectorChains<1> (constant, n); runConstantChains<3> (constant + 4, n); break;
            case 8: runVectorChains<2> (constant, n); break;
            default: break;
        }
        count = 0;
    };

    for (int c = 0; c < numChains; ++c)
    {
        if (chains[c].aLane != nullptr)
        {
            runLaneChain (chains[c], n);
            continue;
        }
        constant[count++] = chains + c;
        if (count == 8)
            flush();
    }
    flush();
}
} // namespace

void ChainPlan::reserve (int maxChains)
{
    const auto room = (size_t) std::max (maxChains, 1);
    order.reserve (room);
    batches.reserve (room);
    // Each batch of a kind but the last is full: 8 lanes per 8 chains, and up to 8 of padding per kind.
    steps.reserve (room + 8);
    lanes.reserve (room + 8 * widestBatch);
}

void ChainPlan::plan (Chain* chainsToRun, int count) noexcept
{
    chains = chainsToRun;
    numChains = count;
    order.clear();
    batches.clear();
    steps.clear();
    lanes.clear();
    padding = { zeroInput, zeroInput, 0.0f, scratch, &scratchState, false };
    // More chains than `reserve` made room for run unplanned.
    planned = (size_t) count <= order.capacity() && (size_t) count <= batches.capacity();
    if (! planned)
        return;
    groupChains (chainsToRun, count, [this] (int kind, Chain* const* b, int size)
    {
        batches.push_back ({ kind, (int) order.size(), size });
        order.insert (order.end(), b, b + size);
    });
    // The batches of one kind next to each other, fullest first, so that run can take two at a
    // time (the chains are independent: their order does not matter).
    auto key = [] (const Batch& batch) { return batch.kind * 16 + widestBatch - batch.size; };
    for (size_t k = 1; k < batches.size(); ++k)
        for (auto j = k; j > 0 && key (batches[j]) < key (batches[j - 1]); --j)
            std::swap (batches[j], batches[j - 1]);

    // The steps of a run of up to maxPadded samples, their lanes laid out once. The padding
    // lanes read zeros (as input and as per-sample coefficients) and write to scratch space;
    // every kernel's lanes are independent, so what they compute changes no other lane.
    const auto numBatches = batches.size();
    for (size_t k = 0; k < numBatches; ++k)
    {
        const auto& batch = batches[k];
        const auto* b = order.data() + batch.first;
        const auto first = (int) lanes.size();
        if (batch.size <= 3)
        {
            // A few chains wait for the recurrence's latency as long in scalar code, with fewer
            // instructions than a vector filled up with padding.
            lanes.insert (lanes.end(), b, b + batch.size);
            steps.push_back ({ batch.kind, 0, first, batch.size });
            continue;
        }
        auto fill = [this] (Chain* const* from, int size)
        {
            lanes.insert (lanes.end(), from, from + size);
            for (int lane = size; lane < widestBatch; ++lane)
                lanes.push_back (&padding);
        };
        fill (b, batch.size);
        const auto* next = k + 1 < numBatches ? &batches[k + 1] : nullptr;
        if (batch.size == widestBatch && (batch.kind & 1) == 0 && next != nullptr && next->kind == batch.kind && next->size > 3)
        {
            fill (order.data() + next->first, next->size);
            steps.push_back ({ batch.kind, 2, first, 2 * widestBatch });
            ++k;
            continue;
        }
        steps.push_back ({ batch.kind, 1, first, widestBatch });
    }
}

void ChainPlan::run (Chain* chainsToRun, int count, int n, bool regroup) noexcept
{
    // (The lanes point at this plan's padding: a plan copied or moved plans anew.)
    if (regroup || chainsToRun != chains || count != numChains || padding.state != &scratchState)
        plan (chainsToRun, count);
    if (! planned)
    {
        runChains (chains, numChains, n);
        return;
    }
    if (! wide())
    {
        runChainsNarrow (chains, numChains, n);
        return;
    }
    if (n <= maxPadded)
    {
        for (const auto& step : steps)
            runStep (step, n);
        return;
    }
    // Longer runs: full batches in vectors, pairs of them where two of a kind are full, the
    // rest in scalar code.
    const auto numBatches = batches.size();
    for (size_t k = 0; k < numBatches; ++k)
    {
        const auto& batch = batches[k];
        const auto* next = k + 1 < numBatches ? &batches[k + 1] : nullptr;
        if (batch.size == widestBatch && (batch.kind & 1) == 0 && next != nullptr && next->kind == batch.kind && next->size == widestBatch)
        {
            Chain* pair[2 * widestBatch];
            std::copy_n (order.data() + batch.first, widestBatch, pair);
            std::copy_n (order.data() + next->first, widestBatch, pair + widestBatch);
            runWideBatches<2> (batch.kind, pair, n);
            ++k;
            continue;
        }
        Chain filler;
        runWideBatch (batch.kind, order.data() + batch.first, batch.size, n, filler, scratch, &scratchState);
    }
}

namespace
{
/** FilteredFrames of one second-order section, its coefficients and states in registers for
    a run: `frame (i)` does sample i. */
struct FramesRunner
{
    explicit FramesRunner (const FilteredFrames& f) noexcept
        : section (&const_cast<IIRSection&> (f.cascade->getSection (0))), runner (&section), in0 (f.input[0]), in1 (f.input[1]),
          out0 (f.output[0]), out1 (f.output[1]), statesOut (f.state), pre (_mm_set1_ps (f.pre)), complement (_mm_set1_ps (1.0f - f.a)),
          a (_mm_set1_ps (f.a)), gain (_mm_set1_ps (f.gain)), state (_mm_setr_ps (*f.state[0], *f.state[1], 0.0f, 0.0f))
    {
    }

    ~FramesRunner()
    {
        *statesOut[0] = _mm_cvtss_f32 (state);
        *statesOut[1] = _mm_cvtss_f32 (_mm_shuffle_ps (state, state, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    __attribute__ ((always_inline)) void frame (int i) noexcept
    {
        const auto y = runner.run (_mm_unpacklo_ps (_mm_set_ss (in0[i]), _mm_set_ss (in1[i])));
        const auto p = _mm_mul_ps (y, pre);
        state = _mm_add_ps (_mm_mul_ps (complement, p), _mm_mul_ps (a, state));
        const auto o = _mm_mul_ps (p, gain);
        out0[i] = _mm_cvtss_f32 (o);
        out1[i] = _mm_cvtss_f32 (_mm_shuffle_ps (o, o, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    IIRSection* section;
    IIRCascade::FixedRunner<1> runner;
    const float* in0;
    const float* in1;
    float* out0;
    float* out1;
    float* const* statesOut;
    __m128 pre, complement, a, gain, state;
};

__attribute__ ((noinline)) void runFramesAlone (const FilteredFrames& f, int n) noexcept
{
    FramesRunner frames (f);
    for (int i = 0; i < n; ++i)
        frames.frame (i);
}

/** runWideChains for chains with constant coefficients that keep only their final states
    (n a multiple of eight, at most maxPadded), with the frames in the same sample loop: the
    inputs are transposed (and scaled) for the whole run first, so that the loop holds one
    step of each recurrence. */
template <int numGroups, bool scales>
__attribute__ ((target ("avx2"), noinline)) void runFinalChainsBeside (Chain* const* chains, int n, const FilteredFrames& f) noexcept
{
    alignas (32) float inputs[maxPadded * 8 * numGroups];
    __m256 a[numGroups], state[numGroups];
    for (int g = 0; g < numGroups; ++g)
    {
        const auto* c = chains + 8 * g;
        state[g] = _mm256_setr_ps (*c[0]->state, *c[1]->state, *c[2]->state, *c[3]->state, *c[4]->state, *c[5]->state, *c[6]->state,
                                   *c[7]->state);
        a[g] = _mm256_setr_ps (c[0]->a, c[1]->a, c[2]->a, c[3]->a, c[4]->a, c[5]->a, c[6]->a, c[7]->a);
        // (As runWideChains: a chain that takes its input as it is gets the factor 1.)
        auto complement = _mm256_set1_ps (1.0f);
        if constexpr (scales)
        {
            auto scaled = 0;
            for (int k = 0; k < 8; ++k)
                scaled |= (c[k]->scaleInput ? 1 : 0) << k;
            const auto bits = _mm256_setr_epi32 (1, 2, 4, 8, 16, 32, 64, 128);
            const auto mask = _mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_set1_epi32 (scaled), bits), bits);
            complement = _mm256_blendv_ps (_mm256_set1_ps (1.0f), _mm256_sub_ps (_mm256_set1_ps (1.0f), a[g]), _mm256_castsi256_ps (mask));
        }
        for (int i = 0; i < n; i += 8)
        {
            __m256 x[8];
            for (int k = 0; k < 8; ++k)
                x[k] = _mm256_loadu_ps (c[k]->t + i);
            lyconv::transpose8x8 (x);
            for (int j = 0; j < 8; ++j)
                _mm256_store_ps (inputs + 8 * ((i + j) * numGroups + g), scales ? _mm256_mul_ps (complement, x[j]) : x[j]);
        }
    }

    {
        FramesRunner frames (f);
        for (int i = 0; i < n; ++i)
        {
            frames.frame (i);
            for (int g = 0; g < numGroups; ++g)
                state[g] = _mm256_add_ps (_mm256_load_ps (inputs + 8 * (i * numGroups + g)), _mm256_mul_ps (a[g], state[g]));
        }
    }

    for (int g = 0; g < numGroups; ++g)
    {
        alignas (32) float last[8];
        _mm256_store_ps (last, state[g]);
        for (int k = 0; k < 8; ++k)
            *chains[8 * g + k]->state = last[k];
    }
}
} // namespace

bool FilteredFrames::canRunBeside() const noexcept
{
    return cascade != nullptr && cascade->getNumSections() == 1 && cascade->getSection (0).order == 2;
}

void FilteredFrames::run (int n) const noexcept
{
    runFramesAlone (*this, n);
}

void ChainPlan::runBeside (Chain* chainsToRun, int count, int n, bool regroup, const FilteredFrames& frames) noexcept
{
    if (regroup || chainsToRun != chains || count != numChains || padding.state != &scratchState)
        plan (chainsToRun, count);
    // The step that takes the frames: a vector batch (or pair) of chains with constant
    // coefficients that keep only their final states.
    const Step* beside = nullptr;
    if (planned && wide() && n <= maxPadded && n % 8 == 0)
        for (const auto& step : steps)
            if (step.groups > 0 && (step.kind == 2 || step.kind == 6))
            {
                beside = &step;
                break;
            }
    if (beside == nullptr)
    {
        frames.run (n);
        run (chainsToRun, count, n, false);
        return;
    }
    for (const auto& step : steps)
    {
        if (&step != beside)
        {
            runStep (step, n);
            continue;
        }
        const auto* b = lanes.data() + step.first;
        if (step.groups == 2)
            step.kind == 6 ? runFinalChainsBeside<2, true> (b, n, frames) : runFinalChainsBeside<2, false> (b, n, frames);
        else
            step.kind == 6 ? runFinalChainsBeside<1, true> (b, n, frames) : runFinalChainsBeside<1, false> (b, n, frames);
    }
}

void ChainPlan::runStep (const Step& step, int n) noexcept
{
    const auto* b = lanes.data() + step.first;
    if (step.groups == 2)
        runWideBatches<2> (step.kind, b, n);
    else if (step.groups == 1)
        runWideBatches<1> (step.kind, b, n);
    else if ((step.kind & 1) != 0)
        for (int k = 0; k < step.size; ++k)
            runLaneChain (*b[k], n);
    else if (step.size == 3)
        runConstantChains<3> (b, n);
    else if (step.size == 2)
        runConstantChains<2> (b, n);
    else
        runConstantChains<1> (b, n);
}

void runChains (Chain* chains, int numChains, int n) noexcept
{
    if (wide())
        runChainsWide (chains, numChains, n);
    else
        runChainsNarrow (chains, numChains, n);
}
} // namespace lyfx::reverb_kernels
