#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Reading and writing the XML that carries the processor's state: host state blocks and
    preset files. Everything here treats its input as untrusted: a crafted, truncated or huge
    input yields an error, never a crash, a stack overflow or a read of another file. */
namespace StateXml
{
/** Documents with more tags than this are refused before parsing: JUCE's parser descends
    recursively, so a deeply nested document could otherwise exhaust the stack. State and
    preset documents hold one tag per parameter. */
constexpr int maximumTags = 1000;

/** Preset files larger than this are refused without being read. */
constexpr juce::int64 maximumFileBytes = 10 * 1024 * 1024;

/** Parses XML text (up to its first zero character) with JUCE's parser after refusing what
    that parser cannot take safely: a document type declaration (its entities can expand
    without limit or name other files), a processing instruction after the start of the root
    element (the parser would loop for ever), more than `maximumTags` tags, and any "&" that does
    not start one of XML's five named references or a numeric character reference ending in
    ";" (the parser would read other forms as markup or read past the text).
    Returns the document element, or null with `error` set to the parser's error text or to the
    reason for refusing. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String& error);

/** Reads a whole text file of at most `maximumFileBytes` (UTF-16 with a byte-order mark, or
    strict UTF-8 with or without one) and parses it as `parse` does. A missing, unreadable or
    empty file gives JUCE's parser error "not enough input"; a larger file is refused before it
    is read; other bytes than well-formed UTF-8 are refused. */
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::String& error);

/** The text of a host state block: "VC2!", a 32-bit little-endian length L, L bytes of UTF-8
    text and a zero byte. Nothing when the block is shorter than 9 bytes, its first four bytes
    differ from "VC2!", L (read as a signed value) is not above 0 or the text (without zero
    bytes at its end) is not strict UTF-8; a block shorter than it declares gives the text that
    is there. */
std::optional<juce::String> readHostBlockText (const void* data, int sizeInBytes);

/** Writes `xml` to `file` as an XML document in JUCE's default text format, through a
    temporary file beside it that is then moved over the target, so a failed or interrupted
    write leaves an earlier file whole. The temporary name does not end in the preset file
    extension, so no folder watcher lists it. Returns false when anything failed (the
    temporary file is then removed). */
bool writeDocumentReplacing (const juce::XmlElement& xml, const juce::File& file);
} // namespace StateXml
