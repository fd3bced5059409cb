#pragma once

#include "dsp/core/ProcessorWithBypass.h"
#include "dsp/effects/LagrangeRing.h"
#include "dsp/effects/SinePhasor.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace lyfx
{
/** A three-voice stereo chorus. Each voice is a delay tap swept by its own sine LFO between
    "delay" and "delay" + "depth" milliseconds; the right channel's LFOs run "stereoPhase"
    degrees ahead of the left's. The output is the sum of the three taps, without the dry
    signal, times "outputGain". */
class Chorus : public ProcessorWithBypass
{
public:
    static constexpr int numVoices = 3;

    Chorus();
    ~Chorus() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    juce::AudioParameterFloat* delayParameter = nullptr;
    juce::AudioParameterFloat* depthParameter = nullptr;
    juce::AudioParameterFloat* stereoPhaseParameter = nullptr;
    std::array<juce::AudioParameterFloat*, numVoices> lfoFrequencyParameters {};
    juce::AudioParameterFloat* outputGainParameter = nullptr;

    double sampleRate = 44100.0;
    int longestBlock = 1;
    LagrangeRing delayBuffer;
    std::array<SinePhasor, numVoices> lfos {};
    float stereoPhase = 0.0f;
    double offsetSin = 0.0, offsetCos = 1.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chorus)
};
} // namespace lyfx
