#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace effects_test
{
/** Runs `input` through `processor` in blocks of `blockSize` and returns the output.
    `beforeBlock` (if given) runs before each block with the block's first sample index. */
juce::AudioBuffer<float> runInBlocks (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                      const std::function<void (int)>& beforeBlock = {});

/** What `automateEveryBlock` saw. */
struct AutomationRun
{
    std::size_t allocations = 0; // heap allocations on this thread while it ran
    int maximumVersions = 0;     // the most versions `versions` reported after a block
    juce::AudioBuffer<float> lastBlock;
};

/** Processes `numBlocks` blocks filled with `level`, calling `change (blockIndex)` before each,
    as host automation does, and reports allocations and the largest version count. */
AutomationRun automateEveryBlock (juce::AudioProcessor& processor, int blockSize, int numBlocks, float level,
                                  const std::function<void (int)>& change, const std::function<int()>& versions);

/** A stereo sine (both channels equal). */
juce::AudioBuffer<float> sine (int numSamples, double frequency, double sampleRate, float amplitude);

/** A stereo buffer with a single 1.0 at `position` on the chosen channels. */
juce::AudioBuffer<float> impulse (int numSamples, int position = 0, bool left = true, bool right = true);

/** Reproducible white noise in -1..1 on both channels. */
juce::AudioBuffer<float> noise (int numSamples, int seed = 1);

/** The largest absolute difference between neighbouring samples of one channel from `start` on. */
float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int start = 0);

/** True when every sample of the buffer is finite and no larger than `limit` in magnitude. */
bool allFiniteAndBelow (const juce::AudioBuffer<float>& buffer, float limit);

/** Sets a parameter by plain value (ranged parameters) and notifies its listeners. */
void set (juce::AudioProcessorParameter& parameter, float plainValue);

/** The parameter with that ID, or null. */
juce::RangedAudioParameter* find (juce::AudioProcessor& processor, const juce::String& id);

/** A host position with a tempo, optionally playing at a time in seconds. */
juce::AudioPlayHead::PositionInfo hostPosition (double bpm, bool playing = false, double seconds = 0.0);
} // namespace effects_test

namespace effects_test
{
/** What `render` gives with the effects' AVX2 forms (where the processor has AVX2) and with
    their SSE2 forms, in that order. */
std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> withAvx2AndWithout (const std::function<juce::AudioBuffer<float>()>& render);

/** The number of samples in which two buffers of the same size differ. */
int differingSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** The largest absolute difference between two buffers of the same size. */
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
} // namespace effects_test
