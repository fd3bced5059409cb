#pragma once

#include "plugin/modes/BackgroundPresetMap.h"

/** The whole text of an archive entry, parsed as XML; null when the entry is missing or does
    not parse. */
std::unique_ptr<juce::XmlElement> parseArchiveEntry (juce::ZipFile& archive, const juce::String& entryName);

/** Inserts every ".xml" row of the resource table whose root is "BackgroundPreset", in table
    order, under its file name without the last four characters. A block is read as text up to
    its size or its first zero byte, one ISO 8859-1 character per byte. */
void loadEmbeddedBackgroundPresets (BackgroundPresetMap& map);

/** Inserts every entry of a mode archive whose root is "BackgroundPreset", in archive order,
    under the entry's full path ("Global/halvane_global.xml"); other entries are skipped. */
void loadArchiveBackgroundPresets (BackgroundPresetMap& map, juce::ZipFile& archive);
