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

    // In pieces of a few samples: the peak followers first (both channels' recursions side by
    // side), then the static curve four levels at a time (both detectors share one curve, since
    // the parameters set both), then the gain envelopes, then the outputs, which no recursion
    // holds up. Every value is computed as it would be sample by sample.
    constexpr int piece = 64;
    const auto numSamples = buffer.getNumSamples();
    for (int start = 0; start < numSamples; start += piece)
    {
        const auto length = juce::jmin (piece, numSamples - start);
        const auto padded = (length + 3) & ~3;
        alignas (16) float values[2][piece]; // levels, then targets, then envelopes
        alignas (16) float wet[piece], makeup[piece];

        const auto levelAt = [&] (int c, int i)
        {
            // A non-finite sample counts as silence, so one bad sample cannot leave the gain
            // NaN for good.
            const auto s = detectorInput[c] != nullptr ? detectorInput[c][start + i] : 0.0f;
            return std::isfinite (s) ? std::abs (s) : 0.0f;
        };

        // Peak followers: instant rise, exponential fall.
        auto p0 = detectors[0].peakLevel, p1 = detectors[1].peakLevel;
        const auto fall0 = detectors[0].pfReleaseCoefficient, fall1 = detectors[1].pfReleaseCoefficient;
        for (int i = 0; i < length; ++i)
        {
            const auto level0 = levelAt (0, i), level1 = levelAt (1, i);
            p0 = p0 > level0 ? follow (p0, level0, fall0) : level0;
            p1 = p1 > level1 ? follow (p1, level1, fall1) : level1;
            values[0][i] = p0;
            values[1][i] = p1;
        }
        detectors[0].peakLevel = p0;
        detectors[1].peakLevel = p1;

        for (auto& channelValues : values)
        {
            for (int i = length; i < padded; ++i)
                channelValues[i] = 0.0f;
           #if HALVANE_FAST_MATH_SSE2
            for (int i = 0; i < padded; i += 4)
                _mm_store_ps (channelValues + i, curve (detectors[0], _mm_load_ps (channelValues + i)));
           #else
            for (int i = 0; i < length; ++i)
                channelValues[i] = curve (detectors[0], channelValues[i]);
           #endif
        }

        // Gain envelopes: the attack while the gain falls, the release while it rises.
        auto e0 = detectors[0].gainEnvelope, e1 = detectors[1].gainEnvelope;
        const auto& d0 = detectors[0];
        const auto& d1 = detectors[1];
        for (int i = 0; i < length; ++i)
        {
            wet[i] = mix.getNextValue();
            makeup[i] = makeupGain.getNextValue();
            const auto t0 = values[0][i], t1 = values[1][i];
            e0 = follow (e0, t0, e0 > t0 ? d0.attackCoefficient : d0.releaseCoefficient);
            e1 = follow (e1, t1, e1 > t1 ? d1.attackCoefficient : d1.releaseCoefficient);
            values[0][i] = e0;
            values[1][i] = e1;
        }
        detectors[0].gainEnvelope = e0;
        detectors[1].gainEnvelope = e1;

        for (int c = 0; c < 2; ++c)
        {
            const auto* envelope = values[c];
            if (auto* out = main[c] != nullptr ? main[c] + start : nullptr)
            {
                if (debugRight && c == 1)
                {
                    for (int i = 0; i < length; ++i)
                        out[i] = detectorInput[c] != nullptr ? detectorInput[c][start + i] : 0.0f;
                }
                else
                {
                    for (int i = 0; i < length; ++i)
                    {
                        const auto x = out[i];
                        out[i] = (1.0f - wet[i]) * x + wet[i] * (x * envelope[i] * makeup[i]);
                    }
                }
            }
            if (auto* out = reduction[c] != nullptr ? reduction[c] + start : nullptr)
                for (int i = 0; i < length; ++i)
                    out[i] = bypassOn ? 1.0f : 1.0f / envelope[i];
        }
    }
}
} // namespace lyfx
