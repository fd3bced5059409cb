#include "plugin/state/StateXml.h"

namespace StateXml
{
namespace
{
constexpr juce::uint32 hostBlockMagic = 0x21324356; // "VC2!" read as a little-endian word
constexpr int hostBlockHeaderBytes = 8;

/** The most levels JUCE's recursive parser can descend into: it consumes a '<' and a '>'
    before every level, so the smaller count of the two bounds the depth. */
int tagBound (const juce::String& text)
{
    int opening = 0, closing = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        opening += c == '<' ? 1 : 0;
        closing += c == '>' ? 1 : 0;
    }
    return juce::jmin (opening, closing);
}
} // namespace

std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String& error)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
    {
        error = "document type declarations are not accepted";
        return nullptr;
    }

    if (tagBound (text) > maximumTags)
    {
        error = "the document has more than " + juce::String (maximumTags) + " tags";
        return nullptr;
    }

    juce::XmlDocument document (text);
    auto root = document.getDocumentElement();
    if (root == nullptr)
        error = document.getLastParseError();
    return root;
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::String& error)
{
    if (file.getSize() > maximumFileBytes)
    {
        error = "the file is larger than " + juce::String (maximumFileBytes / (1024 * 1024)) + " MB";
        return nullptr;
    }

    juce::MemoryBlock data;
    if (file.existsAsFile())
    {
        juce::FileInputStream in (file);
        // One byte more than allowed tells a file that grew since its size was read.
        if (in.openedOk())
            in.readIntoMemoryBlock (data, (ssize_t) maximumFileBytes + 1);
    }

    if ((juce::int64) data.getSize() > maximumFileBytes)
    {
        error = "the file is larger than " + juce::String (maximumFileBytes / (1024 * 1024)) + " MB";
        return nullptr;
    }

    const auto size = (int) data.getSize();
    data.append ("", 1); // a zero byte after the text, where JUCE's decoders stop
    return parse (juce::String::createStringFromData (data.getData(), size), error);
}

std::optional<juce::String> readHostBlockText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < hostBlockHeaderBytes + 1)
        return std::nullopt;

    if (juce::ByteOrder::littleEndianInt (data) != hostBlockMagic)
        return std::nullopt;

    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return std::nullopt;

    // JUCE's UTF-8 decoder reads on through a sequence that the block cuts short, so the text
    // is decoded from a copy that ends in a zero byte.
    const auto textBytes = (size_t) juce::jmin (length, sizeInBytes - hostBlockHeaderBytes);
    juce::MemoryBlock text (textBytes + 1, true);
    text.copyFrom (juce::addBytesToPointer (data, hostBlockHeaderBytes), 0, textBytes);
    return juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) textBytes);
}

bool writeDocumentReplacing (const juce::XmlElement& xml, const juce::File& file)
{
    juce::MemoryOutputStream document;
    xml.writeTo (document);

    const auto temporary = file.getSiblingFile ("." + file.getFileName() + "."
                                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                + ".tmp");
    auto written = false;
    {
        juce::FileOutputStream out (temporary);
        if (out.openedOk() && out.truncate().wasOk())
        {
            out.write (document.getData(), document.getDataSize());
            out.flush(); // also an fsync on POSIX, so the data is on disk before the move
            written = out.getStatus().wasOk();
        }
    }

    // JUCE's stream does not notice a short write (a full disk, a file-size limit), so the
    // size on disk is checked too.
    written = written && temporary.getSize() == (juce::int64) document.getDataSize();

    if (written && temporary.replaceFileIn (file))
        return true;

    temporary.deleteFile();
    return false;
}
} // namespace StateXml
