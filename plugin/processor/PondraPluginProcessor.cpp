#include "plugin/processor/PondraPluginProcessor.h"

PondraPluginProcessor::PondraPluginProcessor() = default;
PondraPluginProcessor::~PondraPluginProcessor() = default;

const juce::String PondraPluginProcessor::getName() const
{
    return JucePlugin_Name;
}

juce::AudioProcessorEditor* PondraPluginProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void PondraPluginProcessor::createParameters (juce::AudioProcessorValueTreeState::ParameterLayout&)
{
}

void PondraPluginProcessor::buildGraph()
{
    auto& graph = getRootGraph();
    graph.connect (graph.getInputNodeId(), graph.getOutputNodeId());
}

void PondraPluginProcessor::parameterValueChanged (int, float)
{
}
