/*
 * Compares the packed ZIP archives with the files they were built from, then checks how reading
 * copes with broken data. The content tests open an archive by its identifier and compare or parse
 * its entries. The damage tests copy the raw block, shorten or alter the copy, and send it through
 * the decoding stream straight into a ZIP reader. The same route over the intact block gives the
 * entry count that serves as the upper limit for the damaged ones.
 */
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "plugin/resources/EmbeddedArchive.h"
#include "plugin/resources/EmbeddedResources.h"
#include "plugin/resources/ObfuscatedInputStream.h"

#include <map>

namespace
{
/** The bytes of a memory block as a string (JUCE's block comparisons trip over empty blocks). */
std::string bytesOf (const juce::MemoryBlock& block)
{
    // An empty block may hold a null data pointer, so it becomes an empty string without that
    // pointer being used.
    return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

/** Every file below a folder by its path relative to the folder, "/"-separated. */
std::map<juce::String, std::string> filesBelow (const juce::File& folder)
{
    std::map<juce::String, std::string> files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();

        // Dot files, which desktop systems drop into folders, are left out; the count comparison
        // would otherwise demand them in the archive too.
        if (file.getFileName().startsWithChar ('.'))
            continue;

        juce::MemoryBlock data;
        file.loadFileAsData (data);
        // ZIP entry names use forward slashes, so backslashes are replaced to make the lookup by
        // name work on Windows as well.
        files[file.getRelativePathFrom (folder).replaceCharacter ('\\', '/')] = bytesOf (data);
    }

    return files;
}

/** Every entry of a ZIP file with its content, reading each entry to its end. */
std::map<juce::String, std::string> entriesOf (juce::ZipFile& zip)
{
    std::map<juce::String, std::string> entries;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        juce::MemoryBlock data;

        // A null stream leaves the data empty, and the name is still recorded below with empty
        // content.
        if (std::unique_ptr<juce::InputStream> stream { zip.createStreamForEntry (i) })
            stream->readIntoMemoryBlock (data);

        entries[zip.getEntry (i)->filename] = bytesOf (data);
    }

    return entries;
}

struct ArchiveCase
{
    const char* identifier;
    const char* sourceFolder;
};

const ArchiveCase archives[] = {
    { EmbeddedArchive::modeArchiveName, HALVANE_MODE_ARCHIVE_SOURCE_DIR },
    { EmbeddedArchive::impulseResponseArchiveName, HALVANE_IR_RENDER_DIR },
};

// The embedded data is read-only, so damage is done to this copy. An unknown identifier gives an
// empty block.
juce::MemoryBlock copyOfBlock (const char* identifier)
{
    int size = 0;
    const auto* data = EmbeddedResources::findByName (identifier, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

/** Opens a (possibly damaged) copy of an archive block through the decoding stream, reads
    every entry and returns how many entries the ZIP reader listed. */
int readDamagedArchive (const juce::MemoryBlock& block)
{
    int keySize = 0;
    const auto* key = EmbeddedResources::findByName (EmbeddedArchive::keyName, keySize);
    // The final true hands the stream to the ZIP reader, which deletes it. The block belongs to
    // the caller and outlives both.
    juce::ZipFile zip (new ObfuscatedInputStream (block.getData(), (juce::int64) block.getSize(), key, keySize), true);
    // The contents are thrown away: the point is to drive each listed entry through decompression
    // while its data may be broken.
    entriesOf (zip);
    return zip.getNumEntries();
}
} // namespace

TEST (EmbeddedArchive, EntriesEqualTheSourcesTheBuildPackedThem)
{
    for (const auto& archive : archives)
    {
        SCOPED_TRACE (archive.identifier);
        const auto sources = filesBelow (juce::File (archive.sourceFolder));
        // An empty source folder would leave the loop below with nothing to compare.
        ASSERT_FALSE (sources.empty());

        const auto zip = EmbeddedArchive::open (archive.identifier);
        ASSERT_NE (zip, nullptr);
        const auto entries = entriesOf (*zip);

        // Equal counts, together with finding each source by name below, also rule out extra
        // entries in the archive.
        ASSERT_EQ (entries.size(), sources.size());

        for (const auto& [name, data] : sources)
        {
            SCOPED_TRACE (name);
            const auto entry = entries.find (name);
            ASSERT_NE (entry, entries.end());
            // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
            EXPECT_TRUE (entry->second == data) << "content differs";
        }
    }
}

TEST (EmbeddedArchive, ModeArchiveHoldsTheIndexesAndTheirPresets)
{
    const auto zip = EmbeddedArchive::open (EmbeddedArchive::modeArchiveName);
    ASSERT_NE (zip, nullptr);

    for (const juce::String folder : { "Reverb", "Delay" })
    {
        SCOPED_TRACE (folder);
        const auto* indexEntry = zip->getEntry ("modeindex_" + folder + ".xml");
        ASSERT_NE (indexEntry, nullptr);
        std::unique_ptr<juce::InputStream> indexStream (zip->createStreamForEntry (*indexEntry));
        const auto index = juce::parseXML (indexStream->readEntireStreamAsString());
        ASSERT_NE (index, nullptr);

        // Counted because an index without Mode elements would skip the loop and pass unnoticed.
        int modes = 0;

        for (auto* mode : index->getChildWithTagNameIterator ("Mode"))
        {
            ++modes;
            // The attribute is taken relative to the folder: "A.xml" in the Reverb index is looked
            // up as "Reverb/A.xml".
            const auto* presetEntry = zip->getEntry (folder + "/" + mode->getStringAttribute ("xml"));
            ASSERT_NE (presetEntry, nullptr) << mode->getStringAttribute ("name");
            std::unique_ptr<juce::InputStream> presetStream (zip->createStreamForEntry (*presetEntry));
            const auto preset = juce::parseXML (presetStream->readEntireStreamAsString());
            ASSERT_NE (preset, nullptr);
            EXPECT_TRUE (preset->hasTagName ("BackgroundPreset"));
            EXPECT_EQ (preset->getStringAttribute ("tag"), folder);
        }

        EXPECT_GE (modes, 2);
    }

    EXPECT_NE (zip->getEntry ("Global/halvane_global.xml"), nullptr);
    EXPECT_NE (zip->getEntry ("Ducker/halvane_ducker.xml"), nullptr);
}

TEST (EmbeddedArchive, ImpulseResponsesReadAsStereoAudio)
{
    const auto zip = EmbeddedArchive::open (EmbeddedArchive::impulseResponseArchiveName);
    ASSERT_NE (zip, nullptr);
    ASSERT_GE (zip->getNumEntries(), 3);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (int i = 0; i < zip->getNumEntries(); ++i)
    {
        SCOPED_TRACE (zip->getEntry (i)->filename);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
            std::unique_ptr<juce::InputStream> (zip->createStreamForEntry (i))));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_TRUE (reader->sampleRate == 44100.0 || reader->sampleRate == 48000.0);
        // The early part of a space (its late part comes from the algorithmic reverb).
        EXPECT_GE (reader->lengthInSamples, (juce::int64) (0.05 * reader->sampleRate));
        // At 48 kHz the two limits come to 2400 and 144000 samples, at 44.1 kHz to 2205 and
        // 132300.
        EXPECT_LE (reader->lengthInSamples, (juce::int64) (3.0 * reader->sampleRate));

        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
        const auto peak = audio.getMagnitude (0, audio.getNumSamples());
        EXPECT_GT (peak, 0.5f);
        EXPECT_LE (peak, 1.0f);
        // Decays and fades out: the last tenth is far below the peak, the end silent.
        const auto tail = audio.getNumSamples() / 10;
        // For 48000 samples the tail is the last 4800, which must stay 20 dB below the peak; the
        // final 8 samples must stay 40 dB below it.
        EXPECT_LT (audio.getMagnitude (audio.getNumSamples() - tail, tail), peak * 0.1f);
        EXPECT_LT (audio.getMagnitude (audio.getNumSamples() - 8, 8), peak * 0.01f);
    }
}

TEST (EmbeddedArchive, UnknownArchiveOpensNothing)
{
    EXPECT_EQ (EmbeddedArchive::open ("no_such_dat"), nullptr);
    EXPECT_EQ (EmbeddedArchive::open (nullptr), nullptr);
    EXPECT_EQ (EmbeddedArchive::open (""), nullptr);
}

TEST (EmbeddedArchive, TruncatedBlocksNeverCrashAndListFewerEntries)
{
    for (const auto& archive : archives)
    {
        SCOPED_TRACE (archive.identifier);
        const auto block = copyOfBlock (archive.identifier);
        const auto complete = readDamagedArchive (block);
        ASSERT_GT (complete, 0);

        const auto size = (int) block.getSize();

        // A ZIP end record without a comment is 22 bytes long, so the small sizes sit just under
        // and at that length, while the large ones cut into the end of the block.
        for (const int keep : { 0, 1, 21, 22, size / 2, size - 200, size - 22, size - 1 })
        {
            SCOPED_TRACE (keep);
            // The clamp matters for a block under 200 bytes, where size - 200 is negative and
            // would turn into a huge length.
            const juce::MemoryBlock cut (block.getData(), (size_t) juce::jlimit (0, size, keep));
            const auto listed = readDamagedArchive (cut);
            EXPECT_LE (listed, complete);

            // Without the central directory at the end, nothing is listed.
            if (keep <= size / 2)
            {
                EXPECT_EQ (listed, 0);
            }
        }
    }
}

TEST (EmbeddedArchive, FlippedBytesNeverCrashAndListNoMoreEntries)
{
    for (const auto& archive : archives)
    {
        SCOPED_TRACE (archive.identifier);
        const auto block = copyOfBlock (archive.identifier);
        const auto complete = readDamagedArchive (block);
        const auto size = (int) block.getSize();
        // The fixed seed hits the same bytes in each run, so a failure can be repeated.
        juce::Random random (1234);

        for (int trial = 0; trial < 40; ++trial)
        {
            // Half the trials hit the central directory and the end record, the rest anywhere.
            const int region = trial % 2 == 0 ? juce::jmin (size, 600) : size;
            // Counts back from the last byte: with a size of 1000 and a region of 600, the offset
            // lies between 400 and 999.
            const int offset = size - 1 - random.nextInt (region);
            // A fresh copy per trial keeps the damage to one byte.
            auto damaged = block;
            // The XOR value lies between 1 and 255, so the byte is sure to change; 0 would leave
            // the block intact.
            static_cast<juce::uint8*> (damaged.getData())[offset] ^= (juce::uint8) (1 + random.nextInt (255));

            EXPECT_LE (readDamagedArchive (damaged), complete) << "byte " << offset;
        }
    }
}
