#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>

#include "dsp/core/ProcessorOwner.h"

namespace lyfx
{
class ConfigurableParamMapper;
class ParamMapperSourceSet;

/** Base class of every DSP node: a stereo-bus `juce::AudioProcessor` with a name, a tag, an
    owner that supplies its lock and mapper sources, one optional mapper per parameter, child
    processors and a control-routing table. */
class Processor : public juce::AudioProcessor
{
public:
    /** The node ID a processor carries until a graph adds it. */
    static constexpr juce::uint32 unassignedNodeId = 0xDEADBEEF;
    /** Control-input indices from this value on address parameters. */
    static constexpr int firstParameterControlInput = 256;

    /** Hears about mapper, enablement, control and configuration changes of one processor. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A mapper was created or removed. */
        virtual void mappersChanged() {}
        /** The enabled flag of a parameter changed. */
        virtual void parameterEnabledChanged (juce::AudioProcessorParameter*) {}
        /** The control-input connection of a parameter changed. */
        virtual void parameterControlChanged (juce::AudioProcessorParameter*) {}
        /** `loadFromXml` finished on this processor. */
        virtual void configurationLoaded() {}
    };

    /** Filter handed to `loadFromXml`: parameters for which it returns false are left alone. */
    using ParameterFilter = std::function<bool (juce::AudioProcessorParameter*)>;

    /** Creates a processor with the given numbers of stereo input and output buses. */
    Processor (int numInputBuses, int numOutputBuses);
    ~Processor() override;

    //==============================================================================
    const juce::String getName() const override { return name; }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override = 0;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    /** A component that inspects this processor, or none. */
    virtual std::unique_ptr<juce::Component> createView() { return nullptr; }
    /** Replaces the processor's name. */
    virtual void setName (const juce::String& newName) { name = newName; }
    /** Stores the tag and passes it on to every child. */
    virtual void setTag (const juce::String& newTag);
    /** Configures parameters, mappers and children from an XML element. */
    virtual void loadFromXml (const juce::XmlElement& element, ParameterFilter filter = {});
    /** The direct child processors. */
    virtual juce::Array<Processor*> getChildren() { return {}; }
    /** Passes the host position on to every child; nodes that need it override and forward. */
    virtual void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info);
    /** Whether the node or one of its children uses the host position, so that a graph passes
        it on (graphs skip the others in the audio block). Nodes that override
        `setPositionInfo` for their own use return true. Not for the audio thread. */
    virtual bool readsHostPosition();
    /** Whether running the node matters while nothing is connected to it, in or out (a meter
        still measures, a reverb's tail still fades). A graph leaves out an unconnected node
        that answers false. Not for the audio thread. */
    virtual bool actsWithoutConnections() const { return true; }
    /** Whether the node's block only multiplies each channel by a factor of its own, so that a
        graph may hand the factors on to the sum that reads the node instead of running it
        (see `takeSteadyChannelGains`). Not for the audio thread. */
    virtual bool onlyScalesChannels() const { return false; }
    /** For a node that `onlyScalesChannels`: when its next `numSamples` samples would each be
        scaled by a steady factor, writes the factors of its first `numChannels` channels, moves
        on as if it had processed them, and returns true; otherwise (a gain still gliding)
        returns false, and the node is processed as usual. Audio thread. */
    virtual bool takeSteadyChannelGains (float* gains, int numChannels, int numSamples) noexcept
    {
        juce::ignoreUnused (gains, numChannels, numSamples);
        return false;
    }
    /** Whether the node has a switch of its own (other than the bypass fade of
        `ProcessorWithBypass`) whose fully-on blocks leave the channels as they are, so that a
        graph may ask `skipsOwnBypassedBlock` before running it. Not for the audio thread. */
    virtual bool canSkipOwnBypassedBlocks() const { return false; }
    /** For a node that `canSkipOwnBypassedBlocks`: true when its next block would leave the
        channels as they are because its own switch is fully on (the node then needs no call);
        false when the block must run. Inside the owner's lock (audio thread). */
    virtual bool skipsOwnBypassedBlock() noexcept { return false; }
    /** Attaches this processor (and, when recursive, its subtree) to an owner. The owner's own
        source set gets the owner's lock as its mapping lock (see ParamMapping.h). */
    virtual void setOwner (ProcessorOwner* newOwner, bool recursive, ParamMapperSourceSet* sources = nullptr);
    virtual int getNumControlInputs() const { return 0; }
    virtual int getNumControlOutputs() const { return 0; }
    virtual bool acceptsParameterControl() const { return false; }
    /** The number of parameters in the flat parameter list. */
    virtual int getNumParameters() const { return getParameters().size(); }
    virtual bool isValidControlInput (int index) const;
    virtual bool isValidControlOutput (int index) const;
    /** Records the source of a control input; for parameter inputs, moves the parameter
        between control sources and drops its mapper. */
    virtual void connectControlInput (int inputIndex, juce::int64 sourceId);
    virtual void setControlOutputId (int outputIndex, juce::int64 id);
    virtual juce::int64 getControlInputSource (int index) const;
    virtual juce::int64 getControlOutputId (int index) const;
    virtual juce::String getControlInputName (int index) const;
    virtual juce::String getControlOutputName (int index) const;
    virtual juce::String getInputChannelsName (int firstChannel) const;
    virtual juce::String getOutputChannelsName (int firstChannel) const;

    //==============================================================================
    /** The owner's processor lock, or null when the processor has no owner. */
    juce::CriticalSection* getLock() const noexcept { return owner != nullptr ? &owner->getProcessorLock() : nullptr; }
    ProcessorOwner* getOwner() const noexcept { return owner; }
    /** True while the calling thread runs the owner's audio block inside the owner's lock:
        other threads that take that lock wait for the block to end. */
    bool isInsideOwnersBlock() const noexcept { return owner != nullptr && owner->isLockHeldForBlockByCallingThread(); }
    ParamMapperSourceSet* getSourceSet() const noexcept { return sourceSet; }

    /** Creates (replacing any old one) the mapper that drives parameter `index`. */
    ConfigurableParamMapper* createMapper (int parameterIndex);
    /** Deletes the mapper of parameter `index`, if any. */
    void removeMapper (int parameterIndex);
    /** The mapper of parameter `index`, or null. */
    ConfigurableParamMapper* getMapper (int parameterIndex) const;

    /** Marks a parameter as applying (or not) to the processor's current settings. */
    void setParameterEnabled (int parameterIndex, bool enabled);
    bool isParameterEnabled (int parameterIndex) const;

    const juce::String& getTag() const noexcept { return tag; }
    juce::uint32 getNodeId() const noexcept { return nodeId; }
    void setNodeId (juce::uint32 id) noexcept { nodeId = id; }

    /** Parameters driven by one control source. */
    juce::Array<juce::AudioProcessorParameter*> getControlledParameters (juce::int64 sourceId) const;

    using juce::AudioProcessor::addListener;
    using juce::AudioProcessor::removeListener;
    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

protected:
    /** Calls a listener operation on every listener. */
    template <typename Callback>
    void callListeners (Callback&& cb) { listeners.call (std::forward<Callback> (cb)); }

    const int numInputBuses;
    const int numOutputBuses;

private:
    static BusesProperties makeBuses (int numIns, int numOuts);
    ConfigurableParamMapper* storeMapper (int parameterIndex, std::unique_ptr<ConfigurableParamMapper> mapper);

    juce::uint32 nodeId = unassignedNodeId;
    ProcessorOwner* owner = nullptr;
    ParamMapperSourceSet* sourceSet = nullptr;
    juce::OwnedArray<ConfigurableParamMapper> mappers;
    juce::String name { "LYFX processor" };
    juce::String tag;
    juce::ListenerList<Listener> listeners;
    juce::Array<bool> parameterEnabled;
    std::map<int, juce::int64> controlInputSources;
    std::map<int, juce::int64> controlOutputIds;
    std::map<juce::int64, juce::Array<juce::AudioProcessorParameter*>> controlledParameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

/** Holds the owner's lock of a processor for its lifetime; does nothing without an owner, nor
    inside an audio block that already holds the lock on this thread. */
class ScopedOwnerLock : private ScopedOptionalLock
{
public:
    explicit ScopedOwnerLock (const Processor& p) noexcept : ScopedOptionalLock (lockToEnter (p)) {}

private:
    static juce::CriticalSection* lockToEnter (const Processor& p) noexcept
    {
        auto* owner = p.getOwner();
        if (owner == nullptr || owner->isLockHeldForBlockByCallingThread())
            return nullptr;
        return &owner->getProcessorLock();
    }
};
} // namespace lyfx
