#include <gtest/gtest.h>

#include "dsp/effects/FastMath.h"
#include "dsp/effects/LagrangeRing.h"

#include <functional>

namespace fm = lyfx::fastmath;

namespace
{
/** The largest error of `fast` against `exact` (in double) over a logarithmic sweep of inputs of
    both signs from `smallest` to `largest`, relative to the exact value or to 1 + its magnitude. */
double largestError (const std::function<float (float)>& fast, const std::function<double (double)>& exact, double smallest,
                     double largest, bool bothSigns, bool relative)
{
    double worst = 0.0;
    const auto steps = 200000;
    for (int i = 0; i <= steps; ++i)
    {
        const auto x = (float) (smallest * std::pow (largest / smallest, (double) i / steps));
        for (const auto value : { x, -x })
        {
            const auto reference = exact ((double) value);
            const auto error = std::abs ((double) fast (value) - reference);
            worst = std::max (worst, error / (relative ? std::abs (reference) : 1.0 + std::abs (reference)));
            if (! bothSigns)
                break;
        }
    }
    return worst;
}
} // namespace

TEST (FastMath, ErrorsStayNearFloatRounding)
{
    struct Case
    {
        const char* name;
        std::function<float (float)> fast;
        std::function<double (double)> exact;
        double smallest, largest;
        bool bothSigns, relative;
        double bound;
    };
    const Case cases[] = {
        { "exp2", [] (float x) { return fm::exp2 (x); }, [] (double x) { return std::exp2 (x); }, 1.0e-6, 126.0, true, true, 2.0e-7 },
        { "log2", [] (float x) { return fm::log2 (x); }, [] (double x) { return std::log2 (x); }, 1.0e-37, 1.0e37, false, false, 2.0e-7 },
        { "tanh", [] (float x) { return fm::tanh (x); }, [] (double x) { return std::tanh (x); }, 1.0e-8, 50.0, true, true, 3.0e-7 },
        { "atan", [] (float x) { return fm::atan (x); }, [] (double x) { return std::atan (x); }, 1.0e-8, 1.0e8, true, true, 3.0e-7 },
        { "sin", [] (float x) { float s, c; fm::sinCosQuarter (x, s, c); return s; }, [] (double x) { return std::sin (x); }, 1.0e-6, 1.5707963, false, false, 2.0e-7 },
        { "cos", [] (float x) { float s, c; fm::sinCosQuarter (x, s, c); return c; }, [] (double x) { return std::cos (x); }, 1.0e-6, 1.5707963, false, false, 2.0e-7 },
        { "decibels", [] (float x) { return fm::decibelsToGain (x); }, [] (double x) { return std::pow (10.0, x / 20.0); }, 1.0e-3, 100.0, true, true, 1.0e-6 },
        { "gain to decibels", [] (float x) { return fm::gainToDecibels (x); }, [] (double x) { return 20.0 * std::log10 (x); }, 1.0e-5, 1.0e5, false, false, 1.0e-6 },
        // The compressor's curve: (level / threshold)^(1 / ratio - 1) up to 100 dB over the
        // threshold, for ratios 1.25:1 and 50:1.
        { "pow, exponent -0.2", [] (float x) { return fm::exp2 (-0.2f * fm::log2 (x)); }, [] (double x) { return std::pow (x, -0.2); }, 1.0, 1.0e5, false, true, 1.0e-6 },
        { "pow, exponent -0.98", [] (float x) { return fm::exp2 (-0.98f * fm::log2 (x)); }, [] (double x) { return std::pow (x, -0.98); }, 1.0, 1.0e5, false, true, 3.0e-6 },
    };

    for (const auto& c : cases)
    {
        const auto error = largestError (c.fast, c.exact, c.smallest, c.largest, c.bothSigns, c.relative);
        EXPECT_LT (error, c.bound) << c.name;
        std::cout << c.name << ": largest " << (c.relative ? "relative" : "scaled absolute") << " error " << error << std::endl;
    }

    EXPECT_EQ (fm::tanh (20.0f), 1.0f);
    EXPECT_EQ (fm::tanh (-1.0e30f), -1.0f);
    EXPECT_EQ (fm::tanh (0.0f), 0.0f);
    EXPECT_NEAR (fm::gainToDecibels (0.5f), -6.0206, 1.0e-5);
}

TEST (FastMath, BlocksAndSingleValuesAgree)
{
    std::array<float, 37> block, copy;
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = copy[i] = (float) ((int) i - 18) * 0.37f;
    fm::applyInPlace (block.data(), (int) block.size(), [] (auto x) { return fm::tanh (x); });
    for (size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ (block[i], fm::tanh (copy[i])) << i;
}

TEST (LagrangeRing, ReadsWhatJuceDelayLineReads)
{
    // The same pushes, reads and steps through both; every read must match exactly.
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> reference (700);
    lyfx::LagrangeRing ring;
    ring.setMaximumDelayInSamples (700);
    reference.prepare ({ 48000.0, 64, 2 });
    ring.prepare ({ 48000.0, 64, 2 });

    juce::Random random (3);
    for (int n = 0; n < 5000; ++n)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto x = random.nextFloat() - 0.5f;
            reference.pushSample (c, x);
            ring.pushSample (c, x);

            // 17.5 and 19.5 share a fraction, so the moving tap keeps its weights there.
            const float delays[] = { 0.0f, 0.25f, 1.0f, 17.0f, 17.5f, 19.5f, 699.0f, 800.0f, random.nextFloat() * 700.0f };
            lyfx::LagrangeRing::TapSet set;
            ring.tapsFor (delays, (int) std::size (delays), set);
            lyfx::LagrangeRing::Tap moving;
            for (int k = 0; k < (int) std::size (delays); ++k)
            {
                const auto expected = reference.popSample (c, delays[k], false);
                ASSERT_EQ (ring.popSample (c, delays[k], false), expected) << delays[k];
                ASSERT_EQ (ring.read (c, set, k), expected) << delays[k];
                ring.retarget (moving, delays[k]);
                ASSERT_EQ (ring.read (c, moving), expected) << delays[k];
            }
            reference.popSample (c, -1.0f, true);
            ring.advance (c);
        }
    }
}
