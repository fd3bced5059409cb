#pragma once

#include "reverb/modules/Convolution.h"

#include <utility>
#include <vector>

namespace convolution_node_testing
{
constexpr double rate = 48000.0;

/** The bytes of a WAV file holding `samples` (one channel per buffer channel) at `sampleRate`,
    as 32-bit float or, with `bits` 16 or 24, as integers. */
juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& samples, double sampleRate, int bits = 32);

/** A mono WAV file of `length` samples, silent except for `value` at `offset`. */
juce::MemoryBlock makeDiracWav (int length, int offset, double sampleRate = rate, float value = 1.0f);

/** A ZIP archive in memory holding these (name, content) entries in this order. */
std::unique_ptr<juce::ZipFile> makeArchive (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries);

/** The node's output for `input`, processed in consecutive blocks of `blockSize`. */
juce::AudioBuffer<float> processInBlocks (lyfx::Convolution& node, const juce::AudioBuffer<float>& input, int blockSize);

/** The largest difference between `output` and `input` delayed by `offset` and scaled by
    0.125, the gain a single-pulse response has after normalisation. */
float diracError (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int offset);

/** The choice names of the node's "impulseResponse" parameter; empty without it. */
juce::StringArray choiceNames (const lyfx::Convolution& node);

/** Selects `index` through the parameter, notifying listeners on this thread. */
void choose (lyfx::Convolution& node, int index);
} // namespace convolution_node_testing
