#include "dsp/effects/Compressor.h"

#include "dsp/core/Parameters.h"
#include "dsp/effects/Ballistics.h"
#include "dsp/effects/FastMath.h"

#include <cmath>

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

    // In pieces: the peak followers first, then the static curve four levels at a time (both
    // detectors share one curve, since the parameters set both), then the gain envelopes and
    // the outputs sample by sample.
    constexpr int piece = 64;
    const auto numSamples = buffer.getNumSamples();
    for (int start = 0; start < numSamples; start += piece)
    {
        const auto length = juce::jmin (piece, numSamples - start);
        const auto padded = (length + 3) & ~3;
        alignas (16) float targets[2][piece];

        for (int c = 0; c < 2; ++c)
        {
            // Peak follower: instant rise, exponential fall. A non-finite sample counts as
            // silence, so one bad sample cannot leave the gain NaN for good.
            auto& d = detectors[c];
            const auto* input = detectorInput[c] != nullptr ? detectorInput[c] + start : nullptr;
            auto p = d.peakLevel;
            for (int i = 0; i < length; ++i)
            {
                const auto s = input != nullptr ? input[i] : 0.0f;
                const auto level = std::isfinite (s) ? std::abs (s) : 0.0f;
                p = p > level ? follow (p, level, d.pfReleaseCoefficient) : level;
                targets[c][i] = p;
            }
            d.peakLevel = p;
            for (int i = length; i < padded; ++i)
                targets[c][i] = 0.0f;

           #if HALVANE_FAST_MATH_SSE2
            for (int i = 0; i < padded; i += 4)
                _mm_store_ps (targets[c] + i, curve (detectors[0], _mm_load_ps (targets[c] + i)));
           #else
            for (int i = 0; i < length; ++i)
                targets[c][i] = curve (d, targets[c][i]);
           #endif
        }

        for (int i = 0; i < length; ++i)
        {
            const auto w = mix.getNextValue();
            const auto g = makeupGain.getNextValue();

            for (int c = 0; c < 2; ++c)
            {
                auto& d = detectors[c];
                const auto n = start + i;
                const auto x = main[c] != nullptr ? main[c][n] : 0.0f;
                const auto target = targets[c][i];
                d.gainEnvelope = follow (d.gainEnvelope, target, d.gainEnvelope > target ? d.attackCoefficient : d.releaseCoefficient);

                if (main[c] != nullptr)
                    main[c][n] = (debugRight && c == 1) ? (detectorInput[c] != nullptr ? detectorInput[c][n] : 0.0f)
                                                        : (1.0f - w) * x + w * (x * d.gainEnvelope * g);
                if (reduction[c] != nullptr)
                    reduction[c][n] = bypassOn ? 1.0f : 1.0f / d.gainEnvelope;
            }
        }
    }
}
} // namespace lyfx
