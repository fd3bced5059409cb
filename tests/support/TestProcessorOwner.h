#pragma once

#include "dsp/core/ProcessorOwner.h"

namespace testing_support
{
/** A processor owner for tests: supplies a re-entrant lock and no mapper sources. */
class TestProcessorOwner : public lyfx::ProcessorOwner
{
public:
    juce::CriticalSection& getProcessorLock() noexcept override { return lock; }
    lyfx::ParamMapperSourceSet* getMapperSourceSet() noexcept override { return nullptr; }

    juce::CriticalSection lock;
};
} // namespace testing_support
