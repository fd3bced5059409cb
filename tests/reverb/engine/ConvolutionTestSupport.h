#pragma once

#include "reverb/engine/ConvolutionEngine.h"

#include <functional>

namespace convolution_testing
{
/** Stereo white noise in [-1, 1), the channels independent, from a fixed seed. */
juce::AudioBuffer<float> makeNoise (int numSamples, juce::int64 seed);

/** Stereo noise under an exponential decay to about -60 dB at the end. */
juce::AudioBuffer<float> makeDecayingNoise (int numSamples, juce::int64 seed);

/** A stereo response that is zero except for `value` at `offset` on both channels. */
juce::AudioBuffer<float> makeDirac (int numSamples, int offset, float value = 1.0f);

/** Direct time-domain convolution of each channel (computed in double precision), scaled by
    `gain`, as long as the input. */
juce::AudioBuffer<float> convolveDirectly (const juce::AudioBuffer<float>& input,
                                           const juce::AudioBuffer<float>& response, double gain);

/** What the engine should play: the direct convolution with the response as preparation
    normalises it. */
juce::AudioBuffer<float> expectedOutput (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& response);

/** Runs `input` through the engine in consecutive blocks whose sizes `nextBlockSize` picks. */
juce::AudioBuffer<float> processInBlocks (lyconv::ConvolutionEngine& engine, const juce::AudioBuffer<float>& input,
                                          const std::function<int()>& nextBlockSize);

/** The largest difference between two buffers divided by the peak of `expected`. */
double maxErrorRelativeToPeak (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected);

/** Threads of this process. */
int countThreads();

/** Waits until the process has `expected` threads; false after the timeout. */
bool waitForThreadCount (int expected, int timeoutMs = 2000);
} // namespace convolution_testing
