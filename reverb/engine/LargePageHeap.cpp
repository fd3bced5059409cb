#include "reverb/engine/LargePageHeap.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#if defined(__linux__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
 #include <sys/mman.h>
 #define HALVANE_LARGE_PAGES 1
#else
 #define HALVANE_LARGE_PAGES 0
#endif

namespace lyconv
{
namespace
{
/** The class sizes: 4 KB, 6 KB, 8 KB, 12 KB … 768 KB, 1 MB. */
constexpr int numClasses = 17;

constexpr size_t classBytes (int index) noexcept
{
    // Even indices are powers of two, odd ones one and a half times the power before.
    return (index % 2 == 0 ? size_t (2) : size_t (3)) << (11 + index / 2);
}

static_assert (classBytes (0) == LargePageHeap::minBytes);
static_assert (classBytes (numClasses - 1) == LargePageHeap::maxClassBytes);

/** The smallest class that holds `bytes` (at most maxClassBytes). */
int classFor (size_t bytes) noexcept
{
    int index = 0;
    while (classBytes (index) < bytes)
        ++index;
    return index;
}

size_t roundToChunks (size_t bytes) noexcept
{
    return (bytes + LargePageHeap::chunkBytes - 1) & ~(LargePageHeap::chunkBytes - 1);
}

#if HALVANE_LARGE_PAGES
/** True unless the system has its transparent huge pages switched off (then the heap would only
    round sizes up). */
bool systemOffersLargePages()
{
    std::ifstream file ("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string modes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    return ! modes.empty() && modes.find ("[never]") == std::string::npos;
}

/** `bytes` (a multiple of the chunk size) aligned to the chunk size, asked to live on large pages. */
void* mapChunks (size_t bytes) noexcept
{
    const size_t extra = LargePageHeap::chunkBytes;
    void* mapped = mmap (nullptr, bytes + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;

    const auto start = reinterpret_cast<uintptr_t> (mapped);
    const auto aligned = (start + extra - 1) & ~(uintptr_t) (extra - 1);
    if (aligned > start)
        munmap (mapped, aligned - start);
    if (aligned + bytes < start + bytes + extra)
        munmap (reinterpret_cast<void*> (aligned + bytes), start + bytes + extra - (aligned + bytes));

    auto* chunk = reinterpret_cast<void*> (aligned);
    madvise (chunk, bytes, MADV_HUGEPAGE);
    return chunk;
}

class Heap;
std::atomic<Heap*> createdHeap { nullptr };

/** The process-wide heap. Made on first use and never destroyed (blocks may be freed during
    static destruction); its chunks are unmapped at exit or unload when no block is in use. */
class Heap
{
public:
    static Heap& get()
    {
        static Heap* heap = []
        {
            auto* made = new Heap();
            createdHeap.store (made);
            return made;
        }();
        return *heap;
    }

    void* allocate (size_t bytes) noexcept
    {
        if (! enabled)
            return nullptr;

        const std::lock_guard<std::mutex> guard (mutex);
        void* block = bytes > LargePageHeap::maxClassBytes ? mapChunks (roundToChunks (bytes)) : takeFromClass (classFor (bytes));
        if (block != nullptr)
            ++liveBlocks;
        return block;
    }

    void free (void* block, size_t bytes) noexcept
    {
        const std::lock_guard<std::mutex> guard (mutex);
        --liveBlocks;
        if (bytes > LargePageHeap::maxClassBytes)
            munmap (block, roundToChunks (bytes));
        else
            push (classFor (bytes), block);
    }

    /** Unmaps the chunks when no block is in use. */
    void releaseIfUnused() noexcept
    {
        const std::lock_guard<std::mutex> guard (mutex);
        if (liveBlocks != 0)
            return;
        for (auto* chunk : chunks)
            munmap (chunk, LargePageHeap::chunkBytes);
        chunks.clear();
        for (auto& list : freeLists)
            list = nullptr;
        current = nullptr;
        used = LargePageHeap::chunkBytes;
    }

private:
    Heap() : enabled (systemOffersLargePages()) {}

    struct FreeBlock
    {
        FreeBlock* next;
    };

    void push (int index, void* block) noexcept
    {
        auto* node = static_cast<FreeBlock*> (block);
        node->next = freeLists[index];
        freeLists[index] = node;
    }

    void* takeFromClass (int index) noexcept
    {
        if (auto* node = freeLists[index])
        {
            freeLists[index] = node->next;
            return node;
        }

        const size_t bytes = classBytes (index);
        if (LargePageHeap::chunkBytes - used < bytes)
        {
            // The rest of the current chunk goes to the lists of the classes it can serve.
            size_t rest = current != nullptr ? LargePageHeap::chunkBytes - used : 0;
            for (int c = numClasses - 1; c >= 0 && rest >= LargePageHeap::minBytes; --c)
            {
                while (rest >= classBytes (c))
                {
                    push (c, current + used);
                    used += classBytes (c);
                    rest -= classBytes (c);
                }
            }

            auto* chunk = static_cast<char*> (mapChunks (LargePageHeap::chunkBytes));
            if (chunk == nullptr)
                return nullptr;
            try
            {
                chunks.push_back (chunk);
            }
            catch (...)
            {
                munmap (chunk, LargePageHeap::chunkBytes);
                return nullptr;
            }
            current = chunk;
            used = 0;
        }

        void* block = current + used;
        used += bytes;
        return block;
    }

    const bool enabled;
    std::mutex mutex;
    std::vector<char*> chunks;
    FreeBlock* freeLists[numClasses] = {};
    char* current = nullptr;
    size_t used = LargePageHeap::chunkBytes;
    long liveBlocks = 0;
};

/** Gives the chunks back at exit or unload (a host that loads and unloads the plug-in keeps no
    memory of it), unless a block is still in use. */
struct ReleaseAtExit
{
    ~ReleaseAtExit()
    {
        if (auto* heap = createdHeap.load())
            heap->releaseIfUnused();
    }
} releaseAtExit;
#endif
} // namespace

void* LargePageHeap::allocate (size_t bytes) noexcept
{
   #if HALVANE_LARGE_PAGES
    if (bytes >= minBytes)
        return Heap::get().allocate (bytes);
   #endif
    (void) bytes;
    return nullptr;
}

void LargePageHeap::free (void* block, size_t bytes) noexcept
{
   #if HALVANE_LARGE_PAGES
    if (block != nullptr)
        Heap::get().free (block, bytes);
   #endif
    (void) block;
    (void) bytes;
}

size_t LargePageHeap::blockBytesFor (size_t bytes) noexcept
{
    return bytes > maxClassBytes ? roundToChunks (bytes) : classBytes (classFor (bytes));
}
} // namespace lyconv
