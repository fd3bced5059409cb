#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** One mode of an effect path, as the mode index lists it. Copies share the algorithm. */
struct ModeInfo
{
    /** The mode's name: the choice text of the mode parameter and the label the editor shows. */
    juce::String name;
    /** Key of the mode's background preset: the folder, "/" and the index's "xml" attribute. */
    juce::String backgroundPreset;
    /** Name of the mode's icon sprite. */
    juce::String icon;
    /** The group under which the mode browser lists the mode. */
    juce::String category;
    /** Reverb modes: the algorithm description read from "Algorithms/" + the "algo" attribute;
        empty for delay modes and when that entry is missing or does not parse. */
    std::shared_ptr<const juce::XmlElement> algorithm;
};

/** Reads the mode index "modeindex_" + folder + ".xml" of a mode archive: one `ModeInfo` per
    "Mode" child of its root, in document order. Only the folder "Reverb" reads algorithms.
    A missing or unparsable index gives an empty list; absent attributes read as empty text. */
juce::Array<ModeInfo> loadModeIndex (juce::ZipFile& archive, const juce::String& folder);
