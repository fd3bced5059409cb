#pragma once

#include "dsp/core/CrossfadeStack.h"
#include "dsp/core/ProcessorWithBypass.h"
#include "dsp/effects/EchoTime.h"
#include "dsp/effects/IIRFilter.h"

namespace lyfx
{
/** The stereo echo of the delay path: a tempo-syncable delay (note values at the host tempo
    or a custom tempo, or milliseconds) with feedback, optional ping-pong and a high-pass and a
    low-pass filter inside the feedback path. It outputs the echoes only. The filters are
    children named after the node ("<name>.hpf", "<name>.lpf"), so configurations can address
    them. A change of the delay time moves the echo tap by a 10 ms cross-fade, not a glide. */
class Delay : public ProcessorWithBypass
{
public:
    Delay();
    ~Delay() override;

    void setName (const juce::String& newName) override;
    juce::Array<Processor*> getChildren() override { return { &hpf, &lpf }; }
    /** Forwards the position to the filters and takes the host tempo from it. */
    void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info) override;
    bool readsHostPosition() override { return true; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** The feedback filters: "<name>.hpf" (high-pass Butterworth) and "<name>.lpf" (low-pass Butterworth). */
    IIRFilter& getHighPassFilter() noexcept { return hpf; }
    IIRFilter& getLowPassFilter() noexcept { return lpf; }
    /** The four delay-time parameters and the feedback, ping-pong and right-gain parameters. */
    const EchoTimeParameters& getTimeParameters() const noexcept { return time; }
    juce::AudioParameterFloat& getFeedbackParameter() noexcept { return *feedbackParameter; }
    juce::AudioParameterBool& getPingPongParameter() noexcept { return *pingPongParameter; }
    juce::AudioParameterFloat& getRightGainParameter() noexcept { return *rightGainParameter; }

    /** The tempo note values are counted at: the host's last tempo or the custom one. */
    double getTempo() const;
    /** The delay in samples that the current settings ask for, after limiting. */
    float getDelaySamples() const;
    /** Echo taps running now (more than one while a change fades). */
    int getNumActiveVersions() const
    {
        const ScopedOwnerLock lock (*this);
        return stack.getNumVersions();
    }

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    /** One echo tap: reads both channels of the echo buffer at its delay, whose
        interpolation is worked out once when the tap is made. */
    struct Tap
    {
        Delay* owner = nullptr;
        float delaySamples = 1.0f;
        LagrangeRing::Tap read;

        void processSample (float& left, float& right) const
        {
            left = owner->delayBuffer.read (0, read);
            right = owner->delayBuffer.read (1, read);
        }
    };

    /** The delay in samples for the current settings; the custom-tempo mode stores its tempo. */
    float delaySamplesAt (double& currentTempo) const;

    EchoTimeParameters time;
    juce::AudioParameterFloat* feedbackParameter = nullptr;
    juce::AudioParameterBool* pingPongParameter = nullptr;
    juce::AudioParameterFloat* rightGainParameter = nullptr;
    IIRFilter hpf { (int) IIRFilterType::highPassButterworth };
    IIRFilter lpf { (int) IIRFilterType::lowPassButterworth };
    double sampleRate = 44100.0;
    EchoBuffer delayBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> feedback, rightGain, pingPong;
    CrossfadeStack<Tap> stack { 0.01 };
    double tempo = 120.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Delay)
};
} // namespace lyfx
