#include "reverb/engine/FFTEngine.h"

#include <pffft.h>

#if defined(__SSE2__) || defined(_M_X64)
 #include <immintrin.h>
 #define HALVANE_PFFFT_SSE 1
#endif

#include <atomic>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace lyconv
{
JUCE_IMPLEMENT_SINGLETON (FFTEngine_pffft_Setups)

namespace
{
std::atomic<bool> wideVectorsAllowed { true };

#if HALVANE_PFFFT_SSE
bool hasWideVectors() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2");
    return has;
}

bool wide() noexcept
{
    return wideVectorsAllowed.load (std::memory_order_relaxed) && hasWideVectors();
}

/** The spectrum product of eight floats of PFFFT's SSE layout (four real parts, then their four
    imaginary parts) in one 256-bit vector: the operations of pffft_zconvolve_accumulate on each
    lane, "re = ar br − ai bi, im = ai br + ar bi", then the scaling. */
__attribute__ ((target ("avx2"))) inline __m256 productWide (const float* a, const float* b, __m256 scale) noexcept
{
    const auto x = _mm256_loadu_ps (a), y = _mm256_loadu_ps (b);
    const auto p = _mm256_mul_ps (x, y);                                  // ar br | ai bi
    const auto q = _mm256_mul_ps (x, _mm256_permute2f128_ps (y, y, 1));   // ar bi | ai br
    const auto first = _mm256_blend_ps (p, q, 0xf0);                      // ar br | ai br
    const auto second = _mm256_permute2f128_ps (p, q, 0x21);              // ai bi | ar bi
    const auto negateLow = _mm256_setr_ps (-0.0f, -0.0f, -0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    return _mm256_mul_ps (_mm256_add_ps (first, _mm256_xor_ps (second, negateLow)), scale); // x + (−y) is x − y
}

__attribute__ ((target ("avx2"))) void multiplyAccumulateWide (const float* a, const float* b, float* accumulator,
                                                               float scaling, int fftSize) noexcept
{
    // DC and Nyquist (lane 0 of the first real and imaginary parts) multiply as real numbers.
    const auto dc = accumulator[0] + a[0] * b[0] * scaling;
    const auto nyquist = accumulator[4] + a[4] * b[4] * scaling;
    const auto scale = _mm256_set1_ps (scaling);
    for (int i = 0; i < fftSize; i += 8)
        _mm256_storeu_ps (accumulator + i, _mm256_add_ps (productWide (a + i, b + i, scale), _mm256_loadu_ps (accumulator + i)));
    accumulator[0] = dc;
    accumulator[4] = nyquist;
}

__attribute__ ((target ("avx2"))) void multiplyWide (const float* a, const float* b, float* output, float scaling, int fftSize) noexcept
{
    const auto dc = a[0] * b[0] * scaling;
    const auto nyquist = a[4] * b[4] * scaling;
    const auto scale = _mm256_set1_ps (scaling);
    for (int i = 0; i < fftSize; i += 8)
        _mm256_storeu_ps (output + i, productWide (a + i, b + i, scale));
    output[0] = dc;
    output[4] = nyquist;
}
#endif
} // namespace

bool FFTEngine_pffft::allowWideVectors (bool allowed) noexcept
{
    return wideVectorsAllowed.exchange (allowed);
}

FFTEngine_pffft_Setups::FFTEngine_pffft_Setups()
{
    for (int m = minLog2; m <= maxLog2; ++m)
        setups[m - minLog2] = pffft_new_setup (1 << m, PFFFT_REAL);
}

FFTEngine_pffft_Setups::~FFTEngine_pffft_Setups()
{
    for (auto*& setup : setups)
    {
        if (setup != nullptr)
            pffft_destroy_setup (setup);
        setup = nullptr;
    }
    clearSingletonInstance();
}

bool FFTEngine_pffft_Setups::isSupportedSize (int fftSize) noexcept
{
    return fftSize >= (1 << minLog2) && fftSize <= (1 << maxLog2) && juce::isPowerOfTwo (fftSize);
}

PFFFT_Setup* FFTEngine_pffft_Setups::getSetup (int fftSize) const noexcept
{
    if (! isSupportedSize (fftSize))
        return nullptr;
    return setups[juce::findHighestSetBit ((juce::uint32) fftSize) - minLog2];
}

//==============================================================================
FFTEngine_pffft::FFTEngine_pffft() : setups (*FFTEngine_pffft_Setups::getInstance())
{
}

void FFTEngine_pffft::reserve (int fftSize)
{
    work.ensureSize (fftSize);
}

PFFFT_Setup* FFTEngine_pffft::setupFor (int fftSize) const noexcept
{
    auto* setup = setups.getSetup (fftSize);
    jassert (setup != nullptr); // only powers of two from 32 to 65536 have a set-up
    return setup;
}

bool FFTEngine_pffft::isSilent (const float* data, int numFloats) noexcept
{
    for (int i = 0; i < numFloats; ++i)
        if (std::abs (data[i]) >= FLT_EPSILON)
            return false;
    return true;
}

bool FFTEngine_pffft::forward (const float* input, float* output, int fftSize)
{
    auto* setup = setupFor (fftSize);
    if (setup == nullptr || isSilent (input, fftSize))
    {
        std::memset (output, 0, sizeof (float) * (size_t) fftSize);
        return false;
    }

    work.ensureSize (fftSize);
    pffft_transform (setup, input, output, work.data(), PFFFT_FORWARD);
    return true;
}

void FFTEngine_pffft::forwardStereo (const float* const* inputs, float* const* outputs, bool* audible, int fftSize)
{
    // Compared before the first transform, which may overwrite its input.
    const bool same = std::memcmp (inputs[0], inputs[1], sizeof (float) * (size_t) fftSize) == 0;
    audible[0] = forward (inputs[0], outputs[0], fftSize);
    if (same)
    {
        std::memcpy (outputs[1], outputs[0], sizeof (float) * (size_t) fftSize);
        audible[1] = audible[0];
    }
    else
    {
        audible[1] = forward (inputs[1], outputs[1], fftSize);
    }
}

bool FFTEngine_pffft::inverse (float* data, int fftSize)
{
    auto* setup = setupFor (fftSize);
    if (setup == nullptr || isSilent (data, fftSize))
    {
        std::memset (data, 0, sizeof (float) * (size_t) fftSize);
        return false;
    }

    work.ensureSize (fftSize);
    pffft_transform (setup, data, data, work.data(), PFFFT_BACKWARD);
    return true;
}

void FFTEngine_pffft::multiplyAccumulate (const float* a, const float* b, float* accumulator,
                                          float scaling, int fftSize) const noexcept
{
    auto* setup = setupFor (fftSize);
    if (setup == nullptr)
        return;

   #if HALVANE_PFFFT_SSE
    if (wide())
    {
        multiplyAccumulateWide (a, b, accumulator, scaling, fftSize);
        return;
    }
   #endif
    pffft_zconvolve_accumulate (setup, a, b, accumulator, scaling);
}

void FFTEngine_pffft::multiply (const float* a, const float* b, float* output, float scaling, int fftSize) const noexcept
{
    auto* setup = setupFor (fftSize);
    if (setup == nullptr)
        return;

   #if HALVANE_PFFFT_SSE
    if (wide())
    {
        multiplyWide (a, b, output, scaling, fftSize);
        return;
    }

    // PFFFT's SSE layout: groups of eight floats, four real parts then four imaginary parts;
    // lane 0 of the first group holds DC (real) and Nyquist (imaginary), which multiply as two
    // real numbers. The operations are those of pffft_zconvolve_accumulate with a zero
    // accumulator (0 + x is x), so the floats are identical.
    const auto dcNyquistReal = a[0] * b[0] * scaling;
    const auto dcNyquistImag = a[4] * b[4] * scaling;
    const auto scale = _mm_set1_ps (scaling);
    for (int i = 0; i < fftSize; i += 8)
    {
        const auto ar = _mm_load_ps (a + i), ai = _mm_load_ps (a + i + 4);
        const auto br = _mm_load_ps (b + i), bi = _mm_load_ps (b + i + 4);
        const auto re = _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi));
        const auto im = _mm_add_ps (_mm_mul_ps (ai, br), _mm_mul_ps (ar, bi));
        _mm_store_ps (output + i, _mm_mul_ps (re, scale));
        _mm_store_ps (output + i + 4, _mm_mul_ps (im, scale));
    }
    output[0] = dcNyquistReal;
    output[4] = dcNyquistImag;
   #else
    std::memset (output, 0, sizeof (float) * (size_t) fftSize);
    pffft_zconvolve_accumulate (setup, a, b, output, scaling);
   #endif
}
} // namespace lyconv
