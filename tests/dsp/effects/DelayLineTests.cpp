/*
 * Checks lyfx::DelayLine for whole-sample delays, ring size, cross-fades between delay times and
 * behaviour under a fast sweep. Several tests feed a ramp whose value encodes the input index, so
 * one output sample tells which tap was read. A delay time set before prepareToPlay holds from the
 * first block; one set between blocks is faded in from the running tap, or switched at once when
 * the crossfade time is zero.
 */
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "dsp/effects/DelayLine.h"
#include "support/TestHelpers.h"

namespace
{
constexpr double rate = 48000.0;

/** A rising ramp: every sample tells which input sample it was. */
juce::AudioBuffer<float> ramp (int numSamples)
{
    return testing_support::makeBuffer (2, numSamples, [] (int channel, int i) { return (float) i * 1.0e-5f + (float) channel; });
}

/** How many samples ago the output sample at `index` entered (exact for a settled tap). */
int tapAt (const juce::AudioBuffer<float>& output, int index)
{
    // Dividing by the ramp's step recovers the input index: 0.04 read at index 6400 is input
    // sample 4000, a tap of 2400. It reads channel 0 because the other channel carries an offset
    // of 1.
    return index - juce::roundToInt (output.getSample (0, index) / 1.0e-5f);
}
} // namespace

TEST (DelayLine, ZeroDelayPassesTheInputUnchanged)
{
    lyfx::DelayLine line (1000.0f);
    line.prepareToPlay (rate, 256);
    const auto input = effects_test::noise (2000);
    const auto output = effects_test::runInBlocks (line, input, 256);
    EXPECT_EQ (testing_support::maxDifference (input, output), 0.0f);
}

TEST (DelayLine, RingsHoldTheBlockPlusOneAndAHalfTimesTheLongestDelay)
{
    lyfx::DelayLine line (1000.0f);
    EXPECT_EQ (line.getRingLength(), 0);
    line.prepareToPlay (44100.0, 512);
    // 1000 ms times 1.5 is 66150 samples at 44.1 kHz, on top of the 512-sample block.
    EXPECT_EQ (line.getRingLength(), 512 + 66150);
}

TEST (DelayLine, DelaysByWholeSamplesOnEveryChannel)
{
    lyfx::DelayLine line (1000.0f);
    effects_test::set (line.getDelayTimeParameter(), 10.01f); // 480.48 samples: rounds to 480
    line.prepareToPlay (rate, 100);
    const auto output = effects_test::runInBlocks (line, ramp (2000), 100);

    for (int i = 480; i < 2000; ++i)
    {
        ASSERT_FLOAT_EQ (output.getSample (0, i), (float) (i - 480) * 1.0e-5f) << i;
        ASSERT_FLOAT_EQ (output.getSample (1, i), (float) (i - 480) * 1.0e-5f + 1.0f) << i;
    }
    EXPECT_EQ (output.getMagnitude (0, 0, 480), 0.0f);
}

TEST (DelayLine, ADelayChangeCrossFadesFromTheOldTapToTheNew)
{
    lyfx::DelayLine line (1000.0f);
    effects_test::set (line.getDelayTimeParameter(), 200.0f);
    line.prepareToPlay (rate, 64);

    // The callback sees block starts only, so the change must fall on a multiple of 64 or it would
    // never be made.
    const auto change = 48000 - 48000 % 64;
    const auto output = effects_test::runInBlocks (line, ramp (60000), 64, [&] (int start) {
        if (start == change)
            effects_test::set (line.getDelayTimeParameter(), 300.0f);
    });

    EXPECT_EQ (tapAt (output, change - 1), 9600);
    EXPECT_EQ (tapAt (output, change + 480), 14400); // alone after the 10 ms fade
    EXPECT_EQ (tapAt (output, 59999), 14400);

    // In between, the output is a blend of the two taps and never jumps.
    for (int i = change; i < change + 480; ++i)
    {
        // Despite its name this is the output minus the old tap. The new tap reads 4800 samples
        // further back, 0.048 lower on the ramp, so a blend can only lie at or below the old one.
        const auto oldTap = output.getSample (0, i) - ((float) (i - 9600) * 1.0e-5f);
        EXPECT_LE (oldTap, 1.0e-4f);
    }
    // The ramp climbs 1e-5 per sample, and spreading the 0.048 drop over 480 samples adds about
    // 1e-4 per sample; a hard switch would step by the whole 0.048.
    EXPECT_LT (effects_test::largestStep (output, 0, 100), 0.0002f);
}

TEST (DelayLine, ZeroCrossfadeTimeSwitchesOnTheFirstSample)
{
    lyfx::DelayLine line (1000.0f);
    effects_test::set (line.getCrossfadeTimeParameter(), 0.0f);
    line.prepareToPlay (rate, 64);
    effects_test::runInBlocks (line, ramp (6400), 64);

    effects_test::set (line.getDelayTimeParameter(), 50.0f);
    const auto output = effects_test::runInBlocks (line, ramp (64), 64);
    EXPECT_FLOAT_EQ (output.getSample (0, 0), 0.04f); // already the 2400-sample tap: input sample 4000
    EXPECT_EQ (line.getNumActiveVersions(), 1);
}

TEST (DelayLine, TwoChangesBeforeTheNextBlockMakeOneFadeToTheLastValue)
{
    lyfx::DelayLine line (1000.0f);
    line.prepareToPlay (rate, 64);
    effects_test::runInBlocks (line, ramp (6400), 64);

    effects_test::set (line.getDelayTimeParameter(), 20.0f);
    effects_test::set (line.getDelayTimeParameter(), 40.0f);
    // The running tap and one new tap: the 20 ms value is replaced and gets no fade of its own.
    EXPECT_EQ (line.getNumActiveVersions(), 2);

    const auto output = effects_test::runInBlocks (line, ramp (6400), 64);
    EXPECT_EQ (tapAt (output, 6399), 1920);
}

TEST (DelayLine, SweepingTheTimeAllocatesNothingAndStaysBounded)
{
    lyfx::DelayLine line (1000.0f);
    effects_test::set (line.getCrossfadeTimeParameter(), 500.0f); // long fades pile up the most
    line.prepareToPlay (rate, 32);

    // A block lasts 0.67 ms and a fade 500 ms, about 750 blocks, so new times arrive far faster
    // than fades end. The count must therefore reach the cap exactly. The modulo keeps times at
    // 996 ms or less, below the longest delay.
    const auto run = effects_test::automateEveryBlock (line, 32, 3000, 0.0f,
        [&] (int block) { effects_test::set (line.getDelayTimeParameter(), (float) (block % 997)); },
        [&] { return line.getNumActiveVersions(); });

    EXPECT_EQ (run.allocations, 0u);
    EXPECT_EQ (run.maximumVersions, lyfx::crossfadeStackMaximumVersions);
}
