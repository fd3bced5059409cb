#pragma once

#include "dsp/core/CrossfadeStack.h"
#include "dsp/core/Processor.h"
#include "dsp/effects/IIRCascade.h"

#include <optional>

namespace lyfx
{
/** The equaliser and tone filter: a stereo cascade of IIR sections for one of seven types
    (peak, low and high pass with Q, Butterworth low and high pass, low and high shelf). Every
    parameter change designs a new cascade, and the old and new cascades are cross-faded so a
    moving cutoff never clicks. It runs as a graph node (block processing) or as a member that
    another processor feeds one stereo frame at a time (`processStereoSample`). Its own
    "bypass" fades over 50 ms. A change message goes out after every new design. */
class IIRFilter : public Processor,
                  public juce::AudioProcessorParameter::Listener,
                  public juce::ChangeBroadcaster,
                  private juce::AsyncUpdater
{
public:
    /** The names of the seven types, by id. */
    static const juce::StringArray& getTypeNames();

    /** A filter offering all seven types. */
    IIRFilter();
    /** A filter of one type, without a "type" parameter. */
    explicit IIRFilter (int type);
    /** A filter offering the given types, in the given order. */
    explicit IIRFilter (const juce::Array<int>& types);
    ~IIRFilter() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using Processor::processBlock;
    void reset() override;

    /** A fully bypassed filter's block leaves the channels alone, so a graph may skip it. */
    bool canSkipOwnBypassedBlocks() const override { return true; }
    bool skipsOwnBypassedBlock() noexcept override { return ! bypassRamp.isSmoothing() && bypassParameter->get(); }

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** Designs the cascade for the current settings and fades to it. */
    void updateCoefficients();
    /** Enables exactly the parameters that the current type uses. */
    void updateParameterFlags();
    /** Filters one stereo frame in place. */
    void processStereoSample (float& left, float& right);

    /** Holds the filter's locks for a run of frames, so a processor that feeds the filter one
        frame at a time within its block pays for the locks once per block (and for the
        cascades' lock not at all while the filter is fully switched out). */
    class FrameProcessor
    {
    public:
        explicit FrameProcessor (IIRFilter& filterToUse);

        /** Filters one stereo frame in place, as `IIRFilter::processStereoSample` does. */
        void processStereoSample (float& left, float& right);

        /** True when the whole run filters with one cascade or passes frames unchanged (no fade
            of any kind); `getSteadyCascade` then gives the cascade, or null for passing. */
        bool isSteady() const noexcept { return passThrough || steadyCascade != nullptr; }
        IIRCascade* getSteadyCascade() const noexcept { return steadyCascade; }

    private:
        IIRFilter& filter;
        const ScopedOwnerLock ownerLock;
        std::optional<CrossfadeStack<IIRCascade>::ScopedFrames> frames; // the stack's lock, unless passing
        bool passThrough = false;           // fully bypassed for the whole run
        IIRCascade* steadyCascade = nullptr; // the one cascade, when nothing fades
        JUCE_DECLARE_NON_COPYABLE (FrameProcessor)
    };

    /** The type currently selected. */
    IIRFilterType getCurrentType() const;
    /** The most recently designed cascade (a copy). */
    IIRCascade getCurrentCascade() const;
    /** The magnitude response (linear) of the current design at a frequency in Hz. */
    double getMagnitudeForFrequency (double frequency) const;
    /** Cascades running now (more than one while a change fades). */
    int getNumActiveVersions() const
    {
        const ScopedOwnerLock lock (*this);
        return stack.getNumVersions();
    }

    /** The type ids this filter offers, in choice order. */
    const juce::Array<int>& getAllowedTypes() const noexcept { return allowedTypes; }
    /** The filter's parameters; slope, Q, gain and type are null where no offered type uses them. */
    juce::AudioParameterBool& getBypassParameter() noexcept { return *bypassParameter; }
    juce::AudioParameterChoice* getTypeParameter() noexcept { return typeParameter; }
    juce::AudioParameterFloat& getCutoffParameter() noexcept { return *cutoffParameter; }
    juce::AudioParameterFloat* getSlopeParameter() noexcept { return slopeParameter; }
    juce::AudioParameterFloat* getQParameter() noexcept { return qParameter; }
    juce::AudioParameterFloat* getGainParameter() noexcept { return gainParameter; }
    juce::AudioParameterFloat& getCrossFadeTimeParameter() noexcept { return *crossFadeTimeParameter; }

private:
    void createParameters();
    void handleAsyncUpdate() override;
    float bypassRampTarget() const noexcept { return bypassParameter->get() ? 0.0f : 1.0f; }
    void snapBypassRamp();

    juce::AudioBuffer<float> dryCopy;
    juce::AudioParameterBool* bypassParameter = nullptr;
    juce::AudioParameterChoice* typeParameter = nullptr;
    juce::AudioParameterFloat* cutoffParameter = nullptr;
    juce::AudioParameterFloat* slopeParameter = nullptr;
    juce::AudioParameterFloat* qParameter = nullptr;
    juce::AudioParameterFloat* gainParameter = nullptr;
    juce::AudioParameterFloat* crossFadeTimeParameter = nullptr;
    double sampleRate = 44100.0;
    juce::Array<int> allowedTypes;
    juce::dsp::ProcessSpec spec { 44100.0, 0, 2 };
    CrossfadeStack<IIRCascade> stack { 0.01 };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassRamp; // 1 filtering, 0 bypassed

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IIRFilter)
};

inline void IIRFilter::FrameProcessor::processStereoSample (float& left, float& right)
{
    if (passThrough)
        return;
    if (steadyCascade != nullptr)
    {
        steadyCascade->processSample (left, right);
        return;
    }

    auto& ramp = filter.bypassRamp;
    const auto ramping = ramp.isSmoothing();

    if (! ramping && filter.bypassParameter->get())
        return;

    const auto inLeft = left, inRight = right;
    frames->processSample (left, right);

    if (ramping)
    {
        const auto w = ramp.getNextValue();
        left = w * left + (1.0f - w) * inLeft;
        right = w * right + (1.0f - w) * inRight;
    }
}
} // namespace lyfx
