#include "dsp/effects/PitchShifter.h"

#include "dsp/effects/ParameterHelpers.h"

#include <cmath>

namespace lyfx
{
PitchShifter::PitchShifter() : ProcessorWithBypass (1, 1)
{
    delayParameter = addDecimalParameter (*this, "delay", "Delay", { 1.0f, 100.0f }, 10.0f, "ms", oneDecimalText);
    shiftCoarseParameter = addParameterTo (*this, std::make_unique<juce::AudioParameterInt> (
                                                      juce::ParameterID { "shiftCoarse", 1 }, "Shift Coarse", -12, 12, 0,
                                                      juce::AudioParameterIntAttributes().withLabel ("semitones")));
    shiftFineParameter = addDecimalParameter (*this, "shiftFine", "Shift Fine", { -0.5f, 0.5f }, 0.0f, "semitones", threeDecimalText);
    grainSizeParameter = addDecimalParameter (*this, "grainSize", "Grain Size", { 0.0f, 1.0f }, 0.75f, {}, threeDecimalText);
    crossFadeParameter = addDecimalParameter (*this, "crossFade", "Grain Crossfade", { 0.1f, 100.0f }, 35.0f, "ms", threeDecimalText);

    delayBuffer.prepare ({ 44100.0, 1, 2 }); // a few samples until the first prepare
}

void PitchShifter::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;

    delayBuffer.setMaximumDelayInSamples (juce::jmax (0, maximumBlockSize) + (int) std::ceil (newSampleRate));
    delayBuffer.prepare ({ newSampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 });
    reset();
}

void PitchShifter::reset()
{
    const ScopedOwnerLock lock (*this);
    delayBuffer.reset();
    headStarted = false;
    fading = false;
    fadeCounter = 0;
}

int PitchShifter::getFadeLength() const
{
    const ScopedOwnerLock lock (*this);
    return fadeLength;
}

float PitchShifter::getReadDelay() const
{
    const ScopedOwnerLock lock (*this);
    return readDelay;
}

void PitchShifter::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    const auto semitones = (float) shiftCoarseParameter->get() + shiftFineParameter->get();
    const auto m = 1.0f - std::pow (2.0f, semitones / 12.0f);
    const auto centre = delayParameter->get() / 1000.0f * (float) sampleRate;
    const auto half = grainSizeParameter->get() * centre;
    const auto windowStart = centre - half;
    const auto windowEnd = centre + half;
    const auto restart = m < 0.0f ? windowEnd : (m > 0.0f ? windowStart : centre);

    // A cross-fade always lasts at least one sample, so its weight never divides by zero.
    fadeLength = juce::jmax (1, juce::roundToInt (crossFadeParameter->get() / 1000.0f * (float) sampleRate));

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const auto numSamples = buffer.getNumSamples();

    // The first head after a reset starts at its restart position: there is nothing to fade from.
    if (! headStarted)
    {
        readDelay = restart;
        headStarted = true;
    }

    // In runs: the heads' path first (it does not depend on the sound), then the interpolation
    // of every head position of the run, four at a time, then the samples. Every value is the
    // one a sample-by-sample pass computes.
    constexpr int run = LagrangeRing::TapSet::capacity;
    alignas (16) float currentDelays[run], oldDelays[run], fadeWeights[run];
    bool fadingAt[run];
    LagrangeRing::TapSet currentTaps, oldTaps;

    for (int start = 0; start < numSamples; start += run)
    {
        const auto count = juce::jmin (run, numSamples - start);
        auto anyFading = false;
        for (int n = 0; n < count; ++n)
        {
            fadingAt[n] = fading;
            anyFading = anyFading || fading;
            fadeWeights[n] = fading ? (float) fadeCounter / (float) fadeLength : 1.0f;
            // A fading head that has run past the newest sample holds there; it cannot read ahead.
            oldDelays[n] = fading ? juce::jmax (0.0f, oldReadDelay) : 0.0f;
            currentDelays[n] = readDelay;

            if (fading)
            {
                ++fadeCounter;
                oldReadDelay += m;
                fading = fadeCounter < fadeLength;
            }

            readDelay += m;
            if (readDelay < windowStart || readDelay > windowEnd)
            {
                fading = true;
                fadeCounter = 0;
                oldReadDelay = readDelay;
                readDelay = restart;
            }
        }

        delayBuffer.tapsFor (currentDelays, count, currentTaps);
        if (anyFading)
            delayBuffer.tapsFor (oldDelays, count, oldTaps);

        // Both channels read at the same heads, interpolated once.
        for (int n = 0; n < count; ++n)
        {
            const auto w = fadeWeights[n];
            for (int c = 0; c < 2; ++c)
            {
                auto& sample = channels[c][start + n];
                delayBuffer.pushSample (c, sample);
                const auto old = fadingAt[n] ? delayBuffer.read (c, oldTaps, n) * (1.0f - w) : 0.0f;
                const auto current = delayBuffer.read (c, currentTaps, n);
                delayBuffer.advance (c);
                sample = old + current * w;
            }
        }
    }
}
} // namespace lyfx
