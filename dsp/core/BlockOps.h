#pragma once

namespace lyfx::blockops
{
/** How an operand of `addScaled` enters the sum. */
enum class Scaling
{
    silent, ///< a gain of 0: the operand counts as silence and is not read
    unity,  ///< a gain of 1: the samples as they are
    scaled  ///< any other gain: each sample times the gain
};

/** The scaling a gain stands for. */
constexpr Scaling scalingOf (float gain) noexcept
{
    return gain == 0.0f ? Scaling::silent : gain == 1.0f ? Scaling::unity : Scaling::scaled;
}

/** dest[i] *= gain for `count` samples. */
void multiply (float* dest, float gain, int count) noexcept;

/** dest[i] += source[i] for `count` samples. */
void add (float* dest, const float* source, int count) noexcept;

/** dest[i] = destGain x dest[i] + sourceGain x source[i], each operand taken as `scalingOf` its
    gain says: exactly what scaling each buffer (clearing it at a gain of 0, leaving it at 1) and
    then adding the source gives, in one pass. The two buffers must not overlap. */
void addScaled (float* dest, float destGain, const float* source, float sourceGain, int count) noexcept;
} // namespace lyfx::blockops
