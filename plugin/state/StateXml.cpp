#include "plugin/state/StateXml.h"

#include <cstring>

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

/** Whether every "&" starts one of XML's five named references or a numeric character
    reference ("&#65;", "&#x41;") that ends in ";". Without a document type nothing else is
    well-formed; JUCE's parser would read other forms as markup of their own or step past the
    end of the text. */
bool referencesAreWellFormed (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != '&')
            continue;

        auto q = p + 1;
        auto named = false;
        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            named = named || q.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0;
        if (named)
            continue;

        if (*q != '#')
            return false;
        ++q;

        const auto hex = *q == 'x' || *q == 'X';
        if (hex)
            ++q;

        int digits = 0;
        while (hex ? juce::CharacterFunctions::getHexDigitValue (*q) >= 0 : (*q >= '0' && *q <= '9'))
        {
            ++digits;
            ++q;
        }

        if (digits == 0 || digits > (hex ? 8 : 12) || *q != ';')
            return false;
    }
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parse (const juce::String& input, juce::String& error)
{
    // Only the text up to a zero character is parsed: no bytes beyond it stay in the string.
    const juce::String text (input.getCharPointer());

    if (text.containsIgnoreCase ("<!DOCTYPE"))
    {
        error = "document type declarations are not accepted";
        return nullptr;
    }

    if (! referencesAreWellFormed (text))
    {
        error = "malformed entity or character reference";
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

    // JUCE's strings step over a malformed UTF-8 sequence by the length its first byte
    // announces, past the end of the text; such text is no XML, so the block is refused.
    const auto* text = static_cast<const char*> (data) + hostBlockHeaderBytes;
    const auto textBytes = juce::jmin (length, sizeInBytes - hostBlockHeaderBytes);
    if (! juce::CharPointer_UTF8::isValidString (text, textBytes))
        return std::nullopt;

    return juce::String::fromUTF8 (text, textBytes);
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
