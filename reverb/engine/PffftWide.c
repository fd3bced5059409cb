/* A second build of PFFFT's transform for processors with AVX2 and FMA: the same algorithm and
   the same spectrum layout, compiled with VEX encoding and fused multiply-adds, which runs its
   butterflies in fewer instructions. Its public names carry the prefix halvane_wide_, so both
   builds link into one program; FFTEngine picks this one when the processor has AVX2 and FMA.
   Set-ups are made by the baseline build (their layout does not depend on the instruction set). */
#define validate_pffft_simd halvane_wide_validate_pffft_simd
#define pffft_aligned_malloc halvane_wide_pffft_aligned_malloc
#define pffft_aligned_free halvane_wide_pffft_aligned_free
#define pffft_simd_size halvane_wide_pffft_simd_size
#define pffft_new_setup halvane_wide_pffft_new_setup
#define pffft_destroy_setup halvane_wide_pffft_destroy_setup
#define pffft_zreorder halvane_wide_pffft_zreorder
#define pffft_cplx_finalize halvane_wide_pffft_cplx_finalize
#define pffft_cplx_preprocess halvane_wide_pffft_cplx_preprocess
#define pffft_transform_internal halvane_wide_pffft_transform_internal
#define pffft_zconvolve_accumulate halvane_wide_pffft_zconvolve_accumulate
#define pffft_transform halvane_wide_pffft_transform
#define pffft_transform_ordered halvane_wide_pffft_transform_ordered
#define cfftf1_ps halvane_wide_cfftf1_ps
#define cffti1_ps halvane_wide_cffti1_ps
#include <pffft.c>
