/*
 * Checks lyfx::Downsampler, which takes values from the input at a lower rate and brings them back
 * to the host rate, with a separate interpolation for each direction. The tests fix the
 * interpolation formulas, the held steps of a low target, the pure delay left when the ratio is 1,
 * and the fade to a new resampler when a setting changes. The last one rebuilds the whole process
 * sample by sample from the one-value interpolations and demands identical output.
 */
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "dsp/effects/Downsampler.h"
#include "support/TestHelpers.h"

#include <cmath>

namespace
{
using Interpolation = lyfx::Downsampler::Interpolation;

void set (lyfx::Downsampler& downsampler, const char* id, float value)
{
    effects_test::set (*effects_test::find (downsampler, id), value);
}

juce::AudioBuffer<float> ramp (int numSamples)
{
    return testing_support::makeBuffer (2, numSamples, [] (int channel, int i) { return 1.0e-3f * (float) i + (float) channel; });
}

/** Samples of delay each interpolation adds when the phase is 0 (a target at the host rate). */
int delayAtPhaseZero (int interpolation)
{
    // Follows from which value each form returns at phase 0 when the newest sample is history[3]:
    // linear gives history[2], one sample old, nearest gives history[1], two old, and lagrange
    // gives history[0], three old.
    return interpolation == Interpolation::lagrange ? 3 : (interpolation == Interpolation::linear ? 1 : 2);
}
} // namespace

TEST (Downsampler, InterpolationsOverFourValues)
{
    // History h0 .. h3 (oldest first) of the cubic f (k) = k^3 - 2k + 1 at k = 0 .. 3.
    const auto f = [] (float k) { return k * k * k - 2.0f * k + 1.0f; };
    // The values are 1, 0, 5 and 22. At p = 0.25 nearest gives 0, linear 0.75 * 5 + 0.25 * 0 =
    // 3.75, and lagrange f (0.25) = 0.515625. Linear moves from history[2] towards history[1] as p
    // grows, lagrange from history[0] towards history[1].
    const std::array<float, 4> history { f (0), f (1), f (2), f (3) };

    for (auto p : { 0.0f, 0.25f, 0.5f, 0.9f })
    {
        SCOPED_TRACE (p);
        EXPECT_FLOAT_EQ (lyfx::Downsampler::interpolate (Interpolation::nearest, history, p), history[1]);
        EXPECT_FLOAT_EQ (lyfx::Downsampler::interpolate (Interpolation::linear, history, p), (1.0f - p) * history[2] + p * history[1]);
        EXPECT_NEAR (lyfx::Downsampler::interpolate (Interpolation::lagrange, history, p), f (p), 1.0e-5f); // exact for cubics
    }
}

TEST (Downsampler, ALowTargetHoldsEachLowRateValue)
{
    lyfx::Downsampler downsampler;
    set (downsampler, "targetSampleRate", 1000.0f);
    downsampler.prepareToPlay (48000.0, 256);
    EXPECT_NEAR (downsampler.getRatio(), 1.0 / 48.0, 1.0e-6);

    const auto input = ramp (4800);
    const auto output = effects_test::runInBlocks (downsampler, input, 256);

    // A staircase of steps 48 samples long, each holding an input sample from before it.
    int runStart = 0;
    for (int i = 1; i < output.getNumSamples(); ++i)
    {
        if (output.getSample (0, i) == output.getSample (0, i - 1))
            continue;
        // The run that begins at sample 0 is left out, as it holds the silence before the first
        // value arrives and need not be 48 samples long.
        if (runStart > 0)
        {
            EXPECT_EQ (i - runStart, 48) << i;
        }
        runStart = i;
        const auto held = output.getSample (0, i);
        EXPECT_NEAR (held / 1.0e-3f, std::round (held / 1.0e-3f), 1.0e-2f); // one of the input samples
        // On a rising ramp a smaller value is an earlier sample, so this shows that no step uses
        // input from the future.
        EXPECT_LT (held, input.getSample (0, i));
        // The right ramp is the left one plus 1, so an exact gap of 1 means that both channels
        // hold the same input sample.
        EXPECT_FLOAT_EQ (output.getSample (1, i) - held, 1.0f);
    }
    // Without this, an output that never changes would pass, since the checks above run only where
    // a step begins.
    EXPECT_GT (runStart, 4000);
}

TEST (Downsampler, ATargetAboveTheHostRateOnlyDelays)
{
    // The range reaches 44.1 kHz; at a 32 kHz host the ratio is held at 1 (above it the
    // upsampler's phase would grow without bound and extrapolate), so every pair of
    // interpolations delays the input by a few samples and changes nothing else.
    for (int down = 0; down < 3; ++down)
        for (int up = 0; up < 3; ++up)
        {
            SCOPED_TRACE ("down " + juce::String (down) + ", up " + juce::String (up));
            lyfx::Downsampler downsampler;
            set (downsampler, "targetSampleRate", 44100.0f);
            set (downsampler, "downMode", (float) down);
            set (downsampler, "upMode", (float) up);
            downsampler.prepareToPlay (32000.0, 128);
            EXPECT_EQ (downsampler.getRatio(), 1.0);

            const auto input = effects_test::noise (32000);
            const auto output = effects_test::runInBlocks (downsampler, input, 128);
            // At a ratio of 1 both phases return to 0 on each sample, so the delays simply add:
            // linear with linear gives 2 samples and lagrange with lagrange 6. No rounding is
            // involved, hence the exact comparison.
            const auto delay = delayAtPhaseZero (down) + delayAtPhaseZero (up);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (output.getSample (c, i), i < delay ? 0.0f : input.getSample (c, i - delay)) << i;
        }
}

TEST (Downsampler, ATargetAtTheHostRateWithNearestDelaysByFourSamples)
{
    // Both modes stay at their defaults, and the two samples of each nearest stage make up the
    // four.
    lyfx::Downsampler downsampler;
    set (downsampler, "targetSampleRate", 44100.0f);
    downsampler.prepareToPlay (44100.0, 128);

    const auto input = effects_test::noise (44100);
    const auto output = effects_test::runInBlocks (downsampler, input, 128);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), i < 4 ? 0.0f : input.getSample (c, i - 4)) << i;
}

TEST (Downsampler, AChangeFadesOverTenMillisecondsToAResamplerStartingEmpty)
{
    lyfx::Downsampler downsampler;
    set (downsampler, "downMode", (float) Interpolation::linear);
    set (downsampler, "upMode", (float) Interpolation::lagrange);
    downsampler.prepareToPlay (48000.0, 96);

    const auto input = effects_test::noise (4800, 3);
    // Ten blocks of 96, so the callback meets this position exactly. The fade takes 480 samples,
    // five blocks: it is still running one block after the change and is over by 576, one block
    // past its end.
    int changeAt = 960;
    const auto output = effects_test::runInBlocks (downsampler, input, 96, [&] (int start) {
        if (start == changeAt)
            set (downsampler, "targetSampleRate", 6000.0f);
        if (start == changeAt + 96)
        {
            EXPECT_EQ (downsampler.getNumActiveVersions(), 2);
        }
        if (start == changeAt + 576)
        {
            EXPECT_EQ (downsampler.getNumActiveVersions(), 1);
        }
    });

    // After the fade the output is that of a resampler started at the change.
    lyfx::Downsampler fresh;
    set (fresh, "downMode", (float) Interpolation::linear);
    set (fresh, "upMode", (float) Interpolation::lagrange);
    set (fresh, "targetSampleRate", 6000.0f);
    fresh.prepareToPlay (48000.0, 96);
    // The input from the change onwards. Fed to `fresh`, it gives what the new resampler should
    // produce when it starts with empty histories and zero phases.
    juce::AudioBuffer<float> tail (2, input.getNumSamples() - changeAt);
    for (int c = 0; c < 2; ++c)
        tail.copyFrom (c, 0, input, c, changeAt, tail.getNumSamples());
    const auto expected = effects_test::runInBlocks (fresh, tail, 96);

    // Exact equality from sample 480 on shows that the old resampler no longer adds anything.
    for (int i = 480; i < tail.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, changeAt + i), expected.getSample (0, i)) << i;
    for (int i = 1; i < 479; ++i) // during the fade the new resampler comes in step by step
        EXPECT_NE (output.getSample (0, changeAt + i), expected.getSample (0, i)) << i;
}

TEST (Downsampler, SettingsBeforeTheFirstPrepareBuildNoResampler)
{
    lyfx::Downsampler downsampler;
    set (downsampler, "targetSampleRate", 8000.0f);
    set (downsampler, "upMode", (float) Interpolation::linear);
    // Without a sample rate there is no ratio to compute, so it reads 0. prepareToPlay then builds
    // one resampler from the stored settings, with no fade from an earlier one.
    EXPECT_EQ (downsampler.getNumActiveVersions(), 0);
    EXPECT_EQ (downsampler.getRatio(), 0.0);

    downsampler.prepareToPlay (48000.0, 64);
    EXPECT_EQ (downsampler.getNumActiveVersions(), 1);
    EXPECT_NEAR (downsampler.getRatio(), 8000.0 / 48000.0, 1.0e-6);
}

TEST (Downsampler, EveryPairOfInterpolationsResamplesAsTheOneValueForms)
{
    // Each pair of interpolations runs its own loop, both channels at once; every output sample
    // must be what the one-value interpolations give, step by step (the phases in double).
    for (const auto target : { 22050.0f, 7000.0f, 48000.0f })
        for (int downMode = 0; downMode < 3; ++downMode)
            for (int upMode = 0; upMode < 3; ++upMode)
            {
                lyfx::Downsampler downsampler;
                set (downsampler, "targetSampleRate", target);
                set (downsampler, "downMode", (float) downMode);
                set (downsampler, "upMode", (float) upMode);
                downsampler.prepareToPlay (48000.0, 64);

                const auto input = effects_test::noise (2000);
                // 37 is smaller than the prepared 64 and does not divide 2000, so block borders
                // fall at changing phases and the state must carry over correctly.
                const auto output = effects_test::runInBlocks (downsampler, input, 37);

                std::array<std::array<float, 4>, 2> inputs {}, lowRate {};
                const auto shiftIn = [] (std::array<float, 4>& h, float value) { h = { h[1], h[2], h[3], value }; };
                // Read back from the downsampler rather than computed from the target, so the
                // reference follows whatever ratio is really in use, including for a target above
                // the range.
                const auto ratio = downsampler.getRatio();
                double down = 0.0, up = 0.0;
                for (int i = 0; i < input.getNumSamples(); ++i)
                {
                    for (int c = 0; c < 2; ++c)
                        shiftIn (inputs[(size_t) c], input.getSample (c, i));
                    down += ratio;
                    // The ratio is at most 1, so no more than one low-rate value falls due per
                    // input sample. At 0.459375 the phase goes 0.459, 0.919, 1.378; the third
                    // sample wraps it to 0.378 and takes a value there.
                    if (down >= 1.0)
                    {
                        down -= std::floor (down);
                        for (size_t c = 0; c < 2; ++c)
                            shiftIn (lowRate[c], lyfx::Downsampler::interpolate (downMode, inputs[c], (float) down));
                        // The upsampler steps back by one when a new low-rate value arrives,
                        // before its own advance below. In the same example it goes from 0.919 to
                        // -0.081 and then to 0.378, back between 0 and 1 by the time it is used.
                        up -= 1.0;
                    }
                    up += ratio;
                    for (int c = 0; c < 2; ++c)
                        ASSERT_EQ (output.getSample (c, i), lyfx::Downsampler::interpolate (upMode, lowRate[(size_t) c], (float) up))
                            << target << " Hz, modes " << downMode << "/" << upMode << ", sample " << i;
                }
            }
}
