#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The scrambled ZIP archives of the resource table and the key they are scrambled with. */
namespace EmbeddedArchive
{
/** Identifier of the 64-byte key both archives are scrambled with. */
constexpr const char* keyName = "otp_dat";
/** Identifier of the mode archive: mode indexes, mode presets, algorithms, global presets. */
constexpr const char* modeArchiveName = "xml_dat";
/** Identifier of the impulse-response archive. */
constexpr const char* impulseResponseArchiveName = "irs_dat";

/** Opens the archive with this identifier as a ZIP file that reads its block through an
    `ObfuscatedInputStream` (owned by the ZIP file) with the archive key, over the block's
    size as the table gives it. Null when the edition has no such archive or no key. */
std::unique_ptr<juce::ZipFile> open (const char* identifier);
} // namespace EmbeddedArchive
