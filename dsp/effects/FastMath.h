#pragma once

// Quick forms of the transcendental functions that effects evaluate for every sample, four
// values at a time with SSE2 (the x86-64 baseline) and one at a time with the same arithmetic,
// so a block and a single sample give identical results (tanh and atan also eight at a time in
// code compiled for AVX2, again with the same floats). Their errors stay near float rounding
// (bounds measured in the tests over the whole float range of use):
//   exp2          relative error below 2e-7 for inputs in [-126, 127] (held there)
//   log2          absolute error below 2e-7 x (1 + |log2 x|) for positive normal inputs
//   tanh, atan    relative error below 3e-7 (tanh is exactly +-1 beyond +-10)
//   sin, cos      absolute error below 2e-7 on [0, pi/2] (the only range they take)
//   decibels      relative error below 1e-6 for gains within +-100 dB (the float rounding of
//                 the scaled input dominates, as it does in std::pow (10.0f, dB / 20)); the
//                 other way, absolute error below 1e-6 x (1 + |dB|) for gains 1e-5 to 1e5
//   pow           x^y as exp2 (y log2 x), the compressor's curve: relative error below 3e-6 for
//                 x from 1 to 1e5 (100 dB) and exponents from -0.98 to -0.2
// That is 130 dB below the signal, far under what a listener or a 24-bit converter resolves.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define HALVANE_FAST_MATH_SSE2 1
 #if defined(__GNUC__)
  #include <immintrin.h>
  #define HALVANE_FAST_MATH_AVX2 1 // eight-wide forms compiled for AVX2, chosen at run time
 #endif
#endif

namespace lyfx::fastmath
{
namespace detail
{
   #if defined(__GNUC__) && HALVANE_FAST_MATH_SSE2
    // Settled when the library loads, so the audio thread never waits on a first-use guard.
    inline const bool processorHasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    inline const bool processorHasFma = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("fma") != 0;
    }();
   #else
    constexpr bool processorHasAvx2 = false;
    constexpr bool processorHasFma = false;
   #endif
    inline std::atomic<bool> avx2Allowed { true };
} // namespace detail

/** Whether effects run their AVX2 forms (eight samples a step, or the three-operand encoding
    of the same operations, without fused multiply-add, so the floats are those of the SSE2
    forms): the processor has AVX2 and `allowAvx2` has not turned it off. */
inline bool useAvx2() noexcept { return detail::processorHasAvx2 && detail::avx2Allowed.load (std::memory_order_relaxed); }

/** Whether effects run their forms with fused multiply-adds (AVX2 and FMA, for chains whose
    delay per sample sets their speed; their floats differ from the SSE2 forms' by rounding):
    `useAvx2` and the processor has FMA. */
inline bool useFusedMultiplyAdd() noexcept { return useAvx2() && detail::processorHasFma; }

/** Allows or forbids the AVX2 forms (tests and benchmarks run the SSE2 forms with it); returns
    whether they were allowed. */
inline bool allowAvx2 (bool allowed) noexcept { return detail::avx2Allowed.exchange (allowed); }

#if HALVANE_FAST_MATH_SSE2
using Vector = __m128;

namespace detail
{
    inline Vector set (float x) noexcept { return _mm_set1_ps (x); }
    inline Vector select (Vector mask, Vector whenTrue, Vector whenFalse) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, whenTrue), _mm_andnot_ps (mask, whenFalse));
    }

    // exp2, tanh and atan are written once for any width with the compiler's vector operations
    // (four lanes on SSE2, eight where a caller is compiled for AVX2), operation for operation
    // as the four-wide forms, so every width gives the same floats.
   #pragma GCC diagnostic push
   #pragma GCC diagnostic ignored "-Wpsabi" // the eight-wide forms are only inlined into AVX2 code
    template <int bytes>
    struct IntVector;
    template <>
    struct IntVector<16>
    {
        typedef int Type __attribute__ ((vector_size (16)));
    };
    template <>
    struct IntVector<32>
    {
        typedef int Type __attribute__ ((vector_size (32)));
    };
    template <typename V>
    using IntsOf = typename IntVector<(int) sizeof (V)>::Type;

    template <typename V>
    __attribute__ ((always_inline)) inline V all (float x) noexcept
    {
        V v;
        for (int i = 0; i < (int) (sizeof (V) / sizeof (float)); ++i)
            v[i] = x;
        return v;
    }
    template <typename V>
    __attribute__ ((always_inline)) inline V lesser (V a, V b) noexcept { return a < b ? a : b; }   // minps
    template <typename V>
    __attribute__ ((always_inline)) inline V greater (V a, V b) noexcept { return a > b ? a : b; }  // maxps
    template <typename V>
    __attribute__ ((always_inline)) inline V magnitude (V x) noexcept { return (V) ((IntsOf<V>) x & 0x7fffffff); }
    template <typename V>
    __attribute__ ((always_inline)) inline V withSignOf (V value, V sign) noexcept
    {
        return (V) ((IntsOf<V>) value | ((IntsOf<V>) sign & (int) 0x80000000u));
    }
    template <typename V>
    __attribute__ ((always_inline)) inline V polynomialOf (V x, const float* highestFirst, size_t count) noexcept
    {
        auto result = all<V> (highestFirst[0]);
        for (size_t i = 1; i < count; ++i)
            result = result * x + all<V> (highestFirst[i]);
        return result;
    }
    template <typename V>
    __attribute__ ((always_inline)) inline V polynomialOf (V x, std::initializer_list<float> highestFirst) noexcept
    {
        return polynomialOf (x, highestFirst.begin(), highestFirst.size());
    }
    template <typename V, size_t n>
    __attribute__ ((always_inline)) inline V polynomialOf (V x, const float (&highestFirst)[n]) noexcept
    {
        return polynomialOf (x, highestFirst, n);
    }

    /** Taylor series of e^(f ln 2) to the 7th power, highest first: truncation below 6e-9 on
        [-0.5, 0.5]. */
    inline constexpr float exp2Series[] = { 1.5252734e-5f, 1.5403530e-4f, 1.3333558e-3f, 9.6181291e-3f,
                                            5.5504109e-2f, 2.4022651e-1f, 6.9314718e-1f, 1.0f };
    /** atanh t / t as a series in t^2 to t^8, highest first: truncation below 3e-10 for |t| < 0.172. */
    inline constexpr float atanhSeries[] = { 1.0f / 9.0f, 1.0f / 7.0f, 1.0f / 5.0f, 1.0f / 3.0f, 1.0f };

    template <typename V>
    __attribute__ ((always_inline)) inline V exp2Of (V x) noexcept
    {
        x = lesser (greater (x, all<V> (-126.0f)), all<V> (127.0f));
        // The nearest whole number (ties to even, as the processor's conversion rounds), so the
        // rest lies in [-0.5, 0.5].
        const auto rounded = (x + 12582912.0f) - 12582912.0f; // 1.5 * 2^23
        const auto f = x - rounded;
        // Taylor series of e^(f ln 2) to the 7th power: truncation below 6e-9 on [-0.5, 0.5].
        const auto p = polynomialOf (f, exp2Series);
        const auto scale = (V) ((__builtin_convertvector (rounded, IntsOf<V>) + 127) << 23);
        return p * scale;
    }

    template <typename V>
    __attribute__ ((always_inline)) inline V tanhOf (V x) noexcept
    {
        const auto a = lesser (magnitude (x), all<V> (10.0f)); // tanh 10 rounds to 1
        // Small: the odd Taylor series to x^15 (truncation below 1e-8 relative for |x| < 0.5).
        const auto series = polynomialOf (a * a, { -929569.0f / 638512875.0f, 21844.0f / 6081075.0f, -1382.0f / 155925.0f,
                                                   62.0f / 2835.0f, -17.0f / 315.0f, 2.0f / 15.0f, -1.0f / 3.0f, 1.0f });
        const auto small = a * series;
        // Large: 1 - 2 / (e^2a + 1), without cancellation above 0.5.
        const auto e = exp2Of (a * 2.8853900817779268f); // 2 / ln 2
        const auto large = 1.0f - 2.0f / (e + 1.0f);
        return withSignOf (a < 0.5f ? small : large, x);
    }

    template <typename V>
    __attribute__ ((always_inline)) inline V atanOf (V x) noexcept
    {
        auto a = magnitude (x);
        // atan a = pi/2 - atan (1/a) above 1, and pi/4 + atan ((a - 1) / (a + 1)) above tan (pi/8),
        // so the series runs on |t| <= 0.4143.
        const auto inverted = a > 1.0f;
        a = inverted ? 1.0f / a : a;
        const auto shifted = a > 0.41421356f;
        const auto t = shifted ? (a - 1.0f) / (a + 1.0f) : a;
        // The odd series to t^17: truncation below 1.1e-8 on |t| <= 0.4143.
        const auto series = polynomialOf (t * t, { 1.0f / 17.0f, -1.0f / 15.0f, 1.0f / 13.0f, -1.0f / 11.0f, 1.0f / 9.0f,
                                                   -1.0f / 7.0f, 1.0f / 5.0f, -1.0f / 3.0f, 1.0f });
        auto result = t * series + (V) (shifted & (IntsOf<V>) all<V> (0.78539816f));
        result = inverted ? 1.57079633f - result : result;
        return withSignOf (result, x);
    }
   #pragma GCC diagnostic pop
} // namespace detail

/** 2^x for x in [-126, 127] (inputs beyond are held there). */
inline Vector exp2 (Vector x) noexcept { return detail::exp2Of (x); }

/** log2 x for positive normal x. */
inline Vector log2 (Vector x) noexcept
{
    using namespace detail;
    const auto bits = _mm_castps_si128 (x);
    auto exponent = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127));
    auto mantissa = _mm_or_ps (_mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x007fffff))), set (1.0f));
    // Mantissas above sqrt 2 count as half their value, one octave up: m in [0.707, 1.414).
    const auto high = _mm_cmpgt_ps (mantissa, set (1.41421356f));
    mantissa = select (high, _mm_mul_ps (mantissa, set (0.5f)), mantissa);
    exponent = _mm_sub_epi32 (exponent, _mm_castps_si128 (high)); // the mask is -1 where high
    // ln m = 2 atanh t, t = (m - 1) / (m + 1), |t| < 0.172: series to t^9, truncation below 3e-10.
    const auto t = _mm_div_ps (_mm_sub_ps (mantissa, set (1.0f)), _mm_add_ps (mantissa, set (1.0f)));
    const auto t2 = _mm_mul_ps (t, t);
    const auto series = polynomialOf (t2, atanhSeries);
    const auto log2OfMantissa = _mm_mul_ps (_mm_mul_ps (t, series), set (2.8853900817779268f)); // 2 / ln 2
    return _mm_add_ps (_mm_cvtepi32_ps (exponent), log2OfMantissa);
}

/** The hyperbolic tangent. */
inline Vector tanh (Vector x) noexcept { return detail::tanhOf (x); }

/** The arc tangent. */
inline Vector atan (Vector x) noexcept { return detail::atanOf (x); }

#if HALVANE_FAST_MATH_AVX2
using WideVector = __m256;

 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wpsabi" // only ever inlined into code compiled for AVX2
/** The eight-wide forms, for code compiled for AVX2 (callers check `useAvx2`): the same floats
    as the four-wide forms. */
__attribute__ ((always_inline)) inline WideVector tanh (WideVector x) noexcept { return detail::tanhOf (x); }
__attribute__ ((always_inline)) inline WideVector atan (WideVector x) noexcept { return detail::atanOf (x); }
 #pragma GCC diagnostic pop
#endif

namespace detail
{
   #pragma GCC diagnostic push
   #pragma GCC diagnostic ignored "-Wpsabi" // the eight-wide form is only inlined into AVX2 code
    template <typename V>
    __attribute__ ((always_inline)) inline void sinCosQuarterOf (V x, V& sine, V& cosine) noexcept
    {
        // Taylor series: to x^13 for the sine and x^14 for the cosine, truncation below 1e-8.
        const auto x2 = x * x;
        sine = x * polynomialOf (x2, { 1.0f / 6227020800.0f, -1.0f / 39916800.0f, 1.0f / 362880.0f, -1.0f / 5040.0f,
                                       1.0f / 120.0f, -1.0f / 6.0f, 1.0f });
        cosine = polynomialOf (x2, { -1.0f / 87178291200.0f, 1.0f / 479001600.0f, -1.0f / 3628800.0f, 1.0f / 40320.0f,
                                     -1.0f / 720.0f, 1.0f / 24.0f, -0.5f, 1.0f });
    }
   #pragma GCC diagnostic pop
} // namespace detail

/** sin x and cos x for x in [0, pi/2]. */
inline void sinCosQuarter (Vector x, Vector& sine, Vector& cosine) noexcept { detail::sinCosQuarterOf (x, sine, cosine); }

inline float exp2 (float x) noexcept { return _mm_cvtss_f32 (exp2 (_mm_set1_ps (x))); }
inline void sinCosQuarter (float x, float& sine, float& cosine) noexcept
{
    Vector s, c;
    sinCosQuarter (_mm_set1_ps (x), s, c);
    sine = _mm_cvtss_f32 (s);
    cosine = _mm_cvtss_f32 (c);
}
inline float log2 (float x) noexcept { return _mm_cvtss_f32 (log2 (_mm_set1_ps (x))); }
inline float tanh (float x) noexcept { return _mm_cvtss_f32 (tanh (_mm_set1_ps (x))); }
inline float atan (float x) noexcept { return _mm_cvtss_f32 (atan (_mm_set1_ps (x))); }

/** Applies a four-wide function to `count` floats in place, the last ones one at a time. */
template <typename Function>
void applyInPlace (float* data, int count, Function&& function) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (data + i, function (_mm_loadu_ps (data + i)));
    for (; i < count; ++i)
        data[i] = _mm_cvtss_f32 (function (_mm_set1_ps (data[i])));
}

#if HALVANE_FAST_MATH_AVX2
/** `applyInPlace` eight floats at a time, for processors with AVX2 (callers check `useAvx2`):
    `function` takes both widths and is inlined (give a lambda `always_inline`). */
template <typename Function>
__attribute__ ((target ("avx2"))) void applyInPlaceWide (float* data, int count, Function&& function) noexcept
{
    auto local = function; // its captures stay in registers, away from the stores
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (data + i, local (_mm256_loadu_ps (data + i)));
    applyInPlace (data + i, count - i, local);
}

 #define HALVANE_FAST_MATH_AVX2_INLINE __attribute__ ((target ("avx2"), always_inline)) inline
 #define HALVANE_FAST_MATH_AVX2_LAMBDA __attribute__ ((target ("avx2"), always_inline))

/** Eight values at a time, for code compiled for AVX2 that runs only where `useAvx2` holds: the
    operations of the four-wide forms lane for lane (no fused multiply-add), so every lane gives
    the float its four-wide form gives. */
namespace wide
{
    using Vector = __m256;

    HALVANE_FAST_MATH_AVX2_INLINE Vector set (float x) noexcept { return _mm256_set1_ps (x); }

    /** 2^x, as the four-wide `exp2`. */
    HALVANE_FAST_MATH_AVX2_INLINE Vector exp2 (Vector x) noexcept { return detail::exp2Of (x); }

    /** sin x and cos x for x in [0, pi/2], as the four-wide `sinCosQuarter`. */
    HALVANE_FAST_MATH_AVX2_INLINE void sinCosQuarter (Vector x, Vector& sine, Vector& cosine) noexcept
    {
        detail::sinCosQuarterOf (x, sine, cosine);
    }

    /** log2 x for positive normal x, as the four-wide `log2`. */
    HALVANE_FAST_MATH_AVX2_INLINE Vector log2 (Vector x) noexcept
    {
        const auto bits = _mm256_castps_si256 (x);
        auto exponent = _mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (127));
        auto mantissa = _mm256_or_ps (_mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x007fffff))), set (1.0f));
        const auto high = _mm256_cmp_ps (mantissa, set (1.41421356f), _CMP_GT_OQ);
        mantissa = _mm256_blendv_ps (mantissa, _mm256_mul_ps (mantissa, set (0.5f)), high);
        exponent = _mm256_sub_epi32 (exponent, _mm256_castps_si256 (high));
        const auto t = _mm256_div_ps (_mm256_sub_ps (mantissa, set (1.0f)), _mm256_add_ps (mantissa, set (1.0f)));
        const auto t2 = _mm256_mul_ps (t, t);
        const auto series = detail::polynomialOf (t2, detail::atanhSeries);
        const auto log2OfMantissa = _mm256_mul_ps (_mm256_mul_ps (t, series), set (2.8853900817779268f));
        return _mm256_add_ps (_mm256_cvtepi32_ps (exponent), log2OfMantissa);
    }
} // namespace wide
#endif
#else
inline float exp2 (float x) noexcept { return std::exp2 (x); }
inline float log2 (float x) noexcept { return std::log2 (x); }
inline float tanh (float x) noexcept { return std::tanh (x); }
inline float atan (float x) noexcept { return std::atan (x); }
inline void sinCosQuarter (float x, float& sine, float& cosine) noexcept
{
    sine = std::sin (x);
    cosine = std::cos (x);
}

template <typename Function>
void applyInPlace (float* data, int count, Function&& function) noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = function (data[i]);
}
#endif

/** 10^(decibels / 20). */
inline float decibelsToGain (float decibels) noexcept { return exp2 (decibels * 0.16609640474f); } // log2 (10) / 20
/** 20 log10 of a positive gain. */
inline float gainToDecibels (float gain) noexcept { return log2 (gain) * 6.0205999133f; } // 20 log10 (2)
} // namespace lyfx::fastmath
