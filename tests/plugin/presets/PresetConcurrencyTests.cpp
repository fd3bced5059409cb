// Automation on an audio thread, preset loads on the message thread and host state saves and
// restores on a host thread, all at once. Run it under ThreadSanitizer to see that the preset
// manager's modified flag, snapshot, current preset and list are free of data races (see the
// tsan notes in tests/plugin/README.md).

#include "support/PresetTestSupport.h"
#include "support/HostThreadsStress.h"
#include "support/TestHelpers.h"

using namespace testing_support;

using PresetConcurrency = PresetFixture;

TEST_F (PresetConcurrency, AutomationPresetLoadsAndHostStateAtOnce)
{
    writeUser ("One.Queltpr", levelPreset (0.1f));
    writeUser ("Two.Queltpr", presetText ("<PARAM id=\"paramLevel\" value=\"0.7\"/><PARAM id=\"paramMode\" value=\"2\"/>"));
    rescan();
    const int ids[] = { idOf ("User Presets", "One"), idOf ("User Presets", "Two"), PresetManager::defaultPresetId };

    processor->prepareToPlay (48000.0, 64);
    const auto& parameters = processor->getParameters();
    const auto counts = runHostThreadsAtOnce (
        *processor, 64,
        [&] (juce::Random& random)
        {
            for (int i = 1; i < 5; ++i)
                parameters[i]->setValueNotifyingHost (random.nextFloat());
        },
        [&] (int turn)
        {
            presets().loadPreset (ids[turn % 3]);
            (void) presets().isModified();
            (void) presets().getCurrentPreset();
            (void) presets().getAdjacentPreset (1);
        },
        1500);

    EXPECT_GT (counts.blocks, 100);
    EXPECT_GT (counts.restores, 10);
    EXPECT_GT (counts.turns, 50);

    // Quiet again, everything is consistent.
    presets().loadPreset (ids[1]);
    EXPECT_FALSE (presets().isModified());
    EXPECT_EQ (presets().getCurrentPreset().name, "Two");
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.7f);
    processor->set ("paramLevel", 0.2f);
    EXPECT_TRUE (presets().isModified());
}
