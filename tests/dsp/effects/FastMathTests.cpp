/*
 * Measures fast single-precision math functions and a Lagrange-interpolated delay ring against
 * slower references. The functions are swept against the double-precision standard library with an
 * error bound for each, then their block forms are compared with single calls. The ring is fed the
 * same samples as JUCE's delay line, and then a second ring that takes whole runs is compared with
 * one that steps sample by sample. The order in the ring tests matters: push, read as often as
 * needed, then advance.
 */
#include <gtest/gtest.h>

#include "dsp/effects/FastMath.h"
#include "dsp/effects/LagrangeRing.h"

#include <functional>

// The eight-wide forms are only ever inlined into code compiled for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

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
        // Inputs are spaced by equal ratios, so every decade gets the same number of points: 1e-8
        // to 1e8 spans 16 decades with 12500 steps in each. `smallest` must be above zero for the
        // ratio to exist.
        const auto x = (float) (smallest * std::pow (largest / smallest, (double) i / steps));
        for (const auto value : { x, -x })
        {
            // The reference takes the already rounded float, so rounding `x` itself is not counted
            // as an error of the function.
            const auto reference = exact ((double) value);
            const auto error = std::abs ((double) fast (value) - reference);
            // Dividing by 1 + magnitude acts as an absolute error near zero and a relative one for
            // large results: at 100 dB a bound of 1e-6 allows about 1e-4 dB.
            worst = std::max (worst, error / (relative ? std::abs (reference) : 1.0 + std::abs (reference)));
            // Positive inputs come first in the pair, so leaving here skips the negative one, for
            // which a logarithm has no value.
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
        // Limit on the value from largestError, so its meaning depends on `relative`. Half a unit
        // in the last place of a float near 1 is about 6e-8, which makes 2.0e-7 a little over
        // three of those.
        double bound;
    };
    // Relative error suits results that stay away from zero or shrink along with the input. The
    // logarithms cross zero at 1 and the cosine nearly vanishes at the end of its quarter, where a
    // relative error would explode, so they use the scaled one. The exp2 range stops at 126
    // because 2^-126 is the smallest normal float.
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

    // Saturation has to be exact, not merely within the bound, and -1e30 lies far outside the
    // sweep. Zero needs its own check because a logarithmic sweep cannot reach it.
    EXPECT_EQ (fm::tanh (20.0f), 1.0f);
    EXPECT_EQ (fm::tanh (-1.0e30f), -1.0f);
    EXPECT_EQ (fm::tanh (0.0f), 0.0f);
    EXPECT_NEAR (fm::gainToDecibels (0.5f), -6.0206, 1.0e-5);
}

TEST (FastMath, BlocksAndSingleValuesAgree)
{
    // 37 is a multiple of neither four nor eight (9 * 4 + 1, 4 * 8 + 5), so a remainder is left
    // after the full vectors. `copy` keeps the inputs, which the in-place call overwrites.
    std::array<float, 37> block, copy;
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = copy[i] = (float) ((int) i - 18) * 0.37f;
    fm::applyInPlace (block.data(), (int) block.size(), [] (auto x) { return fm::tanh (x); });
    for (size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ (block[i], fm::tanh (copy[i])) << i;

   #if HALVANE_FAST_MATH_AVX2
    // Running AVX2 instructions on a processor without them would crash the test program, so the
    // support is checked at run time as well as at compile time.
    if (fm::useAvx2())
    {
        // The eight-wide forms give the floats of the four-wide ones.
        for (const auto scale : { 0.37f, 31.0f, 0.004f })
        {
            // The three scales give inputs up to about 6.7, 558 and 0.07 in magnitude: the curved
            // part, deep saturation and the nearly linear part around zero.
            std::array<float, 37> tanhWide, atanWide;
            for (size_t i = 0; i < block.size(); ++i)
                tanhWide[i] = atanWide[i] = (float) ((int) i - 18) * scale;
            fm::applyInPlaceWide (tanhWide.data(), (int) block.size(), [] (auto x) __attribute__ ((always_inline)) { return fm::tanh (x); });
            fm::applyInPlaceWide (atanWide.data(), (int) block.size(), [] (auto x) __attribute__ ((always_inline)) { return fm::atan (x); });
            for (size_t i = 0; i < block.size(); ++i)
            {
                // Rebuilds the input with the expression that filled the arrays, since those now
                // hold results. Equal floats are required, so moving between the forms cannot
                // change the output.
                const auto x = (float) ((int) i - 18) * scale;
                EXPECT_EQ (tanhWide[i], fm::tanh (x)) << x;
                EXPECT_EQ (atanWide[i], fm::atan (x)) << x;
            }
        }
    }
   #endif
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
    // 5000 samples pass through a 700-sample delay, so both buffers wrap several times. The
    // earliest reads reach back to before the first push.
    for (int n = 0; n < 5000; ++n)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto x = random.nextFloat() - 0.5f;
            reference.pushSample (c, x);
            ring.pushSample (c, x);

            // 17.5 and 19.5 share a fraction, so the moving tap keeps its weights there.
            const float delays[] = { 0.0f, 0.25f, 1.0f, 17.0f, 17.5f, 19.5f, 699.0f, 800.0f, random.nextFloat() * 700.0f };
            // One tap is moved through all the delays in turn, so a retarget that wrongly kept the
            // weights of the previous delay would show up in the next read.
            lyfx::LagrangeRing::Tap moving;
            for (int k = 0; k < (int) std::size (delays); ++k)
            {
                // Passing false leaves the read position alone, so all nine delays are read from
                // the same moment.
                const auto expected = reference.popSample (c, delays[k], false);
                ASSERT_EQ (ring.popSample (c, delays[k], false), expected) << delays[k];
                ring.retarget (moving, delays[k]);
                ASSERT_EQ (ring.read (c, moving), expected) << delays[k];
            }
            // A negative delay makes JUCE's line keep its current one; the call is here for its
            // `true`, which steps the read position once per pushed sample, as advance does for
            // the ring.
            reference.popSample (c, -1.0f, true);
            ring.advance (c);
        }
    }
}

TEST (LagrangeRing, RunsPushedAheadReadAsSampleBySample)
{
    // A small ring, so runs wrap around its end (inside long runs too); one ring steps sample by sample, the other
    // takes whole runs and reads them back at stepped positions.
    constexpr int longest = 160; // above the backwards heads' longest delay (2 * 40 + 4)
    lyfx::LagrangeRing single, runs;
    for (auto* ring : { &single, &runs })
    {
        ring->setMaximumDelayInSamples (longest);
        ring->prepare ({ 48000.0, 16, 2 });
    }

    juce::Random random (5);
    const int lengths[] = { 1, 5, 13, 4, 7, 16, 3, 40, 29 }; // the long ones also eight at a time
    // These taps are made by `single` but also used to read `runs`, so a tap must hold nothing
    // that depends on the ring's current position. Both rings are prepared alike.
    const auto fractional = single.tapFor (12.7f), whole = single.tapFor (9.0f);
    // Heads moving backwards at twice the speed: their delay grows by two samples a sample.
    const auto backwardsFractional = single.tapFor (3.25f), backwardsWhole = single.tapFor (4.0f);
    for (int run = 0; run < 400; ++run)
    {
        const auto n = lengths[run % (int) std::size (lengths)];
        for (int c = 0; c < 2; ++c)
        {
            // The arrays hold 48 values for runs of at most 40. The three spare zeroed delays keep
            // a four-wide load inside the array, and lanes past the run get a defined value.
            float input[48], delays[48 + 3] {}, expected[48], expectedFractional[48], expectedWhole[48];
            float expectedBackwards[48], expectedBackwardsWhole[48];
            for (int i = 0; i < n; ++i)
            {
                input[i] = random.nextFloat() - 0.5f;
                // Every third delay jumps; the others drift slowly, so both kinds of four-sample read run.
                delays[i] = i % 3 == 0 ? random.nextFloat() * 24.0f : 10.3f + 0.01f * (float) (run % 50) + 0.001f * (float) i;
                single.pushSample (c, input[i]);
                expected[i] = single.read (c, single.tapFor (delays[i]));
                expectedFractional[i] = single.read (c, fractional);
                expectedWhole[i] = single.read (c, whole);
                expectedBackwards[i] = single.read (c, single.tapFor (3.25f + 2.0f * (float) i));
                expectedBackwardsWhole[i] = single.read (c, single.tapFor (4.0f + 2.0f * (float) i));
                single.advance (c);
            }

            // The whole run is written before anything is read, yet read i must give what `single`
            // gave when just i + 1 samples of the run had been pushed.
            runs.pushSamples (c, input, n);
            float fractionalRun[48], wholeRun[48], backwardsRun[48], backwardsWholeRun[48];
            runs.readRun (c, fractional, fractionalRun, n);
            runs.readRun (c, whole, wholeRun, n);
            runs.readBackwardsRun (c, backwardsFractional, backwardsRun, n);
            runs.readBackwardsRun (c, backwardsWhole, backwardsWholeRun, n);
           #if HALVANE_LAGRANGE_SSE2
            const lyfx::LagrangeRing::FourReader reader (runs, c);
           #endif
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (runs.readAhead (c, i, delays[i]), expected[i]) << "run " << run << ", sample " << i;
                ASSERT_EQ (fractionalRun[i], expectedFractional[i]) << "run " << run << ", sample " << i;
                ASSERT_EQ (wholeRun[i], expectedWhole[i]) << "run " << run << ", sample " << i;
                ASSERT_EQ (backwardsRun[i], expectedBackwards[i]) << "run " << run << ", sample " << i;
                ASSERT_EQ (backwardsWholeRun[i], expectedBackwardsWhole[i]) << "run " << run << ", sample " << i;
               #if HALVANE_LAGRANGE_SSE2
                // Four delays are read at once from every fourth sample. With n = 29 the last load
                // starts at 28, and its lanes 1 to 3 lie past the run, so the loop below leaves
                // them unchecked.
                if (i % 4 == 0)
                {
                    // _mm_store_ps needs a 16-byte aligned target; the delays are loaded with the
                    // unaligned form instead.
                    alignas (16) float lanes[4];
                    _mm_store_ps (lanes, reader.read (i, _mm_loadu_ps (delays + i)));
                    for (int q = 0; q < 4 && i + q < n; ++q)
                        ASSERT_NEAR (lanes[q], expected[i + q], 1.0e-6f) << "run " << run << ", sample " << i + q;
                }
               #endif
            }
            // Has to follow all reads of the run, because they count from the position before it.
            // Afterwards both rings stand at the same sample again.
            runs.advance (c, n);
        }
    }
}
