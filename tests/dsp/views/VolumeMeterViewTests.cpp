// The volume meter's developer view: its bars at known levels, the 6 dB ticks, the markers,
// the red field of an invalid scale, the decibel readout under the mouse, and the polling.

#include <gtest/gtest.h>

#include "ViewTestSupport.h"
#include "dsp/core/Parameters.h"
#include "dsp/effects/VolumeMeter.h"
#include "dsp/views/VolumeMeterEditor.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <set>

using namespace view_testing;
using lyfx::VolumeMeter;
using testing_support::paintAt;

namespace
{
const juce::Colour levelGreen (0xFF006400u), invalidRed (0xFF8B0000u), markerYellow (0xFFFFFF00u);
// An alpha of 0x66 is 40 percent, which over black gives a grey of about 102. Only ticks on an
// unlit part of the bar match it; over the green level the blend differs.
const juce::Colour tickGrey = juce::Colours::black.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x66));

// Two readings never differ, so the meter sees no time pass between calls.
juce::uint32 stoppedClock() { return 1000; }

/** A prepared meter whose clock stands still, so its levels stay where the last block left them. */
std::unique_ptr<VolumeMeter> makeMeter (std::vector<VolumeMeter::CurvePoint> curve = {})
{
    auto meter = std::make_unique<VolumeMeter> (VolumeMeter::samples, std::move (curve));
    meter->setMillisecondClock (stoppedClock);
    meter->prepareToPlay (48000.0, 64);
    return meter;
}

/** One block that leaves the channels at these display positions. */
void showLevels (VolumeMeter& meter, float left, float right)
{
    // Each channel is filled with one constant value, the level that the meter itself assigns to
    // the wanted bar position, so nothing within the block can move the bar elsewhere.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), meter.displayToLevel (left), 64);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), meter.displayToLevel (right), 64);
    juce::MidiBuffer midi;
    meter.processBlock (buffer, midi);
}

void showTicks (VolumeMeter& meter, bool on) { lyfx::setParameterValue (meter.getShowMarkersParameter(), on ? 1.0f : 0.0f); }

bool isGreen (juce::Colour c) { return near (c, levelGreen); }
// All three channels must be high, which excludes the yellow markers, whose blue is 0, and the
// darker edges of smoothed letters.
bool isWhite (juce::Colour c) { return c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230; }

/** The columns of one row whose colour is near `colour`. */
std::set<int> columnsNear (const juce::Image& image, int row, juce::Colour colour, int tolerance = 8)
{
    // Returning the exact columns lets callers compare sets, so a missing line, an extra one and a
    // wrong width all fail.
    std::set<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        if (near (image.getPixelAt (x, row), colour, tolerance))
            columns.insert (x);
    return columns;
}

// Builds an event by hand, without moving the real pointer. The height is fixed at 10 and no
// button is held, so only x varies between calls.
juce::MouseEvent mouseAt (juce::Component& c, float x)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at { x, 10.0f };
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, at, now, 1,
                             false);
}
} // namespace

TEST (VolumeMeterView, BarsFillToTheLevelOfTheirChannelAtEveryScale)
{
    struct Case { float left, right; };
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { 0.5f, 0.25f }, Case { 1.0f, 0.0f } })
    {
        auto meter = makeMeter();
        // Ticks would cut into the green and spoil the column count below.
        showTicks (*meter, false);
        showLevels (*meter, c.left, c.right);
        auto view = meter->createView();
        ASSERT_NE (dynamic_cast<lyfx::VolumeMeterEditor*> (view.get()), nullptr);

        for (const auto scale : scales)
        {
            const auto image = paintAt (*view, scale);
            const auto w = (float) image.getWidth();
            const auto rowOf = [&] (int y) { return juce::roundToInt ((float) y * scale); };
            // At the default height of 55 the bars cover rows 0 to 25 and 30 to 55, so 12 and 42
            // run through their middles and 27 through the gap. On the 200-pixel width a level of
            // 0.25 must give 50 green columns at 1x and 100 at 2x, give or take one.
            for (const auto& [row, level] : { std::pair { rowOf (12), c.left }, std::pair { rowOf (42), c.right } })
            {
                const auto green = (int) columnsNear (image, row, levelGreen).size();
                EXPECT_NEAR (green, w * level, 1.0f) << "level " << level << " at " << scale << "x";
            }
            // The gap between the bars shows the window background.
            const auto gap = image.getPixelAt (image.getWidth() / 2, rowOf (27));
            EXPECT_TRUE (near (gap, view->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId))) << scale;
        }
    }
}

TEST (VolumeMeterView, EditorSplitsItsHeightIntoTwoBarsWithAGap)
{
    auto meter = makeMeter();
    lyfx::VolumeMeterEditor editor (*meter);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 200, 55));

    struct Case { int height, top, bottomY, bottom; };
    // In each case `bottomY` plus `bottom` equals the height, so the lower bar ends at the
    // editor's lower edge. Heights of 6 and 3 leave nothing for the bars, whose height must then
    // be 0 and not negative.
    for (const auto& c : { Case { 55, 25, 30, 25 }, Case { 100, 47, 53, 47 }, Case { 20, 7, 13, 7 }, Case { 6, 0, 6, 0 },
                           Case { 3, 0, 3, 0 } })
    {
        editor.setSize (120, c.height);
        EXPECT_EQ (editor.getMeterComponent (0).getBounds(), juce::Rectangle<int> (0, 0, 120, c.top)) << c.height;
        EXPECT_EQ (editor.getMeterComponent (1).getBounds(), juce::Rectangle<int> (0, c.bottomY, 120, c.bottom)) << c.height;
    }
}

TEST (VolumeMeterView, TicksEverySixDecibelsBelowTheTopOfTheScale)
{
    // -60 to 0 dB on the decibel scale: ticks at -60, -54, ..., -6 (0 is the top, not above it).
    auto meter = makeMeter();
    // The parameters take linear levels: 10 to the power -3 is -60 dB, and 1 is 0 dB.
    lyfx::setParameterValue (meter->getMinimumParameter(), std::pow (10.0f, -3.0f));
    lyfx::setParameterValue (meter->getMaximumParameter(), 1.0f);
    lyfx::VolumeMeterComponent view (*meter, 0);

    for (const auto scale : scales)
    {
        const auto image = paintAt (view, scale);
        std::set<int> expected;
        for (int m = -60; m < 0; m += 6)
        {
            // The component is 300 wide, so 6 dB are 30 pixels: -60 stands at 0, -54 at 30 and -6
            // at 270.
            const auto x = juce::roundToInt (300.0f * (float) (m + 60) / 60.0f);
            // A tick is one design pixel wide, which makes two columns at 2x; the one at 30 fills
            // columns 60 and 61.
            for (int i = 0; i < (int) scale; ++i)
                expected.insert (x * (int) scale + i);
        }
        // Row 2 is near the top, clear of the labels at the bottom.
        EXPECT_EQ (columnsNear (image, (int) scale * 2, tickGrey, 12), expected) << scale << "x";
        // Their labels sit at the bottom, right-aligned at each tick.
        EXPECT_GT (countPixels (image, { (int) (scale * 240), (int) (scale * 40), (int) (scale * 30), (int) (scale * 10) },
                                [] (juce::Colour c) { return c.getRed() > 40; }), 0);
    }

    showTicks (*meter, false);
    // The test calls `refresh` itself instead of waiting for the next poll.
    view.refresh();
    EXPECT_TRUE (columnsNear (paintAt (view), 2, tickGrey, 12).empty());
}

TEST (VolumeMeterView, MarkersStandAtTheCustomCurvesPoints)
{
    // Each point pairs a decibel value with a display position, so the markers belong at 0, 0.5
    // and 1 of the 300-pixel width. The last would fall at 300, just outside, and is expected at
    // 299.
    auto meter = makeMeter ({ { -60.0f, 0.0f }, { -20.0f, 0.5f }, { 0.0f, 1.0f } });
    lyfx::VolumeMeterComponent view (*meter, 1);
    for (const auto scale : scales)
    {
        const auto image = paintAt (view, scale);
        std::set<int> expected;
        for (const auto x : { 0, 150, 299 }) // the last one kept inside the bar
            for (int i = 0; i < (int) scale; ++i)
                expected.insert (x * (int) scale + i);
        EXPECT_EQ (columnsNear (image, (int) (scale * 20), markerYellow), expected) << scale << "x";
    }
}

TEST (VolumeMeterView, AnInvalidScaleShowsOnlyTheRedField)
{
    auto meter = makeMeter();
    // The level is set while the scale is still valid, so there is a bar that could show; without
    // it the check for green pixels would prove nothing.
    showLevels (*meter, 0.8f, 0.8f);
    lyfx::setParameterValue (meter->getMinimumParameter(), 1.0f);
    lyfx::setParameterValue (meter->getMaximumParameter(), 0.1f);
    ASSERT_TRUE (meter->hasInvalidRange());

    lyfx::VolumeMeterComponent view (*meter, 0);
    for (const auto scale : scales)
    {
        const auto image = paintAt (view, scale);
        const auto all = image.getBounds();
        const auto text = countPixels (image, all, isWhite);
        EXPECT_GT (text, 0);
        // Red, white, or the edges of the letters between them.
        const auto redOrText = [] (juce::Colour c) { return std::abs (c.getGreen() - c.getBlue()) <= 2 && c.getRed() >= 135; };
        // Blending white into the dark red raises green and blue equally and never lowers red, so
        // every letter edge passes as well. The count must equal the whole area, which leaves no
        // room for a level, tick or marker of another colour.
        EXPECT_EQ (countPixels (image, all, redOrText), all.getWidth() * all.getHeight());
        EXPECT_EQ (countPixels (image, all, isGreen), 0) << "no level";
        // The text is one centred line.
        EXPECT_EQ (countPixels (image, all.withHeight (all.getHeight() / 4), isWhite), 0);
        // Together with the check above, this confines the white text to the middle half of the
        // height.
        EXPECT_EQ (countPixels (image, all.withTrimmedTop (all.getHeight() * 3 / 4), isWhite), 0);
    }
}

TEST (VolumeMeterView, TheMouseShowsTheDecibelsUnderItOnTheSideWithRoom)
{
    auto meter = makeMeter();
    // With the ticks and their labels off, the white pixels counted below belong to the readout.
    showTicks (*meter, false);
    lyfx::VolumeMeterComponent view (*meter, 0);
    // -1 stands for no mouse over the bar; real positions are fractions of the width, such as 75 /
    // 300 = 0.25.
    EXPECT_EQ (view.getHoverPosition(), -1.0f);

    view.mouseMove (mouseAt (view, 75.0f));
    EXPECT_FLOAT_EQ (view.getHoverPosition(), 0.25f);
    for (const auto scale : scales)
    {
        const auto image = paintAt (view, scale);
        // The readout stays at least 4 design pixels from the mouse: from 79 rightwards for a
        // mouse at 75, and up to 221 for one at 225, where the room is on the left.
        EXPECT_EQ (countPixels (image, { 0, 0, (int) (79 * scale), image.getHeight() }, isWhite), 0);
        EXPECT_GT (countPixels (image, image.getBounds().withTrimmedLeft ((int) (79 * scale)), isWhite), 0);
    }

    view.mouseMove (mouseAt (view, 225.0f));
    for (const auto scale : scales)
    {
        const auto image = paintAt (view, scale);
        EXPECT_GT (countPixels (image, { 0, 0, (int) (221 * scale), image.getHeight() }, isWhite), 0);
        EXPECT_EQ (countPixels (image, image.getBounds().withTrimmedLeft ((int) (221 * scale)), isWhite), 0);
    }

    // Leaving must clear the stored position as well as the text, whatever x the event carries.
    view.mouseExit (mouseAt (view, 400.0f));
    EXPECT_EQ (view.getHoverPosition(), -1.0f);
    EXPECT_EQ (countPixels (paintAt (view), view.getLocalBounds(), isWhite), 0);
}

TEST (VolumeMeterView, PollingRepaintsOnlyWhenWhatItShowsChanged)
{
    auto meter = makeMeter();
    lyfx::VolumeMeterComponent view (*meter, 0);
    // From here on repaint requests only raise the counter, and `refresh` is called by hand, so
    // each step has a known count.
    auto& repaints = countRepaints (view);

    view.refresh();
    EXPECT_EQ (repaints.count, 0) << "nothing changed";

    showLevels (*meter, 0.5f, 0.0f);
    view.refresh();
    EXPECT_EQ (repaints.count, 1);
    EXPECT_FLOAT_EQ (view.getShownLevel(), 0.5f);

    // The view was built for channel 0, and the clock stands still, so its own level neither
    // changes nor falls back.
    showLevels (*meter, 0.5f, 0.9f); // the other channel
    view.refresh();
    EXPECT_EQ (repaints.count, 1);

    showTicks (*meter, false); // the same level, without the ticks
    view.refresh();
    EXPECT_EQ (repaints.count, 2);

    // The block is not repeated: moving the top of the scale alone must be noticed by the poll.
    lyfx::setParameterValue (meter->getMaximumParameter(), 0.5f); // the scale moves
    view.refresh();
    EXPECT_EQ (repaints.count, 3);
}
