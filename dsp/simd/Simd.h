#pragma once

#include <cstdint>
#include <vector>

/** The one SIMD layer of the product, on Google's Highway library (Debian's libhwy-dev).

    Each operation's DSP is written once, in a kernel file, as a function template over a
    Highway descriptor `D` (a batch of float lanes). The build compiles every kernel file once per
    instruction set (x86-64: AVX2 with 8 lanes, SSE4 with 4, and a portable fallback; Arm: NEON
    with 4; with HALVANE_SIMD=OFF only a scalar form with 1 lane), and the processor's best one is
    chosen once, when the library loads: that choice is the one run-time dispatch point, which a
    kernel's exported entry (HWY_EXPORT / HWY_DYNAMIC_DISPATCH) reads. Nothing outside the kernel
    files and `dsp/simd` sees an intrinsic or an instruction-set header.

    A kernel file (see dsp/core/BlockOps.cpp for a small one):

        #undef HWY_TARGET_INCLUDE
        #define HWY_TARGET_INCLUDE "dsp/core/BlockOps.cpp" // this file, from the project root
        #include <hwy/foreach_target.h>
        #include "dsp/simd/Batch-inl.h"

        HWY_BEFORE_NAMESPACE();
        namespace lyfx::HWY_NAMESPACE { // compiled once per instruction set
        namespace hn = hwy::HWY_NAMESPACE;
        void Scale (float* x, float g, size_t n) {
            simd::HWY_NAMESPACE::forEachBatch (n, [&] (auto d, size_t i) {
                hn::StoreU (hn::Mul (hn::LoadU (d, x + i), hn::Set (d, g)), d, x + i); });
        }
        }
        HWY_AFTER_NAMESPACE();

        #if HWY_ONCE // compiled once
        namespace lyfx {
        HWY_EXPORT (Scale);
        void scale (float* x, float g, size_t n) { HWY_DYNAMIC_DISPATCH (Scale) (x, g, n); }
        }
        #endif

    Where a kernel is called per sample or per small piece, export the loop that calls it, so the
    dispatch happens once per block. */
namespace lyfx::simd
{
/** An instruction set the kernels are compiled for. */
struct Target
{
    int64_t bits = 0;         // Highway's target bit
    const char* name = "";    // "AVX2", "SSE4", "NEON", "EMU128" (portable fallback), "SCALAR"
    int floatLanes = 1;       // lanes of a kernel batch of floats
};

/** The instruction set the kernels run with now: the best one this processor has, unless a
    `ScopedTarget` chose another. */
Target currentTarget() noexcept;

/** Every instruction set the kernels are compiled for that this processor runs, widest first
    (the fallback last). */
std::vector<Target> availableTargets();

/** Makes the kernels run with one instruction set while it lives (tests run every width this
    way; benchmarks compare them); a target of no bits lifts the limit. Not for use while another
    thread processes audio. */
class ScopedTarget
{
public:
    explicit ScopedTarget (const Target& target) noexcept;
    ~ScopedTarget();
    ScopedTarget (const ScopedTarget&) = delete;
    ScopedTarget& operator= (const ScopedTarget&) = delete;

private:
    const int64_t previous;
};
} // namespace lyfx::simd
