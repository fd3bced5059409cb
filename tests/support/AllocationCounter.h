#pragma once

#include <cstddef>

namespace testing_support
{
/** Counts heap allocations (malloc family and operator new) made on the calling thread while
    an instance is alive. Link the `halvane_allocation_counter` library into a test executable
    to use it. Under AddressSanitizer or ThreadSanitizer, which own malloc, only operator new is counted. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    /** Allocations made on this thread since construction. */
    std::size_t count() const noexcept;

    /** True when malloc, calloc and realloc are counted too (not under AddressSanitizer or ThreadSanitizer). */
    static bool countsMalloc() noexcept;

private:
    std::size_t start;
    bool wasCounting;
};
} // namespace testing_support
