#pragma once

#include "plugin/processor/QueltAudioProcessor.h"

/** The edition processor: the edition's parameters, modules and signal graph on top of the
    processor base. */
class PondraPluginProcessor : public QueltAudioProcessor
{
public:
    PondraPluginProcessor();
    ~PondraPluginProcessor() override;

    const juce::String getName() const override;
    juce::AudioProcessorEditor* createEditor() override;

    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void buildGraph() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PondraPluginProcessor)
};
