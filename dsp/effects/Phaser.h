#pragma once

#include "dsp/core/ProcessorWithBypass.h"
#include "dsp/effects/SinePhasor.h"

#include <array>

namespace lyfx
{
/** A stereo phaser: a chain of up to 32 first-order all-pass stages per channel whose common
    cutoff one sine LFO sweeps between "minCutoff" and "maxCutoff" on a logarithmic scale,
    with feedback from the chain's output to its input. The right channel's LFO runs
    "stereoPhase" degrees ahead. The output is the all-pass chain alone, without dry signal. */
class Phaser : public ProcessorWithBypass
{
public:
    static constexpr int maximumStages = 32;
    /** Cutoffs stay below this fraction of the sample rate, where the all-pass stays stable. */
    static constexpr float highestCutoffRatio = 0.49f;

    Phaser();

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    juce::AudioParameterFloat* lfoFrequencyParameter = nullptr;
    juce::AudioParameterFloat* minCutoffParameter = nullptr;
    juce::AudioParameterFloat* maxCutoffParameter = nullptr;
    juce::AudioParameterFloat* stereoPhaseParameter = nullptr;
    juce::AudioParameterInt* numStagesParameter = nullptr;
    juce::AudioParameterFloat* feedbackParameter = nullptr;

    double sampleRate = 44100.0;
    // Per stage, the left and the right channel's state side by side.
    alignas (16) std::array<std::array<float, 2>, maximumStages> stageStates {};
    SinePhasor lfo;
    float stereoPhase = 0.0f;
    double offsetSin = 0.0, offsetCos = 1.0;
    float sweepMinCutoff = -1.0f, sweepMaxCutoff = -1.0f; // the cutoffs `lnMin` and `halfSpan` belong to
    float lnMin = 0.0f, halfSpan = 0.0f;
    std::array<float, 2> lastOutput {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Phaser)
};
} // namespace lyfx
