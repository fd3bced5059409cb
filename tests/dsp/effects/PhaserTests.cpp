#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "dsp/effects/Phaser.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

void set (lyfx::Phaser& phaser, const char* id, float value)
{
    effects_test::set (*effects_test::find (phaser, id), value);
}

/** The impulse response of `stages` bilinear first-order all-passes at a fixed cutoff, with the
    output fed back to the input, written in direct form: H(z) = (a + z^-1) / (1 + a z^-1). */
std::vector<double> allPassChainResponse (double cutoff, int stages, double feedback, int length)
{
    const auto warped = std::tan (juce::MathConstants<double>::pi * cutoff / rate);
    const auto a = (warped - 1.0) / (warped + 1.0);
    std::vector<double> previousIn ((size_t) stages, 0.0), previousOut ((size_t) stages, 0.0), response;
    auto lastOutput = 0.0;

    for (int n = 0; n < length; ++n)
    {
        auto x = (n == 0 ? 1.0 : 0.0) + feedback * lastOutput;
        for (size_t k = 0; k < (size_t) stages; ++k)
        {
            const auto y = a * x + previousIn[k] - a * previousOut[k];
            previousIn[k] = x;
            previousOut[k] = y;
            x = y;
        }
        lastOutput = x;
        response.push_back (x);
    }
    return response;
}

void expectResponse (const juce::AudioBuffer<float>& output, int channel, const std::vector<double>& expected, int offset = 0)
{
    for (size_t n = 0; n < expected.size(); ++n)
        ASSERT_NEAR (output.getSample (channel, offset + (int) n), expected[n], 2.0e-5) << "channel " << channel << ", sample " << n;
}
} // namespace

TEST (Phaser, StaticCutoffIsAChainOfFirstOrderAllPassesWithFeedback)
{
    for (auto feedback : { 0.0f, 0.6f, -0.95f })
        for (auto stages : { 1, 4, 32 })
        {
            SCOPED_TRACE (juce::String (stages) + " stages, feedback " + juce::String (feedback));
            lyfx::Phaser phaser;
            set (phaser, "minCutoff", 1500.0f);
            set (phaser, "maxCutoff", 1500.0f);
            set (phaser, "numStages", (float) stages);
            set (phaser, "feedback", feedback);
            set (phaser, "lfoFreq", 10.0f); // no effect when both limits are equal
            phaser.prepareToPlay (rate, 64);

            const auto output = effects_test::runInBlocks (phaser, effects_test::impulse (1024), 64);
            const auto expected = allPassChainResponse (1500.0, stages, feedback, 1024);
            expectResponse (output, 0, expected);
            expectResponse (output, 1, expected);
        }
}

TEST (Phaser, WithoutStagesTheInputRunsThroughAOneSampleFeedbackLoop)
{
    lyfx::Phaser phaser;
    set (phaser, "numStages", 0.0f);
    set (phaser, "feedback", -0.95f);
    phaser.prepareToPlay (rate, 16);

    const auto output = effects_test::runInBlocks (phaser, effects_test::impulse (64), 16);
    for (int n = 0; n < 64; ++n)
        ASSERT_NEAR (output.getSample (0, n), std::pow (-0.95, n), 1.0e-5) << n;
}

TEST (Phaser, TheLfoSweepsLogarithmicallyAndOffsetsTheRightChannel)
{
    // With the LFO at rest (phase 0) the left cutoff sits at the geometric middle; the right
    // channel's stereo phase picks the top (90 degrees), the bottom (-90) or the middle (180).
    struct Case
    {
        float stereoPhase;
        double rightCutoff;
    };
    for (const auto& c : { Case { 90.0f, 5000.0 }, Case { -90.0f, 200.0 }, Case { 180.0f, 1000.0 } })
    {
        SCOPED_TRACE (c.stereoPhase);
        lyfx::Phaser phaser;
        set (phaser, "lfoFreq", 0.0f);
        set (phaser, "minCutoff", 200.0f);
        set (phaser, "maxCutoff", 5000.0f);
        set (phaser, "stereoPhase", c.stereoPhase);
        set (phaser, "numStages", 6.0f);
        phaser.prepareToPlay (rate, 128);

        const auto output = effects_test::runInBlocks (phaser, effects_test::impulse (512), 128);
        expectResponse (output, 0, allPassChainResponse (1000.0, 6, 0.0, 512));
        expectResponse (output, 1, allPassChainResponse (c.rightCutoff, 6, 0.0, 512));
    }

    // A 10 Hz LFO reaches the top of its sweep a quarter period (1200 samples) later.
    lyfx::Phaser moving;
    set (moving, "lfoFreq", 10.0f);
    set (moving, "minCutoff", 200.0f);
    set (moving, "maxCutoff", 5000.0f);
    set (moving, "stereoPhase", 0.0f);
    set (moving, "numStages", 6.0f);
    moving.prepareToPlay (rate, 128);
    const auto output = effects_test::runInBlocks (moving, effects_test::impulse (1224, 1200), 128);
    const auto top = allPassChainResponse (5000.0, 6, 0.0, 24);
    for (size_t n = 0; n < top.size(); ++n)
        EXPECT_NEAR (output.getSample (0, 1200 + (int) n), top[n], 1.0e-3) << n;
}

TEST (Phaser, CutoffsAtOrAboveNyquistStayStable)
{
    // A 20 kHz cutoff at a 32 kHz or 22.05 kHz host lies above Nyquist; the chain is held just
    // below it instead of turning unstable.
    for (auto hostRate : { 22050.0, 32000.0 })
    {
        SCOPED_TRACE (hostRate);
        lyfx::Phaser phaser;
        set (phaser, "minCutoff", 20000.0f);
        set (phaser, "maxCutoff", 20000.0f);
        set (phaser, "numStages", 32.0f);
        set (phaser, "feedback", 0.95f);
        phaser.prepareToPlay (hostRate, 512);

        const auto output = effects_test::runInBlocks (phaser, effects_test::noise ((int) hostRate), 512);
        EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 20.0f));
    }
}

TEST (Phaser, Avx2FormMatchesSse2FormUpToRounding)
{
    // The AVX2 form fuses multiplies and adds, so the two differ by float rounding only.
    // Chains held in registers (even and odd counts) and the longest one, kept in memory.
    for (const auto stages : { 6, 3, 1, 12, 32 })
    {
        const auto [avx2, sse2] = effects_test::withAvx2AndWithout ([&]
        {
            lyfx::Phaser phaser;
            set (phaser, "numStages", (float) stages);
            set (phaser, "minCutoff", 300.0f);
            set (phaser, "maxCutoff", 3000.0f);
            set (phaser, "lfoFreq", 2.0f);
            set (phaser, "feedback", 0.3f);
            phaser.prepareToPlay (48000.0, 100);
            return effects_test::runInBlocks (phaser, effects_test::noise (9600), 100);
        });
        const auto peak = sse2.getMagnitude (0, sse2.getNumSamples());
        EXPECT_LT (effects_test::largestDifference (avx2, sse2), 1.0e-6f * peak) << stages << " stages";
        EXPECT_GT (peak, 0.1f);
    }
}
