#pragma once

#include "dsp/core/Processor.h"

namespace lyfx
{
/** The length of the gain ramps of the simple nodes, in seconds. */
inline constexpr double simpleNodeRampSeconds = 0.01;

/** One smoothed gain for a stereo signal, optionally switchable to unity by a "bypass"
    parameter. A parameter change glides to the new gain over 10 ms. */
class Gain : public Processor,
             private juce::AudioProcessorParameter::Listener
{
public:
    /** Flag bit that adds the "bypass" parameter in front of "gain". */
    static constexpr int withBypassFlag = 1;

    /** A gain from minGain to maxGain (linear factors) starting at defaultGain. */
    Gain (float minGain, float maxGain, float defaultGain, int flags);
    /** A gain from silence to +24 dB starting at unity, with or without "bypass". */
    explicit Gain (bool withBypass = false);
    ~Gain() override;

    juce::AudioParameterFloat& getGainParam() const noexcept { return *gainParam; }
    /** The "bypass" parameter, or null when the node was built without it. */
    juce::AudioParameterBool* getBypassParam() const noexcept { return bypassParam; }

    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** False: an unconnected gain scales silence into nowhere. */
    bool actsWithoutConnections() const override { return false; }
    bool onlyScalesChannels() const override { return true; }
    /** Every channel takes the gain, unless it is still gliding. */
    bool takeSteadyChannelGains (float* gains, int numChannels, int numSamples) noexcept override;
    /** `takeSteadyChannelGains` for one factor, without a virtual call: the gain every channel
        takes, or false while it glides. Audio thread. */
    bool getSteadyGain (float& gain) const noexcept
    {
        const ScopedOwnerLock lock (*this);
        if (gainRamp.isSmoothing())
            return false;
        gain = gainRamp.getTargetValue();
        return true;
    }

private:
    float gainTarget() const noexcept;
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterFloat* gainParam = nullptr;
    double sampleRate = 0.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainRamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Gain)
};

/** Separate smoothed gains for the left ("gain0") and right ("gain1") channel. */
class StereoGain : public Processor,
                   private juce::AudioProcessorParameter::Listener
{
public:
    StereoGain();
    ~StereoGain() override;

    /** The gain parameter of channel 0 (left) or 1 (right). */
    juce::AudioParameterFloat& getGainParam (int channel) const noexcept { return *gainParams[channel == 0 ? 0 : 1]; }

    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool onlyScalesChannels() const override { return true; }
    /** The two channels take their gains, unless one is still gliding. */
    bool takeSteadyChannelGains (float* gains, int numChannels, int numSamples) noexcept override;

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    juce::AudioParameterFloat* gainParams[2] {};
    double sampleRate = 0.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainRamps[2];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoGain)
};

/** A smoothed cross-fade between a dry stereo input (bus 0) and a wet one (bus 1). */
class DryWetMixer : public Processor,
                    private juce::AudioProcessorParameter::Listener
{
public:
    DryWetMixer();
    ~DryWetMixer() override;

    juce::AudioParameterFloat& getWetMixParam() const noexcept { return *wetMixParam; }

    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    juce::AudioParameterFloat* wetMixParam = nullptr;
    double sampleRate = 0.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DryWetMixer)
};

/** Flips the polarity of every channel. */
class PhaseInverter : public Processor
{
public:
    PhaseInverter() : Processor (1, 1) {}

    void prepareToPlay (double, int) override {}
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
};
} // namespace lyfx
