#pragma once

#include "reverb/engine/AlignedFloatBuffer.h"

#include <vector>

namespace lyconv
{
/** A real FFT eight floats wide (AVX2 and fused multiply-adds) for sizes 128 to 65536, used by
    FFTEngine_pffft in place of PFFFT's four-wide transform on processors that have them.

    The N real samples are read as N / 2 complex points (even samples real, odd imaginary),
    transformed by decimation in frequency (radix-4 passes over whole vectors, then an eight-point
    pass on transposed 8 × 8 blocks) and split into the real signal's spectrum. The spectrum is
    left in the transform's own order, which every spectrum of one size shares, so products and
    sums of products run on it directly: every 16 floats hold eight bins, their eight real parts
    and then their eight imaginary parts, with DC at float 0 and Nyquist at float 8 (both real),
    like the engine's PFFFT layout, but with the bins in another order. Like PFFFT's, the
    transforms are not normalised: inverse (forward (x)) is N × x. */
class WideRealFFT
{
public:
    static constexpr int minSize = 128;
    static constexpr int maxSize = 65536;

    /** The tables for transforms of `fftSize` points (a power of two from minSize to maxSize). */
    explicit WideRealFFT (int fftSize);

    int getSize() const noexcept { return size; }

    /** Forward transform of `size` floats from `input` to `output` (which may be the same memory;
        otherwise `input` is left as it is). */
    void forward (const float* input, float* output) const noexcept { forward (input, output, output, 16); }

    /** Forward transform whose passes run in `work` (`size` floats, which may be `input`) and
        whose last pass writes group g of the spectrum (its 16 floats) to output + g × groupStride,
        straight into an array that interleaves groups of several spectra. */
    void forward (const float* input, float* work, float* output, int groupStride) const noexcept;

    /** Backward transform in place: the spectrum becomes `size` times the signal. */
    void inverse (float* data) const noexcept;

    /** True when the processor has AVX2 and FMA, which these transforms need. */
    static bool isSupported() noexcept;

private:
    struct Pass
    {
        int radix = 4;      // 2 or 4
        int span = 0;       // distance between a butterfly's points, in complex points
        size_t twiddles = 0; // offset of the pass's twiddles
    };

    int size = 0;
    int numPoints = 0; // complex points: size / 2
    std::vector<Pass> passes;
    AlignedFloatBuffer passTwiddles;
    AlignedFloatBuffer splitTwiddles; // per stored bin: half the twiddle of the split into the real spectrum
};
} // namespace lyconv
