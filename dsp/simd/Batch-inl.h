// Per-instruction-set helpers of the SIMD layer (see Simd.h): included by kernel files after
// <hwy/foreach_target.h>, so it is compiled once per instruction set like them.

#if defined(HALVANE_SIMD_BATCH_INL_H) == defined(HWY_TARGET_TOGGLE)
 #ifdef HALVANE_SIMD_BATCH_INL_H
  #undef HALVANE_SIMD_BATCH_INL_H
 #else
  #define HALVANE_SIMD_BATCH_INL_H
 #endif

 #include <hwy/highway.h>

 #include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace lyfx::simd::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** A batch of float lanes: 8 with AVX2, 4 with SSE4, NEON and the portable fallback, 1 in the
    scalar-only build. Kernels are written over any such descriptor. */
using Batch = hn::CappedTag<float, 8>;

/** One float lane of the same instruction set: the tail of a loop. */
using Single = hn::CappedTag<float, 1>;

/** Calls `body (d, i)` for the samples 0…n−1: with a full `Batch` for each whole batch, then
    with a `Single` for each sample left, so one kernel body serves both. */
template <class Body>
HWY_INLINE void forEachBatch (size_t n, Body&& body)
{
    const Batch d;
    const size_t lanes = hn::Lanes (d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        body (d, i);
    const Single one;
    for (; i < n; ++i)
        body (one, i);
}
} // namespace lyfx::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
