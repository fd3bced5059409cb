#include "dsp/core/BlockOps.h"

#include <atomic>

namespace lyfx::blockops
{
namespace
{
   #if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    #define HALVANE_BLOCK_OPS_AVX2 1
    // Settled when the library loads, so the audio thread never waits on a first-use guard.
    const bool processorHasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    #define HALVANE_BLOCK_OPS_INLINE __attribute__ ((always_inline)) inline
    std::atomic<bool> avx2Allowed { true };
    bool useWide() noexcept { return processorHasAvx2 && avx2Allowed.load (std::memory_order_relaxed); }
   #else
    #define HALVANE_BLOCK_OPS_INLINE inline
   #endif

    template <Scaling scaling>
    HALVANE_BLOCK_OPS_INLINE float term (float x, float gain) noexcept
    {
        if constexpr (scaling == Scaling::silent)
            return 0.0f;
        else if constexpr (scaling == Scaling::unity)
            return x;
        else
            return x * gain;
    }

    /** The loops are plain so the compiler vectorises them for the width it compiles for; the
        sums and products are the same floats in every width. */
    template <Scaling destScaling, Scaling sourceScaling>
    HALVANE_BLOCK_OPS_INLINE void sumLoop (float* __restrict dest, float destGain, const float* __restrict source, float sourceGain, int count) noexcept
    {
        // Sixteen samples a step (half the loop steps), then the rest.
        int i = 0;
        for (; i + 16 <= count; i += 16)
            for (int k = i; k < i + 16; ++k)
                dest[k] = term<destScaling> (dest[k], destGain) + term<sourceScaling> (source[k], sourceGain);
        for (; i < count; ++i)
            dest[i] = term<destScaling> (dest[i], destGain) + term<sourceScaling> (source[i], sourceGain);
    }

    HALVANE_BLOCK_OPS_INLINE void multiplyLoop (float* __restrict dest, float gain, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            dest[i] *= gain;
    }

    template <Scaling destScaling>
    HALVANE_BLOCK_OPS_INLINE void sumFor (Scaling sourceScaling, float* dest, float destGain, const float* source, float sourceGain, int count) noexcept
    {
        switch (sourceScaling)
        {
            case Scaling::silent: sumLoop<destScaling, Scaling::silent> (dest, destGain, source, sourceGain, count); break;
            case Scaling::unity: sumLoop<destScaling, Scaling::unity> (dest, destGain, source, sourceGain, count); break;
            case Scaling::scaled: sumLoop<destScaling, Scaling::scaled> (dest, destGain, source, sourceGain, count); break;
        }
    }

    HALVANE_BLOCK_OPS_INLINE void sum (float* dest, float destGain, const float* source, float sourceGain, int count) noexcept
    {
        const auto sourceScaling = scalingOf (sourceGain);
        switch (scalingOf (destGain))
        {
            case Scaling::silent: sumFor<Scaling::silent> (sourceScaling, dest, destGain, source, sourceGain, count); break;
            case Scaling::unity: sumFor<Scaling::unity> (sourceScaling, dest, destGain, source, sourceGain, count); break;
            case Scaling::scaled: sumFor<Scaling::scaled> (sourceScaling, dest, destGain, source, sourceGain, count); break;
        }
    }

   #if HALVANE_BLOCK_OPS_AVX2
    __attribute__ ((target ("avx2"))) void sumWide (float* dest, float destGain, const float* source, float sourceGain, int count) noexcept
    {
        sum (dest, destGain, source, sourceGain, count);
    }

    __attribute__ ((target ("avx2"))) void multiplyWide (float* dest, float gain, int count) noexcept
    {
        multiplyLoop (dest, gain, count);
    }
   #endif
} // namespace

bool allowAvx2 (bool allowed) noexcept
{
   #if HALVANE_BLOCK_OPS_AVX2
    return avx2Allowed.exchange (allowed);
   #else
    (void) allowed;
    return false;
   #endif
}

void multiply (float* dest, float gain, int count) noexcept
{
   #if HALVANE_BLOCK_OPS_AVX2
    if (useWide())
    {
        multiplyWide (dest, gain, count);
        return;
    }
   #endif
    multiplyLoop (dest, gain, count);
}

void add (float* dest, const float* source, int count) noexcept
{
    addScaled (dest, 1.0f, source, 1.0f, count);
}

void addScaled (float* dest, float destGain, const float* source, float sourceGain, int count) noexcept
{
   #if HALVANE_BLOCK_OPS_AVX2
    if (useWide())
    {
        sumWide (dest, destGain, source, sourceGain, count);
        return;
    }
   #endif
    sum (dest, destGain, source, sourceGain, count);
}
} // namespace lyfx::blockops
