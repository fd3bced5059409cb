#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace lyfx
{
/** The infinity sign used by the gain texts. */
inline const juce::String infinitySign { juce::CharPointer_UTF8 ("\xe2\x88\x9e") };

/** A value-to-text function as stored in parameter attributes. */
using TextFunction = std::function<juce::String (float value, int maximumLength)>;

//==============================================================================
/** Plain value of a proportion on a logarithmic scale from start to end. */
float logFrom0To1 (float start, float end, float proportion);
/** Proportion of a plain value on a logarithmic scale from start to end. */
float logTo0To1 (float start, float end, float value);
/** A logarithmic range from start (positive) to end, without snapping. */
juce::NormalisableRange<float> logRange (float start, float end);
/** A linear range whose skew puts `centre` at the middle of the control. */
juce::NormalisableRange<float> rangeWithCentre (float start, float centre, float end);

//==============================================================================
/** Gain as decibels with a silence sign; gains are linear factors. */
juce::String gainToText (float gain, int maximumLength = 0);
/** Decibels with two decimals, a "+" on positive values and 0 for magnitudes below 0.01. */
juce::String decibelText (float decibels, int maximumLength = 0);
/** Reads decibel text ("-6 dB", "-inf", "-∞") back into a linear gain. */
float gainFromText (const juce::String& text);
/** A 0..1 value as a whole percentage (halves go to the even neighbour). */
juce::String percentToText (float value, int maximumLength = 0);
/** The leading number of a percentage text divided by 100. */
float percentFromText (const juce::String& text);
/** Hz as an integer up to 999, above as kHz with one decimal and "k". */
juce::String frequencyToText (float hz, int maximumLength = 0);
/** The leading number of a frequency text, times 1000 when it contains "k" or "K". */
float frequencyFromText (const juce::String& text);
/** Three decimals with trailing zeros. */
juce::String threeDecimalText (float value, int maximumLength = 0);
/** Two decimals with trailing zeros. */
juce::String twoDecimalText (float value, int maximumLength = 0);
/** One decimal with trailing zero ("10.0"). */
juce::String oneDecimalText (float value, int maximumLength = 0);
/** The nearest integer, halves to the even neighbour. */
juce::String integerText (float value, int maximumLength = 0);

//==============================================================================
/** Label "dB" with the gain text and parse functions. */
juce::AudioParameterFloatAttributes gainAttributes();
/** Label "Hz" with the frequency text and parse functions. */
juce::AudioParameterFloatAttributes frequencyAttributes();

/** A linear-gain parameter; unity sits at the middle of the control when it lies inside the
    range, otherwise the range is logarithmic. */
std::unique_ptr<juce::AudioParameterFloat> makeGainParameter (const juce::String& id, const juce::String& name,
                                                              float minGain, float maxGain, float defaultGain,
                                                              std::optional<juce::AudioParameterFloatAttributes> attributes = {});
/** A gain parameter whose text comes from `textFunction`. */
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               float minGain, float maxGain, float defaultGain,
                                                               TextFunction textFunction);
/** A parameter over a logarithmic range. */
std::unique_ptr<juce::AudioParameterFloat> makeLogParameter (const juce::String& id, const juce::String& name,
                                                             float min, float max, float defaultValue,
                                                             juce::AudioParameterFloatAttributes attributes);
/** A frequency parameter over a logarithmic range with Hz texts. */
std::unique_ptr<juce::AudioParameterFloat> makeFrequencyParameter (const juce::String& id, const juce::String& name,
                                                                   float min, float max, float defaultValue);

/** Sets a parameter to a plain value (clamped and snapped) and notifies its listeners,
    unless it already holds that value. */
void setParameterValue (juce::RangedAudioParameter& parameter, float plainValue);
} // namespace lyfx
