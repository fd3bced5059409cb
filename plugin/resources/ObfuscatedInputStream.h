#pragma once

#include <juce_core/juce_core.h>

/** Reads a scrambled block as plain bytes: the byte at offset p of the block is XOR-ed with the
    key byte at p modulo the key length. The key index follows the position on every seek, so
    the stream can be read from anywhere, as `juce::ZipFile` does when it reads the central
    directory at the end of an archive first.

    Neither the block nor the key is owned or copied; both must outlive the stream. The stream
    keeps no buffer. A block without a usable key (null, or a length of 0 or below) reads as an
    empty stream, as does a null block. */
class ObfuscatedInputStream : public juce::InputStream
{
public:
    /** A stream at position 0 over `length` bytes of `data`, descrambled with `keyLength` bytes
        of `key`. */
    ObfuscatedInputStream (const void* data, juce::int64 length, const void* key, int keyLength) noexcept;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    juce::int64 getPosition() override;
    /** Moves to `newPosition`; refuses (returning false, nothing changed) a position below 0 or
        beyond the end. The end itself is a valid position. */
    bool setPosition (juce::int64 newPosition) override;
    /** Delivers up to `maxBytesToRead` descrambled bytes and returns how many were delivered:
        fewer at the end of the block, 0 for a request of 0 bytes or less. */
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    const juce::uint8* data;
    juce::int64 length;
    const juce::uint8* key;
    int keyLength;
    juce::int64 position = 0;
    int keyIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObfuscatedInputStream)
};
