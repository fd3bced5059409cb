#pragma once

#include "dsp/core/ProcessorWithBypass.h"
#include "dsp/effects/LagrangeRing.h"

#include <juce_dsp/juce_dsp.h>

#include <limits>

namespace lyfx
{
/** Shifts the pitch of a stereo signal with a moving read head in a delay buffer. The head's
    delay changes by 1 - ratio samples per sample; when it leaves the window of "grainSize"
    times "delay" around the "delay" centre, it jumps back to the window's other edge while the
    old head fades out over "crossFade". The output is the shifted signal only. All settings
    are read at the start of every block. */
class PitchShifter : public ProcessorWithBypass
{
public:
    PitchShifter();

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;

    /** Samples a head cross-fade lasts with the settings of the last block (at least 1). */
    int getFadeLength() const;
    /** Delay of the current read head in samples. */
    float getReadDelay() const;

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    juce::AudioParameterFloat* delayParameter = nullptr;
    juce::AudioParameterInt* shiftCoarseParameter = nullptr;
    juce::AudioParameterFloat* shiftFineParameter = nullptr;
    juce::AudioParameterFloat* grainSizeParameter = nullptr;
    juce::AudioParameterFloat* crossFadeParameter = nullptr;

    double sampleRate = 44100.0;
    LagrangeRing delayBuffer;
    float shiftSemitones = std::numeric_limits<float>::quiet_NaN(); // the shift `shiftStep` belongs to
    float shiftStep = 0.0f; // 1 - ratio: how far the head's delay moves a sample
    bool headStarted = false;
    float readDelay = 0.0f;
    float oldReadDelay = 0.0f;
    bool fading = false;
    int fadeCounter = 0;
    int fadeLength = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchShifter)
};
} // namespace lyfx
