#pragma once

#include "dsp/core/ParamMapping.h"
#include "dsp/core/Processor.h"
#include "dsp/effects/IIRFilter.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace lyfx
{
/** The algorithmic reverb: a stereo node that runs a tree of small nodes read from an XML
    algorithm description. Groups route their children in series or in parallel, mix in a
    feed-forward copy of their input and may feed their damped output back to their input;
    Delay nodes are modulated delay lines with their own feedback and damping; Filter nodes are
    IIR filters. Every float field of every node can be driven by a mapper declared in the
    description, and changes glide over linear ramps.

    Groups without feedback are processed block by block; a Group with feedback runs a flat
    per-sample program compiled from its subtree. The programs depend only on the shape of the
    tree, so they are compiled when a description is loaded (or the rate changes) and a feedback
    gain that crosses 0 merely switches a Group between its two ready forms. Nothing on the
    audio path allocates.

    By default the network runs a chunk of samples at a time (`BlockProcessor`): every loop whose
    delay is longer than the chunk is cut at its delay line, so each node processes the whole
    chunk with vector operations while every sample gets exactly the float operations of the
    per-sample code, in the same order. The per-sample code stays as the reference (and as the
    fallback for loops shorter than a few samples). */
class AlgorithmicReverb : public Processor,
                          public juce::AudioProcessorParameter::Listener,
                          private ParamMapperTargetWriter
{
public:
    /** Node kinds ("type"). Fields hold the number as read, so they may carry other values. */
    enum class NodeType : int { group = 0, delay = 1, filter = 2 };
    /** Damping of a node ("filterType"). */
    enum class FilterType : int { off = 0, dampingLPF = 1, dampingHPF = 2 };
    /** Which channel feeds a Delay node ("delayChannel"). */
    enum class DelayChannel : int { left = 0, mid = 1, right = 2 };
    /** Modulation of a delay length ("lfoShape"). */
    enum class LfoShape : int { off = 0, sine = 1, randomLinear = 2 };
    /** Filter node types ("filterNodeType"), numbered as `lyfx::IIRFilterType`. */
    enum class FilterNodeType : int { peak = 0, lowPass = 1, highPass = 2, lowPassButterworth = 3,
                                      highPassButterworth = 4, lowShelf = 5, highShelf = 6 };
    /** How a Group combines its children ("routing"). */
    enum class Routing : int { parallel = 0, series = 1 };

    /** The float fields of a node that mappers and ramps address. */
    enum class NodeField : int
    {
        inputGain, preFeedbackGain, outputGain, feedforwardGain, feedbackGain, feedbackWidth, lpfCutoff,
        delayLengthMS, lfoPeriodMS, lfoDepthMS, filterNodeCutoff, filterNodeSlope, filterNodeQ, filterNodeGain
    };
    static constexpr int numNodeFields = 14;

    /** One node of the network. */
    struct Node
    {
        NodeType type = NodeType::delay;
        int parent = -1;
        int firstChild = -1;
        int nextSibling = -1;
        bool enable = true;
        float inputGain = 1.0f;
        float preFeedbackGain = 1.0f;
        float outputGain = 1.0f;
        float feedforwardGain = 0.0f;
        float feedbackGain = 0.0f;
        bool hasFeedback = false;
        float feedbackWidth = 1.0f;
        bool feedforwardPostFeedback = true;
        FilterType filterType = FilterType::dampingLPF;
        float dampingCoefficient = 0.0f;
        float lpfCutoff = 5000.0f;
        bool outputPostLPF = false;
        DelayChannel delayChannel = DelayChannel::mid;
        float delayLengthMS = 100.0f;
        float delaySamples = 4410.0f;
        bool delayLengthRoundToSample = true;
        LfoShape lfoShape = LfoShape::off;
        float lfoPeriodMS = 1000.0f;
        float lfoDepthMS = 0.0f;
        Routing routing = Routing::parallel;
        FilterNodeType filterNodeType = FilterNodeType::lowPass;
        float filterNodeCutoff = 1000.0f;
        float filterNodeSlope = 12.0f;
        float filterNodeQ = 0.70710677f;
        float filterNodeGain = 0.0f;
    };

    /** Run-time state of one node. */
    struct NodeState
    {
        std::vector<float> delayBuffer;
        int writePosition = 0;
        int bufferLength = 0;
        float dampingStateLeft = 0.0f;
        float dampingStateRight = 0.0f;
        float lastOutputLeft = 0.0f;
        float lastOutputRight = 0.0f;
        float lfoPhase = 0.0f;
        float lfoPrevious = 0.0f;
        float lfoNext = 0.0f;
        std::unique_ptr<IIRFilter> filter;
        /** Groups: the block path's dry copy, input copy and child buffer (two channels each). */
        juce::AudioBuffer<float> scratch;
    };

    /** Range, text and behaviour of a node field as mappers see it. */
    struct ParameterInfo
    {
        static constexpr int logarithmic = 1;
        static constexpr int appliedAtOnce = 2;

        float min = 0.0f;
        float max = 1.0f;
        int decimalPlaces = 5;
        juce::String label;
        int flags = 0;
        juce::NormalisableRange<float> range; // without a snap function (mapper targets rely on it)
        /** Logarithmic fields: log (min) and log (max) − log (min), as the range computes them. */
        float logMin = 0.0f, logSpan = 0.0f;
    };

    /** Kinds of program steps. */
    enum class StepKind : int { zero = 0, groupInput = 1, groupOutput = 2, delayNode = 3, filterNode = 4 };

    /** One operation of a compiled program; slots are positions in the frame (left sample). */
    struct Step
    {
        StepKind kind = StepKind::zero;
        int node = -1;
        int input = -1;
        int output = 0;
        bool accumulate = false;
        int feedforward = -1;
    };

    /** A pending smoothing ramp of one node field. */
    struct ParameterRamp
    {
        int node = 0;
        NodeField field = NodeField::inputGain;
        float* target = nullptr;
        float start = 0.0f;
        float end = 0.0f;
        int samplesRemaining = 0;
        int length = 1; // the smoothing length when the ramp started
    };

    /** Hears about configuration loads and node changes, on the thread that makes them. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A description is about to replace the network. */
        virtual void configurationAboutToLoad() {}
        /** A description has replaced the network. */
        virtual void configurationLoaded() {}
        /** A node value was set or a description loaded. */
        virtual void networkChanged() {}
    };

    /** What a change of a field's value does besides moving the field. */
    struct FieldTraits
    {
        bool appliedAtOnce = false; // it redesigns a filter: never ramped
        bool shapesAlways = false;  // a delay length or LFO setting: the block processing's bounds move
        bool shapesAtZero = false;  // a feedback or feed-forward gain: the loops' shape moves when it crosses 0
        bool shapesAtOne = false;   // a Group's input, pre-feedback or output gain: passes it leaves out at exactly 1 move when it leaves 1

        /** The traits of a field. */
        static constexpr FieldTraits of (NodeField field) noexcept
        {
            return { field == NodeField::filterNodeCutoff || field == NodeField::filterNodeQ || field == NodeField::filterNodeGain,
                     field == NodeField::delayLengthMS || field == NodeField::lfoDepthMS || field == NodeField::lfoPeriodMS,
                     field == NodeField::feedbackGain || field == NodeField::feedforwardGain,
                     field == NodeField::inputGain || field == NodeField::preFeedbackGain || field == NodeField::outputGain };
        }
    };

    /** A mapper target bound to one field of one node of one network (a load makes a new
        network; targets of another network write nothing). It reads back the value it last wrote
        (the end of any ramp) without taking the processor lock, because its mapper asks while
        holding its own lock, which is always taken last. */
    class MapperTarget : public ParamMapperTarget
    {
    public:
        /** A target in the network that plays, starting from the field's value. */
        MapperTarget (AlgorithmicReverb& reverb, int nodeIndex, NodeField field);
        /** A target in network number `network` (see `PreparedNetwork`). */
        MapperTarget (AlgorithmicReverb& reverb, int nodeIndex, NodeField field, float initialValue, uint32_t network);

        juce::String getText (float normalisedValue) const override;
        float getValueForText (const juce::String& text) const override;
        juce::String getLabel() const override { return info.label; }
        const juce::NormalisableRange<float>& getNormalisableRange() const override { return info.range; }
        float getValue() const override;
        void setValue (float normalisedValue) override;
        void setValueUnderLock (float normalisedValue, const juce::CriticalSection* heldLock) override;
        /** The reverb, which writes the targets of one source change together. */
        ParamMapperTargetWriter* getWriter() const noexcept override { return &reverb; }

    private:
        friend class AlgorithmicReverb;
        float toFieldValue (float normalisedValue) const noexcept;

        AlgorithmicReverb& reverb;
        const int node;
        const NodeField field;
        float Node::*const member; // the field
        const uint32_t network;
        const ParameterInfo& info;
        std::atomic<float> lastValue;
        // What a write reads, taken from the field's description once.
        const FieldTraits traits;
        const int rampIndex;           // the field's place in the ramp slots (node × numNodeFields + field)
        const bool logarithmic;
        const bool plainRange;         // the range snaps a value by limiting it to start…end only (end above start)
        const float rangeStart, rangeEnd, rangeSpan, logMin, logSpan;
    };

    /** One silent Group node until a description is loaded. */
    AlgorithmicReverb();
    ~AlgorithmicReverb() override;

    /** A network read from a description, with its mappers (expressions compiled) and its delay
        rings and Group buffers allocated and cleared: built by `prepareConfig` without the
        reverb's lock, put in place by `loadPrepared`. */
    struct PreparedNetwork
    {
        uint32_t number = 0; // the network its mappers' targets write to
        std::vector<Node> nodes;
        std::vector<NodeState> states;
        std::map<std::pair<int, NodeField>, std::unique_ptr<ConfigurableParamMapper>> mappers;
        /** The code the mappers' expressions share (sealed once the description is read). */
        std::shared_ptr<SharedExpressionCode> expressions = std::make_shared<SharedExpressionCode>();
        /** How the mappers hear their sources: one listener per source for all of them. */
        std::shared_ptr<SharedMapperSubscriptions> subscriptions = std::make_shared<SharedMapperSubscriptions> (expressions);
    };

    //==============================================================================
    /** Replaces the whole network by the description whose first "Node" child is the root:
        `loadPrepared (prepareConfig (description))`. */
    void loadConfig (const juce::XmlElement& description);

    /** Reads a description into a network whose rings fit the rate last prepared. Takes no lock
        (beyond the mapping lock for a moment per mapper) and changes nothing that plays, so the
        costly part of a load (reading, compiling the mapping expressions, allocating and
        clearing the rings) keeps neither the audio thread nor host automation waiting. */
    std::unique_ptr<PreparedNetwork> prepareConfig (const juce::XmlElement& description);

    /** Puts a prepared network in place of the current one under the lock (mappers, programs,
        rings resized if the rate changed meanwhile); the old network is freed after the lock is
        released. A null network changes nothing. */
    void loadPrepared (std::unique_ptr<PreparedNetwork> network);

    /** Sets a field of a node, at once or through a ramp. Invalid node indices are ignored. */
    void setNodeParameter (int nodeIndex, NodeField field, float value);
    /** The field's value, or the end of its pending ramp; 0 for an invalid node index. */
    float getNodeParameter (int nodeIndex, NodeField field) const;

    /** The range and text of a field. */
    static const ParameterInfo& getParameterInfo (NodeField field);
    /** The name of a field, as the description spells it. */
    static juce::String getFieldName (NodeField field);
    /** The text of a filter node type, "???" for other values. */
    static juce::String filterTypeName (int filterNodeType);

    /** The damping coefficients of `n` cutoffs in place (a ramp's cutoffs over a piece):
        exactly the coefficient each would get on its own, computed from a few of them where
        they lie close together. Allocates nothing. */
    static void dampingCoefficientsOf (float* cutoffs, int n, double sampleRate) noexcept;
    /** dampingCoefficientsOf for the cutoffs "t[i] × start + complement[i] × end" (i < n) of a
        ramp, written to `coefficients`: with 256-bit vectors the cutoffs are formed in the
        cubic's own pass. Allocates nothing. */
    static void rampDampingCoefficients (const float* t, const float* complement, float start, float end,
                                         float* coefficients, int n, double sampleRate) noexcept;

    /** The mapper of a field, created on first use over the owner's mapper sources; null for an
        invalid node index. */
    ConfigurableParamMapper* getOrCreateMapper (int nodeIndex, NodeField field);

    /** Rebuilds the programs of every Group and sizes the frame they share. */
    void compileNetwork();

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using Processor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    //==============================================================================
    using Processor::addListener;
    using Processor::removeListener;
    void addListener (Listener* l) { reverbListeners.add (l); }
    void removeListener (Listener* l) { reverbListeners.remove (l); }

    /** Restarts the random source of LFO phases and targets (for reproducible output). */
    void setRandomSeed (juce::int64 seed);

    /** Runs the network a chunk at a time (the default) or sample by sample. Both give the same
        output; the per-sample code is the plain reference the tests compare with. */
    void setBlockProcessing (bool shouldProcessInChunks);
    bool isBlockProcessing() const noexcept { return blockProcessing; }

    int getNumNodes() const;
    /** A copy of node `index` (a default node for an invalid index). */
    Node getNode (int index) const;
    /** Whether a program exists for node `index` (every Group after a compile). */
    bool hasProgram (int index) const;
    int getSmoothingSamples() const noexcept { return smoothingSamples; }
    int getNumPendingRamps() const;
    /** The samples each Delay node's ring holds at the prepared rate. */
    int getDelayBufferLength() const noexcept { return ringLengthForRate (sampleRate); }

    juce::AudioParameterBool& getMuteParameter() noexcept { return *mute; }
    juce::AudioParameterBool& getAutoMuteParameter() noexcept { return *autoMute; }
    juce::AudioParameterFloat& getAutoMuteThresholdParameter() noexcept { return *autoMuteThreshold; }
    juce::AudioParameterFloat& getSmoothingTimeParameter() noexcept { return *smoothingTime; }
    juce::AudioParameterInt& getSmoothingResolutionParameter() noexcept { return *smoothingResolution; }

    struct BlockProcessor;

private:
    friend struct BlockProcessor;
    using MapperKey = std::pair<int, NodeField>;

    /** Reusable storage of the compiler, so recompiling the same shape never allocates. */
    struct ProgramCompiler
    {
        std::vector<int> freeSlots;
        int slotCount = 0;
        std::vector<Step>* steps = nullptr;
    };

    /** dampingCoefficientsOf's cubic over a range of cutoffs (u = (cutoff − middle) × scale)
        and the bound of its error; `apply` takes its value where the bound allows (for cutoffs
        within lowest…highest at `rate`). */
    struct Cubic
    {
        double middle, scale, bound, c0, c1, c2, c3;
        double lowest, highest, rate;
        /** The wide kernels' form: the cubic in cutoff − middle (c1 × scale, c2 × scale²,
            c3 × scale³), and what decides whether a value's rounding to float is the exact
            coefficient's (see `cubicFor`). */
        double k1 = 0.0, k2 = 0.0, k3 = 0.0;
        int32_t roundingBias = 0, roundingThreshold = INT32_MAX;
        void apply (float* cutoffs, int n, double sampleRate) const noexcept;
        void applyWide (float* cutoffs, int n, double sampleRate) const noexcept;
        /** applyWide for the cutoffs "t[i] × start + complement[i] × end" (i < n), formed in
            its own pass (the same floats as laid out first) and written to `coefficients`. */
        void applyWideToRamp (const float* t, const float* complement, float start, float end,
                              float* coefficients, int n, double sampleRate) const noexcept;
        /** applyWideToRamp's rest: the cutoffs laid out, then applyWide. */
        void applyWideLaidOut (const float* t, const float* complement, float start, float end,
                               float* coefficients, int n, double sampleRate) const noexcept;
        /** apply or applyWide, as the kernels run. */
        void applyTo (float* cutoffs, int n, double sampleRate) const noexcept;
    };

    /** Fewer cutoffs than this are computed one by one rather than through a cubic. */
    static constexpr int fewestForCubic = 16;
    /** The lowest and highest of `n` (at least 4) cutoffs. */
    static void rangeOf (const float* cutoffs, int n, float& lowest, float& highest) noexcept;
    /** The cubic for cutoffs from `lowest` to `highest` (higher); false when the range is not
        one a cubic can follow. */
    static bool cubicFor (double lowest, double highest, double rate, Cubic& cubic) noexcept;
    /** Sets the wide kernels' form of a cubic from its coefficients and bound. */
    static void setWideForm (Cubic& cubic) noexcept;

    static int ringLengthForRate (double rate);
    static float& fieldOf (Node& node, NodeField field);
    static float fieldOf (const Node& node, NodeField field);
    /** The member of a node that holds a field. */
    static float Node::*memberOf (NodeField field) noexcept;

    // Configuration (AlgorithmicReverbConfig.cpp)
    void parseNode (PreparedNetwork& network, int index, const juce::XmlElement& element);
    void readNodeValue (PreparedNetwork& network, int index, NodeField field, const juce::XmlElement& element);
    static void clampToDescribedRanges (Node& node);

    // Node values
    uint32_t getNetworkNumber() const;
    /** setNodeParameter for a mapper of network `network`: nothing unless that network plays. */
    void setMappedNodeParameter (uint32_t network, int nodeIndex, NodeField field, float value);
    /** setNodeParameter's work; the caller holds the owner lock. */
    void setNodeParameterLocked (int nodeIndex, NodeField field, float value);
    /** setNodeParameterLocked for an existing node, whose field is `target`, its ramp slot `slot`
        and its traits `traits`. */
    void setNodeFieldLocked (int nodeIndex, NodeField field, float& target, int& slot, FieldTraits traits, float value);
    /** setNodeParameterLocked for a changed field that takes its value at once. */
    void applyNodeParameterAtOnce (int nodeIndex, NodeField field, float value);
    /** Removes the pending ramp at `slot` of `ramps`. */
    void removeRamp (int slot);
    /** The writes of mappers of one source change (all of them `MapperTarget`s of this reverb). */
    void setValuesUnderLock (ParamMapperTarget* const* targets, const float* values, int n,
                             const juce::CriticalSection* heldLock) override;
    /** What the writes of one list of targets read, four fields side by side (see
        `setValuesUnderLock` with a layout). */
    struct MappedFieldBatch;
    std::unique_ptr<BatchLayout> prepareBatch (ParamMapperTarget* const* targets, int n) override;
    /** The writes of a prepared list of targets: four fields at a time where each restarts its
        pending ramp (the usual case while a source moves), otherwise one by one. */
    void setValuesUnderLock (const BatchLayout& layout, ParamMapperTarget* const* targets, const float* values, int n,
                             const juce::CriticalSection* heldLock) override;
    /** One write of setValuesUnderLock under the owner lock (its arguments read once per batch). */
    inline void writeMappedField (MapperTarget& target, float normalisedValue, Node* nodeData, int* slots, size_t numNodes,
                                  uint32_t playing);
    void nodeParameterChanged (int nodeIndex, NodeField field);
    void updateDelayLength (int nodeIndex);
    void updateDampingCoefficient (int nodeIndex);
    void prepareFilterNode (int nodeIndex);
    /** prepareToPlay's work under the lock; `ringsClear` when every ring of the right length
        holds only zeros already (a network just prepared). */
    void prepareNetwork (double newSampleRate, int maximumBlockSize, bool ringsClear);
    /** reset's work under the lock. */
    void resetNetwork (bool ringsClear);
    void stepRamps();
    void completeRamps();
    /** The index in `ramps` of the pending ramp of a node's field (-1 for none). */
    int& rampSlot (int nodeIndex, NodeField field) noexcept { return rampSlots[(size_t) (nodeIndex * numNodeFields + (int) field)]; }
    int rampSlot (int nodeIndex, NodeField field) const noexcept { return rampSlots[(size_t) (nodeIndex * numNodeFields + (int) field)]; }
    /** Sizes the ramp slots for the network's nodes and points them at `ramps`. */
    void indexRamps();
    /** Tells the reverb's listeners that a node value changed. */
    void notifyNetworkChanged();

    // Processing (AlgorithmicReverbProcessing.cpp)
    void processNode (int nodeIndex, float* left, float* right, int numSamples);
    void processGroupBlock (int nodeIndex, float* left, float* right, int numSamples);
    void processGroupProgram (int nodeIndex, float* left, float* right, int numSamples);
    void runProgram (const std::vector<Step>& steps);
    void processDelayNode (int nodeIndex, float& left, float& right);
    float processDelaySample (int nodeIndex, float input);
    void applyDamping (int groupIndex, float& left, float& right);
    void applyAutoMute (juce::AudioBuffer<float>& buffer);
    /** The next random LFO target (0…1) of a node: drawn now, or taken from the draws the block
        processing made ahead in the per-sample order. */
    float nextLfoTarget (int nodeIndex);
    static float delaySamplesFor (const Node& node, float lengthMS, float samplesPerMs) noexcept;

    // Compilation
    int allocateSlot();
    void freeSlot (int slot);
    void emitSteps (int nodeIndex, int input, int output, bool accumulate);
    void emitGroupSteps (int groupIndex, int input, int output, bool accumulate);

    juce::AudioParameterBool* mute = nullptr;
    juce::AudioParameterBool* autoMute = nullptr;
    juce::AudioParameterFloat* autoMuteThreshold = nullptr;
    juce::AudioParameterFloat* smoothingTime = nullptr;
    juce::AudioParameterInt* smoothingResolution = nullptr;

    juce::Random random;
    double sampleRate = 44100.0;
    std::atomic<double> preparedRate { 44100.0 };    // sampleRate and blockSize, read without the lock
    std::atomic<int> preparedBlockSize { 1024 };     // by prepareConfig
    uint32_t networkNumber = 0;                      // the network playing
    std::atomic<uint32_t> networksMade { 0 };
    float samplesPerMs = 44.1f;
    int blockSize = 1024;
    bool muted = false;
    juce::ListenerList<Listener> reverbListeners;
    std::vector<Node> nodes;
    std::vector<NodeState> nodeStates;
    std::vector<std::vector<Step>> programs; // by node index; empty for nodes without one
    std::vector<bool> programExists;
    bool programsCurrent = false;
    std::vector<float> frame;
    ProgramCompiler compiler;
    std::map<MapperKey, std::unique_ptr<ConfigurableParamMapper>> mappers;
    int smoothingSamples = 1;
    int resolution = 1;
    int countdown = 0;
    std::vector<ParameterRamp> ramps; // capacity for one ramp per field of every node
    std::vector<int> rampSlots;       // per node and field: its pending ramp's index in `ramps`, or -1
    bool blockProcessing = true;
    std::unique_ptr<BlockProcessor> blockProcessor;
    uint32_t networkChanges = 0;   // counts changes of node values (the block processing's ramp steps aside)
    uint32_t structureChanges = 0; // counts changes of loop shapes and shortest delays

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlgorithmicReverb)
};
} // namespace lyfx
