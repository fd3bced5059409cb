#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>
#include <vector>

namespace effects_test
{
/** Marks a field of `ExpectedParameter` that the check leaves out. */
constexpr float unchecked = std::numeric_limits<float>::quiet_NaN();

/** What one parameter must look like: presets address parameters by ID and display text. */
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float start, end, defaultValue;
    const char* label;
    const char* defaultText;
    float centre = unchecked; // plain value expected at the middle of the control
    juce::StringArray choices = {};
};

/** Checks a processor's whole parameter list, in order, against the table (gtest failures). */
void expectParameters (juce::AudioProcessor& processor, const std::vector<ExpectedParameter>& expected);
} // namespace effects_test
