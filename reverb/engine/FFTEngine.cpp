/*
 * Turns real signals into spectra in one common layout, multiplies those spectra and turns them
 * back, choosing vector or scalar code by build, processor and size. A process-wide table holds
 * the set-ups per size; each FFTEngine_pffft adds only its own work buffer, which its transforms
 * write to, so one instance must not transform on two threads at once. Data goes through forward,
 * then a product, then inverse; nothing here normalises, so the factor 1 / fftSize has to come in
 * through the scaling or the spectra. One atomic flag steers transforms and products together. The
 * products all finish by setting floats 0 and 8 separately, because those hold two real numbers
 * and not one complex bin.
 */
#include "reverb/engine/FFTEngine.h"

#include <pffft.h>

#if defined(__SSE2__) || defined(_M_X64)
 #include <immintrin.h>
 // Selects the intrinsics versions below. Without it the #else branch defines scalar functions
 // under the same names, so the members further down call them either way.
 #define HALVANE_PFFFT_SSE 1
#endif

#include <atomic>

#include <cfloat>
#include <cmath>
#include <cstring>

#if HALVANE_PFFFT_SSE
// Takes the same arguments as pffft_transform, so that transform() can hand either one the same
// set-up and buffers.
extern "C" void halvane_wide_pffft_transform (PFFFT_Setup*, const float*, float*, float*, pffft_direction_t);
#endif

namespace lyconv
{
// Defines the static holder behind getInstance(). The `false` in the header's declaration allows a
// new table to be made after the old one was deleted.
JUCE_IMPLEMENT_SINGLETON (FFTEngine_pffft_Setups)

namespace
{
// One flag for every engine in the process. Relaxed loads are enough because no other data is
// published through it.
std::atomic<bool> wideVectorsAllowed { true };

#if HALVANE_PFFFT_SSE
// The processor is asked once, when the static is initialised; later calls read the stored answer.
bool hasWideVectors() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2");
    return has;
}

bool wide() noexcept
{
    return wideVectorsAllowed.load (std::memory_order_relaxed) && hasWideVectors();
}

// Asks for FMA as well as AVX2, because the transform chosen by this test is built with both.
bool hasFusedTransform() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return has;
}

/** PFFFT's transform, from its AVX2 and FMA build where the processor has them and wide vectors
    are allowed: the same layout, with fused multiply-adds (so the last bits may differ). */
void transform (PFFFT_Setup* setup, const float* input, float* output, float* work, pffft_direction_t direction) noexcept
{
    if (wideVectorsAllowed.load (std::memory_order_relaxed) && hasFusedTransform())
        halvane_wide_pffft_transform (setup, input, output, work, direction);
    else
        pffft_transform (setup, input, output, work, direction);
}

/** Products on the engine's spectrum layout (see FFTEngine_pffft): per 16 floats eight real
    parts, then their eight imaginary parts, so eight bins take one 256-bit vector each without
    shuffles. Per lane "re = ar br − ai bi, im = ai br + ar bi", then the scaling (left out when
    it is 1, which changes no float), then the sum with the accumulator: the operations of the
    SSE path, so the floats are the same. */
/** The products of eight bins (one group of 16 floats) of `a` and `b`, unscaled. */
__attribute__ ((target ("avx2"), always_inline)) inline void productOfEight (const float* a, const float* b, __m256& re, __m256& im) noexcept
{
    const auto ar = _mm256_loadu_ps (a), ai = _mm256_loadu_ps (a + 8);
    const auto br = _mm256_loadu_ps (b), bi = _mm256_loadu_ps (b + 8);
    // For one lane with a = 1 + 2i and b = 3 + 4i this gives re = 1·3 − 2·4 = −5 and im = 2·3 +
    // 1·4 = 10.
    re = _mm256_sub_ps (_mm256_mul_ps (ar, br), _mm256_mul_ps (ai, bi));
    im = _mm256_add_ps (_mm256_mul_ps (ai, br), _mm256_mul_ps (ar, bi));
}

// `scaled` is a template argument, so each version of the loop contains only the operations it
// needs; callers pick false exactly when the scaling equals 1. fftSize counts floats, not bins,
// and must be a multiple of 16, as each pass reads and writes a whole group.
template <bool scaled>
__attribute__ ((target ("avx2"))) void multiplyAccumulateWide (const float* a, const float* b, float* accumulator,
                                                               float scaling, int fftSize) noexcept
{
    // DC and Nyquist (the first real and the first imaginary float) multiply as real numbers.
    const auto dc = accumulator[0] + a[0] * b[0] * scaling;
    // Like `dc`, this must be taken before the loop, which overwrites accumulator[0] and
    // accumulator[8].
    const auto nyquist = accumulator[8] + a[8] * b[8] * scaling;
    const auto scale = _mm256_set1_ps (scaling);
    for (int i = 0; i < fftSize; i += 16)
    {
        __m256 re, im;
        productOfEight (a + i, b + i, re, im);
        _mm256_storeu_ps (accumulator + i, _mm256_add_ps (scaled ? _mm256_mul_ps (re, scale) : re, _mm256_loadu_ps (accumulator + i)));
        _mm256_storeu_ps (accumulator + i + 8, _mm256_add_ps (scaled ? _mm256_mul_ps (im, scale) : im, _mm256_loadu_ps (accumulator + i + 8)));
    }
    // Lane 0 of the first group treated DC and Nyquist as the two parts of one complex bin. With 2
    // and 3 in `a` and 4 and 5 in `b` it added 2·4 − 3·5 = −7 to DC, where 8 is due, and 3·4 + 2·5
    // = 22 to Nyquist, where 15 is due. The sums kept from before the loop replace both.
    accumulator[0] = dc;
    accumulator[8] = nyquist;
}

// Stores the products without reading `output`, which therefore needs no clearing beforehand.
template <bool scaled>
__attribute__ ((target ("avx2"))) void multiplyWide (const float* a, const float* b, float* output, float scaling, int fftSize) noexcept
{
    // Reading floats 0 and 8 before the loop, and each whole group before storing it, keeps the
    // result right even when `output` is the same array as `a` or `b`.
    const auto dc = a[0] * b[0] * scaling;
    const auto nyquist = a[8] * b[8] * scaling;
    const auto scale = _mm256_set1_ps (scaling);
    for (int i = 0; i < fftSize; i += 16)
    {
        __m256 re, im;
        productOfEight (a + i, b + i, re, im);
        _mm256_storeu_ps (output + i, scaled ? _mm256_mul_ps (re, scale) : re);
        _mm256_storeu_ps (output + i + 8, scaled ? _mm256_mul_ps (im, scale) : im);
    }
    output[0] = dc;
    output[8] = nyquist;
}

/** multiplyAdd eight bins at a time: per part one chain of fused multiply-adds onto the
    accumulator, the product scaled first unless the scaling is 1. */
template <bool scaled>
__attribute__ ((target ("avx2,fma"))) void multiplyAddWide (const float* a, const float* b, float* accumulator,
                                                           float scaling, int fftSize) noexcept
{
    const auto dc = accumulator[0] + a[0] * b[0] * scaling;
    const auto nyquist = accumulator[8] + a[8] * b[8] * scaling;
    const auto scale = _mm256_set1_ps (scaling);
    for (int i = 0; i < fftSize; i += 16)
    {
        const auto ar = _mm256_loadu_ps (a + i), ai = _mm256_loadu_ps (a + i + 8);
        const auto br = _mm256_loadu_ps (b + i), bi = _mm256_loadu_ps (b + i + 8);
        const auto accRe = _mm256_loadu_ps (accumulator + i), accIm = _mm256_loadu_ps (accumulator + i + 8);
        if (scaled)
        {
            // Scaling applies to the whole product, so the product is finished first and then
            // joined to the accumulator by a second fused step.
            const auto re = _mm256_fmsub_ps (ar, br, _mm256_mul_ps (ai, bi));
            const auto im = _mm256_fmadd_ps (ai, br, _mm256_mul_ps (ar, bi));
            _mm256_storeu_ps (accumulator + i, _mm256_fmadd_ps (re, scale, accRe));
            _mm256_storeu_ps (accumulator + i + 8, _mm256_fmadd_ps (im, scale, accIm));
        }
        else
        {
            // Without scaling the two partial products go onto the accumulator one after the
            // other. From 10 with 1 + 2i times 3 + 4i, the real part runs 10 + 1·3 = 13, then 13 −
            // 2·4 = 5, which is 10 plus the product's −5.
            _mm256_storeu_ps (accumulator + i, _mm256_fnmadd_ps (ai, bi, _mm256_fmadd_ps (ar, br, accRe)));
            _mm256_storeu_ps (accumulator + i + 8, _mm256_fmadd_ps (ar, bi, _mm256_fmadd_ps (ai, br, accIm)));
        }
    }
    accumulator[0] = dc;
    accumulator[8] = nyquist;
}

/** Adds the product of one group of 16 floats (eight bins) to its sums: two chains of fused
    multiply-adds, the real part's and the imaginary part's. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline void addProduct (const float* x, const float* y, __m256& re,
                                                                             __m256& im) noexcept
{
    const auto ar = _mm256_loadu_ps (x), ai = _mm256_loadu_ps (x + 8);
    const auto br = _mm256_loadu_ps (y), bi = _mm256_loadu_ps (y + 8);
    re = _mm256_fnmadd_ps (ai, bi, _mm256_fmadd_ps (ar, br, re));
    im = _mm256_fmadd_ps (ar, bi, _mm256_fmadd_ps (ai, br, im));
}

/** sumOfProducts eight bins at a time, `numGroups` groups of 16 floats per pass over the terms
    (eight independent chains of fused multiply-adds with four groups). */
template <int numGroups>
__attribute__ ((target ("avx2,fma"))) void sumOfProductsWide (const float* a, int aStride, const float* b, int bStride,
                                                             const FFTEngine_pffft::ProductTerm* terms, int numTerms,
                                                             const float* extraA, const float* extraB, float* output,
                                                             int fftSize) noexcept
{
    // Widened first, so that group number times stride is computed in size_t and cannot overflow
    // an int in a large array.
    const auto as = (size_t) aStride, bs = (size_t) bStride;
    // `g` counts groups and `i` the floats of the output. With four groups and fftSize 128 there
    // are two passes, at g = 0, i = 0 and g = 4, i = 64. fftSize must be a multiple of 16 ×
    // numGroups, or the last pass would write past the end; sumOfProducts chooses numGroups
    // accordingly.
    for (int g = 0, i = 0; i < fftSize; g += numGroups, i += 16 * numGroups)
    {
        const float* ag = a + (size_t) g * as;
        const float* bg = b + (size_t) g * bs;
        __m256 re[numGroups], im[numGroups];
        for (int q = 0; q < numGroups; ++q)
            re[q] = im[q] = _mm256_setzero_ps();
        // The terms are the inner loop, so the sums of these groups stay in local vectors until
        // every term is in, and `output` is written once per group.
        for (int t = 0; t < numTerms; ++t)
        {
            const float* x = ag + terms[t].a;
            const float* y = bg + terms[t].b;
            // Walks a run in opposite directions: a term with a = 32, b = 0 and count = 3
            // multiplies offsets 32, 16, 0 of `a` by offsets 0, 16, 32 of `b`. A count of zero
            // adds nothing.
            for (int n = terms[t].count; n > 0; --n, x -= 16, y += 16)
                for (int q = 0; q < numGroups; ++q)
                    addProduct (x + q * as, y + q * bs, re[q], im[q]);
        }
        // Testing one pointer is enough, as sumOfProducts clears both when either is missing.
        // These are contiguous spectra, so they are indexed by `i` and not by the strides.
        if (extraA != nullptr)
            for (int q = 0; q < numGroups; ++q)
                addProduct (extraA + i + 16 * q, extraB + i + 16 * q, re[q], im[q]);

        // Floats 0 and 8 of the first group still hold a complex product of DC and Nyquist here;
        // sumOfProducts overwrites them afterwards.
        for (int q = 0; q < numGroups; ++q)
        {
            _mm256_storeu_ps (output + i + 16 * q, re[q]);
            _mm256_storeu_ps (output + i + 16 * q + 8, im[q]);
        }
    }
}

/** The same products four lanes at a time (SSE2). With `accumulate` false the output is
    written, which gives the same floats as accumulating onto zeros (0 + x is x). */
template <bool accumulate>
void productsNarrow (const float* a, const float* b, float* output, float scaling, int fftSize) noexcept
{
    const auto dc = accumulate ? output[0] + a[0] * b[0] * scaling : a[0] * b[0] * scaling;
    const auto nyquist = accumulate ? output[8] + a[8] * b[8] * scaling : a[8] * b[8] * scaling;
    const auto scale = _mm_set1_ps (scaling);
    for (int i = 0; i < fftSize; i += 16)
    {
        for (int half = 0; half < 8; half += 4)
        {
            // Two passes cover a group: half = 0 pairs real floats 0 to 3 with imaginary floats 8
            // to 11, and half = 4 pairs 4 to 7 with 12 to 15.
            const int r = i + half, m = i + 8 + half;
            // These are aligned loads, and the stores below are aligned too, so all three arrays
            // must start on a 16-byte boundary. The eight-wide versions do not require that.
            const auto ar = _mm_load_ps (a + r), ai = _mm_load_ps (a + m);
            const auto br = _mm_load_ps (b + r), bi = _mm_load_ps (b + m);
            // Multiplying by a scaling of 1 changes no float, so this path gets by without a
            // separate unscaled version.
            const auto re = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi)), scale);
            const auto im = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (ai, br), _mm_mul_ps (ar, bi)), scale);
            _mm_store_ps (output + r, accumulate ? _mm_add_ps (re, _mm_load_ps (output + r)) : re);
            _mm_store_ps (output + m, accumulate ? _mm_add_ps (im, _mm_load_ps (output + m)) : im);
        }
    }
    output[0] = dc;
    output[8] = nyquist;
}

/** sumOfProducts four bins at a time (SSE2). */
void sumOfProductsNarrow (const float* a, int aStride, const float* b, int bStride, const FFTEngine_pffft::ProductTerm* terms,
                          int numTerms, const float* extraA, const float* extraB, float* output, int fftSize) noexcept
{
    for (int g = 0, i = 0; i < fftSize; ++g, i += 16)
    {
        const float* ag = a + (size_t) g * (size_t) aStride;
        const float* bg = b + (size_t) g * (size_t) bStride;
        // Each group's terms are walked twice, once for its lower four bins and once for its upper
        // four.
        for (int half = 0; half < 8; half += 4)
        {
            auto re = _mm_setzero_ps(), im = re;
            for (int t = 0; t < numTerms; ++t)
            {
                const float* x = ag + terms[t].a + half;
                const float* y = bg + terms[t].b + half;
                for (int n = terms[t].count; n > 0; --n, x -= 16, y += 16)
                {
                    // Unaligned loads put no alignment demand on the strides and term offsets that
                    // the caller chooses.
                    const auto ar = _mm_loadu_ps (x), ai = _mm_loadu_ps (x + 8);
                    const auto br = _mm_loadu_ps (y), bi = _mm_loadu_ps (y + 8);
                    // Each multiply, subtract and add rounds separately here, whereas the fused
                    // path rounds fewer times; hence the possible difference in the last place.
                    re = _mm_add_ps (re, _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi)));
                    im = _mm_add_ps (im, _mm_add_ps (_mm_mul_ps (ai, br), _mm_mul_ps (ar, bi)));
                }
            }
            if (extraA != nullptr)
            {
                const auto ar = _mm_loadu_ps (extraA + i + half), ai = _mm_loadu_ps (extraA + i + half + 8);
                const auto br = _mm_loadu_ps (extraB + i + half), bi = _mm_loadu_ps (extraB + i + half + 8);
                re = _mm_add_ps (re, _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi)));
                im = _mm_add_ps (im, _mm_add_ps (_mm_mul_ps (ai, br), _mm_mul_ps (ar, bi)));
            }
            _mm_storeu_ps (output + i + half, re);
            _mm_storeu_ps (output + i + half + 8, im);
        }
    }
}

/** Swaps the middle two quarters of every 16 floats: PFFFT's unordered layout (four real parts,
    four imaginary parts, four real, four imaginary) to the engine's layout and back. */
void swapMiddleQuarters (float* data, int fftSize) noexcept
{
    // The swap is its own inverse, so forward applies it after the transform and inverse before
    // it. Quarters 0, 1, 2, 3 become 0, 2, 1, 3, which moves Nyquist from float 4 to float 8 and
    // leaves DC at float 0. Both quarters are loaded before either is stored, and `data` must be
    // 16-byte aligned.
    for (int i = 0; i < fftSize; i += 16)
    {
        const auto second = _mm_load_ps (data + i + 4), third = _mm_load_ps (data + i + 8);
        _mm_store_ps (data + i + 4, third);
        _mm_store_ps (data + i + 8, second);
    }
}
#else
// Does the same arithmetic as the SSE2 version one lane at a time, with no alignment requirement.
template <bool accumulate>
void productsNarrow (const float* a, const float* b, float* output, float scaling, int fftSize) noexcept
{
    const auto dc = accumulate ? output[0] + a[0] * b[0] * scaling : a[0] * b[0] * scaling;
    const auto nyquist = accumulate ? output[8] + a[8] * b[8] * scaling : a[8] * b[8] * scaling;
    for (int i = 0; i < fftSize; i += 16)
    {
        for (int lane = 0; lane < 8; ++lane)
        {
            const int r = i + lane, m = i + 8 + lane;
            // Both parts are computed before either is stored, so `output` may be the same array
            // as `a` or `b`.
            const auto re = (a[r] * b[r] - a[m] * b[m]) * scaling;
            const auto im = (a[m] * b[r] + a[r] * b[m]) * scaling;
            output[r] = accumulate ? re + output[r] : re;
            output[m] = accumulate ? im + output[m] : im;
        }
    }
    output[0] = dc;
    output[8] = nyquist;
}

void sumOfProductsNarrow (const float* a, int aStride, const float* b, int bStride, const FFTEngine_pffft::ProductTerm* terms,
                          int numTerms, const float* extraA, const float* extraB, float* output, int fftSize) noexcept
{
    for (int g = 0, i = 0; i < fftSize; ++g, i += 16)
    {
        const float* ag = a + (size_t) g * (size_t) aStride;
        const float* bg = b + (size_t) g * (size_t) bStride;
        // Finishes one bin over all terms before it starts the next, so two running sums are all
        // the state it needs.
        for (int lane = 0; lane < 8; ++lane)
        {
            float re = 0.0f, im = 0.0f;
            for (int t = 0; t < numTerms; ++t)
            {
                const float* x = ag + terms[t].a;
                const float* y = bg + terms[t].b;
                for (int n = terms[t].count; n > 0; --n, x -= 16, y += 16)
                {
                    re += x[lane] * y[lane] - x[lane + 8] * y[lane + 8];
                    im += x[lane + 8] * y[lane] + x[lane] * y[lane + 8];
                }
            }
            if (extraA != nullptr)
            {
                re += extraA[i + lane] * extraB[i + lane] - extraA[i + lane + 8] * extraB[i + lane + 8];
                im += extraA[i + lane + 8] * extraB[i + lane] + extraA[i + lane] * extraB[i + lane + 8];
            }
            output[i + lane] = re;
            output[i + lane + 8] = im;
        }
    }
}

// This build has a single PFFFT transform, so the wide-vector flag makes no difference at this
// point.
void transform (PFFFT_Setup* setup, const float* input, float* output, float* work, pffft_direction_t direction) noexcept
{
    pffft_transform (setup, input, output, work, direction);
}

void swapMiddleQuarters (float* data, int fftSize) noexcept
{
    // Holds floats 4 to 7 while floats 8 to 11 are copied over them.
    float quarter[4];
    for (int i = 0; i < fftSize; i += 16)
    {
        std::memcpy (quarter, data + i + 4, sizeof (quarter));
        std::memcpy (data + i + 4, data + i + 8, sizeof (quarter));
        std::memcpy (data + i + 8, quarter, sizeof (quarter));
    }
}
#endif
} // namespace

// Runs the widest loop that the processor and the size allow, then works out DC and Nyquist again
// in scalar code. It looks up no set-up and keeps no state; the caller must pass a multiple of 16
// as fftSize.
void FFTEngine_pffft::sumOfProducts (const float* a, int aStride, const float* b, int bStride, const ProductTerm* terms,
                                     int numTerms, const float* extraA, const float* extraB, float* output, int fftSize) noexcept
{
    // An extra product needs both factors. Clearing both pointers lets the code below test extraA
    // alone.
    if (extraA == nullptr || extraB == nullptr)
        extraA = extraB = nullptr;

   #if HALVANE_PFFFT_SSE
    // Four groups are 64 floats, so 128 floats take two passes, while a transform of 32 floats
    // falls to the one-group version. Four groups at a time keep eight independent sums going, so
    // one fused add need not wait for the one before it.
    if (wide() && fftSize % 64 == 0)
        sumOfProductsWide<4> (a, aStride, b, bStride, terms, numTerms, extraA, extraB, output, fftSize);
    else if (wide() && fftSize % 16 == 0)
        sumOfProductsWide<1> (a, aStride, b, bStride, terms, numTerms, extraA, extraB, output, fftSize);
    else
   #endif
        sumOfProductsNarrow (a, aStride, b, bStride, terms, numTerms, extraA, extraB, output, fftSize);

    // DC and Nyquist (the first real and the first imaginary float) multiply as real numbers.
    float dc = 0.0f, nyquist = 0.0f;
    // DC and Nyquist sit in group 0, at the very start of each factor, so the strides play no part
    // here.
    for (int t = 0; t < numTerms; ++t)
    {
        const float* x = a + terms[t].a;
        const float* y = b + terms[t].b;
        for (int n = terms[t].count; n > 0; --n, x -= 16, y += 16)
        {
            dc += x[0] * y[0];
            nyquist += x[8] * y[8];
        }
    }
    if (extraA != nullptr)
    {
        dc += extraA[0] * extraB[0];
        nyquist += extraA[8] * extraB[8];
    }
    // Has to come after the loops above, which wrote their own values to these two floats.
    output[0] = dc;
    output[8] = nyquist;
}

// The exchange sets the new value and fetches the old one in a single step, so a caller can put
// the old setting back later.
bool FFTEngine_pffft::allowWideVectors (bool allowed) noexcept
{
    return wideVectorsAllowed.exchange (allowed);
}

FFTEngine_pffft_Setups::FFTEngine_pffft_Setups()
{
    for (int m = minLog2; m <= maxLog2; ++m)
    {
        // The slot is the exponent minus minLog2: 32 points go to slot 0 and 65536 points to slot
        // 11.
        setups[m - minLog2] = pffft_new_setup (1 << m, PFFFT_REAL);
        // Elsewhere the slot stays null, which wideFor passes on and the transforms take as the
        // signal to use PFFFT.
        if (WideRealFFT::isSupported() && (1 << m) >= WideRealFFT::minSize)
            wideTransforms[m - minLog2] = std::make_unique<WideRealFFT> (1 << m);
    }
}

FFTEngine_pffft_Setups::~FFTEngine_pffft_Setups()
{
    // Taken by reference so that the null is written into the table itself. The wide transforms
    // are owned by unique_ptrs and free themselves.
    for (auto*& setup : setups)
    {
        if (setup != nullptr)
            pffft_destroy_setup (setup);
        setup = nullptr;
    }
    // Without this the singleton's holder would go on pointing at the deleted table.
    clearSingletonInstance();
}

bool FFTEngine_pffft_Setups::isSupportedSize (int fftSize) noexcept
{
    // The range is checked first, so zero and negative sizes are refused before the power-of-two
    // test.
    return fftSize >= (1 << minLog2) && fftSize <= (1 << maxLog2) && juce::isPowerOfTwo (fftSize);
}

PFFFT_Setup* FFTEngine_pffft_Setups::getSetup (int fftSize) const noexcept
{
    if (! isSupportedSize (fftSize))
        return nullptr;
    // For a power of two the highest set bit is its exponent: 512 gives 9 and so slot 4. The check
    // above keeps the index inside the table.
    return setups[juce::findHighestSetBit ((juce::uint32) fftSize) - minLog2];
}

const WideRealFFT* FFTEngine_pffft_Setups::getWideTransform (int fftSize) const noexcept
{
    if (! isSupportedSize (fftSize))
        return nullptr;
    // May be null for a supported size too. The table keeps ownership, so the pointer is good only
    // while the table lives.
    return wideTransforms[juce::findHighestSetBit ((juce::uint32) fftSize) - minLog2].get();
}

//==============================================================================
FFTEngine_pffft::FFTEngine_pffft() : setups (*FFTEngine_pffft_Setups::getInstance())
{
}

void FFTEngine_pffft::reserve (int fftSize)
{
    work.ensureSize (fftSize);
}

// An unsupported size stops a debug build at the assertion. In a release build the callers get
// nullptr, upon which the transforms write zeros and the products leave their output alone.
PFFFT_Setup* FFTEngine_pffft::setupFor (int fftSize) const noexcept
{
    auto* setup = setups.getSetup (fftSize);
    jassert (setup != nullptr); // only powers of two from 32 to 65536 have a set-up
    return setup;
}

const WideRealFFT* FFTEngine_pffft::wideFor (int fftSize) const noexcept
{
    return wideVectorsAllowed.load (std::memory_order_relaxed) ? setups.getWideTransform (fftSize) : nullptr;
}

bool FFTEngine_pffft::isSilent (const float* data, int numFloats) noexcept
{
    // Ends at the first float that is loud enough, so only a silent block is read to its end. An
    // empty block counts as silent.
    for (int i = 0; i < numFloats; ++i)
        if (std::abs (data[i]) >= FLT_EPSILON)
            return false;
    return true;
}

namespace
{
/** Copies the groups of 16 floats of a contiguous spectrum to every `groupStride` floats. */
void spreadGroups (const float* spectrum, float* output, int fftSize, int groupStride) noexcept
{
    // With a stride of 64, groups 0, 1 and 2 land at floats 0, 64 and 128. The floats in between
    // belong to other spectra and stay untouched.
    for (int i = 0; i < fftSize; i += 16, output += groupStride)
        std::memcpy (output, spectrum + i, 16 * sizeof (float));
}
} // namespace

bool FFTEngine_pffft::forward (const float* input, float* output, int fftSize, int groupStride)
{
    auto* setup = setupFor (fftSize);
    if (setup == nullptr || isSilent (input, fftSize))
    {
        // An unsupported size and silence both end here. The zeros are written group by group, so
        // that other spectra interleaved in the same array survive.
        for (int i = 0; i < fftSize; i += 16, output += groupStride)
            std::memset (output, 0, 16 * sizeof (float));
        return false;
    }

    const bool spread = groupStride != 16;
    if (const auto* wide = wideFor (fftSize))
    {
        if (spread)
        {
            // The wide transform spreads the groups itself and needs `work` only as scratch space.
            work.ensureSize (fftSize);
            wide->forward (input, work.data(), output, groupStride);
        }
        else
        {
            wide->forward (input, output);
        }
        return true;
    }
    // PFFFT writes a contiguous spectrum, so a spread one is first built behind the scratch space.
    // For 512 points, floats 0 to 511 of `work` are scratch and floats 512 to 1023 hold the
    // spectrum.
    work.ensureSize (spread ? 2 * fftSize : fftSize);
    float* spectrum = spread ? work.data() + fftSize : output;
    transform (setup, input, spectrum, work.data(), PFFFT_FORWARD);
    swapMiddleQuarters (spectrum, fftSize);
    if (spread)
        spreadGroups (spectrum, output, fftSize, groupStride);
    return true;
}

void FFTEngine_pffft::forwardStereo (const float* const* inputs, float* const* outputs, bool* audible, int fftSize,
                                     int groupStride)
{
    // Compared before the first transform, which may overwrite its input.
    const bool same = std::memcmp (inputs[0], inputs[1], sizeof (float) * (size_t) fftSize) == 0;
    audible[0] = forward (inputs[0], outputs[0], fftSize, groupStride);
    // The comparison is of bits, so 0.0 against −0.0 counts as a difference; that costs a second
    // transform but does not change what is computed.
    if (same)
    {
        // A stride of 16 leaves no gaps and one copy will do. With any other stride only the
        // groups are copied, because the gaps may hold other spectra.
        if (groupStride == 16)
            std::memcpy (outputs[1], outputs[0], sizeof (float) * (size_t) fftSize);
        else
            for (int i = 0; i < fftSize; i += 16)
                std::memcpy (outputs[1] + (size_t) (i / 16) * (size_t) groupStride,
                             outputs[0] + (size_t) (i / 16) * (size_t) groupStride, 16 * sizeof (float));
        audible[1] = audible[0];
    }
    else
    {
        // inputs[1] is read only now, after outputs[0] was written, so those two must not overlap.
        audible[1] = forward (inputs[1], outputs[1], fftSize, groupStride);
    }
}

bool FFTEngine_pffft::inverse (float* data, int fftSize)
{
    auto* setup = setupFor (fftSize);
    if (setup == nullptr || isSilent (data, fftSize))
    {
        std::memset (data, 0, sizeof (float) * (size_t) fftSize);
        return false;
    }

    if (const auto* wide = wideFor (fftSize))
    {
        wide->inverse (data);
        return true;
    }
    work.ensureSize (fftSize);
    // PFFFT expects its own order, so the swap is undone before the transform. The result is a
    // time signal and needs no swap afterwards.
    swapMiddleQuarters (data, fftSize);
    transform (setup, data, data, work.data(), PFFFT_BACKWARD);
    return true;
}

void FFTEngine_pffft::multiplyAccumulate (const float* a, const float* b, float* accumulator,
                                          float scaling, int fftSize) const noexcept
{
    // Only the size is being checked: a size with a set-up is a multiple of 16, which the loops
    // rely on. For any other size the accumulator stays as it was.
    if (setupFor (fftSize) == nullptr)
        return;

   #if HALVANE_PFFFT_SSE
    if (wide())
    {
        // An exact comparison is right here, since only a factor of exactly 1 can be left out
        // without changing the result.
        if (scaling == 1.0f)
            multiplyAccumulateWide<false> (a, b, accumulator, scaling, fftSize);
        else
            multiplyAccumulateWide<true> (a, b, accumulator, scaling, fftSize);
        return;
    }
   #endif
    productsNarrow<true> (a, b, accumulator, scaling, fftSize);
}

void FFTEngine_pffft::multiplyAdd (const float* a, const float* b, float* accumulator, float scaling, int fftSize) const noexcept
{
   #if HALVANE_PFFFT_SSE
    // An unsupported size falls through to multiplyAccumulate, which checks again and returns
    // without touching the accumulator.
    if (setupFor (fftSize) != nullptr && wide())
    {
        if (scaling == 1.0f)
            multiplyAddWide<false> (a, b, accumulator, scaling, fftSize);
        else
            multiplyAddWide<true> (a, b, accumulator, scaling, fftSize);
        return;
    }
   #endif
    multiplyAccumulate (a, b, accumulator, scaling, fftSize);
}

void FFTEngine_pffft::multiply (const float* a, const float* b, float* output, float scaling, int fftSize) const noexcept
{
    // On an unsupported size `output` keeps its old contents; it is not cleared.
    if (setupFor (fftSize) == nullptr)
        return;

   #if HALVANE_PFFFT_SSE
    if (wide())
    {
        if (scaling == 1.0f)
            multiplyWide<false> (a, b, output, scaling, fftSize);
        else
            multiplyWide<true> (a, b, output, scaling, fftSize);
        return;
    }
   #endif
    productsNarrow<false> (a, b, output, scaling, fftSize);
}
} // namespace lyconv
