#pragma once

#include <cfloat>
#include <cmath>

namespace lyfx::reverb_math
{
/** Equal within an absolute tolerance of FLT_MIN or a relative tolerance of FLT_EPSILON. */
inline bool nearlyEqual (float a, float b) noexcept
{
    // (When either is not a number neither comparison holds, so the larger magnitude needs no
    // care for one.)
    const auto difference = std::abs (a - b);
    const auto magnitudeA = std::abs (a), magnitudeB = std::abs (b);
    return difference <= FLT_MIN || difference <= FLT_EPSILON * (magnitudeA > magnitudeB ? magnitudeA : magnitudeB);
}

/** `nearlyEqual (value, 0)`. */
inline bool nearlyZero (float value) noexcept
{
    return nearlyEqual (value, 0.0f);
}

/** The cutoff's angle per sample, 2π × cutoff / sampleRate. */
inline double onePoleAngle (double cutoff, double sampleRate) noexcept
{
    constexpr auto twoPi = 6.283185307179586476925286766559;
    return twoPi * cutoff / sampleRate;
}

/** onePolePole from the cosine of the cutoff's angle. */
inline double onePolePoleOfCosine (double cosine) noexcept
{
    const auto c = 2.0 * (cosine - 1.0);
    return 1.0 - (c + std::sqrt (c * c - 4.0 * c)) / 2.0;
}

/** onePoleCoefficient of a finite cutoff before it is rounded to float. */
inline double onePolePole (double cutoff, double sampleRate) noexcept
{
    return onePolePoleOfCosine (std::cos (onePoleAngle (cutoff, sampleRate)));
}

/** The pole a of the one-pole low-pass y = (1 - a) x + a y whose response is 3 dB down at
    `cutoff`; 0 (no smoothing) for an infinite cutoff. */
inline float onePoleCoefficient (double cutoff, double sampleRate) noexcept
{
    if (std::isinf (cutoff))
        return 0.0f;
    return (float) onePolePole (cutoff, sampleRate);
}

/** The 4-point Lagrange value at fraction f (0 <= f < 1) of the points y0..y3 at 0..3. */
inline float lagrange4 (float y0, float y1, float y2, float y3, float f) noexcept
{
    const auto a = f - 1.0f, b = f - 2.0f, c = f - 3.0f;
    return -a * b * c / 6.0f * y0 + f * b * c / 2.0f * y1 - f * a * c / 2.0f * y2 + f * a * b / 6.0f * y3;
}
} // namespace lyfx::reverb_math
