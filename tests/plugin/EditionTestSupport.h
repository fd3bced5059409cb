#pragma once

#include <gtest/gtest.h>

#include "plugin/processor/PondraPluginProcessor.h"

#include <map>
#include <optional>
#include <set>

namespace testing_support
{
/** A play head that reports a tempo and a running transport, advanced by the caller. */
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    /** Moves the transport on by one block. */
    void advance (int numSamples, double sampleRate);

    PositionInfo position;
};

/** Finds a parameter of a processor by ID (null when there is none). */
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id);

/** Sets a parameter to a plain value (a choice by index), notifying its listeners. */
void setPlain (juce::AudioProcessor& processor, const juce::String& id, float plainValue);

/** The largest step between consecutive samples of any channel, from `start` on. */
float largestStep (const juce::AudioBuffer<float>& buffer, int start = 1);

/** The RMS of both channels over a range of samples. */
float rms (const juce::AudioBuffer<float>& buffer, int start, int length);

/** The full edition started in-process over the embedded archives, prepared at 48 kHz in
    blocks of 512 with a host play head at 120 BPM. */
struct EditionFixture : ::testing::Test
{
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override;
    void TearDown() override;

    /** Prepares the processor and waits until it counts as prepared. */
    void prepare (double sampleRate = rate, int block = blockSize);

    /** Runs silent blocks and the message loop until queued changes (routing, modes) ran and
        the mute fade is over. */
    void settle();

    /** Runs `input` through the processor in blocks; `beforeBlock` (block index) may change
        parameters before a block as host automation does. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input,
                                     const std::function<void (int)>& beforeBlock = {});

    void set (const juce::String& id, float plainValue) { setPlain (*processor, id, plainValue); }

    std::unique_ptr<PondraPluginProcessor> processor;
    TestPlayHead playHead;
    int preparedBlockSize = blockSize;
};
} // namespace testing_support
