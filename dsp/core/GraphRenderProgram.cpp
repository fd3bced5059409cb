#include "dsp/core/GraphRenderProgram.h"

#include "dsp/core/BlockOps.h"
#include "dsp/core/Graph.h"
#include "dsp/core/ProcessorWithBypass.h"
#include "dsp/core/SimpleNodes.h"

#include <cstring>
#include <map>
#include <set>

namespace lyfx
{
namespace
{
    using NodeID = juce::AudioProcessorGraph::NodeID;
    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;

    /** One output channel of a node that later steps read. */
    struct Holder
    {
        int buffer = -1;
        int readersLeft = 0;
    };
} // namespace

/** Compiles a graph into steps, assigning scratch buffers as it goes. */
class GraphRenderProgram::Builder
{
public:
    /** With `aliasOutputs`, the input channels that the output node also has are used where
        the caller's channels lie instead of being copied into scratch buffers, and an output
        that already lies there is not copied back; `conflict` tells when that could not be
        kept apart (the program must then be built without it). */
    Builder (GraphRenderProgram& p, const juce::AudioProcessorGraph& graph, bool aliasOutputs) : program (p)
    {
        for (auto* node : graph.getNodes())
            if (auto* io = node != nullptr ? dynamic_cast<IO*> (node->getProcessor()) : nullptr)
                if (aliasOutputs && io->getType() == IO::audioOutputNode)
                    numAliased = io->getTotalNumInputChannels();

        for (const auto& c : graph.getConnections())
        {
            if (c.source.isMIDI() || c.destination.isMIDI())
                continue;
            sources[key (c.destination.nodeID, c.destination.channelIndex)].push_back (c.source);
            ++readers[key (c.source.nodeID, c.source.channelIndex)];
            sourceNodes[c.destination.nodeID.uid].push_back (c.source.nodeID.uid);
        }

        for (auto* node : graph.getNodes())
            if (node != nullptr && node->getProcessor() != nullptr && ! isIdleWhenAlone (*node))
                unordered.push_back (node);

        order();
        for (auto* node : ordered)
            compile (*node);
    }

private:
    using Key = std::pair<juce::uint32, int>;
    static Key key (NodeID id, int channel) { return { id.uid, channel }; }

    /** A node that nothing is connected to and that does nothing then. */
    bool isIdleWhenAlone (const Node& node) const
    {
        const auto* p = dynamic_cast<const Processor*> (node.getProcessor());
        if (p == nullptr || p->actsWithoutConnections() || sourceNodes.count (node.nodeID.uid) != 0)
            return false;
        for (const auto& [k, count] : readers)
            if (k.first == node.nodeID.uid && count > 0)
                return false;
        return true;
    }

    /** Nodes after all their sources, otherwise in the graph's order (a cycle, which the
        graph refuses to make, would be broken where it is met). */
    void order()
    {
        std::vector<bool> placed (unordered.size(), false);
        std::map<juce::uint32, bool> done;

        const auto ready = [&] (const Node& node)
        {
            const auto it = sourceNodes.find (node.nodeID.uid);
            if (it == sourceNodes.end())
                return true;
            for (auto source : it->second)
                if (source != node.nodeID.uid && ! done[source])
                    return false;
            return true;
        };

        for (size_t round = 0; round < unordered.size(); ++round)
        {
            size_t pick = unordered.size();
            for (size_t i = 0; i < unordered.size() && pick == unordered.size(); ++i)
                if (! placed[i] && ready (*unordered[i]))
                    pick = i;
            for (size_t i = 0; i < unordered.size() && pick == unordered.size(); ++i)
                if (! placed[i])
                    pick = i;

            placed[pick] = true;
            done[unordered[pick]->nodeID.uid] = true;
            ordered.push_back (unordered[pick]);
        }
    }

    static constexpr int externalBase = 1 << 24;
    static bool isExternal (int buffer) { return buffer >= externalBase; }

    /** Whether a caller's channel, used in place, still holds a value some later step reads. */
    bool isHeld (int buffer) const
    {
        for (const auto& [k, holder] : holders)
            if (holder.buffer == buffer && holder.readersLeft > 0)
                return true;
        return false;
    }

    int acquire()
    {
        if (! freeBuffers.empty())
        {
            const auto b = freeBuffers.back();
            freeBuffers.pop_back();
            return b;
        }
        return numBuffers++;
    }

    /** A caller's channel never becomes scratch space: it may hold the output by then. */
    void release (int buffer)
    {
        if (! isExternal (buffer))
            freeBuffers.push_back (buffer);
    }

    void emit (StepType type, int a, int b, int c = 0) { program.steps.push_back ({ type, a, b, c }); }

    /** Delays a buffer in place by `samples` through a new delay line. */
    void emitDelay (int buffer, int samples)
    {
        if (samples <= 0)
            return;
        DelayLine line;
        line.ring.assign ((size_t) samples, 0.0f);
        program.delays.push_back (std::move (line));
        emit (StepType::delay, (int) program.delays.size() - 1, buffer);
    }

    int pathLatency (juce::uint32 id) const
    {
        const auto it = latencies.find (id);
        return it != latencies.end() ? it->second : 0;
    }

    /** Gathers input channel `channel` of a node into a buffer the node may overwrite. */
    int gatherInput (const Node& node, int channel, int inputLatency)
    {
        std::vector<std::pair<Holder*, int>> feeds; // a source's holder and the delay it needs
        std::vector<Key> feedKeys;
        const auto it = sources.find (key (node.nodeID, channel));
        if (it != sources.end())
            for (const auto& source : it->second)
                if (auto h = holders.find (key (source.nodeID, source.channelIndex)); h != holders.end() && h->second.buffer >= 0)
                {
                    feeds.push_back ({ &h->second, inputLatency - pathLatency (source.nodeID.uid) });
                    feedKeys.push_back (h->first);
                }

        // Outputs read only here, by a sum without delays, reach it through add steps alone:
        // a node that only scales them may leave its factors to those steps.
        auto delayed = false;
        for (const auto& feed : feeds)
            delayed = delayed || feed.second > 0;
        if (feeds.size() >= 2 && ! delayed)
            for (const auto& k : feedKeys)
                if (const auto r = readers.find (k); r != readers.end() && r->second == 1)
                    summedOutputs.insert (k);

        if (feeds.empty())
        {
            const auto b = acquire();
            emit (StepType::clear, 0, b);
            return b;
        }

        // Work in place on a source this node reads last; otherwise on a copy of the first. Of
        // two such sources, one that lies in the caller's channels is preferred: the result may
        // then stay there (the sum is the same either way round).
        size_t base = feeds.size();
        for (size_t i = 0; i < feeds.size() && base == feeds.size(); ++i)
            if (feeds[i].first->readersLeft == 1)
                base = i;
        if (feeds.size() == 2 && base == 0 && feeds[1].first->readersLeft == 1 && isExternal (feeds[1].first->buffer)
            && feeds[0].second == 0 && feeds[1].second == 0)
            base = 1;

        int target;
        if (base < feeds.size())
        {
            target = feeds[base].first->buffer;
            feeds[base].first->readersLeft = 0;
            feeds[base].first->buffer = -1;
        }
        else
        {
            base = 0;
            target = acquire();
            emit (StepType::copy, feeds[0].first->buffer, target);
            consume (*feeds[0].first);
        }
        emitDelay (target, feeds[base].second);

        for (size_t i = 0; i < feeds.size(); ++i)
        {
            if (i == base)
                continue;
            auto& holder = *feeds[i].first;
            auto source = holder.buffer;
            auto temporary = -1;
            if (feeds[i].second > 0)
            {
                // A delay works in place, so a source that others still read is copied first.
                if (holder.readersLeft > 1)
                {
                    temporary = acquire();
                    emit (StepType::copy, source, temporary);
                    source = temporary;
                }
                emitDelay (source, feeds[i].second);
            }
            emit (StepType::add, source, target);
            if (temporary >= 0)
                release (temporary);
            consume (holder);
        }
        return target;
    }

    void consume (Holder& holder)
    {
        if (--holder.readersLeft <= 0 && holder.buffer >= 0)
        {
            release (holder.buffer);
            holder.buffer = -1;
        }
    }

    /** Makes an output channel of a node available to its readers, or frees its buffer. */
    void hold (const Node& node, int channel, int buffer)
    {
        const auto r = readers.find (key (node.nodeID, channel));
        const auto count = r != readers.end() ? r->second : 0;
        if (count <= 0)
        {
            release (buffer);
            return;
        }
        holders[key (node.nodeID, channel)] = { buffer, count };
    }

    int inputLatencyOf (const Node& node) const
    {
        auto result = 0;
        if (const auto it = sourceNodes.find (node.nodeID.uid); it != sourceNodes.end())
            for (auto source : it->second)
                result = juce::jmax (result, pathLatency (source));
        return result;
    }

    void compile (Node& node)
    {
        auto* processor = node.getProcessor();
        const auto inputLatency = inputLatencyOf (node);

        if (auto* io = dynamic_cast<IO*> (processor))
        {
            if (io->getType() == IO::audioInputNode)
            {
                for (int ch = 0; ch < processor->getTotalNumOutputChannels(); ++ch)
                {
                    const auto r = readers.find (key (node.nodeID, ch));
                    if (r == readers.end() || r->second <= 0)
                        continue;
                    if (ch < numAliased)
                    {
                        hold (node, ch, externalBase + ch);
                        continue;
                    }
                    const auto b = acquire();
                    emit (StepType::loadInput, ch, b);
                    hold (node, ch, b);
                }
            }
            else if (io->getType() == IO::audioOutputNode)
            {
                // Every channel is gathered before any is written, since a gathered channel
                // may lie where another output goes.
                const auto numOutputs = processor->getTotalNumInputChannels();
                std::vector<int> gathered ((size_t) numOutputs, -1);
                for (int ch = 0; ch < numOutputs; ++ch)
                    if (sources.find (key (node.nodeID, ch)) != sources.end())
                        gathered[(size_t) ch] = gatherInput (node, ch, inputLatency);

                for (int ch = 0; ch < numOutputs; ++ch)
                {
                    const auto b = gathered[(size_t) ch];
                    if (ch < numAliased)
                    {
                        const auto target = externalBase + ch;
                        auto overwritesLaterInput = isHeld (target);
                        for (int other = ch + 1; other < numOutputs; ++other)
                            overwritesLaterInput = overwritesLaterInput || gathered[(size_t) other] == target;
                        if (overwritesLaterInput)
                            conflict = true;
                        if (b == target)
                            continue;
                    }
                    if (b < 0)
                    {
                        emit (StepType::clearOutput, 0, ch);
                        continue;
                    }
                    emit (StepType::storeOutput, b, ch);
                    release (b);
                }
                program.latency = inputLatency;
            }
            latencies[node.nodeID.uid] = inputLatency;
            return;
        }

        const auto numIns = processor->getTotalNumInputChannels();
        const auto numOuts = processor->getTotalNumOutputChannels();
        const auto total = juce::jmax (numIns, numOuts);

        std::vector<int> channelBuffers ((size_t) total, -1);
        for (int ch = 0; ch < numIns; ++ch)
            channelBuffers[(size_t) ch] = gatherInput (node, ch, inputLatency);
        for (int ch = numIns; ch < numOuts; ++ch)
        {
            channelBuffers[(size_t) ch] = acquire();
            emit (StepType::clear, 0, channelBuffers[(size_t) ch]);
        }

        const auto list = (int) channelListBuffers.size();
        channelListBuffers.insert (channelListBuffers.end(), channelBuffers.begin(), channelBuffers.end());
        auto* scaler = dynamic_cast<Processor*> (processor);
        if (scaler != nullptr && (! scaler->onlyScalesChannels() || numOuts != total || numOuts <= 0 || total > maxScaledChannels))
            scaler = nullptr;
        auto* nested = dynamic_cast<Graph*> (processor);
        // A nested graph whose outputs only sums read may leave its last gain's factors to them.
        if (scaler != nullptr || (nested != nullptr && numOuts == total && numOuts > 0 && total <= maxScaledChannels))
            scalers.push_back ({ program.steps.size(), &node });
        auto* bypassable = dynamic_cast<ProcessorWithBypass*> (processor);
        if (bypassable != nullptr && ! bypassable->passesWhileBypassed())
            bypassable = nullptr;
        auto* ownSwitch = bypassable == nullptr ? dynamic_cast<Processor*> (processor) : nullptr;
        if (ownSwitch != nullptr && ! ownSwitch->canSkipOwnBypassedBlocks())
            ownSwitch = nullptr;
        auto* gain = scaler != nullptr ? dynamic_cast<Gain*> (processor) : nullptr;

        ProcessedNode entry;
        entry.node = &node;
        entry.processor = processor;
        entry.bypassedWithoutParameter = processor->getBypassParameter() == nullptr;
        entry.scaler = scaler;
        entry.gain = gain;
        entry.nested = nested;
        entry.bypassable = bypassable;
        entry.ownSwitch = ownSwitch;
        entry.shortcut = bypassable != nullptr ? Shortcut::bypassable
                         : ownSwitch != nullptr ? Shortcut::ownSwitch
                         : nested != nullptr    ? Shortcut::nested
                         : gain != nullptr      ? Shortcut::gain
                         : scaler != nullptr    ? Shortcut::scaler
                                                : Shortcut::none;
        program.nodes.push_back (std::move (entry));
        emit (StepType::process, (int) program.nodes.size() - 1, list, total);

        for (int ch = 0; ch < total; ++ch)
        {
            if (ch < numOuts)
                hold (node, ch, channelBuffers[(size_t) ch]);
            else
                release (channelBuffers[(size_t) ch]);
        }

        latencies[node.nodeID.uid] = inputLatency + processor->getLatencySamples();
    }

public:
    /** Buffer indices of every process step's channels, in step order. */
    std::vector<int> channelListBuffers;
    int numBuffers = 0;
    /** How many leading caller channels stand in for buffers (0 without aliasing). */
    int numAliased = 0;
    bool conflict = false;

    /** Turns the process steps of scaling nodes whose every output is read only by a sum into
        scale steps, which may hand the factors to the sums' add steps. */
    void markScaleSteps()
    {
        for (const auto& [stepIndex, node] : scalers)
        {
            auto allSummed = true;
            for (int ch = 0; ch < node->getProcessor()->getTotalNumOutputChannels(); ++ch)
                allSummed = allSummed && summedOutputs.count (key (node->nodeID, ch)) != 0;
            if (allSummed)
                program.steps[stepIndex].type = StepType::scale;
        }
    }

    /** Moves the caller's channels to slots after the scratch buffers: slot numBuffers + k is
        caller channel k. */
    void numberExternalSlots()
    {
        const auto renumber = [this] (int& b)
        {
            if (isExternal (b))
                b = numBuffers + (b - externalBase);
        };
        for (auto& step : program.steps)
        {
            switch (step.type)
            {
                case StepType::copy:
                case StepType::add:
                    renumber (step.a);
                    renumber (step.b);
                    break;
                case StepType::storeOutput: renumber (step.a); break;
                case StepType::delay: renumber (step.b); break;
                default: break;
            }
        }
        for (auto& b : channelListBuffers)
            renumber (b);
    }

private:
    GraphRenderProgram& program;
    std::map<Key, std::vector<juce::AudioProcessorGraph::NodeAndChannel>> sources;
    std::map<Key, int> readers;
    std::map<juce::uint32, std::vector<juce::uint32>> sourceNodes;
    std::map<Key, Holder> holders;
    std::map<juce::uint32, int> latencies;
    std::vector<Node*> unordered, ordered;
    std::vector<int> freeBuffers;
    std::set<Key> summedOutputs;                      // node outputs whose one reader is a sum
    std::vector<std::pair<size_t, Node*>> scalers;    // process steps of nodes that only scale
};

GraphRenderProgram::GraphRenderProgram (const juce::AudioProcessorGraph& graph, int maxBlockSize)
    : maxBlock (juce::jmax (1, maxBlockSize))
{
    auto builder = std::make_unique<Builder> (*this, graph, true);
    if (builder->conflict)
    {
        steps.clear();
        nodes.clear();
        delays.clear();
        latency = 0;
        builder = std::make_unique<Builder> (*this, graph, false);
    }
    builder->markScaleSteps();
    builder->numberExternalSlots();

    numScratch = builder->numBuffers;
    numAliased = builder->numAliased;
    // The scratch buffers, then one stand-in for each caller channel a block may lack.
    buffers.setSize (juce::jmax (1, numScratch + numAliased), maxBlock);
    buffers.clear();
    slots.assign ((size_t) (numScratch + numAliased), nullptr);
    for (int b = 0; b < numScratch; ++b)
        slots[(size_t) b] = buffers.getWritePointer (b);

    gains.assign (slots.size(), 1.0f);
    channelListSlots = builder->channelListBuffers;
    channelLists.reserve (builder->channelListBuffers.size());
    for (auto b : builder->channelListBuffers)
    {
        if (b >= numScratch)
            aliasedListEntries.push_back ({ (int) channelLists.size(), b });
        channelLists.push_back (b < numScratch ? buffers.getWritePointer (b) : nullptr);
    }
    for (int k = 0; k < numAliased; ++k)
        standIns.push_back (buffers.getWritePointer (numScratch + k));

    // A last step that scales the caller's first channels in place, channel k on channel k.
    if (! steps.empty() && steps.back().type == StepType::process)
    {
        auto& last = steps.back();
        const auto shortcut = nodes[(size_t) last.a].shortcut;
        auto inPlace = last.c > 0 && last.c <= juce::jmin (numAliased, (int) maxScaledChannels)
                       && (shortcut == Shortcut::gain || shortcut == Shortcut::scaler || shortcut == Shortcut::nested);
        for (int k = 0; inPlace && k < last.c; ++k)
            inPlace = channelListSlots[(size_t) (last.b + k)] == numScratch + k;
        if (inPlace)
            last.leave = Leave::toCaller;
    }
    for (auto& step : steps)
    {
        if (step.type != StepType::process && step.type != StepType::scale)
            continue;
        step.entry = &nodes[(size_t) step.a];
        step.list = channelLists.data() + step.b;
        if (step.type == StepType::scale)
            step.leave = Leave::toAdds;
        switch (step.entry->shortcut)
        {
            case Shortcut::none: step.type = StepType::call; break;
            case Shortcut::gain: step.type = StepType::gain; break;
            case Shortcut::scaler: step.type = StepType::scaler; break;
            case Shortcut::nested: step.type = StepType::nested; break;
            case Shortcut::bypassable: step.type = StepType::passOrCall; break;
            case Shortcut::ownSwitch: step.type = StepType::switchOrCall; break;
        }
    }
    midi.ensureSize (256);
}

void GraphRenderProgram::reset() noexcept
{
    for (auto& line : delays)
    {
        std::fill (line.ring.begin(), line.ring.end(), 0.0f);
        line.position = 0;
    }
}


forcedinline bool GraphRenderProgram::runsAsUsual (const ProcessedNode& entry) noexcept
{
    return ! entry.processor->isSuspended() && ! (entry.bypassedWithoutParameter && entry.node->userRequestedBypass());
}

forcedinline GraphRenderProgram::Leave GraphRenderProgram::leaveOf (const Step& step, const float* outputFactors) noexcept
{
    return step.leave == Leave::toCaller && outputFactors == nullptr ? Leave::apply : step.leave;
}

forcedinline void GraphRenderProgram::leaveFactors (const Step& step, Leave leave, const float* factors, float* outputFactors, int numChannels) noexcept
{
    if (leave == Leave::toAdds)
    {
        for (int k = 0; k < step.c; ++k)
            gains[(size_t) channelListSlots[(size_t) (step.b + k)]] = factors[k];
    }
    else
    {
        for (int k = 0; k < juce::jmin (step.c, numChannels); ++k)
            outputFactors[k] = factors[k];
    }
}

forcedinline void GraphRenderProgram::callNode (const Step& step, int numSamples, bool moved) noexcept
{
    auto& entry = *step.entry;
    auto* const* list = step.list;
    const auto suspended = entry.processor->isSuspended();
    const auto hostBypassed = entry.bypassedWithoutParameter && entry.node->userRequestedBypass();

    // The node's view is pointed at its channels again only when they moved (the caller's
    // channels or the block length changed, or the node resized it); the call below also drops
    // a cleared flag the node may have left on it.
    auto& view = entry.view;
    auto* const* current = view.getArrayOfWritePointers();
    if (moved || view.getNumSamples() != numSamples || view.getNumChannels() != step.c
        || (step.c > 0 && current[0] != list[0]))
    {
        static float* const noChannels[1] = { nullptr };
        view.setDataToReferTo (step.c > 0 ? list : noChannels, step.c, numSamples);
    }
    if (! midi.data.isEmpty())
        midi.clear();
    if (suspended)
        view.clear();
    else if (hostBypassed)
        entry.processor->processBlockBypassed (view, midi);
    else
        entry.processor->processBlock (view, midi);
}

namespace
{
    /** The steps' types are all handled: a switch needs no range check. */
    [[noreturn]] inline void unreachableStep() noexcept
    {
       #if defined(__GNUC__)
        __builtin_unreachable();
       #elif defined(_MSC_VER)
        __assume (0);
       #endif
    }
} // namespace

void GraphRenderProgram::render (float* const* channels, int numChannels, int numSamples, float* outputFactors) noexcept
{
    jassert (numSamples <= maxBlock);
    numSamples = juce::jmin (numSamples, maxBlock);

    // Caller channels used in place; a channel the block lacks is a silent stand-in.
    auto moved = false;
    for (int k = 0; k < numAliased; ++k)
    {
        float* slot;
        if (k < numChannels)
        {
            slot = channels[k];
        }
        else
        {
            slot = standIns[(size_t) k];
            std::memset (slot, 0, sizeof (float) * (size_t) numSamples);
        }
        auto& current = slots[(size_t) (numScratch + k)];
        if (current != slot)
        {
            moved = true;
            current = slot;
        }
    }
    if (moved)
        for (const auto& [position, slot] : aliasedListEntries)
            channelLists[(size_t) position] = slots[(size_t) slot];

    auto* const* scratch = slots.data();

    for (const auto& step : steps)
    {
        switch (step.type)
        {
            case StepType::loadInput:
                if (step.a < numChannels)
                    std::memcpy (scratch[step.b], channels[step.a], sizeof (float) * (size_t) numSamples);
                else
                    std::memset (scratch[step.b], 0, sizeof (float) * (size_t) numSamples);
                break;

            case StepType::clear:
                std::memset (scratch[step.b], 0, sizeof (float) * (size_t) numSamples);
                break;

            case StepType::copy:
                std::memcpy (scratch[step.b], scratch[step.a], sizeof (float) * (size_t) numSamples);
                break;

            case StepType::add:
                // Factors a scale step left on either buffer are applied in the same pass.
                blockops::addScaled (scratch[step.b], gains[(size_t) step.b], scratch[step.a], gains[(size_t) step.a], numSamples);
                gains[(size_t) step.a] = gains[(size_t) step.b] = 1.0f;
                break;

            case StepType::delay:
            {
                auto& line = delays[(size_t) step.a];
                auto* data = scratch[step.b];
                const auto length = line.ring.size();
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto out = line.ring[line.position];
                    line.ring[line.position] = data[i];
                    data[i] = out;
                    if (++line.position >= length)
                        line.position = 0;
                }
                break;
            }

            case StepType::call:
                callNode (step, numSamples, moved);
                break;

            // A node bypassed by its own switch whose block would leave the channels as they
            // are is only told that the block passed.
            case StepType::passOrCall:
                if (! runsAsUsual (*step.entry) || ! step.entry->bypassable->skipsBypassedBlock())
                    callNode (step, numSamples, moved);
                break;
            case StepType::switchOrCall:
                if (! runsAsUsual (*step.entry) || ! step.entry->ownSwitch->skipsOwnBypassedBlock())
                    callNode (step, numSamples, moved);
                break;

            // A nested graph that neither delays nor fades renders its network (or silence, or
            // nothing) in place, as its block would, and may leave the factors of a steady gain
            // at its end to this program's add steps or to the caller.
            case StepType::nested:
            {
                auto& nested = *step.entry->nested;
                const auto leave = leaveOf (step, outputFactors);
                float factors[maxScaledChannels];
                if (leave != Leave::apply)
                    std::fill (factors, factors + step.c, 1.0f);
                if (! runsAsUsual (*step.entry)
                    || ! nested.renderInPlace (step.list, step.c, numSamples, leave != Leave::apply ? factors : nullptr))
                {
                    callNode (step, numSamples, moved);
                    break;
                }
                if (leave != Leave::apply)
                    leaveFactors (step, leave, factors, outputFactors, numChannels);
                break;
            }

            case StepType::gain:
            {
                // One factor for every channel.
                float factor;
                if (! runsAsUsual (*step.entry) || ! step.entry->gain->getSteadyGain (factor))
                {
                    callNode (step, numSamples, moved);
                    break;
                }
                const auto leave = leaveOf (step, outputFactors);
                if (leave != Leave::apply)
                {
                    float factors[maxScaledChannels];
                    for (int k = 0; k < step.c; ++k)
                        factors[k] = factor;
                    leaveFactors (step, leave, factors, outputFactors, numChannels);
                }
                else if (factor != 1.0f)
                {
                    for (int k = 0; k < step.c; ++k)
                    {
                        if (factor == 0.0f)
                            std::memset (step.list[k], 0, sizeof (float) * (size_t) numSamples);
                        else
                            blockops::multiply (step.list[k], factor, numSamples);
                    }
                }
                break;
            }

            case StepType::scaler:
            {
                float factors[maxScaledChannels];
                if (! runsAsUsual (*step.entry) || ! step.entry->scaler->takeSteadyChannelGains (factors, step.c, numSamples))
                {
                    callNode (step, numSamples, moved);
                    break;
                }
                const auto leave = leaveOf (step, outputFactors);
                if (leave != Leave::apply)
                {
                    leaveFactors (step, leave, factors, outputFactors, numChannels);
                    break;
                }
                // What the node's block does with steady factors: nothing at 1, a clear at 0, a
                // product otherwise.
                for (int k = 0; k < step.c; ++k)
                {
                    if (factors[k] == 0.0f)
                        std::memset (step.list[k], 0, sizeof (float) * (size_t) numSamples);
                    else if (factors[k] != 1.0f)
                        blockops::multiply (step.list[k], factors[k], numSamples);
                }
                break;
            }

            case StepType::process:
            case StepType::scale:
                unreachableStep(); // turned into the cases above when the program was built
            case StepType::storeOutput:
                if (step.b < numChannels)
                    std::memcpy (channels[step.b], scratch[step.a], sizeof (float) * (size_t) numSamples);
                break;

            case StepType::clearOutput:
                if (step.b < numChannels)
                    std::memset (channels[step.b], 0, sizeof (float) * (size_t) numSamples);
                break;

            default:
                unreachableStep();
        }
    }
}
} // namespace lyfx
