#pragma once

#include "reverb/engine/AlignedFloatBuffer.h"
#include "reverb/engine/WideRealFFT.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <memory>

struct PFFFT_Setup;

namespace lyconv
{
/** The process-wide table of PFFFT real-transform set-ups for the FFT sizes 32 to 65536, made on
    first use and deleted at shutdown. Set-ups are read-only and shared by every thread. */
class FFTEngine_pffft_Setups : public juce::DeletedAtShutdown
{
public:
    static constexpr int minLog2 = 5;
    static constexpr int maxLog2 = 16;

    ~FFTEngine_pffft_Setups();

    /** The set-up for a transform of `fftSize` points, or nullptr when the size is not a power
        of two from 32 to 65536. */
    PFFFT_Setup* getSetup (int fftSize) const noexcept;

    /** True when `fftSize` has a set-up. */
    static bool isSupportedSize (int fftSize) noexcept;

    /** The eight-wide transform for `fftSize` points, or nullptr when the processor lacks AVX2
        or FMA or the size is below WideRealFFT::minSize. */
    const WideRealFFT* getWideTransform (int fftSize) const noexcept;

    JUCE_DECLARE_SINGLETON (FFTEngine_pffft_Setups, false)

private:
    FFTEngine_pffft_Setups();

    PFFFT_Setup* setups[maxLog2 - minLog2 + 1] = {};
    std::unique_ptr<WideRealFFT> wideTransforms[maxLog2 - minLog2 + 1];

    JUCE_DECLARE_NON_COPYABLE (FFTEngine_pffft_Setups)
};

/** The transforms of one user (the engine, a job, a preparation): real FFTs of power-of-two
    sizes with the user's own work buffer. Spectra are kept in the engine's layout: each 16 floats
    hold eight real parts and then their eight imaginary parts (DC at float 0, Nyquist at float
    8); the products run on that layout without shuffles. On processors with AVX2 and FMA (when
    wide vectors are allowed) sizes from 128 on run WideRealFFT, whose bins follow its own order;
    otherwise PFFFT's unordered layout with the middle two quarters of every 16 floats swapped.
    Input that is silent (every float below FLT_EPSILON in magnitude) transforms to zeros without
    running the FFT. */
class FFTEngine_pffft
{
public:
    /** Makes sure the shared set-ups exist. */
    FFTEngine_pffft();

    /** Grows the work buffer for transforms up to `fftSize` points (up to fftSize / 2 points for
        transforms that spread their groups), so that later transforms allocate nothing. */
    void reserve (int fftSize);

    /** Forward transform of `fftSize` floats from `input` to `output` (which may be the same
        memory). Returns false, writing zeros, when the input is silent. With a `groupStride`
        other than 16 the spectrum's groups of 16 floats go to output + g × groupStride (into an
        array that interleaves the groups of several spectra). */
    bool forward (const float* input, float* output, int fftSize, int groupStride = 16);

    /** Forward transforms of the two channels of a stereo window (`inputs[ch]` to `outputs[ch]`,
        in place allowed, groups spread by `groupStride` as in forward); `audible[ch]` tells
        whether a channel's input was not silent. Channels whose inputs are bit for bit the same
        (a mono source) are transformed once. */
    void forwardStereo (const float* const* inputs, float* const* outputs, bool* audible, int fftSize, int groupStride = 16);

    /** Backward transform in place (not normalised: the result is `fftSize` times the signal).
        Returns false, writing zeros, when the spectrum is silent. */
    bool inverse (float* data, int fftSize);

    /** Spectrum product `accumulator += a * b * scaling` on the engine's layout. */
    void multiplyAccumulate (const float* a, const float* b, float* accumulator,
                             float scaling, int fftSize) const noexcept;

    /** multiplyAccumulate with the multiplies and adds fused where the processor has AVX2 and
        FMA and wide vectors are allowed (its floats may then differ from multiplyAccumulate's in
        the last place); multiplyAccumulate otherwise. */
    void multiplyAdd (const float* a, const float* b, float* accumulator, float scaling, int fftSize) const noexcept;

    /** Spectrum product `output = a * b * scaling` on the engine's layout: the same floats as
        clearing `output` and accumulating into it, without the clearing pass. */
    void multiply (const float* a, const float* b, float* output, float scaling, int fftSize) const noexcept;

    /** One term of a sum of products: where its two factors sit within every group of 16
        floats of their group-interleaved arrays (see sumOfProducts). A term may stand for a run
        of `count` products, each one's first factor 16 floats before the previous one's and its
        second factor 16 floats after (older windows times later partitions). */
    struct ProductTerm
    {
        int a = 0, b = 0;
        int count = 1;
    };

    /** `output = Σ a × b` over the products of `numTerms` terms on the engine's layout, plus
        `extraA × extraB` when both are given (plain spectra of `fftSize` floats). The factors
        of group g (floats 16 g … 16 g + 15) of term t sit at `a + g × aStride + terms[t].a` and
        `b + g × bStride + terms[t].b`: arrays that keep each group of every term together are
        read as two forward streams. With no term and no extra the output is all zeros. The wide
        path (AVX2) fuses the multiplies and adds, so its floats may differ from the SSE2 path's
        in the last place. */
    static void sumOfProducts (const float* a, int aStride, const float* b, int bStride, const ProductTerm* terms,
                               int numTerms, const float* extraA, const float* extraB, float* output, int fftSize) noexcept;

    /** The products run eight bins at a time (AVX2) when the processor has it and this is
        allowed (the default), four at a time (SSE2) otherwise: the same floats either way. The
        transforms run WideRealFFT (from 128 points) or PFFFT's build with fused multiply-adds
        (AVX2 and FMA) under the same condition, PFFFT's SSE2 build otherwise. The bins of
        WideRealFFT's spectra are in another order than PFFFT's, so spectra that meet in a product
        must come from transforms under the same setting (the processor decides it once; only
        tests change it). Returns the previous setting; for tests that run both. */
    static bool allowWideVectors (bool allowed) noexcept;

    /** True when every one of the `numFloats` floats is below FLT_EPSILON in magnitude. */
    static bool isSilent (const float* data, int numFloats) noexcept;

private:
    PFFFT_Setup* setupFor (int fftSize) const noexcept;
    const WideRealFFT* wideFor (int fftSize) const noexcept;

    FFTEngine_pffft_Setups& setups;
    AlignedFloatBuffer work;
};
} // namespace lyconv
