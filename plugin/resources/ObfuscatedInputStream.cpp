/*
 * Descrambles a memory block during reading with a repeating XOR key. Seeking recomputes the key
 * index and reading advances it with the position, so between calls it equals the position modulo
 * the key length. Unusable input becomes length 0, an ordinary end of data.
 */
#include "plugin/resources/ObfuscatedInputStream.h"

namespace
{
bool isUsable (const void* data, juce::int64 length, const void* key, int keyLength) noexcept
{
    return data != nullptr && length > 0 && key != nullptr && keyLength > 0;
}
} // namespace

// The key length is at least 1 even without a key, so the modulo in `setPosition` cannot divide by
// zero.
ObfuscatedInputStream::ObfuscatedInputStream (const void* blockData, juce::int64 blockLength,
                                              const void* keyData, int keyDataLength) noexcept
    : data (static_cast<const juce::uint8*> (blockData)),
      length (isUsable (blockData, blockLength, keyData, keyDataLength) ? blockLength : 0),
      key (static_cast<const juce::uint8*> (keyData)),
      keyLength (keyDataLength > 0 ? keyDataLength : 1)
{
}

juce::int64 ObfuscatedInputStream::getTotalLength()
{
    return length;
}

bool ObfuscatedInputStream::isExhausted()
{
    return position >= length;
}

juce::int64 ObfuscatedInputStream::getPosition()
{
    return position;
}

bool ObfuscatedInputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0 || newPosition > length)
        return false;

    position = newPosition;
    keyIndex = static_cast<int> (newPosition % keyLength);
    return true;
}

int ObfuscatedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (destBuffer == nullptr || maxBytesToRead <= 0)
        return 0;

    auto* dest = static_cast<juce::uint8*> (destBuffer);
    // The minimum is taken in 64 bits; it never exceeds `maxBytesToRead`, so the cast loses
    // nothing.
    const auto count = static_cast<int> (juce::jmin (static_cast<juce::int64> (maxBytesToRead),
                                                     juce::jmax (static_cast<juce::int64> (0), length - position)));

    // Runs that end at the end of the key, so the inner loop needs no wrap test.
    for (int done = 0; done < count;)
    {
        // With a 64-byte key at index 60, 10 bytes take a run of 4, then one of 6.
        const auto run = juce::jmin (count - done, keyLength - keyIndex);
        const auto* source = data + position;
        const auto* keyBytes = key + keyIndex;

        for (int i = 0; i < run; ++i)
            dest[done + i] = static_cast<juce::uint8> (source[i] ^ keyBytes[i]);

        done += run;
        position += run;
        keyIndex += run;

        // Without this wrap the next run would be 0 bytes and the loop would never end.
        if (keyIndex == keyLength)
            keyIndex = 0;
    }

    return count;
}
