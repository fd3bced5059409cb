#include "dsp/effects/Chorus.h"

#include "dsp/effects/ParameterHelpers.h"

#include <cmath>

namespace lyfx
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double gainRampSeconds = 0.01;
} // namespace

Chorus::Chorus() : ProcessorWithBypass (1, 1)
{
    delayParameter = addDecimalParameter (*this, "delay", "Delay", rangeWithCentre (0.0f, 10.0f, 100.0f), 30.0f, "ms", twoDecimalText);
    depthParameter = addDecimalParameter (*this, "depth", "Depth", rangeWithCentre (0.0f, 2.0f, 20.0f), 1.0f, "ms", twoDecimalText);
    stereoPhaseParameter = addDecimalParameter (*this, "stereoPhase", "Stereo Phase", { -180.0f, 180.0f }, 45.0f, "degrees", twoDecimalText);

    for (int v = 0; v < numVoices; ++v)
        lfoFrequencyParameters[(size_t) v] = addDecimalParameter (*this, "lfoFreq" + juce::String (v),
                                                                  "Voice " + juce::String (v + 1) + " LFO frequency",
                                                                  rangeWithCentre (0.0f, 1.0f, 10.0f), (float) (v + 1) * 0.5f,
                                                                  "Hz", threeDecimalText);

    outputGainParameter = addParameterTo (*this, makeGainParameter ("outputGain", "Output Gain",
                                                                    std::pow (10.0f, -2.4f), std::pow (10.0f, 1.2f), 1.0f));
    outputGainParameter->addListener (this);
    outputGain.setCurrentAndTargetValue (outputGainParameter->get());

    delayBuffer.prepare ({ 44100.0, 1, 2 }); // a few samples until the first prepare
}

Chorus::~Chorus()
{
    outputGainParameter->removeListener (this);
}

void Chorus::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;

    const auto longestMs = depthParameter->getNormalisableRange().end + delayParameter->getNormalisableRange().end;
    delayBuffer.setMaximumDelayInSamples ((int) std::ceil (longestMs / 1000.0 * newSampleRate) + 8);
    delayBuffer.prepare ({ newSampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 });

    outputGain.reset ((int) std::floor (newSampleRate * gainRampSeconds));
    reset();
}

void Chorus::reset()
{
    const ScopedOwnerLock lock (*this);
    delayBuffer.reset();
    lfoPhases.fill (0.0);
    outputGain.setCurrentAndTargetValue (outputGainParameter->get());
}

void Chorus::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == outputGainParameter->getParameterIndex())
    {
        const ScopedOwnerLock lock (*this);
        outputGain.setTargetValue (outputGainParameter->get());
    }
}

void Chorus::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    std::array<double, numVoices> increments {};
    for (size_t v = 0; v < (size_t) numVoices; ++v)
        increments[v] = lfoFrequencyParameters[v]->get() * twoPi / sampleRate;

    const auto stereoOffset = (double) stereoPhaseParameter->get() * juce::MathConstants<double>::pi / 180.0;
    const auto depthMs = (double) depthParameter->get();
    const auto delayMs = (double) delayParameter->get();
    const auto samplesPerMs = sampleRate / 1000.0;

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const auto numSamples = buffer.getNumSamples();

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < 2; ++c)
        {
            delayBuffer.pushSample (c, channels[c][i]);

            auto sum = 0.0f;
            for (int v = 0; v < numVoices; ++v)
            {
                const auto s = std::sin (stereoOffset * c + lfoPhases[(size_t) v]);
                const auto tap = (float) (((s * 0.5 + 0.5) * depthMs + delayMs) * samplesPerMs);
                sum += delayBuffer.popSample (c, tap, v == numVoices - 1);
            }

            channels[c][i] = sum;
        }

        for (size_t v = 0; v < (size_t) numVoices; ++v)
            lfoPhases[v] = std::fmod (lfoPhases[v] + increments[v], twoPi);
    }

    outputGain.applyGain (buffer, numSamples);
}
} // namespace lyfx
