#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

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

    /** True while the calling thread runs an audio block inside the processor lock, so node
        operations within the block need not enter the re-entrant lock once more (each entry of
        JUCE's lock costs a system-library call). Any thread, allocates nothing. */
    bool isLockHeldForBlockByCallingThread() const noexcept
    {
        return blockThread.load (std::memory_order_relaxed) == callingThread();
    }

protected:
    /** Marks the calling thread as running an audio block inside the processor lock, for the
        scope of the object; create it only while holding that lock. */
    class ScopedBlockInsideLock
    {
    public:
        explicit ScopedBlockInsideLock (ProcessorOwner& o) noexcept
            : owner (o), previous (o.blockThread.exchange (callingThread(), std::memory_order_relaxed))
        {
        }
        ~ScopedBlockInsideLock() { owner.blockThread.store (previous, std::memory_order_relaxed); }

    private:
        ProcessorOwner& owner;
        const juce::Thread::ThreadID previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedBlockInsideLock)
    };

private:
    /** An identity of the calling thread, unique among running threads: on x86-64 Linux its
        control block's address (one instruction, the value `pthread_self` gives), otherwise
        JUCE's thread ID. */
    static juce::Thread::ThreadID callingThread() noexcept
    {
       #if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
        return __builtin_thread_pointer();
       #else
        return juce::Thread::getCurrentThreadId();
       #endif
    }

    std::atomic<juce::Thread::ThreadID> blockThread { nullptr };
};
} // namespace lyfx
