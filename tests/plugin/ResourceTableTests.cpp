/*
 * Checks a generated resource table against the files it was made from. The rows hold the expected
 * names in order; one test compares them index by index, one looks up each identifier and compares
 * the bytes with the file on disk, and one uses the generated symbols directly.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "EmbeddedResourceData.h"
#include "plugin/resources/EmbeddedResources.h"

// A table generated from the small files in tests/plugin/data/table, listed in this order.
namespace
{
struct Row
{
    const char* fileName;
    const char* identifier;
};

// Letters, digits and underscores stay, spaces and dots become underscores, and other characters
// drop out: "Small Room (1).wav" gives "Small_Room_1_wav". "1intro_txt" starts with a digit, so it
// cannot be a C++ name and is reached through findByName.
const Row rows[] = {
    { "big-knob.png", "bigknob_png" },
    { "dev_menu.png", "dev_menu_png" },
    { "mode-icon-01@2x.png", "modeicon012x_png" },
    { "Small Room (1).wav", "Small_Room_1_wav" },
    { "1-intro.txt", "1intro_txt" },
    { "empty.dat", "empty_dat" },
    { "all-bytes.bin", "allbytes_bin" },
};

juce::File dataFile (const char* fileName)
{
    return juce::File (HALVANE_TABLE_DATA_DIR).getChildFile (fileName);
}
} // namespace

TEST (ResourceTable, IdentifiersFollowTheFileNamesInTableOrder)
{
    ASSERT_EQ (EmbeddedResources::numResources, (int) std::size (rows));

    for (int i = 0; i < EmbeddedResources::numResources; ++i)
    {
        EXPECT_STREQ (EmbeddedResources::fileNames[i], rows[i].fileName);
        EXPECT_STREQ (EmbeddedResources::identifiers[i], rows[i].identifier);
    }
}

TEST (ResourceTable, EveryRowIsFoundByItsIdentifierWithTheFileBytes)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fileName);
        juce::MemoryBlock file;
        ASSERT_TRUE (dataFile (row.fileName).loadFileAsData (file));
        const auto expected = file.isEmpty() ? std::string() : std::string (static_cast<const char*> (file.getData()), file.getSize());

        int size = -1;
        const auto* data = EmbeddedResources::findByName (row.identifier, size);
        ASSERT_NE (data, nullptr);
        ASSERT_EQ (size, (int) expected.size());
        EXPECT_EQ (std::string (data, (size_t) size), expected);
        // A zero follows the data without being counted in size, so even the empty file has a
        // readable data[0].
        EXPECT_EQ (data[size], 0);
    }
}

TEST (ResourceTable, NamedBlocksExistForValidNames)
{
    EXPECT_EQ (EmbeddedResources::bigknob_pngSize, 16);
    EXPECT_EQ (EmbeddedResources::empty_datSize, 0);
    EXPECT_EQ (EmbeddedResources::allbytes_binSize, 512);
    EXPECT_EQ ((unsigned char) EmbeddedResources::allbytes_bin[255], 255);
    int size = 0;
    EXPECT_EQ (EmbeddedResources::findByName ("modeicon012x_png", size), EmbeddedResources::modeicon012x_png);
}
