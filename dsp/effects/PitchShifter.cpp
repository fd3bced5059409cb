#include "dsp/effects/PitchShifter.h"

#include "dsp/effects/ParameterHelpers.h"

#include <algorithm>
#include <cmath>

namespace lyfx
{
namespace
{
    constexpr int run = 96; // samples whose heads are worked out together

    /** A head's delays through `count` samples from `from`, moving on by `step` a sample (one
        add each, as a sample-by-sample walk adds); returns where it stands after the last. */
    float walk (float* delays, float from, float step, int count) noexcept
    {
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            delays[k] = from;
            from += step;
            delays[k + 1] = from;
            from += step;
            delays[k + 2] = from;
            from += step;
            delays[k + 3] = from;
            from += step;
        }
        for (; k < count; ++k)
        {
            delays[k] = from;
            from += step;
        }
        return from;
    }

    /** The first sample in `from` … `count` - 1 after which a head leaves the window: the delay
        it moves on to (`delays[k + 1]`, and `last` after the last sample) lies outside
        `low` … `high`; `count` where it stays in. */
    int firstLeaving (const float* delays, int from, int count, float last, float low, float high) noexcept
    {
        // The delays are sums of one step, so they move one way only: where the first and the
        // last lie within the window, so do all between.
        const auto first = from + 1 < count ? delays[from + 1] : last;
        if (first >= low && first <= high && last >= low && last <= high)
            return count;

        int k = from;
       #if HALVANE_LAGRANGE_SSE2
        const auto lows = _mm_set1_ps (low), highs = _mm_set1_ps (high);
        for (; k + 5 <= count; k += 4)
        {
            const auto next = _mm_loadu_ps (delays + k + 1);
            if (_mm_movemask_ps (_mm_or_ps (_mm_cmplt_ps (next, lows), _mm_cmpgt_ps (next, highs))) != 0)
                break;
        }
       #endif
        for (; k < count; ++k)
        {
            const auto next = k + 1 < count ? delays[k + 1] : last;
            if (next < low || next > high)
                return k;
        }
        return count;
    }

   #if HALVANE_LAGRANGE_AVX2
    /** Eight samples of one head from sample `n` on, in `numChannels` channels. */
    template <int numChannels, bool sharedOffsets>
    HALVANE_LAGRANGE_AVX2_INLINE void readHead (const LagrangeRing::EightReader& reader, int n, const float* delays, __m256* values) noexcept
    {
        if constexpr (numChannels == 2)
            reader.readTwoChannels<true, sharedOffsets> (n, _mm256_load_ps (delays + n), values[0], values[1]);
        else
            values[0] = reader.read<true, sharedOffsets> (n, _mm256_load_ps (delays + n));
    }

    /** A run in `numChannels` channels (1, or 2 where both channels' read positions are the
        same, which then share the work on the points' positions): its input (in `outs`) goes
        into the ring, then it is read eight samples at a time, the current head weighted by
        the fade, plus the old head weighted by the rest while one fades (the same operations
        as the four-sample reads, so the same samples). Heads that move (`sharedOffsets`
        false) skip the reader's test for lanes that share one offset. Flattened, so the
        ring's eight-wide writes are inlined too. */
    template <int numChannels, bool sharedOffsets>
    __attribute__ ((target ("avx2"), flatten)) void readHeadsWide (LagrangeRing& ring, int channel, const float* currentDelays,
                                                          const float* oldDelays, const float* fadeWeights, bool anyFading,
                                                          float* const* outs, int count) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            ring.pushSamples (channel + c, outs[c], count);
        const LagrangeRing::EightReader reader (ring, channel);
        for (int n = 0; n < count; n += 8)
        {
            const auto w = _mm256_load_ps (fadeWeights + n);
            __m256 values[numChannels];
            readHead<numChannels, sharedOffsets> (reader, n, currentDelays, values);
            for (int c = 0; c < numChannels; ++c)
                values[c] = _mm256_mul_ps (values[c], w);
            if (anyFading)
            {
                __m256 olds[numChannels];
                readHead<numChannels, sharedOffsets> (reader, n, oldDelays, olds);
                for (int c = 0; c < numChannels; ++c)
                    values[c] = _mm256_add_ps (_mm256_mul_ps (olds[c], _mm256_sub_ps (_mm256_set1_ps (1.0f), w)), values[c]);
            }
            for (int c = 0; c < numChannels; ++c)
            {
                auto* out = outs[c];
                if (n + 8 <= count)
                {
                    _mm256_storeu_ps (out + n, values[c]);
                }
                else
                {
                    alignas (32) float lanes[8];
                    _mm256_store_ps (lanes, values[c]);
                    std::copy (lanes, lanes + (count - n), out + n);
                }
            }
        }
    }

    /** `readHeadsWide` for both channels of a run. */
    template <bool sharedOffsets>
    void readBothChannelsWide (LagrangeRing& ring, const float* currentDelays, const float* oldDelays, const float* fadeWeights,
                               bool anyFading, float* const* outs, int count) noexcept
    {
        if (ring.channelsInStep (0, 1))
        {
            readHeadsWide<2, sharedOffsets> (ring, 0, currentDelays, oldDelays, fadeWeights, anyFading, outs, count);
            return;
        }
        for (int c = 0; c < 2; ++c)
            readHeadsWide<1, sharedOffsets> (ring, c, currentDelays, oldDelays, fadeWeights, anyFading, outs + c, count);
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
    if (semitones != shiftSemitones)
    {
        shiftSemitones = semitones;
        shiftStep = 1.0f - std::pow (2.0f, semitones / 12.0f);
    }
    const auto m = shiftStep;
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
        for (int n = 0; n < count;)
        {
            // The current head's delays up to the run's end, one add a sample as the head
            // moves, then the first sample after which it leaves the window (checked on the
            // delay it moves on to).
            // While a fade runs, the old head walks beside the current one, so the two chains
            // of adds overlap.
            const auto fading = isFading ? juce::jmin (count - n, juce::jmax (1, fadeLength - counter)) : 0;
            auto next = current, oldNext = old;
            int j = 0;
           #if HALVANE_LAGRANGE_SSE2
            if (fading >= 4)
            {
                // Both heads in the lanes of one register (the same adds), four samples at a
                // time, turned into four delays of each head.
                const auto steps = _mm_set1_ps (m);
                auto heads = _mm_setr_ps (next, oldNext, 0.0f, 0.0f);
                for (; j + 4 <= fading; j += 4)
                {
                    const auto h1 = _mm_add_ps (heads, steps), h2 = _mm_add_ps (h1, steps), h3 = _mm_add_ps (h2, steps);
                    const auto first = _mm_unpacklo_ps (heads, h1), second = _mm_unpacklo_ps (h2, h3);
                    _mm_storeu_ps (currentDelays + n + j, _mm_movelh_ps (first, second));
                    _mm_storeu_ps (oldDelays + n + j, _mm_movehl_ps (second, first));
                    heads = _mm_add_ps (h3, steps);
                }
                next = _mm_cvtss_f32 (heads);
                oldNext = _mm_cvtss_f32 (_mm_shuffle_ps (heads, heads, _MM_SHUFFLE (1, 1, 1, 1)));
            }
           #endif
            for (; j < fading; ++j)
            {
                currentDelays[n + j] = next;
                oldDelays[n + j] = oldNext;
                next += m;
                oldNext += m;
            }
            next = walk (currentDelays + n + fading, next, m, count - n - fading);
            const auto leaving = firstLeaving (currentDelays, n, count, next, windowStart, windowEnd);
            const auto end = leaving < count ? leaving + 1 : count;
            current = end < count ? currentDelays[end] : next; // where the head stands after sample end - 1

            // The fade: weights counted up, the old head moving on (it holds at the newest
            // sample: it cannot read ahead). A fade under way lasts at least one more sample.
            auto k = n;
            if (isFading)
            {
                const auto fadeEnd = juce::jmin (end, n + fading);
                old = fadeEnd < n + fading ? oldDelays[fadeEnd] : oldNext; // where the old head stands after sample fadeEnd - 1
               #if HALVANE_LAGRANGE_SSE2
                auto counts = _mm_add_epi32 (_mm_set1_epi32 (counter), _mm_setr_epi32 (0, 1, 2, 3));
                for (; k + 4 <= fadeEnd; k += 4)
                {
                    _mm_storeu_ps (fadeWeights + k, _mm_mul_ps (_mm_cvtepi32_ps (counts), _mm_set1_ps (inverseFadeLength)));
                    counts = _mm_add_epi32 (counts, _mm_set1_epi32 (4));
                    _mm_storeu_ps (oldDelays + k, _mm_max_ps (_mm_loadu_ps (oldDelays + k), _mm_setzero_ps())); // as jmax (0, old)
                }
               #endif
                for (; k < fadeEnd; ++k)
                {
                   #if ! HALVANE_LAGRANGE_SSE2
                    fadingAt[k] = true;
                   #endif
                    fadeWeights[k] = (float) (counter + (k - n)) * inverseFadeLength;
                    oldDelays[k] = juce::jmax (0.0f, oldDelays[k]);
                }
                counter += fadeEnd - n;
                isFading = counter < fadeLength;
                anyFading = true;
            }
            for (; k < end; ++k)
            {
               #if ! HALVANE_LAGRANGE_SSE2
                fadingAt[k] = false;
               #endif
                fadeWeights[k] = 1.0f;
                oldDelays[k] = 0.0f;
            }

            if (leaving < count)
            {
                // It left the window: it restarts, and the old head fades out from where it stood.
                isFading = true;
                counter = 0;
                old = current;
                current = restart;
            }
            n = end;
        }

        // The run goes into the ring first; both channels then read it at the same heads.
        for (int n = count; n < (count + 7) / 8 * 8; ++n)
            currentDelays[n] = oldDelays[n] = fadeWeights[n] = 0.0f; // the spare lanes of the last eight
       #if HALVANE_LAGRANGE_AVX2
        if (fastmath::useAvx2())
        {
            float* const outs[2] = { channels[0] + start, channels[1] + start };
            // A head moving an eighth of a sample a sample or more crosses a whole sample
            // within most eight-sample reads.
            if (std::abs (m) >= 0.125f)
                readBothChannelsWide<false> (delayBuffer, currentDelays, oldDelays, fadeWeights, anyFading, outs, count);
            else
                readBothChannelsWide<true> (delayBuffer, currentDelays, oldDelays, fadeWeights, anyFading, outs, count);
            for (int c = 0; c < 2; ++c)
                delayBuffer.advance (c, count);
            continue;
        }
       #endif
        for (int c = 0; c < 2; ++c)
        {
            delayBuffer.pushSamples (c, channels[c] + start, count);
            auto* out = channels[c] + start;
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
