#pragma once

#include <cmath>

namespace lyfx
{
/** A sine LFO held as a unit phasor (the sine and cosine of its phase at the start of the next
    block), with the turns of its current frequency kept, so a block costs no sine evaluations
    while the frequency and the block length stay the same. */
struct SinePhasor
{
    double sine = 0.0, cosine = 1.0;
    double increment = -1.0; // radians per sample the turns belong to
    int blockLength = -1;    // samples `blockSin` and `blockCos` turn by
    double stepSin = 0.0, stepCos = 1.0, fourSin = 0.0, fourCos = 1.0, blockSin = 0.0, blockCos = 1.0;

    /** Back to phase 0. */
    void reset() noexcept
    {
        sine = 0.0;
        cosine = 1.0;
    }

    /** Brings the turns (one sample, four samples, a block) up to a frequency and block length,
        evaluating sines only where they changed. */
    void setTurns (double newIncrement, int numSamples) noexcept
    {
        if (newIncrement != increment)
        {
            increment = newIncrement;
            stepSin = std::sin (increment);
            stepCos = std::cos (increment);
            const auto twoSin = 2.0 * stepSin * stepCos, twoCos = stepCos * stepCos - stepSin * stepSin;
            fourSin = 2.0 * twoSin * twoCos;
            fourCos = twoCos * twoCos - twoSin * twoSin;
            blockLength = -1;
        }
        if (numSamples != blockLength)
        {
            blockLength = numSamples;
            blockSin = std::sin (increment * numSamples);
            blockCos = std::cos (increment * numSamples);
        }
    }

    /** Turns the phasor on by the block set in `setTurns`, held to unit length. */
    void advanceBlock() noexcept
    {
        const auto turnedSine = sine * blockCos + cosine * blockSin;
        const auto turnedCosine = cosine * blockCos - sine * blockSin;
        const auto norm = 1.0 / std::sqrt (turnedSine * turnedSine + turnedCosine * turnedCosine);
        sine = turnedSine * norm;
        cosine = turnedCosine * norm;
    }
};
} // namespace lyfx
