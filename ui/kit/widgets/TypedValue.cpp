#include "ui/kit/widgets/TypedValue.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace
{
const juce::String infinitySign (juce::CharPointer_UTF8 ("\xe2\x88\x9e"));

/** Lower case without white space: how typed and own texts are compared. */
juce::String folded (const juce::String& text)
{
    return text.removeCharacters (" \t\r\n").toLowerCase();
}

/** The parameter's own texts: every value of a discrete parameter, else the range ends. */
juce::StringArray ownTexts (const juce::RangedAudioParameter& parameter)
{
    auto texts = parameter.getAllValueStrings();
    if (! texts.isEmpty())
        return texts;

    const int steps = parameter.getNumSteps();
    if (parameter.isDiscrete() && steps > 1 && steps <= 4096)
    {
        for (int i = 0; i < steps; ++i)
            texts.add (parameter.getText ((float) i / (float) (steps - 1), 1000));
        return texts;
    }
    texts.add (parameter.getText (0.0f, 1000));
    texts.add (parameter.getText (1.0f, 1000));
    return texts;
}

/** The length of a plain decimal number at the start of the text (sign, digits with an
    optional point or comma, optional exponent); 0 when there is none. */
int numberLength (const juce::String& text)
{
    const auto s = text.toStdString();
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && std::isdigit ((unsigned char) s[i]))
        ++i, ++digits;
    if (i < s.size() && (s[i] == '.' || s[i] == ','))
    {
        ++i;
        while (i < s.size() && std::isdigit ((unsigned char) s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        auto j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && std::isdigit ((unsigned char) s[j]))
        {
            while (j < s.size() && std::isdigit ((unsigned char) s[j]))
                ++j;
            i = j;
        }
    }
    return (int) i; // ASCII only, so bytes are characters
}

bool isNumber (const juce::String& text)
{
    const auto t = text.trim();
    return t.isNotEmpty() && t.containsOnly ("0123456789+-.,eE") && numberLength (t) == t.length();
}

/** The units the parameter's texts use: its label, the non-numeric tails of its own texts
    ("k" of "1.2k"), and each tail followed by the label. */
juce::StringArray knownUnits (const juce::RangedAudioParameter& parameter, const juce::StringArray& texts)
{
    juce::StringArray units;
    const auto label = folded (parameter.getLabel());
    if (label.isNotEmpty())
        units.add (label);

    juce::StringArray samples (texts);
    for (int i = 0; i <= 10; ++i)
        samples.add (parameter.getText ((float) i / 10.0f, 1000));

    for (const auto& sample : samples)
    {
        const auto t = sample.trim();
        const auto tail = folded (t.substring (numberLength (t)));
        if (numberLength (t) > 0 && tail.isNotEmpty())
        {
            units.addIfNotAlreadyThere (tail);
            if (label.isNotEmpty())
                units.addIfNotAlreadyThere (tail + label);
        }
    }
    return units;
}

/** The own text the typed text names (in its own spelling, which choice parameters need). */
std::optional<juce::String> matchingOwnText (const juce::String& typed, const juce::StringArray& texts, const juce::String& label)
{
    const auto t = folded (typed);
    for (const auto& own : texts)
        if (folded (own).isNotEmpty() && (t == folded (own) || (label.isNotEmpty() && t == folded (own + label))))
            return own;
    return {};
}

bool isSwitchWord (const juce::String& typed)
{
    static const juce::StringArray words { "on", "off", "yes", "no", "true", "false", "1", "0" };
    return words.contains (folded (typed));
}

/** Whether the text reads as a value of the parameter, with the text to hand to the
    parameter's conversion (a decimal comma made a point). */
std::optional<juce::String> readable (const juce::RangedAudioParameter& parameter, const juce::String& typed)
{
    const auto text = typed.trim();
    if (text.isEmpty())
        return {};

    const auto texts = ownTexts (parameter);
    if (auto own = matchingOwnText (text, texts, parameter.getLabel()))
        return own;
    if (parameter.isBoolean())
        return isSwitchWord (text) ? std::optional<juce::String> (text) : std::nullopt;

    // Discrete parameters with named values (choices) take only their names.
    bool numericTexts = true;
    for (const auto& own : texts)
        numericTexts = numericTexts && isNumber (own);
    if (parameter.isDiscrete() && ! numericTexts)
        return {};

    // Silence spelled out where the parameter's own texts show it as "-∞".
    if (texts.joinIntoString ({}).contains (infinitySign))
    {
        const auto t = folded (text);
        for (const auto* word : { "-inf", "-infinity" })
            if (t.startsWith (word))
            {
                const auto unit = t.substring ((int) std::strlen (word));
                if (unit.isEmpty() || knownUnits (parameter, texts).contains (unit))
                    return text;
            }
    }

    const int length = numberLength (text);
    if (length == 0)
        return {};

    auto number = text.substring (0, length);
    if (! number.contains (".") && number.contains (","))
        number = number.replaceCharacter (',', '.');
    else if (number.contains (","))
        return {};

    const auto value = std::strtod (number.toRawUTF8(), nullptr);
    if (! std::isfinite (value) || std::abs (value) > (double) FLT_MAX)
        return {};

    const auto unit = folded (text.substring (length));
    if (unit.isNotEmpty() && ! knownUnits (parameter, texts).contains (unit))
        return {};

    return number + text.substring (length);
}
} // namespace

namespace TypedValue
{
std::optional<float> parse (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto accepted = readable (parameter, text);
    if (! accepted)
        return {};

    const auto value = parameter.getValueForText (*accepted);
    if (! std::isfinite (value))
        return {};
    return juce::jlimit (0.0f, 1.0f, value);
}
} // namespace TypedValue
