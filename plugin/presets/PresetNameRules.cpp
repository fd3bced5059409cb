/*
 * Runs a typed preset name through a chain of tests and returns the reason from the first one that
 * fails, or an empty string when all pass. The order is fixed, so a name that breaks several rules
 * is reported for the earliest only.
 */
#include "plugin/presets/PresetNameRules.h"

namespace
{
// File names are limited to 255 bytes by the common file systems; the name is followed by
// ".Queltpr" and, while saving, by a temporary suffix.
constexpr int maximumNameBytes = 200;

bool isReservedDeviceName (const juce::String& name)
{
    // Cuts at the first dot and drops the spaces before it, so "nul .x" gives NUL and is refused
    // too.
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    for (const auto* reserved : { "CON", "PRN", "AUX", "NUL" })
        if (stem == reserved)
            return true;

    // COM1 to COM9 match; COM0 fails the digit test and COM10 the length test.
    if (stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")))
        return stem[3] >= '1' && stem[3] <= '9';

    return false;
}
} // namespace

juce::String whyPresetNameIsRefused (const juce::String& name)
{
    if (name.trim().isEmpty())
        return "the name is empty";

    if (name.contains ("/") || name.contains ("\\"))
        return "the name contains a path separator";

    if (name.contains (".."))
        return "the name contains \"..\"";

    if (name.length() >= 2 && name[1] == ':' && juce::CharacterFunctions::isLetter (name[0]))
        return "the name starts with a drive prefix";

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 32 || c == 127)
            return "the name contains a control character";
        if (juce::String ("<>:\"|?*").containsChar (c))
            return juce::String ("the name contains the character '") + juce::String::charToString (c) + "'";
    }

    if (name.endsWithChar ('.') || name.endsWithChar (' '))
        return "the name ends with a dot or a space";

    if (isReservedDeviceName (name))
        return "the name is reserved by the system";

    // Counts UTF-8 bytes, not characters: 150 letters of two bytes each make 300 and are refused.
    if ((int) name.getNumBytesAsUTF8() > maximumNameBytes)
        return "the name is too long";

    return {};
}
