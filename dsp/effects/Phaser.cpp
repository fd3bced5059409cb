#include "dsp/effects/Phaser.h"

#include "dsp/effects/FastMath.h"
#include "dsp/effects/ParameterHelpers.h"

#include <cmath>
#include <utility>

// The eight-wide coefficients are only ever inlined into code compiled for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lyfx
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** Flushes tiny (and non-finite) filter states to 0, so silence never turns denormal. */
    inline float snapToZero (float state) noexcept
    {
        return (state < -1.0e-8f || state > 1.0e-8f) ? state : 0.0f;
    }

    // Exact coefficients every this many samples, straight lines between.
    constexpr int knotSpacing = 8;
    // The longest run of samples whose coefficients are worked out together.
    constexpr int maximumRun = 64;

   #if HALVANE_FAST_MATH_SSE2
    /** A sample's all-pass factors from its coefficients, both channels in the two low lanes
        (see the chain below). */
    struct StageFactors
    {
        __m128 direct, fromState, toState, directTwice;

        explicit StageFactors (__m128 g) noexcept
        {
            direct = _mm_sub_ps (_mm_add_ps (g, g), _mm_set1_ps (1.0f));
            fromState = _mm_sub_ps (_mm_set1_ps (2.0f), _mm_add_ps (g, g));
            toState = _mm_add_ps (g, g);
            directTwice = _mm_mul_ps (direct, direct);
        }

        /** Two stages a step: their states move on, the second's output comes back. */
        __m128 twoStages (__m128& first, __m128& second, __m128 signal) const noexcept
        {
            const auto fromFirst = _mm_mul_ps (fromState, first), fromSecond = _mm_mul_ps (fromState, second);
            const auto between = _mm_add_ps (_mm_mul_ps (direct, signal), fromFirst);
            first = _mm_add_ps (first, _mm_mul_ps (toState, _mm_sub_ps (signal, first)));
            second = _mm_add_ps (second, _mm_mul_ps (toState, _mm_sub_ps (between, second)));
            return _mm_add_ps (_mm_mul_ps (directTwice, signal), _mm_add_ps (_mm_mul_ps (direct, fromFirst), fromSecond));
        }

        /** One stage. */
        __m128 oneStage (__m128& state, __m128 signal) const noexcept
        {
            const auto before = state;
            state = _mm_add_ps (state, _mm_mul_ps (toState, _mm_sub_ps (signal, state)));
            return _mm_add_ps (_mm_mul_ps (direct, signal), _mm_mul_ps (fromState, before));
        }
    };

    inline __m128 loadPair (const float* pair) noexcept { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pair))); }
    /** The all-pass coefficients of sweep positions (sine + 1, in 0 … 2) with the quick forms
        of the cutoff's exponential and the coefficient: g = tan t / (1 + tan t) = sin t / (sin t
        + cos t) for t = pi fc / fs, which stays below pi/2 (relative error about 1e-7). Any
        width, the same operations in every lane. */
    template <typename V>
    __attribute__ ((always_inline)) inline V coefficientsOf (V position, float halfSpan, float lnMin, float highestCutoff, float piOverRate) noexcept
    {
        using namespace fastmath::detail;
        constexpr auto log2e = 1.4426950408889634f;
        const auto cutoff = lesser (all<V> (highestCutoff), exp2Of ((position * halfSpan + lnMin) * log2e));
        V s, c;
        sinCosQuarterOf (piOverRate * cutoff, s, c);
        return s / (s + c);
    }

   #if HALVANE_FAST_MATH_AVX2
    /** `coefficientsOf` in place, eight at a time (`count` rounded up to eight). */
    __attribute__ ((target ("avx2"))) void coefficientsWide (float* knots, int count, float halfSpan, float lnMin, float highestCutoff,
                                                            float piOverRate) noexcept
    {
        for (int i = 0; i < count; i += 8)
            _mm256_store_ps (knots + i, coefficientsOf (_mm256_load_ps (knots + i), halfSpan, lnMin, highestCutoff, piOverRate));
    }
   #endif

    static_assert (knotSpacing == 8, "the table below holds eighths");
    /** k / 8 for the samples k = 0 … 7 of a whole span, each twice (left and right). */
    alignas (16) constexpr float spanFractions[2 * knotSpacing] { 0.0f,   0.0f,   0.125f, 0.125f, 0.25f,  0.25f,  0.375f, 0.375f,
                                                                  0.5f,   0.5f,   0.625f, 0.625f, 0.75f,  0.75f,  0.875f, 0.875f };

    inline void storePair (float* pair, __m128 value) noexcept { _mm_storel_epi64 (reinterpret_cast<__m128i*> (pair), _mm_castps_si128 (value)); }

    /** A run through a chain of a known number of stages, whose states stay in registers;
        `numStages` < 0 reads the number at run time and keeps the states in memory. The
        coefficients (left and right) lie on straight lines between `knots`, one every
        `knotSpacing` samples and one at the run's end. Returns the last output. */
    template <int fixedStages>
    __attribute__ ((always_inline)) inline __m128 runChain (float* left, float* right, const float* knots, int count, __m128 last, float feedback,
                     std::array<float, 2>* stageStates, int numStages) noexcept
    {
        constexpr auto fixed = fixedStages >= 0;
        __m128 held[fixed && fixedStages > 0 ? fixedStages : 1];
        const auto stages = fixed ? fixedStages : numStages;
        if constexpr (fixed)
            for (int k = 0; k < fixedStages; ++k)
                held[k] = loadPair (stageStates[k].data());

        // The coefficients of every sample first, two samples a step (left and right side by side).
        alignas (16) float gains[2 * maximumRun + 2];
        for (int from = 0; from < count; from += knotSpacing)
        {
            const auto to = juce::jmin (from + knotSpacing, count);
            const auto slope = _mm_set1_ps (1.0f / (float) (to - from));
            const auto* knot = knots + 2 * (from / knotSpacing);
            const auto base = loadPair (knot), rise = _mm_sub_ps (loadPair (knot + 2), base);
            const auto bases = _mm_movelh_ps (base, base), rises = _mm_movelh_ps (rise, rise);
            if (to - from == knotSpacing)
            {
                // Whole spans step by exact eighths (k * 0.125 as k * (1 / 8) rounds), from a table.
                for (int k = 0; k < knotSpacing; k += 2)
                    _mm_store_ps (gains + 2 * (from + k), _mm_add_ps (bases, _mm_mul_ps (rises, _mm_load_ps (spanFractions + 2 * k))));
                continue;
            }
            for (int n = from; n < to; n += 2)
            {
                const auto steps = _mm_cvtepi32_ps (_mm_setr_epi32 (n - from, n - from, n + 1 - from, n + 1 - from));
                _mm_store_ps (gains + 2 * n, _mm_add_ps (bases, _mm_mul_ps (rises, _mm_mul_ps (steps, slope))));
            }
        }

        const auto feedbackVector = _mm_set1_ps (feedback);
        {
            // Two samples a step, so the states' registers take turns instead of being copied.
#pragma GCC unroll 2
            for (int n = 0; n < count; ++n)
            {
                auto signal = _mm_add_ps (_mm_mul_ps (feedbackVector, last), _mm_unpacklo_ps (_mm_set_ss (left[n]), _mm_set_ss (right[n])));
                const StageFactors factors (loadPair (gains + 2 * n));
                int k = 0;
                for (; k + 2 <= stages; k += 2)
                {
                    if constexpr (fixed)
                    {
                        signal = factors.twoStages (held[k], held[k + 1], signal);
                    }
                    else
                    {
                        auto first = loadPair (stageStates[k].data()), second = loadPair (stageStates[k + 1].data());
                        signal = factors.twoStages (first, second, signal);
                        storePair (stageStates[k].data(), first);
                        storePair (stageStates[k + 1].data(), second);
                    }
                }
                if (k < stages)
                {
                    if constexpr (fixed)
                    {
                        signal = factors.oneStage (held[k], signal);
                    }
                    else
                    {
                        auto state = loadPair (stageStates[k].data());
                        signal = factors.oneStage (state, signal);
                        storePair (stageStates[k].data(), state);
                    }
                }

                last = signal;
                left[n] = _mm_cvtss_f32 (signal);
                right[n] = _mm_cvtss_f32 (_mm_shuffle_ps (signal, signal, _MM_SHUFFLE (1, 1, 1, 1)));
            }
        }

        if constexpr (fixed)
            for (int k = 0; k < fixedStages; ++k)
                storePair (stageStates[k].data(), held[k]);
        return last;
    }

    /** `runChain` with the states in registers for the stage counts the modes use. */
    template <int... counts>
    __attribute__ ((always_inline)) inline __m128 runChainFor (std::integer_sequence<int, counts...>, float* left, float* right,
                                                              const float* knots, int count, __m128 last, float feedback,
                                                              std::array<float, 2>* stageStates, int numStages) noexcept
    {
        auto result = last;
        const auto ran = ((numStages == counts && (result = runChain<counts> (left, right, knots, count, last, feedback, stageStates, numStages), true)) || ...);
        return ran ? result : runChain<-1> (left, right, knots, count, last, feedback, stageStates, numStages);
    }

    using ChainCounts = std::make_integer_sequence<int, 13>;

    __m128 runChainBaseline (float* left, float* right, const float* knots, int count, __m128 last, float feedback,
                             std::array<float, 2>* stageStates, int numStages) noexcept
    {
        return runChainFor (ChainCounts(), left, right, knots, count, last, feedback, stageStates, numStages);
    }

    /** The same chain with each multiply and the add after it fused into one step (the
        processors with AVX2 have FMA): the chain's delay per sample, which sets its speed,
        falls by a third; the floats differ from the SSE2 form's by rounding only (about 1e-7 of
        the peak). */
    __attribute__ ((target ("avx2,fma"), optimize ("fp-contract=fast"))) __m128 runChainFused (float* left, float* right, const float* knots,
                                                                                               int count, __m128 last, float feedback,
                                                                                               std::array<float, 2>* stageStates,
                                                                                               int numStages) noexcept
    {
        return runChainFor (ChainCounts(), left, right, knots, count, last, feedback, stageStates, numStages);
    }
   #endif
} // namespace

Phaser::Phaser() : ProcessorWithBypass (1, 1)
{
    lfoFrequencyParameter = addDecimalParameter (*this, "lfoFreq", "LFO Frequency", rangeWithCentre (0.0f, 1.0f, 10.0f), 0.5f, "Hz", threeDecimalText);
    minCutoffParameter = addParameterTo (*this, makeFrequencyParameter ("minCutoff", "Minimum APF cutoff", 20.0f, 20000.0f, 400.0f));
    maxCutoffParameter = addParameterTo (*this, makeFrequencyParameter ("maxCutoff", "Maximum APF cutoff", 20.0f, 20000.0f, 400.0f));
    stereoPhaseParameter = addDecimalParameter (*this, "stereoPhase", "Stereo Phase", { -180.0f, 180.0f }, 45.0f, "degrees", threeDecimalText);
    numStagesParameter = addParameterTo (*this, std::make_unique<juce::AudioParameterInt> (
                                                    juce::ParameterID { "numStages", 1 }, "Number of Stages", 0, maximumStages, 16));
    feedbackParameter = addDecimalParameter (*this, "feedback", "Feedback (negative = phase inverted)", { -0.95f, 0.95f }, 0.0f, {}, threeDecimalText);
}

void Phaser::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;
    reset();
}

void Phaser::reset()
{
    const ScopedOwnerLock lock (*this);
    for (auto& stage : stageStates)
        stage.fill (0.0f);
    lfo.reset();
    lastOutput.fill (0.0f);
}

void Phaser::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    if (stereoPhaseParameter->get() != stereoPhase)
    {
        stereoPhase = stereoPhaseParameter->get();
        const auto stereoOffset = (double) stereoPhase * juce::MathConstants<double>::pi / 180.0;
        offsetSin = std::sin (stereoOffset);
        offsetCos = std::cos (stereoOffset);
    }
    if (minCutoffParameter->get() != sweepMinCutoff || maxCutoffParameter->get() != sweepMaxCutoff)
    {
        sweepMinCutoff = minCutoffParameter->get();
        sweepMaxCutoff = maxCutoffParameter->get();
        lnMin = std::log (sweepMinCutoff);
        halfSpan = (std::log (sweepMaxCutoff) - lnMin) * 0.5f;
    }
    const auto feedback = feedbackParameter->get();
    const auto numStages = juce::jlimit (0, maximumStages, numStagesParameter->get());
    const auto highestCutoff = highestCutoffRatio * (float) sampleRate;
    const auto piOverRate = (float) (juce::MathConstants<double>::pi / sampleRate);

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const auto numSamples = buffer.getNumSamples();
    lfo.setTurns (lfoFrequencyParameter->get() * twoPi / sampleRate, numSamples);

    // The LFO turns as a unit phasor, exact at the block start (the right channel is the left's
    // angle plus the stereo offset). The cutoff's exponential and the all-pass coefficient take
    // their quick forms: g = tan t / (1 + tan t) = sin t / (sin t + cos t) for t = pi fc / fs,
    // which stays below pi/2 (relative error about 1e-7). The coefficients of a run of samples
    // are worked out first, so the all-pass chain's own recursion runs alone.
    auto sine = lfo.sine, cosine = lfo.cosine;
    const auto turnSin = lfo.stepSin, turnCos = lfo.stepCos;
    const auto spanSin = 2.0 * lfo.fourSin * lfo.fourCos, spanCos = lfo.fourCos * lfo.fourCos - lfo.fourSin * lfo.fourSin; // eight samples

    constexpr int run = maximumRun;
    static_assert (knotSpacing == 8, "the span turn below is eight samples");
   #if ! HALVANE_FAST_MATH_SSE2
    float gains[2 * run]; // per sample the left and the right coefficient
   #endif

    for (int start = 0; start < numSamples; start += run)
    {
        const auto count = juce::jmin (run, numSamples - start);

        // The exact coefficients every eighth sample and at the run's end (where the next run
        // starts from the same value), the ones between on straight lines: the sweep is smooth
        // far below these spans (a 10 Hz sweep over the whole range strays by 2e-4 of the
        // cutoff at most). Per knot the left and the right coefficient, shared by every stage.
        alignas (32) float knots[2 * (run / knotSpacing + 1) + 6];
        auto addKnot = [&, numKnots = 0] () mutable
        {
            knots[2 * numKnots] = (float) (sine + 1.0);
            knots[2 * numKnots + 1] = (float) (sine * offsetCos + cosine * offsetSin + 1.0);
            return ++numKnots;
        };
        const auto turn = [&] (double s, double c)
        {
            const auto turned = sine * c + cosine * s;
            cosine = cosine * c - sine * s;
            sine = turned;
        };
        // On from knot to knot: a whole span in one turn, a shorter last one sample by sample.
        for (int at = 0; at + knotSpacing <= count; at += knotSpacing)
        {
            addKnot();
            turn (spanSin, spanCos);
        }
        if (const auto rest = count % knotSpacing; rest > 0)
        {
            addKnot();
            for (int i = 0; i < rest; ++i)
                turn (turnSin, turnCos);
        }
        const auto numKnots = addKnot();
       #if HALVANE_FAST_MATH_SSE2
        std::fill (knots + 2 * numKnots, knots + 2 * numKnots + 6, 0.0f); // the spare lanes of the last four or eight
       #if HALVANE_FAST_MATH_AVX2
        if (fastmath::useAvx2())
            coefficientsWide (knots, 2 * numKnots, halfSpan, lnMin, highestCutoff, piOverRate);
        else
       #endif
        for (int i = 0; i < 2 * numKnots; i += 4)
            _mm_store_ps (knots + i, coefficientsOf (_mm_load_ps (knots + i), halfSpan, lnMin, highestCutoff, piOverRate));
       #else
        const auto log2e = 1.4426950408889634f;
        for (int i = 0; i < 2 * numKnots; ++i)
        {
            const auto cutoff = juce::jmin (highestCutoff, fastmath::exp2 ((knots[i] * halfSpan + lnMin) * log2e));
            float s, co;
            fastmath::sinCosQuarter (piOverRate * cutoff, s, co);
            knots[i] = s / (s + co);
        }
       #endif
        // The topology-preserving all-pass (v = (x - s) g, lp = v + s, s' = lp + v, y = 2 lp - x)
        // written so that a stage's output waits for one multiply-add only: y = (2g - 1) x + 2 (1 - g) s
        // and s' = s + 2g (x - s). Both channels walk the chain side by side, in the two low lanes
        // of one vector where SSE2 is there, two stages a step: with a = 2g - 1 and b = 2 (1 - g),
        // the second stage's output a^2 x + (a b s1 + b s2) waits for one multiply-add after the
        // first's input, so the chain's delay per sample halves (the first stage's output, which
        // only its neighbour's state needs, comes aside).
       #if HALVANE_FAST_MATH_SSE2
        auto last = _mm_setr_ps (lastOutput[0], lastOutput[1], 0.0f, 0.0f);
        last = (fastmath::useFusedMultiplyAdd() ? runChainFused : runChainBaseline) (channels[0] + start, channels[1] + start, knots, count, last,
                                                                      feedback, stageStates.data(), numStages);
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, last);
        lastOutput = { lanes[0], lanes[1] };
       #else
        for (int k = 0; k + 1 < numKnots; ++k)
        {
            const auto from = k * knotSpacing, to = juce::jmin (from + knotSpacing, count);
            const auto slope = 1.0f / (float) (to - from);
            for (int i = from; i < to; ++i)
                for (int c = 0; c < 2; ++c)
                    gains[2 * i + c] = knots[2 * k + c] + (knots[2 * k + 2 + c] - knots[2 * k + c]) * ((float) (i - from) * slope);
        }
        for (int n = 0; n < count; ++n)
        {
            const auto i = start + n;
            auto left = feedback * lastOutput[0] + channels[0][i];
            auto right = feedback * lastOutput[1] + channels[1][i];
            {
                const auto* g = gains + 2 * n;
                const float direct[2] = { 2.0f * g[0] - 1.0f, 2.0f * g[1] - 1.0f };
                const float fromState[2] = { 2.0f - 2.0f * g[0], 2.0f - 2.0f * g[1] };
                const float toState[2] = { 2.0f * g[0], 2.0f * g[1] };
                for (int k = 0; k < numStages; ++k)
                {
                    auto& stage = stageStates[(size_t) k];
                    const auto stateLeft = stage[0];
                    const auto stateRight = stage[1];
                    stage[0] = stateLeft + toState[0] * (left - stateLeft);
                    stage[1] = stateRight + toState[1] * (right - stateRight);
                    left = direct[0] * left + fromState[0] * stateLeft;
                    right = direct[1] * right + fromState[1] * stateRight;
                }
            }
            channels[0][i] = lastOutput[0] = left;
            channels[1][i] = lastOutput[1] = right;
        }
       #endif
    }

    lfo.advanceBlock();

    // Silence never turns denormal: tiny states flush to 0 once a block.
    for (int k = 0; k < numStages; ++k)
        for (auto& state : stageStates[(size_t) k])
            state = snapToZero (state);
}
} // namespace lyfx
