#pragma once

#include "dsp/core/Processor.h"

namespace lyfx
{
/** Base of effect nodes that can be switched off on their own. It owns the "paramBypass"
    switch and turns it into a 10 ms linear cross-fade between the effect's output and the
    unprocessed input. The effect is processed only while it is audible, and it gets one
    `resetAfterBypass` call before it is heard again after a fully bypassed stretch.
    Subclasses implement `processActive` instead of `processBlock`. */
class ProcessorWithBypass : public Processor,
                            public juce::AudioProcessorParameter::Listener
{
public:
    /** Creates the processor with its buses and the "paramBypass" switch. */
    ProcessorWithBypass (int numInputBuses, int numOutputBuses);
    ~ProcessorWithBypass() override;

    /** Sizes the ramp and the dry buffer and snaps the ramp to the switch. Subclasses call it
        first from their own `prepareToPlay`. */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;

    /** Runs the effect, the bypass fade or nothing, depending on the switch and the ramp. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) final;
    using Processor::processBlock;

    /** Reacts to "paramBypass"; subclasses that listen to more parameters call it first. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Whether a fully bypassed block leaves the channels as they are (true unless the subclass
        overrides `processWhileBypassed`, and then this too). Not for the audio thread. */
    virtual bool passesWhileBypassed() const { return true; }

    /** For a node that `passesWhileBypassed`: when the switch is fully on, counts the block as
        bypassed (as `processBlock` would) and returns true, so the caller may leave the block
        alone; otherwise returns false and the caller processes it. Inside the owner's lock
        (audio thread). */
    bool skipsBypassedBlock() noexcept
    {
        if (bypassRamp.isSmoothing() || ! juce::approximatelyEqual (bypassRamp.getCurrentValue(), 1.0f))
            return false;
        wasBypassed = true;
        return true;
    }

    /** The switch that bypasses the effect: "paramBypass", unless a subclass put another
        switch in its place. */
    juce::AudioParameterBool& getBypassParameter() noexcept { return *bypassParam; }

protected:
    /** Puts `replacement`, a switch of this processor, in the place of "paramBypass", which
        then controls nothing. Call it from the subclass's constructor. */
    void useAsBypassParameter (juce::AudioParameterBool& replacement);
    /** How many leading channels the bypass cross-fade mixes with the unprocessed input; the
        channels after them keep what `processActive` wrote. All channels unless overridden. */
    virtual int getNumCrossfadedChannels (int numChannels) const { return numChannels; }
    /** Called once before the first audible block after a fully bypassed stretch. */
    virtual void resetAfterBypass() { reset(); }
    /** The effect's own block processing, in place. */
    virtual void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    /** Called instead of `processActive` while fully bypassed; the input passes unchanged. A
        subclass that overrides it also overrides `passesWhileBypassed`. */
    virtual void processWhileBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

private:
    float bypassTarget() const noexcept { return static_cast<const juce::AudioProcessorParameter&> (*bypassParam).getValue() >= 0.5f ? 1.0f : 0.0f; }

    juce::AudioParameterBool* bypassParam = nullptr;
    bool prepared = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassRamp; // 0 audible, 1 bypassed
    juce::AudioBuffer<float> dryBuffer;
    bool wasBypassed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorWithBypass)
};
} // namespace lyfx
