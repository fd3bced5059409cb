#include "reverb/engine/WideRealFFT.h"
#include "reverb/engine/Transpose8.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
 #include <immintrin.h>
 #define HALVANE_WIDE_FFT 1
#endif

namespace lyconv
{
namespace
{
/** While the vector passes run, lane l of a vector holds point lanePoint[l] of its group of
    eight: the order in which splitting interleaved samples into real and imaginary parts leaves
    them (within each 128-bit half). The order is its own inverse. */
constexpr int lanePoint[8] = { 0, 1, 4, 5, 2, 3, 6, 7 };

int log2Of (int value) noexcept
{
    int bits = 0;
    while ((1 << bits) < value)
        ++bits;
    return bits;
}

int bitReverse (int value, int bits) noexcept
{
    int reversed = 0;
    for (int b = 0; b < bits; ++b)
        reversed |= ((value >> b) & 1) << (bits - 1 - b);
    return reversed;
}

/** e^(−2πi j / n), rounded from double precision. */
void twiddle (juce::int64 j, juce::int64 n, float& re, float& im) noexcept
{
    const double angle = -2.0 * juce::MathConstants<double>::pi * (double) (j % n) / (double) n;
    re = (float) std::cos (angle);
    im = (float) std::sin (angle);
}

#if HALVANE_WIDE_FFT
#define HALVANE_AVX2 __attribute__ ((target ("avx2,fma"), always_inline)) inline

/** Eight complex points: their real parts and their imaginary parts. */
struct Points
{
    __m256 re, im;
};

HALVANE_AVX2 Points add (Points a, Points b) noexcept { return { _mm256_add_ps (a.re, b.re), _mm256_add_ps (a.im, b.im) }; }
HALVANE_AVX2 Points sub (Points a, Points b) noexcept { return { _mm256_sub_ps (a.re, b.re), _mm256_sub_ps (a.im, b.im) }; }

/** a × w */
HALVANE_AVX2 Points multiply (Points a, const float* w) noexcept
{
    const auto wr = _mm256_load_ps (w), wi = _mm256_load_ps (w + 8);
    return { _mm256_fmsub_ps (a.re, wr, _mm256_mul_ps (a.im, wi)), _mm256_fmadd_ps (a.re, wi, _mm256_mul_ps (a.im, wr)) };
}

/** a × conj (w) */
HALVANE_AVX2 Points multiplyConjugate (Points a, const float* w) noexcept
{
    const auto wr = _mm256_load_ps (w), wi = _mm256_load_ps (w + 8);
    return { _mm256_fmadd_ps (a.re, wr, _mm256_mul_ps (a.im, wi)), _mm256_fmsub_ps (a.im, wr, _mm256_mul_ps (a.re, wi)) };
}

/** The group of eight points from `point` on (a multiple of 8): 16 floats, real parts then
    imaginary parts, or (interleaved) the samples 2 × point … 2 × point + 15 of a real signal,
    even samples as real parts. */
template <bool interleaved>
HALVANE_AVX2 Points load (const float* data, int point) noexcept
{
    const float* p = data + 2 * point;
    if (interleaved)
    {
        const auto a = _mm256_loadu_ps (p), b = _mm256_loadu_ps (p + 8);
        return { _mm256_shuffle_ps (a, b, 0x88), _mm256_shuffle_ps (a, b, 0xdd) };
    }
    return { _mm256_loadu_ps (p), _mm256_loadu_ps (p + 8) };
}

template <bool interleaved>
HALVANE_AVX2 void store (float* data, int point, Points x) noexcept
{
    float* p = data + 2 * point;
    if (interleaved)
    {
        _mm256_storeu_ps (p, _mm256_unpacklo_ps (x.re, x.im));
        _mm256_storeu_ps (p + 8, _mm256_unpackhi_ps (x.re, x.im));
        return;
    }
    _mm256_storeu_ps (p, x.re);
    _mm256_storeu_ps (p + 8, x.im);
}

/** Radix-2 pass of the decimation in frequency: points j and j + h of every block of 2h become
    their sum and their difference times e^(−2πi j / 2h). */
template <bool interleavedInput>
__attribute__ ((target ("avx2,fma"))) void radix2Forward (const float* input, float* output, int numPoints, int h,
                                                          const float* twiddles) noexcept
{
    for (int base = 0; base < numPoints; base += 2 * h)
        for (int j = 0; j < h; j += 8)
        {
            const auto a = load<interleavedInput> (input, base + j), b = load<interleavedInput> (input, base + j + h);
            store<false> (output, base + j, add (a, b));
            store<false> (output, base + j + h, multiply (sub (a, b), twiddles + 2 * j));
        }
}

template <bool interleavedOutput>
__attribute__ ((target ("avx2,fma"))) void radix2Inverse (float* data, int numPoints, int h, const float* twiddles) noexcept
{
    for (int base = 0; base < numPoints; base += 2 * h)
        for (int j = 0; j < h; j += 8)
        {
            const auto y0 = load<false> (data, base + j);
            const auto z = multiplyConjugate (load<false> (data, base + j + h), twiddles + 2 * j);
            store<interleavedOutput> (data, base + j, add (y0, z));
            store<interleavedOutput> (data, base + j + h, sub (y0, z));
        }
}

/** Radix-4 pass (two radix-2 passes, spans 2h and h, in one): the points j, j + h, j + 2h, j + 3h
    of every block of 4h, with w = e^(−2πi j / 4h), become
    (a0 + a2) + (a1 + a3), ((a0 + a2) − (a1 + a3)) w², ((a0 − a2) − i (a1 − a3)) w,
    ((a0 − a2) + i (a1 − a3)) w³: the order two radix-2 passes leave them in. */
template <bool interleavedInput>
__attribute__ ((target ("avx2,fma"))) void radix4Forward (const float* input, float* output, int numPoints, int h,
                                                          const float* twiddles) noexcept
{
    for (int base = 0; base < numPoints; base += 4 * h)
        for (int j = 0; j < h; j += 8)
        {
            const float* w = twiddles + 6 * j;
            const auto a0 = load<interleavedInput> (input, base + j);
            const auto a1 = load<interleavedInput> (input, base + j + h);
            const auto a2 = load<interleavedInput> (input, base + j + 2 * h);
            const auto a3 = load<interleavedInput> (input, base + j + 3 * h);
            const auto b0 = add (a0, a2), b1 = sub (a0, a2), c0 = add (a1, a3), c1 = sub (a1, a3);
            const Points minusI { _mm256_add_ps (b1.re, c1.im), _mm256_sub_ps (b1.im, c1.re) };
            const Points plusI { _mm256_sub_ps (b1.re, c1.im), _mm256_add_ps (b1.im, c1.re) };
            store<false> (output, base + j, add (b0, c0));
            store<false> (output, base + j + h, multiply (sub (b0, c0), w + 16));
            store<false> (output, base + j + 2 * h, multiply (minusI, w));
            store<false> (output, base + j + 3 * h, multiply (plusI, w + 32));
        }
}

template <bool interleavedOutput>
__attribute__ ((target ("avx2,fma"))) void radix4Inverse (float* data, int numPoints, int h, const float* twiddles) noexcept
{
    for (int base = 0; base < numPoints; base += 4 * h)
        for (int j = 0; j < h; j += 8)
        {
            const float* w = twiddles + 6 * j;
            const auto y0 = load<false> (data, base + j);
            const auto z1 = multiplyConjugate (load<false> (data, base + j + h), w + 16);
            const auto z2 = multiplyConjugate (load<false> (data, base + j + 2 * h), w);
            const auto z3 = multiplyConjugate (load<false> (data, base + j + 3 * h), w + 32);
            const auto p = add (y0, z1), q = sub (y0, z1), d = add (z2, z3), f = sub (z3, z2);
            store<interleavedOutput> (data, base + j, add (p, d));
            store<interleavedOutput> (data, base + j + h, Points { _mm256_add_ps (q.re, f.im), _mm256_sub_ps (q.im, f.re) });
            store<interleavedOutput> (data, base + j + 2 * h, sub (p, d));
            store<interleavedOutput> (data, base + j + 3 * h, Points { _mm256_sub_ps (q.re, f.im), _mm256_add_ps (q.im, f.re) });
        }
}

/** The last three radix-2 passes (spans 4, 2, 1) on blocks of eight groups: each block is
    transposed, so that vector e holds point e of the eight groups, and the passes run across
    the vectors. Vector u is stored as the block's group u (not transposed back). */
__attribute__ ((target ("avx2,fma"))) void eightForward (float* data, int numPoints) noexcept
{
    const auto c = _mm256_set1_ps (0.70710678118654752f);
    for (int block = 0; block < numPoints; block += 64)
    {
        float* p = data + 2 * block;
        __m256 re[8], im[8];
        for (int i = 0; i < 8; ++i)
        {
            re[i] = _mm256_loadu_ps (p + 16 * i);
            im[i] = _mm256_loadu_ps (p + 16 * i + 8);
        }
        transpose8x8 (re);
        transpose8x8 (im);
        Points x[8];
        for (int e = 0; e < 8; ++e)
            x[e] = { re[lanePoint[e]], im[lanePoint[e]] };

        for (int e = 0; e < 4; ++e) // span 4, twiddles e^(−2πi e / 8)
        {
            const auto s = add (x[e], x[e + 4]), d = sub (x[e], x[e + 4]);
            x[e] = s;
            if (e == 0)
                x[4] = d;
            else if (e == 1)
                x[5] = { _mm256_mul_ps (c, _mm256_add_ps (d.re, d.im)), _mm256_mul_ps (c, _mm256_sub_ps (d.im, d.re)) };
            else if (e == 2)
                x[6] = { d.im, _mm256_sub_ps (_mm256_setzero_ps(), d.re) };
            else
                x[7] = { _mm256_mul_ps (c, _mm256_sub_ps (d.im, d.re)), _mm256_mul_ps (c, _mm256_sub_ps (_mm256_setzero_ps(), _mm256_add_ps (d.re, d.im))) };
        }
        for (int base = 0; base < 8; base += 4) // span 2, twiddles 1 and −i
        {
            for (int e = 0; e < 2; ++e)
            {
                const auto s = add (x[base + e], x[base + e + 2]), d = sub (x[base + e], x[base + e + 2]);
                x[base + e] = s;
                x[base + e + 2] = e == 0 ? d : Points { d.im, _mm256_sub_ps (_mm256_setzero_ps(), d.re) };
            }
        }
        for (int e = 0; e < 8; e += 2) // span 1
        {
            const auto s = add (x[e], x[e + 1]), d = sub (x[e], x[e + 1]);
            x[e] = s;
            x[e + 1] = d;
        }
        for (int u = 0; u < 8; ++u)
            store<false> (data, block + 8 * u, x[u]);
    }
}

__attribute__ ((target ("avx2,fma"))) void eightInverse (float* data, int numPoints) noexcept
{
    const auto c = _mm256_set1_ps (0.70710678118654752f);
    for (int block = 0; block < numPoints; block += 64)
    {
        Points x[8];
        for (int u = 0; u < 8; ++u)
            x[u] = load<false> (data, block + 8 * u);

        for (int e = 0; e < 8; e += 2) // span 1
        {
            const auto s = add (x[e], x[e + 1]), d = sub (x[e], x[e + 1]);
            x[e] = s;
            x[e + 1] = d;
        }
        for (int base = 0; base < 8; base += 4) // span 2, conjugate twiddles 1 and i
        {
            for (int e = 0; e < 2; ++e)
            {
                const auto y = x[base + e + 2];
                const auto z = e == 0 ? y : Points { _mm256_sub_ps (_mm256_setzero_ps(), y.im), y.re };
                x[base + e + 2] = sub (x[base + e], z);
                x[base + e] = add (x[base + e], z);
            }
        }
        for (int e = 0; e < 4; ++e) // span 4, conjugate twiddles e^(2πi e / 8)
        {
            const auto d = x[e + 4];
            Points z = d;
            if (e == 1)
                z = { _mm256_mul_ps (c, _mm256_sub_ps (d.re, d.im)), _mm256_mul_ps (c, _mm256_add_ps (d.re, d.im)) };
            else if (e == 2)
                z = { _mm256_sub_ps (_mm256_setzero_ps(), d.im), d.re };
            else if (e == 3)
                z = { _mm256_mul_ps (c, _mm256_sub_ps (_mm256_setzero_ps(), _mm256_add_ps (d.re, d.im))), _mm256_mul_ps (c, _mm256_sub_ps (d.re, d.im)) };
            x[e + 4] = sub (x[e], z);
            x[e] = add (x[e], z);
        }

        __m256 re[8], im[8];
        for (int e = 0; e < 8; ++e)
        {
            re[lanePoint[e]] = x[e].re;
            im[lanePoint[e]] = x[e].im;
        }
        transpose8x8 (re);
        transpose8x8 (im);
        float* p = data + 2 * block;
        for (int i = 0; i < 8; ++i)
        {
            _mm256_storeu_ps (p + 16 * i, re[i]);
            _mm256_storeu_ps (p + 16 * i + 8, im[i]);
        }
    }
}

/** One pair of stored groups of the split into the real spectrum (see splitForward): the
    first group's bins are k, the partner's lanes (put in `order`) are N/2 − k. */
struct SplitPairForward
{
    HALVANE_AVX2 static void run (const float* sa, const float* sb, float* pa, float* pb, const float* w, __m256i order) noexcept
    {
        const auto half = _mm256_set1_ps (0.5f);
        const auto ar = _mm256_loadu_ps (sa), ai = _mm256_loadu_ps (sa + 8);
        const auto br = _mm256_permutevar8x32_ps (_mm256_loadu_ps (sb), order);
        const auto bi = _mm256_permutevar8x32_ps (_mm256_loadu_ps (sb + 8), order);
        const auto wr = _mm256_loadu_ps (w), wi = _mm256_loadu_ps (w + 8);
        const auto sr = _mm256_add_ps (ar, br), si = _mm256_sub_ps (ai, bi);
        const auto orr = _mm256_add_ps (ai, bi), oi = _mm256_sub_ps (br, ar);
        const auto tr = _mm256_fmsub_ps (orr, wr, _mm256_mul_ps (oi, wi));
        const auto ti = _mm256_fmadd_ps (orr, wi, _mm256_mul_ps (oi, wr));
        _mm256_storeu_ps (pa, _mm256_fmadd_ps (half, sr, tr));
        _mm256_storeu_ps (pa + 8, _mm256_fmadd_ps (half, si, ti));
        _mm256_storeu_ps (pb, _mm256_permutevar8x32_ps (_mm256_fmsub_ps (half, sr, tr), order));
        _mm256_storeu_ps (pb + 8, _mm256_permutevar8x32_ps (_mm256_fnmadd_ps (half, si, ti), order));
    }
};

/** One pair of the inverse split (see splitInverse). */
struct SplitPairInverse
{
    HALVANE_AVX2 static void run (const float* sa, const float* sb, float* pa, float* pb, const float* w, __m256i order) noexcept
    {
        const auto two = _mm256_set1_ps (2.0f);
        const auto ar = _mm256_loadu_ps (sa), ai = _mm256_loadu_ps (sa + 8);
        const auto br = _mm256_permutevar8x32_ps (_mm256_loadu_ps (sb), order);
        const auto bi = _mm256_permutevar8x32_ps (_mm256_loadu_ps (sb + 8), order);
        const auto wr = _mm256_loadu_ps (w), wi = _mm256_loadu_ps (w + 8);
        const auto sr = _mm256_add_ps (ar, br), si = _mm256_sub_ps (ai, bi);
        const auto dr = _mm256_sub_ps (ar, br), di = _mm256_add_ps (ai, bi);
        const auto orr = _mm256_fmadd_ps (dr, wr, _mm256_mul_ps (di, wi));
        const auto oi = _mm256_fmsub_ps (di, wr, _mm256_mul_ps (dr, wi));
        _mm256_storeu_ps (pa, _mm256_fnmadd_ps (two, oi, sr));
        _mm256_storeu_ps (pa + 8, _mm256_fmadd_ps (two, orr, si));
        _mm256_storeu_ps (pb, _mm256_permutevar8x32_ps (_mm256_fmadd_ps (two, oi, sr), order));
        _mm256_storeu_ps (pb + 8, _mm256_permutevar8x32_ps (_mm256_fmsub_ps (two, orr, si), order));
    }
};

/** Runs Pair on every pair of stored groups whose bins are k and N/2 − k lane for lane once the
    partner's lanes are put in order (see the constructor for the stored order): stored
    q = 64b + 8l + u pairs with the mirror of q within its octave [2^j, 2^(j+1)). Lane 0 of the
    first block does not pair this way; the callers mend it. */
template <typename Pair>
HALVANE_AVX2 void runPair (const float* source, float* destination, size_t stride, const float* twiddles, int a, int b,
                           __m256i order) noexcept
{
    Pair::run (source + 16 * a, source + 16 * b, destination + stride * (size_t) a, destination + stride * (size_t) b,
               twiddles + 16 * a, order);
}

template <typename Pair>
HALVANE_AVX2 void forEachPair (const float* source, float* destination, int stride, int numPoints, const float* twiddles) noexcept
{
    const auto reversed = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);
    const auto firstBlock = _mm256_setr_epi32 (0, 1, 3, 2, 7, 6, 5, 4);
    const auto s = (size_t) stride;
    for (int u = 0; u < 4; ++u)
        runPair<Pair> (source, destination, s, twiddles, u, 7 - u, firstBlock);
    const int numBlocks = numPoints / 64;
    if (numBlocks > 1)
        for (int u = 0; u < 4; ++u)
            runPair<Pair> (source, destination, s, twiddles, 8 + u, 15 - u, reversed);
    for (int octave = 2; octave < numBlocks; octave *= 2)
        for (int b = octave; b < octave + octave / 2; ++b)
            for (int u = 0; u < 8; ++u)
                runPair<Pair> (source, destination, s, twiddles, 8 * b + u, 8 * (3 * octave - 1 - b) + 7 - u, reversed);
}

/** Turns the spectrum Z of the complex points z[n] = x[2n] + i x[2n + 1] into the spectrum X of
    x: with E = (Z[k] + conj Z[M − k]) / 2 and O = (Z[k] − conj Z[M − k]) / 2i,
    X[k] = E + W^k O and X[M − k] = conj (E − W^k O), W = e^(−2πi / N). */
__attribute__ ((target ("avx2,fma"))) void splitForward (const float* source, float* destination, int stride, int numPoints,
                                                         const float* twiddles) noexcept
{
    float firstRe[8], firstIm[8];
    for (int q = 0; q < 8; ++q)
    {
        firstRe[q] = source[16 * q];
        firstIm[q] = source[16 * q + 8];
    }

    forEachPair<SplitPairForward> (source, destination, stride, numPoints, twiddles);
    float* data = destination;

    // Lane 0 of the first block: points 0 (DC and Nyquist), 1 (bin N/4, its own partner), and
    // the pairs 2–3, 4–7, 5–6.
    data[0] = firstRe[0] + firstIm[0];
    data[8] = firstRe[0] - firstIm[0];
    data[stride] = firstRe[1];
    data[stride + 8] = -firstIm[1];
    for (const auto& [a, b] : { std::pair<int, int> { 2, 3 }, { 4, 7 }, { 5, 6 } })
    {
        const float wr = twiddles[16 * a], wi = twiddles[16 * a + 8];
        const float sr = firstRe[a] + firstRe[b], si = firstIm[a] - firstIm[b];
        const float orr = firstIm[a] + firstIm[b], oi = firstRe[b] - firstRe[a];
        const float tr = orr * wr - oi * wi, ti = orr * wi + oi * wr;
        data[stride * a] = 0.5f * sr + tr;
        data[stride * a + 8] = 0.5f * si + ti;
        data[stride * b] = 0.5f * sr - tr;
        data[stride * b + 8] = ti - 0.5f * si;
    }
}

/** The inverse of splitForward, times 2: Z[k] = 2 E + 2i O with E and O from X[k] and X[M − k]. */
__attribute__ ((target ("avx2,fma"))) void splitInverse (float* data, int numPoints, const float* twiddles) noexcept
{
    float firstRe[8], firstIm[8];
    for (int q = 0; q < 8; ++q)
    {
        firstRe[q] = data[16 * q];
        firstIm[q] = data[16 * q + 8];
    }

    forEachPair<SplitPairInverse> (data, data, 16, numPoints, twiddles);

    data[0] = firstRe[0] + firstIm[0];
    data[8] = firstRe[0] - firstIm[0];
    data[16] = 2.0f * firstRe[1];
    data[24] = -2.0f * firstIm[1];
    for (const auto& [a, b] : { std::pair<int, int> { 2, 3 }, { 4, 7 }, { 5, 6 } })
    {
        const float wr = twiddles[16 * a], wi = twiddles[16 * a + 8];
        const float sr = firstRe[a] + firstRe[b], si = firstIm[a] - firstIm[b];
        const float dr = firstRe[a] - firstRe[b], di = firstIm[a] + firstIm[b];
        const float orr = dr * wr + di * wi, oi = di * wr - dr * wi;
        data[16 * a] = sr - 2.0f * oi;
        data[16 * a + 8] = si + 2.0f * orr;
        data[16 * b] = sr + 2.0f * oi;
        data[16 * b + 8] = 2.0f * orr - si;
    }
}
#endif
} // namespace

bool WideRealFFT::isSupported() noexcept
{
   #if HALVANE_WIDE_FFT
    static const bool supported = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return supported;
   #else
    return false;
   #endif
}

WideRealFFT::WideRealFFT (int fftSize) : size (fftSize), numPoints (fftSize / 2)
{
    jassert (juce::isPowerOfTwo (fftSize) && fftSize >= minSize && fftSize <= maxSize);

    // The passes on whole vectors: radix-2 passes down to span 8, paired into radix-4 passes
    // (one radix-2 pass first when their number is odd).
    const int numRadix2 = log2Of (numPoints) - 3;
    size_t total = 0;
    int h = numPoints / 2;
    if (numRadix2 % 2 == 1)
    {
        passes.push_back ({ 2, h, total });
        total += (size_t) (2 * h);
        h /= 4;
    }
    else
    {
        h /= 2;
    }
    for (; h >= 8; h /= 4)
    {
        passes.push_back ({ 4, h, total });
        total += (size_t) (6 * h);
    }

    // Per group of eight butterflies the twiddles of each lane's point (see lanePoint): radix 2
    // e^(−2πi j / 2h); radix 4 w, w², w³ with w = e^(−2πi j / 4h), each real parts then imaginary.
    passTwiddles.resize ((int) total);
    for (const auto& pass : passes)
    {
        float* t = passTwiddles.data() + pass.twiddles;
        const int floatsPerGroup = pass.radix == 2 ? 16 : 48;
        for (int j0 = 0; j0 < pass.span; j0 += 8)
            for (int lane = 0; lane < 8; ++lane)
            {
                const int j = j0 + lanePoint[lane];
                float* group = t + (j0 / 8) * floatsPerGroup + lane;
                if (pass.radix == 2)
                {
                    twiddle (j, 2 * pass.span, group[0], group[8]);
                }
                else
                {
                    twiddle (j, 4 * pass.span, group[0], group[8]);
                    twiddle (2 * j, 4 * pass.span, group[16], group[24]);
                    twiddle (3 * j, 4 * pass.span, group[32], group[40]);
                }
            }
    }

    // After the passes, stored group 8b + u, lane l holds the point the in-place decimation puts
    // at q = 64b + 8l + u, which is bin bitReverse (q); the split needs half its twiddle.
    const int bits = log2Of (numPoints);
    splitTwiddles.resize (2 * numPoints);
    for (int group = 0; group < numPoints / 8; ++group)
        for (int lane = 0; lane < 8; ++lane)
        {
            const int q = 64 * (group / 8) + 8 * lane + group % 8;
            float re = 0.0f, im = 0.0f;
            twiddle (bitReverse (q, bits), size, re, im);
            splitTwiddles.data()[16 * group + lane] = 0.5f * re;
            splitTwiddles.data()[16 * group + 8 + lane] = 0.5f * im;
        }
}

void WideRealFFT::forward (const float* input, float* work, float* output, int groupStride) const noexcept
{
   #if HALVANE_WIDE_FFT
    const float* twiddles = passTwiddles.data();
    for (size_t i = 0; i < passes.size(); ++i)
    {
        const auto& pass = passes[i];
        const float* t = twiddles + pass.twiddles;
        if (pass.radix == 2)
            i == 0 ? radix2Forward<true> (input, work, numPoints, pass.span, t)
                   : radix2Forward<false> (work, work, numPoints, pass.span, t);
        else
            i == 0 ? radix4Forward<true> (input, work, numPoints, pass.span, t)
                   : radix4Forward<false> (work, work, numPoints, pass.span, t);
    }
    eightForward (work, numPoints);
    splitForward (work, output, groupStride, numPoints, splitTwiddles.data());
   #else
    juce::ignoreUnused (input, work, output, groupStride);
    jassertfalse;
   #endif
}

void WideRealFFT::inverse (float* data) const noexcept
{
   #if HALVANE_WIDE_FFT
    splitInverse (data, numPoints, splitTwiddles.data());
    eightInverse (data, numPoints);
    const float* twiddles = passTwiddles.data();
    for (size_t i = passes.size(); i-- > 0;)
    {
        const auto& pass = passes[i];
        const float* t = twiddles + pass.twiddles;
        if (pass.radix == 2)
            i == 0 ? radix2Inverse<true> (data, numPoints, pass.span, t) : radix2Inverse<false> (data, numPoints, pass.span, t);
        else
            i == 0 ? radix4Inverse<true> (data, numPoints, pass.span, t) : radix4Inverse<false> (data, numPoints, pass.span, t);
    }
   #else
    juce::ignoreUnused (data);
    jassertfalse;
   #endif
}
} // namespace lyconv
