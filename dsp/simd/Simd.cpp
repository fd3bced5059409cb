#include "dsp/simd/Simd.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/simd/Simd.cpp"
#include <hwy/foreach_target.h>
#include "dsp/simd/Batch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace lyfx::simd::HWY_NAMESPACE
{
/** The lanes of a kernel batch in this instruction set. */
int BatchLanes()
{
    return (int) hn::Lanes (Batch());
}
} // namespace lyfx::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lyfx::simd
{
HWY_EXPORT (BatchLanes);

namespace
{
    /** Settled when the library loads, so the audio thread never makes the first choice. */
    const bool chosenAtLoad = []
    {
        hwy::GetChosenTarget().Update (hwy::SupportedTargets());
        return true;
    }();

    /** The instruction sets a `ScopedTarget` allows (0: every one). */
    int64_t allowedTargets = 0;

    void allow (int64_t targets)
    {
        allowedTargets = targets;
        hwy::SetSupportedTargetsForTest (targets);
        hwy::GetChosenTarget().Update (hwy::SupportedTargets());
    }
} // namespace

Target currentTarget() noexcept
{
    (void) chosenAtLoad;
    const auto supported = hwy::SupportedTargets() & HWY_TARGETS;
    const auto best = supported & -supported; // the lowest bit is the best target
    return { best, hwy::TargetName (best), HWY_DYNAMIC_DISPATCH (BatchLanes)() };
}

std::vector<Target> availableTargets()
{
    const ScopedTarget every ({}); // no limit while listing
    std::vector<Target> targets;
    for (const auto bits : hwy::SupportedAndGeneratedTargets())
    {
        const ScopedTarget only ({ bits });
        targets.push_back (currentTarget());
    }
    return targets;
}

ScopedTarget::ScopedTarget (const Target& target) noexcept : previous (allowedTargets)
{
    allow (target.bits);
}

ScopedTarget::~ScopedTarget()
{
    allow (previous);
}
} // namespace lyfx::simd
#endif
