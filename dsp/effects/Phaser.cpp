#include "dsp/effects/Phaser.h"

#include "dsp/effects/ParameterHelpers.h"

#include <cmath>

namespace lyfx
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** Flushes tiny (and non-finite) filter states to 0, so silence never turns denormal. */
    inline float snapToZero (float state) noexcept
    {
        return (state < -1.0e-8f || state > 1.0e-8f) ? state : 0.0f;
    }
} // namespace

Phaser::Phaser() : ProcessorWithBypass (1, 1)
{
    lfoFrequencyParameter = addDecimalParameter (*this, "lfoFreq", "LFO Frequency", rangeWithCentre (0.0f, 1.0f, 10.0f), 0.5f, "Hz", threeDecimalText);
    minCutoffParameter = addParameterTo (*this, makeFrequencyParameter ("minCutoff", "Minimum APF cutoff", 20.0f, 20000.0f, 400.0f));
    maxCutoffParameter = addParameterTo (*this, makeFrequencyParameter ("maxCutoff", "Maximum APF cutoff", 20.0f, 20000.0f, 400.0f));
    stereoPhaseParameter = addDecimalParameter (*this, "stereoPhase", "Stereo Phase", { -180.0f, 180.0f }, 45.0f, "degrees", threeDecimalText);
    numStagesParameter = addParameterTo (*this, std::make_unique<juce::AudioParameterInt> (
                                                    juce::ParameterID { "numStages", 1 }, "Number of Stages", 0, maximumStages, 16));
    feedbackParameter = addDecimalParameter (*this, "feedback", "Feedback (negative = phase inverted)", { -0.95f, 0.95f }, 0.0f, {}, threeDecimalText);
}

void Phaser::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;
    reset();
}

void Phaser::reset()
{
    const ScopedOwnerLock lock (*this);
    for (auto& channel : stageStates)
        channel.fill (0.0f);
    lfoPhase = 0.0;
    lastOutput.fill (0.0f);
}

void Phaser::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    const auto lfoIncrement = lfoFrequencyParameter->get() * twoPi / sampleRate;
    const auto stereoOffset = (double) stereoPhaseParameter->get() * juce::MathConstants<double>::pi / 180.0;
    const auto lnMin = std::log (minCutoffParameter->get());
    const auto halfSpan = (std::log (maxCutoffParameter->get()) - lnMin) * 0.5f;
    const auto feedback = feedbackParameter->get();
    const auto numStages = juce::jlimit (0, maximumStages, numStagesParameter->get());
    const auto highestCutoff = highestCutoffRatio * (float) sampleRate;
    const auto piOverRate = (float) (juce::MathConstants<double>::pi / sampleRate);

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const auto numSamples = buffer.getNumSamples();

    auto* leftStates = stageStates[0].data();
    auto* rightStates = stageStates[1].data();

    for (int i = 0; i < numSamples; ++i)
    {
        // One coefficient per sample and channel, shared by every stage of the chain.
        float g[2];
        for (int c = 0; c < 2; ++c)
        {
            const auto sine = (float) (std::sin (stereoOffset * c + lfoPhase) + 1.0);
            const auto cutoff = juce::jmin (highestCutoff, std::exp (sine * halfSpan + lnMin));
            const auto warped = std::tan (piOverRate * cutoff);
            g[c] = warped / (1.0f + warped);
        }

        // The topology-preserving all-pass (v = (x - s) g, lp = v + s, s' = lp + v, y = 2 lp - x)
        // written so that a stage's output waits for one multiply-add only: y = (2g - 1) x + 2 (1 - g) s
        // and s' = s + 2g (x - s). Both channels walk the chain side by side.
        const float direct[2] = { 2.0f * g[0] - 1.0f, 2.0f * g[1] - 1.0f };
        const float fromState[2] = { 2.0f - 2.0f * g[0], 2.0f - 2.0f * g[1] };
        const float toState[2] = { 2.0f * g[0], 2.0f * g[1] };

        auto left = feedback * lastOutput[0] + channels[0][i];
        auto right = feedback * lastOutput[1] + channels[1][i];

        for (int k = 0; k < numStages; ++k)
        {
            const auto stateLeft = leftStates[k];
            const auto stateRight = rightStates[k];
            leftStates[k] = snapToZero (stateLeft + toState[0] * (left - stateLeft));
            rightStates[k] = snapToZero (stateRight + toState[1] * (right - stateRight));
            left = direct[0] * left + fromState[0] * stateLeft;
            right = direct[1] * right + fromState[1] * stateRight;
        }

        channels[0][i] = lastOutput[0] = left;
        channels[1][i] = lastOutput[1] = right;

        lfoPhase = std::fmod (lfoIncrement + lfoPhase, twoPi);
    }
}
} // namespace lyfx
