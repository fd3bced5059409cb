/*
 * Checks the table of embedded files: its name hash, its lookup by identifier, its order and the
 * contents behind it. The lookup tests cover both sides, a miss giving null with size zero and a
 * hit giving the very array that is also reachable by name. The content tests compare blocks with
 * the source files and hand the XML and font data to JUCE, to show that they are usable as
 * embedded.
 */
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "EmbeddedResourceData.h"
#include "plugin/resources/EmbeddedResources.h"

#include <set>

namespace
{
juce::File sourceFile (const juce::String& relativePath)
{
    return juce::File (HALVANE_RESOURCES_SOURCE_DIR).getChildFile (relativePath);
}

// A failed lookup gives an empty block, which then differs from any source file that has content.
juce::MemoryBlock blockOf (const char* identifier)
{
    int size = -1;
    const auto* data = EmbeddedResources::findByName (identifier, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}
} // namespace

TEST (EmbeddedResources, HashTakesBytesAsSignedAndWrapsAt32Bits)
{
    // Worked through: 97 * 31 + 98 = 3105, then 3105 * 31 + 99 = 96354, or 0x17862. The
    // static_assert also requires the hash to stay usable in constant expressions.
    static_assert (EmbeddedResources::hashName ("abc") == 96354u, "compile-time hash");
    EXPECT_EQ (EmbeddedResources::hashName ("abc"), 0x17862u);
    EXPECT_EQ (EmbeddedResources::hashName (""), 0u);
    EXPECT_EQ (EmbeddedResources::hashName (nullptr), 0u);
    // Read as unsigned, this byte would give 233 instead of wrapping round from -23.
    EXPECT_EQ (EmbeddedResources::hashName ("\xe9"), 0xFFFFFFE9u); // -23
    // "Aa" and "BB" are the classic pair with equal hashes.
    EXPECT_EQ (EmbeddedResources::hashName ("Aa"), EmbeddedResources::hashName ("BB"));
    // 31^7 * 'z' overflows 32 bits; the result is the wrapped value.
    std::uint32_t expected = 0;
    // Unsigned arithmetic wraps modulo 2^32 by the rules of the language, so this loop is a valid
    // reference for the overflow.
    for (const char c : juce::String ("zzzzzzzzzzzz").toStdString())
        expected = expected * 31u + (std::uint32_t) c;
    EXPECT_EQ (EmbeddedResources::hashName ("zzzzzzzzzzzz"), expected);
}

TEST (EmbeddedResources, UnknownNullAndEmptyNamesFindNothing)
{
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile. The last three names are a file name, a change of case and a shortened identifier,
    // so only an exact identifier may match.
    for (const char* name : { (const char*) nullptr, "", "nothing_here", "otp.dat", "OTP_DAT", "otp_da" })
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        // Starts at a nonzero value so that the zero checked below must come from the lookup
        // itself.
        int size = 1234;
        EXPECT_EQ (EmbeddedResources::findByName (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

TEST (EmbeddedResources, FullEditionTableListsItsFilesInOrder)
{
    const char* const expectedIdentifiers[] = { "otp_dat", "xml_dat", "irs_dat", "DelayFX_xml",
                                                "InterBold_otf", "InterMedium_otf", "InterMediumItalic_otf",
                                                "InterRegular_otf", "InterSemiBold_otf" };
    const char* const expectedFileNames[] = { "otp.dat", "xml.dat", "irs.dat", "DelayFX.xml",
                                              "Inter-Bold.otf", "Inter-Medium.otf", "Inter-MediumItalic.otf",
                                              "Inter-Regular.otf", "Inter-SemiBold.otf" };
    // The editor's pictures follow: 153 images at 1x and @2x.
    constexpr int numPictures = 306;
    const int numFixed = (int) std::size (expectedIdentifiers);
    // Nine fixed rows and 306 pictures make 315. A new resource needs its row here, at the right
    // position, or a new picture count.
    ASSERT_EQ (EmbeddedResources::numResources, numFixed + numPictures);

    std::set<std::uint32_t> hashes;

    for (int i = 0; i < EmbeddedResources::numResources; ++i)
    {
        if (i < numFixed)
        {
            EXPECT_STREQ (EmbeddedResources::identifiers[i], expectedIdentifiers[i]);
            EXPECT_STREQ (EmbeddedResources::fileNames[i], expectedFileNames[i]);
        }
        else
        {
            EXPECT_TRUE (juce::String (EmbeddedResources::fileNames[i]).endsWith (".png")) << EmbeddedResources::fileNames[i];
        }

        int size = 0;
        const auto* data = EmbeddedResources::findByName (EmbeddedResources::identifiers[i], size);
        EXPECT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        // The set drops duplicates, so it reaches the size of the table only if no two identifiers
        // share a hash.
        hashes.insert (EmbeddedResources::hashName (EmbeddedResources::identifiers[i]));
    }

    EXPECT_EQ ((int) hashes.size(), EmbeddedResources::numResources);
}

TEST (EmbeddedResources, NamedBlocksAreTheRowsOfTheTable)
{
    int size = 0;
    // This compares addresses, not contents: the lookup must return the embedded array and not a
    // copy.
    EXPECT_EQ (EmbeddedResources::findByName ("otp_dat", size), EmbeddedResources::otp_dat);
    EXPECT_EQ (size, EmbeddedResources::otp_datSize);
    EXPECT_EQ (size, 64);
    EXPECT_EQ (EmbeddedResources::findByName ("xml_dat", size), EmbeddedResources::xml_dat);
    EXPECT_EQ (size, EmbeddedResources::xml_datSize);
    EXPECT_EQ (EmbeddedResources::findByName ("irs_dat", size), EmbeddedResources::irs_dat);
    EXPECT_EQ (size, EmbeddedResources::irs_datSize);
    // Every block ends with one zero byte beyond its size, so text blocks are terminated.
    EXPECT_EQ (EmbeddedResources::DelayFX_xml[EmbeddedResources::DelayFX_xmlSize], 0);
}

TEST (EmbeddedResources, BlocksHoldTheSourceFiles)
{
    for (const auto& [identifier, fileName] : { std::pair { "otp_dat", "otp.dat" }, std::pair { "DelayFX_xml", "DelayFX.xml" } })
    {
        juce::MemoryBlock source;
        ASSERT_TRUE (sourceFile (fileName).loadFileAsData (source));
        EXPECT_EQ (blockOf (identifier), source) << fileName;
    }

    // Parsing straight from the pointer passes no length, so it depends on the zero byte that
    // follows the block.
    const auto preset = juce::parseXML (EmbeddedResources::DelayFX_xml);
    ASSERT_NE (preset, nullptr);
    EXPECT_TRUE (preset->hasTagName ("BackgroundPreset"));
    EXPECT_EQ (preset->getStringAttribute ("tag"), "Delay");
}

TEST (EmbeddedResources, FontsLoadAsTypefacesOfTheFiveWeights)
{
    const std::pair<const char*, const char*> fonts[] = {
        { "InterBold_otf", "Bold" }, { "InterSemiBold_otf", "Semi Bold" }, { "InterMedium_otf", "Medium" },
        { "InterMediumItalic_otf", "Medium Italic" }, { "InterRegular_otf", "Regular" }
    };

    for (const auto& [identifier, style] : fonts)
    {
        SCOPED_TRACE (identifier);
        int size = 0;
        const auto* data = EmbeddedResources::findByName (identifier, size);
        ASSERT_NE (data, nullptr);
        // The typeface is built from the embedded bytes, so the test does not depend on fonts
        // installed on the machine.
        const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr);
        // The faces share one family name, so the style is what tells them apart.
        EXPECT_EQ (typeface->getName(), "Inter");
        EXPECT_EQ (typeface->getStyle(), style);
    }
}
