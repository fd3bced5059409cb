// Fuzz target: a host hands the plug-in any block as its saved state.

#include "FuzzEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& env = fuzzing::environment();
    env.processor->setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));
    env.checkStateIsSound();
    env.pumpNowAndThen();
    return 0;
}
