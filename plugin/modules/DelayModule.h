#pragma once

#include "dsp/core/Graph.h"
#include "dsp/core/SimpleNodes.h"
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Delay.h"
#include "dsp/effects/Downsampler.h"
#include "dsp/effects/IIRFilter.h"
#include "dsp/effects/Phaser.h"
#include "dsp/effects/PitchShifter.h"
#include "dsp/effects/Reverser.h"
#include "dsp/effects/Waveshaper.h"
#include "plugin/processor/QueltAudioProcessor.h"

#include <atomic>

/** The delay path: a forward echo ("delay") and a reversed one ("reverser") feeding an effects
    chain ("delayFXGraph": saturation, post filters, three equaliser bands, chorus, phaser,
    downsampler and the pitch-shift widener), then "delayGain". The module turns the rate,
    ping-pong and cutoff parameters into node parameters; which effects run, their settings and
    the mappings of "delayFeedback" and the cutoffs come from the delay mode's background
    preset. Parameter reactions run on the thread that changed the parameter (the audio thread
    for automation), take the processor lock and allocate nothing.

    The two cutoffs never cross: when one is moved past the other, the other filter node
    follows at once, and the other host parameter is dragged along on the message thread
    through `getCutoffDragSignal`, which the processor relays (writing it from inside the first
    parameter's notification would hold two parameter listener locks in an order another
    thread can reverse). */
class DelayModule : public juce::AudioProcessorParameter::Listener
{
public:
    /** Number of note values of "delayRateSync". */
    static constexpr int numNoteValues = 14;

    DelayModule() = default;
    ~DelayModule() override;

    /** Builds the note values, then adds the eight delay parameters in their order and listens
        to all but "delayFeedback"; "delayFeedback" and the two cutoffs become mappable. */
    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    /** Creates "DelayModule.graph" and sets its nodes from the current parameter values; the
        edition adds it to the root graph. */
    std::unique_ptr<lyfx::Graph> buildGraph();

    /** Writes the node parameters that depend on the changed parameter (value not used). */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** The note-value texts of "delayRateSync" ("1/16t" ... "2/1"), in choice order. */
    const juce::StringArray& getRateNames() const noexcept { return rateNames; }
    /** The length of each note value in sixteenth notes, in choice order. */
    const juce::Array<float>& getRateValues() const noexcept { return rateValues; }
    /** The parameters that mapping expressions may read. */
    const juce::Array<juce::RangedAudioParameter*>& getMappableParameters() const noexcept { return mappableParameters; }
    /** Raised when a cutoff passed the other; the processor relays it to the message thread. */
    QueltAudioProcessor::Signal& getCutoffDragSignal() noexcept { return cutoffDrag; }

    lyfx::Graph* getGraph() const noexcept { return graph; }
    lyfx::Delay* getDelay() const noexcept { return delay; }
    lyfx::Reverser* getReverser() const noexcept { return reverser; }
    lyfx::Gain* getForwardGain() const noexcept { return forwardGain; }
    lyfx::Gain* getReverseGain() const noexcept { return reverseGain; }
    lyfx::Graph* getEffectsGraph() const noexcept { return effectsGraph; }
    lyfx::IIRFilter* getPostLowPass() const noexcept { return postLowPass; }
    lyfx::IIRFilter* getPostHighPass() const noexcept { return postHighPass; }
    lyfx::Gain* getDelayGain() const noexcept { return delayGain; }

    juce::AudioParameterChoice* getRateSyncParameter() const noexcept { return rateSync; }
    juce::AudioParameterFloat* getRateMsParameter() const noexcept { return rateMs; }
    juce::AudioParameterFloat* getRateBpmParameter() const noexcept { return rateBpm; }
    juce::AudioParameterChoice* getRateTypeParameter() const noexcept { return rateType; }
    juce::AudioParameterFloat* getFeedbackParameter() const noexcept { return feedback; }
    juce::AudioParameterBool* getPingPongParameter() const noexcept { return pingPong; }
    juce::AudioParameterFloat* getLowPassCutoffParameter() const noexcept { return lowPassCutoff; }
    juce::AudioParameterFloat* getHighPassCutoffParameter() const noexcept { return highPassCutoff; }

private:
    /** Drags the host parameter of the cutoff that was passed (message thread). */
    void dragCutoffs();
    /** Sets both post filters from the two cutoffs, keeping them from crossing. */
    void updatePostFilters();
    void buildNoteValues();
    void buildWidener();
    void buildEffects();
    /** The parameters the module listens to. */
    juce::Array<juce::AudioProcessorParameter*> listenedParameters() const;

    lyfx::Graph* graph = nullptr;
    lyfx::Reverser* reverser = nullptr;
    lyfx::Delay* delay = nullptr;
    lyfx::Gain* forwardGain = nullptr;
    lyfx::Gain* reverseGain = nullptr;
    lyfx::Graph* effectsGraph = nullptr;
    lyfx::Waveshaper* saturation = nullptr;
    lyfx::IIRFilter* postLowPass = nullptr;
    lyfx::IIRFilter* postHighPass = nullptr;
    lyfx::IIRFilter* equaliserBands[3] {};
    lyfx::Chorus* chorus = nullptr;
    lyfx::Phaser* phaser = nullptr;
    lyfx::Downsampler* downsampler = nullptr;
    lyfx::Graph* widenerGraph = nullptr;
    lyfx::PitchShifter* widenerPitch1 = nullptr;
    lyfx::PitchShifter* widenerPitch2 = nullptr;
    lyfx::StereoGain* widenerGain1 = nullptr;
    lyfx::StereoGain* widenerGain2 = nullptr;
    lyfx::IIRFilter* widenerLowPass = nullptr;
    lyfx::Gain* widenerLevel = nullptr;
    lyfx::Gain* delayGain = nullptr;

    juce::AudioParameterChoice* rateSync = nullptr;
    juce::AudioParameterFloat* rateMs = nullptr;
    juce::AudioParameterFloat* rateBpm = nullptr;
    juce::AudioParameterChoice* rateType = nullptr;
    juce::AudioParameterFloat* feedback = nullptr;
    juce::AudioParameterBool* pingPong = nullptr;
    juce::AudioParameterFloat* lowPassCutoff = nullptr;
    juce::AudioParameterFloat* highPassCutoff = nullptr;
    juce::Array<juce::RangedAudioParameter*> mappableParameters;
    juce::StringArray rateNames;
    juce::Array<float> rateValues;
    std::atomic<bool> lowPassMovedLast { true }; // which cutoff the drag follows
    QueltAudioProcessor::Signal cutoffDrag { [this] { dragCutoffs(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayModule)
};
