#pragma once

#if defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 #define HALVANE_WIDE_MATH 1
#endif

#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace lyfx::wide_math
{
/** Whether the processor runs the four-wide functions of this header (AVX2 and FMA). Settled
    when the library loads. */
bool available() noexcept;

/** `available()` unless forbidden by `allow (false)`: whether callers take the four-wide
    functions. */
bool inUse() noexcept;

/** Allows (the default) or forbids callers to take the four-wide functions; both ways give the
    same values. Returns whether they were allowed. For tests and benchmarks. */
bool allow (bool allowed) noexcept;

#if HALVANE_WIDE_MATH
namespace detail
{
    /** 2^(j/64): the nearest double and what remains of it. */
    struct ExpEntry
    {
        double hi, lo;
    };
    /** For the mantissas of index j (see log4): a factor near their inverse and -log of it (the
        nearest double and what remains). */
    struct LogEntry
    {
        double factor, hi, lo;
    };
    /** cos (j/64) and sin (j/64): the nearest doubles and what remains of each. */
    struct CosineEntry
    {
        double cosHi, cosLo, sinHi, sinLo;
    };
    extern const ExpEntry expTable[64];
    extern const LogEntry logTable[128];
    extern const CosineEntry cosineTable[200];

   #define HALVANE_WIDE __attribute__ ((target ("avx2,fma"), always_inline)) inline

    /** x itself, kept from being fused into a later multiply-add (the error-free sums below
        need the rounded product). */
    HALVANE_WIDE __m256d rounded (__m256d x) noexcept
    {
        __asm__ ("" : "+x" (x));
        return x;
    }

    /** table[i0], table[i1], table[i2], table[i3]: four loads put together, which take fewer
        cycles than a gather instruction on the processors this runs on (the result waits on
        each gather, so its latency counts). */
    __attribute__ ((target ("avx2"), always_inline)) inline __m256d loadFour (const double* table, long long i0, long long i1, long long i2,
                                                                               long long i3) noexcept
    {
        const auto low = _mm_loadh_pd (_mm_load_sd (table + i0), table + i1);
        const auto high = _mm_loadh_pd (_mm_load_sd (table + i2), table + i3);
        return _mm256_insertf128_pd (_mm256_castpd128_pd256 (low), high, 1);
    }

    /** table[index[0…3]]. */
    HALVANE_WIDE __m256d gather (const double* table, __m256i index) noexcept
    {
        const auto low = _mm256_castsi256_si128 (index), high = _mm256_extracti128_si256 (index, 1);
        return loadFour (table, _mm_cvtsi128_si64 (low), _mm_extract_epi64 (low, 1), _mm_cvtsi128_si64 (high), _mm_extract_epi64 (high, 1));
    }

    /** c0 + c1 x. */
    HALVANE_WIDE __m256d linear (double c0, double c1, __m256d x) noexcept
    {
        return _mm256_fmadd_pd (_mm256_set1_pd (c1), x, _mm256_set1_pd (c0));
    }

    /** s + e == a + b exactly, s the rounded sum. */
    HALVANE_WIDE void twoSum (__m256d a, __m256d b, __m256d& s, __m256d& e) noexcept
    {
        s = _mm256_add_pd (a, b);
        const auto bb = _mm256_sub_pd (s, a);
        e = _mm256_add_pd (_mm256_sub_pd (a, _mm256_sub_pd (s, bb)), _mm256_sub_pd (b, bb));
    }

    /** Lanes whose value hi + lo (hi the rounded result, lo the part it dropped, known far more
        precisely than the result's last place) lies within `margin` units in the last place of
        a point halfway between two doubles: where a function rounding within 0.5 + margin units
        may round the other way. A power of two counts as unsure (the doubles below it are
        twice as dense). */
    HALVANE_WIDE __m256d nearHalfway (__m256d hi, __m256d lo, double margin) noexcept
    {
        const auto sign = _mm256_set1_pd (-0.0);
        const auto power = _mm256_and_pd (hi, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7ff0000000000000))); // 2^E
        const auto limit = _mm256_mul_pd (power, _mm256_set1_pd ((0.5 - margin) * 0x1p-52));
        return _mm256_or_pd (_mm256_cmp_pd (_mm256_andnot_pd (sign, lo), limit, _CMP_GT_OQ),
                             _mm256_cmp_pd (_mm256_andnot_pd (sign, hi), power, _CMP_EQ_OQ));
    }

    /** Lanes of `mask` recomputed by `f` one by one from `x`. */
    template <typename Function>
    HALVANE_WIDE __m256d redo (__m256d result, __m256d x, __m256d mask, Function f) noexcept
    {
        const auto lanes = _mm256_movemask_pd (mask);
        if (lanes == 0)
            return result;
        alignas (32) double in[4], out[4];
        _mm256_store_pd (in, x);
        _mm256_store_pd (out, result);
        // (Put together in registers: a vector load of values just stored one by one would wait
        // for the stores to land.)
        const auto lane = [&] (int k) { return (lanes & (1 << k)) != 0 ? f (in[k]) : out[k]; };
        const auto low = _mm_setr_pd (lane (0), lane (1));
        const auto high = _mm_setr_pd (lane (2), lane (3));
        return _mm256_insertf128_pd (_mm256_castpd128_pd256 (low), high, 1);
    }
} // namespace detail

/** std::exp of four doubles, equal to it lane by lane: each value is found to about 2^-65 of
    itself and rounded; a lane whose value lies too near halfway between two doubles for the
    rounding to be sure, or outside ±708, takes std::exp itself. Needs `available()`. */
HALVANE_WIDE __m256d exp4 (__m256d x) noexcept
{
    using namespace detail;
    const auto inRange = _mm256_cmp_pd (_mm256_andnot_pd (_mm256_set1_pd (-0.0), x), _mm256_set1_pd (708.0), _CMP_LE_OQ);
    const auto xs = _mm256_and_pd (x, inRange);

    // x = k ln2/64 + r, |r| <= ln2/128, r as rHi + rLo (ln2/64 in three parts, the first
    // exact in any product with k).
    // (k rounded by adding 1.5 2^52, which leaves k in the low bits: fewer cycles than a
    // rounding and a conversion.)
    const auto shifter = _mm256_set1_pd (0x1.8p52);
    const auto shifted = _mm256_add_pd (rounded (_mm256_mul_pd (xs, _mm256_set1_pd (0x1.71547652b82fep+6))), shifter);
    const auto k = _mm256_sub_pd (shifted, shifter);
    const auto r1 = _mm256_fnmadd_pd (k, _mm256_set1_pd (0x1.62e42fefa0000p-7), xs);
    const auto pHi = rounded (_mm256_mul_pd (k, _mm256_set1_pd (0x1.cf79abc9e3b3ap-46)));
    const auto pLo = _mm256_fmsub_pd (k, _mm256_set1_pd (0x1.cf79abc9e3b3ap-46), pHi);
    __m256d rHi, e;
    twoSum (r1, _mm256_xor_pd (pHi, _mm256_set1_pd (-0.0)), rHi, e);
    const auto rLo = _mm256_fnmadd_pd (k, _mm256_set1_pd (-0x1.ff0342542fc33p-100), _mm256_sub_pd (e, pLo));

    // exp (r) = 1 + rHi + s.
    auto q = _mm256_set1_pd (1.0 / 5040);
    for (const auto c : { 1.0 / 720, 1.0 / 120, 1.0 / 24, 1.0 / 6, 0.5 })
        q = _mm256_fmadd_pd (q, rHi, _mm256_set1_pd (c));
    const auto s = _mm256_fmadd_pd (_mm256_mul_pd (rHi, rHi), q, rLo);

    // 2^(j/64) (1 + rHi + s), j = k mod 64, as hi + lo (the small parts summed apart from what
    // hi drops, so fewer steps wait on hi; each below 2^-14, their roundings below 2^-66).
    const auto whole = _mm256_sub_epi64 (_mm256_castpd_si256 (shifted), _mm256_castpd_si256 (shifter));
    const auto j = _mm256_and_si256 (whole, _mm256_set1_epi64x (63));
    const auto index = _mm256_slli_epi64 (j, 1);
    const auto tHi = gather (&expTable[0].hi, index);
    const auto tLo = gather (&expTable[0].lo, index);
    const auto aHi = rounded (_mm256_mul_pd (tHi, rHi));
    const auto aLo = _mm256_fmsub_pd (tHi, rHi, aHi);
    const auto hi = _mm256_add_pd (tHi, aHi);
    const auto lo = _mm256_add_pd (_mm256_sub_pd (aHi, _mm256_sub_pd (hi, tHi)), _mm256_add_pd (aLo, _mm256_fmadd_pd (tHi, s, _mm256_fmadd_pd (tLo, rHi, tLo))));
    auto result = _mm256_add_pd (hi, lo);
    const auto dropped = _mm256_sub_pd (lo, _mm256_sub_pd (result, hi));
    const auto unsure = _mm256_or_pd (nearHalfway (result, dropped, 1.0 / 64), _mm256_cmp_pd (x, xs, _CMP_NEQ_UQ));

    // Times 2^(k div 64): added to the exponent (the result stays normal); (k - j) 2^46 is
    // (k div 64) 2^52, in two's complement too.
    const auto scale = _mm256_slli_epi64 (_mm256_sub_epi64 (whole, j), 46);
    result = _mm256_castsi256_pd (_mm256_add_epi64 (_mm256_castpd_si256 (result), scale));
    return redo (result, x, unsure, [] (double v) { return std::exp (v); });
}

/** std::log of four doubles, equal to it lane by lane, as exp4: a lane too near halfway, or
    not a positive normal finite number, takes std::log itself. Needs `available()`. */
HALVANE_WIDE __m256d log4 (__m256d x) noexcept
{
    using namespace detail;
    const auto one = _mm256_set1_pd (1.0);
    const auto inRange = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_set1_pd (0x1p-1022), _CMP_GE_OQ),
                                        _mm256_cmp_pd (x, _mm256_set1_pd (INFINITY), _CMP_LT_OQ));
    const auto xs = _mm256_blendv_pd (one, x, inRange);

    // x = 2^e m, sqrt(1/2) <= m < sqrt(2); index j = the mantissa's first 7 bits above sqrt(1/2).
    const auto bits = _mm256_castpd_si256 (xs);
    const auto shifted = _mm256_add_epi64 (bits, _mm256_set1_epi64x (0x00095f619980c433));
    const auto biased = _mm256_srli_epi64 (shifted, 52);
    const auto e = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_or_si256 (biased, _mm256_set1_epi64x (0x4330000000000000))),
                                  _mm256_set1_pd (0x1p52 + 1023));
    const auto m = _mm256_castsi256_pd (
        _mm256_sub_epi64 (bits, _mm256_slli_epi64 (_mm256_sub_epi64 (biased, _mm256_set1_epi64x (1023)), 52)));
    const auto j = _mm256_and_si256 (_mm256_srli_epi64 (shifted, 45), _mm256_set1_epi64x (127));
    const auto index = _mm256_add_epi64 (j, _mm256_slli_epi64 (j, 1));

    // Near 1, the factor 1 (log x = log1p (x - 1), no cancellation); elsewhere the table's.
    const auto nearOne = _mm256_cmp_pd (_mm256_andnot_pd (_mm256_set1_pd (-0.0), _mm256_sub_pd (xs, one)), _mm256_set1_pd (0x1p-8), _CMP_LT_OQ);
    const auto c = _mm256_blendv_pd (gather (&logTable[0].factor, index), one, nearOne);
    const auto lHi = _mm256_andnot_pd (nearOne, gather (&logTable[0].hi, index));
    const auto lLo = _mm256_andnot_pd (nearOne, gather (&logTable[0].lo, index));

    // z = m c - 1 exactly as zHi + zLo, |z| <= 2^-8; log1p (z) = z - z^2/2 + z^3 P(z).
    const auto pHi = rounded (_mm256_mul_pd (m, c));
    const auto zLo = _mm256_fmsub_pd (m, c, pHi);
    const auto zHi = _mm256_sub_pd (pHi, one);
    const auto sHi = rounded (_mm256_mul_pd (zHi, zHi));
    const auto sLo = _mm256_fmsub_pd (zHi, zHi, sHi);
    const auto half = _mm256_set1_pd (-0.5);
    // P (1/3 - z/4 + z^2/5 - ... + z^8/11) in pairs: fewer steps one after another than Horner's.
    const auto z4 = _mm256_mul_pd (sHi, sHi);
    const auto upper = _mm256_fmadd_pd (_mm256_fmadd_pd (_mm256_set1_pd (1.0 / 11), sHi, linear (1.0 / 9, -1.0 / 10, zHi)), sHi,
                                        linear (1.0 / 7, -1.0 / 8, zHi));
    const auto p = _mm256_fmadd_pd (upper, z4, _mm256_fmadd_pd (linear (1.0 / 5, -1.0 / 6, zHi), sHi, linear (1.0 / 3, -1.0 / 4, zHi)));
    const auto tail = _mm256_mul_pd (_mm256_mul_pd (zHi, sHi), p);

    // e ln2 + (-log c) + zHi - sHi/2, summed without error, then the small parts.
    __m256d a, aErr, b, bErr, sum, sumErr;
    twoSum (_mm256_mul_pd (e, _mm256_set1_pd (0x1.62e42fefa3800p-1)), lHi, a, aErr);
    twoSum (a, zHi, b, bErr);
    twoSum (b, _mm256_mul_pd (sHi, half), sum, sumErr);
    auto lo = _mm256_add_pd (_mm256_add_pd (aErr, bErr), sumErr);
    lo = _mm256_add_pd (lo, _mm256_fmadd_pd (e, _mm256_set1_pd (0x1.ef35793c76730p-45), lLo));
    lo = _mm256_add_pd (lo, _mm256_add_pd (_mm256_fmadd_pd (sLo, half, _mm256_fnmadd_pd (zLo, zHi, zLo)), tail));
    const auto result = _mm256_add_pd (sum, lo);
    const auto dropped = _mm256_sub_pd (lo, _mm256_sub_pd (result, sum));
    const auto unsure = _mm256_or_pd (nearHalfway (result, dropped, 1.0 / 32), _mm256_cmp_pd (x, xs, _CMP_NEQ_UQ));
    return redo (result, x, unsure, [] (double v) { return std::log (v); });
}

/** std::cos of four doubles, equal to it lane by lane, as exp4: a lane too near halfway or
    outside +-3.1 takes std::cos itself. Needs `available()`. */
HALVANE_WIDE __m256d cos4 (__m256d x) noexcept
{
    using namespace detail;
    const auto sign = _mm256_set1_pd (-0.0);
    const auto inRange = _mm256_cmp_pd (_mm256_andnot_pd (sign, x), _mm256_set1_pd (3.1), _CMP_LE_OQ);
    const auto xs = _mm256_andnot_pd (sign, _mm256_and_pd (x, inRange)); // cos is even

    // |x| = j/64 + t exactly, |t| <= 1/128; cos t = 1 + c, sin t = t + s.
    // (j rounded by adding 1.5 2^52, exactly as a rounding to the nearest: the index is in the
    // low bits sooner than through a rounding and a conversion.)
    const auto shifter = _mm256_set1_pd (0x1.8p52);
    const auto shifted = _mm256_fmadd_pd (xs, _mm256_set1_pd (64.0), shifter);
    const auto j = _mm256_sub_pd (shifted, shifter);
    const auto t = _mm256_fnmadd_pd (j, _mm256_set1_pd (1.0 / 64), xs);
    const auto t2 = _mm256_mul_pd (t, t);
    auto c = _mm256_set1_pd (1.0 / 40320);
    for (const auto k : { -1.0 / 720, 1.0 / 24, -0.5 })
        c = _mm256_fmadd_pd (c, t2, _mm256_set1_pd (k));
    c = _mm256_mul_pd (c, t2);
    auto s = _mm256_set1_pd (1.0 / 362880);
    for (const auto k : { -1.0 / 5040, 1.0 / 120, -1.0 / 6 })
        s = _mm256_fmadd_pd (s, t2, _mm256_set1_pd (k));
    s = _mm256_mul_pd (s, _mm256_mul_pd (t, t2));

    // cos (j/64) cos t - sin (j/64) sin t, as hi + lo: hi = cos (j/64) - sin (j/64) t and what
    // that drops (exact: |sin (j/64) t| <= 1/128 stays below |cos (j/64)| wherever the value is
    // 1/16 or more from 0, the only values taken from here), plus the small parts, summed
    // apart from it (each below 2^-14, their roundings below 2^-66).
    const auto index = _mm256_slli_epi64 (_mm256_and_si256 (_mm256_castpd_si256 (shifted), _mm256_set1_epi64x (255)), 2);
    const auto cHi = gather (&cosineTable[0].cosHi, index), cLo = gather (&cosineTable[0].cosLo, index);
    const auto sHi = gather (&cosineTable[0].sinHi, index), sLo = gather (&cosineTable[0].sinLo, index);
    const auto pHi = rounded (_mm256_mul_pd (sHi, t));
    const auto pLo = _mm256_fmsub_pd (sHi, t, pHi);
    const auto hi = _mm256_sub_pd (cHi, pHi);
    const auto small = _mm256_sub_pd (_mm256_fmadd_pd (cHi, c, cLo), _mm256_fmadd_pd (sHi, s, _mm256_fmadd_pd (sLo, t, pLo)));
    const auto lo = _mm256_add_pd (_mm256_sub_pd (_mm256_sub_pd (cHi, hi), pHi), small);
    const auto tableResult = _mm256_add_pd (hi, lo);

    // Where that sum cancels, nearer 0 than 1/16 (|x| near pi/2): cos x = -sin d, d = |x| - pi/2
    // as dHi + dLo (pi/2 in two parts, leaving out less than 2^-108; |x| less the first is exact
    // there, by Sterbenz's lemma), sin d = dHi + (dLo + dHi^3 S(dHi^2)), S the series to d^13.
    // With |d| < 0.07, the cubic part is below |d| 2^-10; its rounding, the series' end, the
    // dropped dLo terms and the rounding of dLo + cubic add up to less than |d| 2^-60. Below
    // |d| = 2^-27 (where std::cos's own reduction, also two parts of pi/2, may stray from the
    // nearest double by more than its usual bound) a lane takes std::cos; above, the part of
    // pi/2 left out is below |d| 2^-81, and the value is found to within 2^-7 units in its last
    // place, well inside the margin below.
    const auto nearZero = _mm256_cmp_pd (_mm256_andnot_pd (sign, tableResult), _mm256_set1_pd (0.0625), _CMP_LT_OQ);
    auto result = tableResult;
    auto dropped = _mm256_sub_pd (lo, _mm256_sub_pd (tableResult, hi));
    auto unsure = _mm256_xor_pd (inRange, _mm256_castsi256_pd (_mm256_set1_epi64x (-1)));
    if (_mm256_movemask_pd (nearZero) != 0)
    {
        __m256d dHi, dLo;
        twoSum (_mm256_sub_pd (xs, _mm256_set1_pd (0x1.921fb54442d18p+0)), _mm256_set1_pd (-0x1.1a62633145c07p-54), dHi, dLo);
        const auto d2 = _mm256_mul_pd (dHi, dHi);
        auto q = _mm256_set1_pd (1.0 / 6227020800);
        for (const auto k : { -1.0 / 39916800, 1.0 / 362880, -1.0 / 5040, 1.0 / 120, -1.0 / 6 })
            q = _mm256_fmadd_pd (q, d2, _mm256_set1_pd (k));
        const auto nearLo = _mm256_fmadd_pd (_mm256_mul_pd (dHi, d2), q, dLo);
        const auto sine = _mm256_add_pd (dHi, nearLo);
        const auto sineDropped = _mm256_sub_pd (nearLo, _mm256_sub_pd (sine, dHi));
        result = _mm256_blendv_pd (result, _mm256_xor_pd (sine, sign), nearZero);
        dropped = _mm256_blendv_pd (dropped, _mm256_xor_pd (sineDropped, sign), nearZero);
        unsure = _mm256_or_pd (unsure, _mm256_cmp_pd (_mm256_andnot_pd (sign, dHi), _mm256_set1_pd (0x1p-27), _CMP_LT_OQ));
    }
    unsure = _mm256_or_pd (unsure, nearHalfway (result, dropped, 1.0 / 32));
    return redo (result, x, unsure, [] (double v) { return std::cos (v); });
}

#undef HALVANE_WIDE
#endif
} // namespace lyfx::wide_math
