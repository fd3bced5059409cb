#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace lyfx
{
/** The text as a finite number, or nothing when, apart from surrounding white space, it is
    not one number ("0.5", "-2", "1e-3"). */
std::optional<double> readNumberText (const juce::String& text);

/** The attribute as a finite number, or nothing when it is absent or its text, apart from
    surrounding white space, is not one number ("0.5", "-2", "1e-3"). */
std::optional<double> readNumberAttribute (const juce::XmlElement& element, juce::StringRef name);

/** The attribute as a whole number that fits an int, or nothing when it is absent or its text
    is anything else. */
std::optional<int> readIntegerAttribute (const juce::XmlElement& element, juce::StringRef name);
} // namespace lyfx
