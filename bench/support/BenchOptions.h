#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace bench_support
{
/** The value of a command-line option "--name=value", or `fallback` when it is not given. */
inline juce::String option (int argc, char** argv, const juce::String& name, const juce::String& fallback)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--" + name + "="))
            return juce::String (argv[i]).fromFirstOccurrenceOf ("=", false, false);
    return fallback;
}

/** The median of the values (0 for none). */
inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}
} // namespace bench_support
