/*
 * Counts sleeps by defining the C library's sleep functions in the test executable. Each
 * definition notes the call and forwards it to the next one in lookup order. The flag and the
 * tally are per thread, so other threads' sleeps do not show up in a count.
 */
#include "SleepCounter.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

namespace
{
thread_local bool counting = false;
thread_local std::size_t sleeps = 0;

void noteSleep() noexcept
{
    if (counting)
        ++sleeps;
}

template <typename Function>
Function nextDefinition (const char* name)
{
    // RTLD_NEXT skips this executable's own definition; a plain lookup would find it again and
    // recurse without end.
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

// The executable's definitions come first in symbol lookup, so calls from every library land
// here and go on to the C library's own.
extern "C"
{
int nanosleep (const struct timespec* duration, struct timespec* remaining)
{
    static const auto next = nextDefinition<int (*) (const struct timespec*, struct timespec*)> ("nanosleep");
    noteSleep();
    return next (duration, remaining);
}

int clock_nanosleep (clockid_t clock, int flags, const struct timespec* duration, struct timespec* remaining)
{
    static const auto next = nextDefinition<int (*) (clockid_t, int, const struct timespec*, struct timespec*)> ("clock_nanosleep");
    noteSleep();
    return next (clock, flags, duration, remaining);
}

int usleep (useconds_t microseconds)
{
    static const auto next = nextDefinition<int (*) (useconds_t)> ("usleep");
    noteSleep();
    return next (microseconds);
}
}

namespace testing_support
{
// Remembering the tally and the earlier flag lets counters nest: the inner one's end leaves the
// outer one counting.
ScopedSleepCounter::ScopedSleepCounter() : start (sleeps), wasCounting (counting)
{
    counting = true;
}

ScopedSleepCounter::~ScopedSleepCounter()
{
    counting = wasCounting;
}

std::size_t ScopedSleepCounter::count() const noexcept
{
    return sleeps - start;
}
} // namespace testing_support
