#include "reverb/engine/FFTEngine.h"

#include <pffft.h>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define HALVANE_PFFFT_SSE 1
#endif

#include <cfloat>
#include <cmath>
#include <cstring>

namespace lyconv
{
JUCE_IMPLEMENT_SINGLETON (FFTEngine_pffft_Setups)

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
    if (auto* setup = setupFor (fftSize))
        pffft_zconvolve_accumulate (setup, a, b, accumulator, scaling);
}

void FFTEngine_pffft::multiply (const float* a, const float* b, float* output, float scaling, int fftSize) const noexcept
{
    auto* setup = setupFor (fftSize);
    if (setup == nullptr)
        return;

   #if HALVANE_PFFFT_SSE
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
