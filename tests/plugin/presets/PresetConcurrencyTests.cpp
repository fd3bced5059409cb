// Automation on an audio thread, preset loads on the message thread and host state saves and
// restores on a host thread, all at once. Run it under ThreadSanitizer to see that the preset
// manager's modified flag, snapshot, current preset and list are free of data races (see the
// tsan notes in tests/plugin/README.md).

#include "support/PresetTestSupport.h"
#include "support/TestHelpers.h"

#include <thread>

using namespace testing_support;

using PresetConcurrency = PresetFixture;

TEST_F (PresetConcurrency, AutomationPresetLoadsAndHostStateAtOnce)
{
    writeUser ("One.Queltpr", levelPreset (0.1f));
    writeUser ("Two.Queltpr", presetText ("<PARAM id=\"paramLevel\" value=\"0.7\"/><PARAM id=\"paramMode\" value=\"2\"/>"));
    rescan();
    const int ids[] = { idOf ("User Presets", "One"), idOf ("User Presets", "Two"), PresetManager::defaultPresetId };

    processor->prepareToPlay (48000.0, 64);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, restores { 0 };

    std::thread audio ([&]
    {
        juce::Random random (1);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        const auto& parameters = processor->getParameters();
        while (! stop)
        {
            // Automation arrives with the block, as JUCE's wrapper delivers it.
            for (int i = 1; i < 5; ++i)
                parameters[i]->setValueNotifyingHost (random.nextFloat());
            buffer.clear();
            processor->processBlock (buffer, midi);
            ++blocks;
        }
    });

    std::thread host ([&]
    {
        while (! stop)
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            processor->setStateInformation (state.getData(), (int) state.getSize());
            ++restores;
        }
    });

    const auto end = juce::Time::getMillisecondCounter() + 1500;
    int loads = 0;
    while (juce::Time::getMillisecondCounter() < end)
    {
        presets().loadPreset (ids[loads++ % 3]);
        (void) presets().isModified();
        (void) presets().getCurrentPreset();
        (void) presets().getAdjacentPreset (1);
        pumpMessages (2);
    }

    stop = true;
    audio.join();
    host.join();
    pumpMessages (50);

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (restores.load(), 10);
    EXPECT_GT (loads, 50);

    // Quiet again, everything is consistent.
    presets().loadPreset (ids[1]);
    EXPECT_FALSE (presets().isModified());
    EXPECT_EQ (presets().getCurrentPreset().name, "Two");
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.7f);
    processor->set ("paramLevel", 0.2f);
    EXPECT_TRUE (presets().isModified());
}
