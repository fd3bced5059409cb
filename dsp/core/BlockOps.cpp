// Block operations on sample buffers, one kernel per operation (a kernel file of the SIMD layer,
// dsp/simd/Simd.h: compiled once per instruction set).

#include "dsp/core/BlockOps.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each instruction set, so it must keep naming this
// very file.
#define HWY_TARGET_INCLUDE "dsp/core/BlockOps.cpp"
#include <hwy/foreach_target.h>
#include "dsp/simd/Batch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace lyfx::blockops::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using simd::HWY_NAMESPACE::forEachBatch;

/** One operand of a sum, taken as its scaling says (silence is not read). */
template <Scaling scaling, class D>
HWY_INLINE hn::Vec<D> term (D d, const float* x, float gain)
{
    // Decided at compile time, so a silent operand costs no load. It also differs from multiplying
    // by 0, which would carry a NaN or infinity in the buffer into the sum.
    if constexpr (scaling == Scaling::silent)
        return hn::Zero (d);
    else if constexpr (scaling == Scaling::unity)
        return hn::LoadU (d, x);
    else
        return hn::Mul (hn::LoadU (d, x), hn::Set (d, gain));
}

// Both operands are loaded before the store, so `dest` can be updated in place, but `source` must
// not overlap it. With gains 0.5 and 0.25, a dest of 2 and a source of 4 give 1 + 1 = 2.
template <Scaling destScaling, Scaling sourceScaling>
void sum (float* HWY_RESTRICT dest, float destGain, const float* HWY_RESTRICT source, float sourceGain, size_t n)
{
    forEachBatch (n, [&] (auto d, size_t i)
    {
        hn::StoreU (hn::Add (term<destScaling> (d, dest + i, destGain), term<sourceScaling> (d, source + i, sourceGain)), d, dest + i);
    });
}

// Second half of the choice begun in `AddScaled`: the destination's scaling is already a template
// argument, and the source's becomes one here.
template <Scaling destScaling>
void sumFor (Scaling sourceScaling, float* dest, float destGain, const float* source, float sourceGain, size_t n)
{
    switch (sourceScaling)
    {
        case Scaling::silent:
            // Any other destination still has to be written: a silent one is filled with zeros, a
            // scaled one is multiplied by its gain.
            if constexpr (destScaling != Scaling::unity) // x + 0 is x
                sum<destScaling, Scaling::silent> (dest, destGain, source, sourceGain, n);
            break;
        case Scaling::unity: sum<destScaling, Scaling::unity> (dest, destGain, source, sourceGain, n); break;
        case Scaling::scaled: sum<destScaling, Scaling::scaled> (dest, destGain, source, sourceGain, n); break;
    }
}

// Turns the two run-time gains into template arguments once per call, so the loop in `sum` tests
// no gain per sample. Gains of 0 and 1, for example, reach `sum<silent, unity>`, which amounts to
// a copy.
void AddScaled (float* dest, float destGain, const float* source, float sourceGain, int count)
{
    const auto n = (size_t) count;
    const auto sourceScaling = scalingOf (sourceGain);
    switch (scalingOf (destGain))
    {
        case Scaling::silent: sumFor<Scaling::silent> (sourceScaling, dest, destGain, source, sourceGain, n); break;
        case Scaling::unity: sumFor<Scaling::unity> (sourceScaling, dest, destGain, source, sourceGain, n); break;
        case Scaling::scaled: sumFor<Scaling::scaled> (sourceScaling, dest, destGain, source, sourceGain, n); break;
    }
}

// Multiplies whatever the gain is, with no shortcut for 0 or 1: at a gain of 0 a NaN stays NaN,
// whereas `AddScaled` would write a clean zero.
void Multiply (float* dest, float gain, int count)
{
    forEachBatch ((size_t) count, [&] (auto d, size_t i)
    {
        hn::StoreU (hn::Mul (hn::LoadU (d, dest + i), hn::Set (d, gain)), d, dest + i);
    });
}
} // namespace lyfx::blockops::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lyfx::blockops
{
// Builds the table of per-instruction-set versions that HWY_DYNAMIC_DISPATCH picks from at run
// time to suit the processor. It belongs in the part compiled once, or the table would be defined
// repeatedly.
HWY_EXPORT (Multiply);
HWY_EXPORT (AddScaled);

void multiply (float* dest, float gain, int count) noexcept
{
    HWY_DYNAMIC_DISPATCH (Multiply) (dest, gain, count);
}

void add (float* dest, const float* source, int count) noexcept
{
    // Gains of exactly 1 select the kernel that adds without multiplying.
    HWY_DYNAMIC_DISPATCH (AddScaled) (dest, 1.0f, source, 1.0f, count);
}

void addScaled (float* dest, float destGain, const float* source, float sourceGain, int count) noexcept
{
    HWY_DYNAMIC_DISPATCH (AddScaled) (dest, destGain, source, sourceGain, count);
}
} // namespace lyfx::blockops
#endif
