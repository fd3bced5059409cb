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

    const auto stereoOffset = (double) stereoPhaseParameter->get() * juce::MathConstants<double>::pi / 180.0;
    const auto depthMs = (double) depthParameter->get();
    const auto delayMs = (double) delayParameter->get();
    const auto samplesPerMs = sampleRate / 1000.0;
    const auto offsetCos = std::cos (stereoOffset), offsetSin = std::sin (stereoOffset);

    // Each voice's sine turns as a unit phasor: exact at the block start, then rotated by the
    // per-sample increment (rounding drifts by about 1e-16 per sample, far below what a tap
    // position of a few hundred samples resolves). The right channel is the left's angle plus
    // the stereo offset.
    std::array<double, numVoices> increments {}, sine {}, cosine {}, turnSin {}, turnCos {};
    for (size_t v = 0; v < (size_t) numVoices; ++v)
    {
        increments[v] = lfoFrequencyParameters[v]->get() * twoPi / sampleRate;
        sine[v] = std::sin (lfoPhases[v]);
        cosine[v] = std::cos (lfoPhases[v]);
        turnSin[v] = std::sin (increments[v]);
        turnCos[v] = std::cos (increments[v]);
    }

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const auto numSamples = buffer.getNumSamples();

    // Pieces of a few samples: the tap positions of every voice and channel first, then their
    // interpolations four at a time, then the reads.
    constexpr int piece = LagrangeRing::TapSet::capacity / (2 * numVoices);
    static_assert (piece * 2 * numVoices <= LagrangeRing::TapSet::capacity);
    for (int start = 0; start < numSamples; start += piece)
    {
        const auto length = juce::jmin (piece, numSamples - start);

        // Tap k of sample i sits at i * 6 + c * 3 + v.
        float delays[LagrangeRing::TapSet::capacity];
        for (int i = 0; i < length; ++i)
        {
            for (size_t v = 0; v < (size_t) numVoices; ++v)
            {
                const double s[2] = { sine[v], sine[v] * offsetCos + cosine[v] * offsetSin };
                for (int c = 0; c < 2; ++c)
                    delays[i * 2 * numVoices + c * numVoices + (int) v] = (float) (((s[c] * 0.5 + 0.5) * depthMs + delayMs) * samplesPerMs);

                const auto turned = sine[v] * turnCos[v] + cosine[v] * turnSin[v];
                cosine[v] = cosine[v] * turnCos[v] - sine[v] * turnSin[v];
                sine[v] = turned;
            }
        }

        LagrangeRing::TapSet taps;
        delayBuffer.tapsFor (delays, length * 2 * numVoices, taps);

        for (int i = 0; i < length; ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                auto& sample = channels[c][start + i];
                delayBuffer.pushSample (c, sample);

                static_assert (numVoices == 3);
                sample = delayBuffer.readThree (c, taps, i * 2 * numVoices + c * numVoices);
                delayBuffer.advance (c);
            }
        }
    }

    for (size_t v = 0; v < (size_t) numVoices; ++v)
        lfoPhases[v] = std::fmod (lfoPhases[v] + increments[v] * numSamples, twoPi);

    outputGain.applyGain (buffer, numSamples);
}
} // namespace lyfx
