#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace dynamics_test
{
constexpr double rate = 48000.0;

/** Processes `buffer` (any number of channels) in place, in blocks of `blockSize`, calling
    `beforeBlock (firstSample)` before each block as host automation would. */
void processInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize,
                     const std::function<void (int)>& beforeBlock = {});

/** A buffer of `numChannels` channels whose samples are `value`. */
juce::AudioBuffer<float> constant (int numChannels, int numSamples, float value);

/** Reproducible white noise in -amplitude..amplitude on every channel (channels differ). */
juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude = 1.0f, int seed = 3);

/** True when every sample is finite. */
bool allFinite (const juce::AudioBuffer<float>& buffer);
} // namespace dynamics_test
