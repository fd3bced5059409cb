// Host state and presets of the full edition's own processor and parameters.

#include <gtest/gtest.h>

#include "plugin/presets/PresetDirectoryWatcher.h"
#include "plugin/presets/PresetManager.h"
#include "plugin/processor/PondraPluginProcessor.h"
#include "support/TemporaryProductFolders.h"
#include "support/HostThreadsStress.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
struct EditionStateFixture : ::testing::Test
{
    TemporaryProductFolders folders { "Halvane" };
    std::unique_ptr<PondraPluginProcessor> processor = make();

    static std::unique_ptr<PondraPluginProcessor> make()
    {
        auto p = std::make_unique<PondraPluginProcessor>();
        p->initialise();
        return p;
    }

    static juce::RangedAudioParameter& parameter (PondraPluginProcessor& p, const juce::String& id)
    {
        return *p.getParameterState()->getParameter (id);
    }

    static std::vector<float> values (juce::AudioProcessor& p)
    {
        std::vector<float> result;
        for (auto* parameter : p.getParameters())
            result.push_back (parameter->getValue());
        return result;
    }

    PresetManager& presets() { return *processor->getPresetManager(); }
};
} // namespace

TEST_F (EditionStateFixture, GlobalMixLockIsNeverSavedAndKeepsTheMixThroughPresetLoads)
{
    auto& mix = parameter (*processor, "paramGlobalMix");
    auto& lock = parameter (*processor, "paramGlobalMixLock");
    mix.setValueNotifyingHost (0.3f);
    lock.setValueNotifyingHost (1.0f);

    presets().saveUserPreset ("Locked Mix");
    const auto saved = juce::parseXML (folders.userFolder().getChildFile ("Locked Mix.Queltpr"));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getChildByAttribute ("id", "paramGlobalMixLock"), nullptr);
    EXPECT_NEAR (saved->getChildByAttribute ("id", "paramGlobalMix")->getDoubleAttribute ("value"), 0.3, 1.0e-6);
    EXPECT_EQ (saved->getNumChildElements(), processor->getParameters().size() - 1);

    // Lock on: neither the preset nor "Default" moves the mix; the lock itself stays.
    mix.setValueNotifyingHost (0.8f);
    presets().loadPreset (presets().findPreset ("User Presets", "Locked Mix").id);
    EXPECT_FLOAT_EQ (mix.getValue(), 0.8f);
    presets().loadPreset (PresetManager::defaultPresetId);
    EXPECT_FLOAT_EQ (mix.getValue(), 0.8f);
    EXPECT_FLOAT_EQ (lock.getValue(), 1.0f);

    // Moving the lock is no modification of the preset; moving the mix is.
    lock.setValueNotifyingHost (0.0f);
    EXPECT_FALSE (presets().isModified());
    presets().loadPreset (presets().findPreset ("User Presets", "Locked Mix").id);
    EXPECT_NEAR (mix.getValue(), 0.3f, 1.0e-6f);
    mix.setValueNotifyingHost (0.5f);
    EXPECT_TRUE (presets().isModified());
}

TEST_F (EditionStateFixture, HostStateRoundTripsEveryParameter)
{
    juce::Random random (11);
    for (auto* p : processor->getParameters())
        p->setValueNotifyingHost (p->isDiscrete() ? (p->getValue() < 0.5f ? 1.0f : 0.0f) : random.nextFloat());
    pumpMessages (100); // the delay's cutoffs settle on the message thread

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    auto restored = make();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    pumpMessages (100);

    const auto expected = values (*processor);
    const auto actual = values (*restored);
    ASSERT_EQ (actual.size(), 27u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-6f) << processor->getParameters()[(int) i]->getName (64);

    juce::MemoryBlock again;
    restored->getStateInformation (again);
    EXPECT_EQ (again, state);
}

TEST_F (EditionStateFixture, AutomationPresetLoadsAndHostStateAtOnce)
{
    // The edition's own parameters, modules and mode managers under the three threads a host
    // drives at once (run under ThreadSanitizer to see that they are free of data races and
    // lock-order inversions). Automation moves every continuous parameter with every block;
    // modes and routing change with the preset loads and state restores.
    auto& mix = parameter (*processor, "paramGlobalMix");
    mix.setValueNotifyingHost (0.4f);
    presets().saveUserPreset ("Stress");
    const int ids[] = { presets().findPreset ("User Presets", "Stress").id, PresetManager::defaultPresetId };

    processor->prepareToPlay (48000.0, 128);
    std::vector<juce::AudioProcessorParameter*> automated;
    for (auto* p : processor->getParameters())
        if (! p->isDiscrete() && ! p->isBoolean())
            automated.push_back (p);
    ASSERT_FALSE (automated.empty());

    const auto counts = runHostThreadsAtOnce (
        *processor, 128,
        [&] (juce::Random& random)
        {
            for (auto* p : automated)
                p->setValueNotifyingHost (random.nextFloat());
        },
        [&] (int turn)
        {
            presets().loadPreset (ids[turn % 2]);
            (void) presets().isModified();
            (void) presets().getAdjacentPreset (1);
        },
        1500);

    // All three threads ran side by side (a few rounds each, also under ThreadSanitizer on a
    // busy machine).
    EXPECT_GT (counts.blocks, 5);
    EXPECT_GT (counts.restores, 2);
    EXPECT_GE (counts.turns, 3);

    // Quiet again: a load puts back what the preset holds and clears the modified flag.
    presets().loadPreset (ids[0]);
    pumpMessages (100);
    EXPECT_NEAR (mix.getValue(), 0.4f, 1.0e-6f);
    EXPECT_FALSE (presets().isModified());
    EXPECT_EQ (presets().getCurrentPreset().name, "Stress");
}
