#pragma once

#include <cmath>

namespace lyfx
{
/** The per-sample factor by which a follower moves towards its target so that it halves the
    distance every `milliseconds`: exp(-ln 2 / (t / 1000 x sampleRate)). Times of 0.001 ms or
    less give 0, an instant follower. */
inline float halvingCoefficient (float milliseconds, double sampleRate) noexcept
{
    if (! (milliseconds > 0.001f) || ! (sampleRate > 0.0))
        return 0.0f;
    return (float) std::exp (-std::log (2.0) / ((double) milliseconds / 1000.0 * sampleRate));
}

/** Moves `state` from `target` by `coefficient`: the state after one sample of a follower. */
inline float follow (float state, float target, float coefficient) noexcept
{
    return target + (state - target) * coefficient;
}
} // namespace lyfx
