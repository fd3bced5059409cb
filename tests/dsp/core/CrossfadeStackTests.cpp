/*
 * Checks a stack of sound versions that fades from the old version to the new one when another is
 * pushed. The versions used here put out constants, so a sample value tells which of them are
 * heard and how far a fade has come. The tests push versions, render by frame or by block, and
 * then read the output, the number of live versions and the newest version's call counts. Order
 * matters: a version not rendered before the next push is replaced instead of faded, so many tests
 * run one frame between pushes. At 48000 Hz, 0.01 s makes a fade of 480 samples.
 */
#include <gtest/gtest.h>

#include "dsp/core/CrossfadeStack.h"
#include "support/AllocationCounter.h"

#include <thread>
#include <vector>

namespace
{
/** A version that outputs a constant and counts its preparations and resets. */
struct ConstantVersion
{
    float value = 0.0f;
    // The counts belong to the version stored in the stack, so the tests read them through
    // getNewest() and not from the value they pushed.
    int prepareCalls = 0;
    int resetCalls = 0;

    void prepare (const juce::dsp::ProcessSpec&) { ++prepareCalls; }
    void reset() { ++resetCalls; }
    // The input is ignored and exactly two channels are written, which fits the stereo spec and
    // buffers of the helpers below.
    void process (const float* const*, float* const* output, int numSamples)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (output[c], value, numSamples);
    }
    void processSample (float& left, float& right) { left = right = value; }
};

ConstantVersion constant (float value)
{
    ConstantVersion v;
    v.value = value;
    return v;
}

using Stack = lyfx::CrossfadeStack<ConstantVersion>;

constexpr double rate = 48000.0;

// Tests that render whole blocks keep them no longer than the blockSize given here.
void prepare (Stack& stack, int blockSize = 512)
{
    stack.prepare ({ rate, (juce::uint32) blockSize, 2 });
}

/** Runs frames through the per-sample path and returns the left outputs. */
std::vector<float> runFrames (Stack& stack, int numFrames)
{
    std::vector<float> out;
    for (int i = 0; i < numFrames; ++i)
    {
        float l = 0.0f, r = 0.0f;
        stack.processSample (l, r);
        // Both channels must agree, so returning the left one loses nothing.
        EXPECT_EQ (l, r);
        out.push_back (l);
    }
    return out;
}

/** Runs one block through the block path and returns the left channel. */
std::vector<float> runBlock (Stack& stack, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    juce::dsp::AudioBlock<float> block (buffer);
    stack.process (juce::dsp::ProcessContextReplacing<float> (block));
    // Reads the last sample, so numSamples must be at least 1.
    EXPECT_EQ (buffer.getSample (0, numSamples - 1), buffer.getSample (1, numSamples - 1));
    // The range is copied into the vector before the buffer goes out of scope.
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
}
} // namespace

// A first version has nothing to fade from, so its full 0.5 is expected on the first sample and
// not 0.5 / 480.
TEST (CrossfadeStack, EmptyStackIsSilentAndFirstPushIsHeardAtOnce)
{
    Stack stack (0.01);
    prepare (stack);

    EXPECT_EQ (runFrames (stack, 1).front(), 0.0f);
    EXPECT_EQ (runBlock (stack, 16).back(), 0.0f);

    stack.push (constant (0.5f));
    EXPECT_EQ (runFrames (stack, 1).front(), 0.5f);
    EXPECT_EQ (runBlock (stack, 16).front(), 0.5f);
    EXPECT_EQ (stack.getNumVersions(), 1);
}

TEST (CrossfadeStack, TenMillisecondsAt48kFadesOverAbout480Samples)
{
    Stack stack (0.01);
    prepare (stack);
    // The step is the weight a fade gains per sample: 0.01 s * 48000 Hz = 480 steps from 0 to 1.
    EXPECT_FLOAT_EQ (stack.getStep(), 1.0f / 480.0f);

    stack.push (constant (0.0f));
    // Makes the 0 version heard. Without this frame the next push would replace it and no fade
    // would start.
    runFrames (stack, 1);
    stack.push (constant (1.0f));

    const auto out = runFrames (stack, 600);
    EXPECT_NEAR (out[0], 1.0f / 480.0f, 1e-6f); // the first sample already carries one step
    // Index 239 holds the 240th step, and 240 / 480 = 0.5.
    EXPECT_NEAR (out[239], 0.5f, 1e-3f);

    // The 480th sample, index 479, should be the first to hold exactly 1; one sample of tolerance
    // leaves room for rounding.
    const auto firstAlone = std::distance (out.begin(), std::find (out.begin(), out.end(), 1.0f));
    EXPECT_NEAR ((double) firstAlone, 479.0, 1.0);
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_GE (out[i], out[i - 1]);
    EXPECT_EQ (stack.getNumVersions(), 1);
}

TEST (CrossfadeStack, PushesWithoutProcessingInBetweenMakeOneFade)
{
    Stack stack (0.01);
    prepare (stack);
    stack.push (constant (0.0f));
    stack.push (constant (0.25f)); // replaces the unheard first version
    EXPECT_EQ (stack.getNumVersions(), 1);
    EXPECT_EQ (runFrames (stack, 1).front(), 0.25f);

    stack.push (constant (0.5f));
    runFrames (stack, 100);
    stack.push (constant (2.0f));
    stack.push (constant (1.0f)); // replaces 2.0 and keeps the running fade's progress
    // Alive are 0.25 and 0.5, only 100 of 480 samples into their fade, and 1.0, which took the
    // place of 2.0.
    EXPECT_EQ (stack.getNumVersions(), 3);
    ASSERT_NE (stack.getNewest(), nullptr);
    EXPECT_EQ (stack.getNewest()->value, 1.0f);

    // 1000 samples outlast both fades. Blends of 0.25, 0.5 and 1 cannot exceed 1, so a larger
    // sample would betray the replaced 2.0.
    const auto out = runFrames (stack, 1000);
    EXPECT_LE (*std::max_element (out.begin(), out.end()), 1.0f); // 2.0 was never heard
    EXPECT_EQ (out.back(), 1.0f);
}

TEST (CrossfadeStack, ChainOfChangesShrinksOneVersionAtATimeOldestFirst)
{
    Stack stack (0.01);
    prepare (stack);
    stack.push (constant (0.0f));
    runFrames (stack, 1);

    stack.push (constant (1.0f));
    runFrames (stack, 100);
    stack.push (constant (2.0f));
    runFrames (stack, 100);
    stack.push (constant (3.0f));
    EXPECT_EQ (stack.getNumVersions(), 4);

    std::vector<int> counts;
    // One frame per pass gives the version count after each sample; 600 passes outlast the newest
    // fade of 480.
    for (int i = 0; i < 600; ++i)
    {
        runFrames (stack, 1);
        counts.push_back (stack.getNumVersions());
    }

    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_GE (counts[i - 1], counts[i]) << "at " << i;

    // The first fade began 200 samples before the last push; it ends about 280 samples later.
    const auto firstDrop = std::distance (counts.begin(), std::find (counts.begin(), counts.end(), 3));
    // 480 - 200 = 280 samples are left of the first fade, and the 280th has index 279.
    EXPECT_NEAR ((double) firstDrop, 279.0, 2.0);
    EXPECT_EQ (counts.back(), 1);
    EXPECT_EQ (runFrames (stack, 1).front(), 3.0f);
}

TEST (CrossfadeStack, ResetKeepsOnlyTheNewestVersionAndClearsItsState)
{
    Stack stack (0.01);
    prepare (stack);
    stack.push (constant (0.0f));
    runFrames (stack, 1);
    stack.push (constant (1.0f));
    runFrames (stack, 10);
    stack.push (constant (2.0f));
    ASSERT_EQ (stack.getNumVersions(), 3);

    stack.reset();
    EXPECT_EQ (stack.getNumVersions(), 1);
    // Pushing leaves this count at 0, so the 1 comes from stack.reset() alone.
    EXPECT_EQ (stack.getNewest()->resetCalls, 1);
    EXPECT_EQ (runFrames (stack, 1).front(), 2.0f);
}

TEST (CrossfadeStack, VersionsArePreparedWhenPushedIntoAPreparedStack)
{
    Stack stack (0.01);
    // Pushed before the stack has a sample rate, so preparation has to wait until prepare() makes
    // up for it.
    stack.push (constant (1.0f));
    EXPECT_EQ (stack.getNewest()->prepareCalls, 0);

    prepare (stack);
    EXPECT_EQ (stack.getNewest()->prepareCalls, 1);

    stack.push (constant (2.0f));
    // This count is that of the new version 2.0, which started at 0 and was prepared during the
    // push.
    EXPECT_EQ (stack.getNewest()->prepareCalls, 1);
}

TEST (CrossfadeStack, ZeroCrossfadeTimeSwitchesOnTheFirstSample)
{
    Stack stack (0.0);
    prepare (stack);
    stack.push (constant (0.0f));
    runFrames (stack, 1);
    stack.push (constant (1.0f));
    EXPECT_EQ (runFrames (stack, 1).front(), 1.0f);
    // With no fade to finish, the old version is gone after a single sample.
    EXPECT_EQ (stack.getNumVersions(), 1);

    stack.push (constant (2.0f));
    EXPECT_EQ (runBlock (stack, 8).front(), 2.0f);
}

TEST (CrossfadeStack, BlockFrameAndScopedFramePathsAgree)
{
    Stack perSample (0.01), perBlock (0.01), scoped (0.01), scopedBlock (0.01);
    for (auto* s : { &perSample, &perBlock, &scoped, &scopedBlock })
        prepare (*s, 64);

    std::vector<float> a, b, c, d;
    for (int blockIndex = 0; blockIndex < 40; ++blockIndex)
    {
        // A change every third block keeps the fades below the version limit: when it is reached,
        // the frame paths start a waiting change mid-block and the block path at the next block.
        const auto value = (float) ((blockIndex * 7) % 5);
        // The value runs 0, 1, 2, 3, 4 at blocks 0, 3, 6, 9 and 12 and then repeats, so each push
        // changes the sound. Pushes lie 192 samples apart and a fade lasts 480, so up to three
        // fades overlap.
        if (blockIndex % 3 == 0)
            for (auto* s : { &perSample, &perBlock, &scoped, &scopedBlock })
                s->push (constant (value));

        const auto s = runFrames (perSample, 64);
        const auto k = runBlock (perBlock, 64);
        a.insert (a.end(), s.begin(), s.end());
        b.insert (b.end(), k.begin(), k.end());

        // This scope ends with the loop pass, before the next push to the same stack.
        Stack::ScopedFrames frames (scoped);
        for (int i = 0; i < 64; ++i)
        {
            float l = 0.0f, r = 0.0f;
            frames.processSample (l, r);
            c.push_back (l);
        }

        // The block path under a scope whose lock the owner stands for.
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        // The temporary scope lasts for this one statement. Input and output are the same
        // channels, so the block is rendered in place.
        Stack::ScopedFrames (scopedBlock, true).process (buffer.getArrayOfReadPointers(), buffer.getArrayOfWritePointers(), 64);
        d.insert (d.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 64);

        ASSERT_EQ (perSample.getNumVersions(), perBlock.getNumVersions()) << "block " << blockIndex;
    }

    // Compared without tolerance: the paths may not differ even by rounding. The three comparisons
    // together tie all four outputs to each other.
    EXPECT_EQ (a, b);
    EXPECT_EQ (a, c);
    EXPECT_EQ (b, d);
}

TEST (CrossfadeStack, AScopeLeavesTheStacksLockOnlyToAnOwnerThatGuardsIt)
{
    for (const auto guardedByOwner : { false, true })
    {
        Stack stack (0.01);
        prepare (stack, 64);
        const Stack::ScopedFrames frames (stack, guardedByOwner);

        auto enteredElsewhere = false;
        // The attempt is made on another thread, because a lock that its holder may enter again
        // would prove nothing on this one.
        std::thread other ([&] {
            enteredElsewhere = stack.getLock().tryEnter();
            if (enteredElsewhere)
                stack.getLock().exit();
        });
        // The join puts the thread's write to the flag before the read below.
        other.join();
        EXPECT_EQ (enteredElsewhere, guardedByOwner);
    }
}

TEST (CrossfadeStack, ContinuousChangesKeepABoundedNumberOfVersionsAndReachTheLastValue)
{
    Stack stack (0.01);
    prepare (stack);
    stack.push (constant (0.0f));

    // Counting starts after the setup, so it covers the pushes and frames of the loop.
    testing_support::ScopedAllocationCounter allocations;
    auto maximum = 0;
    auto previous = 0.0f;
    auto largestStep = 0.0f;

    // A new value before every frame for one second: far more changes than fades can finish.
    for (int i = 0; i < 48000; ++i)
    {
        // The value climbs by 0.01 and drops from 0.99 to 0 every 100 frames; unfaded, that drop
        // would be a step of 0.99.
        stack.push (constant ((float) (i % 100) / 100.0f));
        float l = 0.0f, r = 0.0f;
        stack.processSample (l, r);
        maximum = juce::jmax (maximum, stack.getNumVersions());
        largestStep = juce::jmax (largestStep, std::abs (l - previous));
        previous = l;
    }

    EXPECT_LE (maximum, Stack::maximumLiveVersions);
    EXPECT_GE (maximum, 2);
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_LT (largestStep, 0.02f); // the output still only fades, by at most one step per running fade

    stack.push (constant (5.0f));
    EXPECT_EQ (stack.getNewest()->value, 5.0f);
    // 48000 / 100 is 480 samples, one whole fade: one for each version that can be live and one
    // for a waiting change.
    runFrames (stack, 48000 / 100 * (Stack::maximumLiveVersions + 1));
    EXPECT_EQ (stack.getNumVersions(), 1);
    EXPECT_EQ (runFrames (stack, 1).front(), 5.0f);
}

TEST (CrossfadeStack, WhenAllSlotsAreBusyTheLatestChangeWaitsAndLaterOnesReplaceIt)
{
    Stack stack (0.01);
    prepare (stack);
    // The frame after each push makes that version heard, so the next push takes a new slot
    // instead of replacing it.
    for (int i = 0; i < Stack::maximumLiveVersions; ++i)
    {
        stack.push (constant ((float) i));
        runFrames (stack, 1);
    }
    ASSERT_EQ (stack.getNumVersions(), Stack::maximumLiveVersions);

    stack.push (constant (100.0f));
    stack.push (constant (200.0f));
    EXPECT_TRUE (stack.hasPendingVersion());
    // A waiting version does not count as live, yet getNewest() already returns it.
    EXPECT_EQ (stack.getNumVersions(), Stack::maximumLiveVersions);
    EXPECT_EQ (stack.getNewest()->value, 200.0f);

    // Enough for the oldest fade to end and free a slot, and then for the 480 samples of the
    // waiting change's own fade.
    const auto out = runFrames (stack, 2000);
    EXPECT_FALSE (stack.hasPendingVersion());
    EXPECT_EQ (out.back(), 200.0f);
    EXPECT_LE (*std::max_element (out.begin(), out.end()), 200.0f);
    // The bound of 200 would not reveal the replaced version, so samples of exactly 100 are
    // counted too.
    EXPECT_EQ (std::count (out.begin(), out.end(), 100.0f), 0);
}

TEST (CrossfadeStack, ResetWithAWaitingChangeSwitchesToIt)
{
    Stack stack (0.01);
    prepare (stack);
    // One push more than there are slots: the last one already waits, and 42 then replaces it.
    for (int i = 0; i <= Stack::maximumLiveVersions; ++i)
    {
        stack.push (constant ((float) i));
        runFrames (stack, 1);
    }
    stack.push (constant (42.0f));
    ASSERT_TRUE (stack.hasPendingVersion());

    stack.reset();
    EXPECT_FALSE (stack.hasPendingVersion());
    EXPECT_EQ (stack.getNumVersions(), 1);
    EXPECT_EQ (runBlock (stack, 4).front(), 42.0f);
}

TEST (CrossfadeStack, BlockProcessingWithSeveralVersionsAllocatesNothing)
{
    Stack stack (0.01);
    prepare (stack, 256);
    stack.push (constant (0.0f));
    // Makes the first version heard, so that the first push of the counted loop can start a fade.
    runBlock (stack, 256);

    // Created before the counter, so that the buffer's own memory is not counted.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::dsp::AudioBlock<float> block (buffer);
    testing_support::ScopedAllocationCounter allocations;
    // A push before each block of 256 samples meets fades of 480, so fades overlap while
    // allocations are counted.
    for (int i = 0; i < 200; ++i)
    {
        stack.push (constant ((float) (i % 7)));
        stack.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    EXPECT_EQ (allocations.count(), 0u);
}
