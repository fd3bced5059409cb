/*
 * Parses XML attribute text into numbers strictly: integers go through the decimal reader, which
 * goes through the text reader, and any failure comes back as an empty optional.
 */
#include "dsp/core/XmlAttributes.h"

#include <locale>
#include <sstream>

namespace lyfx
{
std::optional<double> readNumberAttribute (const juce::XmlElement& element, juce::StringRef name)
{
    if (! element.hasAttribute (name))
        return std::nullopt;

    return readNumberText (element.getStringAttribute (name));
}

std::optional<double> readNumberText (const juce::String& untrimmed)
{
    const auto text = untrimmed.trim();
    if (text.isEmpty())
        return std::nullopt;

    std::istringstream in (text.toStdString());
    // The classic locale keeps "." the decimal point whatever the global locale.
    in.imbue (std::locale::classic());

    double value = 0.0;
    in >> value;
    // Leftover text fails: "0.5x" stops at the x.
    if (in.fail() || in.peek() != std::char_traits<char>::eof() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

std::optional<int> readIntegerAttribute (const juce::XmlElement& element, juce::StringRef name)
{
    const auto value = readNumberAttribute (element, name);
    // The range test precedes the cast, which would be undefined outside int.
    if (! value.has_value() || *value != std::floor (*value)
        || *value < (double) std::numeric_limits<int>::min() || *value > (double) std::numeric_limits<int>::max())
        return std::nullopt;

    return (int) *value;
}
} // namespace lyfx
