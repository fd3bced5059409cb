/*
 * Counts heap allocations per thread by replacing the program's allocation functions with ones
 * that note the call and then forward it. The sanitizer macros decide whether the malloc family or
 * the operators new and delete are replaced. A ScopedAllocationCounter switches the counting on
 * for its thread and reads the running total as a difference from its start, so the total is never
 * reset.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define HALVANE_COUNT_MALLOC 0
#else
 #define HALVANE_COUNT_MALLOC 1
#endif

namespace
{
// Both have constant initial values, so reading them inside malloc runs no initialiser that could
// allocate in turn.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

#if HALVANE_COUNT_MALLOC
// The executable's malloc family wraps glibc's own, so every allocation (juce::HeapBlock uses
// malloc directly) is seen. operator new reaches these through libstdc++.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

// Counts as one allocation whether the block grows, shrinks or stays in place.
void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    auto* p = __libc_memalign (alignment, size);
    // The error is the return value, and *result is left untouched on failure.
    if (p == nullptr)
        return 12; // ENOMEM
    *result = p;
    return 0;
}
}
#else
// An empty request asks for one byte, so a null pointer from malloc can only mean failure.
void* operator new (std::size_t size)
{
    noteAllocation();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array counts once.
void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
// The nothrow forms too (std::stable_sort's temporary buffer uses them), so that every block
// these deletes free came from malloc.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
#endif

namespace testing_support
{
// Saving the flag lets counters nest: with 2 allocations before an inner counter and 3 during it,
// the inner one reports 3 and the outer one 5, and counting goes on after the inner one ends.
ScopedAllocationCounter::ScopedAllocationCounter() : start (allocations), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = wasCounting;
}

std::size_t ScopedAllocationCounter::count() const noexcept
{
    return allocations - start;
}

bool ScopedAllocationCounter::countsMalloc() noexcept
{
    return HALVANE_COUNT_MALLOC != 0;
}
} // namespace testing_support
