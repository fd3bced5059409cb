#include "plugin/state/StateXml.h"

#include <cstring>

namespace StateXml
{
namespace
{
constexpr juce::uint32 hostBlockMagic = 0x21324356; // "VC2!" read as a little-endian word
constexpr int hostBlockHeaderBytes = 8;

/** Whether the bytes are UTF-8 in its strict form (no overlong forms, surrogates, code points
    beyond U+10FFFF or zero bytes). JUCE's own check lets overlong forms through, and its
    strings count such a character by its decoded length but copy its bytes, writing past the
    end of the copy. */
bool isStrictUtf8 (const juce::uint8* bytes, size_t size)
{
    size_t i = 0;
    while (i < size)
    {
        const auto b = bytes[i];
        if (b == 0)
            return false;
        if (b < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        juce::uint8 low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (b >= 0xc2 && b <= 0xdf)
            extra = 1;
        else if (b >= 0xe0 && b <= 0xef)
        {
            extra = 2;
            low = b == 0xe0 ? 0xa0 : 0x80;
            high = b == 0xed ? 0x9f : 0xbf;
        }
        else if (b >= 0xf0 && b <= 0xf4)
        {
            extra = 3;
            low = b == 0xf0 ? 0x90 : 0x80;
            high = b == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (i + (size_t) extra >= size)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((bytes[i + (size_t) k] & 0xc0) != 0x80)
                return false;
        i += (size_t) extra + 1;
    }
    return true;
}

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

/** Whether a processing instruction ("<?...?>") follows the start of the root element:
    JUCE's parser loops for ever on one that stands before text inside an element. Only the
    XML declaration and instructions before the root element are accepted. */
bool hasProcessingInstructionInsideRoot (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != '<')
            continue;

        const auto next = p[1];
        if (next == '?' || next == '!')
            continue;

        // The root element starts here.
        return p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0;
    }
    return false;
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
        juce::int64 codePoint = 0;
        while (hex ? juce::CharacterFunctions::getHexDigitValue (*q) >= 0 : (*q >= '0' && *q <= '9'))
        {
            if (++digits > (hex ? 8 : 12))
                return false;
            codePoint = codePoint * (hex ? 16 : 10) + (hex ? juce::CharacterFunctions::getHexDigitValue (*q) : (int) (*q - '0'));
            ++q;
        }

        if (digits == 0 || *q != ';' || codePoint < 1 || codePoint > 0x10ffff)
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

    if (hasProcessingInstructionInsideRoot (text))
    {
        error = "processing instructions are accepted only before the root element";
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

    // UTF-16 with a byte-order mark is decoded by JUCE into well-formed text; anything else
    // must be strict UTF-8 (an optional byte-order mark first).
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    auto size = data.getSize();
    const auto utf16 = size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff));
    if (utf16)
        return parse (juce::String::createStringFromData (bytes, (int) size), error);

    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }

    if (! isStrictUtf8 (bytes, size))
    {
        error = size == 0 ? juce::String ("not enough input") : juce::String ("the file is not UTF-8 text");
        return nullptr;
    }

    return parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size), error);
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

    // JUCE's strings mishandle malformed UTF-8 (they read and write past its end); such text
    // is no XML, so the block is refused. Zero bytes at the end are not part of the text.
    const auto* text = static_cast<const char*> (data) + hostBlockHeaderBytes;
    auto textBytes = juce::jmin (length, sizeInBytes - hostBlockHeaderBytes);
    while (textBytes > 0 && text[textBytes - 1] == 0)
        --textBytes;
    if (textBytes == 0 || ! isStrictUtf8 (reinterpret_cast<const juce::uint8*> (text), (size_t) textBytes))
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
