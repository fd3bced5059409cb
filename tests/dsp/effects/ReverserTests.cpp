#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "dsp/effects/Reverser.h"
#include "support/TestHelpers.h"
#include "support/TestProcessorOwner.h"

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> ramp (int numSamples)
{
    return testing_support::makeBuffer (2, numSamples, [] (int channel, int i) { return (float) i * 1.0e-5f - (float) channel; });
}

void setMilliseconds (lyfx::Reverser& reverser, float ms)
{
    effects_test::set (*reverser.getTimeParameters().delayTimeMode, (float) lyfx::EchoTimeParameters::milliseconds);
    effects_test::set (*reverser.getTimeParameters().delayTimeMS, ms);
}
} // namespace

TEST (Reverser, PlaysEachChunkOfInputBackwards)
{
    testing_support::TestProcessorOwner owner;
    for (auto* ownerToUse : { (lyfx::ProcessorOwner*) nullptr, (lyfx::ProcessorOwner*) &owner })
    {
        lyfx::Reverser reverser;
        reverser.setOwner (ownerToUse, true);
        setMilliseconds (reverser, 1000.0f); // a chunk of 48000: a new piece every 24000 samples
        reverser.prepareToPlay (rate, 500);
        EXPECT_FLOAT_EQ (reverser.getChunkSamples(), 48000.0f);

        const auto input = ramp (72000);
        const auto output = effects_test::runInBlocks (reverser, input, 500);

        // Each piece plays the 24000 samples before it in reverse, after a 10 ms fade from the last.
        for (int piece : { 24000, 48000 })
            for (int k = 480; k < 24000; ++k)
            {
                ASSERT_FLOAT_EQ (output.getSample (0, piece + k), input.getSample (0, piece - 1 - k)) << piece << " + " << k;
                ASSERT_FLOAT_EQ (output.getSample (1, piece + k), input.getSample (1, piece - 1 - k)) << piece << " + " << k;
            }

        EXPECT_LT (effects_test::largestStep (output, 0, 24000), 0.5f); // the fades hide the turn-around
    }
}

TEST (Reverser, FollowsTheHostTransportAndFadesOnJumps)
{
    lyfx::Reverser reverser;
    setMilliseconds (reverser, 1000.0f);
    reverser.prepareToPlay (rate, 480);

    // At host time 0 the start is one whole chunk, so the first sample already wraps to 2.
    reverser.setPositionInfo (effects_test::hostPosition (120.0, true, 0.0));
    juce::AudioBuffer<float> one (2, 1);
    one.clear();
    juce::MidiBuffer midi;
    reverser.processBlock (one, midi);
    EXPECT_FLOAT_EQ (reverser.getHeadDelay(), 2.0f);
    EXPECT_EQ (reverser.getNumActiveVersions(), 2);

    // Steady playback pushes no new head between the wraps.
    const auto input = ramp (48000);
    int position = 1;
    auto output = effects_test::runInBlocks (reverser, input, 480, [&] (int start) {
        reverser.setPositionInfo (effects_test::hostPosition (120.0, true, (position + start) / rate));
        if (start >= 960 && start < 23040)
        {
            EXPECT_EQ (reverser.getNumActiveVersions(), 1) << start;
        }
    });

    // A jump of the host time cross-fades to the new position without a click.
    position += 48000;
    const auto beforeJump = output.getSample (0, 47999);
    output = effects_test::runInBlocks (reverser, ramp (4800), 480, [&] (int start) {
        if (start == 480) // the new head started at 2 x (48001 + 30000) mod 48000 and moved on by 960
        {
            EXPECT_FLOAT_EQ (reverser.getHeadDelay(), 12962.0f);
        }
        reverser.setPositionInfo (effects_test::hostPosition (120.0, true, (position + 30000 + start) / rate));
    });
    EXPECT_LT (std::abs (output.getSample (0, 0) - beforeJump), 0.01f);
    EXPECT_LT (effects_test::largestStep (output, 0), 0.01f);
}

TEST (Reverser, ZeroAndOverlongChunksStayInsideTheBuffer)
{
    const auto sampleRate = 8000.0;
    const auto bufferSize = (float) (std::ceil (sampleRate * 25.0) + 1);

    for (auto mode : { lyfx::EchoTimeParameters::hostSync, lyfx::EchoTimeParameters::customTempo, lyfx::EchoTimeParameters::milliseconds })
    {
        // A time of 0 in every mode: the shortest chunk, never NaN.
        lyfx::Reverser shortest;
        effects_test::set (*shortest.getTimeParameters().delayTimeMode, (float) mode);
        effects_test::set (*shortest.getTimeParameters().delayTime, 0.0f);
        effects_test::set (*shortest.getTimeParameters().delayTimeMS, 0.0f);
        shortest.setPositionInfo (effects_test::hostPosition (1.0e-30)); // 0 / 0 seconds in host sync
        shortest.prepareToPlay (sampleRate, 64);
        EXPECT_FLOAT_EQ (shortest.getChunkSamples(), lyfx::Reverser::minimumChunk);

        const auto output = effects_test::runInBlocks (shortest, effects_test::noise (8000), 64);
        EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 2.0f)) << "mode " << (int) mode;
        EXPECT_LE (shortest.getNumActiveVersions(), lyfx::crossfadeStackMaximumVersions);
    }

    // 2/1 at 10 BPM asks for 48 s; the chunk is limited to what the 25 s buffer holds.
    lyfx::Reverser longest;
    effects_test::set (*longest.getTimeParameters().delayTime, 32.0f);
    longest.setPositionInfo (effects_test::hostPosition (10.0));
    longest.prepareToPlay (sampleRate, 512);
    const auto chunk = longest.getChunkSamples();
    EXPECT_LT (chunk, bufferSize - 3.0f);
    EXPECT_GT (chunk, bufferSize - 3.0f - 0.05f * (float) sampleRate);

    const auto input = ramp ((int) (sampleRate * 26.0));
    auto largestHead = 0.0f;
    const auto output = effects_test::runInBlocks (longest, input, 512, [&] (int) {
        largestHead = juce::jmax (largestHead, longest.getHeadDelay());
    });
    EXPECT_LE (largestHead, bufferSize - 3.0f);

    // The first piece turns around inside the buffer and plays clean, reversed input.
    const auto turn = (int) std::ceil ((chunk - 1.0f) / 2.0f);
    for (int k = 200; k < 2000; ++k)
        ASSERT_NEAR (output.getSample (0, turn + k), input.getSample (0, turn - 1 - k), 2.0e-5f) << k;
}

TEST (Reverser, HeadsNeverReadTheSlotTheCurrentFrameIsAboutToFill)
{
    // An odd chunk of 47 samples makes heads restart at delays below 2. The slot that the
    // current frame has not yet written still holds input from 25 s ago: a loud second here.
    const auto sampleRate = 8000.0;
    lyfx::Reverser reverser;
    setMilliseconds (reverser, 5.875f);
    reverser.prepareToPlay (sampleRate, 400);
    ASSERT_FLOAT_EQ (reverser.getChunkSamples(), 47.0f);

    const auto seconds = [&] (double s) { return (int) (s * sampleRate); };
    const auto input = testing_support::makeBuffer (2, seconds (26.0), [&] (int, int i) { return i < seconds (1.0) ? 1.0f : 0.0f; });
    const auto output = effects_test::runInBlocks (reverser, input, 400);

    EXPECT_GT (output.getMagnitude (0, 0, seconds (1.0)), 0.5f);
    EXPECT_EQ (output.getMagnitude (0, seconds (25.0), seconds (1.0)), 0.0f);
    EXPECT_EQ (output.getMagnitude (1, seconds (25.0), seconds (1.0)), 0.0f);
}

TEST (Reverser, ChangingTheChunkEveryBlockAllocatesNothingAndStaysBounded)
{
    lyfx::Reverser reverser;
    setMilliseconds (reverser, 100.0f);
    reverser.prepareToPlay (rate, 128);
    juce::Random random (3);

    const auto run = effects_test::automateEveryBlock (reverser, 128, 4000, 0.5f,
        [&] (int block) {
            if (block % 2 == 0)
                effects_test::set (*reverser.getTimeParameters().delayTimeMS, 0.1f + random.nextFloat() * 200.0f);
        },
        [&] { return reverser.getNumActiveVersions(); });

    EXPECT_EQ (run.allocations, 0u);
    EXPECT_LE (run.maximumVersions, lyfx::crossfadeStackMaximumVersions);
    EXPECT_TRUE (effects_test::allFiniteAndBelow (run.lastBlock, 1.0f));
}

TEST (Reverser, TheHostsBlockLengthDoesNotChangeTheSound)
{
    // Chunks of fractional lengths, whose restarts land on every fraction of a sample, some
    // below one sample of delay; chunks shorter than the fade keep heads waiting for their turn.
    for (const auto ms : { 37.51f, 12.34f, 10.0625f, 5.875f, 3.0f })
    {
        const auto render = [ms] (int blockLength) {
            lyfx::Reverser reverser;
            setMilliseconds (reverser, ms);
            reverser.prepareToPlay (8000.0, 500);
            return effects_test::runInBlocks (reverser, ramp (8000), blockLength);
        };
        const auto reference = render (1);
        for (const auto blockLength : { 37, 64, 500 })
            EXPECT_EQ (effects_test::largestDifference (render (blockLength), reference), 0.0f) << ms << " ms, blocks of " << blockLength;
    }
}
