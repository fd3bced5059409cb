#pragma once

#include <cstddef>

namespace lyconv
{
/** Memory for the convolution's larger buffers (spectra, windows, accumulators, the input ring,
    transform tables) from 2 MB pages where the system gives them on request (Linux with
    transparent huge pages in "madvise" or "always" mode). An engine's audio callback reads a few
    hundred kilobytes that other programs have pushed out of the caches since the previous
    callback; on 4 KB pages each of them costs a page-table walk, on 2 MB pages hardly any.

    Requests are rounded up to a size class (powers of two and one and a half times powers of two,
    from minBytes) and carved from 2 MB chunks that stay with the process; a freed block waits in
    its class's list for the next request of that class. Requests above maxClassBytes get chunks
    of their own, given back when freed. Thread-safe; never call it on the audio thread. Where the
    system has no such pages (other platforms, sanitizer builds) it hands out nothing and callers
    use the ordinary allocator. */
class LargePageHeap
{
public:
    static constexpr size_t minBytes = 4096;
    static constexpr size_t maxClassBytes = size_t (1) << 20;
    static constexpr size_t chunkBytes = size_t (2) << 20;

    /** At least `bytes` bytes aligned to 64 bytes (not cleared), or nullptr when `bytes` is below
        minBytes or the heap cannot serve the request. */
    static void* allocate (size_t bytes) noexcept;

    /** Gives back a block from allocate with the same `bytes`. */
    static void free (void* block, size_t bytes) noexcept;

    /** The bytes a request of `bytes` occupies (its class, or whole chunks above the classes). */
    static size_t blockBytesFor (size_t bytes) noexcept;
};
} // namespace lyconv
