#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Helpers with which the parameter modules create their host parameters.

namespace ModuleParameters
{
/** Attributes of a percentage: value x 100 as an integer, typed text / 100, label "%". */
juce::AudioParameterFloatAttributes percentAttributes();

/** Attributes of a whole number with a label ("ms", "BPM"). */
juce::AudioParameterFloatAttributes integerAttributes (const juce::String& label);

/** A float host parameter with version hint 1. */
std::unique_ptr<juce::AudioParameterFloat> makeHostParameter (const juce::String& id, const juce::String& name,
                                                              juce::NormalisableRange<float> range, float defaultValue,
                                                              juce::AudioParameterFloatAttributes attributes);

/** A percentage host parameter over a linear range. */
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name,
                                                                 float start, float end, float defaultValue);

/** A switch host parameter with version hint 1. */
std::unique_ptr<juce::AudioParameterBool> makeSwitchParameter (const juce::String& id, const juce::String& name,
                                                               bool defaultValue,
                                                               juce::AudioParameterBoolAttributes attributes = {});

/** A choice host parameter with version hint 1. */
std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const juce::String& id, const juce::String& name,
                                                                 const juce::StringArray& choices, int defaultIndex,
                                                                 juce::AudioParameterChoiceAttributes attributes = {});

/** Adds a parameter to a layout, registers a listener on it and returns it. */
template <typename Parameter>
Parameter* addToLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout, std::unique_ptr<Parameter> parameter,
                        juce::AudioProcessorParameter::Listener* listener = nullptr)
{
    auto* raw = parameter.get();
    if (listener != nullptr)
        raw->addListener (listener);
    layout.add (std::move (parameter));
    return raw;
}
} // namespace ModuleParameters
