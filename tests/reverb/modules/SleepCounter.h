#pragma once

#include <cstddef>

namespace testing_support
{
/** Counts the sleeps (nanosleep, clock_nanosleep, usleep; juce::Thread::sleep among them) made
    on the calling thread while an instance is alive. Yielding is not sleeping and is not
    counted. Link SleepCounter.cpp into the test executable to use it. */
class ScopedSleepCounter
{
public:
    ScopedSleepCounter();
    ~ScopedSleepCounter();

    /** Sleeps on this thread since construction. */
    std::size_t count() const noexcept;

private:
    std::size_t start;
    bool wasCounting;
};
} // namespace testing_support
