#pragma once

#include "dsp/core/CrossfadeStack.h"
#include "dsp/core/Processor.h"

#include <vector>

namespace lyfx
{
/** Delays a stereo signal by a whole number of samples set in milliseconds ("delayTime"),
    without feedback or dry signal. A change of the delay cross-fades from the old tap to the
    new one over "crossfadeTime", so it never clicks and never bends the pitch. */
class DelayLine : public Processor,
                  public juce::AudioProcessorParameter::Listener
{
public:
    /** A delay line whose "delayTime" reaches `maxDelayMs`. */
    explicit DelayLine (float maxDelayMs);
    ~DelayLine() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using Processor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** "delayTime" (ms) and "crossfadeTime" (ms). */
    juce::AudioParameterFloat& getDelayTimeParameter() noexcept { return *delayTimeParameter; }
    juce::AudioParameterFloat& getCrossfadeTimeParameter() noexcept { return *crossfadeTimeParameter; }

    /** Samples each channel's ring holds (0 before the first prepare). */
    int getRingLength() const noexcept { return rings[0].length; }
    /** Taps running now (more than one while a change fades). */
    int getNumActiveVersions() const
    {
        const ScopedOwnerLock lock (*this);
        return stack.getNumVersions();
    }

private:
    struct Ring
    {
        std::vector<float> data;
        int writePosition = 0;
        int length = 0;
    };

    /** One delay setting: reads both rings at its delay. */
    struct Tap
    {
        const DelayLine* owner = nullptr;
        float delayMs = 0.0f;
        int delaySamples = 0;

        void prepare (const juce::dsp::ProcessSpec& spec);
        void process (const float* const* input, float* const* output, int numSamples) const;
    };

    juce::AudioParameterFloat* delayTimeParameter = nullptr;
    juce::AudioParameterFloat* crossfadeTimeParameter = nullptr;
    float maxDelay = 0.0f;
    double sampleRate = 44100.0;
    std::array<Ring, 2> rings;
    CrossfadeStack<Tap> stack { 0.01 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayLine)
};
} // namespace lyfx
