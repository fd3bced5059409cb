#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace testing_support
{
/** Runs the message loop for about `milliseconds`, so posted calls and timers fire. */
void pumpMessages (int milliseconds);

/** Runs the message loop until `condition` holds or `timeoutMs` passed; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000);

/** Paints a component and its children into an image of its size at `scale`, as a display of
    that pixel density would (headless, software renderer). */
juce::Image paintAt (juce::Component& component, float scale = 1.0f);

/** A stereo buffer of `numSamples` filled by `generator (channel, sample)`. */
juce::AudioBuffer<float> makeBuffer (int numChannels, int numSamples,
                                     const std::function<float (int, int)>& generator);

/** True when every sample of the buffer is finite. */
bool allFinite (const juce::AudioBuffer<float>& buffer);

/** The largest absolute difference between two equally sized buffers. */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
} // namespace testing_support
