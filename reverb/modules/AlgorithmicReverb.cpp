#include "reverb/modules/AlgorithmicReverb.h"

#include "reverb/modules/AlgorithmicReverbBlocks.h"
#include "reverb/modules/ReverbKernels.h"

#include "dsp/core/Parameters.h"
#include "reverb/modules/ReverbMath.h"

#include <algorithm>
#include <immintrin.h>
#include <array>
#include <cfloat>
#include <cmath>

namespace lyfx
{
namespace
{
    /** Fields whose changes redesign a filter: applied at once, never ramped. */
    constexpr bool isAppliedAtOnce (AlgorithmicReverb::NodeField field) noexcept
    {
        return AlgorithmicReverb::FieldTraits::of (field).appliedAtOnce;
    }

    /** Whether a gain moving from `from` to `to` changes between exactly 0 and not, or between
        nearly 0 and not: (from == 0) != (to == 0) || nearlyZero (from) != nearlyZero (to), where
        nearlyZero (x) is |x| <= FLT_MIN (its relative test holds only for 0, which that covers). */
    inline bool crossesZero (float from, float to) noexcept
    {
        return ((from == 0.0f) != (to == 0.0f)) | ((std::abs (from) <= FLT_MIN) != (std::abs (to) <= FLT_MIN));
    }

    /** Whether a field range's snapToLegalValue only limits a value to start…end (the ranges of
        the field table have no snap function; an interval would round). */
    bool snapsByLimitingOnly (const juce::NormalisableRange<float>& range) noexcept
    {
        return ! (range.interval > 0.0f);
    }
} // namespace

AlgorithmicReverb::AlgorithmicReverb() : Processor (1, 1)
{
    auto add = [this] (auto parameter)
    {
        auto* raw = parameter.get();
        addParameter (parameter.release());
        return raw;
    };

    mute = add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mute", 1 }, "Mute", false));
    autoMute = add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "autoMute", 1 }, "Auto-Mute", false));
    autoMuteThreshold = add (makeGainParameter ("autoMuteThreshold", "Auto-Mute Threshold", 1.0f,
                                                std::pow (10.0f, 1.2f), std::pow (10.0f, 0.6f)));
    smoothingTime = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "smoothingTime", 1 }, "Parameter Smoothing Time", juce::NormalisableRange<float> (0.0f, 100.0f), 50.0f,
        juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (oneDecimalText)));
    smoothingResolution = add (std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { "smoothingResolution", 1 }, "Parameter Smoothing Resolution", 1, 16, 1,
        juce::AudioParameterIntAttributes().withLabel ("samples")));

    for (auto* parameter : getParameters())
        parameter->addListener (this);

    Node root;
    root.type = NodeType::group;
    nodes.push_back (root);
    nodeStates.resize (1);
    ramps.reserve (numNodeFields);
    indexRamps();
    blockProcessor = std::make_unique<BlockProcessor> (*this);

    prepareToPlay (sampleRate, blockSize);
}

AlgorithmicReverb::~AlgorithmicReverb()
{
    for (auto* parameter : getParameters())
        parameter->removeListener (this);

    const ScopedOwnerLock lock (*this);
    ramps.clear();
    mappers.clear();
}

//==============================================================================
int AlgorithmicReverb::ringLengthForRate (double rate)
{
    return (int) std::ceil (rate * 2.1);
}

float AlgorithmicReverb::Node::*AlgorithmicReverb::memberOf (NodeField field) noexcept
{
    switch (field)
    {
        case NodeField::inputGain:        return &Node::inputGain;
        case NodeField::preFeedbackGain:  return &Node::preFeedbackGain;
        case NodeField::outputGain:       return &Node::outputGain;
        case NodeField::feedforwardGain:  return &Node::feedforwardGain;
        case NodeField::feedbackGain:     return &Node::feedbackGain;
        case NodeField::feedbackWidth:    return &Node::feedbackWidth;
        case NodeField::lpfCutoff:        return &Node::lpfCutoff;
        case NodeField::delayLengthMS:    return &Node::delayLengthMS;
        case NodeField::lfoPeriodMS:      return &Node::lfoPeriodMS;
        case NodeField::lfoDepthMS:       return &Node::lfoDepthMS;
        case NodeField::filterNodeCutoff: return &Node::filterNodeCutoff;
        case NodeField::filterNodeSlope:  return &Node::filterNodeSlope;
        case NodeField::filterNodeQ:      return &Node::filterNodeQ;
        case NodeField::filterNodeGain:   break;
    }
    return &Node::filterNodeGain;
}

float& AlgorithmicReverb::fieldOf (Node& node, NodeField field)
{
    return node.*memberOf (field);
}

float AlgorithmicReverb::fieldOf (const Node& node, NodeField field)
{
    return fieldOf (const_cast<Node&> (node), field);
}

juce::String AlgorithmicReverb::getFieldName (NodeField field)
{
    static const char* const names[numNodeFields] = { "inputGain", "preFeedbackGain", "outputGain", "feedforwardGain",
                                                      "feedbackGain", "feedbackWidth", "lpfCutoff", "delayLengthMS",
                                                      "lfoPeriodMS", "lfoDepthMS", "filterNodeCutoff", "filterNodeSlope",
                                                      "filterNodeQ", "filterNodeGain" };
    const auto index = (int) field;
    return juce::isPositiveAndBelow (index, numNodeFields) ? juce::String (names[index]) : juce::String();
}

juce::String AlgorithmicReverb::filterTypeName (int filterNodeType)
{
    const auto& names = IIRFilter::getTypeNames();
    return juce::isPositiveAndBelow (filterNodeType, names.size()) ? names[filterNodeType] : juce::String ("???");
}

const AlgorithmicReverb::ParameterInfo& AlgorithmicReverb::getParameterInfo (NodeField field)
{
    // Built once, so the audio thread (host automation reaching a mapper) can look fields up
    // without allocating.
    static const auto table = []
    {
        std::array<ParameterInfo, numNodeFields> infos;
        for (int f = 0; f < numNodeFields; ++f)
        {
            auto& info = infos[(size_t) f];
            auto set = [&info] (float min, float max, int decimals, const char* label, int flags)
            {
                info.min = min;
                info.max = max;
                info.decimalPlaces = decimals;
                info.label = label;
                info.flags = flags;
                info.range = (flags & ParameterInfo::logarithmic) != 0 ? logRange (min, max)
                                                                       : juce::NormalisableRange<float> (min, max, 0.0f, 1.0f);
                info.logMin = (flags & ParameterInfo::logarithmic) != 0 ? std::log (min) : 0.0f;
                info.logSpan = (flags & ParameterInfo::logarithmic) != 0 ? std::log (max) - std::log (min) : 0.0f;
            };

            constexpr auto log = ParameterInfo::logarithmic;

            switch ((NodeField) f)
            {
                case NodeField::inputGain:
                case NodeField::outputGain:       set (-4.0f, 4.0f, 5, "", 0); break;
                case NodeField::preFeedbackGain:
                case NodeField::feedforwardGain:
                case NodeField::feedbackGain:     set (-1.0f, 1.0f, 5, "", 0); break;
                case NodeField::feedbackWidth:    set (0.0f, 2.0f, 5, "", 0); break;
                case NodeField::lpfCutoff:        set (20.0f, 20000.0f, 2, "Hz", log); break;
                case NodeField::delayLengthMS:
                case NodeField::lfoDepthMS:       set (0.0f, 1000.0f, 3, "ms", 0); break;
                case NodeField::lfoPeriodMS:      set (1.0f, 2000.0f, 3, "ms", 0); break;
                case NodeField::filterNodeCutoff: set (20.0f, 20000.0f, 2, "Hz", log); break;
                case NodeField::filterNodeQ:      set (0.1f, 10.0f, 3, "", 0); break;
                case NodeField::filterNodeGain:   set (-24.0f, 24.0f, 1, "dB", 0); break;
                case NodeField::filterNodeSlope:
                default:                          set (0.0f, 1.0f, 5, "", 0); break;
            }
            if (isAppliedAtOnce ((NodeField) f))
                info.flags |= ParameterInfo::appliedAtOnce;
        }
        return infos;
    }();

    return table[(size_t) juce::jlimit (0, numNodeFields - 1, (int) field)];
}

//==============================================================================
AlgorithmicReverb::MapperTarget::MapperTarget (AlgorithmicReverb& r, int nodeIndex, NodeField f)
    : MapperTarget (r, nodeIndex, f, r.getNodeParameter (nodeIndex, f), r.getNetworkNumber())
{
}

AlgorithmicReverb::MapperTarget::MapperTarget (AlgorithmicReverb& r, int nodeIndex, NodeField f, float initialValue, uint32_t n)
    : reverb (r), node (nodeIndex), field (f), member (memberOf (f)), network (n), info (getParameterInfo (f)), lastValue (initialValue),
      traits (FieldTraits::of (f)),
      rampIndex (nodeIndex * numNodeFields + (int) f),
      logarithmic ((info.flags & ParameterInfo::logarithmic) != 0),
      plainRange (snapsByLimitingOnly (info.range) && info.range.end > info.range.start),
      rangeStart (info.range.start),
      rangeEnd (info.range.end),
      rangeSpan (info.range.end - info.range.start),
      logMin (info.logMin),
      logSpan (info.logSpan)
{
}

juce::String AlgorithmicReverb::MapperTarget::getText (float normalisedValue) const
{
    const auto value = info.range.snapToLegalValue (info.range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalisedValue)));
    return juce::String (value, info.decimalPlaces);
}

float AlgorithmicReverb::MapperTarget::getValueForText (const juce::String& text) const
{
    return info.range.convertTo0to1 (info.range.snapToLegalValue ((float) text.getDoubleValue()));
}

float AlgorithmicReverb::MapperTarget::getValue() const
{
    return info.range.convertTo0to1 (info.range.snapToLegalValue (lastValue.load()));
}

inline float AlgorithmicReverb::MapperTarget::toFieldValue (float normalisedValue) const noexcept
{
    const auto proportion = juce::jlimit (0.0f, 1.0f, normalisedValue);
    // The range's conversion: logarithmic (logFrom0To1, its two logarithms computed once) or
    // linear (the straight range's start + (end - start) × proportion), then its snap (which,
    // without a snap function or interval, is this limit).
    const auto value = logarithmic ? std::exp (logMin + proportion * logSpan) : rangeStart + rangeSpan * proportion;
    if (! plainRange)
        return info.range.snapToLegalValue (value);
    // (value <= start || end <= start) ? start : (value >= end ? end : value), with end above start.
    const auto limited = value >= rangeEnd ? rangeEnd : value;
    return value <= rangeStart ? rangeStart : limited;
}

void AlgorithmicReverb::removeRamp (int slot)
{
    ramps.erase (ramps.begin() + slot);
    indexRamps();
}

void AlgorithmicReverb::applyNodeParameterAtOnce (int nodeIndex, NodeField field, float value)
{
    if (const auto slot = rampSlot (nodeIndex, field); slot >= 0)
        removeRamp (slot);
    fieldOf (nodes[(size_t) nodeIndex], field) = value;
    nodeParameterChanged (nodeIndex, field);
    ++networkChanges;
}

forcedinline void AlgorithmicReverb::setNodeParameterLocked (int nodeIndex, NodeField field, float value)
{
    // (Inline: a source change writes a network's fields one after another.)
    if (juce::isPositiveAndBelow (nodeIndex, (int) nodes.size()))
        setNodeFieldLocked (nodeIndex, field, fieldOf (nodes[(size_t) nodeIndex], field), rampSlot (nodeIndex, field),
                            FieldTraits::of (field), value);
}

forcedinline void AlgorithmicReverb::setNodeFieldLocked (int nodeIndex, NodeField field, float& target, int& slot,
                                                         FieldTraits traits, float value)
{
    // At most one ramp per field is pending: it is replaced in place or removed (the order
    // of the ramps never matters, each moves its own field).
    if (! reverb_math::nearlyEqual (value, target))
    {
        // What the block processing derives from the network: the shape of its loops (gains of
        // exactly or nearly 0), the shortest delays and the Groups' gains of exactly 1.
        if (traits.shapesAlways || (traits.shapesAtZero && crossesZero (target, value))
            || (traits.shapesAtOne && target == 1.0f && nodes[(size_t) nodeIndex].type == NodeType::group))
            ++structureChanges;

        if (smoothingSamples < 1 || traits.appliedAtOnce)
        {
            applyNodeParameterAtOnce (nodeIndex, field, value);
        }
        else if (slot >= 0)
        {
            // The field's pending ramp (its node, field and target stay) starts again.
            auto& ramp = ramps[(size_t) slot];
            ramp.start = target;
            ramp.end = value;
            ramp.samplesRemaining = ramp.length = smoothingSamples;
        }
        else
        {
            const ParameterRamp ramp { nodeIndex, field, &target, target, value, smoothingSamples, smoothingSamples };
            // The capacity holds one ramp per field of every node, so this never allocates.
            jassert (ramps.size() < ramps.capacity());
            slot = (int) ramps.size();
            ramps.push_back (ramp);
        }
    }
    else if (slot >= 0)
    {
        removeRamp (slot);
    }

    notifyNetworkChanged();
}

void AlgorithmicReverb::MapperTarget::setValue (float normalisedValue)
{
    // setNodeParameter takes the owner lock; the conversion needs none.
    const auto value = toFieldValue (normalisedValue);
    lastValue.store (value, std::memory_order_relaxed);
    reverb.setMappedNodeParameter (network, node, field, value);
}

void AlgorithmicReverb::MapperTarget::setValueUnderLock (float normalisedValue, const juce::CriticalSection* heldLock)
{
    if (heldLock == nullptr || heldLock != reverb.getLock())
    {
        setValue (normalisedValue);
        return;
    }

    // The mapper holds the owner lock already.
    const auto value = toFieldValue (normalisedValue);
    lastValue.store (value, std::memory_order_relaxed); // a value on its own: no ordering needed
    if (network == reverb.networkNumber)
        reverb.setNodeParameterLocked (node, field, value);
}

ConfigurableParamMapper* AlgorithmicReverb::getOrCreateMapper (int nodeIndex, NodeField field)
{
    const ScopedOwnerLock lock (*this);
    if (! juce::isPositiveAndBelow (nodeIndex, (int) nodes.size()))
        return nullptr;

    auto& mapper = mappers[{ nodeIndex, field }];
    if (mapper == nullptr)
        mapper = std::make_unique<ConfigurableParamMapper> (getSourceSet(), std::make_unique<MapperTarget> (*this, nodeIndex, field));
    return mapper.get();
}

//==============================================================================
void AlgorithmicReverb::setValuesUnderLock (ParamMapperTarget* const* targets, const float* values, int n,
                                            const juce::CriticalSection* heldLock)
{
    if (heldLock == nullptr || heldLock != getLock())
    {
        for (int i = 0; i < n; ++i)
            targets[i]->setValueUnderLock (values[i], heldLock);
        return;
    }

    // The mappers hold the owner lock already: each write as MapperTarget::setValueUnderLock.
    // (No write resizes the nodes or the ramp slots, nor moves the ramps: capacity is reserved.)
    for (int i = 0; i < n; ++i)
        writeMappedField (static_cast<MapperTarget&> (*targets[i]), values[i], nodes.data(), rampSlots.data(), nodes.size(), networkNumber);
}

inline void AlgorithmicReverb::writeMappedField (MapperTarget& target, float normalisedValue, Node* nodeData, int* slots,
                                                 size_t numNodes, uint32_t playing)
{
    const auto value = target.toFieldValue (normalisedValue);
    target.lastValue.store (value, std::memory_order_relaxed);
    if (target.network == playing && (size_t) target.node < numNodes)
        setNodeFieldLocked (target.node, target.field, nodeData[target.node].*target.member, slots[target.rampIndex], target.traits,
                            value);
}

/** Per field of a prepared list (padded to fours): where its value lies from the first node,
    its ramp slot and its conversion; per four: which fields take exp, which are gains whose
    crossing of 0 reshapes the loops, and whether the four must be written one by one. */
struct AlgorithmicReverb::MappedFieldBatch : public ParamMapperTargetWriter::BatchLayout
{
    bool usable = true;
    uint32_t network = 0;
    int highestNode = 0;
    std::vector<int> offsets, rampIndices;
    std::vector<float> starts, spans, ends, logMins, logSpans;
    std::vector<int> logLanes, zeroLanes;  // per four, as lane bits
    std::vector<uint8_t> oneByOne;         // per four
};

std::unique_ptr<ParamMapperTargetWriter::BatchLayout> AlgorithmicReverb::prepareBatch (ParamMapperTarget* const* targets, int n)
{
    auto batch = std::make_unique<MappedFieldBatch>();
    const auto padded = (size_t) ((n + 3) / 4 * 4);
    for (auto* list : { &batch->offsets, &batch->rampIndices })
        list->assign (padded, 0);
    for (auto* list : { &batch->starts, &batch->spans, &batch->ends, &batch->logMins, &batch->logSpans })
        list->assign (padded, 0.0f);
    batch->logLanes.assign (padded / 4, 0);
    batch->zeroLanes.assign (padded / 4, 0);
    batch->oneByOne.assign (padded / 4, 0);

    std::vector<int> seen;
    const Node node {};
    for (int i = 0; i < n; ++i)
    {
        auto* target = dynamic_cast<MapperTarget*> (targets[i]);
        if (target == nullptr || &target->reverb != this || target->node < 0)
            return nullptr;
        const auto k = (size_t) i;
        batch->network = target->network;
        batch->usable = batch->usable && target->network == static_cast<MapperTarget&> (*targets[0]).network
                        && std::find (seen.begin(), seen.end(), target->rampIndex) == seen.end();
        seen.push_back (target->rampIndex);
        batch->highestNode = juce::jmax (batch->highestNode, target->node);
        batch->offsets[k] = (int) (target->node * (int) sizeof (Node)
                                   + (int) (reinterpret_cast<const char*> (&(node.*target->member)) - reinterpret_cast<const char*> (&node)));
        batch->rampIndices[k] = target->rampIndex;
        batch->starts[k] = target->rangeStart;
        batch->spans[k] = target->rangeSpan;
        batch->ends[k] = target->rangeEnd;
        batch->logMins[k] = target->logMin;
        batch->logSpans[k] = target->logSpan;
        const auto lane = 1 << (i % 4);
        if (target->logarithmic)
            batch->logLanes[k / 4] |= lane;
        if (target->traits.shapesAtZero)
            batch->zeroLanes[k / 4] |= lane;
        if (! target->plainRange || target->traits.shapesAlways || target->traits.appliedAtOnce)
            batch->oneByOne[k / 4] = 1;
    }
    // Lanes past the last field read the first field's place (and write nothing).
    for (auto k = (size_t) n; k < padded && n > 0; ++k)
    {
        batch->offsets[k] = batch->offsets[0];
        batch->rampIndices[k] = batch->rampIndices[0];
    }
    return batch;
}

void AlgorithmicReverb::setValuesUnderLock (const BatchLayout& layout, ParamMapperTarget* const* targets, const float* values, int n,
                                            const juce::CriticalSection* heldLock)
{
    // Made by prepareBatch of this reverb for these targets.
    const auto& batch = static_cast<const MappedFieldBatch&> (layout);
    if (heldLock == nullptr || heldLock != getLock() || ! batch.usable || batch.network != networkNumber
        || (size_t) batch.highestNode >= nodes.size() || smoothingSamples < 1 || ! reverbListeners.isEmpty())
    {
        setValuesUnderLock (targets, values, n, heldLock);
        return;
    }

    // Four fields at a time, each exactly as writeMappedField computes it: a field that differs
    // from its value, has a ramp pending and does not reshape the loops starts its ramp again;
    // the others are written one by one, in their turn. (Such a write may remove a ramp, which
    // renumbers the others but leaves every field, and whether it has a ramp, as it was.)
    auto* const nodeData = nodes.data();
    auto* const slots = rampSlots.data();
    auto* const base = reinterpret_cast<char*> (nodeData);
    const auto numNodes = nodes.size();
    const auto playing = networkNumber;
    const auto smoothing = smoothingSamples; // (no write below changes it)
    const auto zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), sign = _mm_set1_ps (-0.0f);
    const auto smallest = _mm_set1_ps (FLT_MIN), epsilon = _mm_set1_ps (FLT_EPSILON);
    // A float of `base` at `offset` (a field of a node).
    const auto fieldAt = [base] (int offset) { return *reinterpret_cast<const float*> (base + offset); };
    alignas (16) float fieldValues[4], current[4];
    for (int first = 0; first < n; first += 4)
    {
        const auto count = juce::jmin (4, n - first);
        const auto four = first / 4;
        if (batch.oneByOne[(size_t) four])
        {
            for (int i = first; i < first + count; ++i)
                writeMappedField (static_cast<MapperTarget&> (*targets[i]), values[i], nodeData, slots, numNodes, playing);
            continue;
        }

        // toFieldValue: jlimit (0, 1, x) as max (0, x) then min (1, ·) (keeping -0 and not-a-number),
        // the linear or logarithmic conversion, then the range's limit. (Lanes past the last
        // field read 0 and the first field's place, and write nothing.) Values go from scalars to
        // a vector in registers: a vector load of floats just stored one by one would wait for
        // the stores to land.
        const auto input = count == 4 ? _mm_loadu_ps (values + first)
                                      : _mm_setr_ps (values[first], count > 1 ? values[first + 1] : 0.0f,
                                                     count > 2 ? values[first + 2] : 0.0f, 0.0f);
        const auto proportion = _mm_min_ps (one, _mm_max_ps (zero, input));
        auto value = _mm_add_ps (_mm_loadu_ps (batch.starts.data() + first), _mm_mul_ps (_mm_loadu_ps (batch.spans.data() + first), proportion));
        if (const auto logLanes = batch.logLanes[(size_t) four]; logLanes != 0)
        {
            alignas (16) float exponents[4], linear[4];
            _mm_store_ps (exponents, _mm_add_ps (_mm_loadu_ps (batch.logMins.data() + first),
                                                 _mm_mul_ps (proportion, _mm_loadu_ps (batch.logSpans.data() + first))));
            _mm_store_ps (linear, value);
            const auto laneValue = [&] (int lane) { return (logLanes & (1 << lane)) != 0 ? std::exp (exponents[lane]) : linear[lane]; };
            value = _mm_setr_ps (laneValue (0), laneValue (1), laneValue (2), laneValue (3));
        }
        const auto end = _mm_loadu_ps (batch.ends.data() + first), start = _mm_loadu_ps (batch.starts.data() + first);
        const auto aboveEnd = _mm_cmpge_ps (value, end), belowStart = _mm_cmple_ps (value, start);
        const auto limited = _mm_or_ps (_mm_and_ps (aboveEnd, end), _mm_andnot_ps (aboveEnd, value));
        value = _mm_or_ps (_mm_and_ps (belowStart, start), _mm_andnot_ps (belowStart, limited));

        // The fields now, and the tests of setNodeFieldLocked.
        const auto* offsets = batch.offsets.data() + first;
        const auto* rampIndices = batch.rampIndices.data() + first;
        const auto now = _mm_setr_ps (fieldAt (offsets[0]), fieldAt (offsets[1]), fieldAt (offsets[2]), fieldAt (offsets[3]));
        const auto difference = _mm_andnot_ps (sign, _mm_sub_ps (value, now));
        const auto magnitude = _mm_max_ps (_mm_andnot_ps (sign, value), _mm_andnot_ps (sign, now));
        const auto nearlyEqual = _mm_or_ps (_mm_cmple_ps (difference, smallest), _mm_cmple_ps (difference, _mm_mul_ps (epsilon, magnitude)));
        const auto crossing = _mm_or_ps (_mm_xor_ps (_mm_cmpeq_ps (now, zero), _mm_cmpeq_ps (value, zero)),
                                         _mm_xor_ps (_mm_cmple_ps (_mm_andnot_ps (sign, now), smallest),
                                                     _mm_cmple_ps (_mm_andnot_ps (sign, value), smallest)));
        const auto unchanged = _mm_movemask_ps (nearlyEqual);
        const auto restarts = ~(unchanged | (_mm_movemask_ps (crossing) & batch.zeroLanes[(size_t) four]));

        _mm_store_ps (fieldValues, value);
        _mm_store_ps (current, now);
        for (int lane = 0; lane < count; ++lane)
        {
            auto& target = static_cast<MapperTarget&> (*targets[first + lane]);
            const auto slot = slots[rampIndices[lane]];
            if (slot < 0 && (unchanged & (1 << lane)) != 0)
            {
                // Nearly its value and no ramp: nothing moves (and no listener hears of it).
                target.lastValue.store (fieldValues[lane], std::memory_order_relaxed);
                continue;
            }
            if ((restarts & (1 << lane)) == 0 || slot < 0)
            {
                writeMappedField (target, values[first + lane], nodeData, slots, numNodes, playing);
                continue;
            }
            target.lastValue.store (fieldValues[lane], std::memory_order_relaxed);
            auto& ramp = ramps[(size_t) slot];
            ramp.start = current[lane];
            ramp.end = fieldValues[lane];
            ramp.samplesRemaining = ramp.length = smoothing;
        }
    }
}

void AlgorithmicReverb::setNodeParameter (int nodeIndex, NodeField field, float value)
{
    const ScopedOwnerLock lock (*this);
    setNodeParameterLocked (nodeIndex, field, value);
}

void AlgorithmicReverb::notifyNetworkChanged()
{
    if (! reverbListeners.isEmpty())
        reverbListeners.call ([] (Listener& l) { l.networkChanged(); });
}

void AlgorithmicReverb::indexRamps()
{
    // Sized when a network is put in place (and in the constructor), never on the audio thread.
    const auto size = nodes.size() * (size_t) numNodeFields;
    if (rampSlots.size() != size)
        rampSlots.assign (size, -1);
    else
        std::fill (rampSlots.begin(), rampSlots.end(), -1);
    for (size_t r = 0; r < ramps.size(); ++r)
        rampSlot (ramps[r].node, ramps[r].field) = (int) r;
}

uint32_t AlgorithmicReverb::getNetworkNumber() const
{
    const ScopedOwnerLock lock (*this);
    return networkNumber;
}

void AlgorithmicReverb::setMappedNodeParameter (uint32_t network, int nodeIndex, NodeField field, float value)
{
    const ScopedOwnerLock lock (*this);
    if (network == networkNumber)
        setNodeParameterLocked (nodeIndex, field, value);
}

float AlgorithmicReverb::getNodeParameter (int nodeIndex, NodeField field) const
{
    const ScopedOwnerLock lock (*this);
    if (! juce::isPositiveAndBelow (nodeIndex, (int) nodes.size()))
        return 0.0f;

    if (const auto slot = rampSlot (nodeIndex, field); slot >= 0)
        return ramps[(size_t) slot].end;

    return fieldOf (nodes[(size_t) nodeIndex], field);
}

void AlgorithmicReverb::nodeParameterChanged (int nodeIndex, NodeField field)
{
    auto& node = nodes[(size_t) nodeIndex];
    auto* filter = nodeStates[(size_t) nodeIndex].filter.get();

    auto setFilter = [filter] (juce::RangedAudioParameter* parameter, float value)
    {
        if (filter != nullptr && parameter != nullptr)
            setParameterValue (*parameter, value);
    };

    switch (field)
    {
        // Every Group keeps a compiled program, so a feedback gain crossing 0 only switches
        // the Group between its block form and its program.
        case NodeField::feedbackGain:     node.hasFeedback = ! reverb_math::nearlyZero (node.feedbackGain); break;
        case NodeField::lpfCutoff:        updateDampingCoefficient (nodeIndex); break;
        case NodeField::delayLengthMS:    updateDelayLength (nodeIndex); break;
        case NodeField::filterNodeCutoff: setFilter (filter != nullptr ? &filter->getCutoffParameter() : nullptr, node.filterNodeCutoff); break;
        case NodeField::filterNodeSlope:  setFilter (filter != nullptr ? filter->getSlopeParameter() : nullptr, node.filterNodeSlope); break;
        case NodeField::filterNodeQ:      setFilter (filter != nullptr ? filter->getQParameter() : nullptr, node.filterNodeQ); break;
        case NodeField::filterNodeGain:   setFilter (filter != nullptr ? filter->getGainParameter() : nullptr, node.filterNodeGain); break;
        case NodeField::inputGain:
        case NodeField::preFeedbackGain:
        case NodeField::outputGain:
        case NodeField::feedforwardGain:
        case NodeField::feedbackWidth:
        case NodeField::lfoPeriodMS:
        case NodeField::lfoDepthMS:
        default: break;
    }
}

float AlgorithmicReverb::delaySamplesFor (const Node& node, float lengthMS, float samplesPerMs) noexcept
{
    const auto samples = samplesPerMs * lengthMS;
    return node.delayLengthRoundToSample ? std::round (samples) : samples;
}

void AlgorithmicReverb::updateDelayLength (int nodeIndex)
{
    // Callers hold the owner lock.
    auto& node = nodes[(size_t) nodeIndex];
    node.delaySamples = delaySamplesFor (node, node.delayLengthMS, samplesPerMs);
}

void AlgorithmicReverb::updateDampingCoefficient (int nodeIndex)
{
    // Callers hold the owner lock.
    auto& node = nodes[(size_t) nodeIndex];
    node.dampingCoefficient = reverb_math::onePoleCoefficient (node.lpfCutoff, sampleRate);
}

void AlgorithmicReverb::dampingCoefficientsOf (float* cutoffs, int n, double rate) noexcept
{
    // The cutoffs of a ramp over a piece lie close together, where the coefficient is a smooth
    // function of the cutoff: a cubic through its exact values at the four Chebyshev nodes of
    // the cutoffs' range follows it far below a float's resolution. Its error is estimated at
    // the middle and both ends of the range (where the nodes' product has its largest
    // magnitude); each
    // coefficient is the cubic's value rounded to float when the value less and plus a bound
    // of that error (and of the exact function's own rounding) round to the same float,
    // otherwise computed exactly, so every coefficient is onePoleCoefficient's.
    if (n < fewestForCubic)
    {
        reverb_kernels::onePoleCoefficients (cutoffs, n, rate);
        return;
    }

    float lowest = 0.0f, highest = 0.0f;
    rangeOf (cutoffs, n, lowest, highest);
    if (lowest == highest)
    {
        std::fill (cutoffs, cutoffs + n, reverb_math::onePoleCoefficient (lowest, rate));
        return;
    }

    Cubic cubic {};
    if (cubicFor (lowest, highest, rate, cubic))
        cubic.applyTo (cutoffs, n, rate);
    else
        reverb_kernels::onePoleCoefficients (cutoffs, n, rate);
}

void AlgorithmicReverb::rangeOf (const float* cutoffs, int n, float& lowest, float& highest) noexcept
{
    // (A cutoff that is not a number gives a cubic value that is none either, so it is
    // computed on its own below.)
    auto low4 = _mm_loadu_ps (cutoffs), high4 = low4;
    int k = 4;
    for (; k + 4 <= n; k += 4)
    {
        const auto x = _mm_loadu_ps (cutoffs + k);
        low4 = _mm_min_ps (low4, x);
        high4 = _mm_max_ps (high4, x);
    }
    alignas (16) float lows[4], highs[4];
    _mm_store_ps (lows, low4);
    _mm_store_ps (highs, high4);
    lowest = lows[0];
    highest = highs[0];
    for (int j = 1; j < 4; ++j)
    {
        lowest = lows[j] < lowest ? lows[j] : lowest;
        highest = highs[j] > highest ? highs[j] : highest;
    }
    for (; k < n; ++k)
    {
        lowest = cutoffs[k] < lowest ? cutoffs[k] : lowest;
        highest = cutoffs[k] > highest ? cutoffs[k] : highest;
    }
}

bool AlgorithmicReverb::cubicFor (double lowest, double highest, double rate, Cubic& cubic) noexcept
{
    // Cutoffs between 0 and Nyquist, over a range where a cubic can follow (the coefficient is
    // analytic within about 1.7 radians of the real axis): otherwise the exact kernel.
    constexpr double twoPi = 6.283185307179586476925286766559;
    const auto radiansPerHz = twoPi / rate;
    if (! (lowest >= 0.0 && highest > lowest && highest * radiansPerHz <= 3.1 && (highest - lowest) * radiansPerHz <= 0.2))
        return false;

    const auto middle = 0.5 * ((double) lowest + (double) highest);
    const auto radius = 0.5 * ((double) highest - (double) lowest);
    constexpr double outer = 0.92387953251128674, inner = 0.38268343236508978; // cos (π/8), cos (3π/8)
    // The poles at the nodes, the middle and both ends, from the polynomial cosine (within
    // cosineError of the true one; its effect is part of the bound below).
    const double at[7] = { outer, -outer, inner, -inner, 0.0, 1.0, -1.0 };
    double angles[7], poles[7];
    for (int k = 0; k < 7; ++k)
        angles[k] = reverb_math::onePoleAngle (middle + radius * at[k], rate);
    reverb_kernels::cosinesNear (angles, poles, 7);
    for (auto& p : poles)
        p = reverb_math::onePolePoleOfCosine (p);
    const auto outerPlus = poles[0], outerMinus = poles[1], innerPlus = poles[2], innerMinus = poles[3];

    // p (u) = c0 + c1 u + c2 u² + c3 u³ through the four nodes (even and odd parts apart).
    constexpr double outer2 = outer * outer, inner2 = inner * inner;
    const auto evenOuter = 0.5 * (outerPlus + outerMinus), evenInner = 0.5 * (innerPlus + innerMinus);
    const auto oddOuter = 0.5 * (outerPlus - outerMinus) / outer, oddInner = 0.5 * (innerPlus - innerMinus) / inner;
    const auto c2 = (evenOuter - evenInner) / (outer2 - inner2);
    const auto c0 = evenInner - c2 * inner2;
    const auto c3 = (oddOuter - oddInner) / (outer2 - inner2);
    const auto c1 = oddInner - c3 * inner2;

    // The exact function is a few roundings away from the true pole, and the cosine's
    // rounding grows by |c - 2| / √(c² - 4c) (c = 2 (cos w - 1)), most at the lowest cutoff
    // (about 1 / w). The cubic through its values is within about twice that of it, plus the
    // interpolation error, estimated with a margin of 8. The polynomial cosine moves each pole
    // by at most cosineError × sensitivity, the cubic by less than twice that and the estimate
    // by as much again: with the margin, 32 cosineError × sensitivity.
    // c = -(1 - a)² / a for the pole a, here near the lowest cutoff.
    const auto c = -(1.0 - outerMinus) * (1.0 - outerMinus) / outerMinus;
    const auto sensitivity = c < 0.0 ? std::abs (c - 2.0) / std::sqrt (c * c - 4.0 * c) : 1.0e3;
    // The interpolation error is taken where the nodes' product is largest (the middle and both
    // ends): at the middle alone it misses where the function's fourth derivative changes sign.
    const auto cubicAt = [&] (double u) { return ((c3 * u + c2) * u + c1) * u + c0; };
    const auto interpolationError = juce::jmax (std::abs (poles[4] - c0), std::abs (poles[5] - cubicAt (1.0)),
                                                std::abs (poles[6] - cubicAt (-1.0)));
    const auto bound = 8.0 * interpolationError + (1.0e-15 + 32.0 * reverb_kernels::cosineError) * sensitivity + 1.0e-14;
    cubic = { middle, 1.0 / radius, bound, c0, c1, c2, c3, lowest, highest, rate };
    setWideForm (cubic);
    return true;
}

void AlgorithmicReverb::setWideForm (Cubic& cubic) noexcept
{
    // The wide kernels take the cubic in d = cutoff − middle: the scaled coefficients add a
    // few roundings of a double to its value, as the fused steps do (far below the bound, of at
    // least 1e-14; 16 units of the last place are added to it below).
    const auto scale = cubic.scale;
    cubic.k1 = cubic.c1 * scale;
    cubic.k2 = cubic.c2 * scale * scale;
    cubic.k3 = cubic.c3 * scale * scale * scale;

    // Whether the value v rounds to the exact coefficient's float, from v's bits: the low 29 bits
    // of its mantissa, shifted up by 3 and read as a signed 32-bit integer, are 8 m, where m is
    // v's distance from the nearest float in units of v's last place (−2^28 ≤ m < 2^28, ±2^28
    // being halfway). Every value within the bound of v rounds as v does when |m| < 2^28 − B,
    // B being the bound in units of the last place of the lowest value: at most B for any value
    // at or above it, and below 2^27, so a bound reaching into the binade below a power of two
    // stays within that float's half step there. With the values for |u| <= 1 at least
    // c0 − |c1| − |c2| − |c3| − bound (positive and normal as a float), 8 m + 8 B then lies
    // above 16 B − 2^31 (computed modulo 2^32). Otherwise nothing is decided from the cubic.
    cubic.roundingBias = 0;
    cubic.roundingThreshold = INT32_MAX;
    const auto lowestValue = cubic.c0 - std::abs (cubic.c1) - std::abs (cubic.c2) - std::abs (cubic.c3) - cubic.bound;
    const auto highestValue = cubic.c0 + std::abs (cubic.c1) + std::abs (cubic.c2) + std::abs (cubic.c3) + cubic.bound;
    if (! (lowestValue >= (double) FLT_MIN && highestValue <= 1.0e30))
        return;
    int exponent = 0;
    std::frexp (lowestValue, &exponent); // lowestValue = f × 2^exponent, 0.5 <= f < 1
    const auto places = std::ceil (cubic.bound / std::ldexp (1.0, exponent - 53)) + 16.0;
    if (! (places < (double) (1 << 26)))
        return;
    const auto b = (int32_t) places;
    cubic.roundingBias = 8 * b;
    cubic.roundingThreshold = 16 * b + INT32_MIN;
}

void AlgorithmicReverb::Cubic::applyTo (float* cutoffs, int n, double rate) const noexcept
{
    if (reverb_kernels::usesWideVectors())
        applyWide (cutoffs, n, rate);
    else
        apply (cutoffs, n, rate);
}

void AlgorithmicReverb::Cubic::apply (float* cutoffs, int n, double rate) const noexcept
{
    // Four at a time (SSE2, two doubles per register), each four checked as a whole.
    const auto m = _mm_set1_pd (middle), s = _mm_set1_pd (scale), b = _mm_set1_pd (bound);
    const auto k0 = _mm_set1_pd (c0), k1 = _mm_set1_pd (c1), k2 = _mm_set1_pd (c2), k3 = _mm_set1_pd (c3);
    auto cubic = [&] (__m128d x)
    {
        const auto u = _mm_mul_pd (_mm_sub_pd (x, m), s);
        return _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (k3, u), k2), u), k1), u), k0);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto x = _mm_loadu_ps (cutoffs + i);
        const auto first = cubic (_mm_cvtps_pd (x)), second = cubic (_mm_cvtps_pd (_mm_movehl_ps (x, x)));
        const auto below = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (first, b)), _mm_cvtpd_ps (_mm_sub_pd (second, b)));
        const auto above = _mm_movelh_ps (_mm_cvtpd_ps (_mm_add_pd (first, b)), _mm_cvtpd_ps (_mm_add_pd (second, b)));
        if (_mm_movemask_ps (_mm_cmpeq_ps (below, above)) == 15)
            _mm_storeu_ps (cutoffs + i, below);
        else
            for (int j = i; j < i + 4; ++j)
                cutoffs[j] = reverb_math::onePoleCoefficient (cutoffs[j], rate);
    }
    for (; i < n; ++i)
        cutoffs[i] = reverb_math::onePoleCoefficient (cutoffs[i], rate);
}

namespace
{
/** onePoleCoefficient of each cutoff, out of line so that the cubic's loop keeps its constants
    in registers. */
__attribute__ ((noinline)) void exactCoefficients (float* cutoffs, int n, double rate) noexcept
{
    for (int i = 0; i < n; ++i)
        cutoffs[i] = reverb_math::onePoleCoefficient (cutoffs[i], rate);
}

/** A cubic's constants in registers: the middle, the coefficients in cutoff − middle and the
    integers that decide its roundings (see `AlgorithmicReverb::setWideForm`). */
struct WideCubic
{
    __m256d middle, k0, k1, k2, k3;
    __m256i bias, threshold;
};

__attribute__ ((target ("avx2,fma"), always_inline)) inline WideCubic wideCubicOf (double middle, double k0, double k1, double k2, double k3,
                                                                                  int32_t bias, int32_t threshold) noexcept
{
    return { _mm256_set1_pd (middle), _mm256_set1_pd (k0), _mm256_set1_pd (k1), _mm256_set1_pd (k2), _mm256_set1_pd (k3),
             _mm256_set1_epi32 (bias), _mm256_set1_epi32 (threshold) };
}

/** The cubic's values for four cutoffs: d = cutoff − middle (one rounding), then the fused
    steps, which round differently from apply's steps, well within the bound (a few units in the
    last place of a double, against a bound of at least 1e-14). */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256d fourCubicValues (const WideCubic& c, __m128 x) noexcept
{
    const auto d = _mm256_sub_pd (_mm256_cvtps_pd (x), c.middle);
    return _mm256_fmadd_pd (_mm256_fmadd_pd (_mm256_fmadd_pd (c.k3, d, c.k2), d, c.k1), d, c.k0);
}

/** Per 32-bit lane, all bits set where the double whose low half it holds rounds to the exact
    coefficient's float. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256i roundsExactly (const WideCubic& c, __m256i lowHalves) noexcept
{
    return _mm256_cmpgt_epi32 (_mm256_add_epi32 (_mm256_slli_epi32 (lowHalves, 3), c.bias), c.threshold);
}

/** Eight coefficients as two halves, each stored as it is made (joining them would take a step
    on the port that the conversions use). */
struct EightFloats
{
    __m128 low, high;

    __attribute__ ((target ("avx2,fma"), always_inline)) void store (float* out) const noexcept
    {
        _mm_storeu_ps (out, low);
        _mm_storeu_ps (out + 4, high);
    }
};

/** Eight cutoffs' values rounded to float, and all bits set in the lanes of the result where the
    rounding is the exact coefficient's: lane k for the cutoff `cutoffOfLane[k]`. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256i eightCubicValues (const WideCubic& c, __m256 x, EightFloats& rounded) noexcept
{
    const auto first = fourCubicValues (c, _mm256_castps256_ps128 (x)), second = fourCubicValues (c, _mm256_extractf128_ps (x, 1));
    rounded = { _mm256_cvtpd_ps (first), _mm256_cvtpd_ps (second) };
    // The low halves of the eight doubles side by side.
    const auto lowHalves = _mm256_shuffle_ps (_mm256_castpd_ps (first), _mm256_castpd_ps (second), _MM_SHUFFLE (2, 0, 2, 0));
    return roundsExactly (c, _mm256_castps_si256 (lowHalves));
}

/** The cutoff whose rounding lane k of eightCubicValues' result decides. */
constexpr int cutoffOfLane[8] = { 0, 1, 4, 5, 2, 3, 6, 7 };

/** Writes eight coefficients: `rounded` where `exact` has its lanes set, elsewhere the exact
    coefficient of the cutoff. Out of line, as the cubic leaves few undecided. */
__attribute__ ((target ("avx2,fma"), noinline)) void writeEight (float* out, __m256 cutoffs, EightFloats rounded, __m256i exact,
                                                                 double rate) noexcept
{
    alignas (32) float x[8], values[8];
    _mm256_store_ps (x, cutoffs);
    rounded.store (values);
    const auto decided = _mm256_movemask_ps (_mm256_castsi256_ps (exact));
    for (int lane = 0; lane < 8; ++lane)
        if ((decided & (1 << lane)) == 0)
            values[cutoffOfLane[lane]] = reverb_math::onePoleCoefficient (x[cutoffOfLane[lane]], rate);
    _mm256_storeu_ps (out, _mm256_load_ps (values));
}

/** Whether every lane of both masks is set. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline bool allSet (__m256i a, __m256i b) noexcept
{
    return _mm256_movemask_ps (_mm256_castsi256_ps (_mm256_and_si256 (a, b))) == 255;
}
} // namespace

__attribute__ ((target ("avx2,fma"))) void AlgorithmicReverb::Cubic::applyWide (float* cutoffs, int n, double rate) const noexcept
{
    // Four at a time in one register of doubles, sixteen per step.
    const auto c = wideCubicOf (middle, c0, k1, k2, k3, roundingBias, roundingThreshold);
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        EightFloats first, second;
        const auto x0 = _mm256_loadu_ps (cutoffs + i), x1 = _mm256_loadu_ps (cutoffs + i + 8);
        const auto firstExact = eightCubicValues (c, x0, first), secondExact = eightCubicValues (c, x1, second);
        if (allSet (firstExact, secondExact))
        {
            first.store (cutoffs + i);
            second.store (cutoffs + i + 8);
            continue;
        }
        writeEight (cutoffs + i, x0, first, firstExact, rate);
        writeEight (cutoffs + i + 8, x1, second, secondExact, rate);
    }
    for (; i + 4 <= n; i += 4)
    {
        const auto values = fourCubicValues (c, _mm_loadu_ps (cutoffs + i));
        // (The low halves are the even lanes.)
        if ((_mm256_movemask_ps (_mm256_castsi256_ps (roundsExactly (c, _mm256_castpd_si256 (values)))) & 0x55) == 0x55)
            _mm_storeu_ps (cutoffs + i, _mm256_cvtpd_ps (values));
        else
            exactCoefficients (cutoffs + i, 4, rate);
    }
    if (i < n)
        exactCoefficients (cutoffs + i, n - i, rate);
}

__attribute__ ((target ("avx2,fma"))) void AlgorithmicReverb::Cubic::applyWideToRamp (const float* t, const float* complement, float start,
                                                                                      float end, float* coefficients, int n,
                                                                                      double rate) const noexcept
{
    // applyWide's steps on cutoffs formed in registers: "t × start + complement × end" as two
    // products and a sum (no fused step), as the ramp's layout computes them.
    const auto c = wideCubicOf (middle, c0, k1, k2, k3, roundingBias, roundingThreshold);
    const auto from = _mm256_set1_ps (start), to = _mm256_set1_ps (end);
    auto cutoffsAt = [&] (int i) __attribute__ ((target ("avx2,fma"), always_inline))
    {
        return _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (t + i), from), _mm256_mul_ps (_mm256_loadu_ps (complement + i), to));
    };
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        EightFloats first, second;
        const auto firstExact = eightCubicValues (c, cutoffsAt (i), first), secondExact = eightCubicValues (c, cutoffsAt (i + 8), second);
        if (! allSet (firstExact, secondExact))
            break;
        first.store (coefficients + i);
        second.store (coefficients + i + 8);
    }
    // From sixteen cutoffs with a value the cubic leaves undecided (rarely), and the last few:
    // laid out, then applyWide's own steps (every coefficient is the exact one either way).
    if (i < n)
        applyWideLaidOut (t + i, complement + i, start, end, coefficients + i, n - i, rate);
}

__attribute__ ((noinline)) void AlgorithmicReverb::Cubic::applyWideLaidOut (const float* t, const float* complement, float start, float end,
                                                                            float* coefficients, int n, double rate) const noexcept
{
    for (int j = 0; j < n; ++j)
        coefficients[j] = t[j] * start + complement[j] * end;
    applyWide (coefficients, n, rate);
}

void AlgorithmicReverb::rampDampingCoefficients (const float* t, const float* complement, float start, float end, float* coefficients,
                                                 int n, double rate) noexcept
{
    for (int i = 0; i < n; ++i)
        coefficients[i] = t[i] * start + complement[i] * end;
    float lowest = 0.0f, highest = 0.0f;
    Cubic cubic {};
    if (n >= fewestForCubic && reverb_kernels::usesWideVectors())
    {
        rangeOf (coefficients, n, lowest, highest);
        if (lowest != highest && cubicFor (lowest, highest, rate, cubic))
        {
            cubic.applyWideToRamp (t, complement, start, end, coefficients, n, rate);
            return;
        }
    }
    dampingCoefficientsOf (coefficients, n, rate);
}

//==============================================================================
void AlgorithmicReverb::stepRamps()
{
    ++networkChanges; // fields move outside the block processing
    for (auto& ramp : ramps)
    {
        if (ramp.samplesRemaining <= 0)
            continue;

        ramp.samplesRemaining -= resolution;
        if (ramp.samplesRemaining > 0)
        {
            // A ramp keeps the length it started with: a smoothing time changed meanwhile (to 0
            // in particular) neither divides by zero nor makes the field jump.
            const auto t = (float) ramp.samplesRemaining / (float) ramp.length;
            *ramp.target = t * ramp.start + (1.0f - t) * ramp.end;
        }
        else
        {
            *ramp.target = ramp.end;
        }
        nodeParameterChanged (ramp.node, ramp.field);
    }
}

void AlgorithmicReverb::completeRamps()
{
    ++networkChanges;
    ++structureChanges;
    for (auto& ramp : ramps)
    {
        *ramp.target = ramp.end;
        nodeParameterChanged (ramp.node, ramp.field);
        rampSlot (ramp.node, ramp.field) = -1;
    }
    ramps.clear();
}

int AlgorithmicReverb::getNumPendingRamps() const
{
    const ScopedOwnerLock lock (*this);
    return (int) ramps.size();
}

//==============================================================================
void AlgorithmicReverb::prepareFilterNode (int nodeIndex)
{
    const auto& node = nodes[(size_t) nodeIndex];
    auto& state = nodeStates[(size_t) nodeIndex];
    state.filter.reset();

    // A type number outside the filter's types leaves the node without a filter: it passes
    // its input on unchanged.
    const auto type = (int) node.filterNodeType;
    if (! juce::isPositiveAndBelow (type, IIRFilter::getTypeNames().size()))
        return;

    state.filter = std::make_unique<IIRFilter>();
    auto& filter = *state.filter;

    if (auto* typeParameter = filter.getTypeParameter(); typeParameter != nullptr && typeParameter->getIndex() != type)
    {
        typeParameter->setValueNotifyingHost (typeParameter->convertTo0to1 ((float) type));
    }

    setParameterValue (filter.getCutoffParameter(), node.filterNodeCutoff);
    if (auto* q = filter.getQParameter())
        setParameterValue (*q, node.filterNodeQ);
    if (auto* slope = filter.getSlopeParameter())
        setParameterValue (*slope, node.filterNodeSlope);
    if (auto* gain = filter.getGainParameter())
        setParameterValue (*gain, node.filterNodeGain);

    filter.prepareToPlay (sampleRate, blockSize);
}

void AlgorithmicReverb::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    prepareNetwork (newSampleRate, maximumBlockSize, false);
}

void AlgorithmicReverb::prepareNetwork (double newSampleRate, int maximumBlockSize, bool ringsClear)
{
    ++networkChanges;
    ++structureChanges;
    sampleRate = newSampleRate;
    samplesPerMs = (float) (newSampleRate / 1000.0);
    blockSize = juce::jmax (1, maximumBlockSize);
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;

    smoothingSamples = juce::roundToInt (smoothingTime->get() * samplesPerMs);
    resolution = smoothingResolution->get();
    countdown = 0;

    for (int i = 0; i < (int) nodes.size(); ++i)
    {
        updateDampingCoefficient (i);
        updateDelayLength (i);

        auto& state = nodeStates[(size_t) i];
        if (nodes[(size_t) i].type == NodeType::filter)
            prepareFilterNode (i);
        else
            state.filter.reset();

        if (nodes[(size_t) i].type == NodeType::group)
            state.scratch.setSize (6, blockSize);
        else
            state.scratch.setSize (0, 0);
    }

    resetNetwork (ringsClear);
    blockProcessor->prepare();
}

void AlgorithmicReverb::reset()
{
    const ScopedOwnerLock lock (*this);
    resetNetwork (false);
}

void AlgorithmicReverb::resetNetwork (bool ringsClear)
{
    const auto ringLength = ringLengthForRate (sampleRate);
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        auto& state = nodeStates[i];
        if (nodes[i].type == NodeType::delay)
        {
            // The ring is kept and cleared; it is only reallocated when the rate changed, so a
            // reset from the audio thread (unmuting, auto-mute) never touches the heap.
            if ((int) state.delayBuffer.size() != ringLength)
                state.delayBuffer.assign ((size_t) ringLength, 0.0f);
            else if (! ringsClear)
                std::fill (state.delayBuffer.begin(), state.delayBuffer.end(), 0.0f);
            state.bufferLength = ringLength;
        }
        else
        {
            state.bufferLength = 0;
        }

        state.writePosition = 0;
        state.dampingStateLeft = state.dampingStateRight = 0.0f;
        state.lastOutputLeft = state.lastOutputRight = 0.0f;
        state.lfoPhase = random.nextFloat();
        state.lfoPrevious = 2.0f * random.nextFloat() - 1.0f;
        state.lfoNext = 2.0f * random.nextFloat() - 1.0f;
        if (state.filter != nullptr)
            state.filter->reset();
        state.scratch.clear();
    }

    completeRamps();

    if (! programsCurrent)
        compileNetwork();
}

void AlgorithmicReverb::parameterValueChanged (int parameterIndex, float)
{
    const ScopedOwnerLock lock (*this);
    auto* parameter = getParameters()[parameterIndex];

    if (parameter == mute)
    {
        const auto nowMuted = mute->get();
        if (nowMuted != muted)
        {
            muted = nowMuted;
            reset();
        }
    }
    else if (parameter == smoothingTime)
    {
        smoothingSamples = juce::roundToInt (smoothingTime->get() * samplesPerMs);
    }
    else if (parameter == smoothingResolution)
    {
        resolution = smoothingResolution->get();
        countdown = 0;
    }
}

//==============================================================================
void AlgorithmicReverb::setRandomSeed (juce::int64 seed)
{
    const ScopedOwnerLock lock (*this);
    random.setSeed (seed);
}

int AlgorithmicReverb::getNumNodes() const
{
    const ScopedOwnerLock lock (*this);
    return (int) nodes.size();
}

AlgorithmicReverb::Node AlgorithmicReverb::getNode (int index) const
{
    const ScopedOwnerLock lock (*this);
    return juce::isPositiveAndBelow (index, (int) nodes.size()) ? nodes[(size_t) index] : Node {};
}

bool AlgorithmicReverb::hasProgram (int index) const
{
    const ScopedOwnerLock lock (*this);
    return juce::isPositiveAndBelow (index, (int) programExists.size()) && programExists[(size_t) index];
}
} // namespace lyfx
