/*
 * Computes a convolution directly in the time domain, each output being the sum of consecutive
 * input samples multiplied by taps stored in reverse order. DirectConvolution::process picks a
 * vector kernel at run time, which writes as many leading outputs as fill whole vectors and
 * returns their count, and the scalar loop finishes from that index. The only state kept between
 * calls is the process-wide switch for wide vectors and the cached processor check, so the caller
 * supplies the input history in every call.
 */
#include "reverb/engine/DirectConvolution.h"

#include <atomic>

#if defined(__SSE2__) || defined(_M_X64)
 #include <immintrin.h>
 #define HALVANE_DIRECT_SSE 1
#endif

namespace lyconv
{
namespace
{
// Relaxed access is enough because the flag guards no other data: either kernel can serve a call.
std::atomic<bool> wideAllowed { true };

/** One output at a time, for the samples after the last full vector. */
void processScalar (const float* taps, int numTaps, const float* input, float* output, int from, int to) noexcept
{
    // With three reversed taps h2, h1, h0, output[0] is h2 × input[0] + h1 × input[1] + h0 ×
    // input[2], so the newest sample for output i is input[i + numTaps - 1].
    for (int i = from; i < to; ++i)
    {
        float sum = 0.0f;
        for (int m = 0; m < numTaps; ++m)
            sum += taps[m] * input[i + m];
        output[i] = sum;
    }
}

#if HALVANE_DIRECT_SSE
bool hasWideVectors() noexcept
{
    // Both features are required because the wide kernel is compiled for both. The static makes
    // the query run once.
    static const bool has = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return has;
}

/** Eight (then four) vectors of outputs share each tap's broadcast; then single vectors.
    Returns how many outputs it wrote. */
__attribute__ ((target ("avx2,fma"))) int processWide (const float* taps, int numTaps, const float* input,
                                                       float* output, int numSamples) noexcept
{
    int i = 0;
    for (; i + 64 <= numSamples; i += 64)
    {
        __m256 a[8];
        for (auto& v : a)
            v = _mm256_setzero_ps();
        int m = 0;
        // Ten taps take two passes of four, and the loop below adds taps 8 and 9 to the same sums.
        for (; m + 4 <= numTaps; m += 4) // four taps per pass: less loop overhead per product
        {
            // This pointer moves one sample per tap, so the loads cannot rely on alignment.
            const float* x = input + i + m;
            for (int t = 0; t < 4; ++t)
            {
                const auto tap = _mm256_broadcast_ss (taps + m + t);
                for (int v = 0; v < 8; ++v)
                    a[v] = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x + t + 8 * v), a[v]);
            }
        }
        for (; m < numTaps; ++m)
        {
            const auto tap = _mm256_broadcast_ss (taps + m);
            const float* x = input + i + m;
            for (int v = 0; v < 8; ++v)
                a[v] = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x + 8 * v), a[v]);
        }
        for (int v = 0; v < 8; ++v)
            _mm256_storeu_ps (output + i + 8 * v, a[v]);
    }
    for (; i + 32 <= numSamples; i += 32)
    {
        auto a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int m = 0; m < numTaps; ++m)
        {
            const auto tap = _mm256_broadcast_ss (taps + m);
            const float* x = input + i + m;
            a0 = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x), a0);
            a1 = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x + 8), a1);
            a2 = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x + 16), a2);
            a3 = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x + 24), a3);
        }
        _mm256_storeu_ps (output + i, a0);
        _mm256_storeu_ps (output + i + 8, a1);
        _mm256_storeu_ps (output + i + 16, a2);
        _mm256_storeu_ps (output + i + 24, a3);
    }
    for (; i + 8 <= numSamples; i += 8)
    {
        auto a = _mm256_setzero_ps();
        for (int m = 0; m < numTaps; ++m)
            a = _mm256_fmadd_ps (_mm256_broadcast_ss (taps + m), _mm256_loadu_ps (input + i + m), a);
        _mm256_storeu_ps (output + i, a);
    }
    return i;
}

// Needs only SSE2 and follows the same contract as processWide, with blocks of 16 and then 4
// outputs.
int processNarrow (const float* taps, int numTaps, const float* input, float* output, int numSamples) noexcept
{
    int i = 0;
    for (; i + 16 <= numSamples; i += 16)
    {
        auto a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int m = 0; m < numTaps; ++m)
        {
            const auto tap = _mm_set1_ps (taps[m]);
            const float* x = input + i + m;
            a0 = _mm_add_ps (a0, _mm_mul_ps (tap, _mm_loadu_ps (x)));
            a1 = _mm_add_ps (a1, _mm_mul_ps (tap, _mm_loadu_ps (x + 4)));
            a2 = _mm_add_ps (a2, _mm_mul_ps (tap, _mm_loadu_ps (x + 8)));
            a3 = _mm_add_ps (a3, _mm_mul_ps (tap, _mm_loadu_ps (x + 12)));
        }
        _mm_storeu_ps (output + i, a0);
        _mm_storeu_ps (output + i + 4, a1);
        _mm_storeu_ps (output + i + 8, a2);
        _mm_storeu_ps (output + i + 12, a3);
    }
    for (; i + 4 <= numSamples; i += 4)
    {
        auto a = _mm_setzero_ps();
        for (int m = 0; m < numTaps; ++m)
            a = _mm_add_ps (a, _mm_mul_ps (_mm_set1_ps (taps[m]), _mm_loadu_ps (input + i + m)));
        _mm_storeu_ps (output + i, a);
    }
    return i;
}
#endif
} // namespace

// Returns the previous setting so that a caller can restore it. A call to process already past its
// check keeps its kernel.
bool DirectConvolution::allowWideVectors (bool allowed) noexcept
{
    return wideAllowed.exchange (allowed);
}

// Overwrites output rather than adding to it, and reads numSamples + numTaps - 1 input samples.
// With no taps the output is zero.
void DirectConvolution::process (const float* reversedTaps, int numTaps, const float* input, float* output,
                                 int numSamples) noexcept
{
    int done = 0;
   #if HALVANE_DIRECT_SSE
    if (wideAllowed.load (std::memory_order_relaxed) && hasWideVectors())
        done = processWide (reversedTaps, numTaps, input, output, numSamples);
    else
        done = processNarrow (reversedTaps, numTaps, input, output, numSamples);
   #endif
    // For 108 samples the wide kernel stops at 104 and leaves four here, while the narrow one
    // leaves none. Without SSE, done is still 0 and this loop computes everything.
    processScalar (reversedTaps, numTaps, input, output, done, numSamples);
}
} // namespace lyconv
