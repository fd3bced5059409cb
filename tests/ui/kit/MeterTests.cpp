// Meters: level to frame, polling a volume-meter node under the processor lock, the red error
// look, the two-channel bars and their weak links.

#include "support/KitTestSupport.h"
#include "support/TestHelpers.h"

#include "dsp/effects/VolumeMeter.h"
#include "ui/kit/meters/SimpleMultiVolumeMeter.h"
#include "ui/kit/meters/SpriteVolumeMeter.h"

#include <thread>

using namespace kit_testing;

namespace
{
const juce::Colour red (0xFFFF0000u);

/** A prepared meter node owned by the test processor (its lock is the processor lock). */
std::unique_ptr<lyfx::VolumeMeter> makeMeterNode (QueltAudioProcessor& owner)
{
    auto meter = std::make_unique<lyfx::VolumeMeter>();
    meter->setOwner (&owner, true);
    meter->prepareToPlay (48000.0, 64);
    return meter;
}

/** One block of a constant level on both channels, as the audio thread runs it. */
void feed (lyfx::VolumeMeter& meter, float left, float right)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, 64);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, 64);
    juce::MidiBuffer midi;
    meter.processBlock (buffer, midi);
}
} // namespace

TEST_F (KitTest, SpriteMeterLevelsPickFrames)
{
    SpriteVolumeMeter meter;
    meter.setSprite ("meter"); // 1 x 128, 6 x 2 frames
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 0, 6, 2));
    struct Case { float level; int row; };
    for (const auto& c : { Case { 0.0f, 0 }, Case { 1.0f, 127 }, Case { 0.5f, 64 }, Case { 0.25f, 32 } })
    {
        meter.setLevel (c.level);
        EXPECT_EQ (meter.getCurrentRow(), c.row) << c.level; // 63.5 rounds to the even 64
        EXPECT_EQ (meter.getCurrentColumn(), 0);
    }
}

TEST_F (KitTest, SpriteMeterPollsItsNodeAndShowsRedWithoutAValidOne)
{
    SpriteVolumeMeter meter;
    meter.setSprite ("meter");
    EXPECT_EQ (paintAt (meter).getPixelAt (1, 1), red); // no meter yet

    auto node = makeMeterNode (processor);
    meter.setMeter (node.get(), 1);
    feed (*node, 0.0f, 1.0f);
    meter.timerCallback();
    EXPECT_EQ (meter.getCurrentRow(), 127);
    EXPECT_EQ (cellAt (paintAt (meter), 1, 1), (SpriteCell { 0, 127, 1 }));

    // An invalid scale (minimum not below maximum) turns it red until the scale is valid again.
    juce::RangedAudioParameter& minimum = node->getMinimumParameter();
    const auto oldMinimum = minimum.getValue();
    minimum.setValueNotifyingHost (1.0f);
    meter.timerCallback();
    EXPECT_EQ (paintAt (meter).getPixelAt (1, 1), red);
    minimum.setValueNotifyingHost (oldMinimum);
    meter.timerCallback();
    EXPECT_NE (paintAt (meter).getPixelAt (1, 1), red);
    meter.setMeter (nullptr, 0);
}

TEST_F (KitTest, MeterReadsWhileTheAudioThreadRuns)
{
    SpriteVolumeMeter meter;
    meter.setSprite ("meter");
    auto node = makeMeterNode (processor);
    meter.setMeter (node.get(), 0);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        while (! stop)
        {
            const juce::ScopedLock sl (processor.getProcessorLock()); // held for the whole block
            feed (*node, (blocks % 2) != 0 ? 1.0f : 0.5f, 0.0f);
            ++blocks;
        }
    });
    while (blocks < 2)
        std::this_thread::yield();
    for (int poll = 0; poll < 200; ++poll)
        meter.timerCallback();
    stop = true;
    audio.join();
    EXPECT_GE (meter.getLastLevel(), 0.5f);
    EXPECT_LE (meter.getLastLevel(), 1.0f);
    meter.setMeter (nullptr, 0);
}

TEST_F (KitTest, TwoChannelMeterDrawsPillsFromTheChosenEdge)
{
    SimpleMultiVolumeMeter<2> meter;
    meter.setColour (QueltLookAndFeel::meterColourId, juce::Colours::white);
    meter.setBar (0, { 100, 50, 6, 100 });
    meter.setBar (1, { 110, 50, 6, 100 });
    meter.fitToBars();
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (100, 50, 16, 100));
    EXPECT_EQ (meter.getBar (1), juce::Rectangle<int> (10, 0, 6, 100));

    EXPECT_EQ (MeterBars::litPart ({ 0, 0, 6, 100 }, MeterBars::fromBottom, 0.5f), juce::Rectangle<float> (0, 50, 6, 50));
    EXPECT_EQ (MeterBars::litPart ({ 0, 0, 100, 6 }, MeterBars::fromRight, 0.25f), juce::Rectangle<float> (75, 0, 25, 6));
    EXPECT_EQ (MeterBars::litPart ({ 0, 0, 100, 6 }, MeterBars::fromLeft, 0.25f), juce::Rectangle<float> (0, 0, 25, 6));
    EXPECT_EQ (MeterBars::litPart ({ 0, 0, 6, 100 }, MeterBars::fromTop, 0.1f), juce::Rectangle<float> (0, 0, 6, 10));

    auto node = makeMeterNode (processor);
    node->getScaleParameter().setValueNotifyingHost (0.0f); // linear: the level is the position
    node->getMinimumParameter().setValueNotifyingHost (0.0f);
    node->getMaximumParameter().setValueNotifyingHost (node->getMaximumParameter().convertTo0to1 (1.0f));
    meter.setMeter (0, node.get(), 0);
    meter.setMeter (1, node.get(), 1);

    feed (*node, 0.5f, 0.04f);
    meter.timerCallback();
    EXPECT_NEAR (meter.getChannel (0).shownLevel, 0.5f, 1e-4f);
    auto image = paintAt (meter);
    EXPECT_EQ (image.getPixelAt (3, 75), juce::Colours::white); // the lower half
    EXPECT_EQ (image.getPixelAt (3, 25).getAlpha(), 0);
    EXPECT_LT (image.getPixelAt (0, 99).getAlpha(), 255); // rounded end, corner 3
    for (int y = 0; y < 100; ++y)
        ASSERT_EQ (image.getPixelAt (13, y).getAlpha(), 0) << y; // 6 x 4: shorter than thick

    // A node the processor deletes turns its bar red and is no longer read.
    node.reset();
    meter.timerCallback();
    image = paintAt (meter);
    EXPECT_EQ (image.getPixelAt (3, 10), red);
    EXPECT_EQ (image.getPixelAt (13, 10), red);
}
