/*
 * Pairs an archive block with its key and hands `juce::ZipFile` a stream that descrambles while
 * reading.
 */
#include "plugin/resources/EmbeddedArchive.h"

#include "plugin/resources/EmbeddedResources.h"
#include "plugin/resources/ObfuscatedInputStream.h"

std::unique_ptr<juce::ZipFile> EmbeddedArchive::open (const char* identifier)
{
    int archiveSize = 0;
    int keySize = 0;
    const auto* archive = EmbeddedResources::findByName (identifier, archiveSize);
    const auto* key = EmbeddedResources::findByName (keyName, keySize);

    if (archive == nullptr || key == nullptr || keySize <= 0)
        return {};

    // `true` makes the ZIP file delete the stream; the static blocks outlive both.
    return std::make_unique<juce::ZipFile> (new ObfuscatedInputStream (archive, archiveSize, key, keySize), true);
}
