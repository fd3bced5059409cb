/*
 * Feeds ramps, noise and constant ones through a chorus and compares the output with values worked
 * out from its parameters. In these tests each output channel is the sum of three delayed reads of
 * the same input channel, scaled by an output gain. Parameters are set by ID before prepareToPlay,
 * so a render starts settled; only the gain glide test changes one afterwards. The last test
 * renders the same noise through two read paths and expects identical samples.
 */
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "dsp/effects/Chorus.h"
#include "support/TestHelpers.h"
#include "support/TestProcessorOwner.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

void set (lyfx::Chorus& chorus, const char* id, float value)
{
    // The id has to name a parameter of the chorus, because the result of the lookup is
    // dereferenced at once.
    effects_test::set (*effects_test::find (chorus, id), value);
}
} // namespace

TEST (Chorus, EachVoiceSweepsItsTapBetweenDelayAndDelayPlusDepth)
{
    // A ramp read at a fractional delay d gives exactly ramp (n - d) (third-order Lagrange is
    // exact for straight lines), so the output shows where the three taps are at every sample.
    testing_support::TestProcessorOwner owner;
    for (auto* ownerToUse : { (lyfx::ProcessorOwner*) nullptr, (lyfx::ProcessorOwner*) &owner })
    {
        lyfx::Chorus chorus;
        chorus.setOwner (ownerToUse, true);
        set (chorus, "delay", 5.0f);
        // With a delay of 5 ms and a depth of 4 ms the taps move between 240 and 432 samples back.
        // The comparison below therefore starts at sample 480, when the longest tap has real input
        // to read.
        set (chorus, "depth", 4.0f);
        set (chorus, "stereoPhase", 90.0f);
        set (chorus, "lfoFreq0", 3.0f);
        // At a rate of 0 the second voice stands still: at 5 + 4 * 0.5 = 7 ms on the left, where
        // the sine is 0, and at 9 ms on the right, where the 90 degree offset makes it 1.
        set (chorus, "lfoFreq1", 0.0f);
        set (chorus, "lfoFreq2", 7.0f);
        chorus.prepareToPlay (rate, 256);

        constexpr float slope = 1.0e-4f;
        // The second channel is raised by 1 to tell it from the first. Each voice carries that
        // offset once, hence the + c inside the sum over the voices.
        const auto input = testing_support::makeBuffer (2, 24000, [] (int channel, int i) { return slope * (float) i + (float) channel; });
        const auto output = effects_test::runInBlocks (chorus, input, 256);

        const double frequencies[] = { 3.0, 0.0, 7.0 };
        double phases[] = { 0.0, 0.0, 0.0 };
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                auto expected = 0.0;
                for (int v = 0; v < 3; ++v)
                {
                    // The sine is mapped from -1..1 to 0..1, so depth only ever lengthens the
                    // delay. Channel 1 runs a quarter turn ahead, matching the stereo phase of 90
                    // degrees.
                    const auto sweep = std::sin (c * juce::MathConstants<double>::halfPi + phases[v]) * 0.5 + 0.5;
                    const auto tapMs = 5.0 + 4.0 * sweep;
                    expected += slope * (i - tapMs * rate / 1000.0) + c;
                }
                if (i >= 480) // every tap reaches back into the recorded input
                {
                    ASSERT_NEAR (output.getSample (c, i), expected, 2.0e-5 * (1.0 + std::abs (expected))) << "sample " << i << ", channel " << c;
                }
            }

            // The phases advance after the sample has been compared, so sample 0 belongs to phase
            // 0. The fmod keeps them within one turn.
            for (int v = 0; v < 3; ++v)
                phases[v] = std::fmod (phases[v] + frequencies[v] * twoPi / rate, twoPi);
        }
    }
}

TEST (Chorus, WithoutDepthEachChannelIsThreeTimesTheInputDelayed)
{
    lyfx::Chorus chorus;
    set (chorus, "depth", 0.0f);
    set (chorus, "delay", 7.5f); // 360 samples
    set (chorus, "outputGain", 0.5f);
    chorus.prepareToPlay (rate, 100);

    const auto input = effects_test::noise (4000);
    const auto output = effects_test::runInBlocks (chorus, input, 100);

    // For the first 360 samples the taps reach back before the input began and read silence. After
    // that three equal voices at a gain of 0.5 give 1.5 times the input.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), i < 360 ? 0.0f : 1.5f * input.getSample (c, i - 360), 2.0e-4f) << i;
}

TEST (Chorus, StereoPhaseZeroMakesBothChannelsIdentical)
{
    lyfx::Chorus chorus;
    set (chorus, "stereoPhase", 0.0f);
    chorus.prepareToPlay (rate, 128);

    auto input = effects_test::noise (9600);
    // Both channels get the same input, so a difference in the output could only come from the two
    // sweeps.
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    const auto output = effects_test::runInBlocks (chorus, input, 128);

    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), output.getSample (1, i)) << i;
    // Two silent channels would be identical too, so the output must also be audible.
    EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.1f);
}

TEST (Chorus, OutputGainGlidesOverTenMilliseconds)
{
    lyfx::Chorus chorus;
    set (chorus, "depth", 0.0f);
    set (chorus, "delay", 1.0f);
    chorus.prepareToPlay (rate, 480);

    const auto ones = testing_support::makeBuffer (2, 960, [] (int, int) { return 1.0f; });
    auto output = effects_test::runInBlocks (chorus, ones, 480);
    // Three taps reading ones add up to 3. This run also fills the delay line, so only the gain
    // changes in the next one.
    EXPECT_FLOAT_EQ (output.getSample (0, 959), 3.0f);

    set (chorus, "outputGain", 0.25f);
    output = effects_test::runInBlocks (chorus, ones, 480);
    // Half of the change from 1 to 0.25 is done, so the output is 3 * 0.625 = 1.875.
    EXPECT_NEAR (output.getSample (0, 239), 3.0f * (1.0f - 0.75f * 240.0f / 480.0f), 1.0e-4f); // halfway down the ramp
    EXPECT_NEAR (output.getSample (1, 479), 0.75f, 1.0e-5f);
    EXPECT_NEAR (output.getSample (0, 959), 0.75f, 1.0e-5f);
    // An even ramp moves by 2.25 / 480, about 0.0047, per sample. The bound allows one percent
    // more, so a jump at the start or at the block boundary fails.
    EXPECT_LT (effects_test::largestStep (output, 0), 1.01f * 3.0f * 0.75f / 480.0f);
}

TEST (Chorus, EightSampleReadsGiveTheSameSamplesAsFourSampleReads)
{
    struct Case
    {
        float delayMs, depthMs, frequency;
        // A block of 37 holds four groups of eight and five samples over, and a block of 1 never
        // fills a group.
        int block;
    };
    // Slow sweeps read mostly one stretch per eight samples; deep fast ones gather scattered
    // points; blocks that are not multiples of eight end in part of a group.
    const Case cases[] = { { 0.0f, 1.6f, 0.7f, 64 }, { 30.0f, 20.0f, 10.0f, 37 }, { 2.0f, 8.0f, 6.1f, 1 }, { 0.0f, 0.0f, 1.0f, 300 } };
    for (const auto& c : cases)
    {
        // Each render builds its own chorus, so no delay line or sweep phase carries over from one
        // to the other.
        const auto [wide, narrow] = effects_test::withAvx2AndWithout ([&]
        {
            lyfx::Chorus chorus;
            set (chorus, "delay", c.delayMs);
            set (chorus, "depth", c.depthMs);
            set (chorus, "stereoPhase", 120.0f);
            set (chorus, "lfoFreq0", c.frequency);
            set (chorus, "lfoFreq1", c.frequency * 1.3f);
            set (chorus, "lfoFreq2", c.frequency * 0.4f);
            chorus.prepareToPlay (rate, c.block);
            return effects_test::runInBlocks (chorus, effects_test::noise (12000), c.block);
        });
        EXPECT_EQ (effects_test::differingSamples (wide, narrow), 0) << "depth " << c.depthMs << ", block " << c.block;
        EXPECT_GT (wide.getMagnitude (0, wide.getNumSamples()), 0.1f);
    }
}
