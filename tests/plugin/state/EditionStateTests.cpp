// Host state and presets of the full edition's own processor and parameters.

#include <gtest/gtest.h>

#include "plugin/presets/PresetDirectoryWatcher.h"
#include "plugin/presets/PresetManager.h"
#include "plugin/processor/PondraPluginProcessor.h"
#include "support/TemporaryProductFolders.h"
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
