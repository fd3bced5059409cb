/*
 * Converts parameter values between three forms: plain value, 0..1 position and display text, and
 * builds JUCE float parameters from those conversions. Gains stay linear factors throughout and
 * turn into decibels just for text. The attribute functions pair a formatter with its parser, the
 * make functions join such a pair to a range, and setParameterValue takes a plain value back
 * through the range to the host. The functions share no mutable state, so they can be called in
 * whatever order.
 */
#include "dsp/core/Parameters.h"

#include <cfenv>
#include <cmath>

namespace lyfx
{
namespace
{
    constexpr float minimumDecibels = -100.0f;

    // Ties differ from std::round: 2.5 gives 2 and 3.5 gives 4. The result follows the thread's
    // current rounding mode.
    float nearestEven (float value)
    {
        // The default rounding mode rounds halves to the even neighbour.
        return std::nearbyint (value);
    }
} // namespace

// Interpolates between the logarithms, so equal steps of proportion multiply the value by equal
// factors: 20 to 20000 at 0.5 gives about 632. Both ends must be positive.
float logFrom0To1 (float start, float end, float proportion)
{
    return std::exp (std::log (start) + proportion * (std::log (end) - std::log (start)));
}

// Inverse of logFrom0To1. Start and end must differ, or the denominator is zero.
float logTo0To1 (float start, float end, float value)
{
    return (std::log (value) - std::log (start)) / (std::log (end) - std::log (start));
}

juce::NormalisableRange<float> logRange (float start, float end)
{
    // Zero or a negative start has no finite logarithm; the assertion is active in debug builds.
    jassert (start > 0.0f);
    return juce::NormalisableRange<float> (
        start, end,
        [] (float s, float e, float p) { return logFrom0To1 (s, e, p); },
        [] (float s, float e, float v) { return logTo0To1 (s, e, v); });
}

juce::NormalisableRange<float> rangeWithCentre (float start, float centre, float end)
{
    // JUCE raises the linear proportion to the power of the skew, so this solves p^skew = 0.5 for
    // the centre's proportion p. With 0, 1 and 4, p is 0.25 and the skew 0.5. The centre must lie
    // strictly between the ends.
    const auto skew = std::log (0.5f) / std::log ((centre - start) / (end - start));
    return juce::NormalisableRange<float> (start, end, 0.0f, skew, false);
}

//==============================================================================
juce::String decibelText (float decibels, int)
{
    // Without this, -0.004 would print as "-0.00" and 0.004 would gain a plus sign.
    if (std::abs (decibels) < 0.01f)
        decibels = 0.0f;

    const auto text = juce::String (decibels, 2);
    return decibels > 0.0f ? "+" + text : text;
}

juce::String gainToText (float gain, int)
{
    if (gain == 0.0f)
        return "-" + infinitySign;

    // A negative gain has no logarithm and is shown at the floor. A gain of 0.5 gives "-6.02";
    // tiny positive gains are held at "-100.00" by the jmax below.
    const auto decibels = gain > 0.0f ? 20.0f * std::log10 (gain) : minimumDecibels;
    return decibelText (juce::jmax (minimumDecibels, decibels));
}

float gainFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.startsWithIgnoreCase ("-inf") || trimmed.startsWith ("-" + infinitySign))
        return 0.0f;

    // Parsing stops after the leading number, so a trailing "dB" does no harm.
    const auto decibels = (float) trimmed.getDoubleValue();
    // The floor itself maps to exact silence, not to 0.00001, so "-100.00" reads back as 0.
    return decibels > minimumDecibels ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

juce::String integerText (float value, int)
{
    return juce::String ((int) nearestEven (value));
}

juce::String percentToText (float value, int)
{
    // Ties show after scaling: 0.125 becomes 12.5 and prints as "12".
    return integerText (value * 100.0f);
}

float percentFromText (const juce::String& text)
{
    return (float) text.trim().getDoubleValue() / 100.0f;
}

juce::String frequencyToText (float hz, int)
{
    // Rounding comes before the comparison, so 999.6 becomes 1000 and prints as "1.0k" instead of
    // "1000".
    const auto n = juce::roundToInt (hz);
    if (n <= 999)
        return juce::String (n);
    return juce::String ((double) n / 1000.0, 1) + "k";
}

float frequencyFromText (const juce::String& text)
{
    const auto value = (float) text.trim().getDoubleValue();
    // Text made by frequencyToText reads back with its displayed precision: 1234 Hz prints as
    // "1.2k" and returns as 1200.
    return text.containsAnyOf ("kK") ? value * 1000.0f : value;
}

juce::String threeDecimalText (float value, int) { return juce::String (value, 3); }
juce::String twoDecimalText (float value, int) { return juce::String (value, 2); }
juce::String oneDecimalText (float value, int) { return juce::String (value, 1); }

//==============================================================================
juce::AudioParameterFloatAttributes gainAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("dB")
        .withStringFromValueFunction ([] (float v, int len) { return gainToText (v, len); })
        .withValueFromStringFunction ([] (const juce::String& t) { return gainFromText (t); });
}

juce::AudioParameterFloatAttributes frequencyAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("Hz")
        .withStringFromValueFunction ([] (float v, int len) { return frequencyToText (v, len); })
        .withValueFromStringFunction ([] (const juce::String& t) { return frequencyFromText (t); });
}

std::unique_ptr<juce::AudioParameterFloat> makeGainParameter (const juce::String& id, const juce::String& name,
                                                              float minGain, float maxGain, float defaultGain,
                                                              std::optional<juce::AudioParameterFloatAttributes> attributes)
{
    // The skew puts a gain of 1 at the middle: 0 to 4 gives a skew of 0.5. Both comparisons are
    // strict because a limit equal to 1 would make the skew formula degenerate. Such ranges become
    // logarithmic, with the start raised to at least 0.00001 (-100 dB) since log(0) is not finite.
    const auto range = (minGain < 1.0f && 1.0f < maxGain)
                           ? juce::NormalisableRange<float> (minGain, maxGain, 0.0f,
                                                             std::log (0.5f) / std::log ((1.0f - minGain) / (maxGain - minGain)))
                           : logRange (juce::jmax (0.00001f, minGain), maxGain);

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultGain,
                                                        attributes.value_or (gainAttributes()));
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               float minGain, float maxGain, float defaultGain,
                                                               TextFunction textFunction)
{
    // Replaces just the value-to-text function; the "dB" label and the gainFromText parser stay in
    // place.
    return makeGainParameter (id, name, minGain, maxGain, defaultGain,
                              gainAttributes().withStringFromValueFunction (std::move (textFunction)));
}

std::unique_ptr<juce::AudioParameterFloat> makeLogParameter (const juce::String& id, const juce::String& name,
                                                             float min, float max, float defaultValue,
                                                             juce::AudioParameterFloatAttributes attributes)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, logRange (min, max),
                                                        defaultValue, std::move (attributes));
}

std::unique_ptr<juce::AudioParameterFloat> makeFrequencyParameter (const juce::String& id, const juce::String& name,
                                                                   float min, float max, float defaultValue)
{
    return makeLogParameter (id, name, min, max, defaultValue, frequencyAttributes());
}

void setParameterValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    const auto& range = parameter.getNormalisableRange();
    // Clamping comes first so that snapping and normalising work on a value inside the range.
    const auto clamped = juce::jlimit (range.start, range.end, plainValue);
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (clamped));

    // getValue() is normalised too, so both sides are 0..1. The tolerant comparison keeps rounding
    // in the conversion from counting as a change.
    if (! juce::approximatelyEqual (normalised, parameter.getValue()))
        parameter.setValueNotifyingHost (normalised);
}
} // namespace lyfx
