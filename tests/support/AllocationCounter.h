#pragma once

#include <cstddef>

namespace testing_support
{
/** Counts heap allocations made on the calling thread while an instance is alive.
    Link the `halvane_allocation_counter` library into a test executable to use it. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    /** Allocations made on this thread since construction. */
    std::size_t count() const noexcept;

private:
    std::size_t start;
    bool wasCounting;
};
} // namespace testing_support
