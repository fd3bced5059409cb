#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define HALVANE_IIR_SSE2 1
#endif

#if defined(__GNUC__)
 // Inlined into every caller, so a caller compiled for AVX2 runs it in that encoding.
 #define HALVANE_IIR_INLINE __attribute__ ((always_inline)) inline
 #define HALVANE_IIR_LAMBDA_INLINE __attribute__ ((always_inline))
#else
 #define HALVANE_IIR_INLINE inline
 #define HALVANE_IIR_LAMBDA_INLINE
#endif

namespace lyfx
{
/** The filter types of `lyfx::IIRFilter`, by id. */
enum class IIRFilterType
{
    peak = 0,
    lowPass = 1,
    highPass = 2,
    lowPassButterworth = 3,
    highPassButterworth = 4,
    lowShelf = 5,
    highShelf = 6
};

/** One first- or second-order filter section: normalised coefficients (b0, b1, b2, a1, a2;
    a first-order section uses b0, b1 and a1) and one transposed direct form II state per
    channel. Plain data, so versions of a filter can be made without touching the heap. */
struct IIRSection
{
    int order = 2;
    std::array<float, 5> coefficients { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    alignas (8) std::array<std::array<float, 2>, 2> state {}; // [state variable][channel]

    /** Sets first-order coefficients from JUCE's raw layout (b0, b1, a0, a1). */
    void setFirstOrder (const std::array<float, 4>& raw) noexcept;
    /** Sets second-order coefficients from JUCE's raw layout (b0, b1, b2, a0, a1, a2). */
    void setSecondOrder (const std::array<float, 6>& raw) noexcept;

    void reset() noexcept { state = {}; }

    /** Filters one sample of one channel. */
    float processSample (int channel, float input) noexcept
    {
        auto& s0 = state[0][(size_t) channel];
        auto& s1 = state[1][(size_t) channel];
        const auto& c = coefficients;

        if (order == 1)
        {
            const auto output = c[0] * input + s0;
            s0 = c[1] * input - c[2] * output;
            JUCE_SNAP_TO_ZERO (s0);
            return output;
        }

        const auto output = c[0] * input + s0;
        s0 = c[1] * input - c[3] * output + s1;
        s1 = c[2] * input - c[4] * output;
        JUCE_SNAP_TO_ZERO (s0);
        JUCE_SNAP_TO_ZERO (s1);
        return output;
    }

   #if HALVANE_IIR_SSE2
    /** One step of a section on a stereo frame held in the two low lanes, both channels at
        once with the arithmetic of `processSample`: coefficients broadcast in `c`, the two
        state variables in `s0` and `s1` (one channel per lane). `s0` is held before its snap
        (the state is `snapToZero (s0)`), so the next output need not wait for the snap. */
    HALVANE_IIR_INLINE static __m128 frameStep (int order, const __m128* c, __m128& s0, __m128& s1, __m128 input) noexcept
    {
        const auto output = addSnapped (_mm_mul_ps (c[0], input), s0);
        if (order == 1)
        {
            s0 = _mm_sub_ps (_mm_mul_ps (c[1], input), _mm_mul_ps (c[2], output));
            return output;
        }

        s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], input), _mm_mul_ps (c[3], output)), s1);
        s1 = snapToZero (_mm_sub_ps (_mm_mul_ps (c[2], input), _mm_mul_ps (c[4], output)));
        return output;
    }

    /** `a + snapToZero (v)`, the same floats, with both sums formed and the one to keep chosen
        by `v`'s magnitude: the sum waits for one add after `v` instead of the snap and the add. */
    HALVANE_IIR_INLINE static __m128 addSnapped (__m128 a, __m128 v) noexcept
    {
       #if defined(__GNUC__)
        // As a vector select, which a caller compiled for AVX becomes one blend.
        using Floats = float __attribute__ ((vector_size (16)));
        const auto magnitude = (Floats) _mm_andnot_ps (_mm_set1_ps (-0.0f), v);
        return (__m128) (magnitude > 1.0e-8f ? (Floats) _mm_add_ps (a, v) : (Floats) _mm_add_ps (a, _mm_setzero_ps()));
       #else
        const auto keep = _mm_cmpgt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), v), _mm_set1_ps (1.0e-8f));
        return _mm_or_ps (_mm_and_ps (keep, _mm_add_ps (a, v)), _mm_andnot_ps (keep, _mm_add_ps (a, _mm_setzero_ps())));
       #endif
    }

    /** Values within 1e-8 of 0 become 0, as JUCE_SNAP_TO_ZERO does. */
    HALVANE_IIR_INLINE static __m128 snapToZero (__m128 v) noexcept
    {
        const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), v);
        return _mm_and_ps (v, _mm_cmpgt_ps (magnitude, _mm_set1_ps (1.0e-8f)));
    }

    /** `frameStep` of a second-order section with the state's sums ordered so that the next
        output waits for one multiply and add only (and, compiled with contraction, one fused
        step), and without the snap: the caller snaps the states when a run ends. The floats
        differ from `frameStep`'s by rounding, and by the tiny states it leaves in a run. */
    HALVANE_IIR_INLINE static __m128 looseFrameStep (const __m128* c, __m128& s0, __m128& s1, __m128 input) noexcept
    {
        const auto output = _mm_add_ps (_mm_mul_ps (c[0], input), s0);
        s0 = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (c[1], input), s1), _mm_mul_ps (c[3], output));
        s1 = _mm_sub_ps (_mm_mul_ps (c[2], input), _mm_mul_ps (c[4], output));
        return output;
    }

    /** The coefficients broadcast to every lane. */
    void broadcast (__m128* c) const noexcept
    {
        for (size_t k = 0; k < coefficients.size(); ++k)
            c[k] = _mm_set1_ps (coefficients[k]);
    }

    /** The states as two vectors, one channel per lane, and back. */
    void loadState (__m128& s0, __m128& s1) const noexcept
    {
        s0 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (state[0].data()));
        s1 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (state[1].data()));
    }
    void storeState (__m128 s0, __m128 s1) noexcept
    {
        s0 = snapToZero (s0); // held before its snap by `frameStep`; snapping again changes nothing
        _mm_storel_pi (reinterpret_cast<__m64*> (state[0].data()), s0);
        _mm_storel_pi (reinterpret_cast<__m64*> (state[1].data()), s1);
    }

    /** Filters a stereo frame held in the two low lanes. */
    __m128 processFrame (__m128 input) noexcept
    {
        __m128 c[5], s0, s1;
        broadcast (c);
        loadState (s0, s1);
        const auto output = frameStep (order, c, s0, s1, input);
        storeState (s0, s1);
        return output;
    }
   #endif

    /** Magnitude of the section's response at a normalised angular frequency. */
    double getMagnitude (double omega) const noexcept;
};

/** The settings from which a cascade is designed. */
struct IIRDesign
{
    IIRFilterType type = IIRFilterType::lowPass;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    float slope = 12.0f; // dB per octave, 6 to 60
    float q = 1.0f;
    float gainDecibels = 0.0f;
};

/** A stereo cascade of filter sections for one set of settings: one version of an IIR filter.
    The first section reads the input, the following ones work in place. */
class IIRCascade
{
public:
    /** The most sections a design produces (a 60 dB/oct slope). */
    static constexpr int maxSections = 5;
    /** Cutoffs are kept below this fraction of the sample rate, where every section is stable. */
    static constexpr double maxCutoffRatio = 0.49;

    IIRCascade() = default;

    /** Builds the sections for the given settings, with cleared states. */
    static IIRCascade design (const IIRDesign& settings);

    /** Stores the sample rate and clears the states. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;
    /** Clears every section's state. */
    void reset() noexcept;

    /** Filters two channels; input and output may be the same channels. */
    void process (const float* const* input, float* const* output, int numSamples) noexcept;
    /** `process` with fused multiply-adds and, for one to three second-order sections,
        `IIRSection::looseFrameStep`s (where the processor has AVX2 and FMA; `process`
        elsewhere): the recursion waits for two fused steps a sample. The floats differ from
        `process`'s by rounding, and states under 1e-8 are snapped once a call (up to a few
        hundred samples). */
    void processLoose (const float* const* input, float* const* output, int numSamples) noexcept;
    /** Filters one stereo frame in place. */
    void processSample (float& left, float& right) noexcept
    {
       #if HALVANE_IIR_SSE2
        auto frame = _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right));
        for (int s = 0; s < numSections; ++s)
            frame = sections[(size_t) s].processFrame (frame);
        left = _mm_cvtss_f32 (frame);
        right = _mm_cvtss_f32 (_mm_shuffle_ps (frame, frame, _MM_SHUFFLE (1, 1, 1, 1)));
       #else
        for (int s = 0; s < numSections; ++s)
        {
            auto& section = sections[(size_t) s];
            left = section.processSample (0, left);
            right = section.processSample (1, right);
        }
       #endif
    }

   #if HALVANE_IIR_SSE2
    /** A cascade made ready to filter stereo frames one at a time through a run of samples:
        coefficients broadcast and states loaded once, written back when the runner goes. The
        arithmetic is that of `processSample`. A runner without a cascade passes frames on. */
    class StereoRunner
    {
    public:
        explicit StereoRunner (IIRCascade* cascadeToRun) noexcept : cascade (cascadeToRun)
        {
            if (cascade == nullptr)
                return;
            numSections = cascade->numSections;
            for (int s = 0; s < numSections; ++s)
            {
                const auto& section = cascade->sections[(size_t) s];
                orders[s] = section.order;
                section.broadcast (coefficients[s]);
                section.loadState (states[s][0], states[s][1]);
            }
        }

        ~StereoRunner()
        {
            for (int s = 0; s < numSections && s < maxSections; ++s)
                cascade->sections[(size_t) s].storeState (states[s][0], states[s][1]);
        }

        /** Filters a frame held in the two low lanes. */
        HALVANE_IIR_INLINE __m128 run (__m128 frame) noexcept
        {
            for (int s = 0; s < numSections; ++s)
                frame = IIRSection::frameStep (orders[s], coefficients[s], states[s][0], states[s][1], frame);
            return frame;
        }

    private:
        IIRCascade* cascade;
        int numSections = 0;
        int orders[maxSections] {};
        __m128 coefficients[maxSections][5];
        __m128 states[maxSections][2];
        JUCE_DECLARE_NON_COPYABLE (StereoRunner)
    };

    /** A `StereoRunner` for exactly `N` second-order sections (the sections of one or two
        cascades in order), unrolled so its coefficients and states stay in registers; the
        arithmetic of each frame is the same, or with `loose` that of `looseFrameStep`, the
        states snapped to 0 when the runner goes (for runs of at most a few hundred samples,
        which cannot decay from 1e-8 to denormals). */
    template <int N, bool loose = false>
    class FixedRunner
    {
    public:
        explicit FixedRunner (IIRSection* const* sectionsToRun) noexcept
        {
            for (int s = 0; s < N; ++s)
            {
                sections[s] = sectionsToRun[s];
                sections[s]->broadcast (coefficients[s]);
                sections[s]->loadState (states[s][0], states[s][1]);
            }
        }

        ~FixedRunner()
        {
            for (int s = 0; s < N; ++s)
            {
                if constexpr (loose)
                    sections[s]->storeState (IIRSection::snapToZero (states[s][0]), IIRSection::snapToZero (states[s][1]));
                else
                    sections[s]->storeState (states[s][0], states[s][1]);
            }
        }

        /** Filters a frame held in the two low lanes. */
        HALVANE_IIR_INLINE __m128 run (__m128 frame) noexcept
        {
            for (int s = 0; s < N; ++s)
            {
                if constexpr (loose)
                    frame = IIRSection::looseFrameStep (coefficients[s], states[s][0], states[s][1], frame);
                else
                    frame = IIRSection::frameStep (2, coefficients[s], states[s][0], states[s][1], frame);
            }
            return frame;
        }

    private:
        IIRSection* sections[N];
        __m128 coefficients[N][5];
        __m128 states[N][2];
        JUCE_DECLARE_NON_COPYABLE (FixedRunner)
    };

    /** Calls `body (runner)` with a runner for the sections of `first` and then `second` (either
        may be null, passing frames on): one that passes frames where there are no sections, a
        `FixedRunner` (`loose` where asked) where they are one to three second-order sections,
        a pair of `StereoRunner`s otherwise. */
    template <bool loose = false, typename Body>
    HALVANE_IIR_INLINE static void withRunner (IIRCascade* first, IIRCascade* second, Body&& body)
    {
        IIRSection* chain[2 * maxSections];
        int count = 0;
        auto allSecondOrder = true;
        for (auto* cascade : { first, second })
            for (int s = 0; cascade != nullptr && s < cascade->numSections; ++s)
            {
                chain[count] = &cascade->sections[(size_t) s];
                allSecondOrder = allSecondOrder && chain[count]->order == 2;
                ++count;
            }

        if (count == 0)
        {
            PassRunner runner;
            body (runner);
        }
        else if (allSecondOrder && count == 1)
        {
            FixedRunner<1, loose> runner (chain);
            body (runner);
        }
        else if (allSecondOrder && count == 2)
        {
            FixedRunner<2, loose> runner (chain);
            body (runner);
        }
        else if (allSecondOrder && count == 3)
        {
            FixedRunner<3, loose> runner (chain);
            body (runner);
        }
        else
        {
            PairRunner runner (first, second);
            body (runner);
        }
    }

private:
    /** No sections: frames pass unchanged. */
    struct PassRunner
    {
        HALVANE_IIR_INLINE __m128 run (__m128 frame) noexcept { return frame; }
    };

    /** Two `StereoRunner`s one after the other. */
    struct PairRunner
    {
        StereoRunner first, second;
        PairRunner (IIRCascade* a, IIRCascade* b) noexcept : first (a), second (b) {}
        HALVANE_IIR_INLINE __m128 run (__m128 frame) noexcept { return second.run (first.run (frame)); }
    };

public:
   #endif

    int getNumSections() const noexcept { return numSections; }
    const IIRSection& getSection (int index) const noexcept { return sections[(size_t) index]; }
    double getSampleRate() const noexcept { return sampleRate; }
    /** The frequency the sections were designed for, after limiting to the sample rate. */
    float getDesignFrequency() const noexcept { return designFrequency; }

    /** The cascade's magnitude response (linear) at a frequency in Hz. */
    double getMagnitudeForFrequency (double frequency) const noexcept;

private:
    IIRSection& addSection() noexcept { return sections[(size_t) numSections++]; }

    double sampleRate = 44100.0;
    float designFrequency = 0.0f;
    int numSections = 0;
    std::array<IIRSection, maxSections> sections {};
};
} // namespace lyfx
