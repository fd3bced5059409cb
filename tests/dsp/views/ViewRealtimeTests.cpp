// The views beside a running audio thread: blocks and the automation that comes with them
// allocate nothing on the audio thread while the message thread polls and repaints every view.

#include <gtest/gtest.h>

#include "dsp/effects/Compressor.h"
#include "dsp/effects/VolumeMeter.h"
#include "dsp/effects/Waveshaper.h"
#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"
#include "support/TestProcessorOwner.h"

#include <atomic>
#include <cmath>
#include <thread>

TEST (NodeViews, AudioAndAutomationAllocateNothingWhileTheViewsRepaint)
{
    testing_support::TestProcessorOwner owner;
    lyfx::VolumeMeter meter;
    lyfx::Waveshaper waveshaper;
    lyfx::Compressor compressor;
    waveshaper.getTypeParameter().setValueNotifyingHost (waveshaper.getTypeParameter().convertTo0to1 (2.0f)); // "Cubic"
    for (lyfx::Processor* node : { (lyfx::Processor*) &meter, (lyfx::Processor*) &waveshaper, (lyfx::Processor*) &compressor })
    {
        node->setOwner (&owner, true);
        node->prepareToPlay (48000.0, 64);
    }
    const std::unique_ptr<juce::Component> views[] = { meter.createView(), waveshaper.createView(), compressor.createView() };

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<std::size_t> allocations { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> stereo (2, 64), fourChannels (4, 64);
        juce::MidiBuffer midi;
        const auto runBlock = [&] (int n)
        {
            // The host's automation arrives before the block, on the audio thread.
            const auto ramp = (float) (n % 97) / 97.0f;
            waveshaper.getShapeParameter().setValueNotifyingHost (ramp);
            compressor.getThresholdParameter().setValueNotifyingHost (1.0f - ramp);
            meter.getMaximumParameter().setValueNotifyingHost (0.5f + 0.5f * ramp);

            const juce::ScopedLock block (owner.lock);
            for (int i = 0; i < 64; ++i)
            {
                const auto sample = 0.8f * std::sin (0.05f * (float) (n * 64 + i));
                for (int ch = 0; ch < 4; ++ch)
                    fourChannels.setSample (ch, i, sample);
                for (int ch = 0; ch < 2; ++ch)
                    stereo.setSample (ch, i, sample);
            }
            meter.processBlock (stereo, midi);
            waveshaper.processBlock (stereo, midi);
            compressor.processBlock (fourChannels, midi);
        };

        for (int n = 0; n < 100; ++n)
            runBlock (n);
        const testing_support::ScopedAllocationCounter counter;
        for (int n = 0; running; ++n)
        {
            runBlock (n);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        allocations = counter.count();
    });

    // Both threads run until each has done its share, however slow the machine.
    for (int paints = 0; paints < 30 || blocks < 300; ++paints)
    {
        for (const auto& view : views)
            testing_support::paintAt (*view);
        testing_support::pumpMessages (10); // the meter's polls and the repaint requests
    }
    running = false;
    audio.join();

    EXPECT_EQ (allocations, 0u);
}
