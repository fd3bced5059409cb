/*
 * Checks a stream that reads a memory block and XORs each byte with a repeating key. The key byte
 * depends on the absolute position and not on how much has been read, which is what makes seeking
 * possible. Fixed cases cover the end of the block, empty requests and missing input, and a seeded
 * random walk compares the stream with a simple model of its position. The last test reads a
 * scrambled ZIP archive through it, so that a real reader does the seeking.
 */
#include <gtest/gtest.h>

#include "plugin/resources/ObfuscatedInputStream.h"

#include <vector>

namespace
{
std::vector<juce::uint8> makeBytes (int size, int seed)
{
    // The same seed gives the same bytes, so a failure can be repeated.
    juce::Random random (seed);
    std::vector<juce::uint8> bytes ((size_t) size);

    for (auto& b : bytes)
        b = (juce::uint8) random.nextInt (256);

    return bytes;
}

std::vector<juce::uint8> readBytes (juce::InputStream& stream, int count)
{
    // At least one byte is reserved so that the stream gets a real pointer even for a count of 0.
    // The result is then cut to the number of bytes delivered, with a negative return counted as
    // none.
    std::vector<juce::uint8> out ((size_t) juce::jmax (count, 1), 0xEE);
    const auto got = stream.read (out.data(), count);
    out.resize ((size_t) juce::jmax (got, 0));
    return out;
}
} // namespace

TEST (ObfuscatedInputStream, SeekNearTheEndDeliversTheRestWithTheMatchingKeyBytes)
{
    const auto data = makeBytes (10, 1);
    const juce::uint8 key[] = { 0x11, 0x22, 0x44, 0x88 };
    ObfuscatedInputStream stream (data.data(), 10, key, 4);

    EXPECT_EQ (stream.getTotalLength(), 10);
    EXPECT_EQ (stream.getPosition(), 0);
    EXPECT_FALSE (stream.isExhausted());

    // Four of the ten bytes are left after position 6, so a request for ten is cut to four. The
    // key index starts at 6 % 4 = 2 and wraps to 0 at position 8.
    ASSERT_TRUE (stream.setPosition (6));
    const auto got = readBytes (stream, 10);
    ASSERT_EQ (got.size(), 4u);
    EXPECT_EQ (got[0], data[6] ^ key[2]);
    EXPECT_EQ (got[1], data[7] ^ key[3]);
    EXPECT_EQ (got[2], data[8] ^ key[0]);
    EXPECT_EQ (got[3], data[9] ^ key[1]);
    EXPECT_TRUE (stream.isExhausted());

    // Position 10, just past the last byte, is a valid target, while 11 and -1 are refused. A
    // refused seek must leave the position where it was.
    EXPECT_FALSE (stream.setPosition (11));
    EXPECT_EQ (stream.getPosition(), 10);
    EXPECT_FALSE (stream.setPosition (-1));
    EXPECT_EQ (stream.getPosition(), 10);

    ASSERT_TRUE (stream.setPosition (10));
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (readBytes (stream, 3).size(), 0u);
    EXPECT_EQ (stream.getPosition(), 10);
}

TEST (ObfuscatedInputStream, ZeroAndNegativeRequestsDeliverNothing)
{
    const auto data = makeBytes (8, 2);
    const juce::uint8 key[] = { 0x5A };
    ObfuscatedInputStream stream (data.data(), 8, key, 1);
    juce::uint8 byte = 0;

    // The buffer holds a single byte, so these calls must write nothing. The position must not
    // move either, which the next read shows by delivering the first byte.
    EXPECT_EQ (stream.read (&byte, 0), 0);
    EXPECT_EQ (stream.read (&byte, -4), 0);
    EXPECT_EQ (stream.getPosition(), 0);
    EXPECT_EQ (stream.read (&byte, 1), 1);
    EXPECT_EQ (byte, data[0] ^ 0x5A);
}

// Any sequence of seeks and reads yields data[p] ^ key[p % keyLength] for every delivered byte.
TEST (ObfuscatedInputStream, KeyFollowsThePositionThroughAnySeekAndReadSequence)
{
    const auto data = makeBytes (300, 3);

    // A key length of 7 does not divide the 300 bytes, and reads of up to 89 bytes run past the
    // end of even the 64-byte key.
    for (const int keyLength : { 1, 4, 7, 64 })
    {
        SCOPED_TRACE (keyLength);
        const auto key = makeBytes (keyLength, 100 + keyLength);
        ObfuscatedInputStream stream (data.data(), (juce::int64) data.size(), key.data(), keyLength);
        juce::Random random (keyLength);
        juce::int64 expectedPosition = 0;

        for (int step = 0; step < 400; ++step)
        {
            if (random.nextInt (3) == 0)
            {
                // Targets run from -20 to 319, so seeks before the start and past the end both
                // occur. A refused one leaves the expected position alone.
                const auto target = (juce::int64) random.nextInt (340) - 20;
                const bool valid = target >= 0 && target <= (juce::int64) data.size();
                ASSERT_EQ (stream.setPosition (target), valid);

                if (valid)
                    expectedPosition = target;
            }
            else
            {
                const auto count = random.nextInt (90);
                const auto got = readBytes (stream, count);
                const auto available = (juce::int64) data.size() - expectedPosition;
                // Near the end a read is short: at position 280 a request for 50 must give 20
                // bytes, and at 300 it must give none.
                ASSERT_EQ ((juce::int64) got.size(), juce::jmin ((juce::int64) count, available));

                for (size_t i = 0; i < got.size(); ++i)
                {
                    const auto p = (size_t) expectedPosition + i;
                    ASSERT_EQ (got[i], data[p] ^ key[p % (size_t) keyLength]) << "offset " << p;
                }

                expectedPosition += (juce::int64) got.size();
            }

            ASSERT_EQ (stream.getPosition(), expectedPosition);
            ASSERT_EQ (stream.isExhausted(), expectedPosition >= (juce::int64) data.size());
        }
    }
}

// A block without a usable key (a lookup that found nothing gives null and 0) reads as empty
// instead of dividing by a zero key length or reading through a null key.
TEST (ObfuscatedInputStream, MissingKeyOrBlockReadsAsEmpty)
{
    const auto data = makeBytes (16, 4);
    const juce::uint8 key[] = { 1, 2, 3 };

    ObfuscatedInputStream noKey (data.data(), 16, nullptr, 0);
    ObfuscatedInputStream zeroKeyLength (data.data(), 16, key, 0);
    ObfuscatedInputStream noData (nullptr, 16, key, 3);
    ObfuscatedInputStream negativeLength (data.data(), -5, key, 3);

    // Each stream lacks one thing: the key, the key length, the data or a positive length.
    // Position 0 is still a valid target because it is the end of an empty stream, while 1 lies
    // beyond it.
    for (auto* stream : { &noKey, &zeroKeyLength, &noData, &negativeLength })
    {
        EXPECT_EQ (stream->getTotalLength(), 0);
        EXPECT_TRUE (stream->isExhausted());
        EXPECT_TRUE (stream->setPosition (0));
        EXPECT_FALSE (stream->setPosition (1));
        EXPECT_EQ (readBytes (*stream, 8).size(), 0u);
    }
}

// The ZIP reader seeks to the central directory at the end first, then back to each entry.
TEST (ObfuscatedInputStream, ServesAsTheSourceOfAZipFile)
{
    juce::ZipFile::Builder builder;
    const auto payload = makeBytes (5000, 5);
    // Level 9 compresses this entry and level 0 stores the next one, so both ways of reading an
    // entry run over the stream. The payload is not copied, so it must live until the archive has
    // been written.
    builder.addEntry (new juce::MemoryInputStream (payload.data(), payload.size(), false), 9, "a/binary.bin", juce::Time (2024, 0, 1, 12, 0));
    builder.addEntry (new juce::MemoryInputStream ("<Hello/>", 8, false), 0, "hello.xml", juce::Time (2024, 0, 1, 12, 0));

    juce::MemoryOutputStream zipped;
    ASSERT_TRUE (builder.writeToStream (zipped, nullptr));

    const auto key = makeBytes (64, 6);
    juce::MemoryBlock scrambled (zipped.getData(), zipped.getDataSize());
    auto* bytes = static_cast<juce::uint8*> (scrambled.getData());

    // XOR undoes itself, so scrambling with the key from offset 0 is exactly what the stream
    // reverses. For example, byte 70 uses key[6] both here and when it is read back.
    for (size_t i = 0; i < scrambled.getSize(); ++i)
        bytes[i] ^= key[i % 64];

    juce::ZipFile zip (new ObfuscatedInputStream (scrambled.getData(), (juce::int64) scrambled.getSize(), key.data(), 64), true);
    // Fatal on failure, because the lines below dereference the result of getEntry, which is null
    // for a name that is not found.
    ASSERT_EQ (zip.getNumEntries(), 2);

    std::unique_ptr<juce::InputStream> binary (zip.createStreamForEntry (*zip.getEntry ("a/binary.bin")));
    ASSERT_NE (binary, nullptr);
    juce::MemoryBlock read;
    binary->readIntoMemoryBlock (read);
    EXPECT_EQ (read, juce::MemoryBlock (payload.data(), payload.size()));

    std::unique_ptr<juce::InputStream> text (zip.createStreamForEntry (*zip.getEntry ("hello.xml")));
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text->readEntireStreamAsString(), "<Hello/>");
}
