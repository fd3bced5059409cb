#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "dsp/effects/PitchShifter.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

void set (lyfx::PitchShifter& shifter, const char* id, float value)
{
    effects_test::set (*effects_test::find (shifter, id), value);
}

juce::AudioBuffer<float> ramp (int numSamples, float slope)
{
    return testing_support::makeBuffer (2, numSamples, [slope] (int channel, int i) { return slope * (float) i - (float) channel; });
}
} // namespace

TEST (PitchShifter, WithoutShiftTheOutputIsTheInputDelayedByTheCentre)
{
    for (auto delayMs : { 10.0f, 1.0f, 100.0f })
    {
        SCOPED_TRACE (delayMs);
        lyfx::PitchShifter shifter;
        set (shifter, "delay", delayMs);
        shifter.prepareToPlay (rate, 128);

        const auto delay = (int) (delayMs * 48.0f);
        const auto input = effects_test::noise (delay + 4000);
        const auto output = effects_test::runInBlocks (shifter, input, 128);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (c, i), i < delay ? 0.0f : input.getSample (c, i - delay), 1.0e-5f) << i;
        EXPECT_NEAR (shifter.getReadDelay(), (float) delay, 1.0e-3f);
    }
}

TEST (PitchShifter, TheHeadReadsAtTheShiftedSpeedAndRestartsAtTheWindowEdges)
{
    // On a ramp the slope of the output is the playback speed. Between restarts it is exactly
    // the pitch ratio; a restart shows as a short stretch of other slopes, as long as the
    // cross-fade, once per window length / |1 - ratio| samples.
    struct Case
    {
        int semitones;
        float grainSize;
        double speed;
        int period; // samples between restarts
    };
    const Case cases[] = {
        { 12, 0.5f, 2.0, 481 },  // window [240, 720] walked down one sample per sample
        { -12, 0.5f, 0.5, 961 }, // walked up half a sample per sample
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.semitones);
        lyfx::PitchShifter shifter;
        set (shifter, "shiftCoarse", (float) c.semitones);
        set (shifter, "grainSize", c.grainSize);
        set (shifter, "crossFade", 1.0f); // 48 samples
        shifter.prepareToPlay (rate, 64);

        constexpr float slope = 1.0e-4f;
        const auto input = ramp (12000, slope);
        const auto output = effects_test::runInBlocks (shifter, input, 64);
        EXPECT_EQ (shifter.getFadeLength(), 48);

        std::vector<int> restarts;
        for (int i = 1000; i < output.getNumSamples(); ++i)
        {
            const auto step = (output.getSample (0, i) - output.getSample (0, i - 1)) / slope;
            if (std::abs (step - c.speed) > 1.0e-2)
                if (restarts.empty() || i - restarts.back() > 60)
                    restarts.push_back (i);
            EXPECT_NEAR (output.getSample (1, i) - output.getSample (0, i), -1.0f, 1.0e-4f);
        }

        ASSERT_GE (restarts.size(), 4u);
        restarts.erase (restarts.begin()); // the scan may begin inside a fade
        for (size_t k = 1; k < restarts.size(); ++k)
            EXPECT_NEAR (restarts[k] - restarts[k - 1], c.period, 1) << k;

        // Past each restart the old head is gone after the cross-fade length.
        for (auto start : restarts)
            for (int i = start + 49; i < juce::jmin (output.getNumSamples(), start + 200); ++i)
                ASSERT_NEAR ((output.getSample (0, i) - output.getSample (0, i - 1)) / slope, c.speed, 1.0e-2) << start << " + " << i - start;
    }
}

TEST (PitchShifter, AFadingHeadThatReachesTheNewestSampleHoldsThere)
{
    // Pitching up with the whole window in use, the old head passes delay 0 while it fades. It
    // holds at the newest sample, so the fade stays smooth and both channels stay in step.
    lyfx::PitchShifter shifter;
    set (shifter, "shiftCoarse", 7.0f);
    set (shifter, "grainSize", 1.0f);
    set (shifter, "crossFade", 5.0f);
    shifter.prepareToPlay (rate, 64);

    auto input = effects_test::sine (9600, 200.0, rate, 0.5f);
    input.applyGain (1, 0, input.getNumSamples(), -1.0f);
    const auto output = effects_test::runInBlocks (shifter, input, 64);

    for (int i = 960; i < output.getNumSamples(); ++i)
        ASSERT_NEAR (output.getSample (1, i), -output.getSample (0, i), 1.0e-6f) << i;
    EXPECT_LT (effects_test::largestStep (output, 0, 960), 0.05f); // 200 Hz at 1.5 times the speed moves 0.02 per sample
}

TEST (PitchShifter, ACrossFadeShorterThanOneSampleNeverDividesByZero)
{
    // 0.1 ms at 4 kHz rounds to 0 samples; every restart would compute 0 / 0 as its weight.
    for (auto grainSize : { 0.0f, 0.75f })
    {
        SCOPED_TRACE (grainSize);
        lyfx::PitchShifter shifter;
        set (shifter, "crossFade", 0.1f);
        set (shifter, "shiftCoarse", 5.0f);
        set (shifter, "grainSize", grainSize);
        shifter.prepareToPlay (4000.0, 32);

        const auto output = effects_test::runInBlocks (shifter, effects_test::noise (4000), 32);
        EXPECT_EQ (shifter.getFadeLength(), 1);
        EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 2.0f));
        EXPECT_GT (output.getMagnitude (0, 4000), 0.1f);
    }
}

TEST (PitchShifter, CrossFadeTimeSetsTheFadeLength)
{
    lyfx::PitchShifter shifter;
    shifter.prepareToPlay (rate, 64);
    effects_test::runInBlocks (shifter, effects_test::noise (64), 64);
    EXPECT_EQ (shifter.getFadeLength(), 1680); // 35 ms at 48 kHz
}

TEST (PitchShifter, EightSampleReadsGiveTheSameSamplesAsFourSampleReads)
{
    struct Case
    {
        int coarse;
        float fine, delayMs, crossFadeMs;
        int block;
    };
    // Heads that crawl (one stretch per eight samples), that move half a sample or more per
    // sample (scattered points), cross-fades longer and shorter than a run, odd block lengths.
    const Case cases[] = { { 0, 0.12f, 12.0f, 35.0f, 64 }, { -12, 0.0f, 20.0f, 45.0f, 64 }, { 7, 0.0f, 30.0f, 0.1f, 37 }, { 12, -0.3f, 5.0f, 2.0f, 1 } };
    for (const auto& c : cases)
    {
        const auto [wide, narrow] = effects_test::withAvx2AndWithout ([&]
        {
            lyfx::PitchShifter shifter;
            set (shifter, "shiftCoarse", (float) c.coarse);
            set (shifter, "shiftFine", c.fine);
            set (shifter, "delay", c.delayMs);
            set (shifter, "crossFade", c.crossFadeMs);
            shifter.prepareToPlay (rate, c.block);
            return effects_test::runInBlocks (shifter, effects_test::noise (12000), c.block);
        });
        EXPECT_EQ (effects_test::differingSamples (wide, narrow), 0) << "shift " << c.coarse << ", block " << c.block;
        EXPECT_GT (wide.getMagnitude (0, wide.getNumSamples()), 0.1f);
    }
}

TEST (PitchShifter, TheHostsBlockLengthDoesNotChangeTheSound)
{
    // Heads that restart inside runs and at their ends, fades that outlast a run or end inside
    // one, and a fade shorter than a sample.
    struct Case
    {
        int coarse;
        float grainSize, crossFadeMs;
    };
    const Case cases[] = { { -12, 0.8f, 45.0f }, { 7, 0.1f, 1.0f }, { 12, 0.05f, 0.01f }, { -5, 1.0f, 3.0f } };
    for (const auto& c : cases)
    {
        const auto render = [&c] (int blockLength)
        {
            lyfx::PitchShifter shifter;
            set (shifter, "shiftCoarse", (float) c.coarse);
            set (shifter, "grainSize", c.grainSize);
            set (shifter, "crossFade", c.crossFadeMs);
            shifter.prepareToPlay (rate, 500);
            return effects_test::runInBlocks (shifter, effects_test::noise (9000), blockLength);
        };
        const auto reference = render (1);
        EXPECT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.1f);
        for (const auto blockLength : { 37, 96, 500 })
            EXPECT_EQ (effects_test::differingSamples (render (blockLength), reference), 0) << "shift " << c.coarse << ", blocks of " << blockLength;
    }
}
