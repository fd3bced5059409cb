/*
 * Checks that the reverb allocates no memory while it processes audio: in steady running, under
 * parameter changes and around the auto-mute. A helper joins an owner, a reverb and the reference
 * network and runs noise through them first, then counts allocations over further blocks. Test
 * signals are built before a counter starts, so that their own memory is not counted.
 */
#include <gtest/gtest.h>

#include "ReverbTestSupport.h"
#include "dsp/effects/EffectTestSupport.h"
#include "support/AllocationCounter.h"

using lyfx::AlgorithmicReverb;
using Field = AlgorithmicReverb::NodeField;
using testing_support::ScopedAllocationCounter;

namespace
{
/** The reference network at 48 kHz, blocks of `blockSize`, after a second of noise. */
struct RunningReference
{
    explicit RunningReference (int size) : blockSize (size), input (effects_test::noise (size)), buffer (2, size)
    {
        reverb.setOwner (&owner, true);
        reverb.prepareToPlay (48000.0, blockSize);
        reverb.loadConfig (*reverb_test::referenceNetwork());
        // Keeps first-time allocations out of the later counts. At size 256 this is 48000 / 256 =
        // 187 blocks, or 47872 samples.
        for (int i = 0; i < 48000 / blockSize; ++i)
            processBlock();
    }

    void processBlock()
    {
        // The noise is copied afresh because the reverb overwrites the buffer; `true` reuses the
        // memory already there, so the copy adds nothing to the count.
        buffer.makeCopyOf (input, true);
        reverb.processBlock (buffer, midi);
    }

    /** Allocations while `blocks` blocks run, `beforeBlock` called before each. */
    std::size_t allocationsOver (int blocks, const std::function<void (int)>& beforeBlock = {})
    {
        const ScopedAllocationCounter counter;
        for (int i = 0; i < blocks; ++i)
        {
            if (beforeBlock)
                beforeBlock (i);
            processBlock();
        }
        return counter.count();
    }

    // Declared before the reverb, so that it is destroyed after it.
    reverb_test::ReverbOwner owner;
    AlgorithmicReverb reverb;
    const int blockSize;
    const juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

TEST (AlgorithmicReverbRealtime, ProcessingAllocatesNothing)
{
    RunningReference running (64);
    EXPECT_EQ (running.allocationsOver (200), 0u);

    // A host block longer than the prepared size runs in pieces.
    auto longBlock = reverb_test::silence (1000);
    {
        // The block itself was allocated above, outside the count. Its length is no multiple of
        // 64: 15 * 64 = 960 leaves 40 samples over.
        const ScopedAllocationCounter counter;
        running.reverb.processBlock (longBlock, running.midi);
        EXPECT_EQ (counter.count(), 0u);
    }
}

// Host automation of a mapped parameter reaches the network on the audio thread, before the
// block: nine mappers start ramps, and the tank's feedback ramps through 0 and back, switching
// the tank between its block form and its program.
TEST (AlgorithmicReverbRealtime, MappedChangesAndFeedbackCrossingZeroAllocateNothing)
{
    RunningReference running (256);
    const auto tank = 16;
    // The index is written by hand, so make sure it still names a feedback group.
    ASSERT_EQ (running.reverb.getNode (tank).type, AlgorithmicReverb::NodeType::group);
    ASSERT_TRUE (running.reverb.getNode (tank).hasFeedback);

    auto& decay = running.owner.parameter ("reverbDecayTime");
    auto& colour = running.owner.parameter ("reverbColor");
    // At blocks 0, 10, 20, 30 and 40 the gain is set to -0.2, 0, 0.2, 0 and -0.2. The callback is
    // wrapped in its std::function before the count starts.
    const auto allocations = running.allocationsOver (120, [&] (int block)
    {
        decay.setValueNotifyingHost (decay.convertTo0to1 (block % 2 == 0 ? 1.5f : 30.0f));
        colour.setValueNotifyingHost ((float) (block % 5) / 4.0f);
        if (block % 20 == 0)
            running.reverb.setNodeParameter (tank, Field::feedbackGain, block % 40 == 0 ? -0.2f : 0.2f);
        else if (block % 20 == 10)
            running.reverb.setNodeParameter (tank, Field::feedbackGain, 0.0f);
    });

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (effects_test::allFiniteAndBelow (running.buffer, 100.0f));
}

TEST (AlgorithmicReverbRealtime, AutoMuteAndUnmuteKeepTheDelayLines)
{
    RunningReference running (128);
    effects_test::set (running.reverb.getAutoMuteParameter(), 1.0f);

    auto tooLoud = effects_test::noise (128, 5);
    tooLoud.applyGain (50.0f);
    juce::AudioBuffer<float> buffer (2, 128);
    int blocks = 0;
    std::size_t allocations = 0;
    {
        const ScopedAllocationCounter counter;
        // A mute after the first block leaves `blocks` at 1. If the mute never comes, the loop
        // ends with 101 and the check below fails.
        while (! running.reverb.getMuteParameter().get() && blocks++ < 100)
        {
            buffer.makeCopyOf (tooLoud, true);
            running.reverb.processBlock (buffer, running.midi);
        }
        effects_test::set (running.reverb.getMuteParameter(), 0.0f);
        running.processBlock();
        allocations = counter.count();
    }

    EXPECT_LT (blocks, 100) << "the loud output switched the mute on";
    EXPECT_EQ (allocations, 0u) << "neither the auto-mute nor the unmute reset reallocates";
    // `buffer` still holds the block that set off the mute, since the call after the unmute works
    // on the helper's own buffer.
    EXPECT_LE (buffer.getMagnitude (0, 128), running.reverb.getAutoMuteThresholdParameter().get());
}
