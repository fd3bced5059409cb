/*
 * These tests check the heap's size classes, the buffers built on it and the reuse of freed
 * blocks. Sizes are rounded up to a class or to whole chunks, and free() is given the requested
 * size again, from which the block's class follows. The buffers are tested over sizes on both
 * sides of the heap's range, so they have to work where the heap itself declines a request.
 */
#include "reverb/engine/AlignedFloatBuffer.h"
#include "reverb/engine/LargePageHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using lyconv::AlignedFloatBuffer;
using lyconv::LargePageHeap;

namespace
{
constexpr size_t kilobytes = 1024;
constexpr size_t megabytes = 1024 * kilobytes;
} // namespace

TEST (LargePageHeap, SizesRoundUpToTheirClassOrToWholeChunks)
{
    struct Case
    {
        size_t request, expected;
    };
    // Up to 1 MB the results are powers of two or one and a half times a power of two: 700 KB does
    // not fit 512 KB and gets 768 KB. Beyond that they are multiples of 2 MB, so 5 MB becomes 6
    // MB.
    const Case cases[] = {
        { 1, 4 * kilobytes },                    { 4 * kilobytes, 4 * kilobytes },  { 4 * kilobytes + 1, 6 * kilobytes },
        { 6 * kilobytes, 6 * kilobytes },        { 7 * kilobytes, 8 * kilobytes },  { 80 * kilobytes, 96 * kilobytes },
        { 160 * kilobytes, 192 * kilobytes },    { 700 * kilobytes, 768 * kilobytes }, { megabytes, megabytes },
        { megabytes + 1, 2 * megabytes },        { 5 * megabytes, 6 * megabytes },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LargePageHeap::blockBytesFor (c.request), c.expected) << c.request;
}

TEST (LargePageHeap, BuffersOfEverySizeAreAlignedZeroedAndApart)
{
    // Below the heap's smallest class, across its classes, and above them (chunks of their own).
    const int sizes[] = { 16, 1000, 1024, 1500, 4096, 20480, 65536, 196608, 262144, 300000, 800000 };
    std::vector<AlignedFloatBuffer> buffers;
    for (int round = 0; round < 3; ++round)
        for (int size : sizes)
            buffers.emplace_back (size);

    std::set<const float*> starts;
    for (auto& buffer : buffers)
    {
        ASSERT_NE (buffer.data(), nullptr);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (buffer.data()) % 64, 0u);
        // insert() reports false for an address already in the set, which would mean two live
        // buffers sharing a start.
        EXPECT_TRUE (starts.insert (buffer.data()).second);
        for (int i = 0; i < buffer.size(); ++i)
            ASSERT_EQ (buffer.data()[i], 0.0f) << i;
    }

    // Each buffer keeps what is written to it, so none overlaps another.
    for (size_t b = 0; b < buffers.size(); ++b)
        for (int i = 0; i < buffers[b].size(); ++i)
            buffers[b].data()[i] = (float) b;
    for (size_t b = 0; b < buffers.size(); ++b)
    {
        const auto* data = buffers[b].data();
        const int count = buffers[b].size();
        EXPECT_EQ (data[0], (float) b);
        EXPECT_EQ (data[count / 2], (float) b);
        EXPECT_EQ (data[count - 1], (float) b);
    }

    // Moves hand the memory over; a buffer resized again starts zeroed.
    AlignedFloatBuffer moved (std::move (buffers.back()));
    EXPECT_EQ (buffers.back().data(), nullptr);
    EXPECT_EQ (moved.data()[0], (float) (buffers.size() - 1));
    moved.resize (4096);
    EXPECT_EQ (moved.data()[4095], 0.0f);
}

TEST (LargePageHeap, FreedBlocksServeTheNextRequestOfTheirClass)
{
    void* first = LargePageHeap::allocate (100 * kilobytes);
    // Null is a valid answer on a system without large pages, so the test is skipped rather than
    // failed.
    if (first == nullptr)
        GTEST_SKIP() << "this system gives no large pages";

    LargePageHeap::free (first, 100 * kilobytes);
    // Both requests exceed 96 KB and round up to the same class, so the block just freed has to
    // come back although the sizes differ.
    void* again = LargePageHeap::allocate (96 * kilobytes + 1); // the same class
    EXPECT_EQ (again, first);
    LargePageHeap::free (again, 96 * kilobytes + 1);

    void* big = LargePageHeap::allocate (3 * megabytes);
    ASSERT_NE (big, nullptr);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (big) % LargePageHeap::chunkBytes, 0u);
    // Writes the last requested byte, so the memory must be usable up to its end and not only at
    // its start.
    static_cast<char*> (big)[3 * megabytes - 1] = 1;
    LargePageHeap::free (big, 3 * megabytes);

    EXPECT_EQ (LargePageHeap::allocate (LargePageHeap::minBytes - 1), nullptr);
}
