// The waveshaper's and the compressor's developer views: the curves they draw from known
// parameter values at 1x and 2x, the threshold line, the grid labels, and the repaints that
// parameter changes cause on the message thread and on other threads.

#include <gtest/gtest.h>

#include "ViewTestSupport.h"
#include "dsp/core/Parameters.h"
#include "dsp/effects/Compressor.h"
#include "dsp/effects/VolumeMeter.h"
#include "dsp/effects/Waveshaper.h"
#include "dsp/views/CompressorView.h"
#include "dsp/views/VolumeMeterEditor.h"
#include "dsp/views/WaveshaperView.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <thread>
#include <typeinfo>

using namespace view_testing;
using lyfx::Compressor;
using lyfx::Waveshaper;
using testing_support::paintAt;

namespace
{
/** Checks that the stroke in column `x` of the image (physical pixels) lies where `expectedY`
    (a function of the square's x, in design pixels) puts it over that column. Columns where the
    curve runs along an edge of the square are skipped. */
void expectCurveAt (const juce::Image& image, float scale, int x, float side, const std::function<float (float)>& expectedY,
                    const juce::String& what)
{
    // A steep curve crosses many rows within one pixel column, so the expected height is sampled
    // at five points, from the column's left edge to its right edge. `low` and `high` end up as
    // the smallest and largest y, with y growing downwards.
    auto low = expectedY ((float) x / scale), high = low;
    for (int step = 1; step <= 4; ++step)
    {
        const auto y = expectedY (((float) x + (float) step / 4.0f) / scale);
        low = juce::jmin (low, y);
        high = juce::jmax (high, y);
    }
    // The margin is in design pixels, and a single sample closer than 2 to the top or bottom is
    // enough to skip the column.
    if (low < 2.0f || high > side - 2.0f)
        return;

    const auto rows = curveRows (image, x);
    ASSERT_FALSE (rows.empty()) << what << ", column " << x;
    // Row r covers the span from r to r + 1, so the first row is judged by its lower edge and the
    // last by its upper edge, with 1.5 physical pixels to spare. A flat curve at y = 100 painted
    // at 2x may therefore occupy rows 198 to 201 only.
    EXPECT_GE ((float) rows.front() + 1.0f, low * scale - 1.5f) << what << ", column " << x;
    EXPECT_LE ((float) rows.back(), high * scale + 1.5f) << what << ", column " << x;
}

// Works out the shaper's output from formulas kept here, without calling the waveshaper, so the
// drawn curve is compared with an independent result. The caller applies the pre and post gains.
float reference (Waveshaper::Type type, float shape, float x)
{
    const auto a = juce::jlimit (0.0f, 1.0f, shape);
    switch (type)
    {
        case Waveshaper::Type::hardClip: return juce::jlimit (-a, a, x);
        case Waveshaper::Type::cubic:
        {
            // k is the level at which the cubic flattens: 2/3 at shape 0 and 1 at shape 1. At x =
            // 1 the polynomial gives 1 - (1 - k) = k, so it meets the flat parts without a step.
            // At shape 1 the cubic term vanishes and a hard clip at 1 remains.
            const auto k = a / 3.0f + 2.0f / 3.0f;
            return x > 1.0f ? k : (x < -1.0f ? -k : x - (1.0f - k) * x * x * x);
        }
        case Waveshaper::Type::arctan:
        {
            // The added 0.01 keeps k above zero at shape 0, where the division would otherwise be
            // 0 / 0. Dividing by k gives the curve a slope of 1 at the origin whatever the shape.
            const auto k = 3.1315928f * a + 0.01f;
            return std::atan (k * x) / k;
        }
        case Waveshaper::Type::tanh:
        {
            const auto k = 1.99f * a + 0.01f;
            return std::tanh (k * x) / k;
        }
        case Waveshaper::Type::off: break;
    }
    return x;
}

// Green has to lead both other channels, which rules out the grey grid (all channels equal) and
// the pink curve (red above green).
bool isThresholdLine (juce::Colour c) { return c.getGreen() > c.getRed() + 20 && c.getGreen() > c.getBlue() + 40; }
} // namespace

TEST (NodeViews, EachNodeCreatesItsViewAtItsSize)
{
    lyfx::VolumeMeter meter;
    Waveshaper waveshaper;
    Compressor compressor;
    struct Case { lyfx::Processor& node; const std::type_info& type; juce::Rectangle<int> bounds; };
    for (const auto& c : { Case { meter, typeid (lyfx::VolumeMeterEditor), { 200, 55 } },
                           Case { waveshaper, typeid (lyfx::WaveshaperView), { 200, 200 } },
                           Case { compressor, typeid (lyfx::CompressorView), { 250, 250 } } })
    {
        const auto view = c.node.createView();
        ASSERT_NE (view, nullptr);
        // Applied to a reference to a polymorphic object, `typeid` yields the dynamic type, so the
        // comparison below sees the concrete view class and not the component base.
        const auto& component = *view;
        EXPECT_EQ (typeid (component), c.type);
        EXPECT_EQ (view->getBounds(), c.bounds);
    }
}

TEST (NodeViews, GridLabelsAreDecibelsWithOneDecimal)
{
    struct Case { float level; const char* text; };
    // The sign of the level is ignored, so -1 reads like 1. The others follow 20 * log10 (level):
    // 0.5 gives -6.02 and 2 gives +6.02, each rounded to one decimal.
    for (const auto& c : { Case { 1.0f, "+0.0 dB" }, Case { -1.0f, "+0.0 dB" }, Case { 0.0001f, "-80.0 dB" },
                           Case { 0.5f, "-6.0 dB" }, Case { 2.0f, "+6.0 dB" } })
        EXPECT_EQ (lyfx::views::levelLabel (c.level), c.text) << c.level;
    EXPECT_EQ (lyfx::views::levelLabel (0.0f), "-" + lyfx::infinitySign + " dB");
}

TEST (WaveshaperView, DrawsTheTransferCurveOfEveryTypeWithItsGains)
{
    struct Case { Waveshaper::Type type; float shape, pre, post; };
    const Case cases[] = {
        { Waveshaper::Type::off, 0.3f, 4.0f, 0.25f }, // both gains count as 1: the diagonal
        { Waveshaper::Type::hardClip, 0.5f, 1.0f, 1.0f }, // flat at +-0.5 outside the centre third
        { Waveshaper::Type::cubic, 0.0f, 1.5f, 1.0f },
        { Waveshaper::Type::cubic, 1.0f, 1.0f, 1.2f },
        { Waveshaper::Type::arctan, 1.0f, 1.0f, 1.0f },
        { Waveshaper::Type::arctan, 0.2f, 2.0f, 0.5f },
        { Waveshaper::Type::tanh, 0.5f, 2.0f, 0.7f },
        { Waveshaper::Type::tanh, 0.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        Waveshaper waveshaper;
        lyfx::setParameterValue (waveshaper.getTypeParameter(), (float) c.type);
        lyfx::setParameterValue (waveshaper.getShapeParameter(), c.shape);
        lyfx::setParameterValue (waveshaper.getPreGainParameter(), c.pre);
        lyfx::setParameterValue (waveshaper.getPostGainParameter(), c.post);
        // The gains are read back so that the expected curve uses the values the parameters
        // actually hold.
        const auto pre = waveshaper.getPreGainParameter().get(), post = waveshaper.getPostGainParameter().get();
        const auto off = c.type == Waveshaper::Type::off;

        auto view = waveshaper.createView();
        const auto s = 200.0f;
        // The square spans -1.5 to 1.5 on both axes, with output 1.5 at the top. For the hard clip
        // at shape 0.5, x = 200 is input 1.5, which clips to 0.5 and lands at y = (1.5 - 0.5) *
        // 200 / 3, about 66.7.
        const auto expectedY = [&] (float x)
        {
            const auto y = reference (c.type, c.shape, (3.0f * x / s - 1.5f) * (off ? 1.0f : pre));
            return juce::jlimit (0.0f, s, (1.5f - y * (off ? 1.0f : post)) * s / 3.0f);
        };
        const auto what = waveshaper.getTypeParameter().getCurrentChoiceName() + " shape " + juce::String (c.shape);
        for (const auto scale : scales)
        {
            const auto image = paintAt (*view, scale);
            for (int x = 3; x < (int) (s * scale) - 3; x += 7)
                expectCurveAt (image, scale, x, s, expectedY, what + " at " + juce::String (scale) + "x");
        }
    }
}

TEST (WaveshaperView, HardClipAtHalfShapeIsFlatOutsideTheCentreThird)
{
    Waveshaper waveshaper;
    lyfx::setParameterValue (waveshaper.getTypeParameter(), (float) Waveshaper::Type::hardClip);
    lyfx::setParameterValue (waveshaper.getShapeParameter(), 0.5f);
    lyfx::WaveshaperView view (waveshaper);
    view.setSize (300, 240); // the curve's square is the centred 240 x 240

    const auto image = paintAt (view);
    // One unit is 240 / 3 = 80 pixels here, so output -0.5 lies at row (1.5 + 0.5) * 80 = 160 and
    // output 0.5 at row 80. The centre third covers 80 to 160 within the square; the four columns,
    // at 10, 70, 170 and 230 after the offset of 30, all lie outside it.
    for (const auto& [x, row] : { std::pair { 30 + 10, 160 }, std::pair { 30 + 70, 160 }, std::pair { 30 + 170, 80 },
                                  std::pair { 30 + 230, 80 } })
    {
        const auto rows = curveRows (image, x);
        ASSERT_FALSE (rows.empty()) << x;
        EXPECT_LE (std::abs (rows.front() - row), 1) << x;
        EXPECT_LE (std::abs (rows.back() - row), 1) << x;
    }
    // Nothing is drawn beside the square but its background.
    EXPECT_EQ (countPixels (image, { 0, 0, 29, 240 }, isPinkish), 0);
}

TEST (CompressorView, DrawsTheStaticCurveWithMakeUpGainAndTheThreshold)
{
    struct Case { float threshold, ratio, knee, gain; };
    const Case cases[] = {
        { -6.0f, 4.0f, 0.0f, 0.0f },  { -20.0f, 4.0f, 12.0f, 0.0f }, { -40.0f, 10.0f, 0.0f, 6.0f },
        { -60.0f, 2.0f, 24.0f, -6.0f }, { -30.0f, 50.0f, 40.0f, 12.0f }, { -80.0f, 1.0f, 0.0f, 0.0f },
    };

    // The axis runs from -80 dB (0.0001) to +12 dB (about 3.981), both as linear levels.
    const auto axis = lyfx::CompressorView::levelAxis();
    EXPECT_FLOAT_EQ (axis.start, 0.0001f);
    EXPECT_NEAR (axis.end, 3.98107f, 1.0e-4f);

    for (const auto& c : cases)
    {
        Compressor compressor;
        lyfx::setParameterValue (compressor.getThresholdParameter(), c.threshold);
        lyfx::setParameterValue (compressor.getRatioParameter(), c.ratio);
        lyfx::setParameterValue (compressor.getKneeParameter(), c.knee);
        lyfx::setParameterValue (compressor.getGainParameter(), c.gain);
        const auto t = compressor.getThresholdParameter().get(), r = compressor.getRatioParameter().get(),
                   w = compressor.getKneeParameter().get(), makeup = std::pow (10.0f, compressor.getGainParameter().get() / 20.0f);

        // The static curve written out from its definition.
        const auto gainFor = [&] (float level)
        {
            // With knee 0 one of the next two comparisons must hold, so the division by w in the
            // last formula is never reached with w = 0.
            const auto decibels = 20.0f * std::log10 (level);
            if (decibels <= t - w / 2.0f)
                return 1.0f;
            if (decibels >= t + w / 2.0f)
                return std::pow (level / std::pow (10.0f, t / 20.0f), 1.0f / r - 1.0f);
            // Inside the knee the reduction grows with the square of the distance from its lower
            // end. For threshold -20, ratio 4 and knee 12, an input of -20 dB gives over = 6 and
            // -0.75 * 36 / 24 = -1.125 dB. At the upper end, over = 12 gives -4.5 dB, the same as
            // the straight part's -0.75 * 6, so the pieces join.
            const auto over = decibels - t + w / 2.0f;
            return std::pow (10.0f, (1.0f / r - 1.0f) * over * over / (2.0f * w) / 20.0f);
        };
        const auto s = 250.0f;
        const auto expectedY = [&] (float x)
        {
            // The pixel is turned into a linear input level; the output is clamped to the axis
            // because make-up gain can push it past either end.
            const auto input = axis.convertFrom0to1 (x / s);
            const auto output = juce::jlimit (axis.start, axis.end, gainFor (input) * input * makeup);
            return (1.0f - axis.convertTo0to1 (output)) * s;
        };

        auto view = compressor.createView();
        const auto what = juce::String (t) + " dB, " + juce::String (r) + ":1, knee " + juce::String (w) + ", gain " + juce::String (c.gain);
        for (const auto scale : scales)
        {
            const auto image = paintAt (*view, scale);
            for (int x = 3; x < (int) (s * scale) - 3; x += 5)
                expectCurveAt (image, scale, x, s, expectedY, what + " at " + juce::String (scale) + "x");

            // The dashed threshold: dashes of 8 design pixels, 8 apart, from the top.
            const auto lineX = s * axis.convertTo0to1 (std::pow (10.0f, t / 20.0f));
            // Every column is sorted by the distance of its centre from the expected line, 1.5
            // pixels at 1x and 2.5 at 2x. Any threshold-coloured pixel beyond that fails the test.
            int beside = 0, onLine = 0;
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto count = countPixels (image, { x, 0, 1, image.getHeight() }, isThresholdLine);
                (std::abs ((float) x + 0.5f - lineX * scale) <= scale + 0.5f ? onLine : beside) += count;
            }
            EXPECT_EQ (beside, 0) << what;
            EXPECT_GT (onLine, 0) << what;
            // A threshold of -80 dB puts the line on the left edge, so the column is limited to
            // the image.
            const auto column = juce::jlimit (0, image.getWidth() - 1, juce::roundToInt (lineX * scale - 0.5f));
            // Rows 4 and 12 in design pixels are the middles of the first dash (0 to 8) and the
            // first gap (8 to 16).
            EXPECT_TRUE (isThresholdLine (image.getPixelAt (column, juce::roundToInt (4 * scale)))) << what << " a dash";
            EXPECT_FALSE (isThresholdLine (image.getPixelAt (column, juce::roundToInt (12 * scale)))) << what << " a gap";
        }
    }
}

TEST (CurveViews, RepaintAtOnceOnTheMessageThreadAndLaterForChangesFromOtherThreads)
{
    Waveshaper waveshaper;
    Compressor compressor;
    struct Case { lyfx::Processor& node; juce::RangedAudioParameter& parameter; };
    for (const auto& c : { Case { waveshaper, waveshaper.getShapeParameter() }, Case { compressor, compressor.getRatioParameter() } })
    {
        auto view = c.node.createView();
        // The counter starts at zero after it is installed, so repaints caused by setting up the
        // view are not counted.
        auto& repaints = countRepaints (*view);

        c.parameter.setValueNotifyingHost (0.25f);
        EXPECT_EQ (repaints.count, 1);

        // Joining before the check ensures the change has been delivered, while this thread has
        // not yet run its message loop; a count that already moved would mean a repaint from the
        // wrong thread.
        std::thread automation ([&] { c.parameter.setValueNotifyingHost (0.75f); });
        automation.join();
        EXPECT_EQ (repaints.count, 1) << "nothing repaints on the automating thread";
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return repaints.count == 2; }));
        EXPECT_FALSE (repaints.offMessageThread);

        // Running the loop further gives a surplus repaint time to show up.
        testing_support::pumpMessages (80);
        EXPECT_EQ (repaints.count, 2) << "one change, one repaint";

        // The view owns the counter, so `repaints` dangles from here on and must not be read
        // again.
        view.reset();
        c.parameter.setValueNotifyingHost (0.5f); // the view is gone and no longer listens
    }
}
