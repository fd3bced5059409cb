#pragma once

namespace lyconv
{
/** Short convolutions computed directly in the time domain, for a response's first few hundred
    samples at small block sizes, where a transform pair per block costs more than the sums. */
class DirectConvolution
{
public:
    /** output[i] = Σ_m reversedTaps[m] · input[i + m] for i < numSamples: with the taps in
        reverse order and `input` pointing at the oldest of the numTaps − 1 history samples
        before the block, this is the block's convolution with the taps. Reads
        input[0 … numSamples + numTaps − 2]; `output` must not overlap the input. */
    static void process (const float* reversedTaps, int numTaps, const float* input, float* output,
                         int numSamples) noexcept;

    /** Eight outputs at a time with fused multiply-adds (AVX2 and FMA) when the processor has
        them and this is allowed (the default), four at a time (SSE2) otherwise. Returns the
        previous setting; for tests that run both. */
    static bool allowWideVectors (bool allowed) noexcept;
};
} // namespace lyconv
