#pragma once

#include "dsp/core/Parameters.h"
#include "dsp/core/Processor.h"

#include <memory>

// Small helpers with which effect nodes create and keep their parameters.

namespace lyfx
{
/** Hands a new parameter to a processor and returns it for the node to keep. */
template <typename Parameter>
Parameter* addParameterTo (Processor& processor, std::unique_ptr<Parameter> parameter)
{
    auto* raw = parameter.get();
    processor.addParameter (parameter.release());
    return raw;
}

/** Attributes of a plain number parameter: a label and a fixed-decimal text. */
inline juce::AudioParameterFloatAttributes decimalAttributes (const juce::String& label, TextFunction text)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (std::move (text));
}

/** A float parameter over a plain range, shown with a fixed number of decimals. */
inline juce::AudioParameterFloat* addDecimalParameter (Processor& processor, const juce::String& id, const juce::String& name,
                                                       juce::NormalisableRange<float> range, float defaultValue,
                                                       const juce::String& label, TextFunction text)
{
    return addParameterTo (processor, std::make_unique<juce::AudioParameterFloat> (
                                          juce::ParameterID { id, 1 }, name, range, defaultValue,
                                          decimalAttributes (label, std::move (text))));
}
} // namespace lyfx
