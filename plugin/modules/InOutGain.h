#pragma once

#include "dsp/core/Graph.h"
#include "dsp/core/SimpleNodes.h"
#include "dsp/effects/VolumeMeter.h"

/** Input and output gain of every edition, each followed by a level meter. The parameters
    "input_gain" and "output_gain" drive the gain nodes "inputGain" and "outputGain"; the
    meters "inputMeter" and "outputMeter" feed the editor's level displays, and the edition
    continues the signal from "inputMeter" and into "outputGain". */
class InOutGain : public juce::AudioProcessorParameter::Listener
{
public:
    InOutGain() = default;
    ~InOutGain() override;

    /** Adds "input_gain" then "output_gain" and listens to both. */
    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    /** Adds "inputGain" -> "inputMeter" after the graph input and "outputGain" ->
        "outputMeter" before the graph output. */
    void buildGraph (lyfx::Graph& root);

    /** Sets the gain node of the parameter that changed (the value argument is not used). */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    juce::AudioParameterFloat* getInputGainParameter() const noexcept { return inputGain; }
    juce::AudioParameterFloat* getOutputGainParameter() const noexcept { return outputGain; }
    lyfx::Gain* getInputGainNode() const noexcept { return inputGainNode; }
    lyfx::Gain* getOutputGainNode() const noexcept { return outputGainNode; }
    lyfx::VolumeMeter* getInputMeter() const noexcept { return inputMeter; }
    lyfx::VolumeMeter* getOutputMeter() const noexcept { return outputMeter; }

private:
    juce::AudioParameterFloat* inputGain = nullptr;
    juce::AudioParameterFloat* outputGain = nullptr;
    lyfx::Gain* inputGainNode = nullptr;
    lyfx::Gain* outputGainNode = nullptr;
    lyfx::VolumeMeter* inputMeter = nullptr;
    lyfx::VolumeMeter* outputMeter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InOutGain)
};
