/*
 * Fills a BackgroundPresetMap from the embedded resource table or from a mode archive. Both
 * loaders parse a text as XML, let asBackgroundPreset drop what does not parse or has another
 * root, and hand the element to the map. The map keeps the first preset under a name, so loading
 * order decides between equal names. parseArchiveEntry reads a single named entry and leaves its
 * root unchecked.
 */
#include "plugin/modes/BackgroundPresetLoaders.h"

#include "plugin/resources/EmbeddedResources.h"

namespace
{
constexpr const char* backgroundPresetTag = "BackgroundPreset";

/** Keeps a parsed element only when it is a background preset. */
std::unique_ptr<juce::XmlElement> asBackgroundPreset (std::unique_ptr<juce::XmlElement> xml)
{
    return xml != nullptr && xml->hasTagName (backgroundPresetTag) ? std::move (xml) : nullptr;
}

juce::String latin1Text (const char* data, int size)
{
    juce::Array<juce::juce_wchar> characters;
    characters.ensureStorageAllocated (size + 1);
    // The step through unsigned char keeps high bytes positive: 0xE9 becomes 233, where a signed
    // char would give a negative number.
    for (int i = 0; i < size && data[i] != 0; ++i)
        characters.add ((juce::juce_wchar) (unsigned char) data[i]);
    // The UTF-32 pointer is read up to a zero, so the array needs its own terminator, for which
    // the extra place was reserved.
    characters.add (0);
    return juce::String (juce::CharPointer_UTF32 (characters.getRawDataPointer()));
}
} // namespace

std::unique_ptr<juce::XmlElement> parseArchiveEntry (juce::ZipFile& archive, const juce::String& entryName)
{
    const auto* entry = archive.getEntry (entryName);
    if (entry == nullptr)
        return nullptr;

    std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (*entry));
    if (stream == nullptr)
        return nullptr;

    return juce::parseXML (stream->readEntireStreamAsString());
}

void loadEmbeddedBackgroundPresets (BackgroundPresetMap& map)
{
    for (int row = 0; row < EmbeddedResources::numResources; ++row)
    {
        const juce::String fileName (EmbeddedResources::fileNames[row]);
        // The test is case-sensitive, so a name ending in ".XML" is skipped.
        if (! fileName.endsWith (".xml"))
            continue;

        int size = 0;
        const auto* data = EmbeddedResources::findByName (EmbeddedResources::identifiers[row], size);
        if (data == nullptr)
            continue;

        // "room.xml" is stored as "room"; if that name is taken, add discards the new element.
        if (auto preset = asBackgroundPreset (juce::parseXML (latin1Text (data, size))))
            map.add (fileName.dropLastCharacters (4), std::move (preset));
    }
}

void loadArchiveBackgroundPresets (BackgroundPresetMap& map, juce::ZipFile& archive)
{
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);
        if (entry == nullptr)
            continue;

        // Opened by index, so entries that share a path are each read, and the map then keeps the
        // first valid one.
        std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (i));
        if (stream == nullptr)
            continue;

        if (auto preset = asBackgroundPreset (juce::parseXML (stream->readEntireStreamAsString())))
            map.add (entry->filename, std::move (preset));
    }
}
