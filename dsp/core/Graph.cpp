/*
 * Runs a network of processors kept in an inner juce::AudioProcessorGraph and mixes its output
 * with the input, delayed by the same latency, so that mute and bypass can fade. The inner graph
 * holds the topology; each edit made through InnerGraph compiles a fresh render program, and audio
 * blocks run that program instead of the JUCE graph's own processing. A block goes from
 * processBlock through renderInner to renderNetwork, or straight from renderInPlace when no dry
 * copy is needed. The owner lock serialises edits, parameter changes and blocks; programLock, a
 * spin lock, is held only to swap, drop, reset or run the program. Until prepareToPlay has run
 * there is no program, and renderNetwork outputs silence.
 */
#include "dsp/core/Graph.h"

#include "dsp/core/Parameters.h"
#include "dsp/core/SimpleNodes.h"

namespace lyfx
{
namespace
{
    // The range raises the slider position to 1 / skew: 0.5 ^ 3.32 is 0.1, and 0.1 of 1000 ms is
    // 100 ms.
    constexpr float fadeTimeSkew = 0.30103f; // log(0.5) / log(0.1): 100 ms at the middle

    // Buses are stereo, and one buffer serves for input and output, so the larger side decides:
    // two input buses and one output bus need 4 channels.
    int blockChannelCount (int numInputBuses, int numOutputBuses)
    {
        return 2 * juce::jmax (numInputBuses, numOutputBuses);
    }
} // namespace

Graph::Graph (int numInputBusesToUse)
    : Processor (numInputBusesToUse, 1)
{
    innerGraph.setPlayConfigDetails (2 * numInputBuses, 2, sampleRate, blockSize);

    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
    inputNode = innerGraph.addNode (std::make_unique<IO> (IO::audioInputNode));
    outputNode = innerGraph.addNode (std::make_unique<IO> (IO::audioOutputNode));

    auto mute = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mute", 1 }, "Mute", false);
    auto bypass = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false);
    auto fade = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "fadeTime", 1 }, "Mute/Bypass Fade Time",
        juce::NormalisableRange<float> (0.0f, 1000.0f, 0.0f, fadeTimeSkew), 10.0f,
        juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (
            [] (float v, int len) { return oneDecimalText (v, len); }));

    // The raw pointers are kept because addParameter takes ownership of the released objects.
    muteParam = mute.get();
    bypassParam = bypass.get();
    fadeTimeParam = fade.get();
    addParameter (mute.release());
    addParameter (bypass.release());
    addParameter (fade.release());

    muteParam->addListener (this);
    bypassParam->addListener (this);
    fadeTimeParam->addListener (this);

    // Through this listener audioProcessorChanged hears of a new inner latency, including one from
    // a rebuild that JUCE runs later.
    innerGraph.addListener (static_cast<juce::AudioProcessorListener*> (this));
    jumpRampsToTargets();
}

Graph::~Graph()
{
    {
        // With `prepared` false, the clear() at the end, which calls compileProgram, cannot build
        // a new program during destruction.
        const juce::SpinLock::ScopedLockType sl (programLock);
        prepared = false;
        program.reset();
    }
    innerGraph.removeListener (static_cast<juce::AudioProcessorListener*> (this));
    muteParam->removeListener (this);
    bypassParam->removeListener (this);
    fadeTimeParam->removeListener (this);
    // These references are given up before clear() so that they do not keep the two nodes alive.
    inputNode = nullptr;
    outputNode = nullptr;
    innerGraph.clear();
}

// Mute wins over bypass. Dry and wet targets are 0 and 1 with both off, 1 and 0 when only
// bypassed, and 0 and 0 when muted, whatever bypass says.
float Graph::dryTarget() const noexcept
{
    return (! isOn (*muteParam) && isOn (*bypassParam)) ? 1.0f : 0.0f;
}

float Graph::wetTarget() const noexcept
{
    return (! isOn (*muteParam) && ! isOn (*bypassParam)) ? 1.0f : 0.0f;
}

// In whole samples, rounded down: 10 ms at 48000 Hz gives 480. A fade time of 0 gives 0, so
// changes then take effect at once.
int Graph::rampLength() const noexcept
{
    return (int) std::floor (fadeTimeParam->get() / 1000.0 * sampleRate);
}

// Ends a running fade at its target. The length is set first, so the next fade started by
// parameterValueChanged uses the current fade time and sample rate.
void Graph::jumpRampsToTargets()
{
    const auto length = rampLength();
    dryGain.reset (length);
    wetGain.reset (length);
    dryGain.setCurrentAndTargetValue (dryTarget());
    wetGain.setCurrentAndTargetValue (wetTarget());
}

//==============================================================================
Graph::Node::Ptr Graph::InnerGraph::addNode (std::unique_ptr<juce::AudioProcessor> processor, NodeID id, UpdateKind kind)
{
    // The base class edits first, because compileProgram reads the topology from the inner graph.
    // The overrides below keep this order, and they compile even when the edit was refused.
    auto node = juce::AudioProcessorGraph::addNode (std::move (processor), id, kind);
    owner.compileProgram();
    return node;
}

Graph::Node::Ptr Graph::InnerGraph::removeNode (NodeID id, UpdateKind kind)
{
    auto node = juce::AudioProcessorGraph::removeNode (id, kind);
    owner.compileProgram();
    return node;
}

Graph::Node::Ptr Graph::InnerGraph::removeNode (Node* node, UpdateKind kind)
{
    auto removed = juce::AudioProcessorGraph::removeNode (node, kind);
    owner.compileProgram();
    return removed;
}

bool Graph::InnerGraph::addConnection (const Connection& connection, UpdateKind kind)
{
    const auto result = juce::AudioProcessorGraph::addConnection (connection, kind);
    owner.compileProgram();
    return result;
}

bool Graph::InnerGraph::removeConnection (const Connection& connection, UpdateKind kind)
{
    const auto result = juce::AudioProcessorGraph::removeConnection (connection, kind);
    owner.compileProgram();
    return result;
}

bool Graph::InnerGraph::disconnectNode (NodeID id, UpdateKind kind)
{
    const auto result = juce::AudioProcessorGraph::disconnectNode (id, kind);
    owner.compileProgram();
    return result;
}

bool Graph::InnerGraph::removeIllegalConnections (UpdateKind kind)
{
    const auto result = juce::AudioProcessorGraph::removeIllegalConnections (kind);
    owner.compileProgram();
    return result;
}

void Graph::InnerGraph::clear (UpdateKind kind)
{
    juce::AudioProcessorGraph::clear (kind);
    owner.compileProgram();
}

void Graph::compileProgram()
{
    // This lock must be re-entrant: addProcessorNode and connect already hold it when their edits
    // arrive here.
    const ScopedOwnerLock lock (*this);
    if (! prepared)
        return;

    // Built before programLock is taken, so that a thread waiting to render is held up only for
    // the swap of two pointers.
    auto fresh = std::make_unique<GraphRenderProgram> (innerGraph, blockSize);
    {
        const juce::SpinLock::ScopedLockType sl (programLock);
        std::swap (program, fresh);
    }
    // The replaced program (and any node only it still held) goes here, off the audio thread.
}

void Graph::renderInner (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    // The network gets audio only, so incoming MIDI is dropped here.
    midi.clear();
    renderNetwork (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

forcedinline void Graph::renderNetwork (float* const* channels, int numChannels, int numSamples, float* outputFactors) noexcept
{
    // The limit matches the size of pieceChannels below.
    numChannels = juce::jmin (numChannels, 32);

    // Held for the whole rendering, so that the program cannot be replaced or destroyed while it
    // runs.
    const juce::SpinLock::ScopedLockType sl (programLock);
    if (program == nullptr)
    {
        // Only the output channels are silenced; the ones past them keep their content.
        for (int ch = 0; ch < juce::jmin (2 * numOutputBuses, numChannels); ++ch)
            std::fill (channels[ch], channels[ch] + numSamples, 0.0f);
        return;
    }

    // Longer blocks are cut to what the program was built for: 1200 samples with a maximum of 512
    // run as 512, 512 and 176.
    const auto piece = program->getMaximumBlockSize();
    if (numSamples <= piece)
    {
        program->render (channels, numChannels, numSamples, outputFactors);
        return;
    }
    float* pieceChannels[32];
    for (int start = 0; start < numSamples; start += piece)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            pieceChannels[ch] = channels[ch] + start;
        program->render (pieceChannels, numChannels, juce::jmin (piece, numSamples - start));
    }
}

// The short way for a caller that needs no dry copy. False means that nothing was touched and the
// block has to be processed another way.
bool Graph::renderInPlace (float* const* channels, int numChannels, int numSamples, float* outputFactors) noexcept
{
    const ScopedOwnerLock lock (*this);

    // Latency needs the delayed dry signal and a fade needs both signals at once, which one buffer
    // cannot hold.
    if (latency != 0 || rampInProgress())
        return false;

    if (isOn (*muteParam))
    {
        for (int ch = 0; ch < juce::jmin (2 * numOutputBuses, numChannels); ++ch)
            std::fill (channels[ch], channels[ch] + numSamples, 0.0f);
    }
    else if (! isOn (*bypassParam))
    {
        renderNetwork (channels, numChannels, numSamples, outputFactors);
    }
    // Also reached when bypassed and not muted: the channels are left alone, so the input is the
    // output.
    return true;
}

// Connects two neighbouring channels: source channel 2 to destination channel 0 makes the
// connections 2 to 0 and 3 to 1. Stops with false at the first one the graph refuses.
bool Graph::connect (NodeID source, NodeID destination, int sourceChannel, int destinationChannel)
{
    const ScopedOwnerLock lock (*this);

    for (int k = 0; k < 2; ++k)
    {
        const juce::AudioProcessorGraph::Connection c { { source, sourceChannel + k }, { destination, destinationChannel + k } };
        if (! innerGraph.canConnect (c) || ! innerGraph.addConnection (c))
            return false;
    }
    return true;
}

void Graph::addProcessorNode (std::unique_ptr<Processor> processor)
{
    // addNode below already compiles a program containing the new node, before that node is
    // prepared. Holding the owner lock to the end keeps processBlock from running it too early.
    const ScopedOwnerLock lock (*this);

    // Ownership moves into the node on the next line; `raw` stays valid only if a node was made,
    // hence the return on null.
    auto* raw = processor.get();
    auto node = innerGraph.addNode (std::move (processor));
    if (node == nullptr)
        return;

    raw->setNodeId (node->nodeID.uid);
    childProcessors.add (raw);
    // Nested graphs always, since nodes may still be added to them.
    if (dynamic_cast<Graph*> (raw) != nullptr || raw->readsHostPosition())
        positionReaders.add (raw);
    // Lets a latency change in the child reach audioProcessorChanged.
    raw->addListener (static_cast<juce::AudioProcessorListener*> (this));
    raw->setPlayConfigDetails (raw->getTotalNumInputChannels(), raw->getTotalNumOutputChannels(), sampleRate, blockSize);
    raw->prepareToPlay (sampleRate, blockSize);

    // The ids come from one counter for the whole graph, so no two outputs numbered here share
    // one.
    for (int i = 0; i < raw->getNumControlOutputs(); ++i)
        raw->setControlOutputId (i, nextControlOutputId++);
}

void Graph::connectChain (std::initializer_list<ChainElement> elements)
{
    const ScopedOwnerLock lock (*this);

    // Each element is joined to the one before it: A, B, C makes A to B and B to C. An empty list
    // or a single element connects nothing.
    const ChainElement* previous = nullptr;
    for (const auto& element : elements)
    {
        if (previous != nullptr)
            connect (NodeID { previous->id }, NodeID { element.id });
        previous = &element;
    }
}

juce::Array<Processor*> Graph::getChildren()
{
    const ScopedOwnerLock lock (*this);

    // The cast leaves out the input and output nodes, which are plain JUCE processors. Sorting by
    // node id makes the order independent of how the inner graph stores its nodes.
    juce::Array<Processor*> children;
    for (auto* node : innerGraph.getNodes())
        if (auto* p = dynamic_cast<Processor*> (node->getProcessor()))
            children.add (p);

    std::sort (children.begin(), children.end(),
               [] (const Processor* a, const Processor* b) { return a->getNodeId() < b->getNodeId(); });
    return children;
}

void Graph::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    // Nodes are added under the owner's lock, which the audio block holds around this call.
    if (positionReaders.isEmpty())
        return;

    const ScopedOwnerLock lock (*this);

    for (auto* child : positionReaders)
        child->setPositionInfo (info);
}

void Graph::updateLatency (bool recursive)
{
    const ScopedOwnerLock lock (*this);

    if (recursive)
    {
        // Walks the whole tree below this graph. Each nested graph is updated with `false`, since
        // this walk already reaches its descendants.
        std::function<void (Processor&)> visit = [&] (Processor& p)
        {
            for (auto* child : p.getChildren())
            {
                if (auto* g = dynamic_cast<Graph*> (child); g != nullptr && g != this)
                    g->updateLatency (false);
                visit (*child);
            }
        };
        visit (*this);
    }

    // setLatencySamples notifies listeners, among them an enclosing Graph, so it is called only
    // when the value really changed.
    latency = innerGraph.getLatencySamples();
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // The delay line only ever grows here: a latency of 1000 with blocks of 512 asks for 3024
    // samples.
    const auto wantedMaximum = 2 * (latency + blockSize);
    if (dryDelay.getMaximumDelayInSamples() < wantedMaximum)
        dryDelay.setMaximumDelayInSamples (wantedMaximum);

    // Samples stored under the old latency would come out at the wrong time, so they are dropped.
    dryDelay.reset();
    dryDelay.setDelay ((float) juce::jlimit (0, dryDelay.getMaximumDelayInSamples(), latency));

    preRollBuffer.setSize (blockChannelCount (numInputBuses, numOutputBuses), juce::jmax (1, latency), false, false, true);
}

void Graph::prepareToPlay (double newSampleRate, int newBlockSize)
{
    const ScopedOwnerLock lock (*this);

    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    jumpRampsToTargets();

    // Only channels that are both input and output have a dry signal to delay.
    const auto delayChannels = (juce::uint32) juce::jmin (2 * numOutputBuses, 2 * numInputBuses);
    dryDelay.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), delayChannels });
    const auto wantedMaximum = 2 * (latency + blockSize);
    if (dryDelay.getMaximumDelayInSamples() < wantedMaximum)
        dryDelay.setMaximumDelayInSamples (wantedMaximum);
    dryDelay.setDelay ((float) juce::jlimit (0, dryDelay.getMaximumDelayInSamples(), latency));

    // The dry copy also carries channels the inner graph does not output (a side-chain input).
    const auto dryChannels = blockChannelCount (numInputBuses, numOutputBuses);
    if (dryBuffer.getNumChannels() != dryChannels || dryBuffer.getNumSamples() < blockSize)
        dryBuffer.setSize (dryChannels, blockSize);

    // Sized ahead for the current latency, so that runPreRoll normally finds enough memory when it
    // resizes the buffer on the audio thread.
    preRollBuffer.setSize (dryChannels, juce::jmax (1, latency), false, false, true);
    preRollMidi.ensureSize (256);

    innerGraph.setPlayConfigDetails (2 * numInputBuses, 2, sampleRate, blockSize);
    innerGraph.prepareToPlay (sampleRate, blockSize);

    // JUCE prepares the nodes at once only on the message thread; elsewhere it would do so
    // later, and the program must not hand blocks of the new length to nodes prepared for
    // another one.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        for (auto* node : innerGraph.getNodes())
        {
            auto* processor = node->getProcessor();
            if (dynamic_cast<juce::AudioProcessorGraph::AudioGraphIOProcessor*> (processor) != nullptr)
                continue;
            processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
        }
    }

    // Must precede compileProgram, which otherwise returns without building anything. reset comes
    // last, so that it also reaches the new program.
    prepared = true;
    compileProgram();
    reset();
}

void Graph::releaseResources()
{
    const ScopedOwnerLock lock (*this);
    {
        const juce::SpinLock::ScopedLockType sl (programLock);
        // Edits made after this compile nothing until the next prepareToPlay.
        prepared = false;
        program.reset();
    }
    innerGraph.releaseResources();
}

void Graph::reset()
{
    const ScopedOwnerLock lock (*this);

    // Any running fade is cut short, and a pending pre-roll is dropped because the delay line it
    // would read has just been emptied.
    dryGain.setCurrentAndTargetValue (dryTarget());
    wetGain.setCurrentAndTargetValue (wetTarget());
    dryDelay.reset();
    preRollPending = false;
    innerGraph.reset();

    // Taken inside the owner lock, the same order as in compileProgram and on the audio path; the
    // reverse order could deadlock.
    const juce::SpinLock::ScopedLockType sl (programLock);
    if (program != nullptr)
        program->reset();
}

void Graph::setNonRealtime (bool isNonRealtime) noexcept
{
    const ScopedOwnerLock lock (*this);

    nonRealtime = isNonRealtime;
    juce::AudioProcessor::setNonRealtime (isNonRealtime);

    // The children learn the mode directly. The inner graph itself stays realtime: a
    // non-realtime juce::AudioProcessorGraph waits on the audio thread for the message thread
    // to rebuild it, which could never happen while that thread waits for this lock.
    for (auto* node : innerGraph.getNodes())
        node->getProcessor()->setNonRealtime (isNonRealtime);
}

// Feeds the network the last `latency` input samples and discards the output. Its internal delays
// are then filled, and the next block comes out in step with the delayed dry signal instead of
// starting with a gap.
void Graph::runPreRoll (int numChannels)
{
    const auto inCh = 2 * numInputBuses;
    const auto delayChannels = juce::jmin (2 * numOutputBuses, inCh);

    preRollBuffer.setSize (numChannels, latency, false, false, true);
    preRollBuffer.clear();

    // Reads the delay line from oldest to newest: with a latency of 100, frame 0 takes the sample
    // 100 back and frame 99 the newest, 1 back. The `false` leaves the read position where it was,
    // so the dry signal goes on undisturbed.
    for (int f = 0; f < latency; ++f)
        for (int ch = 0; ch < juce::jmin (numChannels, delayChannels); ++ch)
            preRollBuffer.setSample (ch, f, dryDelay.popSample (ch, (float) (latency - f), false));

    // Runs in pieces of at most blockSize, the length the nodes were prepared for.
    for (int start = 0; start < latency;)
    {
        const auto length = juce::jmin (blockSize, latency - start);
        juce::AudioBuffer<float> piece (preRollBuffer.getArrayOfWritePointers(), numChannels, start, length);
        renderInner (piece, preRollMidi);
        start += length;
    }

    // popSample with an explicit delay also changes the line's setting, so the real latency is put
    // back.
    dryDelay.setDelay ((float) juce::jlimit (0, dryDelay.getMaximumDelayInSamples(), latency));
    preRollPending = false;
}

void Graph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedOwnerLock lock (*this);

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto inCh = 2 * numInputBuses;
    const auto outCh = 2 * numOutputBuses;
    const auto outputChannels = juce::jmin (outCh, numChannels);

    // Has to come before this block is pushed into dryDelay, since it needs the input that
    // precedes the block.
    if (latency > 0 && preRollPending)
        runPreRoll (numChannels);

    const auto ramping = rampInProgress();
    const auto muted = isOn (*muteParam);
    const auto bypassed = isOn (*bypassParam);

    if (latency == 0 && ! ramping)
    {
        // The dry signal is the input itself: channels past the outputs keep it, a bypassed
        // graph passes it whole and a muted one only clears its outputs.
        if (muted)
        {
            for (int ch = 0; ch < outputChannels; ++ch)
                buffer.clear (ch, 0, numSamples);
        }
        else if (! bypassed)
        {
            renderInner (buffer, midi);
        }
        return;
    }

    // Grows only when a block is larger than prepareToPlay was told.
    if (dryBuffer.getNumChannels() < numChannels || dryBuffer.getNumSamples() < numSamples)
        dryBuffer.setSize (juce::jmax (numChannels, dryBuffer.getNumChannels()),
                           juce::jmax (numSamples, dryBuffer.getNumSamples()), true, false, true);

    // Taken now because rendering overwrites the buffer in place.
    for (int ch = 0; ch < numChannels; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    if (latency > 0)
    {
        const auto delayed = juce::jmin (outCh, inCh);
        for (int ch = 0; ch < juce::jmin (delayed, numChannels); ++ch)
        {
            auto* dry = dryBuffer.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                // Pushed on every block with latency, even when the dry signal is not heard, so
                // that a later bypass or pre-roll finds recent input.
                dryDelay.pushSample (ch, dry[i]);
                dry[i] = dryDelay.popSample (ch, (float) latency);
            }
        }
        // Output channels without an input have no dry signal; with no input buses, channels 0 and
        // 1 are cleared here.
        for (int ch = inCh; ch < juce::jmin (outCh, numChannels); ++ch)
            dryBuffer.clear (ch, 0, numSamples);
    }

    if (ramping)
    {
        renderInner (buffer, midi);
        auto* const* dry = dryBuffer.getArrayOfWritePointers();
        auto* const* wet = buffer.getArrayOfWritePointers();
        for (int i = 0; i < numSamples; ++i)
        {
            // One step of each gain per sample, shared by all channels, so that left and right
            // fade together.
            const auto dryFactor = dryGain.getNextValue();
            const auto wetFactor = wetGain.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                dry[ch][i] *= dryFactor;
            for (int ch = 0; ch < numChannels; ++ch)
                wet[ch][i] *= wetFactor;
        }
        for (int ch = 0; ch < outputChannels; ++ch)
            buffer.addFrom (ch, 0, dryBuffer, ch, 0, numSamples);
    }
    else if (muted)
    {
        // At rest, muted or bypassed, the network is not rendered and its state stands still;
        // parameterValueChanged resets it when it is to be heard again.
        for (int ch = 0; ch < outputChannels; ++ch)
            buffer.clear (ch, 0, numSamples);
    }
    else if (bypassed)
    {
        for (int ch = 0; ch < outputChannels; ++ch)
            buffer.copyFrom (ch, 0, dryBuffer, ch, 0, numSamples);
    }
    else
    {
        renderInner (buffer, midi);
    }

    // Channels past the outputs, such as a side-chain input, come from the dry copy and not from
    // what rendering left in them. They carry no delay, as only output channels go through
    // dryDelay.
    for (int ch = outCh; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, dryBuffer, ch, 0, numSamples);
}

void Graph::parameterValueChanged (int parameterIndex, float)
{
    const ScopedOwnerLock lock (*this);

    auto* parameter = getParameters()[parameterIndex];

    if (parameter == fadeTimeParam)
    {
        jumpRampsToTargets();
        return;
    }

    if (parameter != bypassParam && parameter != muteParam)
        return;

    // Starts a fade from the present gains over the length set by jumpRampsToTargets; processBlock
    // then mixes both signals until it ends.
    dryGain.setTargetValue (dryTarget());
    wetGain.setTargetValue (wetTarget());

    // The network is about to be heard again: old tails are cleared, and with latency the next
    // block first refills it through runPreRoll.
    if (! isOn (*bypassParam) && ! isOn (*muteParam))
    {
        innerGraph.reset();
        if (latency > 0)
            preRollPending = true;
    }
}

void Graph::audioProcessorChanged (juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (! details.latencyChanged)
        return;

    const ScopedOwnerLock lock (*this);

    if (processor == &innerGraph)
    {
        // A rebuild that ran later on the message thread produced a new inner latency.
        updateLatency (false);
        return;
    }

    // Adding and removing a node marks the topology as changed, so the inner graph
    // rebuilds and recomputes its latency.
    juce::AudioProcessorGraph& network = innerGraph;
    auto temporary = network.addNode (std::make_unique<PhaseInverter>());
    if (temporary != nullptr)
        network.removeNode (temporary.get());

    // The new latency changes the compensation between parallel paths.
    compileProgram();
    // Recursive, so that nested graphs also adjust their dry delay and pre-roll buffer to their
    // present latency.
    updateLatency (true);
}
} // namespace lyfx
