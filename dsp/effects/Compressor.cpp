#include "dsp/effects/Compressor.h"

#include "dsp/core/Parameters.h"
#include "dsp/effects/Ballistics.h"
#include "dsp/effects/FastMath.h"
#include "dsp/views/CompressorView.h"

#include <cmath>
#include <limits>

// The eight-wide curve is only ever inlined into code compiled for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lyfx
{
namespace
{
    constexpr double rampSeconds = 0.01;

    float decibelsToGain (float decibels) noexcept { return juce::Decibels::decibelsToGain (decibels, -200.0f); }

    juce::AudioParameterFloatAttributes decimals (int places, const char* label)
    {
        return juce::AudioParameterFloatAttributes()
            .withLabel (label)
            .withStringFromValueFunction ([places] (float value, int) { return juce::String (value, places); });
    }

    /** Three decimals, "+" before positive values, magnitudes below 0.001 shown as 0. */
    juce::String signedGainText (float decibels, int)
    {
        if (std::abs (decibels) < 0.001f)
            decibels = 0.0f;
        const auto text = juce::String (decibels, 3);
        return decibels > 0.0f ? "+" + text : text;
    }

    std::unique_ptr<juce::AudioParameterFloat> makeParameter (const char* id, const char* name,
                                                              juce::NormalisableRange<float> range, float defaultValue,
                                                              juce::AudioParameterFloatAttributes attributes)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                            std::move (attributes));
    }
} // namespace

Compressor::Compressor (int featureSet) : ProcessorWithBypass (2, 2), features (featureSet)
{
    auto add = [this] (auto parameter)
    {
        auto* raw = parameter.get();
        addParameter (parameter.release());
        return raw;
    };

    if (has (ownBypass))
        ownBypassParameter = add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    if (has (sidechainDetection))
        sidechainDebugParameter = add (std::make_unique<juce::AudioParameterBool> (
            juce::ParameterID { "sidechainDebug", 1 }, "Output sidechain on right (for testing)", false));

    attackParameter = add (makeParameter ("attack", "Attack", rangeWithCentre (0.0f, 100.0f, 500.0f), 10.0f, decimals (3, "ms")));
    releaseParameter = add (makeParameter ("release", "Release", rangeWithCentre (0.0f, 400.0f, 2000.0f), 10.0f, decimals (3, "ms")));
    pfReleaseParameter = add (makeParameter ("pf_release", "Peak Follower Release", rangeWithCentre (0.0f, 100.0f, 500.0f), 50.0f,
                                             decimals (3, "ms")));
    thresholdParameter = add (makeParameter ("threshold", "Threshold", rangeWithCentre (-80.0f, -40.0f, 0.0f), -6.0f,
                                             decimals (3, "dB")));
    ratioParameter = add (makeParameter ("ratio", "Ratio", rangeWithCentre (1.0f, 10.0f, 50.0f), 4.0f, decimals (3, ":1")));
    kneeParameter = add (makeParameter ("knee", "Knee Width", rangeWithCentre (0.0f, 25.0f, 100.0f), 0.0f, decimals (2, "dB")));
    gainParameter = add (makeParameter ("gain", "Gain", rangeWithCentre (-30.0f, 0.0f, 30.0f), 0.0f,
                                        juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (signedGainText)));
    if (has (mixControl))
        mixParameter = add (makeParameter ("mix", "Mix", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f, decimals (3, "wet")));

    gainParameter->addListener (this);
    if (mixParameter != nullptr)
        mixParameter->addListener (this);
    if (ownBypassParameter != nullptr)
        useAsBypassParameter (*ownBypassParameter);

    for (auto& detector : detectors)
        updateCurve (detector);
    reset();
}

Compressor::~Compressor()
{
    gainParameter->removeListener (this);
    if (mixParameter != nullptr)
        mixParameter->removeListener (this);
}

//==============================================================================
namespace
{
#if HALVANE_FAST_MATH_SSE2
    using Levels = fastmath::Vector;
    inline float lane (Levels v, int index) noexcept
    {
        alignas (16) float values[4];
        _mm_store_ps (values, v);
        return values[index];
    }
#else
    using Levels = float;
#endif

    /** The static curve for several levels at once, with the arithmetic of one level: 1 up to
        the knee, pow (x / threshold, 1 / ratio - 1) above it, the quadratic decibel blend inside
        it. pow and the decibel conversions take their quick forms (relative error about 1e-6,
        120 dB below the gain). NaN levels give 1. */
    forcedinline Levels curve (const Compressor::Detector& d, Levels x) noexcept
    {
        const auto slope = d.inverseRatio - 1.0f;
       #if HALVANE_FAST_MATH_SSE2
        const auto all = [] (float v) { return _mm_set1_ps (v); };
        const auto above = _mm_cmpge_ps (x, all (d.kneeHighLinear));
        const auto inside = _mm_andnot_ps (above, _mm_cmpgt_ps (x, all (d.kneeLowLinear)));

        // One logarithm and one power serve both the ratio and the knee.
        const auto logarithm = fastmath::log2 (fastmath::detail::select (above, _mm_mul_ps (x, all (d.inverseThresholdLinear)), x));
        const auto decibels = _mm_max_ps (all (-100.0f), _mm_mul_ps (logarithm, all (6.0205999133f)));
        const auto overshoot = _mm_add_ps (_mm_sub_ps (decibels, all (d.thresholdDb)), all (d.kneeDb * 0.5f));
        const auto kneeDb = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (all (slope), overshoot), overshoot), all (2.0f * d.kneeDb));
        const auto exponent = fastmath::detail::select (above, _mm_mul_ps (all (slope), logarithm), _mm_mul_ps (kneeDb, all (0.16609640474f)));
        const auto power = fastmath::exp2 (exponent);
        const auto kneeGain = _mm_and_ps (power, _mm_cmpgt_ps (kneeDb, all (-100.0f)));
        return fastmath::detail::select (above, power, fastmath::detail::select (inside, kneeGain, all (1.0f)));
       #else
        if (! (x > d.kneeLowLinear))
            return 1.0f;
        if (x >= d.kneeHighLinear)
            return fastmath::exp2 (slope * fastmath::log2 (x * d.inverseThresholdLinear));
        const auto overshoot = juce::jmax (-100.0f, fastmath::gainToDecibels (x)) - d.thresholdDb + d.kneeDb * 0.5f;
        const auto gainDb = slope * overshoot * overshoot / (2.0f * d.kneeDb);
        return gainDb > -100.0f ? fastmath::decibelsToGain (gainDb) : 0.0f;
       #endif
    }
} // namespace

float Compressor::getGainForLevel (const Detector& d, float x) noexcept
{
   #if HALVANE_FAST_MATH_SSE2
    return lane (curve (d, _mm_set1_ps (x)), 0);
   #else
    return curve (d, x);
   #endif
}

void Compressor::updateCurve (Detector& d) const noexcept
{
    d.attackCoefficient = halvingCoefficient (attackParameter->get(), d.sampleRate);
    d.releaseCoefficient = halvingCoefficient (releaseParameter->get(), d.sampleRate);
    d.pfReleaseCoefficient = halvingCoefficient (pfReleaseParameter->get(), d.sampleRate);
    d.thresholdDb = thresholdParameter->get();
    d.thresholdLinear = decibelsToGain (d.thresholdDb);
    d.inverseThresholdLinear = 1.0f / d.thresholdLinear;
    d.ratio = ratioParameter->get();
    d.inverseRatio = 1.0f / d.ratio;
    d.kneeDb = kneeParameter->get();
    d.kneeLowLinear = decibelsToGain (d.thresholdDb - d.kneeDb * 0.5f);
    d.kneeHighLinear = decibelsToGain (d.thresholdDb + d.kneeDb * 0.5f);
}

Compressor::Detector Compressor::getDetector (int channel) const
{
    const ScopedOwnerLock lock (*this);
    auto detector = detectors[channel == 1 ? 1 : 0];
    updateCurve (detector);
    return detector;
}

Compressor::Detector Compressor::getStaticCurve() const noexcept
{
    Detector detector;
    updateCurve (detector);
    return detector;
}

std::unique_ptr<juce::Component> Compressor::createView()
{
    return std::make_unique<CompressorView> (*this);
}

bool Compressor::isOwnBypassOn() const noexcept
{
    return ownBypassParameter != nullptr && ownBypassParameter->get();
}

float Compressor::makeupGainTarget() const noexcept
{
    return juce::Decibels::decibelsToGain (gainParameter->get(), -100.0f);
}

float Compressor::mixTarget() const noexcept
{
    if (mixParameter == nullptr)
        return 1.0f;
    return isOwnBypassOn() ? 0.0f : mixParameter->get();
}

//==============================================================================
void Compressor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    sampleRate = newSampleRate;
    curveSettings = {};
    for (auto& detector : detectors)
    {
        detector.sampleRate = newSampleRate;
        updateCurve (detector);
    }

    const auto rampLength = (int) std::floor (newSampleRate * rampSeconds);
    makeupGain.reset (rampLength);
    mix.reset (rampLength);
    reset();
}

void Compressor::reset()
{
    const ScopedOwnerLock lock (*this);
    makeupGain.setCurrentAndTargetValue (makeupGainTarget());
    mix.setCurrentAndTargetValue (mixParameter != nullptr ? mixParameter->get() : 1.0f);
    for (auto& detector : detectors)
    {
        detector.peakLevel = 0.0f;
        detector.gainEnvelope = 1.0f;
    }
}

void Compressor::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);
    const ScopedOwnerLock lock (*this);

    if (parameterIndex == gainParameter->getParameterIndex())
        makeupGain.setTargetValue (makeupGainTarget());
    else if ((mixParameter != nullptr && parameterIndex == mixParameter->getParameterIndex())
             || (ownBypassParameter != nullptr && parameterIndex == ownBypassParameter->getParameterIndex()))
        mix.setTargetValue (mixTarget());
}

//==============================================================================
juce::String Compressor::getInputChannelsName (int firstChannel) const
{
    if (has (sidechainDetection) && (firstChannel == 0 || firstChannel == 2))
        return firstChannel == 0 ? "Main input" : "Sidechain input";
    return ProcessorWithBypass::getInputChannelsName (firstChannel);
}

juce::String Compressor::getOutputChannelsName (int firstChannel) const
{
    if (has (gainReductionOutput) && (firstChannel == 0 || firstChannel == 2))
        return firstChannel == 0 ? "Main output" : "GR meter output";
    return ProcessorWithBypass::getOutputChannelsName (firstChannel);
}

int Compressor::getNumCrossfadedChannels (int numChannels) const
{
    return has (gainReductionOutput) ? juce::jmin (2, numChannels) : numChannels;
}

void Compressor::writeNoReduction (juce::AudioBuffer<float>& buffer) const noexcept
{
    if (! has (gainReductionOutput))
        return;
    for (int c = 2; c < juce::jmin (4, buffer.getNumChannels()); ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, buffer.getNumSamples());
}

void Compressor::processWhileBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    writeNoReduction (buffer);
}

namespace
{
    /** The samples of a compressor piece: both channels side by side, sample after sample. */
    constexpr int pieceLength = 32;

   #if HALVANE_FAST_MATH_AVX2
    /** The levels of `measureLevels` eight samples at a time; returns how many it measured. */
    __attribute__ ((target ("avx2"))) int measureLevelsWide (const float* left, const float* right, int length, float* levels) noexcept
    {
        const auto magnitudeBits = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        const auto largestFinite = _mm256_set1_ps (std::numeric_limits<float>::max());
        const auto finiteMagnitude = [&] (const float* x) HALVANE_FAST_MATH_AVX2_LAMBDA
        {
            const auto magnitude = _mm256_and_ps (_mm256_loadu_ps (x), magnitudeBits);
            return _mm256_and_ps (magnitude, _mm256_cmp_ps (magnitude, largestFinite, _CMP_LE_OQ));
        };
        int i = 0;
        for (; i + 8 <= length; i += 8)
        {
            const auto a = finiteMagnitude (left + i), b = finiteMagnitude (right + i);
            const auto low = _mm256_unpacklo_ps (a, b), high = _mm256_unpackhi_ps (a, b); // pairs 0 1 4 5, then 2 3 6 7
            _mm256_storeu_ps (levels + 2 * i, _mm256_permute2f128_ps (low, high, 0x20));
            _mm256_storeu_ps (levels + 2 * i + 8, _mm256_permute2f128_ps (low, high, 0x31));
        }
        return i;
    }
   #endif

    /** Magnitudes of the detector's two inputs, interleaved; a missing input and a non-finite
        sample read as silence, so one bad sample cannot leave the gain NaN for good. */
    void measureLevels (const float* const* inputs, int start, int length, float* levels) noexcept
    {
        int i = 0;
       #if HALVANE_FAST_MATH_SSE2
        if (inputs[0] != nullptr && inputs[1] != nullptr)
        {
           #if HALVANE_FAST_MATH_AVX2
            if (fastmath::useAvx2())
                i = measureLevelsWide (inputs[0] + start, inputs[1] + start, length, levels);
           #endif
            const auto magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const auto largestFinite = _mm_set1_ps (std::numeric_limits<float>::max());
            const auto finiteMagnitude = [&] (__m128 x)
            {
                const auto magnitude = _mm_and_ps (x, magnitudeBits);
                return _mm_and_ps (magnitude, _mm_cmple_ps (magnitude, largestFinite));
            };
            for (; i + 4 <= length; i += 4)
            {
                const auto a = finiteMagnitude (_mm_loadu_ps (inputs[0] + start + i));
                const auto b = finiteMagnitude (_mm_loadu_ps (inputs[1] + start + i));
                _mm_store_ps (levels + 2 * i, _mm_unpacklo_ps (a, b));
                _mm_store_ps (levels + 2 * i + 4, _mm_unpackhi_ps (a, b));
            }
        }
       #endif
        for (; i < length; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const auto s = inputs[c] != nullptr ? inputs[c][start + i] : 0.0f;
                levels[2 * i + c] = std::isfinite (s) ? std::abs (s) : 0.0f;
            }
    }

#if HALVANE_FAST_MATH_SSE2
    /** The static curve on interleaved peaks, four at a time, in place (`padded` is a multiple
        of four). */
    forcedinline void applyCurveInPlace (const Compressor::Detector& d, float* values, int padded) noexcept
    {
        const auto kneeLow = _mm_set1_ps (d.kneeLowLinear), kneeHigh = _mm_set1_ps (d.kneeHighLinear);
        const auto slope = _mm_set1_ps (d.inverseRatio - 1.0f), inverseThreshold = _mm_set1_ps (d.inverseThresholdLinear);
        const auto power = [&] (__m128 x) { return fastmath::exp2 (_mm_mul_ps (slope, fastmath::log2 (_mm_mul_ps (x, inverseThreshold)))); };
        const auto allAbove = [&] (__m128 x) { return _mm_movemask_ps (_mm_cmpge_ps (x, kneeHigh)) == 15; };
        int i = 0;
        // Eight levels above the knee at a time, as two independent chains of steps.
        for (; i + 8 <= padded; i += 8)
        {
            const auto x0 = _mm_load_ps (values + i), x1 = _mm_load_ps (values + i + 4);
            if (! (allAbove (x0) && allAbove (x1)))
                break;
            _mm_store_ps (values + i, power (x0));
            _mm_store_ps (values + i + 4, power (x1));
        }
        for (; i < padded; i += 4)
        {
            // Four levels below the knee give 1, four above it the power alone: the same
            // values the whole curve gives there, for less work.
            const auto x = _mm_load_ps (values + i);
            Levels gain;
            if (_mm_movemask_ps (_mm_cmpgt_ps (x, kneeLow)) == 0)
                gain = _mm_set1_ps (1.0f);
            else if (allAbove (x))
                gain = power (x);
            else
                gain = curve (d, x);
            _mm_store_ps (values + i, gain);
        }
    }

    void applyCurveBaseline (const Compressor::Detector& d, float* values, int padded) noexcept
    {
        applyCurveInPlace (d, values, padded);
    }

   #if HALVANE_FAST_MATH_AVX2
    /** The same curve eight levels at a time where the processor has AVX2, lane for lane the
        operations of the four-wide form, so the gains are the same floats. Eight levels below
        the knee give 1 and eight above it the power alone; a mixed eight takes the whole curve
        four at a time. */
    __attribute__ ((target ("avx2"))) void applyCurveWide (const Compressor::Detector& d, float* values, int padded) noexcept
    {
        using namespace fastmath;
        const auto kneeLow = wide::set (d.kneeLowLinear), kneeHigh = wide::set (d.kneeHighLinear);
        const auto slope = wide::set (d.inverseRatio - 1.0f), inverseThreshold = wide::set (d.inverseThresholdLinear);
        const auto power = [&] (__m256 x) HALVANE_FAST_MATH_AVX2_LAMBDA
        { return wide::exp2 (_mm256_mul_ps (slope, wide::log2 (_mm256_mul_ps (x, inverseThreshold)))); };
        const auto allAbove = [&] (__m256 x) HALVANE_FAST_MATH_AVX2_LAMBDA
        { return _mm256_movemask_ps (_mm256_cmp_ps (x, kneeHigh, _CMP_GE_OQ)) == 0xff; };
        int i = 0;
        // Sixteen levels above the knee at a time, as two independent chains of steps.
        for (; i + 16 <= padded; i += 16)
        {
            const auto x0 = _mm256_loadu_ps (values + i), x1 = _mm256_loadu_ps (values + i + 8);
            if (! (allAbove (x0) && allAbove (x1)))
                break;
            _mm256_storeu_ps (values + i, power (x0));
            _mm256_storeu_ps (values + i + 8, power (x1));
        }
        for (; i + 8 <= padded; i += 8)
        {
            const auto x = _mm256_loadu_ps (values + i);
            if (allAbove (x))
                _mm256_storeu_ps (values + i, power (x));
            else if (_mm256_movemask_ps (_mm256_cmp_ps (x, kneeLow, _CMP_GT_OQ)) == 0)
                _mm256_storeu_ps (values + i, wide::set (1.0f));
            else
                for (int half = 0; half < 8; half += 4)
                    _mm_storeu_ps (values + i + half, curve (d, _mm_loadu_ps (values + i + half)));
        }
        if (i < padded)
            applyCurveInPlace (d, values + i, padded - i);
    }
   #endif
#endif

    /** The static curve on `count` interleaved peaks, in place (the buffer has room for a
        multiple of four). */
    void applyCurve (const Compressor::Detector& d, float* values, int count) noexcept
    {
       #if HALVANE_FAST_MATH_SSE2
        const auto padded = (count + 3) & ~3;
        for (int i = count; i < padded; ++i)
            values[i] = 0.0f;
       #if HALVANE_FAST_MATH_AVX2
        if (fastmath::useAvx2())
        {
            applyCurveWide (d, values, padded);
            return;
        }
       #endif
        applyCurveBaseline (d, values, padded);
       #else
        for (int i = 0; i < count; ++i)
            values[i] = curve (d, values[i]);
       #endif
    }

#if ! HALVANE_FAST_MATH_SSE2
    /** Peak followers of both channels on interleaved levels, in place: instant rise,
        exponential fall. */
    void followPeaks (Compressor::Detector* detectors, float* values, int length) noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            auto p = detectors[c].peakLevel;
            const auto fall = detectors[c].pfReleaseCoefficient;
            for (int i = 0; i < length; ++i)
            {
                const auto level = values[2 * i + c];
                p = p > level ? follow (p, level, fall) : level;
                values[2 * i + c] = p;
            }
            detectors[c].peakLevel = p;
        }
    }

    /** Gain envelopes of both channels towards interleaved targets, in place: the attack while
        the gain falls, the release while it rises. */
    void followGains (Compressor::Detector* detectors, float* values, int length) noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            auto e = detectors[c].gainEnvelope;
            const auto& d = detectors[c];
            for (int i = 0; i < length; ++i)
            {
                const auto t = values[2 * i + c];
                e = follow (e, t, e > t ? d.attackCoefficient : d.releaseCoefficient);
                values[2 * i + c] = e;
            }
            detectors[c].gainEnvelope = e;
        }
    }

#endif

#if HALVANE_FAST_MATH_SSE2
    /** The four recursions of `followRecursions` over `length` samples, two samples a step: the
        levels and targets of two samples are loaded at once and sorted into the lanes, and the
        states go back the same way, so each sample takes the arithmetic of one step. */
    template <bool withPeaks, bool withGains>
    forcedinline __m128 runRecursions (__m128 state, __m128 rising, __m128 flips, float* levels, float* targets, int length) noexcept
    {
        const auto step = [&] (__m128 input)
        {
            const auto coefficient = _mm_xor_ps (rising, _mm_and_ps (_mm_cmpgt_ps (state, input), flips));
            state = _mm_add_ps (input, _mm_mul_ps (_mm_sub_ps (state, input), coefficient));
            return state;
        };
        int i = 0;
        for (; i + 2 <= length; i += 2)
        {
            // The lanes of a recursion left out run on silence, unread.
            const auto peaks = withPeaks ? _mm_loadu_ps (levels + 2 * i) : _mm_setzero_ps();
            const auto gains = withGains ? _mm_loadu_ps (targets + 2 * i) : _mm_setzero_ps();
            const auto first = step (_mm_shuffle_ps (peaks, gains, _MM_SHUFFLE (1, 0, 1, 0)));
            const auto second = step (_mm_shuffle_ps (peaks, gains, _MM_SHUFFLE (3, 2, 3, 2)));
            if constexpr (withPeaks)
                _mm_storeu_ps (levels + 2 * i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (1, 0, 1, 0)));
            if constexpr (withGains)
                _mm_storeu_ps (targets + 2 * i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 2, 3, 2)));
        }
        if (i < length)
        {
            const auto at = [i] (float* values) { return reinterpret_cast<__m64*> (values + 2 * i); };
            auto input = _mm_setzero_ps();
            if constexpr (withPeaks)
                input = _mm_loadl_pi (input, at (levels));
            if constexpr (withGains)
                input = _mm_loadh_pi (input, at (targets));
            step (input);
            if constexpr (withPeaks)
                _mm_storel_pi (at (levels), state);
            if constexpr (withGains)
                _mm_storeh_pi (at (targets), state);
        }
        return state;
    }

    template <bool withPeaks, bool withGains>
    __m128 runRecursionsBaseline (__m128 state, __m128 rising, __m128 flips, float* levels, float* targets, int length) noexcept
    {
        return runRecursions<withPeaks, withGains> (state, rising, flips, levels, targets, length);
    }

   #if HALVANE_FAST_MATH_AVX2
    /** The same steps in the three-operand encoding, for processors with AVX2 (no register
        copies between them); the same floats. */
    template <bool withPeaks, bool withGains>
    __attribute__ ((target ("avx2"))) __m128 runRecursionsWide (__m128 state, __m128 rising, __m128 flips, float* levels, float* targets, int length) noexcept
    {
        return runRecursions<withPeaks, withGains> (state, rising, flips, levels, targets, length);
    }
   #endif
#endif

    /** The peak followers over the next piece's levels and the gain envelopes over this
        piece's targets, the first `length` samples of each, in place (either may be left out).
        The four recursions run side by side in one vector, each as
        `follow (state, input, state > input ? k : l)`: for the peaks k is the fall and l is 0,
        which gives the input itself, as the peak follower does. */
    template <bool withPeaks, bool withGains>
    void followRecursions (Compressor::Detector* detectors, float* levels, float* targets, int length) noexcept
    {
       #if HALVANE_FAST_MATH_SSE2
        auto& d0 = detectors[0];
        auto& d1 = detectors[1];
        auto state = _mm_setr_ps (d0.peakLevel, d1.peakLevel, d0.gainEnvelope, d1.gainEnvelope);
        const auto falling = _mm_setr_ps (d0.pfReleaseCoefficient, d1.pfReleaseCoefficient, d0.attackCoefficient, d1.attackCoefficient);
        const auto rising = _mm_setr_ps (0.0f, 0.0f, d0.releaseCoefficient, d1.releaseCoefficient);
        // The coefficient's bits are rising's, with those that differ from falling's flipped
        // where the state lies above the input: two steps instead of a three-step select.
        const auto flips = _mm_xor_ps (falling, rising);
       #if HALVANE_FAST_MATH_AVX2
        if (fastmath::useAvx2())
            state = runRecursionsWide<withPeaks, withGains> (state, rising, flips, levels, targets, length);
        else
       #endif
            state = runRecursionsBaseline<withPeaks, withGains> (state, rising, flips, levels, targets, length);
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, state);
        if constexpr (withPeaks)
        {
            d0.peakLevel = lanes[0];
            d1.peakLevel = lanes[1];
        }
        if constexpr (withGains)
        {
            d0.gainEnvelope = lanes[2];
            d1.gainEnvelope = lanes[3];
        }
       #else
        if constexpr (withPeaks)
            followPeaks (detectors, levels, length);
        if constexpr (withGains)
            followGains (detectors, targets, length);
       #endif
    }
} // namespace

void Compressor::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);

    // The curve and times follow the parameters from this block on; they are worked out again
    // only when one of them moved.
    const CurveSettings settings { attackParameter->get(), releaseParameter->get(), pfReleaseParameter->get(),
                                   thresholdParameter->get(), ratioParameter->get(), kneeParameter->get(), sampleRate };
    if (! (settings == curveSettings))
    {
        curveSettings = settings;
        for (auto& detector : detectors)
            updateCurve (detector);
    }

    const auto debugRight = sidechainDebugParameter != nullptr && sidechainDebugParameter->get();
    const auto bypassOn = isOwnBypassOn();

    // Channels a short buffer lacks read as silence and are not written.
    const auto numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();
    auto channel = [&] (int index) { return index < numChannels ? channels[index] : nullptr; };

    float* main[2] = { channel (0), channel (1) };
    const float* detectorInput[2];
    float* reduction[2];
    for (int c = 0; c < 2; ++c)
    {
        detectorInput[c] = channel (has (sidechainDetection) ? 2 + c : c);
        reduction[c] = has (gainReductionOutput) ? channel (2 + c) : nullptr;
    }

    // In pieces of a few samples, both channels side by side: the levels, the peak followers,
    // the static curve four levels at a time (both detectors share one curve, since the
    // parameters set both), the gain envelopes, then the outputs, which no recursion holds up.
    // The peaks of the next piece follow alongside the gains of this one, so the two chains of
    // dependent steps overlap. Every value is computed as it would be sample by sample.
    const auto numSamples = buffer.getNumSamples();
    const auto lengthOf = [numSamples] (int piece) { return juce::jmin (pieceLength, numSamples - piece * pieceLength); };
    alignas (16) float pieceValues[2][2 * pieceLength]; // levels, then peaks, then targets, then envelopes
    float* current = pieceValues[0];
    float* next = pieceValues[1];

    if (numSamples > 0)
    {
        measureLevels (detectorInput, 0, lengthOf (0), current);
        followRecursions<true, false> (detectors, current, nullptr, lengthOf (0));
        applyCurve (detectors[0], current, 2 * lengthOf (0));
    }

    for (int start = 0, piece = 0; start < numSamples; start += pieceLength, ++piece)
    {
        const auto length = lengthOf (piece);
        if (start + pieceLength < numSamples)
        {
            const auto nextLength = lengthOf (piece + 1);
            measureLevels (detectorInput, start + pieceLength, nextLength, next);
            followRecursions<true, true> (detectors, next, current, nextLength);
            followRecursions<false, true> (detectors, nullptr, current + 2 * nextLength, length - nextLength);
            applyCurve (detectors[0], next, 2 * nextLength);
        }
        else
        {
            followRecursions<false, true> (detectors, nullptr, current, length);
        }

        alignas (16) float wet[pieceLength], makeup[pieceLength];
        const auto ramping = mix.isSmoothing() || makeupGain.isSmoothing();
        if (ramping)
            for (int i = 0; i < length; ++i)
            {
                wet[i] = mix.getNextValue();
                makeup[i] = makeupGain.getNextValue();
            }
        const auto steadyWet = mix.getTargetValue(), steadyMakeup = makeupGain.getTargetValue();
        // Fully wet without make-up gain, (1 - w) x + w (x e m) is x e to the bit.
        const auto plain = ! ramping && steadyWet == 1.0f && steadyMakeup == 1.0f;

        for (int c = 0; c < 2; ++c)
        {
            auto* out = main[c] != nullptr ? main[c] + start : nullptr;
            auto* shown = reduction[c] != nullptr ? reduction[c] + start : nullptr;
            int i = 0;

            if (out != nullptr && debugRight && c == 1)
            {
                for (int k = 0; k < length; ++k)
                    out[k] = detectorInput[c] != nullptr ? detectorInput[c][start + k] : 0.0f;
                out = nullptr;
            }

           #if HALVANE_FAST_MATH_SSE2
            for (; i + 4 <= length; i += 4)
            {
                const auto pairs0 = _mm_load_ps (current + 2 * i), pairs1 = _mm_load_ps (current + 2 * i + 4);
                const auto envelope = c == 0 ? _mm_shuffle_ps (pairs0, pairs1, _MM_SHUFFLE (2, 0, 2, 0))
                                             : _mm_shuffle_ps (pairs0, pairs1, _MM_SHUFFLE (3, 1, 3, 1));
                if (out != nullptr && plain)
                {
                    _mm_storeu_ps (out + i, _mm_mul_ps (_mm_loadu_ps (out + i), envelope));
                }
                else if (out != nullptr)
                {
                    const auto w = ramping ? _mm_load_ps (wet + i) : _mm_set1_ps (steadyWet);
                    const auto m = ramping ? _mm_load_ps (makeup + i) : _mm_set1_ps (steadyMakeup);
                    const auto x = _mm_loadu_ps (out + i);
                    const auto compressed = _mm_mul_ps (_mm_mul_ps (x, envelope), m);
                    _mm_storeu_ps (out + i, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), w), x), _mm_mul_ps (w, compressed)));
                }
                if (shown != nullptr)
                    _mm_storeu_ps (shown + i, bypassOn ? _mm_set1_ps (1.0f) : _mm_div_ps (_mm_set1_ps (1.0f), envelope));
            }
           #endif
            for (; i < length; ++i)
            {
                const auto envelope = current[2 * i + c];
                if (out != nullptr)
                {
                    const auto w = ramping ? wet[i] : steadyWet;
                    const auto m = ramping ? makeup[i] : steadyMakeup;
                    const auto x = out[i];
                    out[i] = (1.0f - w) * x + w * (x * envelope * m);
                }
                if (shown != nullptr)
                    shown[i] = bypassOn ? 1.0f : 1.0f / envelope;
            }
        }
        std::swap (current, next);
    }
}
} // namespace lyfx
