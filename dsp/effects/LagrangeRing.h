#pragma once

#include "dsp/effects/FastMath.h"

#include <juce_dsp/juce_dsp.h>

#include <cstddef>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define HALVANE_LAGRANGE_SSE2 1
#endif

#if HALVANE_LAGRANGE_SSE2 && defined(__GNUC__)
 #include <immintrin.h>
 #define HALVANE_LAGRANGE_AVX2 1
 #define HALVANE_LAGRANGE_AVX2_INLINE __attribute__ ((target ("avx2"), always_inline)) inline
#endif

namespace lyfx
{
/** A multi-channel ring of past samples read at fractional delays with four-point (third-order)
    Lagrange interpolation. Its layout, positions and arithmetic are those of
    `juce::dsp::DelayLine<float, Lagrange3rd>`, so it produces the same samples, but a read costs
    no division: positions wrap by comparison, and a guard copy of the ring's first samples
    behind its end lets the four points be read without wrapping. A `Tap` holds the
    interpolation of one delay, so a reader whose delay stays put computes it once per block;
    a delay of a whole number of samples reads the sample itself.

    As in JUCE, `pushSample` and the read position each step back by one sample per call to
    `pushSample` and `popSample (…, true)` (or `advance`), and a delay is held to 0 … the
    maximum. A run of samples can also be written at once (`pushSamples`) and read back
    sample by sample at stepped positions (`FourReader`, `readAhead`, `readRun`,
    `readBackwardsRun`) as long as the reads lie behind the samples written ahead. Sizing
    (`setMaximumDelayInSamples`, `prepare`) allocates; nothing else does. */
class LagrangeRing
{
public:
    /** The interpolation of one delay: where the four points start and their weights. */
    struct Tap
    {
        int offset = 0;
        float weights[4] { 0.0f, 1.0f, 0.0f, 0.0f }; // already multiplied as JUCE multiplies them
        float fraction = 1.0f;
        bool whole = true; // the second point is the result
    };

    LagrangeRing() { setMaximumDelayInSamples (0); }

    /** Sizes the ring for delays up to `maximumDelay` samples and clears it. */
    void setMaximumDelayInSamples (int maximumDelay)
    {
        totalSize = juce::jmax (4, maximumDelay + 1);
        allocate();
    }

    /** Sets the number of channels (the sample rate and block size are not needed) and clears. */
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        numChannels = juce::jmax (1, (int) spec.numChannels);
        allocate();
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    /** Clears the samples and puts both positions at the start. */
    void reset() noexcept
    {
        std::fill (data.begin(), data.end(), 0.0f);
        std::fill (writePos.begin(), writePos.end(), 0);
        std::fill (readPos.begin(), readPos.end(), 0);
    }

    /** The interpolation of a delay in samples, held to 0 … the maximum. */
    Tap tapFor (float delayInSamples) const noexcept
    {
        Tap tap;
        tap.fraction = -1.0f; // never a fraction, so the weights are worked out
        retarget (tap, delayInSamples);
        return tap;
    }

    /** Moves a tap to another delay: the same as `tap = tapFor (delayInSamples)`, but the
        weights are worked out again only when the delay's fraction changed, so a head that
        moves by whole samples skips them. */
    void retarget (Tap& tap, float delayInSamples) const noexcept
    {
        const auto delay = juce::jlimit (0.0f, (float) getMaximumDelayInSamples(), delayInSamples);
        auto delayInt = (int) std::floor (delay);
        auto delayFrac = delay - (float) delayInt;
        if (delayInt >= 1)
        {
            delayFrac++;
            delayInt--;
        }

        tap.offset = delayInt;
        tap.whole = delayFrac == 1.0f;
        if (delayFrac == tap.fraction)
            return;

        const auto d1 = delayFrac - 1.f;
        const auto d2 = delayFrac - 2.f;
        const auto d3 = delayFrac - 3.f;

        tap.weights[0] = -d1 * d2 * d3 / 6.f;
        tap.weights[1] = d2 * d3 * 0.5f;
        tap.weights[2] = -d1 * d3 * 0.5f;
        tap.weights[3] = d1 * d2 / 6.f;
        tap.fraction = delayFrac;
    }

   #if HALVANE_LAGRANGE_SSE2
    /** Reads one channel four consecutive samples at a time, each at its own delay (in
        samples, held to 0 … the maximum): lane q of `read (step, delays)` is what
        `read (channel, tapFor (delays[q]))` gives after `step + q` more calls of `advance`, so a
        run of samples pushed ahead with `pushSamples` is read back sample by sample without
        stepping. The cubic through the four points is evaluated in Newton's form, the same
        polynomial as `tapFor`'s weights up to float rounding. The ring's figures stay in
        registers for the reader's life; the ring must not be resized or stepped meanwhile,
        and `step + 3` must stay below the ring's size. */
    class FourReader
    {
    public:
        FourReader (const LagrangeRing& ring, int channel) noexcept
            : data (ring.channelData (channel)), readPosition (ring.readPos[(size_t) channel]), size (ring.totalSize),
              upper ((float) ring.getMaximumDelayInSamples())
        {
        }

        __m128 read (int step, __m128 delays) const noexcept
        {
            const auto one = _mm_set1_ps (1.0f);
            const auto delay = _mm_min_ps (_mm_max_ps (delays, _mm_setzero_ps()), _mm_set1_ps (upper));
            auto whole = _mm_cvttps_epi32 (delay);
            auto frac = _mm_sub_ps (delay, _mm_cvtepi32_ps (whole));
            const auto above = _mm_cmpgt_epi32 (whole, _mm_setzero_si128()); // whole >= 1
            frac = _mm_add_ps (frac, _mm_and_ps (_mm_castsi128_ps (above), one));
            whole = _mm_add_epi32 (whole, above); // the mask is -1 where above

            auto start = readPosition - step;
            if (start < 0)
                start += size;

            __m128 x0, x1, x2, x3;
            const auto first = _mm_cvtsi128_si32 (whole);
            auto position = start + first;
            if (position >= size)
                position -= size;
            if (position >= 3 && _mm_movemask_epi8 (_mm_cmpeq_epi32 (whole, _mm_set1_epi32 (first))) == 0xffff)
            {
                // One offset for all four lanes: lane q starts at position - q, so point k of
                // every lane lies in one stretch, newest lane last.
                const auto* p = data + position - 3;
                x0 = reversed (_mm_loadu_ps (p));
                x1 = reversed (_mm_loadu_ps (p + 1));
                x2 = reversed (_mm_loadu_ps (p + 2));
                x3 = reversed (_mm_loadu_ps (p + 3));
            }
            else
            {
                const auto sizes = _mm_set1_epi32 (size);
                auto starts = _mm_sub_epi32 (_mm_set1_epi32 (start), _mm_setr_epi32 (0, 1, 2, 3));
                starts = _mm_add_epi32 (starts, _mm_and_si128 (_mm_cmplt_epi32 (starts, _mm_setzero_si128()), sizes));
                starts = _mm_add_epi32 (starts, whole);
                starts = _mm_sub_epi32 (starts, _mm_andnot_si128 (_mm_cmplt_epi32 (starts, sizes), sizes));
                alignas (16) int at[4];
                _mm_store_si128 (reinterpret_cast<__m128i*> (at), starts);
                x0 = _mm_loadu_ps (data + at[0]);
                x1 = _mm_loadu_ps (data + at[1]);
                x2 = _mm_loadu_ps (data + at[2]);
                x3 = _mm_loadu_ps (data + at[3]);
                _MM_TRANSPOSE4_PS (x0, x1, x2, x3); // now point k of every lane
            }

            // x0 + f (d1 + (f - 1) (e1 / 2 + (f - 2) g / 6)) with the differences of the points.
            const auto d1 = _mm_sub_ps (x1, x0), d2 = _mm_sub_ps (x2, x1), d3 = _mm_sub_ps (x3, x2);
            const auto e1 = _mm_sub_ps (d2, d1), g = _mm_sub_ps (_mm_sub_ps (d3, d2), e1);
            auto result = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (frac, _mm_set1_ps (2.0f)), g), _mm_set1_ps (1.0f / 6.0f));
            result = _mm_mul_ps (_mm_sub_ps (frac, one), _mm_add_ps (_mm_mul_ps (e1, _mm_set1_ps (0.5f)), result));
            return _mm_add_ps (x0, _mm_mul_ps (frac, _mm_add_ps (d1, result)));
        }

    private:
        const float* data;
        int readPosition, size;
        float upper;
    };
   #endif

   #if HALVANE_LAGRANGE_AVX2
    /** `FourReader` eight samples at a time, for processors with AVX2 (callers check
        `fastmath::useAvx2`): lane q
        of `read (step, delays)` is what `read (channel, tapFor (delays[q]))` gives after
        `step + q` more calls of `advance`, with the same float operations as `FourReader` (no
        fused multiply-add), so both give the same samples. Scattered points are gathered, or
        with `read<true>` picked from nearby loads where they lie within sixteen samples
        (for heads that move fast); `step + 7` must stay below the ring's size. */
    class EightReader
    {
    public:
        EightReader (const LagrangeRing& ring, int channel) noexcept
            : data (ring.channelData (channel)), readPosition (ring.readPos[(size_t) channel]), size (ring.totalSize),
              upper ((float) ring.getMaximumDelayInSamples()), stride ((std::ptrdiff_t) ring.stride)
        {
        }

        /** With `closePoints`, nearby points are picked from a few loads; with `sharedOffsets`
            false, the test for lanes that share one offset is skipped (for heads that move by
            a sample or more over eight samples, which rarely do). The same floats either way. */
        template <bool closePoints = false, bool sharedOffsets = true>
        HALVANE_LAGRANGE_AVX2_INLINE __m256 read (int step, __m256 delays) const noexcept
        {
            __m256 result;
            readLanes<1, closePoints, false, sharedOffsets> (step, delays, &result);
            return result;
        }

        /** `read` of the reader's channel into `first` and of the next channel into `second`,
            at the same delays, with the points' positions worked out once for both: the same
            floats as two readers. Only where both channels' read positions are the same
            (`LagrangeRing::channelsInStep`). */
        template <bool closePoints = false, bool sharedOffsets = true>
        HALVANE_LAGRANGE_AVX2_INLINE void readTwoChannels (int step, __m256 delays, __m256& first, __m256& second) const noexcept
        {
            __m256 results[2];
            readLanes<2, closePoints, false, sharedOffsets> (step, delays, results);
            first = results[0];
            second = results[1];
        }

        /** `read` with the lanes the other way round: lane q is the sample after `step + 7 - q`
            more calls of `advance`, for delays and results in that order (which the ring's
            layout reads without turning lanes around). The same floats. */
        HALVANE_LAGRANGE_AVX2_INLINE __m256 readNewestFirst (int step, __m256 delays) const noexcept
        {
            __m256 result;
            readLanes<1, false, true, true> (step, delays, &result);
            return result;
        }

        /** `readNewestFirst` of the channel `channelsOn` channels after the reader's, where
            their read positions are the same (`LagrangeRing::channelsInStep`), so readers of
            several channels share one. With `limitAbove` false the delays are not held to the
            maximum: for delays known to lie below it (the same floats then). */
        template <bool limitAbove = true>
        HALVANE_LAGRANGE_AVX2_INLINE __m256 readNewestFirst (int step, __m256 delays, int channelsOn) const noexcept
        {
            __m256 result;
            readLanes<1, false, true, true, limitAbove> (step, delays, &result, channelsOn);
            return result;
        }

    private:
        /** The reads of `numChannels` channels from the reader's one on, into `results`. */
        template <int numChannels, bool closePoints, bool newestFirst, bool sharedOffsets, bool limitAbove = true>
        HALVANE_LAGRANGE_AVX2_INLINE void readLanes (int step, __m256 delays, __m256* results, int channelsOn = 0) const noexcept
        {
            const auto* data = this->data + channelsOn * stride;
            // Delays of a sample or more read from one sample nearer, with the fraction one
            // higher (delay - (whole - 1) rounds the same as (delay - whole) + 1).
            auto delay = _mm256_max_ps (delays, _mm256_setzero_ps());
            if constexpr (limitAbove)
                delay = _mm256_min_ps (delay, _mm256_set1_ps (upper));
            const auto whole = _mm256_max_epi32 (_mm256_sub_epi32 (_mm256_cvttps_epi32 (delay), _mm256_set1_epi32 (1)),
                                                 _mm256_setzero_si256());
            const auto frac = _mm256_sub_ps (delay, _mm256_cvtepi32_ps (whole));

            auto start = readPosition - step;
            if (start < 0)
                start += size;

            const auto first = _mm_cvtsi128_si32 (_mm256_castsi256_si128 (whole));
            auto position = start + first;
            if (position >= size)
                position -= size;
            if (sharedOffsets && position >= 7 && _mm256_movemask_epi8 (_mm256_cmpeq_epi32 (whole, _mm256_set1_epi32 (first))) == -1)
            {
                // One offset for all eight lanes: the sample after q steps starts at position
                // - q, so point k of every lane lies in one stretch, newest sample last.
                const auto turnedFrac = newestFirst ? frac : reversed (frac);
                for (int c = 0; c < numChannels; ++c)
                {
                    const auto* p = data + c * stride + position - 7;
                    const auto x0 = _mm256_loadu_ps (p), x1 = _mm256_loadu_ps (p + 1), x2 = _mm256_loadu_ps (p + 2), x3 = _mm256_loadu_ps (p + 3);
                    if constexpr (newestFirst)
                        results[c] = interpolate (x0, x1, x2, x3, frac);
                    else // the stretch used as it lies, with the fractions turned around and the result turned back
                        results[c] = reversed (interpolate (x0, x1, x2, x3, turnedFrac));
                }
                return;
            }

            const auto sizes = _mm256_set1_epi32 (size);
            auto starts = _mm256_sub_epi32 (_mm256_set1_epi32 (start), newestFirst ? _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0)
                                                                                     : _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
            starts = _mm256_add_epi32 (starts, _mm256_and_si256 (_mm256_cmpgt_epi32 (_mm256_setzero_si256(), starts), sizes));
            starts = _mm256_add_epi32 (starts, whole);
            starts = _mm256_sub_epi32 (starts, _mm256_andnot_si256 (_mm256_cmpgt_epi32 (sizes, starts), sizes));

            // Points within sixteen samples of the lowest (a head moving at up to about one and
            // a half samples a sample): point k of every lane is picked from the loads at the
            // lowest + k (one where the lanes lie within eight samples, as a head moving at half
            // speed does, else two), with one set of indices for all four points.
            // Only where such reads are common: the extra code slows readers that rarely need it.
            if constexpr (closePoints)
            {
                auto lowest = _mm256_min_epi32 (starts, _mm256_permute2x128_si256 (starts, starts, 1));
                lowest = _mm256_min_epi32 (lowest, _mm256_shuffle_epi32 (lowest, _MM_SHUFFLE (1, 0, 3, 2)));
                lowest = _mm256_min_epi32 (lowest, _mm256_shuffle_epi32 (lowest, _MM_SHUFFLE (2, 3, 0, 1)));
                const auto base = _mm_cvtsi128_si32 (_mm256_castsi256_si128 (lowest));
                const auto offsets = _mm256_sub_epi32 (starts, lowest);
                const auto spread = _mm256_movemask_epi8 (_mm256_cmpgt_epi32 (offsets, _mm256_set1_epi32 (7)));
                if (spread == 0 && base + 11 <= size + guard)
                {
                    for (int c = 0; c < numChannels; ++c)
                    {
                        const auto* p = data + c * stride + base;
                        results[c] = interpolate (_mm256_permutevar8x32_ps (_mm256_loadu_ps (p), offsets),
                                                  _mm256_permutevar8x32_ps (_mm256_loadu_ps (p + 1), offsets),
                                                  _mm256_permutevar8x32_ps (_mm256_loadu_ps (p + 2), offsets),
                                                  _mm256_permutevar8x32_ps (_mm256_loadu_ps (p + 3), offsets), frac);
                    }
                    return;
                }
                if (base + 19 <= size + guard && _mm256_movemask_epi8 (_mm256_cmpgt_epi32 (offsets, _mm256_set1_epi32 (15))) == 0)
                {
                    const auto high = _mm256_castsi256_ps (_mm256_slli_epi32 (offsets, 28)); // indices 8 … 15 from the second load
                    for (int c = 0; c < numChannels; ++c)
                    {
                        const auto* p = data + c * stride + base;
                        results[c] = interpolate (pick (p, offsets, high), pick (p + 1, offsets, high), pick (p + 2, offsets, high),
                                                  pick (p + 3, offsets, high), frac);
                    }
                    return;
                }
            }

            for (int c = 0; c < numChannels; ++c)
            {
                const auto* d = data + c * stride;
                results[c] = interpolate (_mm256_i32gather_ps (d, starts, 4), _mm256_i32gather_ps (d + 1, starts, 4),
                                          _mm256_i32gather_ps (d + 2, starts, 4), _mm256_i32gather_ps (d + 3, starts, 4), frac);
            }
        }

        /** Lane q of the sixteen samples from `p` at `index[q]` (`high` selects indices 8 … 15). */
        HALVANE_LAGRANGE_AVX2_INLINE static __m256 pick (const float* p, __m256i index, __m256 high) noexcept
        {
            return _mm256_blendv_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (p), index),
                                     _mm256_permutevar8x32_ps (_mm256_loadu_ps (p + 8), index), high);
        }

    public:
        /** The lanes in the other order. */
        HALVANE_LAGRANGE_AVX2_INLINE static __m256 reversed (__m256 v) noexcept
        {
            return _mm256_permutevar8x32_ps (v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
        }

    private:
        /** `FourReader`'s cubic in Newton's form, operation for operation. */
        HALVANE_LAGRANGE_AVX2_INLINE static __m256 interpolate (__m256 x0, __m256 x1, __m256 x2, __m256 x3, __m256 frac) noexcept
        {
            const auto one = _mm256_set1_ps (1.0f);
            const auto d1 = _mm256_sub_ps (x1, x0), d2 = _mm256_sub_ps (x2, x1), d3 = _mm256_sub_ps (x3, x2);
            const auto e1 = _mm256_sub_ps (d2, d1), g = _mm256_sub_ps (_mm256_sub_ps (d3, d2), e1);
            auto result = _mm256_mul_ps (_mm256_mul_ps (_mm256_sub_ps (frac, _mm256_set1_ps (2.0f)), g), _mm256_set1_ps (1.0f / 6.0f));
            result = _mm256_mul_ps (_mm256_sub_ps (frac, one), _mm256_add_ps (_mm256_mul_ps (e1, _mm256_set1_ps (0.5f)), result));
            return _mm256_add_ps (x0, _mm256_mul_ps (frac, _mm256_add_ps (d1, result)));
        }

        const float* data;
        int readPosition, size;
        float upper;
        std::ptrdiff_t stride; // from one channel's samples to the next's
    };

   #endif


    /** Whether two channels' read positions are the same (as they stay when every call of
        `advance` steps both), so one reader can read both. */
    bool channelsInStep (int first, int second) const noexcept { return readPos[(size_t) first] == readPos[(size_t) second]; }

    /** One sample read at a delay after `step` more calls of `advance` (the scalar form of
        `FourReader`, with `tapFor`'s weights). */
    float readAhead (int channel, int step, float delayInSamples) const noexcept
    {
        const auto tap = tapFor (delayInSamples);
        auto index = readPos[(size_t) channel] - step;
        if (index < 0)
            index += totalSize;
        index += tap.offset;
        if (index >= totalSize)
            index -= totalSize;
        const auto* p = channelData (channel) + index;
        return p[0] * tap.weights[0] + tap.fraction * (p[1] * tap.weights[1] + p[2] * tap.weights[2] + p[3] * tap.weights[3]);
    }

    /** Reads `count` samples at one tap into `output`, from the read position and the
        `count - 1` positions after it, as `count` pairs of `read` and `advance` would (the
        same arithmetic), without moving the read position. */
    void readRun (int channel, const Tap& tap, float* output, int count) const noexcept
    {
        readLine<false> (channel, tap, output, count);
    }

   #if HALVANE_LAGRANGE_AVX2
    /** `readRun` of a tap whose delay is a whole number of samples (`Tap::whole`: a copy),
        eight samples a step, for processors with AVX2. */
    __attribute__ ((target ("avx2"))) inline void readWholeRunWide (int channel, const Tap& tap, float* output, int count) const noexcept
    {
        jassert (tap.whole);
        const auto* d = channelData (channel);
        auto position = readPos[(size_t) channel] + tap.offset;
        if (position >= totalSize)
            position -= totalSize;
        for (int done = 0; done < count;)
        {
            // A stretch ends where the positions wrap around the ring.
            const auto length = juce::jmin (count - done, position + 1);
            auto* out = output + done;
            int i = 0;
            for (; i + 8 <= length; i += 8)
                _mm256_storeu_ps (out + i, EightReader::reversed (_mm256_loadu_ps (d + position - i - 6)));
            for (; i < length; ++i)
                out[i] = d[position - i + 1];
            done += length;
            position = totalSize - 1;
        }
    }
   #endif

    /** Reads `count` samples of a head that moves backwards through the recording at twice
        the speed: sample i as `read` reads it after i calls of `advance` with the tap's delay
        i * 2 samples longer (the same arithmetic), without moving the read position. */
    void readBackwardsRun (int channel, const Tap& tap, float* output, int count) const noexcept
    {
        readLine<true> (channel, tap, output, count);
    }

    /** Reads a channel at a tap from the current read position. */
    float read (int channel, const Tap& tap) const noexcept
    {
        auto index = readPos[(size_t) channel] + tap.offset;
        if (index >= totalSize)
            index -= totalSize;
        const auto* p = channelData (channel) + index;
        if (tap.whole)
            return p[1];
        const auto* w = tap.weights;
        return p[0] * w[0] + tap.fraction * (p[1] * w[1] + p[2] * w[2] + p[3] * w[3]);
    }

    /** Writes a sample at the write position and steps it back. */
    void pushSample (int channel, float sample) noexcept
    {
        auto& position = writePos[(size_t) channel];
        auto* d = channelData (channel);
        d[position] = sample;
        if (position < guard)
            d[totalSize + position] = sample;
        position = position == 0 ? totalSize - 1 : position - 1;
    }

    /** Writes `count` samples as as many calls of `pushSample` would. */
    void pushSamples (int channel, const float* samples, int count) noexcept
    {
        auto position = writePos[(size_t) channel];
        auto* d = channelData (channel);
        for (int done = 0; done < count;)
        {
            // Positions fall by one per sample; a stretch ends where they wrap to the top.
            const auto length = juce::jmin (count - done, position + 1);
            const auto* source = samples + done;
            int i = 0;
           #if HALVANE_LAGRANGE_AVX2
            if (length >= 16 && fastmath::useAvx2())
                i = pushReversedWide (d + position, source, length);
           #endif
           #if HALVANE_LAGRANGE_SSE2
            for (; i + 4 <= length; i += 4)
                _mm_storeu_ps (d + position - i - 3, reversed (_mm_loadu_ps (source + i)));
           #endif
            for (; i < length; ++i)
                d[position - i] = source[i];
            for (auto k = juce::jmax (0, position - length + 1); k < juce::jmin (guard, position + 1); ++k)
                d[totalSize + k] = d[k];

            done += length;
            position -= length;
            if (position < 0)
                position = totalSize - 1;
        }
        writePos[(size_t) channel] = position;
    }

   #if HALVANE_LAGRANGE_AVX2
    /** Writes source samples 0, 1, … at `end`, `end - 1`, … eight at a time while eight are
        left; returns how many it wrote. */
    __attribute__ ((target ("avx2"))) static int pushReversedWide (float* end, const float* source, int length) noexcept
    {
        int i = 0;
        for (; i + 8 <= length; i += 8)
            _mm256_storeu_ps (end - i - 7, EightReader::reversed (_mm256_loadu_ps (source + i)));
        return i;
    }
   #endif

    /** Steps a channel's read position back by `count` samples (at most the ring's size). */
    void advance (int channel, int count) noexcept
    {
        auto& position = readPos[(size_t) channel];
        position -= count;
        if (position < 0)
            position += totalSize;
    }

    /** Steps a channel's read position back by one sample. */
    void advance (int channel) noexcept
    {
        auto& position = readPos[(size_t) channel];
        position = position == 0 ? totalSize - 1 : position - 1;
    }

    /** JUCE's read: at a new delay (a negative one keeps the last), optionally stepping the
        read position back afterwards. */
    float popSample (int channel, float delayInSamples, bool updateReadPointer) noexcept
    {
        if (delayInSamples >= 0.0f)
            lastTap = tapFor (delayInSamples);
        const auto result = read (channel, lastTap);
        if (updateReadPointer)
            advance (channel);
        return result;
    }

private:
    static constexpr int guard = 3;


   #if HALVANE_LAGRANGE_SSE2
    static __m128 reversed (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)); }
   #endif

    /** Reads a run of samples at one set of weights whose points fall (or rise) by one
        position per sample. */
    template <bool rising>
    void readLine (int channel, const Tap& tap, float* output, int count) const noexcept
    {
        const auto* d = channelData (channel);
        auto position = readPos[(size_t) channel] + tap.offset;
        if (position >= totalSize)
            position -= totalSize;

        for (int done = 0; done < count;)
        {
            // A stretch ends where the positions wrap around the ring.
            const auto length = juce::jmin (count - done, rising ? totalSize - position : position + 1);
            auto* out = output + done;
            int i = 0;
           #if HALVANE_LAGRANGE_SSE2
            // Point k of samples i … i + 3, lane by lane.
            const auto pointsAt = [&] (int k)
            {
                return rising ? _mm_loadu_ps (d + position + i + k) : reversed (_mm_loadu_ps (d + position - i - 3 + k));
            };
            if (tap.whole)
            {
                for (; i + 4 <= length; i += 4)
                    _mm_storeu_ps (out + i, pointsAt (1));
            }
            else
            {
                const auto w0 = _mm_set1_ps (tap.weights[0]), w1 = _mm_set1_ps (tap.weights[1]);
                const auto w2 = _mm_set1_ps (tap.weights[2]), w3 = _mm_set1_ps (tap.weights[3]);
                const auto f = _mm_set1_ps (tap.fraction);
                for (; i + 4 <= length; i += 4)
                {
                    const auto inner = _mm_add_ps (_mm_add_ps (_mm_mul_ps (pointsAt (1), w1), _mm_mul_ps (pointsAt (2), w2)),
                                                   _mm_mul_ps (pointsAt (3), w3));
                    _mm_storeu_ps (out + i, _mm_add_ps (_mm_mul_ps (pointsAt (0), w0), _mm_mul_ps (f, inner)));
                }
            }
           #endif
            for (; i < length; ++i)
            {
                const auto* p = d + (rising ? position + i : position - i);
                out[i] = tap.whole ? p[1]
                                   : p[0] * tap.weights[0] + tap.fraction * (p[1] * tap.weights[1] + p[2] * tap.weights[2] + p[3] * tap.weights[3]);
            }
            done += length;
            position = rising ? 0 : totalSize - 1;
        }
    }

    void allocate()
    {
        stride = (size_t) (totalSize + guard);
        data.assign (stride * (size_t) numChannels, 0.0f);
        writePos.assign ((size_t) numChannels, 0);
        readPos.assign ((size_t) numChannels, 0);
        lastTap = {};
    }

    float* channelData (int channel) noexcept { return data.data() + stride * (size_t) channel; }
    const float* channelData (int channel) const noexcept { return data.data() + stride * (size_t) channel; }

    int totalSize = 4;
    int numChannels = 1;
    size_t stride = 0;
    std::vector<float> data;
    std::vector<int> writePos, readPos;
    Tap lastTap;
};
} // namespace lyfx
