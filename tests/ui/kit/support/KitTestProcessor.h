#pragma once

#include "plugin/processor/QueltAudioProcessor.h"

namespace kit_testing
{
/** A processor holding one parameter of each kind the widgets meet, without a graph or
    presets (only its parameter list matters to the undo actions). */
class KitTestProcessor : public QueltAudioProcessor
{
public:
    KitTestProcessor();

    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout&) override {}
    void buildGraph() override {}
    const juce::String getName() const override { return "Kit test"; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void parameterValueChanged (int, float) override {}

    /** "paramLevel" 0..1 (default 0.5), "paramSteps" 0..10 (5), "paramGain" gain 0..4 in dB
        (1), "paramCutoff" 20 Hz..20 kHz (1 kHz), "paramTime" 0..2000 "ms" (250), "paramMix"
        percent (1), "paramSwitch" (off), "paramRate" choice "1/8t", "1/8", "1/8d" labelled
        "note" (1/8), "paramRouting" choice "A", "B", "C" ("A"), "paramFlag" (off), "paramPong" (on). */
    juce::RangedAudioParameter& parameter (const juce::String& id);
};
} // namespace kit_testing
