#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace lyfx
{
class Gain;
class Graph;
class Processor;
class ProcessorWithBypass;

/** The audio thread's form of a node network (a `juce::AudioProcessorGraph`): the nodes in
    dependency order, each processed in place on its own list of channel buffers, with the
    clears, copies, sums and latency-compensating delays between them. It is compiled off the
    audio thread for a longest block, and rendering any block up to that length touches no heap,
    whatever lengths follow each other (JUCE's own rendering reallocates whenever the length
    changes). Buffers are reused as soon as their last reader has run, and a node's output is
    handed on in place when it has one reader. The caller's channels that are both read and
    written (those of the output node) serve as the buffers of the input node's channels, so a
    chain from input to output runs in place without copies. A node that only scales its
    channels (a gain) and whose outputs are read only by sums leaves its steady factors to the
    add steps of those sums, which scale and add in one pass with the same floats; read by other
    nodes, its steady factors are applied in place without calling it. A node fully bypassed by
    its own switch, whose block would leave the channels as they are, is not called, and a nested
    graph that neither delays nor fades renders straight into the channels handed to it; when
    its outputs are read only by sums and its own network ends on a steady gain over its output
    channels, that gain's factors go to the sums' add steps too. The program keeps its nodes
    alive.

    Nodes see what a JUCE graph shows them: input channels that nothing feeds read silence,
    sources that reach a node with less latency than its latest source are delayed to match it,
    and a processor whose node is set bypassed (without a bypass parameter of its own) gets
    `processBlockBypassed`. A node with no connection at all is left out when running it would
    do nothing (`lyfx::Processor::actsWithoutConnections`). MIDI connections are not followed:
    every node gets an empty MIDI buffer. */
class GraphRenderProgram
{
public:
    using Node = juce::AudioProcessorGraph::Node;

    /** Compiles the graph's current nodes and connections for blocks of up to `maxBlockSize`
        samples. */
    GraphRenderProgram (const juce::AudioProcessorGraph& graph, int maxBlockSize);

    /** Renders `numSamples` (at most the longest block) from the start of the given channels:
        the graph's input node reads the first channels, the output node's channels are written
        over them, and channels beyond the output node's are left as they are. Channels the
        block lacks read as silence and are not written.

        With `outputFactors` (room for `numChannels` factors, all 1 on entry), a network that
        ends on a gain over its output channels may leave a steady factor of that gain unapplied
        and write it there instead: output channel k then still has to be multiplied by
        `outputFactors[k]`. */
    void render (float* const* channels, int numChannels, int numSamples, float* outputFactors = nullptr) noexcept;

    /** Clears the latency-compensating delays (the nodes reset themselves). */
    void reset() noexcept;

    int getMaximumBlockSize() const noexcept { return maxBlock; }
    /** The latency at the graph's output node, as the compensation sees it. */
    int getLatencySamples() const noexcept { return latency; }
    /** The number of scratch channel buffers the program uses. */
    int getNumBuffers() const noexcept { return numScratch; }

private:
    enum class StepType
    {
        loadInput,   // external channel `a` into buffer `b` (silence when the block lacks it)
        clear,       // buffer `b`
        copy,        // buffer `a` into buffer `b`
        add,         // buffer `a` onto buffer `b`
        delay,       // buffer `b` through delay line `a`
        process,     // node `a` on channel list `b` of `c` channels
        scale,       // as process, for a node that only scales channels read only by add steps:
                     // steady factors are left in `gains` for those steps instead
        storeOutput, // buffer `a` into external channel `b`
        clearOutput, // external channel `b`

        // What process and scale steps become once the program is built, by their node's
        // `Shortcut`, so a block goes to the node's own case at once:
        call,         // none
        gain,         // gain
        scaler,       // scaler
        nested,       // nested
        passOrCall,   // bypassable
        switchOrCall  // ownSwitch
    };

    /** Where a gain, scaler or nested step leaves steady factors. */
    enum class Leave
    {
        apply,   // nowhere: they are applied in place
        toAdds,  // to the add steps that read its channels (a scale step)
        toCaller // to the caller, when it takes them (the last step)
    };

    struct ProcessedNode;

    struct Step
    {
        StepType type;
        int a = 0, b = 0, c = 0;
        ProcessedNode* entry = nullptr; // steps that run a node: node `a`
        float* const* list = nullptr;   // steps that run a node: channel list `b`
        Leave leave = Leave::apply;     // gain, scaler and nested steps
    };

    struct DelayLine
    {
        std::vector<float> ring;
        size_t position = 0;
    };

    /** What the program may do for a node instead of calling its block. */
    enum class Shortcut
    {
        none,       // always called
        gain,       // a `Gain`: its steady factor is read directly
        scaler,     // another node that only scales its channels (`takeSteadyChannelGains`)
        nested,     // a graph of its own, rendered in place when it neither delays nor fades
        bypassable, // a node with a bypass fade that passes the channels while fully bypassed
        ownSwitch   // a node that can skip blocks its own switch bypasses
    };

    struct ProcessedNode
    {
        Node::Ptr node;
        juce::AudioProcessor* processor = nullptr;
        bool bypassedWithoutParameter = false; // read the node's own bypass flag each block
        Shortcut shortcut = Shortcut::none;
        Processor* scaler = nullptr;           // the node, when it only scales its channels
        Gain* gain = nullptr;                  // the node, when it is a `Gain`
        Graph* nested = nullptr;               // the node, when it is a graph of its own
        ProcessorWithBypass* bypassable = nullptr; // the node, when it has a bypass fade of its own
        Processor* ownSwitch = nullptr;        // the node, when it can skip blocks its own switch bypasses
        juce::AudioBuffer<float> view;         // the node's channels, kept from block to block
    };

    /** Whether the node is neither suspended nor bypassed by the host, so a shortcut may stand
        in for its block. */
    static bool runsAsUsual (const ProcessedNode& entry) noexcept;
    /** Where the step leaves steady factors in this block. */
    static Leave leaveOf (const Step& step, const float* outputFactors) noexcept;
    /** Hands a step's steady factors to the add steps or the caller. */
    void leaveFactors (const Step& step, Leave leave, const float* factors, float* outputFactors, int numChannels) noexcept;
    /** Runs the node's block (or what a suspended or host-bypassed node gets) on its channels. */
    void callNode (const Step& step, int numSamples, bool moved) noexcept;

    class Builder;

    int maxBlock = 0;
    int latency = 0;
    std::vector<Step> steps;
    std::vector<ProcessedNode> nodes;
    std::vector<float*> channelLists;
    std::vector<std::pair<int, int>> aliasedListEntries; // channel-list positions that name caller channels, and their slots
    std::vector<float*> slots;                          // the scratch buffers, then the caller channels used in place
    std::vector<float> gains;                           // per slot: a factor a scale step left for an add step, else 1
    std::vector<int> channelListSlots;                  // the slot of each channel-list entry
    static constexpr int maxScaledChannels = 8;
    int numScratch = 0, numAliased = 0;
    std::vector<float*> standIns;                       // per aliased channel: silence for a channel the block lacks
    std::vector<DelayLine> delays;
    juce::AudioBuffer<float> buffers;
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE (GraphRenderProgram)
};
} // namespace lyfx
