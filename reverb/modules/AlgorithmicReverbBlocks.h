#pragma once

#include "reverb/modules/AlgorithmicReverb.h"
#include "reverb/modules/ReverbKernels.h"

#include <cstdint>
#include <vector>

namespace lyfx
{
/** Runs the algorithmic reverb's network a chunk of samples (up to 128) at a time, giving every
    sample exactly the float operations of the per-sample code in the same order, so the output
    is the same bit for bit.

    How a chunk can be processed node by node although the network has feedback: a Delay node's
    read reaches at least its whole delay into the past. When every delay that the chunk relies
    on is longer than the chunk, reading it never needs a sample written in the same chunk, so
    each Delay node splits into a read (ring reads, interpolation, damping: needs only the past)
    and a write (input, own feedback, ring write). A Group with feedback needs its own damped
    output of the previous sample; its output comes only from reads when every path through it
    passes a split Delay node without feed-forward, so its output for the whole chunk is made
    first (reads, outputs), then its input with the feedback, then the writes. `Schedule`
    builds that order from the tree; a Group whose loop has no such delay (a path without
    delay, or delays shorter than a few samples) runs its per-sample program for the chunk.

    Costs that the order removes: every read is done for all split delays at the start of the
    chunk, with the damping recurrences of up to eight nodes interleaved; reads of fixed delays
    are copies (or an interpolation with fixed coefficients), and a damped one with a gain of 1
    whose undamped value nothing takes is no pass at all: its damping takes the ring's samples; modulated reads interpolate four
    samples at once; the sine LFO is evaluated several samples at a time and proven equal to
    std::sin's delay per sample (ReverbKernels.h), and for a read with constant fields in the
    same pass as the read (as are the delays of a random LFO between two targets); filter nodes
    with one steady cascade filter the chunk in its loop; damping of Groups whose damped signal
    nothing reads in the chunk runs at its end, interleaved (taking a Group's children's result
    itself where its gains are exactly 1, its passes then left out, as is the input pass of a
    Group with an input gain of exactly 1); the ring lines that a later chunk will write are
    fetched ahead, node by node, ready to be written.

    Ramps (smoothed node changes) step per sample exactly as in the per-sample code: at the
    start of a chunk their per-sample values are laid out, and the operations of a node with a
    ramping field read per-sample values. Random LFO targets are drawn ahead in the order in
    which the per-sample code would draw them. */
struct AlgorithmicReverb::BlockProcessor
{
    explicit BlockProcessor (AlgorithmicReverb& owner);

    /** Sizes everything for the current network and block size (allocates; never on the audio
        thread). */
    void prepare();

    /** Processes one piece of at most the prepared block size in place. With ramps pending the
        whole network runs as the root's program with the ramps stepping per sample. Returns
        false, having changed nothing, when the piece needs the per-sample code. */
    bool process (float* left, float* right, int numSamples, bool withRamps);

    /** A random LFO target drawn ahead for `node` (while drawing ahead). */
    float takeDraw (int node);

    bool drawingAhead = false;

    static constexpr int maxChunk = 128;

    //==============================================================================
    enum class OpKind
    {
        delayWrite,    // a split Delay node's input side: feedback, ring write
        delayOutput,   // a split Delay node's output
        delayWriteOutput, // both, when nothing comes between them
        delayWhole,    // a Delay node read and written together, in pieces shorter than its delay
        filter,        // a Filter node (or a node of another type, which passes its input)
        zero,          // silence
        groupInput,    // program form: input gain, feedback, width, feed-forward copy
        groupDamping,  // program form: pre-feedback gain and damping
        groupOutput,   // program form: feed-forward, output gain
        groupDampLaterOutput, // program form: pre-feedback gain (damped at the chunk's end), feed-forward, output gain
        blockInput,    // block form: input gain, dry copy
        blockOutput,   // block form: pre-feedback gain, damping after the children, dry, output gain
        program        // a Group's per-sample program for the whole chunk
    };

private:
    struct NodeData;

public:
    struct Op
    {
        OpKind kind = OpKind::zero;
        int node = -1;
        int in = -1;     // buffer read
        int out = -1;    // buffer written (or added to)
        bool accumulate = false;
        int extra = -1;  // groups: the feed-forward or dry buffer
        bool inputIsP = false; // groupDampLaterOutput: "p" is its input as it is (a pre-feedback gain of exactly 1), kept for the damping
        // The node's record, data and state, resolved when the schedule is built (valid until
        // the next `prepare`, which rebuilds it).
        const AlgorithmicReverb::Node* record = nullptr;
        NodeData* d = nullptr;
        AlgorithmicReverb::NodeState* state = nullptr;
    };

    /** Fields that ramps may move per sample, as operations read them. */
    enum LaneField
    {
        inputLane, preLane, outputLane, feedforwardLane, feedbackLane, widthLane,
        coefficientLane, delayLane, periodLane, depthLane, numLaneFields
    };

private:
    struct NodeData
    {
        float* lanes[5] = {};         // Delay: D, read (× pre), damped (from index 1), input side, scratch
                                      // Group: p left, p right, damped left, damped right (from 1)
        float* fields[numLaneFields] = {};
        float values[numLaneFields] = {};  // the fields' values, refreshed per piece (per chunk with ramps)
        uint32_t rampMask = 0;        // lane fields that ramp in this chunk
        uint32_t filledMask = 0;      // lane fields whose lane holds `filled` at every sample
        AlgorithmicReverb::Cubic cutoffCubics[2] {}; // the cubics last made for this node's ramping cutoff
        bool hasCutoffCubic[2] = { false, false };
        int newerCubic = 0;           // the one made or used last
        float filled[numLaneFields] = {};
        float* phase = nullptr;       // LFO phase per sample of the piece
        int* wraps = nullptr;         // samples at which the LFO wraps
        float* draws = nullptr;       // random targets drawn for those wraps
        int numWraps = 0, wrapsUsed = 0, drawsTaken = 0;
        bool lfoRuns = false;         // the LFO advances during this piece (or chunk)
        bool lfoEverySample = true;   // …at every one of its samples
        float runIncrement = 0.0f, runStep = 0.0f, runTop = 0.0f; // the last phase run: increment, step, top of its binade
        bool phaseSteps = false;      // the piece's phases are stepStart + (k + 1) × runStep, not yet written to `phase`
        float stepStart = 0.0f;
        int phaseCount = 0;           // …for k < phaseCount
        int sineRotation = 0;         // the sine table angle its last steady run took (sineLfoStepReadsWide)
        const float* fusedPhase = nullptr; // a sine LFO read whose delays its read computes (this chunk)
        const float* fusedLinear = nullptr; // the same for a random LFO between two targets
        float fusedPrevious = 0.0f, fusedNext = 0.0f; // …and those targets
        int readChain = -1;           // its damping chain among `readChains` (split Delay nodes)
        bool chainMayReadRing = false; // low-pass damping whose undamped read nothing else takes
        const float* ringRun = nullptr; // the ring's samples its damping chain takes as they are (this chunk)
        bool hasDelayLane = false;    // D varies during the chunk
        float fixedDelay = 0.0f;      // otherwise D
        int shortestWhole = 3;        // lower bound of the whole delay during the piece
        bool split = false;           // read and written separately in this schedule
        int mix = -1, childBase = -1; // program form: a Group's mix buffer and its children's outputs
        uint32_t pendingFields = 0;   // NodeFields with a pending ramp (bit per field)
        bool loops = false;           // feedback gain not 0, or ramping
        bool feedsForward = false;    // feed-forward gain not 0, or ramping
        bool passesInput = false;     // a Group whose input gain is exactly 1 and not ramping
        bool passesPre = false;       // …whose pre-feedback gain is
        bool passesOutput = false;    // …whose pre-feedback and output gains are
    };

    /** A read of `reads` with what each chunk looks up resolved when the schedule is built
        (valid until the next `prepare`, which rebuilds the schedule). */
    struct ReadStep
    {
        int node = -1;
        NodeData* d = nullptr;
        AlgorithmicReverb::NodeState* state = nullptr;
        const AlgorithmicReverb::Node* record = nullptr;
        const float* coefficient = nullptr; // the node's damping coefficient
        reverb_kernels::Chain* chain = nullptr; // its damping chain, if any
        bool mayReadRing = false;           // `chainMayReadRing`
        uint8_t chainKind = 0;              // its chain's per-sample coefficients (1) and scaling (2) as last planned
    };

    struct Unit
    {
        int first = 0, count = 0; // LFO nodes of a standalone Delay node or a Group's program
    };

    // Schedule
    bool buildSchedule (bool programForm);
    bool buildRegion (int group, int in, int out, bool accumulate);
    void blockNode (int node, int in, int out, bool accumulate);
    void blockGroup (int group, int in, int out, bool accumulate);
    bool full (int node, int in, int out, bool accumulate);
    bool early (int node, int out, bool accumulate);
    bool late (int node, int in);
    bool earlyResult (int group, int mix, int& result);
    bool lateChildren (int group, int mix);
    bool canPrecompute (int node);
    bool resultCanPrecompute (int group);
    bool loops (int group) const;
    bool feedsForward (int node) const;
    void emit (OpKind kind, int node, int in, int out, bool accumulate, int extra = -1);
    void addRead (int node);
    void addLfoNodes (int node);
    int newBuffer();
    void reuseBuffers();
    /** Program form: takes out the Groups' passes that would only copy a value (gains of exactly
        1), their readers taking the value itself. */
    void leaveOutCopies();
    int lastEnabledPrecomputable (int group);

    // Per piece
    void updateBounds (bool withRamps);
    bool rampsSupported() const;
    void drawAhead (int numSamples, bool programForm);
    /** An LFO Delay node of `lfoNodes` with its record, data and state, resolved with the
        schedule (valid until the next `prepare`). */
    struct LfoStep
    {
        const AlgorithmicReverb::Node* record = nullptr;
        NodeData* d = nullptr;
        AlgorithmicReverb::NodeState* state = nullptr;
    };
    void simulateLfo (const LfoStep& step, int numSamples);
    static int phaseRun (float phase, float stepped, float increment, int limit);
    static float binadeTop (float phase);
    /** The node's phases for the piece, written out first where simulateLfo left them as steps. */
    const float* phasesOf (NodeData& d);

    // Per chunk
    void processChunk (float* left, float* right, int offset, int numSamples, bool withRamps);
    /** Lays out the ramps' per-sample values for a chunk (`masksCleared`: no node has lanes
        marked yet). */
    void layOutRamps (int numSamples, bool masksCleared);
    /** layOutRamps where ramps step at every sample. */
    void layOutEverySample (int numSamples);
    struct RampWeights;
    /** layOutEverySample for one ramp: any field, and ramps that end within the chunk (with
        `weights` for its samples remaining and length, or null). */
    void layOutRamp (AlgorithmicReverb::ParameterRamp& ramp, const RampWeights* weights, int numSamples);
    /** A ramp's bookkeeping after its lane is laid out: its target, samples remaining and the
        node's derived fields. */
    void finishRamp (AlgorithmicReverb::ParameterRamp& ramp, int lane, NodeData& d, float value, int remaining, int numSamples);
    /** dampingCoefficientsOf for a ramp's cutoffs over a chunk (laid out from its start to its
        end), through the node's cubic when they lie in its range; a new cubic also covers the
        cutoff the ramp reaches at the end of the piece where that range is narrow, so one
        usually serves the piece's later chunks. */
    void rampCoefficients (NodeData& d, float* cutoffs, int n, const AlgorithmicReverb::ParameterRamp& ramp);
    /** The node's cubic for a ramp's cutoffs from `first` to `last` over a chunk (see
        rampCoefficients), made anew where neither of its two covers them; null where no cubic
        can follow them. */
    const AlgorithmicReverb::Cubic* rampCubic (NodeData& d, float first, float last, const AlgorithmicReverb::ParameterRamp& ramp);
    /** layOutEverySample for a cutoff ramp stepping through the whole chunk with 256-bit
        vectors: the coefficients straight from the shared weights through the node's cubic.
        False where no cubic follows the cutoffs (the lane is then left to layOutRamp). */
    bool layOutCutoffs (AlgorithmicReverb::ParameterRamp& ramp, NodeData& d, const RampWeights& weights, int numSamples);
    /** The delays of the Delay nodes read and written together in pieces, and the damped
        outputs that Groups start a chunk with. */
    void computeDelays (int offset, int numSamples);
    /** A Delay node's delays for the chunk (per sample where they vary, `fixedDelay` otherwise). */
    void prepareDelay (const AlgorithmicReverb::Node& node, NodeData& d, AlgorithmicReverb::NodeState& state, int phaseOffset, int numSamples);
    void prepareModulatedDelay (const AlgorithmicReverb::Node& node, NodeData& d, AlgorithmicReverb::NodeState& state, int phaseOffset,
                                int numSamples);
    bool steadyLfoRead (const ReadStep& step, int phaseOffset, int numSamples);
    /** Every split Delay node's read for the chunk, its delays computed in the same pass, and
        their damping. */
    void runReads (int phaseOffset, int numSamples);
    /** Where a split Delay node's damping chain can take its input straight from the ring (a
        whole, fixed delay read in one run, a pre-feedback gain of 1, `chainMayReadRing`): the
        run, or null. */
    const float* ringRunForChain (const ReadStep& step, int numSamples) const;
    void prefetchWrites (const AlgorithmicReverb::NodeState& state, int numSamples);
    void readDelay (int node, int start, int numSamples);
    void dampReads (const int* nodesToDamp, int count, int start, int numSamples);
    void runOp (const Op& op, int numSamples);
    void writeDelay (const Op& op, int start, int numSamples);
    void outputDelay (const Op& op, int start, int numSamples);
    void writeAndOutput (const Op& op, int start, int numSamples);
    const float* monoInput (const Op& op, int start, int numSamples);
    void writeRing (int node, const float* written, int numSamples);
    void wholeDelay (const Op& op, int numSamples);
    void groupInput (const Op& op, int numSamples);
    void groupDamping (int group, int in, int numSamples);
    void blockInput (const Op& op, int numSamples);
    void groupOutput (const Op& op, int numSamples);
    /** groupOutput's "(feed-forward × feedforwardGain + o) × outputGain" with o given. */
    void outputFrom (const Op& op, const float* oLeft, const float* oRight, int numSamples);
    void groupDampLaterOutput (const Op& op, int numSamples);
    void blockOutput (const Op& op, int numSamples);
    void runDeferredDamping (int numSamples);
    /** runDeferredDamping's look-up of the chains' coefficients; true where the plan must
        group them anew. */
    bool prepareDeferredDamping();
    /** runDeferredDamping after the chains: the Groups' last outputs. */
    void finishDeferredDamping (int numSamples);
    /** The last two operations (the filter and the output of `lastGroup`) and the damping
        at the chunk's end. */
    void filterAndDampLast (int numSamples);
    void filterOrPass (const Op& op, int numSamples);
    void runProgram (const Op& op, int numSamples);
    void store (const float* left, const float* right, int out, bool accumulate, int numSamples);
    float* bufferLeft (int b) { return buffers[(size_t) b]; }
    float* bufferRight (int b) { return buffers[(size_t) b] + maxChunk; }
    float fieldValue (int node, LaneField field) const { return data[(size_t) node].values[field]; }
    float currentValue (int node, LaneField field) const;
    void refreshValues();
    template <typename Body>
    void withFields (int node, uint32_t used, Body&& body);
    template <typename Body>
    void withFields (NodeData& d, uint32_t used, Body&& body);
    const float* fieldLane (int node, LaneField field);
    const float* fieldLane (NodeData& d, LaneField field);

    AlgorithmicReverb& reverb;

    std::vector<float> arena;
    std::vector<int> indexArena;
    std::vector<float*> buffers;
    std::vector<NodeData> data;
    int numBuffersUsed = 0;

    std::vector<Op> ops;
    std::vector<int> reads;            // split Delay nodes, read at the start of each chunk
    std::vector<ReadStep> readSteps;
    std::vector<int> deferredDamping;  // Groups damped at the end of each chunk
    std::vector<int> lfoNodes;         // LFO Delay nodes in drawing order, unit by unit
    std::vector<LfoStep> lfoSteps;     // …resolved
    std::vector<Unit> units;
    std::vector<int> scalarGroups;     // Groups left to their per-sample program
    std::vector<int> mergeCursor;
    std::vector<reverb_kernels::Chain> chains;
    std::vector<reverb_kernels::Chain> readChains; // the damping of the reads, laid out with the schedule
    std::vector<int> readsHighPass, groupsToStart, wholeDelays;
    std::vector<reverb_kernels::Chain> deferredChains; // the damping of `deferredDamping`, laid out with the schedule
    /** A Group of `deferredDamping` with what each chunk looks up resolved when the schedule is
        built (valid until the next `prepare`). */
    struct DeferredStep
    {
        const AlgorithmicReverb::Node* node = nullptr;
        NodeData* d = nullptr;
        AlgorithmicReverb::NodeState* state = nullptr;
        reverb_kernels::Chain* chains = nullptr; // its two chains, if it damps
        bool lane = false;                       // they had per-sample coefficients as last planned
        const float* p[2] = {};                  // its "p" (the chains' input)
    };
    std::vector<DeferredStep> deferredSteps;
    int lastGroup = -1;                       // the Group of filterAndDampLast, or -1
    bool lastGroupPassed = false;             // …whose closing pass was left out
    reverb_kernels::Chain lastGroupChains[2]; // its damping where it runs apart
    reverb_kernels::ChainPlan readPlan, deferredPlan;
    bool readPlanStale = true, deferredPlanStale = true;
    std::vector<int> bufferLastUse, bufferMapping, freeBuffers;
    std::vector<int> valueAlias;       // leaveOutCopies: the value each value is (itself unless left out)
    std::vector<int> dampedValues;     // per Group: the value its deferred damping takes instead of its "p" lanes, or -1
    std::vector<int> rampTicks;        // samples of the chunk at which ramps step
    /** The weights "t" and "1 − t" of the start and end values, per sample of a chunk in which
        a ramp steps at every sample, shared by the ramps with the same samples remaining and
        length (ramps that a source change started together). */
    struct RampWeights
    {
        int remaining = 0, length = 0;
        int steps = 0;       // the samples they cover
        uint32_t chunk = 0;  // the last chunk that took them (`weightsChunk`)
        float* start = nullptr;
        float* end = nullptr;
    };
    static constexpr int maxRampWeights = 4;
    RampWeights rampWeights[maxRampWeights];
    std::vector<float> rampWeightLanes;
    int numRampWeights = 0;
    uint32_t weightsChunk = 0;     // chunks laid out with ramps stepping at every sample, counted
    /** The weights for a ramp with `remaining` samples of `length` over `steps` samples of
        this chunk (null when the chunk already shares four others). */
    const RampWeights* weightsFor (int remaining, int length, int steps);
    int resultBuffer = 0;
    int chunk = maxChunk;
    int pieceSamplesLeft = 0;      // samples of the piece from the chunk being processed on
    bool scheduleProgramForm = false;
    bool scheduleValid = false;
    bool scheduleFailed = false;
    const bool writePrefetch = reverb_kernels::hasWritePrefetch();
    int failedGroup = -1;
    std::vector<uint8_t> signature, newSignature;
    uint32_t boundsChanges = 0;   // the network's change count the bounds were made for
    bool boundsWithRamps = false;
    uint32_t valuesChanges = 0;   // the network's change count the cached values were read at
};
} // namespace lyfx
