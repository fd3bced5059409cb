#include "dsp/effects/PitchShifter.h"

#include "dsp/effects/ParameterHelpers.h"

#include <algorithm>
#include <cmath>

namespace lyfx
{
namespace
{
    constexpr int run = 96; // samples whose heads are worked out together

   #if HALVANE_LAGRANGE_AVX2
    /** One channel of a run eight samples at a time: the current head weighted by the fade,
        plus the old head weighted by the rest while one fades (the same operations as the
        four-sample reads, so the same samples). */
    __attribute__ ((target ("avx2"))) void readHeadsWide (const LagrangeRing& ring, int channel, const float* currentDelays,
                                                          const float* oldDelays, const float* fadeWeights, bool anyFading,
                                                          float* out, int count) noexcept
    {
        const LagrangeRing::EightReader reader (ring, channel);
        for (int n = 0; n < count; n += 8)
        {
            const auto w = _mm256_load_ps (fadeWeights + n);
            auto value = _mm256_mul_ps (reader.read<true> (n, _mm256_load_ps (currentDelays + n)), w);
            if (anyFading)
                value = _mm256_add_ps (_mm256_mul_ps (reader.read<true> (n, _mm256_load_ps (oldDelays + n)), _mm256_sub_ps (_mm256_set1_ps (1.0f), w)), value);
            if (n + 8 <= count)
            {
                _mm256_storeu_ps (out + n, value);
            }
            else
            {
                alignas (32) float lanes[8];
                _mm256_store_ps (lanes, value);
                std::copy (lanes, lanes + (count - n), out + n);
            }
        }
    }
   #endif
} // namespace

PitchShifter::PitchShifter() : ProcessorWithBypass (1, 1)
{
    delayParameter = addDecimalParameter (*this, "delay", "Delay", { 1.0f, 100.0f }, 10.0f, "ms", oneDecimalText);
    shiftCoarseParameter = addParameterTo (*this, std::make_unique<juce::AudioParameterInt> (
                                                      juce::ParameterID { "shiftCoarse", 1 }, "Shift Coarse", -12, 12, 0,
                                                      juce::AudioParameterIntAttributes().withLabel ("semitones")));
    shiftFineParameter = addDecimalParameter (*this, "shiftFine", "Shift Fine", { -0.5f, 0.5f }, 0.0f, "semitones", threeDecimalText);
    grainSizeParameter = addDecimalParameter (*this, "grainSize", "Grain Size", { 0.0f, 1.0f }, 0.75f, {}, threeDecimalText);
    crossFadeParameter = addDecimalParameter (*this, "crossFade", "Grain Crossfade", { 0.1f, 100.0f }, 35.0f, "ms", threeDecimalText);

    // A ring that holds a run until the first prepare: a run is written ahead of its reads.
    delayBuffer.setMaximumDelayInSamples (2 * run);
    delayBuffer.prepare ({ 44100.0, 1, 2 });
}

void PitchShifter::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;

    delayBuffer.setMaximumDelayInSamples (juce::jmax (2 * run, juce::jmax (0, maximumBlockSize) + (int) std::ceil (newSampleRate)));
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

    // In runs: the heads' path first (it does not depend on the sound), then the samples, four
    // at a time.
    alignas (32) float currentDelays[run], oldDelays[run], fadeWeights[run];
   #if ! HALVANE_LAGRANGE_SSE2
    bool fadingAt[run];
   #endif

    // The heads' state in locals, so the run's loop keeps it in registers.
    auto current = readDelay, old = oldReadDelay;
    auto isFading = fading;
    auto counter = fadeCounter;
    const auto inverseFadeLength = 1.0f / (float) fadeLength;

    for (int start = 0; start < numSamples; start += run)
    {
        const auto count = juce::jmin (run, numSamples - start);
        auto anyFading = false;
        const auto leaves = [&] { return current < windowStart || current > windowEnd; };
        const auto restartHead = [&]
        {
            isFading = true;
            counter = 0;
            old = current;
            current = restart;
        };
        for (int n = 0; n < count;)
        {
            // Stretches with and without a fade, each in its own loop.
            if (isFading)
            {
                anyFading = true;
                for (; n < count && isFading; ++n)
                {
                   #if ! HALVANE_LAGRANGE_SSE2
                    fadingAt[n] = true;
                   #endif
                    fadeWeights[n] = (float) counter * inverseFadeLength;
                    // A fading head that has run past the newest sample holds there; it cannot read ahead.
                    oldDelays[n] = juce::jmax (0.0f, old);
                    currentDelays[n] = current;
                    ++counter;
                    old += m;
                    isFading = counter < fadeLength;
                    current += m;
                    if (leaves())
                        restartHead();
                }
            }
            else
            {
                for (; n < count && ! isFading; ++n)
                {
                   #if ! HALVANE_LAGRANGE_SSE2
                    fadingAt[n] = false;
                   #endif
                    fadeWeights[n] = 1.0f;
                    oldDelays[n] = 0.0f;
                    currentDelays[n] = current;
                    current += m;
                    if (leaves())
                        restartHead();
                }
            }
        }

        // The run goes into the ring first; both channels then read it at the same heads.
        for (int n = count; n < (count + 7) / 8 * 8; ++n)
            currentDelays[n] = oldDelays[n] = fadeWeights[n] = 0.0f; // the spare lanes of the last eight
        for (int c = 0; c < 2; ++c)
        {
            delayBuffer.pushSamples (c, channels[c] + start, count);
            auto* out = channels[c] + start;
           #if HALVANE_LAGRANGE_AVX2
            if (fastmath::useAvx2())
            {
                readHeadsWide (delayBuffer, c, currentDelays, oldDelays, fadeWeights, anyFading, out, count);
                delayBuffer.advance (c, count);
                continue;
            }
           #endif
           #if HALVANE_LAGRANGE_SSE2
            const LagrangeRing::FourReader reader (delayBuffer, c);
            for (int n = 0; n < count; n += 4)
            {
                const auto w = _mm_load_ps (fadeWeights + n);
                auto value = _mm_mul_ps (reader.read (n, _mm_load_ps (currentDelays + n)), w);
                if (anyFading) // a head that is not fading has the weight 1, so its old read counts 0
                    value = _mm_add_ps (_mm_mul_ps (reader.read (n, _mm_load_ps (oldDelays + n)), _mm_sub_ps (_mm_set1_ps (1.0f), w)), value);
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, value);
                for (int q = 0; q < juce::jmin (4, count - n); ++q)
                    out[n + q] = lanes[q];
            }
           #else
            for (int n = 0; n < count; ++n)
            {
                const auto w = fadeWeights[n];
                const auto old = fadingAt[n] ? delayBuffer.readAhead (c, n, oldDelays[n]) * (1.0f - w) : 0.0f;
                out[n] = old + delayBuffer.readAhead (c, n, currentDelays[n]) * w;
            }
           #endif
            delayBuffer.advance (c, count);
        }
    }

    readDelay = current;
    oldReadDelay = old;
    fading = isFading;
    fadeCounter = counter;
}
} // namespace lyfx
