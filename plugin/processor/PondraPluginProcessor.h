#pragma once

#include "plugin/modes/ModeManager.h"
#include "plugin/processor/FoldedChange.h"
#include "plugin/modules/DelayModule.h"
#include "plugin/modules/DuckerModule.h"
#include "plugin/modules/InOutGain.h"
#include "plugin/modules/ReverbModule.h"
#include "plugin/processor/QueltAudioProcessor.h"

/** The edition processor of the full edition: input and output gain with meters, the reverb
    and delay paths routed in series or in parallel, the ducker, dry/wet, modes from the mode
    archive and the host tempo.

    Root graph "graph": "inputGain" -> "inputMeter"; a dry branch "dryGain" -> "outputGain"; a
    wet branch through "ReverbModule.graph" and "DelayModule.graph" in the order of
    "paramRoutingMode", through the routing gains into "DuckerModule.graph" (keyed by
    "inputMeter"), then "wetGain" -> "outputGain" -> "outputMeter". The gains of the dry, wet
    and routing nodes and the ducker's compressor are set by the mappings of the archive's
    global and ducker presets, applied at start-up. */
class PondraPluginProcessor : public QueltAudioProcessor
{
public:
    /** Opens the mode archive, or gives null when there is none. */
    using ArchiveOpener = std::function<std::unique_ptr<juce::ZipFile>()>;

    /** The processor over the embedded mode and impulse-response archives. */
    PondraPluginProcessor();
    /** The processor over archives from elsewhere (tests); `openModeArchive` is called in
        the constructor and again while the background presets load. */
    PondraPluginProcessor (ArchiveOpener openModeArchive, ArchiveOpener openImpulseResponses);
    ~PondraPluginProcessor() override;

    const juce::String getName() const override;
    juce::AudioProcessorEditor* createEditor() override;

    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void buildGraph() override;
    void loadGlobalMappings() override;
    void loadBackgroundPresets() override;
    void applyMode (ModeManager* manager, const ModeInfo& mode) override;
    bool isParameterSavedInPreset (int parameterIndex) override;
    bool isParameterLoadedFromPreset (int parameterIndex) override;

    /** Follows the host tempo. */
    void hostPositionRead (const juce::AudioPlayHead::PositionInfo& position) override;

    /** Routing changes go through the mute fade, enables switch node parameters at once,
        tempo-related changes signal the tempo broadcaster. Holds the processor lock. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** Rewires the wet path for the current routing mode (message thread, output muted). */
    void applyRouting();
    /** Mutes, bypasses or passes the module graphs and routing gains as the enables and the
        routing mode ask. */
    void updateRoutingEnables();

    /** Milliseconds of one tempo unit (a sixteenth note) while "reverbPreDelaySync" is on, at
        the custom tempo in "Custom BPM" rate mode and at the host tempo otherwise; 0 while the
        sync is off. */
    float tempoUnitMs() const;

    /** Seconds the output may still ring after the input stops, for the current settings:
        the reverb's pre-delay plus its impulse response or 1.5 decay times, and the echoes of
        the delay until they fall 90 dB; infinite when the delay feeds back without loss.
        Series routings add the two paths' tails, the parallel routing takes the longer. */
    double getTailLengthSeconds() const override;

    //==============================================================================
    InOutGain& getInOutGain() noexcept { return inOutGain; }
    ReverbModule& getReverbModule() noexcept { return reverbModule; }
    DelayModule& getDelayModule() noexcept { return delayModule; }
    DuckerModule& getDuckerModule() noexcept { return duckerModule; }
    ModeManager& getReverbModes() noexcept { return *reverbModes; }
    ModeManager& getDelayModes() noexcept { return *delayModes; }
    /** Signalled on the message thread when anything the tempo unit depends on changes (the
        audio thread raises a relayed signal, which allocates nothing). */
    juce::ChangeBroadcaster& getTempoBroadcaster() noexcept { return tempoBroadcaster; }
    /** The last tempo in BPM that the host reported (120 before any report). */
    double getHostTempo() const noexcept { return hostTempo.load(); }

    juce::AudioParameterFloat* getGlobalMixParameter() const noexcept { return globalMix; }
    juce::AudioParameterBool* getGlobalMixLockParameter() const noexcept { return globalMixLock; }
    juce::AudioParameterBool* getReverbEnableParameter() const noexcept { return reverbEnable; }
    juce::AudioParameterBool* getDelayEnableParameter() const noexcept { return delayEnable; }
    juce::AudioParameterChoice* getRoutingModeParameter() const noexcept { return routingMode; }
    juce::AudioParameterFloat* getBlendParameter() const noexcept { return blend; }
    lyfx::RangedAudioParamMapperSource* getBlendSource() const noexcept { return blendSource; }
    lyfx::Gain* getDryGain() const noexcept { return dryGain; }
    lyfx::Gain* getWetGain() const noexcept { return wetGain; }
    lyfx::Gain* getRoutingGainReverbDelay() const noexcept { return routingGainReverbDelay; }
    lyfx::Gain* getRoutingGainDelayReverb() const noexcept { return routingGainDelayReverb; }
    lyfx::Gain* getRoutingGainParallel() const noexcept { return routingGainParallel; }

    /** The routing modes, in the order of "paramRoutingMode". */
    enum RoutingMode
    {
        reverbThenDelay = 0,
        delayThenReverb = 1,
        parallel = 2
    };

private:
    double reverbTailSeconds() const;
    double delayTailSeconds() const;

    ArchiveOpener openModeArchive;
    ArchiveOpener openImpulseResponses;

    InOutGain inOutGain;
    ReverbModule reverbModule;
    std::unique_ptr<ModeManager> reverbModes;
    juce::ChangeBroadcaster tempoBroadcaster;
    DelayModule delayModule;
    std::unique_ptr<ModeManager> delayModes;
    DuckerModule duckerModule;
    Signal tempoChanged { [this] { tempoBroadcaster.sendChangeMessage(); } };

    juce::AudioParameterFloat* globalMix = nullptr;
    juce::AudioParameterBool* globalMixLock = nullptr;
    juce::AudioParameterBool* reverbEnable = nullptr;
    juce::AudioParameterBool* delayEnable = nullptr;
    juce::AudioParameterChoice* routingMode = nullptr;
    juce::AudioParameterFloat* blend = nullptr;
    lyfx::RangedAudioParamMapperSource* blendSource = nullptr;
    lyfx::Gain* dryGain = nullptr;
    lyfx::Gain* wetGain = nullptr;
    std::atomic<double> hostTempo { 120.0 };
    FoldedChange routingChange { *this, [this] { applyRouting(); } };
    lyfx::Gain* routingGainReverbDelay = nullptr;
    lyfx::Gain* routingGainDelayReverb = nullptr;
    lyfx::Gain* routingGainParallel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PondraPluginProcessor)
};
