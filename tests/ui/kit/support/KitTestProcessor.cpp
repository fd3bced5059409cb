/*
 * Builds a small set of parameters of different kinds on top of the plugin's own processor and
 * finds them again by ID. The constructor adds them with their ranges, defaults and text
 * conversions, and the processor owns them from then on. Tests reach one through parameter(), and
 * the texts and values they expect depend on the numbers set here.
 */
#include "support/KitTestProcessor.h"

#include "dsp/core/Parameters.h"

namespace kit_testing
{
KitTestProcessor::KitTestProcessor() : QueltAudioProcessor (juce::PluginHostType::UnknownHost)
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;
    const auto id = [] (const char* name) { return juce::ParameterID { name, 1 }; };

    addParameter (new Float (id ("paramLevel"), "Level", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    addParameter (new Float (id ("paramSteps"), "Steps", 0.0f, 10.0f, 5.0f));
    addParameter (lyfx::makeGainParameter ("paramGain", "Gain", 0.0f, 4.0f, 1.0f).release());
    addParameter (lyfx::makeFrequencyParameter ("paramCutoff", "Cutoff", 20.0f, 20000.0f, 1000.0f).release());
    // The label is kept apart from the text: 250 converts to "250", and whoever shows it adds
    // "ms".
    addParameter (new Float (id ("paramTime"), "Time", juce::NormalisableRange<float> (0.0f, 2000.0f), 250.0f,
                             juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (
                                 [] (float v, int) { return juce::String (juce::roundToInt (v)); })));
    // The value runs from 0 to 1 but is shown and typed in percent, so both directions need a
    // conversion: "50%" must come back as 0.5.
    addParameter (new Float (id ("paramMix"), "Mix", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f,
                             juce::AudioParameterFloatAttributes()
                                 .withLabel ("%")
                                 .withStringFromValueFunction ([] (float v, int n) { return lyfx::percentToText (v, n); })
                                 .withValueFromStringFunction ([] (const juce::String& t) { return lyfx::percentFromText (t); })));
    addParameter (new Bool (id ("paramSwitch"), "Switch", false));
    addParameter (new Choice (id ("paramRate"), "Rate", juce::StringArray { "1/8t", "1/8", "1/8d" }, 1,
                              juce::AudioParameterChoiceAttributes().withLabel ("note")));
    addParameter (new Choice (id ("paramRouting"), "Routing", juce::StringArray { "A", "B", "C" }, 0));
    addParameter (new Bool (id ("paramFlag"), "Flag", false));
    addParameter (new Bool (id ("paramPong"), "Pong", true));
}

juce::RangedAudioParameter& KitTestProcessor::parameter (const juce::String& id)
{
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            return *ranged;
    // An unknown ID throws, so a misspelt one fails the test at the lookup.
    throw std::runtime_error ("no parameter " + id.toStdString());
}
} // namespace kit_testing
