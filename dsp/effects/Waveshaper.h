#pragma once

#include "dsp/core/ProcessorWithBypass.h"

namespace lyfx
{
/** Static saturation for a stereo signal: a pre-gain, one of four transfer curves whose
    hardness the "shape" control sets, a post-gain and a wet/dry mix. The gains, the shape and
    the mix glide over 10 ms; the curve type switches at the next block. */
class Waveshaper : public ProcessorWithBypass
{
public:
    /** The transfer curves, in the order of the "type" choice. */
    enum class Type
    {
        off,
        hardClip,
        cubic,
        arctan,
        tanh
    };

    Waveshaper();
    ~Waveshaper() override;

    /** The curve for an input that already carries the pre-gain. `shape` is clamped to 0..1;
        "Off" passes the input. The developer view draws the same function. */
    static float transfer (Type type, float shape, float input) noexcept;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    /** Snaps every ramp to its parameter. */
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    /** A `WaveshaperView` of this waveshaper. */
    std::unique_ptr<juce::Component> createView() override;

    /** The curve type the "type" choice selects now. */
    Type getType() const noexcept;

    juce::AudioParameterChoice& getTypeParameter() noexcept { return *typeParameter; }
    juce::AudioParameterFloat& getPreGainParameter() noexcept { return *preGainParameter; }
    juce::AudioParameterFloat& getShapeParameter() noexcept { return *shapeParameter; }
    juce::AudioParameterFloat& getPostGainParameter() noexcept { return *postGainParameter; }
    juce::AudioParameterFloat& getWetMixParameter() noexcept { return *wetMixParameter; }

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    template <Type type>
    void shapeBlock (float* const* channels, int numChannels, int numSamples) noexcept;

    juce::AudioParameterChoice* typeParameter = nullptr;
    juce::AudioParameterFloat* preGainParameter = nullptr;
    juce::AudioParameterFloat* shapeParameter = nullptr;
    juce::AudioParameterFloat* postGainParameter = nullptr;
    juce::AudioParameterFloat* wetMixParameter = nullptr;
    double sampleRate = 44100.0;
    Ramp preGainRamp, shapeRamp, postGainRamp, wetMixRamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Waveshaper)
};
} // namespace lyfx
