#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <optional>

#include "dsp/core/Graph.h"
#include "dsp/core/ParamMapping.h"
#include "dsp/core/ProcessorOwner.h"
#include "plugin/modes/BackgroundPresetMap.h"
#include "plugin/modes/ModeInfo.h"
#include "plugin/processor/UIPropertiesSource.h"

class ModeManager;
class PresetManager;

/** The plug-in processor base of every edition. It owns the processor lock that every DSP
    node takes, the root graph, the parameter state and the background presets; it resets the
    graph after the host stopped calling it, runs structural changes on the message thread
    behind a mute fade, and reports the graph's latency. Editions add parameters and graph
    content through the virtual operations.

    Lock order, outermost first: the listener lock JUCE holds while a host parameter notifies
    its listeners; the processor lock; the listener locks of node parameters; a mapper's own
    lock. So reactions to host parameters take the processor lock before they write node
    parameters, background presets are applied under it, and nothing that holds the processor
    lock writes a host parameter (such writes are posted to the message thread). */
class QueltAudioProcessor : public juce::AudioProcessor,
                            public juce::AudioProcessorParameter::Listener,
                            public juce::AudioProcessorListener,
                            public UIPropertiesSource,
                            public lyfx::ParamMapperSourceSet,
                            public lyfx::ProcessorOwner,
                            private juce::Timer
{
public:
    /** The states of the mute-fade machine. */
    enum FadeState
    {
        fadeIdle = 0,
        fadingOut = 1,
        silentWaiting = 2,
        silentForLatency = 3,
        fadingIn = 4
    };

    QueltAudioProcessor();
    /** A processor that behaves as it does inside the given host. */
    explicit QueltAudioProcessor (juce::PluginHostType::HostType host);
    ~QueltAudioProcessor() override;

    /** The start-up sequence; called once right after construction. */
    virtual void initialise();
    /** The parameter state as XML: a "PRESET" root with one "PARAM" per parameter. The host
        form ends with a "PRESET" element naming the current preset ("group", "name",
        "modified"); the preset form leaves out parameters not saved in presets. */
    virtual std::unique_ptr<juce::XmlElement> createStateXml (bool forPreset);
    /** Restores parameter values from state XML whatever its root tag. "PRESET" children never
        reach the parameter tree; "PARAM" values that are not finite numbers are ignored, as
        are all but the last entry for one parameter. The preset form keeps parameters not
        loaded from presets as they are; the host form makes the preset it names current. */
    virtual void setStateFromXml (const juce::XmlElement& xml, bool forPreset);
    /** Whether presets store this parameter. Also asked on the audio thread (the preset
        manager's modification check): must neither allocate nor lock. */
    virtual bool isParameterSavedInPreset (int parameterIndex) { return true; }
    /** Whether loading a preset sets this parameter. */
    virtual bool isParameterLoadedFromPreset (int parameterIndex) { return isParameterSavedInPreset (parameterIndex); }
    /** Applies one mode: its background preset (editions add more, such as a reverb network). */
    virtual void applyMode (ModeManager* manager, const ModeInfo& mode);
    /** Adds the edition's parameters to the layout. */
    virtual void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) = 0;
    /** Builds the edition's signal graph inside the root graph. */
    virtual void buildGraph() = 0;
    /** Installs the edition's global mappings. */
    virtual void loadGlobalMappings() {}
    /** Reads the background presets of the resource table into the map (editions add their
        archive's). */
    virtual void loadBackgroundPresets();
    /** Hears the host position of every audio block that has one, before the graph runs
        (audio thread, processor lock held: must neither allocate nor wait). */
    virtual void hostPositionRead (const juce::AudioPlayHead::PositionInfo&) {}

    /** Runs a structural change on the message thread, behind a fade-out when audio flows.
        Safe on the audio thread: it allocates nothing there (a change whose callable fits in
        `std::function`'s own storage, such as a lambda holding one pointer, is moved into a
        queue whose storage is kept). Changes run without the processor lock held; each node
        operation takes it, while the output stays silent. */
    void runWhileMuted (std::function<void()> change);
    /** Runs the queued changes and starts the silence and fade-in (message thread). */
    void runPendingChanges();
    /** Recomputes the latency and schedules its report. */
    void updateLatency();
    /** Reports the pending latency to the host (message thread). */
    void applyPendingLatency();
    /** Runs the inner graph of every graph in the tree once on a silent block of the last
        block's length (the prepared length before any block), then resets the graph: JUCE's
        render sequences size their buffers in their first block, and this makes that happen
        here, after a prepare or a rewiring, and not on the audio thread. */
    void warmUpRendering();
    /** Applies one background preset to every matching node of the graph, holding the
        processor lock. */
    void applyBackgroundPreset (const juce::String& name);

    /** The audio block shared by `processBlock` and `processBlockBypassed`, which hold the
        processor lock while it runs. */
    void processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** Zeroes every sample that is NaN, infinite or beyond 1,000,000 in magnitude. */
    static void sanitiseBuffer (juce::AudioBuffer<float>& buffer) noexcept;
    /** One step of the mute-fade machine. */
    void applyMuteFade (juce::AudioBuffer<float>& buffer) noexcept;

    /** An operation that the message thread runs after any thread asked for it. Raising it only
        sets a flag, which the processor's relay timer reads on the message thread every 5 ms,
        so the raising thread neither allocates nor takes a lock (JUCE's AsyncUpdater
        allocates on Linux whenever the message queue is empty). Raising it again before it
        ran runs it once. */
    class Signal
    {
    public:
        explicit Signal (std::function<void()> f) : action (std::move (f)) {}
        /** Asks for the operation; any thread, allocates nothing. */
        void raise() noexcept { raised = true; }
        /** Withdraws a request that has not run yet. */
        void cancel() noexcept { raised = false; }
        /** Runs the operation when it was asked for (message thread). */
        void runIfRaised()
        {
            if (raised.exchange (false))
                action();
        }

    private:
        std::function<void()> action;
        std::atomic<bool> raised { false };
        JUCE_DECLARE_NON_COPYABLE (Signal)
    };

    /** Lets the relay timer run a signal of the edition or its modules (call while the
        processor is constructed, on the message thread). */
    void relaySignal (Signal& signal) { relayedSignals.add (&signal); }
    /** Stops relaying signals; editions call it first in their destructor, before the signals
        they own go away. */
    void stopRelaying();

    //==============================================================================
    juce::CriticalSection& getProcessorLock() noexcept override { return processorLock; }
    lyfx::ParamMapperSourceSet* getMapperSourceSet() noexcept override { return this; }
    lyfx::Graph& getRootGraph() noexcept { return rootGraph; }
    juce::AudioProcessorValueTreeState* getParameterState() noexcept { return parameterState.get(); }
    juce::AudioParameterBool* getGlobalEnableParameter() const noexcept { return globalEnable; }
    BackgroundPresetMap& getBackgroundPresets() noexcept { return backgroundPresets; }
    /** The preset store, made at the end of `initialise`. */
    PresetManager* getPresetManager() noexcept { return presetManager.get(); }
    juce::PluginHostType::HostType getHostType() const noexcept { return hostType; }
    bool isPrepared() const noexcept { return prepared.load(); }
    int getIdleThreshold() const noexcept { return idleThreshold.load(); }
    int getIdleTicks() const noexcept { return idleTicks.load(); }
    int getFadeState() const noexcept { return fadeState; }

    //==============================================================================
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** The one program is named "Default": hosts and validators expect a name. */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    bool hasEditor() const override { return true; }

    void audioProcessorChanged (juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void parameterGestureChanged (int, bool) override {}

protected:
    /** The buses of every edition: stereo or mono in, stereo out. */
    static BusesProperties createBusesProperties();
    /** Timer ticks after which audio counts as idle, for a block length and rate. */
    static int idleThresholdFor (double sampleRate, int blockSize) noexcept;

    juce::CriticalSection processorLock;

private:
    /** Polls the signals on the message thread. */
    class RelayTimer : public juce::Timer
    {
    public:
        explicit RelayTimer (QueltAudioProcessor& p) : processor (p) {}
        void timerCallback() override { processor.runRaisedSignals(); }

    private:
        QueltAudioProcessor& processor;
    };

    /** Fires once, 100 ms after a prepare: reports the latency and marks the processor prepared.
        A member rather than a free-standing delayed call, so it dies with the processor. */
    class PreparedTimer : public juce::Timer
    {
    public:
        explicit PreparedTimer (QueltAudioProcessor& p) : processor (p) {}
        void timerCallback() override
        {
            stopTimer();
            processor.applyPendingLatency();
            processor.prepared = true;
        }

    private:
        QueltAudioProcessor& processor;
    };

    bool idleCheck();
    void runRaisedSignals();
    /** Enters the processor lock for an audio block; false (the block cleared) when queued or
        posted changes are running on the message thread and hold the lock, so the audio thread
        never waits for them (behind the mute fade its output is silent anyway). */
    bool enterLockForBlock (juce::AudioBuffer<float>& buffer);
    void runPostedChanges();
    /** Moves the queued changes out of `queue` under the processor lock. */
    juce::Array<std::function<void()>> takeChanges (juce::Array<std::function<void()>>& queue);
    void setRootBypass (bool shouldBypass);
    void timerCallback() override;

    juce::AudioParameterBool* globalEnable = nullptr;
    lyfx::Graph rootGraph { 1 };
    std::unique_ptr<juce::AudioProcessorValueTreeState> parameterState;
    juce::PluginHostType::HostType hostType;
    BackgroundPresetMap backgroundPresets;
    std::atomic<bool> prepared { false };
    std::atomic<int> idleThreshold { 4 };
    std::atomic<int> idleTicks { 0 };
    juce::AudioBuffer<float> workBuffer;
    int fadeState = fadeIdle;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> fadeGain;
    int silenceLeft = 0;
    juce::Array<std::function<void()>> pendingChanges;
    juce::Array<std::function<void()>> postedChanges;
    std::atomic<bool> changesRunning { false };
    std::optional<int> pendingLatency;
    std::unique_ptr<PresetManager> presetManager;
    Signal pendingChangesSignal { [this] { runPendingChanges(); } };
    Signal postedChangesSignal { [this] { runPostedChanges(); } };
    Signal latencyReportSignal { [this] { applyPendingLatency(); } };
    Signal latencyUpdateSignal { [this] { updateLatency(); } };
    juce::Array<Signal*> relayedSignals;
    RelayTimer relayTimer { *this };
    PreparedTimer preparedTimer { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (QueltAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QueltAudioProcessor)
};
