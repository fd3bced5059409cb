#pragma once

#include "dsp/core/Processor.h"

#include <vector>

namespace lyfx
{
/** A pass-through node that measures the level of its two channels (peak or RMS, with attack,
    hold and release) and maps it to a display position on a linear, decibel or custom scale.
    The audio thread measures; the editor polls `getDisplayLevel` from the message thread. Both
    run under the owner's lock, and the poll does constant work, so it never holds the audio
    thread up for long. While no audio arrives the levels keep falling at the release rate. */
class VolumeMeter : public Processor,
                    public juce::AudioProcessorParameter::Listener
{
public:
    /** One point of a custom scale: a level in dB and the display position (0..1) it takes. */
    struct CurvePoint
    {
        float decibels = 0.0f;
        float position = 0.0f;
    };

    /** What the meter measures. */
    enum MeterType
    {
        samples = 0,          ///< the samples as they are, with a range up to +24 dB
        wideRangeSamples = 1, ///< the samples, with a range up to +100 dB (gain-reduction signals)
        reciprocals = 2       ///< 1 / s of every sample s, with the wide range
    };

    enum CalculationMode { peak = 0, rms = 1 };
    enum ScaleMode { linearScale = 0, decibelScale = 1, customScale = 2 };

    /** The millisecond counter that times the idle decay. */
    using MillisecondClock = juce::uint32 (*)();

    /** A meter of one of the `MeterType`s; a custom curve (ascending in dB and in position)
        adds the custom scale and makes it the default. */
    explicit VolumeMeter (int meterType = samples, std::vector<CurvePoint> customCurve = {});
    ~VolumeMeter() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    /** Measures the block; the audio passes unchanged. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using Processor::processBlock;
    /** Clears the levels and the RMS windows. */
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    /** A `VolumeMeterEditor` of this meter: both channels' bars. */
    std::unique_ptr<juce::Component> createView() override;

    /** The display position (0..1) of a channel's level (channel 0 or 1; others read 0).
        When no block came for more than 100 ms, the levels first fall as the release would
        have let them fall since then. Safe to call from any thread while audio runs. */
    float getDisplayLevel (int channel);
    /** The display position (0..1) of a level on the current scale. */
    float levelToDisplay (float level) const;
    /** The level shown at a display position (0..1). */
    float displayToLevel (float position) const;
    /** True when the display minimum is not below the maximum; such a scale shows 0. */
    bool hasInvalidRange() const;

    int getMeterType() const noexcept { return meterType; }
    const std::vector<CurvePoint>& getCustomCurve() const noexcept { return customCurve; }

    /** Replaces the millisecond counter (the process-wide one by default) and restarts the
        measurement, since times of the old counter mean nothing to the new one. */
    void setMillisecondClock (MillisecondClock clock);

    juce::AudioParameterBool& getShowMarkersParameter() noexcept { return *showMarkersParameter; }
    juce::AudioParameterChoice& getCalculationParameter() noexcept { return *calcModeParameter; }
    juce::AudioParameterFloat& getRmsWindowParameter() noexcept { return *rmsWindowParameter; }
    juce::AudioParameterChoice& getScaleParameter() noexcept { return *scaleModeParameter; }
    juce::AudioParameterFloat& getMinimumParameter() noexcept { return *minParameter; }
    juce::AudioParameterFloat& getMaximumParameter() noexcept { return *maxParameter; }
    juce::AudioParameterFloat& getSkewParameter() noexcept { return *skewParameter; }
    juce::AudioParameterFloat& getAttackParameter() noexcept { return *attackParameter; }
    juce::AudioParameterFloat& getHoldParameter() noexcept { return *holdParameter; }
    juce::AudioParameterFloat& getReleaseParameter() noexcept { return *releaseParameter; }

private:
    /** A ring of squared samples with their running sum, for an O(1) moving RMS. */
    struct RmsState
    {
        std::vector<double> squares; // sized once per prepare for the longest window
        double sum = 0.0;
        int writeIndex = 0;
        int counter = 0;
        double pendingError = 0.0; // the last re-sum's correction, not yet reported
        bool errorPending = false;
    };

    /** Measures a run of one channel's samples. */
    template <bool reciprocal, bool rmsMode>
    void measureBlock (int channel, const float* samples, int numSamples) noexcept;
    void updateEnvelope();
    void updateRmsWindow (bool force);
    void updateDisplayMapping();

    juce::AudioParameterBool* showMarkersParameter = nullptr;
    juce::AudioParameterChoice* calcModeParameter = nullptr;
    juce::AudioParameterFloat* rmsWindowParameter = nullptr;
    juce::AudioParameterChoice* scaleModeParameter = nullptr;
    juce::AudioParameterFloat* minParameter = nullptr;
    juce::AudioParameterFloat* maxParameter = nullptr;
    juce::AudioParameterFloat* skewParameter = nullptr;
    juce::AudioParameterFloat* attackParameter = nullptr;
    juce::AudioParameterFloat* holdParameter = nullptr;
    juce::AudioParameterFloat* releaseParameter = nullptr;

    double sampleRate = 44100.0;
    int calcMode = peak;
    int scaleMode = decibelScale;
    const std::vector<CurvePoint> customCurve;
    const int meterType;
    bool rangeInvalid = false;
    juce::NormalisableRange<float> displayRange;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    int holdSamples = 0;
    int holdCounter[2] {};
    float level[2] {};
    juce::uint32 lastProcessTime = 0, lastDecayTime = 0;
    RmsState rmsState[2];
    int rmsWindowSamples = 1;
    MillisecondClock clock = &juce::Time::getApproximateMillisecondCounter;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VolumeMeter)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeMeter)
};
} // namespace lyfx
