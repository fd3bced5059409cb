/*
 * Builds the mode list of one folder from its index in the archive, one ModeInfo per "Mode"
 * element in file order. A missing or unparsable index gives an empty list.
 */
#include "plugin/modes/ModeInfo.h"

#include "plugin/modes/BackgroundPresetLoaders.h"

juce::Array<ModeInfo> loadModeIndex (juce::ZipFile& archive, const juce::String& folder)
{
    juce::Array<ModeInfo> modes;

    const auto index = parseArchiveEntry (archive, "modeindex_" + folder + ".xml");
    if (index == nullptr)
        return modes;

    const auto readsAlgorithms = folder == "Reverb";

    for (auto* entry : index->getChildWithTagNameIterator ("Mode"))
    {
        ModeInfo mode;
        mode.name = entry->getStringAttribute ("name");
        // Folder "Reverb" and file "hall.xml" give "Reverb/hall.xml", the full-path form that
        // loadArchiveBackgroundPresets uses for its names.
        mode.backgroundPreset = folder + "/" + entry->getStringAttribute ("xml");
        mode.icon = entry->getStringAttribute ("icon");
        mode.category = entry->getStringAttribute ("category");

        // An algorithm that is missing or does not parse comes back null, and the mode is still
        // listed.
        if (readsAlgorithms)
            mode.algorithm = parseArchiveEntry (archive, "Algorithms/" + entry->getStringAttribute ("algo"));

        modes.add (std::move (mode));
    }

    return modes;
}
