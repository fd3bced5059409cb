/*
 * Factories that give the modules' host parameters a common form: an id with version hint 1, a
 * range or choice list, a default and text attributes.
 */
#include "plugin/modules/ModuleParameters.h"

#include "dsp/core/Parameters.h"

namespace ModuleParameters
{
juce::AudioParameterFloatAttributes percentAttributes()
{
    // Both text directions are replaced together, so typed text is read by the counterpart of the
    // function that displays the value.
    return juce::AudioParameterFloatAttributes()
        .withLabel ("%")
        .withStringFromValueFunction ([] (float value, int length) { return lyfx::percentToText (value, length); })
        .withValueFromStringFunction ([] (const juce::String& text) { return lyfx::percentFromText (text); });
}

juce::AudioParameterFloatAttributes integerAttributes (const juce::String& label)
{
    // Only the displayed text changes; the stored value is not rounded by this. With no parser
    // given, JUCE reads typed text as a plain number.
    return juce::AudioParameterFloatAttributes()
        .withLabel (label)
        .withStringFromValueFunction ([] (float value, int length) { return lyfx::integerText (value, length); });
}

std::unique_ptr<juce::AudioParameterFloat> makeHostParameter (const juce::String& id, const juce::String& name,
                                                              juce::NormalisableRange<float> range, float defaultValue,
                                                              juce::AudioParameterFloatAttributes attributes)
{
    // Saved state finds a parameter by its id, so renaming one loses its stored value.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                        std::move (attributes));
}

std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name,
                                                                 float start, float end, float defaultValue)
{
    // The range has no step and no skew, so the host's 0 to 1 maps linearly from start to end.
    return makeHostParameter (id, name, juce::NormalisableRange<float> (start, end), defaultValue, percentAttributes());
}

std::unique_ptr<juce::AudioParameterBool> makeSwitchParameter (const juce::String& id, const juce::String& name,
                                                               bool defaultValue, juce::AudioParameterBoolAttributes attributes)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue, std::move (attributes));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const juce::String& id, const juce::String& name,
                                                                 const juce::StringArray& choices, int defaultIndex,
                                                                 juce::AudioParameterChoiceAttributes attributes)
{
    // Hosts see the index scaled to 0 to 1: index 4 of 14 choices is 4 / 13, about 0.31. Adding or
    // removing choices therefore shifts what recorded automation selects.
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex,
                                                         std::move (attributes));
}
} // namespace ModuleParameters
