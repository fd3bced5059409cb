#pragma once

#include <juce_core/juce_core.h>

namespace lyfx
{
class ParamMapperSourceSet;

/** Holds a lock that may be absent, for the scope of the object. */
class ScopedOptionalLock
{
public:
    explicit ScopedOptionalLock (juce::CriticalSection* l) noexcept : lock (l)
    {
        if (lock != nullptr)
            lock->enter();
    }
    ~ScopedOptionalLock()
    {
        if (lock != nullptr)
            lock->exit();
    }

private:
    juce::CriticalSection* lock;
    JUCE_DECLARE_NON_COPYABLE (ScopedOptionalLock)
};

/** What a DSP node needs of the object that owns its tree: the re-entrant lock under which
    every node operation runs, and the mapper sources that mapping expressions name.
    The plug-in processor implements it; the DSP library knows nothing else of it. */
class ProcessorOwner
{
public:
    virtual ~ProcessorOwner() = default;

    /** The re-entrant lock of the audio block and of every node owned by this owner. */
    virtual juce::CriticalSection& getProcessorLock() noexcept = 0;

    /** The sources that mappers of owned nodes look their symbols up in (may be null). */
    virtual ParamMapperSourceSet* getMapperSourceSet() noexcept = 0;
};
} // namespace lyfx
