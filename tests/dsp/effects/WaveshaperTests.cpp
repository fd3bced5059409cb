/*
 * Checks the waveshaper in two ways: the static transfer function at single points of each curve,
 * then whole blocks run through a prepared shaper. The block tests compare the output with the
 * same formulas, worked out by hand for the gain, shape and mix in force at each sample. Several
 * of them depend on when a parameter is set: before prepareToPlay it applies from the first
 * sample, afterwards the gains and the mix glide to it over 10 ms.
 */
#include <gtest/gtest.h>

#include "DynamicsTestSupport.h"
#include "EffectTestSupport.h"
#include "support/TestHelpers.h"
#include "dsp/effects/Waveshaper.h"

#include <cmath>

namespace
{
using Type = lyfx::Waveshaper::Type;
using dynamics_test::rate;

void setType (lyfx::Waveshaper& shaper, Type type)
{
    effects_test::set (shaper.getTypeParameter(), (float) type);
}

// One point on a curve; the order of the members is the order of the values in the table below.
struct CurveCase
{
    Type type;
    float shape, input, expected;
};
} // namespace

TEST (Waveshaper, TransferCurves)
{
    // The arctan steepness at shape 1. At shape 0 only the 0.01 is left, which keeps the division
    // by it defined. Dividing by the steepness gives each curve a slope of 1 around zero.
    const auto atanK1 = 3.1315928f + 0.01f;
    const CurveCase cases[] = {
        { Type::off, 0.3f, 7.0f, 7.0f },
        { Type::hardClip, 1.0f, 2.0f, 1.0f },
        { Type::hardClip, 1.0f, -2.0f, -1.0f },
        { Type::hardClip, 0.5f, 0.8f, 0.5f },
        { Type::hardClip, 0.5f, 0.2f, 0.2f },
        { Type::hardClip, 0.0f, 0.3f, 0.0f },   // shape 0 clips to silence
        { Type::hardClip, 3.0f, 2.0f, 1.0f },   // shape is clamped to 0..1
        { Type::hardClip, -1.0f, 0.3f, 0.0f },
        { Type::cubic, 0.0f, 1.0f, 2.0f / 3.0f },
        { Type::cubic, 0.0f, 0.5f, 0.5f - 0.125f / 3.0f },
        { Type::cubic, 0.0f, -5.0f, -2.0f / 3.0f },
        { Type::cubic, 1.0f, 0.7f, 0.7f },       // within ±1 the hardest cubic passes
        { Type::cubic, 1.0f, 3.0f, 1.0f },
        { Type::arctan, 1.0f, 0.5f, std::atan (atanK1 * 0.5f) / atanK1 },
        { Type::arctan, 0.0f, 0.5f, std::atan (0.005f) / 0.01f }, // nearly linear
        { Type::tanh, 1.0f, 0.5f, std::tanh (1.0f) / 2.0f },      // k = 2
        { Type::tanh, 0.0f, 0.5f, std::tanh (0.005f) / 0.01f },   // k = 0.01, nearly linear
    };

    for (const auto& c : cases)
        EXPECT_NEAR (lyfx::Waveshaper::transfer (c.type, c.shape, c.input), c.expected, 1.0e-6f)
            << "type " << (int) c.type << ", shape " << c.shape << ", input " << c.input;

    // Compares with the plain input, not the formula: tanh (0.005) / 0.01 is about 0.499996, so
    // shape 0 barely bends the signal.
    EXPECT_NEAR (lyfx::Waveshaper::transfer (Type::tanh, 0.0f, 0.5f), 0.5f, 1.0e-5f);
}

TEST (Waveshaper, HardClipLimitsASineAtTheShape)
{
    for (auto shape : { 1.0f, 0.5f })
    {
        lyfx::Waveshaper shaper;
        setType (shaper, Type::hardClip);
        effects_test::set (shaper.getShapeParameter(), shape);
        shaper.prepareToPlay (rate, 256);

        const auto input = effects_test::sine (4800, 100.0, rate, 2.0f);
        const auto output = effects_test::runInBlocks (shaper, input, 256);
        for (int c = 0; c < 2; ++c)
        {
            // The sine peaks at 2, above both shapes, so the output has to reach the limit and not
            // just stay below it.
            EXPECT_FLOAT_EQ (output.getMagnitude (c, 0, 4800), shape);
            for (int i = 0; i < 4800; ++i)
                ASSERT_FLOAT_EQ (output.getSample (c, i), juce::jlimit (-shape, shape, input.getSample (c, i)));
        }
    }
}

TEST (Waveshaper, OffLeavesTheBlockAndTheRampsAlone)
{
    lyfx::Waveshaper shaper;
    shaper.prepareToPlay (rate, 64);

    // Whatever the other settings say, "Off" passes the signal bit for bit...
    effects_test::set (shaper.getPreGainParameter(), 4.0f);
    effects_test::set (shaper.getPostGainParameter(), 8.0f);
    effects_test::set (shaper.getWetMixParameter(), 0.3f);
    const auto input = effects_test::noise (960);
    EXPECT_EQ (testing_support::maxDifference (effects_test::runInBlocks (shaper, input, 64), input), 0.0f);

    // ...and the glides wait: switched on, they start from where they stood, over 10 ms.
    setType (shaper, Type::hardClip);
    auto output = dynamics_test::constant (2, 960, 0.1f);
    dynamics_test::processInPlace (shaper, output, 64);

    // The first sample has already moved by one step of 480, so sample 479 is the first to reach
    // the target.
    auto glide = [] (float from, float to, int i) { return from + (to - from) * (float) juce::jmin (i + 1, 480) / 480.0f; };
    for (int i : { 0, 100, 479, 959 })
    {
        const auto wet = glide (1.0f, 0.3f, i);
        // The curve sits between the two gains. Once settled, 0.1 x 4 = 0.4 passes the clipper,
        // the post-gain makes it 3.2, and the mix gives 3.2 x 0.3 + 0.1 x 0.7 = 1.03.
        const auto expected = 0.1f * glide (1.0f, 4.0f, i) * glide (1.0f, 8.0f, i) * wet + (1.0f - wet) * 0.1f;
        EXPECT_NEAR (output.getSample (0, i), expected, 1.0e-4f) << i;
        EXPECT_NEAR (output.getSample (1, i), expected, 1.0e-4f) << i;
    }
}

TEST (Waveshaper, DryMixPassesTheInputWhileTheGlidesGoOn)
{
    lyfx::Waveshaper shaper;
    setType (shaper, Type::tanh);
    effects_test::set (shaper.getPreGainParameter(), 10.0f);
    // Set before prepareToPlay, so the shaper starts fully dry instead of gliding there.
    effects_test::set (shaper.getWetMixParameter(), 0.0f);
    shaper.prepareToPlay (rate, 64);

    effects_test::set (shaper.getPreGainParameter(), 1.0f); // glides while nothing of it is heard
    const auto input = effects_test::noise (960);
    EXPECT_EQ (testing_support::maxDifference (effects_test::runInBlocks (shaper, input, 64), input), 0.0f);

    // The pre-gain glide ran during the dry stretch: fading the curve back in, it already
    // sees the new gain (halfway through the fade: half the curve, half the input).
    effects_test::set (shaper.getWetMixParameter(), 1.0f);
    auto output = dynamics_test::constant (2, 480, 0.5f);
    dynamics_test::processInPlace (shaper, output, 64);
    // Sample 239 is step 240 of 480. Had the pre-gain waited at 10 and glided only now, it would
    // stand at 5.5 here and the result would be about 0.5 instead of 0.44.
    EXPECT_NEAR (output.getSample (0, 239), 0.5f * std::tanh (1.0f) / 2.0f + 0.5f * 0.5f, 1.0e-4f);
}
