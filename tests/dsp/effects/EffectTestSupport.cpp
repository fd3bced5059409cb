/*
 * Drives processors with stereo test signals and measures what comes out. Signals are generated on
 * two channels, run through a processor block by block, and the resulting buffers are then checked
 * for steps, limits or differences. The block runners call the test's callback before each block,
 * so parameter changes fall on block boundaries as they do with host automation. The AVX2
 * comparison switches a setting shared with the effects, so it puts the earlier value back when
 * done.
 */
#include "EffectTestSupport.h"

#include "dsp/core/Parameters.h"
#include "dsp/effects/FastMath.h"
#include "support/AllocationCounter.h"

namespace effects_test
{
juce::AudioBuffer<float> runInBlocks (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                      const std::function<void (int)>& beforeBlock)
{
    // The copy gives the output its size; both channels are then overwritten block by block, and
    // the caller's input stays untouched.
    juce::AudioBuffer<float> output (input);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, input.getNumSamples() - start);
        if (beforeBlock)
            beforeBlock (start);

        // The last argument avoids reallocating: a shorter final block reuses the memory allocated
        // above, while the processor sees the true length n.
        block.setSize (2, n, false, false, true);
        // Channels 0 and 1 are read without a check, so the input needs at least two channels.
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, n);
        processor.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }

    return output;
}

AutomationRun automateEveryBlock (juce::AudioProcessor& processor, int blockSize, int numBlocks, float level,
                                  const std::function<void (int)>& change, const std::function<int()>& versions)
{
    AutomationRun run;
    run.lastBlock.setSize (2, blockSize);
    juce::MidiBuffer midi;

    // Counting starts after lastBlock has its memory. From here the callbacks count as well as the
    // processor, so `change` and `versions` must not allocate if a test expects zero.
    const testing_support::ScopedAllocationCounter allocations;
    for (int block = 0; block < numBlocks; ++block)
    {
        change (block);
        // The block is refilled each time because processing overwrites it; what remains after the
        // last round is that block's output.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (run.lastBlock.getWritePointer (c), level, blockSize);
        processor.processBlock (run.lastBlock, midi);
        run.maximumVersions = juce::jmax (run.maximumVersions, versions());
    }

    run.allocations = allocations.count();
    return run;
}

juce::AudioBuffer<float> sine (int numSamples, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // The phase is computed from the sample index in double precision, not accumulated, so
        // rounding errors do not build up over a long buffer.
        const auto value = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }
    return buffer;
}

juce::AudioBuffer<float> impulse (int numSamples, int position, bool left, bool right)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // A new AudioBuffer does not clear its samples, so without this the silence around the impulse
    // would be arbitrary values.
    buffer.clear();
    if (left)
        buffer.setSample (0, position, 1.0f);
    if (right)
        buffer.setSample (1, position, 1.0f);
    return buffer;
}

juce::AudioBuffer<float> noise (int numSamples, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int start)
{
    auto largest = 0.0f;
    const auto* data = buffer.getReadPointer (channel);
    // Each step looks back one sample, so the loop cannot begin before 1. A start of 100 includes
    // the step from sample 99 to 100; with no pair to compare the result is 0.
    for (int i = juce::jmax (1, start); i < buffer.getNumSamples(); ++i)
        largest = juce::jmax (largest, std::abs (data[i] - data[i - 1]));
    return largest;
}

bool allFiniteAndBelow (const juce::AudioBuffer<float>& buffer, float limit)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto value = buffer.getSample (c, i);
            // The finite test is needed besides the limit, because comparing NaN with the limit is
            // false and would let it through. A value exactly at the limit passes.
            if (! std::isfinite (value) || std::abs (value) > limit)
                return false;
        }
    return true;
}

void set (juce::AudioProcessorParameter& parameter, float plainValue)
{
    // The setter expects a normalised value, so a ranged parameter is converted first: -40 in a
    // linear -80..0 range is sent as 0.5. Other parameters have no range to convert with, so their
    // value must already be in 0..1.
    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter))
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
    else
        parameter.setValueNotifyingHost (plainValue);
}

juce::RangedAudioParameter* find (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

juce::AudioPlayHead::PositionInfo hostPosition (double bpm, bool playing, double seconds)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setIsPlaying (playing);
    info.setTimeInSeconds (seconds);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    return info;
}
} // namespace effects_test

namespace effects_test
{
std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> withAvx2AndWithout (const std::function<juce::AudioBuffer<float>()>& render)
{
    // The value returned here is restored below, so that later tests do not inherit the last
    // setting. `render` runs twice and must build its processor and input anew each time, or state
    // from the first run would show up as a difference.
    const auto wasAllowed = lyfx::fastmath::allowAvx2 (true);
    auto wide = render();
    lyfx::fastmath::allowAvx2 (false);
    auto narrow = render();
    lyfx::fastmath::allowAvx2 (wasAllowed);
    return { std::move (wide), std::move (narrow) };
}

int differingSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    int count = 0;
    // The sizes come from `a`, so `b` must be at least as large. The comparison is exact: one
    // differing bit in a nonzero sample counts, and NaN counts even against NaN.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            count += a.getSample (c, i) != b.getSample (c, i) ? 1 : 0;
    return count;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace effects_test
