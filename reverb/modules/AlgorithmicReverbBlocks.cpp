// The algorithmic reverb's network a chunk at a time (see AlgorithmicReverbBlocks.h). Every
// loop body below performs, for each sample, the float operations of the per-sample code in
// AlgorithmicReverbProcessing.cpp in the same order; comments quote the per-sample expression
// where the correspondence is not obvious.

#include "reverb/modules/AlgorithmicReverbBlocks.h"

#include "reverb/modules/ReverbKernels.h"
#include "reverb/modules/ReverbMath.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace lyfx
{
using Blocks = AlgorithmicReverb::BlockProcessor;

namespace
{
/** The shortest chunk worth running node by node. */
constexpr int minimumChunk = 8;

/** How many chunks ahead a ring's writes are fetched. */
constexpr int prefetchAhead = 2;

/** The shortest piece a Delay node read and written together is cut into. */
constexpr int minimumPiece = 4;

/** The shortest chunk taken so that Delay nodes need not be processed in pieces. */
constexpr int splittingChunk = 64;

using NodeType = AlgorithmicReverb::NodeType;
using NodeField = AlgorithmicReverb::NodeField;
using FilterType = AlgorithmicReverb::FilterType;
using DelayChannel = AlgorithmicReverb::DelayChannel;
using LfoShape = AlgorithmicReverb::LfoShape;
using Routing = AlgorithmicReverb::Routing;

/** The lane a ramping field feeds, or -1 for fields whose changes cannot be laid out per
    sample (the Filter node's, which redesign a filter). */
int laneFor (NodeField field) noexcept
{
    switch (field)
    {
        case NodeField::inputGain:       return Blocks::inputLane;
        case NodeField::preFeedbackGain: return Blocks::preLane;
        case NodeField::outputGain:      return Blocks::outputLane;
        case NodeField::feedforwardGain: return Blocks::feedforwardLane;
        case NodeField::feedbackGain:    return Blocks::feedbackLane;
        case NodeField::feedbackWidth:   return Blocks::widthLane;
        case NodeField::lpfCutoff:       return Blocks::coefficientLane;
        case NodeField::delayLengthMS:   return Blocks::delayLane;
        case NodeField::lfoPeriodMS:     return Blocks::periodLane;
        case NodeField::lfoDepthMS:      return Blocks::depthLane;
        case NodeField::filterNodeCutoff:
        case NodeField::filterNodeSlope:
        case NodeField::filterNodeQ:
        case NodeField::filterNodeGain:
        default:                         return -1;
    }
}

constexpr uint32_t bit (int lane) noexcept { return 1u << lane; }

/** Whether a damped read's chain forms its input "(1 − a) × delayed" itself: with a cutoff that
    ramps in this chunk (per-sample coefficients), saving a pass over the read. The read then
    leaves "delayed" in the damped lane. */
template <typename NodeData>
bool dampingScalesInput (const NodeData& d) noexcept
{
    return (d.rampMask & bit (AlgorithmicReverb::BlockProcessor::coefficientLane)) != 0;
}

struct Constant
{
    float value;
    float operator[] (int) const noexcept { return value; }
};

struct Lane
{
    const float* values;
    float operator[] (int i) const noexcept { return values[i]; }
};

bool isDamping (FilterType type) noexcept
{
    return type == FilterType::dampingLPF || type == FilterType::dampingHPF;
}

/** Whether a Delay node's output takes its damped lane: after the damping, or where it does
    not damp (the damped lane then holds the reads themselves, and the read lane may be left
    unwritten). */
bool tapsDamped (const AlgorithmicReverb::Node& node) noexcept
{
    return node.outputPostLPF || ! isDamping (node.filterType);
}

bool isValidChannel (DelayChannel channel) noexcept
{
    return channel == DelayChannel::left || channel == DelayChannel::mid || channel == DelayChannel::right;
}

template <int value>
using Int = std::integral_constant<int, value>;

/** Calls `body (channel, accumulate)` with both as compile-time constants, so that the loops
    it runs have no branch per sample. */
template <typename Body>
void forChannelAndMode (DelayChannel channel, bool accumulate, Body&& body)
{
    switch (channel)
    {
        case DelayChannel::left:  accumulate ? body (Int<0>{}, Int<1>{}) : body (Int<0>{}, Int<0>{}); return;
        case DelayChannel::right: accumulate ? body (Int<2>{}, Int<1>{}) : body (Int<2>{}, Int<0>{}); return;
        case DelayChannel::mid:
        default:                  accumulate ? body (Int<1>{}, Int<1>{}) : body (Int<1>{}, Int<0>{}); return;
    }
}

//==============================================================================
// Sample loops, eight or four samples at a time with GCC's vector types and then one at a
// time: each lane of a vector operation is the float operation of one sample, so a loop body
// written once for T = Octet, Quad and float computes every sample exactly as the scalar code
// does. The body gets a Tag<T> (no vector passes by value between functions).
typedef float Quad __attribute__ ((vector_size (16)));
typedef float UnalignedQuad __attribute__ ((vector_size (16), aligned (4)));
typedef float Octet __attribute__ ((vector_size (32)));
typedef float UnalignedOctet __attribute__ ((vector_size (32), aligned (4)));

template <typename T>
struct Tag
{
    using type = T;
};

template <typename T>
__attribute__ ((always_inline)) inline T load (const float* p) noexcept
{
    if constexpr (std::is_same_v<T, float>)
        return *p;
    else if constexpr (std::is_same_v<T, Quad>)
        return *reinterpret_cast<const UnalignedQuad*> (p);
    else
        return *reinterpret_cast<const UnalignedOctet*> (p);
}

__attribute__ ((always_inline)) inline void save (float* p, float v) noexcept { *p = v; }
__attribute__ ((always_inline)) inline void save (float* p, Quad v) noexcept { *reinterpret_cast<UnalignedQuad*> (p) = v; }
__attribute__ ((always_inline)) inline void save (float* p, Octet v) noexcept { *reinterpret_cast<UnalignedOctet*> (p) = v; }

template <typename T>
__attribute__ ((always_inline)) inline T splat (float v) noexcept
{
    if constexpr (std::is_same_v<T, float>)
        return v;
    else if constexpr (std::is_same_v<T, Quad>)
        return Quad { v, v, v, v };
    else
    {
        // A shuffle of one lane, which becomes a broadcast (an eight-element initialiser is
        // built lane by lane and not hoisted out of loops).
        const Quad q { v, v, v, v };
        return __builtin_shufflevector (q, q, 0, 0, 0, 0, 0, 0, 0, 0);
    }
}

template <typename T>
__attribute__ ((always_inline)) inline T at (Constant c, int) noexcept { return splat<T> (c.value); }

template <typename T>
__attribute__ ((always_inline)) inline T at (Lane l, int i) noexcept { return load<T> (l.values + i); }

/** 0, 1, 2… in the lanes. */
template <typename T>
__attribute__ ((always_inline)) inline T iota() noexcept
{
    if constexpr (std::is_same_v<T, float>)
        return 0.0f;
    else if constexpr (std::is_same_v<T, Quad>)
        return Quad { 0.0f, 1.0f, 2.0f, 3.0f };
    else
        return Octet { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
}

/** Whether sample loops run eight samples at a time (AVX2); read once per block. */
std::atomic<bool> wideLoops { false };

/** The eight-sample loop, compiled for AVX2 with the body inlined into it. The body comes as a
    copy (its captures are pointers and floats), so that stores through the pointers cannot
    alias them and they stay in registers. */
template <typename Body>
__attribute__ ((target ("avx2"), flatten)) void forSamplesWide (int n, Body body)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        body (i, Tag<Octet> {});
    for (; i + 4 <= n; i += 4)
        body (i, Tag<Quad> {});
    for (; i < n; ++i)
        body (i, Tag<float> {});
}

/** Runs `body (i, Tag<T>{})` for every eight or four samples, then for the rest one by one. */
template <typename Body>
inline void forSamples (int n, Body&& body)
{
    if (wideLoops.load (std::memory_order_relaxed))
    {
        forSamplesWide (n, body);
        return;
    }
    int i = 0;
    for (; i + 4 <= n; i += 4)
        body (i, Tag<Quad> {});
    for (; i < n; ++i)
        body (i, Tag<float> {});
}

/** Runs `body (Tag<T>{})` once with T = Octet (compiled for AVX2, the body inlined) or Quad, as
    the sample loops run: for loops over several arrays that share their bookkeeping. */
template <typename Body>
__attribute__ ((target ("avx2"), flatten)) void withWideVectors (Body& body)
{
    body (Tag<Octet> {});
}

template <typename Body>
inline void withVectors (Body&& body)
{
    if (wideLoops.load (std::memory_order_relaxed))
        withWideVectors (body);
    else
        body (Tag<Quad> {});
}

inline void copySamples (float* destination, const float* source, int n) noexcept
{
    std::memcpy (destination, source, sizeof (float) * (size_t) n);
}

/** Writes or adds a value. */
template <int accumulate, typename T>
__attribute__ ((always_inline)) inline void put (float* p, T value) noexcept
{
    if constexpr (accumulate != 0)
        save (p, load<T> (p) + value);
    else
        save (p, value);
}

template <typename Body>
void forMode (bool accumulate, Body&& body)
{
    accumulate ? body (Int<1>{}) : body (Int<0>{});
}

/** A Delay node's mono output to the left channel, both, or the right one (the other
    receiving silence), written or added. */
template <int channel, int accumulate, typename T>
__attribute__ ((always_inline)) inline void putDelayOutput (float* left, float* right, T value) noexcept
{
    if constexpr (channel != 2)
        put<accumulate> (left, value);
    else if constexpr (! accumulate)
        save (left, splat<T> (0.0f));

    if constexpr (channel != 0)
        put<accumulate> (right, value);
    else if constexpr (! accumulate)
        save (right, splat<T> (0.0f));
}

/** The held delay: "D = 3 when D < 3" (and for NaN), at most the ring's length − 1. */
template <typename T>
__attribute__ ((always_inline)) inline T holdDelay (T d, float longest) noexcept
{
    const T low = d >= splat<T> (3.0f) ? d : splat<T> (3.0f);
    return low > splat<T> (longest) ? splat<T> (longest) : low;
}

/** out[k] = start + (k + 1) × step for k < n, the count kept as a vector that steps by the
    lanes' number. */
template <typename T>
__attribute__ ((always_inline)) inline void fillStepsOf (float* out, int n, float start, float step) noexcept
{
    constexpr int lanes = (int) (sizeof (T) / sizeof (float));
    T count = iota<T>() + splat<T> (1.0f);
    int k = 0;
    for (; k + lanes <= n; k += lanes)
    {
        save (out + k, splat<T> (start) + count * splat<T> (step));
        count += splat<T> ((float) lanes);
    }
    for (; k < n; ++k)
        out[k] = start + (float) (k + 1) * step;
}

__attribute__ ((target ("avx2"))) void fillStepsWide (float* out, int n, float start, float step) noexcept
{
    fillStepsOf<Octet> (out, n, start, step);
}

void fillSteps (float* out, int n, float start, float step) noexcept
{
    if (wideLoops.load (std::memory_order_relaxed))
        fillStepsWide (out, n, start, step);
    else
        fillStepsOf<Quad> (out, n, start, step);
}

/** A read straight from the ring with constant fields: read = source × pre, damped =
    complement × read (complement 1 where the read does not damp: exact); a null `read` keeps
    only the damped one. */
void scaleRead (const float* source, float pre, float complement, float* read, float* damped, int n) noexcept
{
    if (read == nullptr)
    {
        forSamples (n, [=] (int i, auto tag) {
            using T = typename decltype (tag)::type;
            save (damped + i, splat<T> (complement) * (load<T> (source + i) * splat<T> (pre)));
        });
        return;
    }
    forSamples (n, [=] (int i, auto tag) {
        using T = typename decltype (tag)::type;
        const T delayed = load<T> (source + i) * splat<T> (pre);
        save (read + i, delayed);
        save (damped + i, splat<T> (complement) * delayed);
    });
}

void holdDelays (float* delays, int n, float longest) noexcept
{
    forSamples (n, [=] (int i, auto tag) {
        using T = typename decltype (tag)::type;
        save (delays + i, holdDelay (load<T> (delays + i), longest));
    });
}
} // namespace

//==============================================================================
Blocks::BlockProcessor (AlgorithmicReverb& owner) : reverb (owner)
{
}

void Blocks::prepare()
{
    const auto numNodes = (int) reverb.nodes.size();
    const auto blockSize = juce::jmax (1, reverb.blockSize);
    const auto numBuffers = 3 * numNodes + 8;

    size_t floats = (size_t) numBuffers * 2 * maxChunk;
    size_t indices = 0;
    for (const auto& node : reverb.nodes)
    {
        floats += 5 * (size_t) (maxChunk + 4) + (size_t) numLaneFields * maxChunk;
        if (node.type == NodeType::delay && node.lfoShape != LfoShape::off)
        {
            floats += 2 * (size_t) blockSize;
            indices += (size_t) blockSize;
        }
    }

    arena.assign (floats, 0.0f);
    indexArena.assign (juce::jmax ((size_t) 1, indices), 0);
    data.assign ((size_t) numNodes, {});

    auto* next = arena.data();
    auto* nextIndex = indexArena.data();
    buffers.resize ((size_t) numBuffers);
    for (auto& buffer : buffers)
    {
        buffer = next;
        next += 2 * maxChunk;
    }

    // The lanes every chunk touches lie together; the per-sample field lanes (used while
    // ramps run) and the LFO arrays after them.
    for (int n = 0; n < numNodes; ++n)
        for (auto& lane : data[(size_t) n].lanes)
        {
            lane = next;
            next += maxChunk + 4; // keeps each lane 16-byte aligned
        }
    for (int n = 0; n < numNodes; ++n)
        for (auto& field : data[(size_t) n].fields)
        {
            field = next;
            next += maxChunk;
        }
    for (int n = 0; n < numNodes; ++n)
    {
        auto& d = data[(size_t) n];
        const auto& node = reverb.nodes[(size_t) n];
        if (node.type == NodeType::delay && node.lfoShape != LfoShape::off)
        {
            d.phase = next;
            next += blockSize;
            d.draws = next;
            next += blockSize;
            d.wraps = nextIndex;
            nextIndex += blockSize;
        }
    }

    ops.clear();
    ops.reserve ((size_t) (8 * numNodes + 8));
    reads.clear();
    reads.reserve ((size_t) numNodes);
    readSteps.clear();
    readSteps.reserve ((size_t) numNodes);
    deferredDamping.clear();
    deferredDamping.reserve ((size_t) numNodes);
    lfoNodes.clear();
    lfoNodes.reserve ((size_t) numNodes);
    lfoSteps.clear();
    lfoSteps.reserve ((size_t) numNodes);
    units.clear();
    units.reserve ((size_t) numNodes + 1);
    scalarGroups.clear();
    scalarGroups.reserve ((size_t) numNodes);
    mergeCursor.assign ((size_t) numNodes, 0);
    chains.clear();
    chains.reserve ((size_t) (2 * numNodes + 8));
    readChains.clear();
    readChains.reserve ((size_t) numNodes);
    deferredChains.clear();
    deferredChains.reserve ((size_t) (2 * numNodes));
    deferredSteps.clear();
    deferredSteps.reserve ((size_t) numNodes);
    readPlan.reserve (numNodes);
    deferredPlan.reserve (2 * numNodes);
    readsHighPass.clear();
    readsHighPass.reserve ((size_t) numNodes);
    groupsToStart.clear();
    groupsToStart.reserve ((size_t) numNodes);
    wholeDelays.clear();
    wholeDelays.reserve ((size_t) numNodes);
    bufferLastUse.assign ((size_t) numBuffers, -1);
    bufferMapping.assign ((size_t) numBuffers, -1);
    valueAlias.assign ((size_t) numBuffers, -1);
    dampedValues.assign ((size_t) numNodes, -1);
    freeBuffers.clear();
    freeBuffers.reserve ((size_t) numBuffers);
    rampTicks.clear();
    rampTicks.reserve (maxChunk);
    rampWeightLanes.assign ((size_t) (2 * maxRampWeights * maxChunk), 0.0f);
    for (int w = 0; w < maxRampWeights; ++w)
    {
        rampWeights[w].start = rampWeightLanes.data() + 2 * w * maxChunk;
        rampWeights[w].end = rampWeights[w].start + maxChunk;
    }
    numRampWeights = 0;
    signature.clear();
    signature.reserve ((size_t) (2 * numNodes + 2));
    boundsChanges = reverb.structureChanges - 1;
    valuesChanges = reverb.networkChanges - 1;
    newSignature.clear();
    newSignature.reserve ((size_t) (2 * numNodes + 2));
    scheduleValid = false;
}

//==============================================================================
// Values of node fields as the operations see them

float Blocks::currentValue (int n, LaneField field) const
{
    const auto& node = reverb.nodes[(size_t) n];
    switch (field)
    {
        case inputLane:       return node.inputGain;
        case preLane:         return node.preFeedbackGain;
        case outputLane:      return node.outputGain;
        case feedforwardLane: return node.feedforwardGain;
        case feedbackLane:    return node.feedbackGain;
        case widthLane:       return node.feedbackWidth;
        case coefficientLane: return node.dampingCoefficient;
        case delayLane:       return node.delaySamples;
        case periodLane:      return node.lfoPeriodMS;
        case depthLane:       return node.lfoDepthMS;
        case numLaneFields:
        default:              break;
    }
    return 0.0f;
}

void Blocks::refreshValues()
{
    // Every node when something changed the network; otherwise only the nodes that ramp.
    if (valuesChanges != reverb.networkChanges)
    {
        valuesChanges = reverb.networkChanges;
        for (size_t n = 0; n < data.size(); ++n)
            for (int f = 0; f < numLaneFields; ++f)
                data[n].values[f] = currentValue ((int) n, (LaneField) f);
        return;
    }
    // A ramp moves only its own field's lane, whose value layOutRamps keeps; any other ramp
    // (one that cannot be laid out) refreshes its node.
    for (const auto& ramp : reverb.ramps)
        if (laneFor (ramp.field) < 0)
            for (int f = 0; f < numLaneFields; ++f)
                data[(size_t) ramp.node].values[f] = currentValue (ramp.node, (LaneField) f);
}

const float* Blocks::fieldLane (int n, LaneField field)
{
    return fieldLane (data[(size_t) n], field);
}

const float* Blocks::fieldLane (NodeData& d, LaneField field)
{
    if ((d.rampMask & bit (field)) == 0)
    {
        // A constant lane stays filled until its value changes or a ramp writes it.
        const auto value = d.values[field];
        if ((d.filledMask & bit (field)) == 0 || std::memcmp (&d.filled[field], &value, sizeof (value)) != 0)
        {
            std::fill (d.fields[field], d.fields[field] + maxChunk, value);
            d.filled[field] = value;
            d.filledMask |= bit (field);
        }
    }
    return d.fields[field];
}

// An operation's fields as constants, or, when one of them ramps in this chunk, all of them
// per sample: `body` is compiled for both and reads each field through `get (lane)[i]`.
template <typename Body>
void Blocks::withFields (int node, uint32_t used, Body&& body)
{
    withFields (data[(size_t) node], used, std::forward<Body> (body));
}

template <typename Body>
void Blocks::withFields (NodeData& d, uint32_t used, Body&& body)
{
    if ((d.rampMask & used) == 0)
        body ([&d] (LaneField field) { return Constant { d.values[field] }; });
    else
        body ([this, &d] (LaneField field) { return Lane { fieldLane (d, field) }; });
}

//==============================================================================
// The schedule

bool Blocks::loops (int group) const
{
    return data[(size_t) group].loops;
}

bool Blocks::feedsForward (int n) const
{
    return data[(size_t) n].feedsForward;
}

int Blocks::newBuffer()
{
    jassert (numBuffersUsed < (int) buffers.size());
    return numBuffersUsed++;
}

void Blocks::emit (OpKind kind, int node, int in, int out, bool accumulate, int extra)
{
    jassert (ops.size() < ops.capacity());
    ops.push_back ({ kind, node, in, out, accumulate, extra });
}

void Blocks::addRead (int node)
{
    reads.push_back (node);
}

void Blocks::addLfoNodes (int n)
{
    const auto& node = reverb.nodes[(size_t) n];
    if (node.type == NodeType::delay)
    {
        if (node.lfoShape != LfoShape::off && isValidChannel (node.delayChannel))
            lfoNodes.push_back (n);
        return;
    }
    if (node.type == NodeType::group)
        for (auto c = node.firstChild; c >= 0; c = reverb.nodes[(size_t) c].nextSibling)
            if (reverb.nodes[(size_t) c].enable)
                addLfoNodes (c);
}

bool Blocks::canPrecompute (int n)
{
    const auto& node = reverb.nodes[(size_t) n];
    switch (node.type)
    {
        case NodeType::delay:
            return ! isValidChannel (node.delayChannel) || (data[(size_t) n].split && ! feedsForward (n));
        case NodeType::group:
            return ! feedsForward (n) && resultCanPrecompute (n);
        case NodeType::filter:
        default:
            return false;
    }
}

int Blocks::lastEnabledPrecomputable (int group)
{
    int index = 0, found = -1;
    for (auto c = reverb.nodes[(size_t) group].firstChild; c >= 0; c = reverb.nodes[(size_t) c].nextSibling)
    {
        if (! reverb.nodes[(size_t) c].enable)
            continue;
        if (canPrecompute (c))
            found = index;
        ++index;
    }
    return found;
}

bool Blocks::resultCanPrecompute (int group)
{
    const auto& node = reverb.nodes[(size_t) group];
    if (node.routing == Routing::series)
        return lastEnabledPrecomputable (group) >= 0;

    for (auto c = node.firstChild; c >= 0; c = reverb.nodes[(size_t) c].nextSibling)
        if (reverb.nodes[(size_t) c].enable && ! canPrecompute (c))
            return false;
    return true;
}

namespace
{
/** The enabled children of a Group in order, by position. */
template <typename Visit>
void forEnabledChildren (const std::vector<AlgorithmicReverb::Node>& nodes, int group, Visit&& visit)
{
    int index = 0;
    for (auto c = nodes[(size_t) group].firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
        if (nodes[(size_t) c].enable)
            visit (c, index++);
}

int countEnabledChildren (const std::vector<AlgorithmicReverb::Node>& nodes, int group)
{
    int count = 0;
    forEnabledChildren (nodes, group, [&count] (int, int) { ++count; });
    return count;
}
} // namespace

// Delay and Filter nodes and Groups of a program, with their input available.
bool Blocks::full (int n, int in, int out, bool accumulate)
{
    const auto& node = reverb.nodes[(size_t) n];
    switch (node.type)
    {
        case NodeType::delay:
            if (! isValidChannel (node.delayChannel))
            {
                emit (OpKind::zero, n, -1, out, accumulate);
                return true;
            }
            if (data[(size_t) n].split)
            {
                addRead (n);
                emit (OpKind::delayWriteOutput, n, in, out, accumulate);
                return true;
            }
            // In a program the pieces of a whole Delay node must be vector-sized, so that ramps
            // reach it per sample.
            if (scheduleProgramForm && data[(size_t) n].shortestWhole - 1 < minimumPiece)
                return false;
            emit (OpKind::delayWhole, n, in, out, accumulate);
            return true;

        case NodeType::group:
        {
            const auto mix = newBuffer();
            const auto feedforward = feedsForward (n) ? newBuffer() : -1;
            const auto isSeries = node.routing == Routing::series;
            const auto numChildren = countEnabledChildren (reverb.nodes, n);
            const auto base = numBuffersUsed;
            numBuffersUsed += isSeries ? numChildren : 1;
            auto& d = data[(size_t) n];
            d.mix = mix;
            d.childBase = base;

            if (! loops (n))
            {
                emit (OpKind::groupInput, n, in, mix, false, feedforward);
                int result = base;
                if (isSeries)
                {
                    result = mix;
                    bool ok = true;
                    forEnabledChildren (reverb.nodes, n, [&] (int c, int index)
                    {
                        ok = ok && full (c, result, base + index, false);
                        result = base + index;
                    });
                    if (! ok)
                        return false;
                }
                else
                {
                    bool first = true, ok = true;
                    forEnabledChildren (reverb.nodes, n, [&] (int c, int)
                    {
                        ok = ok && full (c, mix, base, ! first);
                        first = false;
                    });
                    if (! ok)
                        return false;
                    if (first)
                        emit (OpKind::zero, n, -1, base, false);
                }
                if (node.outputPostLPF)
                {
                    emit (OpKind::groupDamping, n, result, -1, false);
                    emit (OpKind::groupOutput, n, result, out, accumulate, feedforward);
                }
                else
                {
                    deferredDamping.push_back (n);
                    emit (OpKind::groupDampLaterOutput, n, result, out, accumulate, feedforward);
                }
                return true;
            }

            // Feedback: the output for the whole chunk first, then the input, then the writes.
            if (! resultCanPrecompute (n))
                return false;
            int result = -1;
            if (! earlyResult (n, mix, result))
                return false;
            emit (OpKind::groupDamping, n, result, -1, false);
            emit (OpKind::groupInput, n, in, mix, false, feedforward);
            emit (OpKind::groupOutput, n, result, out, accumulate, feedforward);
            return lateChildren (n, mix);
        }

        case NodeType::filter:
        default:
            emit (OpKind::filter, n, in, out, accumulate);
            return true;
    }
}

// A node whose output needs no input of this chunk: its output part.
bool Blocks::early (int n, int out, bool accumulate)
{
    const auto& node = reverb.nodes[(size_t) n];
    if (node.type == NodeType::delay)
    {
        if (! isValidChannel (node.delayChannel))
        {
            emit (OpKind::zero, n, -1, out, accumulate);
            return true;
        }
        addRead (n);
        emit (OpKind::delayOutput, n, -1, out, accumulate);
        return true;
    }

    jassert (node.type == NodeType::group);
    const auto isSeries = node.routing == Routing::series;
    auto& d = data[(size_t) n];
    d.mix = newBuffer();
    d.childBase = numBuffersUsed;
    numBuffersUsed += isSeries ? countEnabledChildren (reverb.nodes, n) : 1;

    int result = -1;
    if (! earlyResult (n, d.mix, result))
        return false;
    if (node.outputPostLPF || loops (n))
    {
        emit (OpKind::groupDamping, n, result, -1, false);
        emit (OpKind::groupOutput, n, result, out, accumulate, -1);
    }
    else
    {
        deferredDamping.push_back (n);
        emit (OpKind::groupDampLaterOutput, n, result, out, accumulate, -1);
    }
    return true;
}

// The input part of a node whose output part `early` emitted.
bool Blocks::late (int n, int in)
{
    const auto& node = reverb.nodes[(size_t) n];
    if (node.type == NodeType::delay)
    {
        if (isValidChannel (node.delayChannel))
            emit (OpKind::delayWrite, n, in, -1, false);
        return true;
    }

    const auto& d = data[(size_t) n];
    emit (OpKind::groupInput, n, in, d.mix, false, -1);
    return lateChildren (n, d.mix);
}

bool Blocks::earlyResult (int group, int mix, int& result)
{
    const auto& node = reverb.nodes[(size_t) group];
    const auto base = data[(size_t) group].childBase;
    bool ok = true;

    if (node.routing == Routing::series)
    {
        const auto k = lastEnabledPrecomputable (group);
        jassert (k >= 0);
        forEnabledChildren (reverb.nodes, group, [&] (int c, int index)
        {
            if (index == k)
                ok = ok && early (c, base + index, false);
            else if (index > k)
                ok = ok && full (c, base + index - 1, base + index, false);
            result = base + index;
        });
        return ok;
    }

    bool first = true;
    forEnabledChildren (reverb.nodes, group, [&] (int c, int)
    {
        ok = ok && early (c, base, ! first);
        first = false;
    });
    if (first)
        emit (OpKind::zero, group, -1, base, false);
    result = base;
    juce::ignoreUnused (mix);
    return ok;
}

bool Blocks::lateChildren (int group, int mix)
{
    const auto& node = reverb.nodes[(size_t) group];
    const auto base = data[(size_t) group].childBase;
    bool ok = true;

    if (node.routing == Routing::series)
    {
        const auto k = lastEnabledPrecomputable (group);
        forEnabledChildren (reverb.nodes, group, [&] (int c, int index)
        {
            const auto input = index == 0 ? mix : base + index - 1;
            if (index < k)
                ok = ok && full (c, input, base + index, false);
            else if (index == k)
                ok = ok && late (c, input);
        });
        return ok;
    }

    forEnabledChildren (reverb.nodes, group, [&] (int c, int) { ok = ok && late (c, mix); });
    return ok;
}

bool Blocks::buildRegion (int group, int in, int out, bool accumulate)
{
    return full (group, in, out, accumulate);
}

void Blocks::blockNode (int n, int in, int out, bool accumulate)
{
    const auto& node = reverb.nodes[(size_t) n];
    if (! node.enable)
    {
        emit (OpKind::zero, n, -1, out, accumulate);
        return;
    }

    switch (node.type)
    {
        case NodeType::delay:
        {
            const auto first = (int) lfoNodes.size();
            addLfoNodes (n);
            units.push_back ({ first, (int) lfoNodes.size() - first });
            if (! isValidChannel (node.delayChannel))
                emit (OpKind::zero, n, -1, out, accumulate);
            else if (data[(size_t) n].split)
            {
                addRead (n);
                emit (OpKind::delayWriteOutput, n, in, out, accumulate);
            }
            else
            {
                emit (OpKind::delayWhole, n, in, out, accumulate);
            }
            return;
        }

        case NodeType::group:
            if (node.hasFeedback)
            {
                const auto first = (int) lfoNodes.size();
                addLfoNodes (n);
                units.push_back ({ first, (int) lfoNodes.size() - first });
                if (std::find (scalarGroups.begin(), scalarGroups.end(), n) != scalarGroups.end())
                    emit (OpKind::program, n, in, out, accumulate);
                else if (! buildRegion (n, in, out, accumulate) && failedGroup < 0)
                    failedGroup = n;
                return;
            }
            blockGroup (n, in, out, accumulate);
            return;

        case NodeType::filter:
        default:
            emit (OpKind::filter, n, in, out, accumulate);
            return;
    }
}

void Blocks::blockGroup (int group, int in, int out, bool accumulate)
{
    const auto& node = reverb.nodes[(size_t) group];
    const auto mix = newBuffer();
    const auto dry = reverb_math::nearlyZero (node.feedforwardGain) ? -1 : newBuffer();
    emit (OpKind::blockInput, group, in, mix, false, dry);

    int result = mix;
    if (node.routing == Routing::series)
    {
        for (auto c = node.firstChild; c >= 0; c = reverb.nodes[(size_t) c].nextSibling)
        {
            if (! reverb.nodes[(size_t) c].enable)
                continue;
            const auto next = newBuffer();
            blockNode (c, result, next, false);
            result = next;
        }
    }
    else
    {
        result = newBuffer();
        bool first = true;
        for (auto c = node.firstChild; c >= 0; c = reverb.nodes[(size_t) c].nextSibling)
        {
            if (! reverb.nodes[(size_t) c].enable)
                continue;
            blockNode (c, mix, result, ! first);
            first = false;
        }
        if (first)
            emit (OpKind::zero, group, -1, result, false);
    }

    emit (OpKind::blockOutput, group, result, out, accumulate, dry);
}

bool Blocks::buildSchedule (bool programForm)
{
    scheduleProgramForm = programForm;
    scalarGroups.clear();
    // Chunks no longer than the blocks (a shorter chunk splits more Delay nodes).
    chunk = juce::jlimit (minimumChunk, maxChunk, reverb.blockSize);
    const auto numNodes = (int) reverb.nodes.size();

    for (int attempt = 0; attempt < 4 * numNodes + 8; ++attempt)
    {
        ops.clear();
        reads.clear();
        deferredDamping.clear();
        lfoNodes.clear();
        units.clear();
        numBuffersUsed = 1; // buffer 0 holds the chunk's input
        failedGroup = -1;

        for (int n = 0; n < numNodes; ++n)
        {
            auto& d = data[(size_t) n];
            d.split = reverb.nodes[(size_t) n].type == NodeType::delay && d.shortestWhole >= chunk + 1;
        }

        resultBuffer = newBuffer();
        if (programForm)
        {
            const auto& root = reverb.nodes[0];
            if (root.type != NodeType::group || ! root.enable || ! reverb.programExists[0])
                return false;
            addLfoNodes (0);
            units.push_back ({ 0, (int) lfoNodes.size() });
            if (! buildRegion (0, 0, resultBuffer, false))
                failedGroup = 0;
        }
        else
        {
            blockNode (0, 0, resultBuffer, false);
        }

        if (failedGroup < 0)
        {
            if (programForm)
                leaveOutCopies();
            else
                std::fill (dampedValues.begin(), dampedValues.end(), -1);
            readChains.clear();
            readsHighPass.clear();
            groupsToStart.clear();
            wholeDelays.clear();
            for (auto& d : data)
            {
                d.readChain = -1;
                d.chainMayReadRing = false;
            }
            for (auto n : reads)
            {
                const auto& node = reverb.nodes[(size_t) n];
                if (node.filterType == FilterType::dampingHPF)
                    readsHighPass.push_back (n);
                if (! isDamping (node.filterType))
                    continue;
                auto* s = data[(size_t) n].lanes[2] + 1;
                data[(size_t) n].readChain = (int) readChains.size();
                data[(size_t) n].chainMayReadRing = node.filterType == FilterType::dampingLPF && node.outputPostLPF;
                readChains.push_back ({ s, nullptr, node.dampingCoefficient, s, &reverb.nodeStates[(size_t) n].dampingStateLeft });
            }
            lfoSteps.clear();
            for (auto n : lfoNodes)
                lfoSteps.push_back ({ &reverb.nodes[(size_t) n], &data[(size_t) n], &reverb.nodeStates[(size_t) n] });
            readSteps.clear();
            for (auto n : reads)
            {
                auto& d = data[(size_t) n];
                readSteps.push_back ({ n, &d, &reverb.nodeStates[(size_t) n], &reverb.nodes[(size_t) n], &reverb.nodes[(size_t) n].dampingCoefficient,
                                       d.readChain >= 0 ? &readChains[(size_t) d.readChain] : nullptr, d.chainMayReadRing });
            }
            // The damping of Groups that nothing reads within a chunk: the chains scale "p" by
            // (1 − a) themselves and keep only their final states.
            deferredChains.clear();
            deferredSteps.clear();
            // A chunk that ends with a filter whose output a Group damped at the end takes and
            // puts out as it is (the root's closing filter, usually) runs both frame by frame
            // beside the other Groups' damping (filterAndDampLast).
            lastGroup = -1;
            if (ops.size() >= 2)
            {
                const auto& filterOp = ops[ops.size() - 2];
                const auto& groupOp = ops.back();
                if (filterOp.kind == OpKind::filter && reverb.nodes[(size_t) filterOp.node].type == NodeType::filter
                    && groupOp.kind == OpKind::groupDampLaterOutput && groupOp.in == filterOp.out && ! filterOp.accumulate
                    && ! groupOp.accumulate && groupOp.extra < 0 && reverb.nodes[(size_t) groupOp.node].filterType == FilterType::dampingLPF)
                    lastGroup = groupOp.node;
            }
            // The same where that Group's closing pass was left out (gains of 1): its damping
            // takes the filter's output as it is.
            lastGroupPassed = false;
            if (lastGroup < 0 && ! ops.empty())
            {
                const auto& filterOp = ops.back();
                if (filterOp.kind == OpKind::filter && reverb.nodes[(size_t) filterOp.node].type == NodeType::filter && ! filterOp.accumulate)
                    for (auto g : deferredDamping)
                        if (dampedValues[(size_t) g] == filterOp.out && reverb.nodes[(size_t) g].filterType == FilterType::dampingLPF)
                        {
                            lastGroup = g;
                            lastGroupPassed = true;
                            break;
                        }
            }
            for (auto g : deferredDamping)
            {
                auto& node = reverb.nodes[(size_t) g];
                if (g == lastGroup)
                {
                    auto& state = reverb.nodeStates[(size_t) g];
                    deferredSteps.push_back ({ &node, &data[(size_t) g], &state, nullptr, false });
                    lastGroupChains[0] = { data[(size_t) g].lanes[0], nullptr, 0.0f, nullptr, &state.dampingStateLeft, true };
                    lastGroupChains[1] = { data[(size_t) g].lanes[1], nullptr, 0.0f, nullptr, &state.dampingStateRight, true };
                    continue;
                }
                deferredSteps.push_back ({ &node, &data[(size_t) g], &reverb.nodeStates[(size_t) g],
                                           isDamping (node.filterType) ? deferredChains.data() + deferredChains.size() : nullptr, false });
                if (! isDamping (reverb.nodes[(size_t) g].filterType))
                    continue;
                auto& d = data[(size_t) g];
                auto& state = reverb.nodeStates[(size_t) g];
                deferredChains.push_back ({ d.lanes[0], nullptr, 0.0f, nullptr, &state.dampingStateLeft, true });
                deferredChains.push_back ({ d.lanes[1], nullptr, 0.0f, nullptr, &state.dampingStateRight, true });
            }
            for (auto& step : deferredSteps)
            {
                step.p[0] = step.d->lanes[0];
                step.p[1] = step.d->lanes[1];
            }
            readPlanStale = deferredPlanStale = true;
            for (const auto& op : ops)
            {
                if (op.kind == OpKind::delayWhole && data[(size_t) op.node].shortestWhole - 1 >= minimumPiece)
                    wholeDelays.push_back (op.node);
                else if (op.kind == OpKind::groupInput || op.kind == OpKind::blockOutput || op.kind == OpKind::groupDamping
                         || op.kind == OpKind::groupDampLaterOutput)
                    groupsToStart.push_back (op.node);
            }
            // Delay nodes read and written in pieces cost a damping recurrence and the piecewise
            // work of their own; where a chunk of at least 64 samples splits them all, it is
            // taken instead.
            auto splitting = chunk;
            for (auto n : wholeDelays)
                splitting = juce::jmin (splitting, (data[(size_t) n].shortestWhole - 1) / 8 * 8);
            if (splitting >= splittingChunk && splitting < chunk)
            {
                chunk = splitting;
                continue;
            }
            reuseBuffers();
            // Groups whose closing pass was left out: their damping takes their children's
            // result where it lies (kept to the chunk's end).
            for (size_t k = 0; k < deferredSteps.size(); ++k)
            {
                auto& step = deferredSteps[k];
                const auto value = dampedValues[(size_t) deferredDamping[k]];
                if (value < 0)
                    continue;
                const auto b = bufferMapping[(size_t) value];
                step.p[0] = bufferLeft (b);
                step.p[1] = bufferRight (b);
                if (deferredDamping[k] == lastGroup)
                {
                    lastGroupChains[0].t = step.p[0];
                    lastGroupChains[1].t = step.p[1];
                }
                if (step.chains != nullptr)
                {
                    step.chains[0].t = step.p[0];
                    step.chains[1].t = step.p[1];
                }
            }
            for (auto& op : ops)
                if (op.node >= 0)
                {
                    op.record = &reverb.nodes[(size_t) op.node];
                    op.d = &data[(size_t) op.node];
                    op.state = &reverb.nodeStates[(size_t) op.node];
                }
            return true;
        }

        // A loop that cannot be cut at this chunk size: a shorter chunk may cut it at a delay
        // that is too short now; otherwise the Group keeps its per-sample program.
        auto candidate = -1;
        for (int n = failedGroup; n < numNodes; ++n)
        {
            // Nodes of the failed Group's subtree follow it in index order.
            if (n != failedGroup)
            {
                auto ancestor = reverb.nodes[(size_t) n].parent;
                while (ancestor > failedGroup)
                    ancestor = reverb.nodes[(size_t) ancestor].parent;
                if (ancestor != failedGroup)
                    break;
            }
            const auto& d = data[(size_t) n];
            if (reverb.nodes[(size_t) n].type == NodeType::delay && ! d.split && d.shortestWhole - 1 >= minimumChunk)
                candidate = juce::jmax (candidate, d.shortestWhole - 1);
        }

        if (candidate >= minimumChunk && candidate < chunk)
            chunk = candidate;
        else if (programForm)
            return false;
        else
            scalarGroups.push_back (failedGroup);
    }

    return false;
}

void Blocks::reuseBuffers()
{
    // Each value of the schedule has its own buffer; most live for a few operations only. A
    // buffer's memory is handed to the next value written after its last reader ran, so a
    // chunk touches a few buffers rather than one per value (the input is buffer 0, the
    // result stays to the end).
    const auto count = numBuffersUsed;
    auto& lastUse = bufferLastUse;
    auto& mapping = bufferMapping;
    std::fill (lastUse.begin(), lastUse.begin() + count, -1);
    std::fill (mapping.begin(), mapping.begin() + count, -1);

    auto uses = [] (const Op& op, auto&& visit)
    {
        visit (op.in);
        visit (op.out);
        visit (op.extra);
    };
    for (int k = 0; k < (int) ops.size(); ++k)
        uses (ops[(size_t) k], [&] (int b) { if (b >= 0) lastUse[(size_t) b] = k; });
    lastUse[0] = lastUse[(size_t) resultBuffer] = std::numeric_limits<int>::max();
    for (auto g : deferredDamping)
        if (dampedValues[(size_t) g] >= 0)
            lastUse[(size_t) dampedValues[(size_t) g]] = std::numeric_limits<int>::max();

    freeBuffers.clear();
    for (int b = (int) buffers.size(); --b >= 1;)
        freeBuffers.push_back (b);
    mapping[0] = 0;

    for (int k = 0; k < (int) ops.size(); ++k)
    {
        auto& op = ops[(size_t) k];
        uses (op, [&] (int b)
        {
            if (b >= 0 && mapping[(size_t) b] < 0)
            {
                jassert (! freeBuffers.empty());
                mapping[(size_t) b] = freeBuffers.back();
                freeBuffers.pop_back();
            }
        });
        const auto in = op.in, out = op.out, extra = op.extra;
        op.in = in >= 0 ? mapping[(size_t) in] : -1;
        op.out = out >= 0 ? mapping[(size_t) out] : -1;
        op.extra = extra >= 0 ? mapping[(size_t) extra] : -1;
        for (auto b : { in, out, extra })
            if (b >= 0 && lastUse[(size_t) b] == k && mapping[(size_t) b] >= 0)
            {
                freeBuffers.push_back (mapping[(size_t) b]);
                mapping[(size_t) b] = -2; // gone (a value is used once more only through the same op)
            }
    }
    resultBuffer = mapping[(size_t) resultBuffer];
}

void Blocks::leaveOutCopies()
{
    // A Group's input pass with an input gain of exactly 1 (without feedback or a feed-forward
    // copy) copies its input, and its closing pass with pre-feedback and output gains of exactly
    // 1 (nothing fed forward or added) its children's result: products with 1 are exact, so
    // the readers of such a copy take the value itself. Not the chunk's input, whose subnormal
    // samples a product flushes, and only where nothing writes either value afterwards.
    const auto count = numBuffersUsed;
    for (int v = 0; v < count; ++v)
        valueAlias[(size_t) v] = v;
    std::fill (dampedValues.begin(), dampedValues.end(), -1);
    const auto resolve = [this] (int v)
    {
        while (v >= 0 && valueAlias[(size_t) v] != v)
            v = valueAlias[(size_t) v];
        return v;
    };
    const auto writtenAfter = [&] (size_t k, int value)
    {
        for (auto j = k + 1; j < ops.size(); ++j)
            if (resolve (ops[j].out) == value)
                return true;
        return false;
    };

    size_t kept = 0;
    for (size_t k = 0; k < ops.size(); ++k)
    {
        auto op = ops[k];
        op.in = resolve (op.in);
        op.out = resolve (op.out);
        op.extra = resolve (op.extra);
        auto leaves = false;
        if (op.node >= 0 && op.in > 0 && op.extra < 0 && op.out >= 0)
        {
            const auto& d = data[(size_t) op.node];
            if (op.kind == OpKind::groupInput)
                leaves = d.passesInput && ! d.loops;
            else if (op.kind == OpKind::groupDampLaterOutput)
                leaves = d.passesOutput && ! op.accumulate;
        }
        if (leaves && ! writtenAfter (k, op.in) && ! writtenAfter (k, op.out))
        {
            valueAlias[(size_t) op.out] = op.in;
            if (op.kind == OpKind::groupDampLaterOutput)
                dampedValues[(size_t) op.node] = op.in;
            continue;
        }
        // A closing pass whose "p" is its input: the damping takes that, the pass keeps no copy.
        if (op.kind == OpKind::groupDampLaterOutput && op.in > 0 && data[(size_t) op.node].passesPre && ! writtenAfter (k, op.in))
        {
            op.inputIsP = true;
            dampedValues[(size_t) op.node] = op.in;
        }
        ops[kept++] = op;
    }
    ops.resize (kept);
    resultBuffer = resolve (resultBuffer);
}

//==============================================================================
// Per piece

bool Blocks::rampsSupported() const
{
    for (const auto& ramp : reverb.ramps)
        if (ramp.samplesRemaining > 0 && laneFor (ramp.field) < 0)
            return false;
    return true;
}

void Blocks::updateBounds (bool withRamps)
{
    const auto samplesPerMs = reverb.samplesPerMs;
    const auto numNodes = (int) reverb.nodes.size();
    newSignature.clear();
    newSignature.push_back (withRamps ? 1 : 0);

    for (auto& d : data)
        d.pendingFields = 0;
    for (const auto& ramp : reverb.ramps)
        if (ramp.samplesRemaining > 0)
            data[(size_t) ramp.node].pendingFields |= 1u << (int) ramp.field;

    const auto pending = [] (const NodeData& d, NodeField field) { return (d.pendingFields & (1u << (int) field)) != 0; };

    for (int n = 0; n < numNodes; ++n)
    {
        const auto& node = reverb.nodes[(size_t) n];
        auto& d = data[(size_t) n];
        d.loops = node.feedbackGain != 0.0f || pending (d, NodeField::feedbackGain);
        d.feedsForward = node.feedforwardGain != 0.0f || pending (d, NodeField::feedforwardGain);
        d.passesInput = node.type == NodeType::group && node.inputGain == 1.0f && ! pending (d, NodeField::inputGain);
        d.passesPre = node.type == NodeType::group && node.preFeedbackGain == 1.0f && ! pending (d, NodeField::preFeedbackGain);
        d.passesOutput = d.passesPre && node.outputGain == 1.0f && ! pending (d, NodeField::outputGain);
        newSignature.push_back ((uint8_t) ((d.loops ? 1 : 0) | (d.feedsForward ? 2 : 0) | (node.hasFeedback ? 4 : 0)
                                           | (d.passesInput ? 8 : 0) | (d.passesPre ? 16 : 0) | (d.passesOutput ? 32 : 0)));

        if (node.type != NodeType::delay)
            continue;

        auto shortest = node.delaySamples;
        auto depth = node.lfoShape != LfoShape::off ? node.lfoDepthMS : 0.0f;
        auto period = node.lfoPeriodMS;
        if (d.pendingFields != 0)
        {
            for (const auto& ramp : reverb.ramps)
            {
                if (ramp.node != n || ramp.samplesRemaining <= 0)
                    continue;
                if (ramp.field == NodeField::delayLengthMS)
                    shortest = juce::jmin (shortest, delaySamplesFor (node, ramp.start, samplesPerMs),
                                           delaySamplesFor (node, ramp.end, samplesPerMs));
                else if (ramp.field == NodeField::lfoDepthMS && node.lfoShape != LfoShape::off)
                    depth = juce::jmax (depth, ramp.start, ramp.end);
                else if (ramp.field == NodeField::lfoPeriodMS)
                    period = juce::jmin (period, ramp.start, ramp.end);
            }
        }

        // The LFO moves the delay by at most its depth, unless its period is shorter than a
        // sample (then its phase runs beyond one and nothing bounds it).
        auto swing = 0.0f;
        if (depth > 0.0f)
            swing = samplesPerMs * period > 1.0f ? depth : std::numeric_limits<float>::infinity();

        const auto lowest = (double) shortest - (double) swing;
        const auto length = reverb.nodeStates[(size_t) n].bufferLength;
        auto whole = std::isfinite (lowest) && lowest > 4.0 ? (int) juce::jmin (lowest, 1.0e9) - 1 : 3;
        d.shortestWhole = juce::jlimit (3, juce::jmax (3, length - 1), whole);
        newSignature.push_back ((uint8_t) juce::jmin (d.shortestWhole, 255));
    }
}

__attribute__ ((always_inline)) inline void Blocks::simulateLfo (const LfoStep& step, int numSamples)
{
    const auto& node = *step.record;
    auto& d = *step.d;
    auto phase = step.state->lfoPhase;
    d.numWraps = d.wrapsUsed = d.drawsTaken = 0;
    d.lfoRuns = false;
    d.lfoEverySample = true;
    d.phaseSteps = false;

    if ((d.rampMask & (bit (periodLane) | bit (depthLane))) == 0)
    {
        if (! (node.lfoDepthMS > 0.0f))
        {
            d.lfoEverySample = false;
            return;
        }
        // "lfoPhase += 1 / (samplesPerMs × lfoPeriodMS)": the same float every sample.
        const auto increment = 1.0f / (reverb.samplesPerMs * node.lfoPeriodMS);

        // Most pieces stay inside the binade of the last run, whose step still holds.
        // Its phases are written out only where a consumer needs them as an array (phasesOf).
        if (numSamples > 0 && increment == d.runIncrement && phase >= 0.5f * d.runTop
            && phase + (float) numSamples * d.runStep < d.runTop)
        {
            d.phaseSteps = true;
            d.stepStart = phase;
            d.phaseCount = numSamples;
            d.lfoRuns = true;
            return;
        }

        for (int i = 0; i < numSamples;)
        {
            const auto stepped = phase + increment;
            const auto run = stepped > 1.0f || ! (phase > 0.0f) ? 0 : phaseRun (phase, stepped, increment, numSamples - i);
            if (run > 0)
            {
                // Within one binade the sum rounds to the same step every time: phase + k × step.
                if (stepped - phase > 0.0f)
                {
                    d.runIncrement = increment;
                    d.runStep = stepped - phase;
                    d.runTop = binadeTop (phase);
                }
                fillSteps (d.phase + i, run, phase, stepped - phase);
                phase = d.phase[i + run - 1];
                i += run;
                continue;
            }

            phase = stepped;
            if (phase > 1.0f)
            {
                phase -= 1.0f;
                d.wraps[d.numWraps++] = i;
            }
            d.phase[i++] = phase;
        }
        d.lfoRuns = numSamples > 0;
        return;
    }

    const auto* depth = fieldLane (d, depthLane);
    const auto* period = fieldLane (d, periodLane);
    for (int i = 0; i < numSamples; ++i)
    {
        if (depth[i] > 0.0f)
        {
            phase += 1.0f / (reverb.samplesPerMs * period[i]);
            if (phase > 1.0f)
            {
                phase -= 1.0f;
                d.wraps[d.numWraps++] = i;
            }
            d.lfoRuns = true;
        }
        else
        {
            d.lfoEverySample = false;
        }
        d.phase[i] = phase;
    }
}

const float* Blocks::phasesOf (NodeData& d)
{
    if (d.phaseSteps)
    {
        fillSteps (d.phase, d.phaseCount, d.stepStart, d.runStep);
        d.phaseSteps = false;
    }
    return d.phase;
}

float Blocks::binadeTop (float phase)
{
    uint32_t bits = 0;
    std::memcpy (&bits, &phase, sizeof (bits));
    bits = (bits & 0x7f800000u) + (1u << 23);
    float top = 0.0f;
    std::memcpy (&top, &bits, sizeof (top));
    return top;
}

int Blocks::phaseRun (float phase, float stepped, float increment, int limit)
{
    // The binade [high / 2, high) of the phase and its spacing, from the bits (phases below
    // 2^-100 make no run).
    if (! (phase >= 0x1p-100f))
        return 0;
    const auto high = binadeTop (phase);
    const auto spacing = high * 0x1p-24f;
    if (! (stepped < high))
        return 0;

    // The step the sum rounds to, and how far the increment is from it (both exact). A tie
    // rounds to the even neighbour, which alternates: no run then.
    const auto step = stepped - phase;
    if (std::abs (increment - step) == 0.5f * spacing)
        return 0;

    // Steps that stay inside the binade (phase + k × step, exact, below `high`; high is at
    // most 1, so no step wraps).
    if (step <= 0.0f)
        return limit;
    if (phase + (float) limit * step < high)
        return limit >= 4 ? limit : 0;
    auto count = (int) juce::jmin ((double) limit, std::floor (((double) high - (double) phase) / (double) step) - 1.0);
    while (count > 0 && ! (phase + (float) count * step < high))
        --count;
    return count >= 4 ? count : 0;
}

void Blocks::drawAhead (int numSamples, bool programForm)
{
    juce::ignoreUnused (programForm);
    auto anyWraps = false;
    for (const auto& step : lfoSteps)
    {
        simulateLfo (step, numSamples);
        anyWraps = anyWraps || step.d->numWraps > 0;
    }
    if (! anyWraps)
        return;

    // Draws in the per-sample code's order: unit by unit (a standalone Delay node, or a
    // Group's program), within a unit sample by sample, within a sample in node order.
    for (const auto& unit : units)
    {
        for (int u = unit.first; u < unit.first + unit.count; ++u)
            mergeCursor[(size_t) u] = 0;

        for (;;)
        {
            int pick = -1, pickSample = std::numeric_limits<int>::max();
            for (int u = unit.first; u < unit.first + unit.count; ++u)
            {
                const auto& d = data[(size_t) lfoNodes[(size_t) u]];
                const auto cursor = mergeCursor[(size_t) u];
                if (cursor < d.numWraps && d.wraps[cursor] < pickSample)
                {
                    pick = u;
                    pickSample = d.wraps[cursor];
                }
            }
            if (pick < 0)
                break;
            auto& d = data[(size_t) lfoNodes[(size_t) pick]];
            d.draws[mergeCursor[(size_t) pick]++] = reverb.random.nextFloat();
        }
    }
}

float Blocks::takeDraw (int n)
{
    auto& d = data[(size_t) n];
    jassert (d.drawsTaken < d.numWraps);
    return d.drawsTaken < d.numWraps ? d.draws[d.drawsTaken++] : reverb.random.nextFloat();
}

//==============================================================================
// Per chunk

__attribute__ ((noinline)) const Blocks::RampWeights* Blocks::weightsFor (int remaining, int length, int steps)
{
    // Weights stay valid from chunk to chunk (automation that restarts its ramps every block
    // asks for the same ones again); a chunk takes at most four.
    RampWeights* slot = nullptr;
    for (int w = 0; w < numRampWeights; ++w)
    {
        auto& weights = rampWeights[w];
        if (weights.remaining == remaining && weights.length == length)
        {
            weights.chunk = weightsChunk;
            if (weights.steps >= steps)
                return &weights;
            slot = &weights; // the same values, over more samples
            break;
        }
    }
    if (slot == nullptr && numRampWeights < maxRampWeights)
        slot = rampWeights + numRampWeights++;
    for (int w = 0; slot == nullptr && w < numRampWeights; ++w)
        if (rampWeights[w].chunk != weightsChunk)
            slot = rampWeights + w;
    if (slot == nullptr)
        return nullptr;

    // "t = remaining / length" after each step, the samples remaining exact as floats (below 2^24).
    slot->remaining = remaining;
    slot->length = length;
    slot->steps = steps;
    slot->chunk = weightsChunk;
    const auto first = (float) (remaining - 1);
    const auto total = (float) length;
    auto* start = slot->start;
    auto* end = slot->end;
    forSamples (steps, [=] (int i, auto tag) {
        using T = typename decltype (tag)::type;
        const T t = (splat<T> (first - (float) i) - iota<T>()) / splat<T> (total);
        save (start + i, t);
        save (end + i, splat<T> (1.0f) - t);
    });
    return slot;
}

void Blocks::finishRamp (AlgorithmicReverb::ParameterRamp& ramp, int lane, NodeData& d, float value, int remaining, int numSamples)
{
    auto& node = reverb.nodes[(size_t) ramp.node];
    const auto* values = d.fields[lane];
    *ramp.target = value;
    ramp.samplesRemaining = remaining;
    // The derived value at the chunk's last sample is the field's: no need to derive it again.
    if (lane == coefficientLane)
        node.dampingCoefficient = values[numSamples - 1];
    else if (lane == delayLane)
        node.delaySamples = values[numSamples - 1];
    else if (lane == feedbackLane)
        node.hasFeedback = ! reverb_math::nearlyZero (node.feedbackGain); // what nodeParameterChanged derives
    // (The other lane fields derive nothing.) The lane's value as the operations see it
    // after the chunk, as refreshValues would read it.
    d.values[lane] = values[numSamples - 1];
}

void Blocks::layOutRamps (int numSamples, bool masksCleared)
{
    // Only the nodes of ramps have lanes marked (`process` clears every node for each piece,
    // before its first chunk).
    if (! masksCleared)
        for (const auto& ramp : reverb.ramps)
            data[(size_t) ramp.node].rampMask = 0;

    // The samples at which "countdown" reaches 0, as the root's program counts it: every one
    // when ramps step at every sample.
    const auto resolution = reverb.resolution;
    ++weightsChunk;
    if (resolution == 1 && reverb.countdown <= 1)
    {
        reverb.countdown = 1;
        layOutEverySample (numSamples);
        return;
    }

    rampTicks.clear();
    for (int i = 0; i < numSamples; ++i)
    {
        if (--reverb.countdown <= 0)
        {
            rampTicks.push_back (i);
            reverb.countdown = resolution;
        }
    }

    for (auto& ramp : reverb.ramps)
    {
        if (ramp.samplesRemaining <= 0)
            continue;

        const auto lane = laneFor (ramp.field);
        auto& d = data[(size_t) ramp.node];
        const auto& node = reverb.nodes[(size_t) ramp.node];
        auto* values = d.fields[lane];
        d.rampMask |= bit (lane);
        d.filledMask &= ~bit (lane);

        auto derive = [&] (float value)
        {
            if (lane == coefficientLane)
                return reverb_math::onePoleCoefficient (value, reverb.sampleRate);
            if (lane == delayLane)
                return delaySamplesFor (node, value, reverb.samplesPerMs);
            return value;
        };

        auto value = *ramp.target;
        auto remaining = ramp.samplesRemaining;
        const auto length = (float) ramp.length;
        auto current = currentValue (ramp.node, (LaneField) lane);
        size_t t = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            if (t < rampTicks.size() && rampTicks[t] == i)
            {
                ++t;
                if (remaining > 0)
                {
                    remaining -= resolution;
                    if (remaining > 0)
                    {
                        const auto f = (float) remaining / length;
                        value = f * ramp.start + (1.0f - f) * ramp.end;
                    }
                    else
                    {
                        value = ramp.end;
                    }
                    current = derive (value);
                }
            }
            values[i] = current;
        }
        finishRamp (ramp, lane, d, value, remaining, numSamples);
    }
}

namespace
{
/** values[i] = t[i] × start + complement[i] × end for i < steps (the shared weights of a ramp
    stepping at every sample). */
template <typename T>
__attribute__ ((always_inline)) inline void mixWeights (float* values, const float* t, const float* complement,
                                                        float start, float end, int steps) noexcept
{
    constexpr int lanes = (int) (sizeof (T) / sizeof (float));
    // (Outside any loop an initialiser of every lane is one broadcast.)
    T s, e;
    if constexpr (std::is_same_v<T, Octet>)
    {
        s = Octet { start, start, start, start, start, start, start, start };
        e = Octet { end, end, end, end, end, end, end, end };
    }
    else
    {
        s = splat<T> (start);
        e = splat<T> (end);
    }
    int i = 0;
    if (steps == 64)
    {
        // The usual chunk, in one straight run.
        for (; i < 64; i += lanes)
            save (values + i, load<T> (t + i) * s + load<T> (complement + i) * e);
        return;
    }
#pragma GCC unroll 2
    for (; i + lanes <= steps; i += lanes)
        save (values + i, load<T> (t + i) * s + load<T> (complement + i) * e);
    for (; i < steps; ++i)
        values[i] = t[i] * start + complement[i] * end;
}
} // namespace

void Blocks::layOutEverySample (int numSamples)
{
    // A step at every sample: "t = remaining / length, t × start + (1 − t) × end" while some
    // remain, then the end. Ramps that a source change started together share their weights,
    // looked up once for each run of them. The usual ramp (a gain or other field that derives
    // nothing, stepping through the whole chunk) is laid out here with its bookkeeping; the
    // others go through layOutRamp.
    withVectors ([this, numSamples] (auto tag) {
        using T = typename decltype (tag)::type;
        const auto n = numSamples, last = numSamples - 1;
        const RampWeights* weights = nullptr;
        const float* t = nullptr;
        const float* complement = nullptr;
        auto stepsThrough = false; // the weights' ramps step through the whole chunk
        int weightsRemaining = -1, weightsLength = -1;
        auto* const nodeData = data.data();
        auto* const nodes = reverb.nodes.data();
        auto* const end = reverb.ramps.data() + reverb.ramps.size();

        for (auto* ramp = reverb.ramps.data(); ramp != end; ++ramp)
        {
            const auto remaining = ramp->samplesRemaining;
            if (remaining <= 0)
                continue;
            const auto length = ramp->length;
            if (__builtin_expect (remaining != weightsRemaining || length != weightsLength, 0))
            {
                weights = weightsFor (remaining, length, juce::jmax (0, juce::jmin (n, remaining - 1)));
                weightsRemaining = remaining;
                weightsLength = length;
                stepsThrough = weights != nullptr && remaining > n;
                t = weights != nullptr ? weights->start : nullptr;
                complement = weights != nullptr ? weights->end : nullptr;
            }
            const auto lane = laneFor (ramp->field);
            if (__builtin_expect (! stepsThrough || lane == delayLane, 0))
            {
                layOutRamp (*ramp, weights, n);
                continue;
            }

            auto& d = nodeData[ramp->node];
            if (lane == coefficientLane)
            {
                // With 256-bit vectors the node's cubic forms the cutoffs in its own pass.
                if (! std::is_same_v<T, Octet> || n < AlgorithmicReverb::fewestForCubic || ! layOutCutoffs (*ramp, d, *weights, n))
                    layOutRamp (*ramp, weights, n);
                continue;
            }

            auto* values = d.fields[lane];
            d.rampMask |= bit (lane);
            d.filledMask &= ~bit (lane);
            mixWeights<T> (values, t, complement, ramp->start, ramp->end, n);

            // finishRamp for a field that derives nothing (but the feedback gain's flag).
            const auto value = values[last];
            *ramp->target = value;
            ramp->samplesRemaining = remaining - n;
            if (lane == feedbackLane)
                nodes[ramp->node].hasFeedback = ! reverb_math::nearlyZero (nodes[ramp->node].feedbackGain);
            d.values[lane] = value;
        }
    });
}

__attribute__ ((noinline)) void Blocks::layOutRamp (AlgorithmicReverb::ParameterRamp& ramp, const RampWeights* weights, int numSamples)
{
    const auto remaining = ramp.samplesRemaining;
    const auto lane = laneFor (ramp.field);
    auto& d = data[(size_t) ramp.node];
    auto* values = d.fields[lane];
    d.rampMask |= bit (lane);
    d.filledMask &= ~bit (lane);

    const auto steps = juce::jmax (0, juce::jmin (numSamples, remaining - 1));
    const auto start = ramp.start, end = ramp.end;
    if (weights != nullptr)
    {
        withVectors ([=] (auto tag) { mixWeights<typename decltype (tag)::type> (values, weights->start, weights->end, start, end, steps); });
    }
    else
    {
        // The samples remaining after each step, exact as floats (below 2^24).
        const auto first = (float) (remaining - 1);
        const auto length = (float) ramp.length;
        for (int i = 0; i < steps; ++i)
        {
            const auto t = (first - (float) i) / length;
            values[i] = t * start + (1.0f - t) * end;
        }
    }
    for (int i = steps; i < numSamples; ++i)
        values[i] = end;
    const auto value = values[numSamples - 1];

    if (lane == coefficientLane)
    {
        const auto covered = juce::jmin (numSamples, steps + 1);
        rampCoefficients (d, values, covered, ramp);
        for (int i = covered; i < numSamples; ++i)
            values[i] = values[covered - 1];
    }
    else if (lane == delayLane)
    {
        const auto& node = reverb.nodes[(size_t) ramp.node];
        for (int k = 0; k < numSamples; ++k)
            values[k] = delaySamplesFor (node, values[k], reverb.samplesPerMs);
    }
    finishRamp (ramp, lane, d, value, juce::jmax (0, remaining - numSamples), numSamples);
}

bool Blocks::layOutCutoffs (AlgorithmicReverb::ParameterRamp& ramp, NodeData& d, const RampWeights& weights, int numSamples)
{
    const auto* t = weights.start;
    const auto* complement = weights.end;
    const auto start = ramp.start, end = ramp.end;
    const auto remaining = ramp.samplesRemaining;
    const auto last = numSamples - 1;
    const auto first = t[0] * start + complement[0] * end;
    const auto value = t[last] * start + complement[last] * end;
    const auto* cubic = rampCubic (d, first, value, ramp);
    if (cubic == nullptr)
        return false;

    auto* values = d.fields[coefficientLane];
    d.rampMask |= bit (coefficientLane);
    d.filledMask &= ~bit (coefficientLane);
    cubic->applyWideToRamp (t, complement, start, end, values, numSamples, reverb.sampleRate);
    finishRamp (ramp, coefficientLane, d, value, remaining - numSamples, numSamples);
    return true;
}

__attribute__ ((noinline)) void Blocks::rampCoefficients (NodeData& d, float* cutoffs, int n, const AlgorithmicReverb::ParameterRamp& ramp)
{
    const auto rate = reverb.sampleRate;
    const auto* cubic = n < AlgorithmicReverb::fewestForCubic ? nullptr : rampCubic (d, cutoffs[0], cutoffs[n - 1], ramp);
    if (cubic == nullptr)
        dampingCoefficientsOf (cutoffs, n, rate);
    // As the kernels run: applyTo's choice, without asking the processor again.
    else if (wideLoops.load (std::memory_order_relaxed))
        cubic->applyWide (cutoffs, n, rate);
    else
        cubic->apply (cutoffs, n, rate);
}

const AlgorithmicReverb::Cubic* Blocks::rampCubic (NodeData& d, float first, float last, const AlgorithmicReverb::ParameterRamp& ramp)
{
    const auto rate = reverb.sampleRate;
    const auto start = ramp.start, end = ramp.end;
    // The cutoffs t × start + (1 − t) × end for falling t lie between the first and the last,
    // each within four roundings of the exact value (2 FLT_EPSILON × the larger of start and
    // end): the two ends, widened by twice that and a margin of two, bound them all without a
    // search. (A cutoff that is not a number gets no cubic value, so it is computed exactly.)
    const auto slack = 8.0f * FLT_EPSILON * juce::jmax (std::abs (start), std::abs (end));
    const auto lowest = juce::jmin (first, last) - slack;
    const auto highest = juce::jmax (first, last) + slack;
    // Two cubics are kept, so that automation moving back and forth finds the one it left.
    auto covers = [&] (int k)
    {
        const auto& c = d.cutoffCubics[k];
        return d.hasCutoffCubic[k] && c.rate == rate && lowest >= c.lowest && highest <= c.highest;
    };
    auto k = covers (d.newerCubic) ? d.newerCubic : (covers (1 - d.newerCubic) ? 1 - d.newerCubic : -1);
    if (k < 0)
    {
        // Up to where the ramp reaches by the piece's end while that stays within a hundredth
        // of a radian, where the cubic's error stays far below a float's resolution, and widened
        // to a hundredth of a radian around that (never below half its lowest cutoff), so that
        // one cubic serves while automation restarts the ramp nearby block after block;
        // otherwise over this chunk. It replaces the older of the two.
        k = 1 - d.newerCubic;
        auto& cubic = d.cutoffCubics[k];
        // Where the cutoff will be at the end of this piece.
        const auto t = (float) juce::jmax (0, ramp.samplesRemaining - pieceSamplesLeft) / (float) ramp.length;
        const auto reach = t * start + (1.0f - t) * end;
        constexpr double twoPi = 6.283185307179586476925286766559;
        const auto widest = 0.01 * rate / twoPi;
        const auto low = juce::jmin ((double) lowest, (double) reach), high = juce::jmax ((double) highest, (double) reach);
        const auto margin = 0.5 * (widest - (high - low));
        d.hasCutoffCubic[k] = (margin >= 0.0 && AlgorithmicReverb::cubicFor (juce::jmax (low - margin, 0.5 * low), high + margin, rate, cubic))
                              || (margin >= 0.0 && AlgorithmicReverb::cubicFor (low, high, rate, cubic))
                              || AlgorithmicReverb::cubicFor (lowest, highest, rate, cubic);
        if (! d.hasCutoffCubic[k])
            return nullptr;
    }
    d.newerCubic = k;
    return &d.cutoffCubics[k];
}

__attribute__ ((always_inline)) inline void Blocks::prepareDelay (const AlgorithmicReverb::Node& node, NodeData& d, AlgorithmicReverb::NodeState& state,
                                                                 int phaseOffset, int numSamples)
{
    d.fusedPhase = nullptr;
    d.fusedLinear = nullptr;
    d.lanes[2][0] = state.lastOutputLeft;

    const auto dsRamps = (d.rampMask & bit (delayLane)) != 0;
    const auto lfo = node.lfoShape != LfoShape::off && d.phase != nullptr && d.lfoRuns;
    if (! lfo && ! dsRamps)
    {
        const auto longest = (float) (state.bufferLength - 1);
        d.hasDelayLane = false;
        const auto delay = node.delaySamples;
        d.fixedDelay = ! (delay >= 3.0f) ? 3.0f : (delay > longest ? longest : delay);
        return;
    }
    prepareModulatedDelay (node, d, state, phaseOffset, numSamples);
}

__attribute__ ((noinline)) void Blocks::prepareModulatedDelay (const AlgorithmicReverb::Node& node, NodeData& d, AlgorithmicReverb::NodeState& state,
                                                               int phaseOffset, int numSamples)
{
    const auto longest = (float) (state.bufferLength - 1);
    const auto dsRamps = (d.rampMask & bit (delayLane)) != 0;
    const auto lfo = node.lfoShape != LfoShape::off && d.phase != nullptr && d.lfoRuns;
    d.hasDelayLane = true;
    auto* delays = d.lanes[0];
    if (! lfo)
    {
        std::memcpy (delays, d.fields[delayLane], sizeof (float) * (size_t) numSamples);
        holdDelays (delays, numSamples, longest);
        return;
    }

    const auto* phase = phasesOf (d) + phaseOffset;
    const auto* ds = dsRamps ? d.fields[delayLane] : &node.delaySamples;
    const auto dsStep = dsRamps ? 1 : 0;
    const auto depthRamps = (d.rampMask & bit (depthLane)) != 0;
    const auto* depth = depthRamps ? d.fields[depthLane] : &node.lfoDepthMS;
    const auto depthStep = depthRamps ? 1 : 0;

    // Random targets change where the phase wraps: "lfoPrevious = lfoNext; lfoNext = 2 × random − 1".
    auto previous = state.lfoPrevious, next = state.lfoNext;
    auto held = false; // the delays are held already
    const auto shape = node.lfoShape;
    const auto end = phaseOffset + numSamples;
    auto nextWrap = [&] { return d.wrapsUsed < d.numWraps && d.wraps[d.wrapsUsed] < end ? d.wraps[d.wrapsUsed] - phaseOffset : numSamples; };

    if (! d.lfoEverySample)
    {
        // The depth ramps through 0: the LFO stops and starts within the chunk.
        for (int i = 0; i < numSamples; ++i)
        {
            if (nextWrap() == i)
            {
                previous = next;
                next = 2.0f * d.draws[d.wrapsUsed++] - 1.0f;
            }
            auto delay = ds[i * dsStep];
            const auto depthNow = depth[i * depthStep];
            if (depthNow > 0.0f)
            {
                auto value = 0.0f;
                if (shape == LfoShape::sine)
                    value = std::sin (reverb_kernels::lfoAngle (phase[i]));
                else if (shape == LfoShape::randomLinear)
                    value = (1.0f - phase[i]) * previous + phase[i] * next;
                delay += value * depthNow;
            }
            delays[i] = delay;
        }
    }
    else if (shape == LfoShape::sine)
    {
        // A read with a constant delay and depth computes its delays itself, in registers.
        if (dsStep == 0 && depthStep == 0)
            d.fusedPhase = phase;
        else
            reverb_kernels::sineLfoDelays (phase, ds, dsStep, depth, depthStep, delays, numSamples, longest);
        held = true;
        for (auto wrap = nextWrap(); wrap < numSamples; wrap = nextWrap())
        {
            previous = next;
            next = 2.0f * d.draws[d.wrapsUsed++] - 1.0f;
        }
    }
    else if (shape == LfoShape::randomLinear && dsStep == 0 && depthStep == 0 && nextWrap() == numSamples
             && (d.rampMask & (dampingScalesInput (d) ? bit (preLane) : bit (preLane) | bit (coefficientLane))) == 0)
    {
        // A read with constant fields and targets computes its delays itself, in registers.
        d.fusedLinear = phase;
        d.fusedPrevious = previous;
        d.fusedNext = next;
        held = true;
    }
    else
    {
        // Between wraps the targets stay: "value = (1 − phase) × previous + phase × next" for
        // a random LFO, 0 for other shapes.
        for (int i = 0; i < numSamples;)
        {
            auto wrap = nextWrap();
            if (wrap == i)
            {
                previous = next;
                next = 2.0f * d.draws[d.wrapsUsed++] - 1.0f;
                wrap = nextWrap();
            }
            if (shape == LfoShape::randomLinear && dsStep == 0 && depthStep == 0)
            {
                const auto dsValue = *ds, depthValue = *depth;
                forSamples (wrap - i, [=] (int j, auto tag) {
                    using T = typename decltype (tag)::type;
                    const T p = load<T> (phase + i + j);
                    save (delays + i + j, holdDelay (splat<T> (dsValue) + ((splat<T> (1.0f) - p) * splat<T> (previous) + p * splat<T> (next))
                                                                               * splat<T> (depthValue),
                                                     longest));
                });
                held = true;
            }
            else if (shape == LfoShape::randomLinear)
                for (int j = i; j < wrap; ++j)
                    delays[j] = ds[j * dsStep] + ((1.0f - phase[j]) * previous + phase[j] * next) * depth[j * depthStep];
            else
                for (int j = i; j < wrap; ++j)
                    delays[j] = ds[j * dsStep] + 0.0f * depth[j * depthStep];
            i = wrap;
        }
    }

    if (! held)
        holdDelays (delays, numSamples, longest);
    state.lfoPhase = phase[numSamples - 1];
    state.lfoPrevious = previous;
    state.lfoNext = next;
}

void Blocks::computeDelays (int phaseOffset, int numSamples)
{
    for (auto n : wholeDelays)
        prepareDelay (reverb.nodes[(size_t) n], data[(size_t) n], reverb.nodeStates[(size_t) n], phaseOffset, numSamples);
    for (auto g : groupsToStart)
    {
        auto& d = data[(size_t) g];
        const auto& state = reverb.nodeStates[(size_t) g];
        d.lanes[2][0] = state.lastOutputLeft;
        d.lanes[3][0] = state.lastOutputRight;
    }
}

__attribute__ ((always_inline)) inline bool Blocks::steadyLfoRead (const ReadStep& step, int phaseOffset, int numSamples)
{
    // The usual steady case in one place: a sine LFO, or a random LFO that does not wrap in the
    // chunk, with none of the read's fields but its cutoff ramping (the gains of the node's
    // other side may: automation moving a feedback gain); the delays are computed in the read's
    // pass.
    const auto& node = *step.record;
    auto& d = *step.d;
    // (A ramping cutoff is the damping chain's to apply: dampingScalesInput.)
    constexpr auto readFields = bit (delayLane) | bit (periodLane) | bit (depthLane) | bit (preLane);
    if ((d.rampMask & readFields) != 0 || ! d.lfoRuns)
        return false;
    const auto shape = node.lfoShape;
    // (The kernels' own choice of vector width, as this block asked it once.)
    const auto wideKernel = numSamples % 8 == 0 && wideLoops.load (std::memory_order_relaxed);
    const auto steps = wideKernel && d.phaseSteps && (shape == LfoShape::sine || shape == LfoShape::randomLinear);
    const auto end = phaseOffset + numSamples;
    if (! steps)
    {
        if (! d.lfoEverySample || d.phase == nullptr)
            return false;
        const auto wrapsInChunk = d.wrapsUsed < d.numWraps && d.wraps[d.wrapsUsed] < end;
        if (! (shape == LfoShape::sine || (shape == LfoShape::randomLinear && ! wrapsInChunk)))
            return false;
    }
    const auto damps = isDamping (node.filterType) && ! dampingScalesInput (d);

    auto& state = *step.state;
    d.lanes[2][0] = state.lastOutputLeft;
    const auto* ring = state.delayBuffer.data();
    const auto length = state.bufferLength;
    reverb_kernels::prefetchForWriting (ring, length, state.writePosition + prefetchAhead * numSamples, numSamples, writePrefetch);

    const auto pre = d.values[preLane], complement = 1.0f - d.values[coefficientLane];
    auto* read = d.lanes[1];
    auto* damped = d.lanes[2] + 1;
    const auto longest = (float) (length - 1);
    if (steps)
    {
        // A steady run of the LFO (no wraps): the kernels form its phases in registers (the
        // chunk's from phaseOffset on; every product and sum of the run is exact). A low-pass
        // read whose undamped value nothing takes (`mayReadRing`) keeps only the damped one, and
        // so does a read without damping (tapsDamped).
        if (step.mayReadRing || ! isDamping (node.filterType))
            read = nullptr;
        const auto start = d.stepStart + (float) phaseOffset * d.runStep;
        if (shape == LfoShape::sine)
            reverb_kernels::sineLfoStepReadsWide (start, d.runStep, node.delaySamples, node.lfoDepthMS, longest, ring, length, state.writePosition,
                                                  pre, complement, damps, read, damped, numSamples, &d.sineRotation);
        else
            reverb_kernels::linearLfoStepReadsWide (start, d.runStep, node.delaySamples, node.lfoDepthMS, state.lfoPrevious, state.lfoNext,
                                                    longest, ring, length, state.writePosition, pre, complement, damps, read, damped, numSamples);
        // (The random targets stay.)
        state.lfoPhase = start + (float) numSamples * d.runStep;
        return true;
    }
    const auto* phase = phasesOf (d) + phaseOffset;
    if (shape == LfoShape::sine)
    {
        (wideKernel ? reverb_kernels::sineLfoReadsWide : reverb_kernels::sineLfoReads) (phase, node.delaySamples, node.lfoDepthMS, longest,
                                                                                         ring, length, state.writePosition, pre, complement, damps,
                                                                                         read, damped, numSamples);
        // Random targets still change where the phase wraps.
        for (; d.wrapsUsed < d.numWraps && d.wraps[d.wrapsUsed] < end; ++d.wrapsUsed)
        {
            state.lfoPrevious = state.lfoNext;
            state.lfoNext = 2.0f * d.draws[d.wrapsUsed] - 1.0f;
        }
    }
    else
    {
        (wideKernel ? reverb_kernels::linearLfoReadsWide : reverb_kernels::linearLfoReads) (phase, node.delaySamples, node.lfoDepthMS,
                                                                                             state.lfoPrevious, state.lfoNext, longest,
                                                                                             ring, length, state.writePosition, pre, complement,
                                                                                             damps, read, damped, numSamples);
    }
    state.lfoPhase = phase[numSamples - 1];
    return true;
}

void Blocks::readDelay (int n, int start, int numSamples)
{
    const auto& node = reverb.nodes[(size_t) n];
    auto& d = data[(size_t) n];
    const auto& state = reverb.nodeStates[(size_t) n];
    auto* read = d.lanes[1] + start;
    auto* damped = d.lanes[2] + 1 + start;
    // With a ramping cutoff the damping's chain scales its input (dampingScalesInput): the
    // read leaves "delayed" in the damped lane.
    const auto damps = isDamping (node.filterType) && ! dampingScalesInput (d);
    const auto* ring = state.delayBuffer.data();
    const auto length = state.bufferLength;
    const auto scaledFields = damps ? bit (preLane) | bit (coefficientLane) : bit (preLane);

    // The usual fixed read first: a whole delay (held to 3…length − 1: its truncation is its
    // floor) with constant fields reads a run of the ring, straight from it, in at most two pieces.
    if (! d.hasDelayLane && (d.rampMask & scaledFields) == 0 && (float) (int) d.fixedDelay == d.fixedDelay)
    {
        auto position = state.writePosition - 1 - (int) d.fixedDelay;
        position = position < 0 ? position + length : position;
        const auto first = juce::jmin (numSamples, length - position);
        const auto pre = fieldValue (n, preLane), complement = damps ? 1.0f - fieldValue (n, coefficientLane) : 1.0f;
        // (Without damping the output takes the damped lane: tapsDamped.)
        const auto keepsRead = isDamping (node.filterType);
        scaleRead (ring + position, pre, complement, keepsRead ? read : nullptr, damped, first);
        if (first < numSamples)
            scaleRead (ring, pre, complement, keepsRead ? read + first : nullptr, damped + first, numSamples - first);
        return;
    }

    // "delayed = read × preFeedbackGain", and the damping recurrence's input "(1 − a) × delayed".
    auto scale = [&] (const float* source, int offset, int count)
    {
        withFields (n, damps ? bit (preLane) | bit (coefficientLane) : bit (preLane), [&] (auto get) {
            const auto pre = get (preLane);
            const auto a = get (coefficientLane);
            if (damps)
                forSamples (count, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    const T delayed = load<T> (source + i) * at<T> (pre, start + offset + i);
                    save (read + offset + i, delayed);
                    save (damped + offset + i, (splat<T> (1.0f) - at<T> (a, start + offset + i)) * delayed);
                });
            else
                forSamples (count, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    const T delayed = load<T> (source + i) * at<T> (pre, start + offset + i);
                    save (read + offset + i, delayed);
                    save (damped + offset + i, delayed);
                });
        });
    };

    if (! d.hasDelayLane && d.fixedDelay == std::floor (d.fixedDelay))
    {
        // With ramping fields, scaled per sample.
        auto position = state.writePosition - 1 - (int) d.fixedDelay;
        position = position < 0 ? position + length : position;
        const auto first = juce::jmin (numSamples, length - position);
        scale (ring + position, 0, first);
        if (first < numSamples)
            scale (ring, first, numSamples - first);
        return;
    }

    // With constant fields the read is scaled as it is made.
    const auto pre = fieldValue (n, preLane), complement = 1.0f - fieldValue (n, coefficientLane);
    if (d.fusedPhase != nullptr)
    {
        // With a ramping gain or cutoff the reads come unscaled (a product with 1 is exact) and
        // are scaled per sample.
        const auto scaledPerSample = (d.rampMask & scaledFields) != 0;
        reverb_kernels::sineLfoReads (d.fusedPhase + start, node.delaySamples, node.lfoDepthMS, (float) (length - 1), ring, length,
                                      state.writePosition, scaledPerSample ? 1.0f : pre, complement, damps && ! scaledPerSample, read,
                                      damped, numSamples);
        if (scaledPerSample)
            scale (read, 0, numSamples);
        return;
    }
    if (d.fusedLinear != nullptr)
    {
        reverb_kernels::linearLfoReads (d.fusedLinear + start, node.delaySamples, node.lfoDepthMS, d.fusedPrevious, d.fusedNext,
                                        (float) (length - 1), ring, length, state.writePosition, pre, complement, damps, read, damped,
                                        numSamples);
        return;
    }
    if (d.hasDelayLane && (d.rampMask & scaledFields) == 0)
    {
        reverb_kernels::readModulatedScaled (ring, length, state.writePosition, d.lanes[0] + start, pre, complement, damps, read, damped,
                                             numSamples);
        return;
    }

    if (d.hasDelayLane)
        reverb_kernels::readModulated (ring, length, state.writePosition, d.lanes[0] + start, read, numSamples);
    else
        reverb_kernels::readFixed (ring, length, state.writePosition, d.fixedDelay, read, numSamples);
    scale (read, 0, numSamples);
}

void Blocks::dampReads (const int* nodesToDamp, int count, int start, int numSamples)
{
    chains.clear();
    for (int k = 0; k < count; ++k)
    {
        const auto n = nodesToDamp[k];
        const auto& node = reverb.nodes[(size_t) n];
        auto& d = data[(size_t) n];
        if (! isDamping (node.filterType))
            continue;
        auto* s = d.lanes[2] + 1 + start;
        const auto lane = (d.rampMask & bit (coefficientLane)) != 0;
        chains.push_back ({ s, lane ? d.fields[coefficientLane] + start : nullptr, node.dampingCoefficient, s,
                            &reverb.nodeStates[(size_t) n].dampingStateLeft, dampingScalesInput (d) });
    }
    reverb_kernels::runChains (chains.data(), (int) chains.size(), numSamples);

    for (int k = 0; k < count; ++k)
    {
        const auto n = nodesToDamp[k];
        auto& d = data[(size_t) n];
        auto* damped = d.lanes[2] + 1 + start;
        // "damped = delayed − state" for the high-pass.
        if (reverb.nodes[(size_t) n].filterType == FilterType::dampingHPF)
        {
            const auto* read = d.lanes[1] + start;
            forSamples (numSamples, [=] (int i, auto tag) {
                using T = typename decltype (tag)::type;
                save (damped + i, load<T> (read + i) - load<T> (damped + i));
            });
        }
        reverb.nodeStates[(size_t) n].lastOutputLeft = damped[numSamples - 1];
    }
}

const float* Blocks::ringRunForChain (const ReadStep& step, int numSamples) const
{
    const auto& d = *step.d;
    // (A held fixed delay lies within 3…length − 1.)
    if (d.hasDelayLane || (d.rampMask & (bit (preLane) | bit (coefficientLane))) != 0 || d.values[preLane] != 1.0f
        || d.fixedDelay != (float) (int) d.fixedDelay)
        return nullptr;
    const auto& state = *step.state;
    auto position = state.writePosition - 1 - (int) d.fixedDelay;
    position = position < 0 ? position + state.bufferLength : position;
    return position + numSamples <= state.bufferLength ? state.delayBuffer.data() + position : nullptr;
}

void Blocks::runReads (int phaseOffset, int numSamples)
{
    // The chains of the reads are laid out with the schedule; only their inputs, coefficients
    // and per-sample coefficients (ramping cutoffs) are looked up per chunk. A damped read with
    // a gain of 1 whose undamped value nothing takes leaves "(1 − a) × delayed" to its chain,
    // which takes "delayed = read × 1", the read, from the ring itself.
    auto kindsChanged = false;
    for (auto& step : readSteps)
    {
        auto& d = *step.d;
        const float* ringRun = nullptr;
        if (d.lfoRuns && steadyLfoRead (step, phaseOffset, numSamples))
        {
        }
        else if (! d.lfoRuns && (d.rampMask & (bit (delayLane) | bit (preLane) | bit (coefficientLane))) == 0)
        {
            // The usual fixed read in one place (prepareDelay, ringRunForChain and readDelay's
            // first case): the delay held to 3…length − 1, its whole part read straight from
            // the ring.
            auto& state = *step.state;
            d.fusedPhase = nullptr;
            d.fusedLinear = nullptr;
            d.lanes[2][0] = state.lastOutputLeft;
            d.hasDelayLane = false;
            const auto length = state.bufferLength;
            const auto longest = (float) (length - 1);
            const auto delay = step.record->delaySamples;
            const auto held = ! (delay >= 3.0f) ? 3.0f : (delay > longest ? longest : delay);
            d.fixedDelay = held;
            prefetchWrites (state, numSamples);
            const auto whole = (int) held;
            if (step.mayReadRing && d.values[preLane] == 1.0f && (float) whole == held)
            {
                auto position = state.writePosition - 1 - whole;
                position = position < 0 ? position + length : position;
                if (position + numSamples <= length)
                    ringRun = state.delayBuffer.data() + position;
            }
            if (ringRun == nullptr)
                readDelay (step.node, 0, numSamples);
        }
        else
        {
            prepareDelay (*step.record, d, *step.state, phaseOffset, numSamples);
            prefetchWrites (*step.state, numSamples);
            ringRun = step.mayReadRing ? ringRunForChain (step, numSamples) : nullptr;
            if (ringRun == nullptr)
                readDelay (step.node, 0, numSamples);
        }
        if (step.chain == nullptr)
            continue;
        auto& chain = *step.chain;
        chain.a = *step.coefficient;
        chain.t = ringRun != nullptr ? ringRun : chain.s;
        chain.scaleInput = ringRun != nullptr || (scheduleProgramForm && dampingScalesInput (d));
        if (scheduleProgramForm)
            chain.aLane = (d.rampMask & bit (coefficientLane)) != 0 ? d.fields[coefficientLane] : nullptr;
        const auto kind = (uint8_t) ((chain.aLane != nullptr ? 1 : 0) | (chain.scaleInput ? 2 : 0));
        kindsChanged |= kind != step.chainKind;
        step.chainKind = kind;
    }
    readPlan.run (readChains.data(), (int) readChains.size(), numSamples, readPlanStale || kindsChanged);
    readPlanStale = false;

    for (auto n : readsHighPass)
    {
        auto& d = data[(size_t) n];
        auto* damped = d.lanes[2] + 1;
        const auto* read = d.lanes[1];
        forSamples (numSamples, [=] (int i, auto tag) {
            using T = typename decltype (tag)::type;
            save (damped + i, load<T> (read + i) - load<T> (damped + i));
        });
    }
    for (const auto& step : readSteps)
        step.state->lastOutputLeft = step.d->lanes[2][numSamples];
}

const float* Blocks::monoInput (const Op& op, int start, int numSamples)
{
    // The channel that feeds the line: left, right or "(left + right) × 0.5".
    const auto* left = bufferLeft (op.in) + start;
    const auto* right = bufferRight (op.in) + start;
    switch (op.record->delayChannel)
    {
        case DelayChannel::left:  return left;
        case DelayChannel::right: return right;
        case DelayChannel::mid:
        default:
        {
            auto* mid = op.d->lanes[3] + start;
            forSamples (numSamples, [=] (int i, auto tag) {
                using T = typename decltype (tag)::type;
                save (mid + i, (load<T> (left + i) + load<T> (right + i)) * splat<T> (0.5f));
            });
            return mid;
        }
    }
}

namespace
{
/** The write position after `numSamples` written straight into the ring (without passing its end). */
void advanceWritePosition (AlgorithmicReverb::NodeState& state, int numSamples) noexcept
{
    state.writePosition += numSamples;
    state.writePosition = state.writePosition == state.bufferLength ? 0 : state.writePosition;
}
} // namespace

void Blocks::writeRing (int n, const float* written, int numSamples)
{
    auto& state = reverb.nodeStates[(size_t) n];
    auto* ring = state.delayBuffer.data();
    const auto length = state.bufferLength;
    auto position = state.writePosition;
    for (int done = 0; done < numSamples;)
    {
        const auto count = juce::jmin (numSamples - done, length - position);
        copySamples (ring + position, written + done, count);
        done += count;
        position = position + count == length ? 0 : position + count;
    }
    state.writePosition = position;
}

void Blocks::writeDelay (const Op& op, int start, int numSamples)
{
    const auto& node = *op.record;
    auto& d = *op.d;
    const auto* mono = monoInput (op, start, numSamples);
    const auto* previous = d.lanes[2] + start; // damped output of the sample before each
    auto* inputSide = d.lanes[3] + start;
    auto& state = *op.state;
    const auto keepWritten = node.feedforwardPostFeedback;

    // Written straight into the ring unless this piece wraps around its end.
    const auto direct = state.writePosition + numSamples <= state.bufferLength;
    auto* written = direct ? state.delayBuffer.data() + state.writePosition : d.lanes[4];

    // "written = input × inputGain + lastOutputLeft × feedbackGain"; the feed-forward later taps
    // the written signal or the scaled input.
    withFields (d, bit (inputLane) | bit (feedbackLane), [&] (auto get) {
        const auto gain = get (inputLane);
        const auto feedback = get (feedbackLane);
        forSamples (numSamples, [=] (int i, auto tag) {
            using T = typename decltype (tag)::type;
            const T scaled = load<T> (mono + i) * at<T> (gain, start + i);
            const T w = scaled + load<T> (previous + i) * at<T> (feedback, start + i);
            save (written + i, w);
            save (inputSide + i, keepWritten ? w : scaled);
        });
    });
    if (direct)
        advanceWritePosition (state, numSamples);
    else
        writeRing (op.node, written, numSamples);
}

void Blocks::outputDelay (const Op& op, int start, int numSamples)
{
    const auto& node = *op.record;
    auto& d = *op.d;
    const auto* tap = tapsDamped (node) ? d.lanes[2] + 1 + start : d.lanes[1] + start;
    const auto* inputSide = d.lanes[3] + start;
    auto* left = bufferLeft (op.out) + start;
    auto* right = bufferRight (op.out) + start;
    const auto withFeedforward = d.feedsForward;

    // "((written or input × inputGain) × feedforwardGain + (damped or delayed)) × outputGain"
    withFields (d, bit (feedforwardLane) | bit (outputLane), [&] (auto get) {
        const auto feedforward = get (feedforwardLane);
        const auto gain = get (outputLane);
        forChannelAndMode (node.delayChannel, op.accumulate, [&] (auto channel, auto mode) {
            if (withFeedforward)
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    putDelayOutput<channel, mode> (left + i, right + i,
                                                   (load<T> (inputSide + i) * at<T> (feedforward, start + i) + load<T> (tap + i))
                                                       * at<T> (gain, start + i));
                });
            else
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    putDelayOutput<channel, mode> (left + i, right + i, load<T> (tap + i) * at<T> (gain, start + i));
                });
        });
    });
}

void Blocks::writeAndOutput (const Op& op, int start, int numSamples)
{
    const auto& node = *op.record;
    auto& d = *op.d;
    auto& state = *op.state;
    const auto* inLeft = bufferLeft (op.in) + start;
    const auto* inRight = bufferRight (op.in) + start;
    const auto* previous = d.lanes[2] + start;
    const auto* tap = tapsDamped (node) ? d.lanes[2] + 1 + start : d.lanes[1] + start;
    auto* left = bufferLeft (op.out) + start;
    auto* right = bufferRight (op.out) + start;
    const auto withFeedforward = d.feedsForward;
    const auto postFeedback = node.feedforwardPostFeedback;

    // Written straight into the ring unless this piece wraps around its end.
    const auto direct = state.writePosition + numSamples <= state.bufferLength;
    auto* written = direct ? state.delayBuffer.data() + state.writePosition : d.lanes[4];

    withFields (d, bit (inputLane) | bit (feedbackLane) | bit (feedforwardLane) | bit (outputLane), [&] (auto get) {
        const auto gain = get (inputLane);
        const auto feedback = get (feedbackLane);
        const auto feedforward = get (feedforwardLane);
        const auto outputGain = get (outputLane);
        forChannelAndMode (node.delayChannel, op.accumulate, [&] (auto channel, auto mode) {
            // The input: left, right or "(left + right) × 0.5".
            auto mono = [=] (int i, auto tag)
            {
                using T = typename decltype (tag)::type;
                if constexpr (decltype (channel)::value == 0)
                    return load<T> (inLeft + i);
                else if constexpr (decltype (channel)::value == 2)
                    return load<T> (inRight + i);
                else
                    return (load<T> (inLeft + i) + load<T> (inRight + i)) * splat<T> (0.5f);
            };
            if (! withFeedforward)
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    save (written + i, mono (i, tag) * at<T> (gain, start + i) + load<T> (previous + i) * at<T> (feedback, start + i));
                    putDelayOutput<channel, mode> (left + i, right + i, load<T> (tap + i) * at<T> (outputGain, start + i));
                });
            else
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    const T scaled = mono (i, tag) * at<T> (gain, start + i);
                    const T w = scaled + load<T> (previous + i) * at<T> (feedback, start + i);
                    save (written + i, w);
                    putDelayOutput<channel, mode> (left + i, right + i,
                                                   ((postFeedback ? w : scaled) * at<T> (feedforward, start + i) + load<T> (tap + i))
                                                       * at<T> (outputGain, start + i));
                });
        });
    });

    if (direct)
        advanceWritePosition (state, numSamples);
    else
        writeRing (op.node, written, numSamples);
}

void Blocks::wholeDelay (const Op& op, int numSamples)
{
    auto& d = data[(size_t) op.node];
    prefetchWrites (reverb.nodeStates[(size_t) op.node], numSamples);
    const auto piece = d.shortestWhole - 1;

    if (piece < minimumPiece)
    {
        // Reads that reach into the samples being written: sample by sample.
        const auto* inLeft = bufferLeft (op.in);
        const auto* inRight = bufferRight (op.in);
        auto* outLeft = bufferLeft (op.out);
        auto* outRight = bufferRight (op.out);
        for (int i = 0; i < numSamples; ++i)
        {
            auto l = inLeft[i], r = inRight[i];
            reverb.processDelayNode (op.node, l, r);
            outLeft[i] = op.accumulate ? outLeft[i] + l : l;
            outRight[i] = op.accumulate ? outRight[i] + r : r;
        }
        return;
    }

    for (int start = 0; start < numSamples; start += piece)
    {
        const auto count = juce::jmin (piece, numSamples - start);
        readDelay (op.node, start, count);
        dampReads (&op.node, 1, start, count);
        writeAndOutput (op, start, count);
    }
}

void Blocks::groupInput (const Op& op, int numSamples)
{
    const auto& node = *op.record;
    auto& d = *op.d;
    const auto* left = bufferLeft (op.in);
    const auto* right = bufferRight (op.in);
    auto* mixLeft = bufferLeft (op.out);
    auto* mixRight = bufferRight (op.out);
    auto* ffLeft = op.extra >= 0 ? bufferLeft (op.extra) : nullptr;
    auto* ffRight = op.extra >= 0 ? bufferRight (op.extra) : nullptr;
    const auto postFeedback = node.feedforwardPostFeedback;
    const auto* lastLeft = d.lanes[2];  // damped output of the sample before each
    const auto* lastRight = d.lanes[3];

    withFields (d, bit (inputLane) | bit (feedbackLane) | bit (widthLane), [&] (auto get) {
        const auto gain = get (inputLane);
        if (d.loops)
        {
            const auto feedback = get (feedbackLane);
            const auto width = get (widthLane);
            forSamples (numSamples, [=] (int i, auto tag) {
                using T = typename decltype (tag)::type;
                const T aL = load<T> (left + i) * at<T> (gain, i);
                const T aR = load<T> (right + i) * at<T> (gain, i);
                const T fl = load<T> (lastLeft + i) * at<T> (feedback, i);
                const T fr = load<T> (lastRight + i) * at<T> (feedback, i);
                // "(fl + fr) / 2": halving is exact, as a product or a quotient.
                const T mid = (fl + fr) * splat<T> (0.5f);
                const T side = (fr - mid) * at<T> (width, i);
                const T l = aL + mid - side;
                const T r = aR + mid + side;
                save (mixLeft + i, l);
                save (mixRight + i, r);
                if (ffLeft != nullptr)
                {
                    save (ffLeft + i, postFeedback ? l : aL);
                    save (ffRight + i, postFeedback ? r : aR);
                }
            });
        }
        else
        {
            // A feedback gain of exactly 0 adds (0 + 0) − 0 to each side: the input as it is.
            forSamples (numSamples, [=] (int i, auto tag) {
                using T = typename decltype (tag)::type;
                const T l = load<T> (left + i) * at<T> (gain, i);
                const T r = load<T> (right + i) * at<T> (gain, i);
                save (mixLeft + i, l);
                save (mixRight + i, r);
                if (ffLeft != nullptr)
                {
                    save (ffLeft + i, l);
                    save (ffRight + i, r);
                }
            });
        }
    });
}

void Blocks::groupDamping (int group, int in, int numSamples)
{
    const auto& node = reverb.nodes[(size_t) group];
    auto& d = data[(size_t) group];
    auto& state = reverb.nodeStates[(size_t) group];
    const auto* left = bufferLeft (in);
    const auto* right = bufferRight (in);
    auto* pLeft = d.lanes[0];
    auto* pRight = d.lanes[1];
    auto* yLeft = d.lanes[2] + 1;
    auto* yRight = d.lanes[3] + 1;
    const auto damps = isDamping (node.filterType);

    // "p = input × preFeedbackGain"; the damping recurrence's input "(1 − a) × p". Without
    // damping "p" is the output itself, kept where the damped one goes (groupOutput takes it
    // from there).
    auto* keptLeft = damps ? pLeft : yLeft;
    auto* keptRight = damps ? pRight : yRight;
    withFields (group, bit (preLane) | bit (coefficientLane), [&] (auto get) {
        const auto pre = get (preLane);
        const auto a = get (coefficientLane);
        forSamples (numSamples, [=] (int i, auto tag) {
            using T = typename decltype (tag)::type;
            const T l = load<T> (left + i) * at<T> (pre, i);
            const T r = load<T> (right + i) * at<T> (pre, i);
            save (keptLeft + i, l);
            save (keptRight + i, r);
            if (damps)
            {
                const T complement = splat<T> (1.0f) - at<T> (a, i);
                save (yLeft + i, complement * l);
                save (yRight + i, complement * r);
            }
        });
    });

    if (damps)
    {
        const auto lane = (d.rampMask & bit (coefficientLane)) != 0;
        const auto* aLane = lane ? d.fields[coefficientLane] : nullptr;
        reverb_kernels::Chain pair[2] = { { yLeft, aLane, node.dampingCoefficient, yLeft, &state.dampingStateLeft },
                                          { yRight, aLane, node.dampingCoefficient, yRight, &state.dampingStateRight } };
        reverb_kernels::runChains (pair, 2, numSamples);
        if (node.filterType == FilterType::dampingHPF)
            forSamples (numSamples, [=] (int i, auto tag) {
                using T = typename decltype (tag)::type;
                save (yLeft + i, load<T> (pLeft + i) - load<T> (yLeft + i));
                save (yRight + i, load<T> (pRight + i) - load<T> (yRight + i));
            });
    }

    state.lastOutputLeft = yLeft[numSamples - 1];
    state.lastOutputRight = yRight[numSamples - 1];
}

void Blocks::groupOutput (const Op& op, int numSamples)
{
    const auto& node = *op.record;
    auto& d = *op.d;
    // (An undamped Group's "p" lies where its damped output goes: groupDamping.)
    const auto damped = node.outputPostLPF || ! isDamping (node.filterType);
    outputFrom (op, damped ? d.lanes[2] + 1 : d.lanes[0], damped ? d.lanes[3] + 1 : d.lanes[1], numSamples);
}

void Blocks::outputFrom (const Op& op, const float* oLeft, const float* oRight, int numSamples)
{
    auto& d = *op.d;
    const auto* ffLeft = op.extra >= 0 ? bufferLeft (op.extra) : nullptr;
    const auto* ffRight = op.extra >= 0 ? bufferRight (op.extra) : nullptr;
    auto* left = bufferLeft (op.out);
    auto* right = bufferRight (op.out);

    // "(feed-forward × feedforwardGain + o) × outputGain"
    withFields (d, bit (feedforwardLane) | bit (outputLane), [&] (auto get) {
        const auto feedforward = get (feedforwardLane);
        const auto gain = get (outputLane);
        forMode (op.accumulate, [&] (auto mode) {
            if (ffLeft != nullptr)
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    put<mode> (left + i, (load<T> (ffLeft + i) * at<T> (feedforward, i) + load<T> (oLeft + i)) * at<T> (gain, i));
                    put<mode> (right + i, (load<T> (ffRight + i) * at<T> (feedforward, i) + load<T> (oRight + i)) * at<T> (gain, i));
                });
            else
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    put<mode> (left + i, load<T> (oLeft + i) * at<T> (gain, i));
                    put<mode> (right + i, load<T> (oRight + i) * at<T> (gain, i));
                });
        });
    });
}

void Blocks::groupDampLaterOutput (const Op& op, int numSamples)
{
    // groupDamping's "p = input × preFeedbackGain", kept for the damping at the chunk's end, and
    // groupOutput's "(feed-forward × feedforwardGain + p) × outputGain" in one pass.
    const auto* inLeft = bufferLeft (op.in);
    const auto* inRight = bufferRight (op.in);
    if (op.inputIsP)
    {
        // "p" as it is (× a pre-feedback gain of 1: exact), kept where it lies for the damping.
        outputFrom (op, inLeft, inRight, numSamples);
        return;
    }

    auto& d = *op.d;
    auto* pLeft = d.lanes[0];
    auto* pRight = d.lanes[1];
    const auto* ffLeft = op.extra >= 0 ? bufferLeft (op.extra) : nullptr;
    const auto* ffRight = op.extra >= 0 ? bufferRight (op.extra) : nullptr;
    auto* left = bufferLeft (op.out);
    auto* right = bufferRight (op.out);

    withFields (d, bit (preLane) | bit (feedforwardLane) | bit (outputLane), [&] (auto get) {
        const auto pre = get (preLane);
        const auto feedforward = get (feedforwardLane);
        const auto gain = get (outputLane);
        forMode (op.accumulate, [&] (auto mode) {
            if (ffLeft != nullptr)
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    const T l = load<T> (inLeft + i) * at<T> (pre, i);
                    const T r = load<T> (inRight + i) * at<T> (pre, i);
                    save (pLeft + i, l);
                    save (pRight + i, r);
                    put<mode> (left + i, (load<T> (ffLeft + i) * at<T> (feedforward, i) + l) * at<T> (gain, i));
                    put<mode> (right + i, (load<T> (ffRight + i) * at<T> (feedforward, i) + r) * at<T> (gain, i));
                });
            else
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    const T l = load<T> (inLeft + i) * at<T> (pre, i);
                    const T r = load<T> (inRight + i) * at<T> (pre, i);
                    save (pLeft + i, l);
                    save (pRight + i, r);
                    put<mode> (left + i, l * at<T> (gain, i));
                    put<mode> (right + i, r * at<T> (gain, i));
                });
        });
    });
}

void Blocks::runDeferredDamping (int numSamples)
{
    const auto regroup = prepareDeferredDamping();
    deferredPlan.run (deferredChains.data(), (int) deferredChains.size(), numSamples, regroup);
    finishDeferredDamping (numSamples);
}

bool Blocks::prepareDeferredDamping()
{
    // The chains are laid out with the schedule; only the coefficients are looked up per chunk.
    auto lanesChanged = false;
    for (auto& step : deferredSteps)
    {
        if (step.chains == nullptr)
            continue;
        const auto lane = (step.d->rampMask & bit (coefficientLane)) != 0;
        const auto* aLane = lane ? step.d->fields[coefficientLane] : nullptr;
        const auto a = step.node->dampingCoefficient;
        step.chains[0].aLane = step.chains[1].aLane = aLane;
        step.chains[0].a = step.chains[1].a = a;
        lanesChanged |= lane != step.lane;
        step.lane = lane;
    }
    const auto regroup = deferredPlanStale || lanesChanged;
    deferredPlanStale = false;
    return regroup;
}

void Blocks::finishDeferredDamping (int numSamples)
{
    const auto last = numSamples - 1;
    for (const auto& step : deferredSteps)
    {
        auto& state = *step.state;
        if (step.node->filterType == FilterType::dampingLPF)
        {
            state.lastOutputLeft = state.dampingStateLeft;
            state.lastOutputRight = state.dampingStateRight;
        }
        else if (step.node->filterType == FilterType::dampingHPF)
        {
            state.lastOutputLeft = step.p[0][last] - state.dampingStateLeft;
            state.lastOutputRight = step.p[1][last] - state.dampingStateRight;
        }
        else
        {
            state.lastOutputLeft = step.p[0][last];
            state.lastOutputRight = step.p[1][last];
        }
    }
}

void Blocks::filterAndDampLast (int numSamples)
{
    // The filter, and the Group's closing pass unless it was left out (lastGroupPassed: the
    // Group passes the filter's output on as its own, and damps it as it is).
    const auto& filterOp = ops[ops.size() - (lastGroupPassed ? 1 : 2)];
    const auto* groupOp = lastGroupPassed ? nullptr : &ops.back();
    auto& d = data[(size_t) lastGroup];
    auto& state = reverb.nodeStates[(size_t) lastGroup];
    const auto& group = reverb.nodes[(size_t) lastGroup];
    const auto out = groupOp != nullptr ? groupOp->out : filterOp.out;
    const auto pre = groupOp != nullptr ? d.values[preLane] : 1.0f, gain = groupOp != nullptr ? d.values[outputLane] : 1.0f;
    auto* filter = filterOp.state->filter.get();
    constexpr auto fields = bit (preLane) | bit (outputLane) | bit (coefficientLane);
    if (filter != nullptr && filterOp.record->enable && (d.rampMask & fields) == 0 && group.filterType == FilterType::dampingLPF
        && numSamples % 8 == 0 && wideLoops.load (std::memory_order_relaxed))
    {
        IIRFilter::FrameProcessor frames (*filter);
        const reverb_kernels::FilteredFrames filtered { frames.getSteadyCascade(),
                                                        { bufferLeft (filterOp.in), bufferRight (filterOp.in) },
                                                        { bufferLeft (out), bufferRight (out) },
                                                        pre, group.dampingCoefficient, gain,
                                                        { &state.dampingStateLeft, &state.dampingStateRight } };
        if (frames.isSteady() && filtered.canRunBeside())
        {
            // groupDampLaterOutput's "p = y × pre, output = p × gain" and the Group's damping of
            // p, frame by frame as the filter makes y.
            const auto regroup = prepareDeferredDamping();
            deferredPlan.runBeside (deferredChains.data(), (int) deferredChains.size(), numSamples, regroup, filtered);
            finishDeferredDamping (numSamples);
            return;
        }
    }

    // Otherwise one after the other, the Group's chains apart from the plan's.
    filterOrPass (filterOp, numSamples);
    if (groupOp != nullptr)
        groupDampLaterOutput (*groupOp, numSamples);
    const auto* aLane = (d.rampMask & bit (coefficientLane)) != 0 ? d.fields[coefficientLane] : nullptr;
    for (auto& chain : lastGroupChains)
    {
        chain.a = group.dampingCoefficient;
        chain.aLane = aLane;
    }
    if (isDamping (group.filterType))
        reverb_kernels::runChains (lastGroupChains, 2, numSamples);
    runDeferredDamping (numSamples);
}

void Blocks::blockInput (const Op& op, int numSamples)
{
    // "left ×= inputGain", and the dry copy "× feedforwardGain".
    const auto& node = *op.record;
    const auto gain = node.inputGain, feedforward = node.feedforwardGain;
    const auto* left = bufferLeft (op.in);
    const auto* right = bufferRight (op.in);
    auto* mixLeft = bufferLeft (op.out);
    auto* mixRight = bufferRight (op.out);
    auto* dryLeft = op.extra >= 0 ? bufferLeft (op.extra) : nullptr;
    auto* dryRight = op.extra >= 0 ? bufferRight (op.extra) : nullptr;
    forSamples (numSamples, [=] (int i, auto tag) {
        using T = typename decltype (tag)::type;
        const T l = load<T> (left + i) * splat<T> (gain);
        const T r = load<T> (right + i) * splat<T> (gain);
        save (mixLeft + i, l);
        save (mixRight + i, r);
        if (dryLeft != nullptr)
        {
            save (dryLeft + i, l * splat<T> (feedforward));
            save (dryRight + i, r * splat<T> (feedforward));
        }
    });
}

void Blocks::blockOutput (const Op& op, int numSamples)
{
    const auto& node = *op.record;
    auto& d = *op.d;
    auto& state = *op.state;
    const auto* left = bufferLeft (op.in);
    const auto* right = bufferRight (op.in);
    auto* outLeft = bufferLeft (op.out);
    auto* outRight = bufferRight (op.out);
    const auto* dryLeft = op.extra >= 0 ? bufferLeft (op.extra) : nullptr;
    const auto* dryRight = op.extra >= 0 ? bufferRight (op.extra) : nullptr;
    const auto pre = node.preFeedbackGain, gain = node.outputGain;

    if (! node.outputPostLPF)
    {
        // "× preFeedbackGain, + dry, × outputGain" in one pass.
        forMode (op.accumulate, [&] (auto mode) {
            if (dryLeft != nullptr)
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    put<mode> (outLeft + i, (load<T> (left + i) * splat<T> (pre) + load<T> (dryLeft + i)) * splat<T> (gain));
                    put<mode> (outRight + i, (load<T> (right + i) * splat<T> (pre) + load<T> (dryRight + i)) * splat<T> (gain));
                });
            else
                forSamples (numSamples, [=] (int i, auto tag) {
                    using T = typename decltype (tag)::type;
                    put<mode> (outLeft + i, load<T> (left + i) * splat<T> (pre) * splat<T> (gain));
                    put<mode> (outRight + i, load<T> (right + i) * splat<T> (pre) * splat<T> (gain));
                });
        });
        return;
    }

    // applyDamping after the children, sample by sample in the block path.
    auto* xLeft = d.lanes[0];
    auto* xRight = d.lanes[1];
    auto* yLeft = d.lanes[2] + 1;
    auto* yRight = d.lanes[3] + 1;
    const auto a = node.dampingCoefficient;
    forSamples (numSamples, [=] (int i, auto tag) {
        using T = typename decltype (tag)::type;
        const T l = load<T> (left + i) * splat<T> (pre);
        const T r = load<T> (right + i) * splat<T> (pre);
        save (xLeft + i, l);
        save (xRight + i, r);
        save (yLeft + i, (splat<T> (1.0f) - splat<T> (a)) * l);
        save (yRight + i, (splat<T> (1.0f) - splat<T> (a)) * r);
    });

    const auto* dampedLeft = xLeft;
    const auto* dampedRight = xRight;
    if (isDamping (node.filterType))
    {
        reverb_kernels::Chain pair[2] = { { yLeft, nullptr, a, yLeft, &state.dampingStateLeft },
                                          { yRight, nullptr, a, yRight, &state.dampingStateRight } };
        reverb_kernels::runChains (pair, 2, numSamples);
        if (node.filterType == FilterType::dampingHPF)
            forSamples (numSamples, [=] (int i, auto tag) {
                using T = typename decltype (tag)::type;
                save (yLeft + i, load<T> (xLeft + i) - load<T> (yLeft + i));
                save (yRight + i, load<T> (xRight + i) - load<T> (yRight + i));
            });
        dampedLeft = yLeft;
        dampedRight = yRight;
    }
    state.lastOutputLeft = dampedLeft[numSamples - 1];
    state.lastOutputRight = dampedRight[numSamples - 1];

    forMode (op.accumulate, [&] (auto mode) {
        if (dryLeft != nullptr)
            forSamples (numSamples, [=] (int i, auto tag) {
                using T = typename decltype (tag)::type;
                put<mode> (outLeft + i, (load<T> (dampedLeft + i) + load<T> (dryLeft + i)) * splat<T> (gain));
                put<mode> (outRight + i, (load<T> (dampedRight + i) + load<T> (dryRight + i)) * splat<T> (gain));
            });
        else
            forSamples (numSamples, [=] (int i, auto tag) {
                using T = typename decltype (tag)::type;
                put<mode> (outLeft + i, load<T> (dampedLeft + i) * splat<T> (gain));
                put<mode> (outRight + i, load<T> (dampedRight + i) * splat<T> (gain));
            });
    });
}

void Blocks::filterOrPass (const Op& op, int numSamples)
{
    const auto& node = *op.record;
    auto* filter = node.type == NodeType::filter ? op.state->filter.get() : nullptr;
    if (filter == nullptr || ! node.enable)
    {
        store (bufferLeft (op.in), bufferRight (op.in), op.out, op.accumulate, numSamples);
        return;
    }

    auto& d = *op.d;
    auto* left = d.lanes[0];
    auto* right = d.lanes[1];
    IIRFilter::FrameProcessor frames (*filter);
    if (frames.isSteady())
    {
        // One cascade (or none) for the whole run: the cascade's own loop, with its
        // coefficients and states held in registers, does the arithmetic of each frame.
        const float* input[2] = { bufferLeft (op.in), bufferRight (op.in) };
        if (auto* cascade = frames.getSteadyCascade())
        {
            float* output[2] = { left, right };
            cascade->process (input, output, numSamples);
            store (left, right, op.out, op.accumulate, numSamples);
        }
        else
        {
            store (input[0], input[1], op.out, op.accumulate, numSamples);
        }
        return;
    }

    copySamples (left, bufferLeft (op.in), numSamples);
    copySamples (right, bufferRight (op.in), numSamples);
    for (int i = 0; i < numSamples; ++i)
        frames.processStereoSample (left[i], right[i]);
    store (left, right, op.out, op.accumulate, numSamples);
}

void Blocks::runProgram (const Op& op, int numSamples)
{
    const auto* inLeft = bufferLeft (op.in);
    const auto* inRight = bufferRight (op.in);
    auto* outLeft = bufferLeft (op.out);
    auto* outRight = bufferRight (op.out);
    const auto& steps = reverb.programs[(size_t) op.node];
    for (int i = 0; i < numSamples; ++i)
    {
        reverb.frame[0] = inLeft[i];
        reverb.frame[1] = inRight[i];
        reverb.runProgram (steps);
        outLeft[i] = op.accumulate ? outLeft[i] + reverb.frame[0] : reverb.frame[0];
        outRight[i] = op.accumulate ? outRight[i] + reverb.frame[1] : reverb.frame[1];
    }
}

void Blocks::store (const float* left, const float* right, int out, bool accumulate, int numSamples)
{
    auto* outLeft = bufferLeft (out);
    auto* outRight = bufferRight (out);
    if (accumulate)
    {
        forSamples (numSamples, [=] (int i, auto tag) {
            using T = typename decltype (tag)::type;
            save (outLeft + i, load<T> (outLeft + i) + load<T> (left + i));
            save (outRight + i, load<T> (outRight + i) + load<T> (right + i));
        });
    }
    else if (outLeft != left)
    {
        copySamples (outLeft, left, numSamples);
        copySamples (outRight, right, numSamples);
    }
}

void Blocks::runOp (const Op& op, int numSamples)
{
    switch (op.kind)
    {
        case OpKind::delayWrite:       writeDelay (op, 0, numSamples); return;
        case OpKind::delayOutput:      outputDelay (op, 0, numSamples); return;
        case OpKind::delayWriteOutput: writeAndOutput (op, 0, numSamples); return;
        case OpKind::delayWhole:       wholeDelay (op, numSamples); return;
        case OpKind::filter:           filterOrPass (op, numSamples); return;
        case OpKind::groupInput:       groupInput (op, numSamples); return;
        case OpKind::groupDamping:     groupDamping (op.node, op.in, numSamples); return;
        case OpKind::groupOutput:      groupOutput (op, numSamples); return;
        case OpKind::groupDampLaterOutput: groupDampLaterOutput (op, numSamples); return;
        case OpKind::blockInput:       blockInput (op, numSamples); return;
        case OpKind::blockOutput:      blockOutput (op, numSamples); return;
        case OpKind::program:          runProgram (op, numSamples); return;
        case OpKind::zero:
            if (! op.accumulate)
            {
                std::fill (bufferLeft (op.out), bufferLeft (op.out) + numSamples, 0.0f);
                std::fill (bufferRight (op.out), bufferRight (op.out) + numSamples, 0.0f);
            }
            return;
    }
}

__attribute__ ((always_inline)) inline void Blocks::prefetchWrites (const AlgorithmicReverb::NodeState& state, int numSamples)
{
    // A ring is written where it was last touched 2.1 s ago, long out of the caches: the lines
    // of a later chunk's writes are fetched, ready to be written, while this chunk runs (node by
    // node, so the fetches overlap the work instead of waiting in one burst).
    reverb_kernels::prefetchForWriting (state.delayBuffer.data(), state.bufferLength,
                                        state.writePosition + prefetchAhead * numSamples, numSamples, writePrefetch);
}

void Blocks::processChunk (float* left, float* right, int offset, int numSamples, bool withRamps)
{
    std::memcpy (bufferLeft (0), left + offset, sizeof (float) * (size_t) numSamples);
    std::memcpy (bufferRight (0), right + offset, sizeof (float) * (size_t) numSamples);

    if (withRamps)
    {
        layOutRamps (numSamples, offset == 0);
        refreshValues();
        drawAhead (numSamples, true);
    }
    computeDelays (withRamps ? 0 : offset, numSamples);
    runReads (withRamps ? 0 : offset, numSamples);
    const auto endsFused = lastGroup >= 0;
    const auto* const end = ops.data() + ops.size() - (endsFused ? (lastGroupPassed ? 1 : 2) : 0);
    for (const auto* op = ops.data(); op != end; ++op)
        runOp (*op, numSamples);
    if (endsFused)
        filterAndDampLast (numSamples);
    else
        runDeferredDamping (numSamples);

    std::memcpy (left + offset, bufferLeft (resultBuffer), sizeof (float) * (size_t) numSamples);
    std::memcpy (right + offset, bufferRight (resultBuffer), sizeof (float) * (size_t) numSamples);
}

bool Blocks::process (float* left, float* right, int numSamples, bool withRamps)
{
    if (data.size() != reverb.nodes.size() || numSamples > reverb.blockSize)
        return false;
    if (withRamps && ! rampsSupported())
        return false;

    for (auto& d : data)
    {
        d.rampMask = 0;
        d.lfoRuns = false;
    }

    // Bounds and flags change only with node changes (ramps included from when they start, so
    // they stay valid while the ramps run) and with the mode.
    if (! scheduleValid || boundsChanges != reverb.structureChanges || boundsWithRamps != withRamps)
    {
        boundsChanges = reverb.structureChanges;
        boundsWithRamps = withRamps;
        updateBounds (withRamps);
    }
    if (! scheduleValid || newSignature != signature)
    {
        signature = newSignature;
        scheduleValid = true;
        scheduleFailed = ! buildSchedule (withRamps);
    }
    if (scheduleFailed)
        return false;

    wideLoops.store (reverb_kernels::usesWideVectors(), std::memory_order_relaxed);
    drawingAhead = true;
    if (! withRamps)
    {
        refreshValues();
        drawAhead (numSamples, false);

        // A root with feedback runs its program, which counts down to the next ramp step at
        // every sample even when no ramp is pending.
        const auto& root = reverb.nodes[0];
        if (root.type == NodeType::group && root.enable && root.hasFeedback)
            for (int i = 0; i < numSamples; ++i)
                if (--reverb.countdown <= 0)
                    reverb.countdown = reverb.resolution;
    }

    for (int offset = 0; offset < numSamples; offset += chunk)
    {
        pieceSamplesLeft = numSamples - offset;
        processChunk (left, right, offset, juce::jmin (chunk, numSamples - offset), withRamps);
    }

    drawingAhead = false;
    return true;
}

//==============================================================================
float AlgorithmicReverb::nextLfoTarget (int nodeIndex)
{
    if (blockProcessor != nullptr && blockProcessor->drawingAhead)
        return blockProcessor->takeDraw (nodeIndex);
    return random.nextFloat();
}

void AlgorithmicReverb::setBlockProcessing (bool shouldProcessInChunks)
{
    const ScopedOwnerLock lock (*this);
    blockProcessing = shouldProcessInChunks;
}
} // namespace lyfx
