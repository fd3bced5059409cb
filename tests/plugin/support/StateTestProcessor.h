#pragma once

#include "plugin/processor/QueltAudioProcessor.h"

namespace testing_support
{
/** A processor with parameters of every kind and the edition's preset filters: "paramMixLock"
    is never saved in presets, and "paramMix" is loaded from presets only while the lock is
    off. Its graph passes audio through. Named "Test", so its presets live in "Test" folders. */
class StateTestProcessor : public QueltAudioProcessor
{
public:
    StateTestProcessor() : QueltAudioProcessor (juce::PluginHostType::UnknownHost) {}

    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "paramLevel", 1 }, "Level", 0.0f, 1.0f, 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "paramGain", 1 }, "Gain",
                                                                 juce::NormalisableRange<float> (-60.0f, 12.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "paramMode", 1 }, "Mode",
                                                                  juce::StringArray { "A", "B", "C" }, 1));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "paramSwitch", 1 }, "Switch", false));
        auto m = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "paramMix", 1 }, "Mix", 0.0f, 1.0f, 1.0f);
        mix = m.get();
        layout.add (std::move (m));
        auto l = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "paramMixLock", 1 }, "Mix Lock", false,
                                                             juce::AudioParameterBoolAttributes().withAutomatable (false));
        lock = l.get();
        layout.add (std::move (l));
    }

    void buildGraph() override
    {
        auto& graph = getRootGraph();
        graph.connect (graph.getInputNodeId(), graph.getOutputNodeId());
    }

    bool isParameterSavedInPreset (int index) override
    {
        return getParameters()[index] != lock;
    }

    bool isParameterLoadedFromPreset (int index) override
    {
        if (getParameters()[index] == mix)
            return ! lock->get();
        return isParameterSavedInPreset (index);
    }

    const juce::String getName() const override { return "Test"; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void parameterValueChanged (int, float) override {}

    /** The parameter with this ID. */
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *getParameterState()->getParameter (id); }
    /** Its normalised value. */
    float value (const juce::String& id) { return parameter (id).getValue(); }
    /** Sets its normalised value as a host or widget would. */
    void set (const juce::String& id, float normalised) { parameter (id).setValueNotifyingHost (normalised); }
    /** Every normalised value, in parameter order. */
    std::vector<float> values()
    {
        std::vector<float> result;
        for (auto* p : getParameters())
            result.push_back (p->getValue());
        return result;
    }

    juce::AudioParameterFloat* mix = nullptr;
    juce::AudioParameterBool* lock = nullptr;
};

/** A fresh, initialised test processor. */
inline std::unique_ptr<StateTestProcessor> makeStateTestProcessor()
{
    auto processor = std::make_unique<StateTestProcessor>();
    processor->initialise();
    return processor;
}
} // namespace testing_support
