#pragma once

#include "dsp/core/ProcessorOwner.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <type_traits>
#include <utility>

namespace lyfx
{
namespace detail
{
    template <typename V, typename = void>
    struct VersionHasPrepare : std::false_type {};
    template <typename V>
    struct VersionHasPrepare<V, std::void_t<decltype (std::declval<V&>().prepare (std::declval<const juce::dsp::ProcessSpec&>()))>>
        : std::true_type {};

    template <typename V, typename = void>
    struct VersionHasReset : std::false_type {};
    template <typename V>
    struct VersionHasReset<V, std::void_t<decltype (std::declval<V&>().reset())>> : std::true_type {};
} // namespace detail

/** The most versions a cross-fade stack runs at once unless its owner asks for another limit:
    enough to follow automation that changes every few milliseconds, few enough that a sweep
    costs at most this many times the steady processing. */
constexpr int crossfadeStackMaximumVersions = 4;

/** Changes a setting that cannot move smoothly (a delay tap, a set of filter coefficients)
    without clicks: every change becomes a new self-contained version of the inner state, and
    the stack runs the newest version together with every older version that is still audible,
    fading linearly from each older version to the next newer one over the cross-fade time.

    Versions are values kept in storage inside the stack, so pushing and finishing versions
    never touches the heap. At most `maxVersions` versions are live at once; a change that
    arrives while all of them are busy waits as the single pending version (a later change
    replaces it) and starts its fade as soon as the oldest fade has finished. Under continuous
    automation the cost therefore stays bounded, and the last requested setting is always
    reached.

    A version type is default-constructible and copy-assignable and provides, as its owner
    needs them:
    - `void process (const float* const* input, float* const* output, int numSamples)`
      (stereo; input and output may be the same channels),
    - `void processSample (float& left, float& right)` (one stereo frame, in place),
    - optionally `void prepare (const juce::dsp::ProcessSpec&)` and `void reset()`.

    Every operation holds the stack's own re-entrant lock; owners that hold their processor
    lock take this one inside it. An owner whose every access from other threads holds its
    processor lock may run a block's frames (`ScopedFrames`) inside that lock alone. */
template <typename Version, int maxVersions = crossfadeStackMaximumVersions>
class CrossfadeStack
{
public:
    static_assert (maxVersions >= 2, "A cross-fade needs room for two versions");

    /** The most versions that run at once. */
    static constexpr int maximumLiveVersions = maxVersions;

    /** An empty, unprepared stack with the given cross-fade time. */
    explicit CrossfadeStack (double crossfadeSeconds) { setCrossfadeTime (crossfadeSeconds); }

    /** Sets the cross-fade duration; takes effect for the fades still running too. */
    void setCrossfadeTime (double seconds)
    {
        const juce::ScopedLock sl (lock);
        crossfadeTime = seconds;
        if (prepared)
            updateStep();
    }

    double getCrossfadeTime() const
    {
        const juce::ScopedLock sl (lock);
        return crossfadeTime;
    }

    /** Progress added per sample; valid once prepared. */
    float getStep() const
    {
        const juce::ScopedLock sl (lock);
        return step;
    }

    /** Stores the sample rate and block size, prepares the newest version and drops all others.
        Call outside the audio thread: the scratch buffers are sized here. */
    void prepare (const juce::dsp::ProcessSpec& newSpec)
    {
        const juce::ScopedLock sl (lock);
        spec = newSpec;
        prepared = true;
        updateStep();

        const auto blockSize = (int) spec.maximumBlockSize;
        inputCopy.setSize (2, blockSize, false, false, true);
        scratch.setSize (2, blockSize, false, false, true);

        keepOnlyNewest();
        if (numVersions > 0)
            prepareVersion (slots[(size_t) order[0]]);

        reset();
    }

    bool isPrepared() const
    {
        const juce::ScopedLock sl (lock);
        return prepared;
    }

    /** Adds a new newest version. When the current newest one has been heard, a fade to the
        new one begins; when it has never been processed, the new version replaces it and a
        fade already running toward it carries on toward the replacement. */
    void push (const Version& version)
    {
        const juce::ScopedLock sl (lock);

        if (pending >= 0)
        {
            storeVersion (pending, version);
        }
        else if (numVersions == 0)
        {
            const auto slot = acquireSlot();
            storeVersion (slot, version);
            order[0] = slot;
            numVersions = 1;
        }
        else if (processedSinceChange)
        {
            const auto slot = acquireSlot();
            storeVersion (slot, version);

            if (numVersions < maxVersions)
                insertNewest (slot);
            else
                pending = slot;
        }
        else
        {
            storeVersion (order[0], version);
        }

        processedSinceChange = false;
    }

    /** The most recently pushed version (which may still wait for its fade), or null.
        The pointer stays valid until the next push, reset or processing call. */
    const Version* getNewest() const
    {
        const juce::ScopedLock sl (lock);
        return newestVersion();
    }

    /** Keeps only the newest version, which is heard alone from now on, with cleared state. */
    void reset()
    {
        const juce::ScopedLock sl (lock);
        keepOnlyNewest();
        processedSinceChange = false;

        if constexpr (detail::VersionHasReset<Version>::value)
            if (numVersions > 0)
                slots[(size_t) order[0]].reset();
    }

    /** Versions that are running now (the pending one not counted). */
    int getNumVersions() const
    {
        const juce::ScopedLock sl (lock);
        return numVersions;
    }

    /** True while a change waits for a free version slot. */
    bool hasPendingVersion() const
    {
        const juce::ScopedLock sl (lock);
        return pending >= 0;
    }

    /** Block processing of the first two channels of a replacing context. */
    template <typename ProcessContext>
    void process (const ProcessContext& context)
    {
        auto& outputBlock = context.getOutputBlock();
        const auto& inputBlock = context.getInputBlock();
        const float* input[2] = { inputBlock.getChannelPointer (0), inputBlock.getChannelPointer (1) };
        float* output[2] = { outputBlock.getChannelPointer (0), outputBlock.getChannelPointer (1) };
        process (input, output, (int) outputBlock.getNumSamples());
    }

    /** Block processing of two channels; input and output may be the same channels. */
    void process (const float* const* input, float* const* output, int numSamples)
    {
        const juce::ScopedLock sl (lock);
        processHeld (input, output, numSamples);
    }

private:
    /** `process`, inside the stack's lock or a `ScopedFrames` that stands for it. */
    void processHeld (const float* const* input, float* const* output, int numSamples)
    {
        startPendingFade();

        if (numVersions == 0)
        {
            juce::FloatVectorOperations::clear (output[0], numSamples);
            juce::FloatVectorOperations::clear (output[1], numSamples);
            return;
        }

        if (numVersions == 1)
        {
            slots[(size_t) order[0]].process (input, output, numSamples);
            processedSinceChange = true;
            return;
        }

        inputCopy.setSize (2, numSamples, false, false, true);
        scratch.setSize (2, numSamples, false, false, true);
        for (int c = 0; c < 2; ++c)
            inputCopy.copyFrom (c, 0, input[c], numSamples);

        const float* copied[2] = { inputCopy.getReadPointer (0), inputCopy.getReadPointer (1) };
        float* newer[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };

        slots[(size_t) order[numVersions - 1]].process (copied, output, numSamples);

        for (int d = numVersions - 2; d >= 0; --d)
        {
            slots[(size_t) order[d]].process (copied, newer, numSamples);

            for (int j = 0; j < numSamples; ++j)
            {
                auto& p = progress[(size_t) d];
                p += step;

                if (p >= 1.0f)
                {
                    for (int c = 0; c < 2; ++c)
                        juce::FloatVectorOperations::copy (output[c] + j, newer[c] + j, numSamples - j);
                    removeVersion (d + 1);
                    break;
                }

                for (int c = 0; c < 2; ++c)
                    output[c][j] = (1.0f - p) * output[c][j] + p * newer[c][j];
            }
        }

        processedSinceChange = true;
    }

public:
    /** Processes one stereo frame in place. */
    void processSample (float& left, float& right)
    {
        const juce::ScopedLock sl (lock);
        processFrame (left, right);
    }

    /** Holds the stack's lock for a run of frames and processes them without locking each one;
        for owners that feed the stack frame by frame within a block. */
    class ScopedFrames
    {
    public:
        explicit ScopedFrames (CrossfadeStack& s) : ScopedFrames (s, false) {}

        /** With `guardedByOwner`, the stack's lock is not taken: for an owner that runs the
            frames inside its audio block's lock, which every other access to the stack holds. */
        ScopedFrames (CrossfadeStack& s, bool guardedByOwner) : stack (s), scopedLock (guardedByOwner ? nullptr : &s.lock) {}

        /** Processes one stereo frame in place. */
        void processSample (float& left, float& right) { stack.processFrame (left, right); }

        /** The stack's block processing (`process`), under the scope. */
        void process (const float* const* input, float* const* output, int numSamples) { stack.processHeld (input, output, numSamples); }

        /** The stack's `getNewest`, read under the lock the scope holds. */
        const Version* newest() const noexcept { return stack.newestVersion(); }

        /** The version that runs alone when exactly one runs and none waits, counted as heard,
            or null. While it is the only one, processing frames through it directly equals
            `processSample` for the rest of the scope (nothing can be pushed meanwhile). */
        Version* soleVersion() noexcept
        {
            if (stack.numVersions != 1 || stack.pending >= 0)
                return nullptr;
            stack.processedSinceChange = true;
            return &stack.slots[(size_t) stack.order[0]];
        }

        /** The two versions of a fade that runs alone (two run and none waits, counted as
            heard): the older, the newer, the newer's progress and the step it grows by a frame;
            false otherwise. While the progress stays below 1, processing each frame through
            both and mixing (1 - p) * older + p * newer after p += step equals `processSample`;
            `setFadeProgress` then stores the progress reached. */
        bool soleFade (Version*& older, Version*& newer, float& progress, float& step) noexcept
        {
            if (stack.numVersions != 2 || stack.pending >= 0)
                return false;
            stack.processedSinceChange = true;
            older = &stack.slots[(size_t) stack.order[1]];
            newer = &stack.slots[(size_t) stack.order[0]];
            progress = stack.progress[0];
            step = stack.step;
            return true;
        }

        /** The pushed version that waits for a running fade to end before its own begins, or
            null. It has not been processed; changing it equals pushing the changed version. */
        Version* waitingVersion() noexcept { return stack.pending >= 0 ? &stack.slots[(size_t) stack.pending] : nullptr; }

        /** Stores the progress of the fade `soleFade` gave (below 1). */
        void setFadeProgress (float progress) noexcept { stack.progress[0] = progress; }

    private:
        CrossfadeStack& stack;
        const ScopedOptionalLock scopedLock;
        JUCE_DECLARE_NON_COPYABLE (ScopedFrames)
    };

    /** The stack's own lock; hold it to read through `getNewest` from another thread. */
    juce::CriticalSection& getLock() const noexcept { return lock; }

private:
    const Version* newestVersion() const noexcept
    {
        if (pending >= 0)
            return &slots[(size_t) pending];
        return numVersions > 0 ? &slots[(size_t) order[0]] : nullptr;
    }

    static constexpr int numSlots = maxVersions + 1;

    void processFrame (float& left, float& right)
    {
        startPendingFade();

        if (numVersions == 0)
        {
            left = right = 0.0f;
            return;
        }

        if (numVersions == 1)
        {
            slots[(size_t) order[0]].processSample (left, right);
            processedSinceChange = true;
            return;
        }

        const auto inLeft = left, inRight = right;
        auto outLeft = inLeft, outRight = inRight;
        slots[(size_t) order[numVersions - 1]].processSample (outLeft, outRight);

        for (int d = numVersions - 2; d >= 0; --d)
        {
            auto newerLeft = inLeft, newerRight = inRight;
            slots[(size_t) order[d]].processSample (newerLeft, newerRight);

            auto& p = progress[(size_t) d];
            p += step;

            if (p >= 1.0f)
            {
                outLeft = newerLeft;
                outRight = newerRight;
                removeVersion (d + 1);
            }
            else
            {
                outLeft = (1.0f - p) * outLeft + p * newerLeft;
                outRight = (1.0f - p) * outRight + p * newerRight;
            }
        }

        left = outLeft;
        right = outRight;
        processedSinceChange = true;
    }

    void updateStep()
    {
        step = (float) (1.0 / (crossfadeTime * spec.sampleRate));
    }

    void prepareVersion (Version& version)
    {
        if constexpr (detail::VersionHasPrepare<Version>::value)
            if (prepared)
                version.prepare (spec);
    }

    void storeVersion (int slot, const Version& version)
    {
        auto& stored = slots[(size_t) slot];
        stored = version;
        prepareVersion (stored);
    }

    int acquireSlot()
    {
        for (int s = 0; s < numSlots; ++s)
        {
            if (! inUse[(size_t) s])
            {
                inUse[(size_t) s] = true;
                return s;
            }
        }

        jassertfalse; // cannot happen: live versions plus the pending one never exceed the slots
        return order[0];
    }

    void insertNewest (int slot)
    {
        for (int i = numVersions; i > 0; --i)
            order[(size_t) i] = order[(size_t) i - 1];
        for (int i = numVersions - 1; i > 0; --i)
            progress[(size_t) i] = progress[(size_t) i - 1];

        order[0] = slot;
        progress[0] = 0.0f;
        ++numVersions;
    }

    /** Drops version `index` (whose fade to index - 1 has finished) with its progress entry. */
    void removeVersion (int index)
    {
        inUse[(size_t) order[(size_t) index]] = false;

        for (int i = index; i < numVersions - 1; ++i)
            order[(size_t) i] = order[(size_t) i + 1];
        for (int i = index - 1; i < numVersions - 2; ++i)
            progress[(size_t) i] = progress[(size_t) i + 1];

        --numVersions;
    }

    void startPendingFade()
    {
        if (pending < 0 || numVersions >= maxVersions)
            return;

        if (numVersions == 0)
        {
            order[0] = pending;
            numVersions = 1;
        }
        else
        {
            insertNewest (pending);
        }

        pending = -1;
    }

    void keepOnlyNewest()
    {
        const auto newest = pending >= 0 ? pending : (numVersions > 0 ? order[0] : -1);

        inUse.fill (false);
        pending = -1;
        numVersions = 0;

        if (newest >= 0)
        {
            inUse[(size_t) newest] = true;
            order[0] = newest;
            numVersions = 1;
        }
    }

    mutable juce::CriticalSection lock;
    bool prepared = false;
    juce::dsp::ProcessSpec spec { 44100.0, 0, 2 };
    double crossfadeTime = 0.01;
    float step = 0.0f;

    std::array<Version, (size_t) numSlots> slots {};
    std::array<bool, (size_t) numSlots> inUse {};
    std::array<int, (size_t) maxVersions> order {};      // slot of each live version, newest first
    std::array<float, (size_t) maxVersions> progress {}; // entry i: fade from version i + 1 to version i
    int numVersions = 0;
    int pending = -1;
    bool processedSinceChange = false;

    juce::AudioBuffer<float> inputCopy, scratch;

    JUCE_DECLARE_NON_COPYABLE (CrossfadeStack)
};
} // namespace lyfx
