#pragma once

#include <juce_core/juce_core.h>

/** One entry of the preset list: the built-in "Default" or a preset file. A plain value. */
struct PresetInfo
{
    /** Where a preset comes from. */
    enum class Kind : juce::uint8
    {
        factory = 0,
        user = 1
    };

    /** Identifier within one preset manager: 1 for "Default", 1000 and up for files in the
        order they were added; 0 for the empty record that failed look-ups return. */
    juce::int32 id = 0;
    /** "Factory Presets" for "Default", "User Presets" for user presets, the folder relative
        to the factory folder for factory presets ("." directly in it). */
    juce::String group;
    Kind kind = Kind::factory;
    /** The file name without its folder and without the text from its last "."; "Default". */
    juce::String name;
    /** True only for "Default" (and the empty record); built-in records have no file. */
    bool builtIn = true;
    /** The full path of the preset file; empty for "Default". */
    juce::String file;

    /** Built-in first, then user presets, then factory presets; within each, by group and
        then name in natural order ignoring case (Preset 2 before Preset 10). */
    static bool comesBefore (const PresetInfo& a, const PresetInfo& b);

    /** Whether this is the empty record of a failed look-up. */
    bool isEmpty() const noexcept { return id == 0; }
};
