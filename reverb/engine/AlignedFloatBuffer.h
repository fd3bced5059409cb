#pragma once

#include <cstddef>

namespace lyconv
{
/** A float array aligned to 64 bytes for the SIMD code of the FFT. It only ever grows: resizing
    to another size frees the old memory and takes new memory (contents are not kept), so
    owners resize only when they need more room than they have. Arrays of LargePageHeap::minBytes
    and more live on large pages where the system offers them. */
class AlignedFloatBuffer
{
public:
    AlignedFloatBuffer() = default;
    explicit AlignedFloatBuffer (int numFloats) { resize (numFloats); }
    ~AlignedFloatBuffer();

    AlignedFloatBuffer (AlignedFloatBuffer&& other) noexcept;
    AlignedFloatBuffer& operator= (AlignedFloatBuffer&& other) noexcept;
    AlignedFloatBuffer (const AlignedFloatBuffer&) = delete;
    AlignedFloatBuffer& operator= (const AlignedFloatBuffer&) = delete;

    /** Makes room for `numFloats` floats (rounded up to a multiple of 4). Does nothing when that
        is the current capacity; otherwise the contents are lost and the new memory is zeroed
        (so it is resident before a real-time thread uses it). */
    void resize (int numFloats);

    /** Grows to at least `numFloats` floats; keeps the buffer when it is already large enough. */
    void ensureSize (int numFloats)
    {
        if (numFloats > capacity)
            resize (numFloats);
    }

    /** Sets the first `numFloats` floats (all of them by default) to zero. */
    void clear (int numFloats = -1) noexcept;

    float* data() noexcept { return floats; }
    const float* data() const noexcept { return floats; }
    int size() const noexcept { return capacity; }

private:
    void release() noexcept;

    float* floats = nullptr;
    int capacity = 0;
    bool onLargePages = false;
};
} // namespace lyconv
