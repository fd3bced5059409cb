/*
 * Pins down how a processor's state is written for the host and for presets, and what happens when
 * it is read back. Most tests set parameters, save or hand-build a block, restore it, then compare
 * parameter values and the preset manager's current preset and modified flag. A block wraps one
 * XML text in a binary header, so the malformed cases attack the wrapper and the text separately.
 * The fixture helpers build these texts and blocks, so a test can declare a wrong length or add
 * stray elements.
 */
#include <gtest/gtest.h>

#include "plugin/presets/PresetManager.h"
#include "support/StateTestProcessor.h"
#include "support/TemporaryProductFolders.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
/** A test processor over temporary preset folders. */
struct HostStateFixture : ::testing::Test
{
    // Declared before the processor, so the temporary folders exist when the processor is created
    // and outlive it on teardown.
    TemporaryProductFolders folders;
    std::unique_ptr<StateTestProcessor> processor = makeStateTestProcessor();

    PresetManager& presets() { return *processor->getPresetManager(); }

    juce::MemoryBlock saveBlock()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    // Builds a block by hand: four magic bytes, a little-endian length, the UTF-8 text and a
    // closing zero that the length does not count. For "<PRESET></PRESET>" the length is 17 and
    // the block 26 bytes. Passing declaredLength changes only the header, not the text, which is
    // how the tests make a length that disagrees with the content.
    static juce::MemoryBlock blockOf (const juce::String& text, std::optional<int> declaredLength = {})
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt (declaredLength.value_or ((int) text.getNumBytesAsUTF8()));
        out << text;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    /** A scan on the message thread, then the deliveries of any scan the watcher's thread made
        meanwhile: files written by the test are listed afterwards. */
    void rescan()
    {
        PresetDirectoryWatcher::getInstance (folders.folders())->scan();
        pumpMessages (20);
    }

    void restore (const juce::MemoryBlock& block)
    {
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    /** Host state text with these PARAM elements and an optional trailing element. */
    static juce::String stateText (const juce::String& params, const juce::String& tail = {})
    {
        return "<PRESET>" + params + tail + "</PRESET>";
    }
};

// The element returned still belongs to xml, so it must not be used after xml is gone.
const juce::XmlElement* lastChild (const juce::XmlElement& xml)
{
    return xml.getChildElement (xml.getNumChildElements() - 1);
}

// Reduces the children to strings in document order, such as "PARAM:paramGain", or the bare tag
// "PRESET" for an element without an id. Comparing the joined strings checks presence, order and
// absence of extras at once.
juce::StringArray childTags (const juce::XmlElement& xml)
{
    juce::StringArray tags;
    for (auto* child : xml.getChildIterator())
        tags.add (child->getTagName() + (child->hasAttribute ("id") ? ":" + child->getStringAttribute ("id") : juce::String()));
    return tags;
}
} // namespace

TEST_F (HostStateFixture, HostFormHoldsEveryParameterInOrderThenTheCurrentPreset)
{
    // These are normalised values at the top of each range; the XML below must show them as 12 and
    // 2.
    processor->set ("paramGain", 1.0f);
    processor->set ("paramMode", 1.0f);

    const auto xml = processor->createStateXml (false);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PRESET");
    EXPECT_EQ (childTags (*xml).joinIntoString (" "),
               "PARAM:globalEnable PARAM:paramLevel PARAM:paramGain PARAM:paramMode PARAM:paramSwitch "
               "PARAM:paramMix PARAM:paramMixLock PRESET");

    // Plain values, not normalised ones.
    EXPECT_EQ (xml->getChildByAttribute ("id", "paramGain")->getDoubleAttribute ("value"), 12.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "paramMode")->getDoubleAttribute ("value"), 2.0);

    const auto* preset = lastChild (*xml);
    ASSERT_EQ (preset->getNumAttributes(), 3);
    EXPECT_EQ (preset->getAttributeName (0), "group");
    EXPECT_EQ (preset->getAttributeName (1), "name");
    EXPECT_EQ (preset->getAttributeName (2), "modified");
    EXPECT_EQ (preset->getStringAttribute ("group"), "Factory Presets");
    EXPECT_EQ (preset->getStringAttribute ("name"), "Default");
    // The two set calls moved the parameters away from Default without loading anything, so the
    // state is marked modified.
    EXPECT_EQ (preset->getStringAttribute ("modified"), "1");
}

TEST_F (HostStateFixture, PresetFormLeavesOutWhatPresetsDoNotSave)
{
    const auto xml = processor->createStateXml (true);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PRESET");
    // Compared with the host form, paramMixLock and the trailing PRESET element are missing: the
    // lock is not part of a preset, and a preset file does not name a current preset.
    EXPECT_EQ (childTags (*xml).joinIntoString (" "),
               "PARAM:globalEnable PARAM:paramLevel PARAM:paramGain PARAM:paramMode PARAM:paramSwitch PARAM:paramMix");
}

TEST_F (HostStateFixture, BlockIsMagicLengthSingleLineTextAndZero)
{
    const auto block = saveBlock();
    // Nine bytes are the fixed cost of a block: 4 magic, 4 length, 1 closing zero. Stopping here
    // on a smaller block keeps the reads below inside the data.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ ((size_t) length + 9, block.getSize());
    // The length counts text only, so the byte right after the text is the closing zero.
    EXPECT_EQ (bytes[8 + length], 0);

    const auto text = juce::String::fromUTF8 (bytes + 8, length);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // The preset element comes last, just before the root closes, and reads modified "0" because
    // nothing has been moved since the processor was made.
    EXPECT_TRUE (text.endsWith ("<PRESET group=\"Factory Presets\" name=\"Default\" modified=\"0\"/></PRESET>")) << text;
}

TEST_F (HostStateFixture, RestoreDeclaresTheSavedPresetModifiedWithoutReadingItsFile)
{
    const auto file = TemporaryProductFolders::write (folders.factoryFolder().getChildFile ("Pads/Warm.Queltpr"),
                                                      stateText ("<PARAM id=\"paramLevel\" value=\"0.25\"/>"));
    rescan();
    presets().loadPreset (presets().findPreset ("Pads", "Warm").id);
    // Moves the level from the file's 0.25 to 0.75, so the saved block holds a value found in
    // neither version of the file.
    processor->set ("paramLevel", 0.75f);
    ASSERT_TRUE (presets().isModified());
    const auto block = saveBlock();

    // The file changes before the restore: the restore must not read it.
    TemporaryProductFolders::write (file, stateText ("<PARAM id=\"paramLevel\" value=\"0.1\"/>"));

    auto other = makeStateTestProcessor();
    other->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other->getPresetManager()->getCurrentPreset().name, "Warm");
    EXPECT_EQ (other->getPresetManager()->getCurrentPreset().group, "Pads");
    EXPECT_TRUE (other->getPresetManager()->isModified());
    // Both processors must hold 0.75 for the level; 0.25 or 0.1 would mean a preset file had been
    // read during the restore.
    EXPECT_EQ (other->values(), processor->values());

    // Saving, restoring and saving again keeps exactly one trailing preset element.
    juce::MemoryBlock again;
    other->getStateInformation (again);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    // No parameter id contains "PRESET" in capitals, so equal first and last positions mean the
    // tag occurs at most once. The next check rules out that it is absent.
    EXPECT_EQ (childTags (*xml).joinIntoString (" ").indexOf ("PRESET"), childTags (*xml).joinIntoString (" ").lastIndexOf ("PRESET"));
    EXPECT_EQ (lastChild (*xml)->getTagName(), "PRESET");
    EXPECT_EQ (lastChild (*xml)->getStringAttribute ("modified"), "1");
}

TEST_F (HostStateFixture, RestoreOfAnUnmodifiedPresetTakesANewSnapshot)
{
    TemporaryProductFolders::write (folders.userFolder().getChildFile ("Mine.Queltpr"), stateText ("<PARAM id=\"paramLevel\" value=\"0.3\"/>"));
    rescan();
    auto other = makeStateTestProcessor();
    other->getPresetManager()->loadPreset (other->getPresetManager()->findPreset ("User Presets", "Mine").id);
    juce::MemoryBlock block;
    other->getStateInformation (block);

    // Moves the target away from the saved 0.3 first, so the restore has a real change to make.
    processor->set ("paramLevel", 0.9f);
    restore (block);
    EXPECT_EQ (presets().getCurrentPreset().name, "Mine");
    // The block says modified "0", so the restored values become the reference for later
    // comparisons. With 0.3 restored, going back to 0.3 is unmodified while 0.31 is a change.
    EXPECT_FALSE (presets().isModified());

    // Automation back to the restored value is no modification; a real move is.
    processor->set ("paramLevel", 0.3f);
    EXPECT_FALSE (presets().isModified());
    processor->set ("paramLevel", 0.31f);
    EXPECT_TRUE (presets().isModified());
}

TEST_F (HostStateFixture, PresetChildOfAPresetFileNeverReachesTheTree)
{
    const auto xml = juce::parseXML (stateText ("<PARAM id=\"paramLevel\" value=\"0.2\"/>",
                                                "<PRESET group=\"Factory Presets\" name=\"Default\" modified=\"1\"/>"));
    // The second argument selects the preset form, as opposed to host state. The level is still
    // applied, but the embedded PRESET element must be dropped; kept in the tree, it could turn up
    // in later saves beside the one the host form appends.
    processor->setStateFromXml (*xml, true);
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.2f);
    EXPECT_FALSE (processor->getParameterState()->copyState().getChildWithName ("PRESET").isValid());
    EXPECT_EQ (presets().getCurrentPreset().name, "Default");
}

TEST_F (HostStateFixture, LockedMixKeepsItsValueWhateverThePresetHolds)
{
    processor->set ("paramMix", 0.4f);
    processor->lock->setValueNotifyingHost (1.0f);

    // With the lock on, the preset's 0.9 for the mix is passed over while its level of 0.1 is
    // applied, so the lock holds back one parameter and not the whole load.
    processor->setStateFromXml (*juce::parseXML (stateText ("<PARAM id=\"paramMix\" value=\"0.9\"/><PARAM id=\"paramLevel\" value=\"0.1\"/>")), true);
    EXPECT_FLOAT_EQ (processor->value ("paramMix"), 0.4f);
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.1f);

    // A preset with no mix entry must not reset the locked mix either.
    processor->setStateFromXml (*juce::parseXML (stateText ("<PARAM id=\"paramLevel\" value=\"0.2\"/>")), true);
    EXPECT_FLOAT_EQ (processor->value ("paramMix"), 0.4f);

    processor->lock->setValueNotifyingHost (0.0f);
    // The same 0.9 takes effect once the lock is off, which shows that the lock was what held it
    // back.
    processor->setStateFromXml (*juce::parseXML (stateText ("<PARAM id=\"paramMix\" value=\"0.9\"/>")), true);
    EXPECT_FLOAT_EQ (processor->value ("paramMix"), 0.9f);
}

TEST_F (HostStateFixture, BlocksThatAreNotAcceptedChangeNothing)
{
    // The level starts at 0.3 while the well-formed parts of the bad blocks carry 0.9, so even a
    // partly applied block shows up as a changed value.
    processor->set ("paramLevel", 0.3f);
    const auto before = processor->values();
    const auto good = stateText ("<PARAM id=\"paramLevel\" value=\"0.9\"/>");
    const auto goodBlock = blockOf (good);

    // Returns a copy of the good block with one byte replaced; goodBlock itself stays intact for
    // the other cases.
    const auto withByte = [&] (int index, char byte)
    {
        auto block = goodBlock;
        static_cast<char*> (block.getData())[index] = byte;
        return block;
    };

    // Each entry breaks one thing, in the header or in the text. The raw blocks pass their size
    // explicitly because they contain zero bytes that would end a C string early. In the cut
    // sequence case the header declares 64 bytes but only 3 follow, the last two being the start
    // of a four-byte character. The truncated XML stops after 30 characters, right behind the id
    // attribute, so neither a value nor a closing tag is left.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", juce::MemoryBlock() },
        { "8 bytes", juce::MemoryBlock (goodBlock.getData(), 8) },
        { "magic byte 0", withByte (0, 'X') },
        { "magic byte 1", withByte (1, 'X') },
        { "magic byte 2", withByte (2, 'X') },
        { "magic byte 3", withByte (3, 'X') },
        { "length 0", blockOf (good, 0) },
        { "negative length", blockOf (good, -5) },
        { "text that is not XML", blockOf ("this is not XML at all") },
        { "truncated XML", blockOf (good.substring (0, 30)) },
        { "binary", juce::MemoryBlock ("VC2!\x10\x00\x00\x00\xff\xfe\x80\x81\x00\x01\x02\xc3\xf0\x9f\x92\x00", 20) },
        { "multi-byte sequence cut by the block's end", juce::MemoryBlock ("VC2!\x40\x00\x00\x00<\xf0\x9f", 11) },
        { "document type with entities",
          blockOf ("<!DOCTYPE PRESET [<!ENTITY a \"&a;&a;\">]><PRESET><PARAM id=\"paramLevel\" value=\"0.9\"/>&a;</PRESET>") },
        { "nested deeper than the parser can take", blockOf ("<PRESET>" + juce::String::repeatedString ("<a>", 100000) + "</PRESET>") },
        { "an unknown entity the parser would read as markup", blockOf ("<PRESET>&<PARAM id=\"paramLevel\" value=\"0.9\"/>&#x;</PRESET>") },
        { "a character reference cut by the end of the text", blockOf (good + "&#x4C") },
        { "a processing instruction inside the root element",
          blockOf ("<PRESET><PARAM id=\"paramLevel\" value=\"0.9\"/><?pi?>text</PRESET>") },
        { "an overlong UTF-8 form", juce::MemoryBlock ("VC2!\x0c\x00\x00\x00<PRESET>\xc1\x9e</", 20) },
        { "a character reference beyond Unicode", blockOf ("<PRESET><PARAM id=\"paramLevel\" value=\"0.9\"/>&#x110000;</PRESET>") },
        { "a bare ampersand", blockOf ("<PRESET><PARAM id=\"paramLevel\" value=\"0.9\"/> & </PRESET>") },
    };

    // One processor takes all the blocks in turn without a reset, so a value that slipped through
    // would also fail the cases after it.
    for (const auto& [name, block] : cases)
    {
        processor->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (processor->values(), before) << name;
        EXPECT_EQ (presets().getCurrentPreset().name, "Default") << name;
    }
    processor->setStateInformation (nullptr, 0);
    // A null pointer with a non-zero size must be turned away before any byte is read.
    processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (processor->values(), before);
}

TEST_F (HostStateFixture, BlockShorterThanItsLengthUsesTheTextThatIsThere)
{
    // The header claims 100000 bytes, far more than the block holds. Unlike a zero or negative
    // length, which is refused, a length that is too large is cut down to the bytes present and
    // the text is still applied.
    restore (blockOf (stateText ("<PARAM id=\"paramLevel\" value=\"0.9\"/>"), 100000));
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.9f);
}

TEST_F (HostStateFixture, ParameterEntriesAreAppliedOnlyWhereTheyMakeSense)
{
    // Each case holds only the PARAM elements; stateText and blockOf add the root and header. The
    // name is printed with a failure to tell the cases apart.
    struct Case
    {
        const char* name;
        juce::String params;
        float expectedLevel;  // normalised "paramLevel" afterwards
        float expectedSwitch; // normalised "paramSwitch" afterwards
    };
    // Every case starts from level 0.3 and switch 0, so an expected 0.3 means that the entry was
    // ignored. Finite numbers outside the range are clamped, so 1000 gives 1.0, while NaN,
    // infinity and text are dropped. Of duplicates, the last usable one wins: 0.1 then 0.7 gives
    // 0.7, but 0.6 then "x" stays at 0.6.
    const std::vector<Case> cases {
        { "unknown id beside a known one", "<PARAM id=\"nope\" value=\"3\"/><PARAM id=\"paramLevel\" value=\"0.8\"/>", 0.8f, 0.0f },
        { "duplicate entries: the last one counts", "<PARAM id=\"paramLevel\" value=\"0.1\"/><PARAM id=\"paramLevel\" value=\"0.7\"/>", 0.7f, 0.0f },
        { "missing entries keep their values", "<PARAM id=\"paramSwitch\" value=\"1\"/>", 0.3f, 1.0f },
        { "above the range is held at the top", "<PARAM id=\"paramLevel\" value=\"1000\"/>", 1.0f, 0.0f },
        { "below the range is held at the bottom", "<PARAM id=\"paramLevel\" value=\"-1e30\"/>", 0.0f, 0.0f },
        { "NaN is ignored", "<PARAM id=\"paramLevel\" value=\"nan\"/><PARAM id=\"paramSwitch\" value=\"NaN\"/>", 0.3f, 0.0f },
        { "infinity is ignored", "<PARAM id=\"paramLevel\" value=\"inf\"/>", 0.3f, 0.0f },
        { "a value beyond double is ignored", "<PARAM id=\"paramLevel\" value=\"1e999\"/>", 0.3f, 0.0f },
        { "zero with a huge exponent is zero", "<PARAM id=\"paramLevel\" value=\"0e99999999999999999999\"/>", 0.0f, 0.0f },
        { "text is ignored", "<PARAM id=\"paramLevel\" value=\"loud\"/>", 0.3f, 0.0f },
        { "no value is ignored", "<PARAM id=\"paramLevel\"/>", 0.3f, 0.0f },
        { "a binary value is ignored", "<PARAM id=\"paramLevel\" base64:value=\"AAAA\"/>", 0.3f, 0.0f },
        { "a bad duplicate does not hide a good one", "<PARAM id=\"paramLevel\" value=\"0.6\"/><PARAM id=\"paramLevel\" value=\"x\"/>", 0.6f, 0.0f },
        { "an entry naming its id twice", "<PARAM id=\"paramMix\" id=\"paramLevel\" value=\"0.9\"/>", 0.3f, 0.0f },
        { "a preset element in other letter case", "<PARAM id=\"paramLevel\" value=\"0.5\"/><Preset group=\"Factory Presets\" name=\"Default\" modified=\"1\"/>", 0.5f, 0.0f },
        { "a preset element naming no preset", "<PARAM id=\"paramLevel\" value=\"0.5\"/><PRESET group=\"Nowhere\" name=\"Gone\" modified=\"0\"/>", 0.5f, 0.0f },
        { "an empty state", "", 0.3f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The processor is shared by all cases, so both parameters go back to their starting
        // values; otherwise a result left by the previous case could pass for this one.
        processor->set ("paramLevel", 0.3f);
        processor->set ("paramSwitch", 0.0f);
        restore (blockOf (stateText (c.params)));
        EXPECT_FLOAT_EQ (processor->value ("paramLevel"), c.expectedLevel) << c.name;
        EXPECT_FLOAT_EQ (processor->value ("paramSwitch"), c.expectedSwitch) << c.name;
        // The current preset stays Default in each case, also when the state names a preset that
        // does not exist.
        EXPECT_EQ (presets().getCurrentPreset().name, "Default") << c.name;
        EXPECT_TRUE (std::isfinite (processor->value ("paramGain"))) << c.name;

        // Whatever came in, the next state holds one entry per parameter and one preset element.
        const auto xml = processor->createStateXml (false);
        // Unknown or repeated entries from the input must not survive into the next save, where
        // they could compete with the real ones.
        for (const auto* id : { "paramLevel", "paramSwitch", "paramGain" })
        {
            int count = 0;
            for (auto* child : xml->getChildIterator())
                count += child->getStringAttribute ("id") == id ? 1 : 0;
            EXPECT_EQ (count, 1) << c.name << " " << id;
        }
        EXPECT_EQ (lastChild (*xml)->getTagName(), "PRESET") << c.name;
        // Upper case makes a leftover "Preset" element count as well. If it had stayed in the tree
        // beside the real one, the first and last positions would differ.
        EXPECT_EQ (childTags (*xml).joinIntoString (" ").toUpperCase().indexOf ("PRESET"),
                   childTags (*xml).joinIntoString (" ").toUpperCase().lastIndexOf ("PRESET")) << c.name;
    }
}

TEST_F (HostStateFixture, OneProgramNamedDefault)
{
    // Hosts list programs by name; an unnamed one fails Steinberg's validator.
    EXPECT_EQ (processor->getNumPrograms(), 1);
    // With a single program, 0 is the only valid index.
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "Default");
}
