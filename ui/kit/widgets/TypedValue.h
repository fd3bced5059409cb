#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** Reading a value the user typed for a parameter.

    The text goes through the parameter's own text conversion (`getValueForText`), but only
    when it reads as a value of that parameter; otherwise nothing is changed:
    - one of the parameter's own texts, with or without its unit label, in any letter case
      ("1/8d", "On", "-∞ dB"), and for a switch also on/off, yes/no, true/false, 1/0;
    - for a numeric parameter, a number, optionally followed by the label or by a unit the
      parameter's own texts use ("-6 dB", "1.2k", "1.2 kHz", "50%"); a decimal comma is read
      as a point; "-inf" where the parameter's texts show "-∞".
    Empty text, other words, "nan", numbers beyond the float range and units the parameter
    does not use are refused. A number outside the parameter's range is clamped to it. */
namespace TypedValue
{
/** The parameter's normalised value for the text, or nothing when the text is refused. */
std::optional<float> parse (const juce::RangedAudioParameter& parameter, const juce::String& text);
} // namespace TypedValue
