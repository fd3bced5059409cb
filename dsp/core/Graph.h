#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/core/GraphRenderProgram.h"
#include "dsp/core/Processor.h"

namespace lyfx
{
/** A container node: a `juce::AudioProcessorGraph` of child processors joined by stereo-pair
    connections, wrapped in "mute", "bypass" and "fadeTime" controls. Bypass and mute
    cross-fade against a dry copy of the input delayed by the inner graph's latency.

    The JUCE graph holds the nodes and connections; the audio thread runs a
    `GraphRenderProgram` compiled from them whenever they change and at every prepare, so blocks
    of any length up to the prepared one render without touching the heap. A graph that is
    neither ramping nor delayed costs nothing while bypassed and only a clear while muted. */
class Graph : public Processor,
              private juce::AudioProcessorListener,
              private juce::AudioProcessorParameter::Listener
{
public:
    using Node = juce::AudioProcessorGraph::Node;
    using NodeID = juce::AudioProcessorGraph::NodeID;
    using UpdateKind = juce::AudioProcessorGraph::UpdateKind;

    /** The node network inside a graph. Its topology operations are JUCE's, and each also
        recompiles the owning graph's render program, so callers change the network through
        this type (a plain `juce::AudioProcessorGraph&` would bypass the recompilation). */
    class InnerGraph : public juce::AudioProcessorGraph
    {
    public:
        explicit InnerGraph (Graph& ownerToUse) : owner (ownerToUse) {}

        Node::Ptr addNode (std::unique_ptr<juce::AudioProcessor> processor, NodeID id = {}, UpdateKind kind = UpdateKind::sync);
        Node::Ptr removeNode (NodeID id, UpdateKind kind = UpdateKind::sync);
        Node::Ptr removeNode (Node* node, UpdateKind kind = UpdateKind::sync);
        bool addConnection (const Connection& connection, UpdateKind kind = UpdateKind::sync);
        bool removeConnection (const Connection& connection, UpdateKind kind = UpdateKind::sync);
        bool disconnectNode (NodeID id, UpdateKind kind = UpdateKind::sync);
        bool removeIllegalConnections (UpdateKind kind = UpdateKind::sync);
        void clear (UpdateKind kind = UpdateKind::sync);

    private:
        Graph& owner;
    };

    /** A graph with `numInputBuses` stereo inputs and one stereo output. */
    explicit Graph (int numInputBuses = 1);
    ~Graph() override;

    /** Connects source channels c, c+1 to destination channels d, d+1; false when either
        pair is illegal or already present. */
    bool connect (NodeID source, NodeID destination, int sourceChannel = 0, int destinationChannel = 0);

    /** Adds a processor as a node (the graph owns it) and prepares it; returns it. */
    template <typename ProcessorType>
    ProcessorType* addProcessor (std::unique_ptr<ProcessorType> processor)
    {
        auto* raw = processor.get();
        addProcessorNode (std::unique_ptr<Processor> (processor.release()));
        return raw;
    }

    /** One end of a chain: a child processor or a node ID. */
    struct ChainElement
    {
        ChainElement (Processor* p) : id (p->getNodeId()) {}
        ChainElement (NodeID n) : id (n.uid) {}
        juce::uint32 id;
    };

    /** Connects every consecutive pair of elements on channels 0 and 0. */
    void connectChain (std::initializer_list<ChainElement> elements);

    /** Recomputes the inner graph's latency (first in every nested graph when recursive). */
    void updateLatency (bool recursive);

    juce::Array<Processor*> getChildren() override;
    /** Passes the host position on to the child nodes that use it, and to nested graphs, without
        building a list (audio thread). */
    void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info) override;

    NodeID getInputNodeId() const noexcept { return inputNode->nodeID; }
    NodeID getOutputNodeId() const noexcept { return outputNode->nodeID; }
    InnerGraph& getInnerGraph() noexcept { return innerGraph; }

    juce::AudioParameterBool& getMuteParam() const noexcept { return *muteParam; }
    juce::AudioParameterBool& getBypassParam() const noexcept { return *bypassParam; }
    juce::AudioParameterFloat& getFadeTimeParam() const noexcept { return *fadeTimeParam; }

    /** The inner graph's latency as last read by `updateLatency`. */
    int getInnerLatency() const noexcept { return latency; }

    /** When the graph neither delays its dry signal nor fades, does what `processBlock` does
        with these channels (the inner network in place, silence on the outputs while muted,
        nothing while bypassed) and returns true; otherwise does nothing and returns false. A
        parent graph's render program calls it inside the block (audio thread).

        With `outputFactors` (room for `numChannels` factors, all 1 on entry), a steady gain at
        the end of the inner network may be left unapplied: output channel k is then still to be
        multiplied by `outputFactors[k]` (see `GraphRenderProgram::render`). */
    bool renderInPlace (float* const* channels, int numChannels, int numSamples, float* outputFactors = nullptr) noexcept;

    //==============================================================================
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;

private:
    void addProcessorNode (std::unique_ptr<Processor> processor);
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override;

    static bool isOn (const juce::AudioParameterBool& p) noexcept { return p.get(); }
    float dryTarget() const noexcept;
    float wetTarget() const noexcept;
    int rampLength() const noexcept;
    void jumpRampsToTargets();
    bool rampInProgress() const noexcept { return dryGain.isSmoothing() || wetGain.isSmoothing(); }
    void runPreRoll (int numChannels);
    /** Compiles the render program for the current network and block size and hands it to the
        audio thread; nothing before the first prepare. */
    void compileProgram();
    /** Renders the inner network in place, in pieces of at most the prepared block size;
        output channels are silent while no program is compiled. */
    void renderInner (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    /** `renderInner` on bare channels; `outputFactors` as for `renderInPlace`. */
    void renderNetwork (float* const* channels, int numChannels, int numSamples, float* outputFactors = nullptr) noexcept;

    juce::AudioParameterBool* muteParam = nullptr;
    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterFloat* fadeTimeParam = nullptr;
    double sampleRate = 44100.0;
    int blockSize = 1024;
    int latency = 0;
    bool preRollPending = false;
    bool nonRealtime = false;
    bool prepared = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dryGain, wetGain;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> dryDelay;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> preRollBuffer;
    juce::MidiBuffer preRollMidi;
    InnerGraph innerGraph { *this };
    Node::Ptr inputNode, outputNode;
    std::unique_ptr<GraphRenderProgram> program; // the audio thread's, swapped under programLock
    juce::SpinLock programLock;
    juce::int64 nextControlOutputId = 1;
    juce::Array<Processor*> childProcessors; // in the order of adding, for the audio thread
    juce::Array<Processor*> positionReaders; // the children that take the host position

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Graph)
};
} // namespace lyfx
