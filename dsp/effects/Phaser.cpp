#include "dsp/effects/Phaser.h"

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

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < 2; ++c)
        {
            // One coefficient per sample and channel, shared by every stage of the chain.
            const auto sine = (float) (std::sin (stereoOffset * c + lfoPhase) + 1.0);
            const auto cutoff = juce::jmin (highestCutoff, std::exp (sine * halfSpan + lnMin));
            const auto warped = std::tan (piOverRate * cutoff);
            const auto g = warped / (1.0f + warped);

            auto x = feedback * lastOutput[(size_t) c] + channels[c][i];
            auto* states = stageStates[(size_t) c].data();

            for (int k = 0; k < numStages; ++k)
            {
                const auto v = (x - states[k]) * g;
                const auto lowPass = v + states[k];
                states[k] = snapToZero (lowPass + v);
                x = 2.0f * lowPass - x;
            }

            channels[c][i] = x;
            lastOutput[(size_t) c] = x;
        }

        lfoPhase = std::fmod (lfoIncrement + lfoPhase, twoPi);
    }
}
} // namespace lyfx
