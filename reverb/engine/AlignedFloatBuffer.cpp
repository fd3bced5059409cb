/*
 * Owns one block of floats, taken from LargePageHeap or, when that gives null, from pffft's
 * aligned allocator. The flag onLargePages records the source, because release must hand the block
 * back to the same allocator. Pointer, capacity and flag change together, and an empty buffer has
 * null, 0 and false.
 */
#include "reverb/engine/AlignedFloatBuffer.h"
#include "reverb/engine/LargePageHeap.h"

#include <pffft.h>

#include <cstring>
#include <new>
#include <utility>

namespace lyconv
{
AlignedFloatBuffer::~AlignedFloatBuffer()
{
    release();
}

// The source is left empty, so its destructor frees nothing.
AlignedFloatBuffer::AlignedFloatBuffer (AlignedFloatBuffer&& other) noexcept
    : floats (std::exchange (other.floats, nullptr)),
      capacity (std::exchange (other.capacity, 0)),
      onLargePages (std::exchange (other.onLargePages, false))
{
}

AlignedFloatBuffer& AlignedFloatBuffer::operator= (AlignedFloatBuffer&& other) noexcept
{
    if (this != &other)
    {
        release();
        floats = std::exchange (other.floats, nullptr);
        capacity = std::exchange (other.capacity, 0);
        onLargePages = std::exchange (other.onLargePages, false);
    }
    return *this;
}

void AlignedFloatBuffer::resize (int numFloats)
{
    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. Going from 5 to 7 therefore keeps
    // the block and its contents.
    const int rounded = numFloats <= 0 ? 0 : ((numFloats + 3) & ~3);
    if (rounded == capacity)
        return;

    // Old contents are not carried over, and if allocation throws below, the buffer is left empty.
    release();
    if (rounded == 0)
        return;

    const auto bytes = sizeof (float) * (size_t) rounded;
    floats = static_cast<float*> (LargePageHeap::allocate (bytes));
    onLargePages = floats != nullptr;
    if (floats == nullptr)
        floats = static_cast<float*> (pffft_aligned_malloc (bytes));
    if (floats == nullptr)
        throw std::bad_alloc();
    capacity = rounded;

    // Written at once, so its pages are present before the audio thread first uses them.
    std::memset (floats, 0, sizeof (float) * (size_t) rounded);
}

void AlignedFloatBuffer::clear (int numFloats) noexcept
{
    // A negative or too large count clears the whole buffer.
    const int count = numFloats < 0 || numFloats > capacity ? capacity : numFloats;
    if (count > 0)
        std::memset (floats, 0, sizeof (float) * (size_t) count);
}

void AlignedFloatBuffer::release() noexcept
{
    if (onLargePages)
        LargePageHeap::free (floats, sizeof (float) * (size_t) capacity);
    else if (floats != nullptr)
        pffft_aligned_free (floats);
    floats = nullptr;
    capacity = 0;
    onLargePages = false;
}
} // namespace lyconv
