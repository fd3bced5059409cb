#pragma once

#include "dsp/core/ProcessorWithBypass.h"

namespace lyfx
{
/** A stereo feed-forward compressor: a peak follower on the detector input, a static curve
    with a soft knee, attack and release smoothing of the gain, make-up gain and a dry/wet mix.
    The detector listens to the side-chain input (channels 2 and 3), and the second output
    (channels 2 and 3) carries the gain reduction as a signal, 1 / gain, for a level meter.
    Curve and timing settings apply from the next block; make-up gain and mix glide over 10 ms. */
class Compressor : public ProcessorWithBypass
{
public:
    /** Bits of the feature set given to the constructor. */
    enum Feature
    {
        sidechainDetection = 1,  ///< the detector reads channels 2 and 3; adds "sidechainDebug"
        gainReductionOutput = 2, ///< channels 2 and 3 of the output carry the gain reduction
        ownBypass = 4,           ///< a "bypass" switch takes the place of "paramBypass"
        mixControl = 8,          ///< a "mix" parameter; without it the output is fully wet
        allFeatures = 15
    };

    /** One channel's level detector and the static curve it applies. */
    struct Detector
    {
        double sampleRate = 44100.0;
        float peakLevel = 0.0f;    // the peak follower's output
        float gainEnvelope = 1.0f; // the smoothed linear gain
        float attackCoefficient = 0.0f, releaseCoefficient = 0.0f, pfReleaseCoefficient = 0.0f;
        float thresholdLinear = 1.0f, inverseThresholdLinear = 1.0f;
        float ratio = 1.0f, inverseRatio = 1.0f;
        float thresholdDb = 0.0f, kneeDb = 0.0f;
        float kneeLowLinear = 1.0f, kneeHighLinear = 1.0f;
    };

    explicit Compressor (int features = allFeatures);
    ~Compressor() override;

    /** The static curve: the linear gain for a detected linear level (1 below the knee, the
        full ratio above it, a quadratic transition in dB inside it). A NaN level gives 1. */
    static float getGainForLevel (const Detector& detector, float level) noexcept;

    /** A copy of a channel's detector (0 or 1) with its curve and times taken from the
        parameters as they are now. */
    Detector getDetector (int channel) const;

    /** A detector holding only the static curve of the parameters as they are now (no level
        history, no timing): what `getGainForLevel` needs to draw the curve. It reads parameter
        values alone, so any thread may call it while audio runs, without the owner's lock. */
    Detector getStaticCurve() const noexcept;

    int getFeatures() const noexcept { return features; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    /** Restarts both detectors (no peak, unity gain) and snaps make-up gain and mix. */
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    /** A `CompressorView` of this compressor. */
    std::unique_ptr<juce::Component> createView() override;

    /** False: the gain-reduction output shows no reduction while bypassed. */
    bool passesWhileBypassed() const override { return false; }

    juce::String getInputChannelsName (int firstChannel) const override;
    juce::String getOutputChannelsName (int firstChannel) const override;

    /** The compressor's own "bypass" switch, or null without that feature. */
    juce::AudioParameterBool* getOwnBypassParameter() noexcept { return ownBypassParameter; }
    /** "sidechainDebug", or null without side-chain detection. */
    juce::AudioParameterBool* getSidechainDebugParameter() noexcept { return sidechainDebugParameter; }
    juce::AudioParameterFloat& getAttackParameter() noexcept { return *attackParameter; }
    juce::AudioParameterFloat& getReleaseParameter() noexcept { return *releaseParameter; }
    juce::AudioParameterFloat& getPeakFollowerReleaseParameter() noexcept { return *pfReleaseParameter; }
    juce::AudioParameterFloat& getThresholdParameter() noexcept { return *thresholdParameter; }
    juce::AudioParameterFloat& getRatioParameter() noexcept { return *ratioParameter; }
    juce::AudioParameterFloat& getKneeParameter() noexcept { return *kneeParameter; }
    juce::AudioParameterFloat& getGainParameter() noexcept { return *gainParameter; }
    /** "mix", or null without that feature. */
    juce::AudioParameterFloat* getMixParameter() noexcept { return mixParameter; }

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** The main signal passes; the gain-reduction output shows no reduction. */
    void processWhileBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** The bypass fade mixes the main channels only; the gain-reduction output stays exact. */
    int getNumCrossfadedChannels (int numChannels) const override;

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    bool has (Feature feature) const noexcept { return (features & feature) != 0; }
    bool isOwnBypassOn() const noexcept;
    float makeupGainTarget() const noexcept;
    float mixTarget() const noexcept;
    void updateCurve (Detector& detector) const noexcept;
    void writeNoReduction (juce::AudioBuffer<float>& buffer) const noexcept;

    juce::AudioParameterBool* ownBypassParameter = nullptr;
    juce::AudioParameterBool* sidechainDebugParameter = nullptr;
    juce::AudioParameterFloat* attackParameter = nullptr;
    juce::AudioParameterFloat* releaseParameter = nullptr;
    juce::AudioParameterFloat* pfReleaseParameter = nullptr;
    juce::AudioParameterFloat* thresholdParameter = nullptr;
    juce::AudioParameterFloat* ratioParameter = nullptr;
    juce::AudioParameterFloat* kneeParameter = nullptr;
    juce::AudioParameterFloat* gainParameter = nullptr;
    juce::AudioParameterFloat* mixParameter = nullptr;
    /** The parameter values and rate the detectors' curves were last worked out for. */
    struct CurveSettings
    {
        float attack = -1.0f, release = 0.0f, peakRelease = 0.0f, threshold = 0.0f, ratio = 0.0f, knee = 0.0f;
        double sampleRate = 0.0;
        bool operator== (const CurveSettings& o) const noexcept
        {
            return attack == o.attack && release == o.release && peakRelease == o.peakRelease && threshold == o.threshold
                   && ratio == o.ratio && knee == o.knee && sampleRate == o.sampleRate;
        }
    };

    double sampleRate = 44100.0;
    CurveSettings curveSettings;
    const int features;
    Ramp makeupGain, mix;
    Detector detectors[2];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Compressor)
};
} // namespace lyfx
