/*
 * Drives AlgorithmicReverb through XML descriptions and checks the network that results: its
 * nodes, field values, mappers, ramps, listener calls and audio. Most tests build a reverb with
 * loaded(), then read it back through getNode(), which gives the value in effect now, and
 * getNodeParameter(), which gives the value a ramp is heading for. Many expectations depend on
 * that difference, because a gain written after loading moves only while audio is processed or
 * when reset() completes the ramp. Where two routes must agree, the tests give both the same rate,
 * seed and input and compare the results without tolerance.
 */
#include <gtest/gtest.h>

#include "ReverbTestSupport.h"
#include "dsp/core/ExpressionProgram.h"
#include "dsp/effects/EffectTestSupport.h"

#include <chrono>
#include <cstring>
#include <climits>
#include <functional>
#include <future>

using lyfx::AlgorithmicReverb;
using Field = AlgorithmicReverb::NodeField;
using NodeType = AlgorithmicReverb::NodeType;
using reverb_test::parse;

namespace
{
/** A reverb prepared at `rate` with the description loaded. */
std::unique_ptr<AlgorithmicReverb> loaded (const char* xml, double rate = 44100.0, int blockSize = 256,
                                           lyfx::ProcessorOwner* owner = nullptr)
{
    // The owner is set before loadConfig() because the mappers in a description name the owner's
    // parameters and take their values during the load. The fixed seed makes repeated runs draw
    // the same random values. A null owner is fine for descriptions without mappers.
    auto reverb = std::make_unique<AlgorithmicReverb>();
    reverb->setOwner (owner, true);
    reverb->setRandomSeed (1);
    reverb->prepareToPlay (rate, blockSize);
    reverb->loadConfig (*parse (xml));
    return reverb;
}

/** A node's value of a field. */
float fieldOf (const AlgorithmicReverb::Node& node, Field field)
{
    // Reads the node's own members, so during a ramp this is the current value and not the target
    // that getNodeParameter() reports. The switch has no default; a new field needs its own case
    // here, or it reads as 0 and comparisons through this function no longer test it.
    switch (field)
    {
        case Field::inputGain:        return node.inputGain;
        case Field::preFeedbackGain:  return node.preFeedbackGain;
        case Field::outputGain:       return node.outputGain;
        case Field::feedforwardGain:  return node.feedforwardGain;
        case Field::feedbackGain:     return node.feedbackGain;
        case Field::feedbackWidth:    return node.feedbackWidth;
        case Field::lpfCutoff:        return node.lpfCutoff;
        case Field::delayLengthMS:    return node.delayLengthMS;
        case Field::lfoPeriodMS:      return node.lfoPeriodMS;
        case Field::lfoDepthMS:       return node.lfoDepthMS;
        case Field::filterNodeCutoff: return node.filterNodeCutoff;
        case Field::filterNodeSlope:  return node.filterNodeSlope;
        case Field::filterNodeQ:      return node.filterNodeQ;
        case Field::filterNodeGain:   return node.filterNodeGain;
    }
    return 0.0f;
}

/** A description whose root is one node with the given attributes and content. */
std::string oneNode (const std::string& attributes, const std::string& content = {})
{
    // Attribute values must use a consistent quote style; the tables use single quotes so they fit
    // in C++ strings. Empty attributes leave "<Node >", which is still well-formed, and the node
    // then takes the default type, a delay.
    return "<Algorithm><Node " + attributes + ">" + content + "</Node></Algorithm>";
}
} // namespace

// Before any load there is already one node, a group without children. Noise goes in and the
// output must be exactly 0, so the input does not pass through an empty group.
TEST (AlgorithmicReverbConfig, ANewInstanceIsSilentUntilADescriptionIsLoaded)
{
    AlgorithmicReverb reverb;
    reverb.prepareToPlay (44100.0, 256);
    EXPECT_EQ (reverb.getNumNodes(), 1);
    EXPECT_EQ (reverb.getNode (0).type, NodeType::group);

    const auto output = reverb_test::process (reverb, effects_test::noise (2048), 256);
    EXPECT_EQ (output.getMagnitude (0, 2048), 0.0f);
}

// Element names are case-sensitive: "node" is not "Node", so this description counts as having no
// node and gets the default delay. Its 100 ms are 44100 * 0.1 = 4410 samples, and the impulse
// comes out one sample after that, at 4411.
TEST (AlgorithmicReverbConfig, ADescriptionWithoutNodeIsOneDelayOfTheMidBy4411Samples)
{
    auto reverb = loaded ("<Algorithm><node type='Group'/></Algorithm>");
    ASSERT_EQ (reverb->getNumNodes(), 1);
    const auto node = reverb->getNode (0);
    EXPECT_EQ (node.type, NodeType::delay);
    EXPECT_EQ (node.delayChannel, AlgorithmicReverb::DelayChannel::mid);
    EXPECT_EQ (node.delayLengthMS, 100.0f);
    EXPECT_EQ (node.delaySamples, 4410.0f);
    EXPECT_EQ (node.feedforwardGain, 0.0f);
    EXPECT_FALSE (node.outputPostLPF);

    auto input = effects_test::impulse (5000);
    // With 1 on the left and 0.5 on the right the mid is (1 + 0.5) / 2 = 0.75, expected in both
    // channels. Equal inputs could not tell the mid from a plain left or right delay.
    input.setSample (1, 0, 0.5f);
    const auto output = reverb_test::process (*reverb, input, 256);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_FLOAT_EQ (output.getSample (c, 4411), 0.75f) << c;
        EXPECT_FLOAT_EQ (output.getMagnitude (c, 0, 5000), 0.75f) << "undamped, nothing else";
    }
}

TEST (AlgorithmicReverbConfig, NodesAreNumberedDepthFirstAndLinkedInDocumentOrder)
{
    auto reverb = loaded (R"(<Algorithm><Node type="Group">
        <Node type="Group"><Node type="Delay"/></Node>
        <Node type="Filter"><Node type="Delay"/></Node>
        <Node type="Delay"/>
    </Node><Node type="Filter"/></Algorithm>)");

    ASSERT_EQ (reverb->getNumNodes(), 6) << "a second root element is ignored; children of any type are read";
    struct Links { int parent, firstChild, nextSibling; };
    // Each row is parent, first child, next sibling, with -1 for none. The indices follow the
    // text: 0 is the root, 1 the inner group, 2 its delay, 3 the filter, 4 the filter's delay and
    // 5 the last delay. Node 1 therefore has 3 as its sibling, since its whole subtree is numbered
    // before the next sibling.
    const Links expected[] = { { -1, 1, -1 }, { 0, 2, 3 }, { 1, -1, -1 }, { 0, 4, 5 }, { 3, -1, -1 }, { 0, -1, -1 } };
    for (int i = 0; i < 6; ++i)
    {
        const auto node = reverb->getNode (i);
        EXPECT_EQ (node.parent, expected[i].parent) << i;
        EXPECT_EQ (node.firstChild, expected[i].firstChild) << i;
        EXPECT_EQ (node.nextSibling, expected[i].nextSibling) << i;
    }
    EXPECT_EQ (reverb->getNode (3).type, NodeType::filter);
}

// An enumeration is read as an exact name first, then as a number if it starts with a digit, and
// otherwise takes its default. Case and trailing spaces count, so "group" and "Group " both give
// the default type 1.
TEST (AlgorithmicReverbConfig, EnumerationsReadNamesExactlyAndDigitsAsNumbers)
{
    using Node = AlgorithmicReverb::Node;
    struct Case
    {
        // Each row carries its own reader, so one table covers six enumerations. The readers cast
        // to int because a number in the text may be stored without matching any enumerator, as
        // with type 7.
        std::string attributes;
        std::function<int (const Node&)> read;
        int expected;
    };
    auto type = [] (const Node& n) { return (int) n.type; };
    auto routing = [] (const Node& n) { return (int) n.routing; };
    auto damping = [] (const Node& n) { return (int) n.filterType; };
    auto channel = [] (const Node& n) { return (int) n.delayChannel; };
    auto shape = [] (const Node& n) { return (int) n.lfoShape; };
    auto filterNodeType = [] (const Node& n) { return (int) n.filterNodeType; };

    // Numbers are not checked against the enumerators: "7" stays 7, "3x" gives 3 from its leading
    // digit, and a number too long for an int stops at INT_MAX. "-1" does not start with a digit
    // and gives the default. An attribute also counts only on the node type it belongs to: routing
    // on a delay, delayChannel on a group and filterNodeType on a delay keep their defaults.
    const Case cases[] = {
        { "type='Group'", type, 0 },
        { "type='1'", type, 1 },
        { "type='2'", type, 2 },
        { "type='group'", type, 1 },
        { "type='Group '", type, 1 },
        { "type=''", type, 1 },
        { "type='-1'", type, 1 },
        { "type='7'", type, 7 },
        { "type='3x'", type, 3 },
        { "type='99999999999999999999'", type, INT_MAX },
        { "type='Group' routing='Series'", routing, 1 },
        { "type='Group' routing='series'", routing, 0 },
        { "type='Group' routing='5'", routing, 5 },
        { "type='Delay' routing='Series'", routing, 0 },
        { "filterType='DampingHPF'", damping, 2 },
        { "filterType='Off'", damping, 0 },
        { "filterType='dampingHPF'", damping, 1 },
        { "delayChannel='Right'", channel, 2 },
        { "delayChannel='Both'", channel, 1 },
        { "type='Group' delayChannel='Left'", channel, 1 },
        { "lfoShape='RandomLinear'", shape, 2 },
        { "lfoShape='Triangle'", shape, 0 },
        { "type='Filter' filterNodeType='High Shelf'", filterNodeType, 6 },
        { "type='Filter' filterNodeType='High shelf'", filterNodeType, 1 },
        { "type='Filter' filterNodeType='Low Pass Butterworth'", filterNodeType, 3 },
        { "type='Filter' filterNodeType='12'", filterNodeType, 12 },
        { "filterNodeType='Peak'", filterNodeType, 1 },
    };

    for (const auto& c : cases)
    {
        auto reverb = loaded (oneNode (c.attributes).c_str());
        EXPECT_EQ (c.read (reverb->getNode (0)), c.expected) << c.attributes;
    }
}

TEST (AlgorithmicReverbConfig, ValueElementsAreFoundByNameAndNeedAFiniteNumber)
{
    struct Case
    {
        std::string attributes, content;
        Field field;
        float expected;
    };
    // The element's own name does not matter, only its name attribute, and the first of two
    // elements for the same field wins. A missing value, a word, "nan" and "inf" all leave the
    // default, while spaces around a number are accepted. Fields of another node type are skipped:
    // a group keeps delayLengthMS at 100 although the text says 20, and so does a node of the
    // unknown type 5.
    const Case cases[] = {
        { "", "<Anything name='inputGain' value='0.5'/>", Field::inputGain, 0.5f },
        { "", "<V name='inputGain' value='0.5'/><V name='inputGain' value='0.25'/>", Field::inputGain, 0.5f },
        { "", "<V name='inputGain'/>", Field::inputGain, 1.0f },
        { "", "<V name='inputGain' value='loud'/>", Field::inputGain, 1.0f },
        { "", "<V name='inputGain' value='nan'/>", Field::inputGain, 1.0f },
        { "", "<V name='outputGain' value='inf'/>", Field::outputGain, 1.0f },
        { "", "<V name='feedforwardGain' value=' -0.25 '/>", Field::feedforwardGain, -0.25f },
        { "", "<V name='lfoDepthMS' value='7'/>", Field::lfoDepthMS, 7.0f },
        { "type='Group'", "<V name='delayLengthMS' value='20'/>", Field::delayLengthMS, 100.0f },
        { "type='Group'", "<V name='lfoDepthMS' value='7'/>", Field::lfoDepthMS, 0.0f },
        { "type='Delay'", "<V name='filterNodeCutoff' value='300'/>", Field::filterNodeCutoff, 1000.0f },
        { "type='Filter'", "<V name='filterNodeCutoff' value='300'/>", Field::filterNodeCutoff, 300.0f },
        { "type='5'", "<V name='delayLengthMS' value='20'/><V name='inputGain' value='2'/>", Field::delayLengthMS, 100.0f },
    };

    for (const auto& c : cases)
    {
        auto reverb = loaded (oneNode (c.attributes, c.content).c_str());
        EXPECT_EQ (reverb->getNodeParameter (0, c.field), c.expected) << c.attributes << " " << c.content;
    }
}

// Values outside what a field can mean would divide by zero (an LFO period of 0), read past
// the delay ring, or let gains run away; they are held to the ranges the fields describe.
TEST (AlgorithmicReverbConfig, ValuesAreHeldToTheirDescribedRangesOnLoad)
{
    struct Case
    {
        const char* type;
        Field field;
        const char* text;
        float expected;
    };
    // The texts lie on both sides of the limits, with 1.5 as a value that passes unchanged. 1e30
    // and 1e300 are finite numbers and so end at the upper limit, unlike "inf", which is refused
    // and leaves the default. A slope of 24 is kept as it is, although the description of that
    // field gives 1 as its maximum.
    const Case cases[] = {
        { "Delay", Field::lfoPeriodMS, "0", 1.0f },
        { "Delay", Field::lfoPeriodMS, "0.25", 1.0f },
        { "Delay", Field::lfoPeriodMS, "-40", 1.0f },
        { "Delay", Field::lfoPeriodMS, "1.5", 1.5f },
        { "Delay", Field::lfoPeriodMS, "1e9", 2000.0f },
        { "Delay", Field::delayLengthMS, "5000", 1000.0f },
        { "Delay", Field::delayLengthMS, "-3", 0.0f },
        { "Delay", Field::lfoDepthMS, "1e30", 1000.0f },
        { "Delay", Field::lfoDepthMS, "-2", 0.0f },
        { "Delay", Field::feedbackGain, "7", 1.0f },
        { "Delay", Field::feedbackGain, "-7", -1.0f },
        { "Group", Field::inputGain, "100", 4.0f },
        { "Group", Field::feedbackWidth, "-1", 0.0f },
        { "Group", Field::lpfCutoff, "0", 20.0f },
        { "Group", Field::lpfCutoff, "1e300", 20000.0f },
        { "Filter", Field::filterNodeQ, "0", 0.1f },
        { "Filter", Field::filterNodeGain, "-99", -24.0f },
        { "Filter", Field::filterNodeSlope, "24", 24.0f },
    };

    for (const auto& c : cases)
    {
        // The name comes from getFieldName(), so this also checks that the loader accepts the
        // names the class itself reports.
        const auto content = "<V name='" + AlgorithmicReverb::getFieldName (c.field).toStdString() + "' value='" + c.text + "'/>";
        auto reverb = loaded (oneNode (std::string ("type='") + c.type + "'", content).c_str());
        EXPECT_EQ (reverb->getNodeParameter (0, c.field), c.expected) << content;
    }
}

TEST (AlgorithmicReverbConfig, FieldDescriptionsAndMapperTargetTexts)
{
    const auto cutoff = AlgorithmicReverb::getParameterInfo (Field::lpfCutoff);
    EXPECT_EQ (cutoff.label, "Hz");
    EXPECT_EQ (cutoff.flags, AlgorithmicReverb::ParameterInfo::logarithmic);
    // The range is logarithmic, so its middle is the geometric mean of the ends: sqrt(20 * 20000)
    // is about 632.456. A linear range would give 10010.
    EXPECT_NEAR (cutoff.range.convertFrom0to1 (0.5f), 632.456f, 0.01f);

    EXPECT_EQ (AlgorithmicReverb::getParameterInfo (Field::filterNodeCutoff).flags, 3);
    EXPECT_EQ (AlgorithmicReverb::getParameterInfo (Field::filterNodeGain).decimalPlaces, 1);
    EXPECT_EQ (AlgorithmicReverb::getParameterInfo (Field::lfoPeriodMS).min, 1.0f);
    EXPECT_EQ (AlgorithmicReverb::getParameterInfo (Field::filterNodeSlope).max, 1.0f);
    EXPECT_EQ (AlgorithmicReverb::getParameterInfo (Field::feedbackWidth).max, 2.0f);

    AlgorithmicReverb reverb;
    // A target works in the normalised range 0 to 1 and converts to the field's units for text. No
    // description is loaded here, so node 0 is the initial group, and its cutoff is the default
    // 5000 Hz checked below.
    const AlgorithmicReverb::MapperTarget cutoffTarget (reverb, 0, Field::lpfCutoff);
    EXPECT_EQ (cutoffTarget.getText (0.5f), "632.46");
    // Positions beyond 1 are held to 1 before they become text, so a stray host value still shows
    // the top of the range.
    EXPECT_EQ (cutoffTarget.getText (7.0f), cutoffTarget.getText (1.0f));
    EXPECT_NEAR (cutoffTarget.getValueForText ("632.46"), 0.5f, 1.0e-5f);
    EXPECT_EQ (cutoffTarget.getLabel(), "Hz");
    EXPECT_NEAR (cutoffTarget.getValue(), cutoff.range.convertTo0to1 (5000.0f), 1.0e-6f);

    AlgorithmicReverb::MapperTarget writer (reverb, 0, Field::lpfCutoff);
    writer.setValue (0.5f);
    // The target holds no value of its own: the write goes into the reverb's node and is read back
    // from there.
    EXPECT_NEAR (reverb.getNodeParameter (0, Field::lpfCutoff), 632.456f, 0.01f);
    EXPECT_NEAR (writer.getValue(), 0.5f, 1.0e-6f) << "reads back what it wrote";

    const AlgorithmicReverb::MapperTarget delayTarget (reverb, 0, Field::delayLengthMS);
    // The delay range runs linearly from 0 to 1000 ms, so 0.25 is 250 ms. A typed value below the
    // range, such as -5, gives position 0 and not a negative one.
    EXPECT_EQ (delayTarget.getText (0.25f), "250.000");
    EXPECT_EQ (delayTarget.getValueForText ("-5"), 0.0f);

    const char* names[] = { "Peak", "Low Pass", "High Pass", "Low Pass Butterworth", "High Pass Butterworth", "Low Shelf", "High Shelf" };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (AlgorithmicReverb::filterTypeName (i), names[i]);
    // The loader stores filterNodeType numbers such as 12 unchanged, so the name lookup has to
    // accept an index outside the list.
    EXPECT_EQ (AlgorithmicReverb::filterTypeName (7), "???");
    EXPECT_EQ (AlgorithmicReverb::filterTypeName (-1), "???");
}

TEST (AlgorithmicReverbConfig, MappedFieldsTakeTheirSourcesOnLoadAndFollowThem)
{
    // Declared before the reverb so that it is destroyed after it; the reverb's mappers listen to
    // this owner's parameters.
    reverb_test::ReverbOwner owner;
    auto reverb = loaded (R"(<Algorithm><Node type="Group">
        <Node type="Delay">
          <V name="feedbackGain" value="0.9"><ConfigurableParamMapper sourceId="reverbColor" min="0" max="1"/></V>
          <V name="lpfCutoff"><ConfigurableParamMapper sourceId="noSuchSource"/></V>
        </Node></Node></Algorithm>)", 48000.0, 256, &owner);

    // The mapper's result replaces the written 0.9 during the load. The source runs from -1 to 1,
    // and the mapper spreads that over min to max: -1 gives 0, the default 0 gives 0.5 and 1 gives
    // 1.
    EXPECT_FLOAT_EQ (reverb->getNode (1).feedbackGain, 0.5f) << "the source's default (the middle) applies at once";
    EXPECT_TRUE (reverb->getNode (1).hasFeedback);
    EXPECT_EQ (reverb->getNode (1).lpfCutoff, 5000.0f) << "a refused expression leaves the field";

    // The write only sets a target. getNodeParameter() gives 1 at once, while the node stays at
    // 0.5 with one ramp pending until samples are processed.
    owner.set ("reverbColor", 1.0f);
    EXPECT_EQ (reverb->getNodeParameter (1, Field::feedbackGain), 1.0f) << "a ramp's end is reported";
    EXPECT_FLOAT_EQ (reverb->getNode (1).feedbackGain, 0.5f);
    EXPECT_EQ (reverb->getNumPendingRamps(), 1);

    // 2656 samples are about 55 ms at 48 kHz, long enough for the ramp to finish. The comparison
    // after it is exact, so a ramp has to land on its target and not merely close to it.
    reverb_test::process (*reverb, reverb_test::silence (2400 + 256), 256);
    EXPECT_EQ (reverb->getNode (1).feedbackGain, 1.0f);
    EXPECT_EQ (reverb->getNumPendingRamps(), 0);

    owner.set ("reverbColor", -1.0f);
    EXPECT_EQ (reverb->getNodeParameter (1, Field::feedbackGain), 0.0f);
    reverb->reset();
    // No audio runs between the write and the reset, so the reset alone has to bring the gain to
    // 0. hasFeedback has to follow the gain in effect, which is now exactly 0.
    EXPECT_EQ (reverb->getNode (1).feedbackGain, 0.0f) << "a reset completes pending ramps";
    EXPECT_FALSE (reverb->getNode (1).hasFeedback);
}

// The mappers of a description hear a source together and write their fields as one batch
// (four at a time where each restarts its ramp); mappers made one by one write each field on
// its own. Both leave every field, ramp and output the same, through gains crossing 0, fields
// that stay, delay lengths and filter gains (written at once) and a smoothing time of 0.
TEST (AlgorithmicReverbConfig, BatchedMappedWritesMatchWritesOneByOne)
{
    struct Mapped
    {
        int node;
        Field field;
        const char* expression;
    };
    // Node numbers refer to the description built below: 0 is the group, 1 and 2 are the delays
    // and 3 is the filter. Multiplying by 0 keeps one field on the same value although its source
    // moves. The rows for node 2 are split by the one for node 3, so the writes do not arrive
    // neatly sorted by node.
    const Mapped mapped[] = { { 0, Field::feedbackGain, "reverbColor" },      { 0, Field::lpfCutoff, "reverbColor" },
                              { 0, Field::outputGain, "reverbColor" },        { 1, Field::inputGain, "reverbColor * 0.5" },
                              { 1, Field::feedforwardGain, "1 - reverbColor" }, { 1, Field::preFeedbackGain, "0.25 + reverbColor * 0.5" },
                              { 1, Field::feedbackWidth, "reverbColor" },     { 1, Field::lpfCutoff, "1 - reverbColor" },
                              { 2, Field::delayLengthMS, "reverbColor * 0.1" }, { 2, Field::outputGain, "0.3 + reverbColor * 0" },
                              { 3, Field::filterNodeGain, "reverbColor" },    { 2, Field::feedbackGain, "reverbColor * 0.9" } };
    const auto mapperOf = [] (const Mapped& m)
    {
        // The window is the field's whole range, so an expression from 0 to 1 covers all of it.
        // For feedbackGain, from -1 to 1, a colour of 0 gives 0.5 and thus a gain of 0, and
        // colours on either side give opposite signs.
        const auto& range = AlgorithmicReverb::getParameterInfo (m.field).range;
        return "<ConfigurableParamMapper sourceId=\"" + juce::String (m.expression) + "\" min=\"" + juce::String (range.start)
               + "\" max=\"" + juce::String (range.end) + "\"/>";
    };
    const auto description = [&] (bool withMappers)
    {
        juce::String nodes[4];
        // Both descriptions start every listed field at 0.5 and differ only in the mappers, so a
        // later difference can come only from the way the fields are written.
        for (const auto& m : mapped)
            nodes[m.node] << "<V name=\"" << AlgorithmicReverb::getFieldName (m.field) << "\" value=\"0.5\">"
                          << (withMappers ? mapperOf (m) : juce::String()) << "</V>";
        return "<Algorithm><Node type=\"Group\">" + nodes[0] + "<Node type=\"Delay\">" + nodes[1] + "</Node><Node type=\"Delay\">" + nodes[2]
               + "</Node><Node type=\"Filter\" filterNodeType=\"Peak\">" + nodes[3] + "</Node></Node></Algorithm>";
    };

    reverb_test::ReverbOwner owner;
    auto batched = loaded (description (true).toRawUTF8(), 48000.0, 64, &owner);
    auto oneByOne = loaded (description (false).toRawUTF8(), 48000.0, 64, &owner);
    for (const auto& m : mapped)
    {
        // Each mapper is made and given its expression separately, which leads to single writes
        // and not a batch. The assertion is needed because a refused expression would leave its
        // field unmapped.
        auto* mapper = oneByOne->getOrCreateMapper (m.node, m.field);
        mapper->loadFromXml (*parse (mapperOf (m).toRawUTF8()), true);
        ASSERT_TRUE (mapper->hasExpression());
    }
    // The mappers of one reverb took their values while loading, those of the other were attached
    // afterwards and may have started ramps. Resetting both completes these, so the comparison
    // starts from equal, settled states.
    batched->reset();
    oneByOne->reset();

    // Compares the bits, so 0 and -0 count as different and rounding differences show.
    const auto same = [] (float x, float y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
    const auto input = effects_test::noise (256), longer = effects_test::noise (2600);
    // Every call plays audio through both reverbs and so moves their state on. The two must
    // receive the same blocks in the same order, otherwise later calls compare different moments
    // of a ramp.
    const auto compare = [&] (const char* when, bool settle = false)
    {
        // (Settled: every ramp has reached its end, so the same value again is nearly equal.)
        if (settle)
        {
            // The buffers returned by process() are temporaries; memcmp reads them inside the same
            // expression, before they are destroyed. 2600 samples are about 54 ms at 48 kHz.
            EXPECT_EQ (std::memcmp (reverb_test::process (*batched, longer, 64).getReadPointer (0),
                                    reverb_test::process (*oneByOne, longer, 64).getReadPointer (0), sizeof (float) * 2600), 0) << when;
        }
        EXPECT_EQ (batched->getNumPendingRamps(), oneByOne->getNumPendingRamps()) << when;
        for (int node = 0; node < batched->getNumNodes(); ++node)
            for (int f = 0; f < AlgorithmicReverb::numNodeFields; ++f)
            {
                const auto field = (Field) f;
                const auto a = batched->getNode (node), b = oneByOne->getNode (node);
                // Compares both the target and the value in effect. A ramp with the right end but
                // a wrong position would pass on the first alone. The damping coefficient and the
                // delay in samples are included because they are derived from the fields.
                EXPECT_TRUE (same (batched->getNodeParameter (node, field), oneByOne->getNodeParameter (node, field))
                             && same (fieldOf (a, field), fieldOf (b, field))
                             && same (a.dampingCoefficient, b.dampingCoefficient) && same (a.delaySamples, b.delaySamples)
                             && a.hasFeedback == b.hasFeedback)
                    << when << ": node " << node << ", " << AlgorithmicReverb::getFieldName (field);
            }
        // Playing only 256 samples lets the next colour arrive while ramps are still running, so
        // restarting a ramp midway is compared too.
        const auto outA = reverb_test::process (*batched, input, 64), outB = reverb_test::process (*oneByOne, input, 64);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (outA.getReadPointer (channel), outB.getReadPointer (channel), sizeof (float) * 256), 0) << when;
    };

    compare ("loaded");
    // 0 and 0.05 each come twice: first with a long run that lets the ramps finish, then again as
    // the same colour. The move from 0.9 to -1 takes the mapped gains across 0.
    for (const auto& [colour, settle] : { std::pair { 0.6f, false }, { -0.2f, false }, { 0.0f, true }, { 0.0f, false }, { 0.9f, false },
                                         { -1.0f, false }, { 0.05f, true }, { 0.05f, false } })
    {
        owner.set ("reverbColor", colour);
        compare ("moved", settle);
    }
    // Back to where the fields are before a sample played: nearly equal, with ramps pending.
    owner.set ("reverbColor", 0.7f);
    owner.set ("reverbColor", 0.05f);
    compare ("back at once");

    // The parameter takes a normalised value here, so 0 is the lower end of its range, where field
    // changes apply without a ramp.
    for (auto* reverb : { batched.get(), oneByOne.get() })
        reverb->getSmoothingTimeParameter().setValueNotifyingHost (0.0f);
    owner.set ("reverbColor", 0.4f);
    compare ("without smoothing");
}

// The mapping expressions of every shipped network give the same fields with the shared code's
// four-wide steps (exponentials and logarithms of its own) as one at a time with the standard
// library, over a dense sweep of the decay time at a few colours.
TEST (AlgorithmicReverbConfig, ShippedNetworksMapTheSameFieldsWithWideAndPlainSteps)
{
    const auto sweep = [] (const juce::File& file, bool wide)
    {
        // The permission is shared by all expression code, so the former setting is kept and put
        // back at the end. It is changed before the network is loaded, so loading and the whole
        // sweep run with the same choice.
        const auto wasAllowed = lyfx::SharedExpressionCode::allowWideSteps (wide);
        reverb_test::ReverbOwner owner;
        AlgorithmicReverb reverb;
        reverb.setOwner (&owner, true);
        reverb.prepareToPlay (48000.0, 512);
        const auto description = juce::parseXML (file);
        if (description != nullptr)
            reverb.loadConfig (*description);
        EXPECT_GT (reverb.getNumNodes(), 0) << file.getFileName();
        std::vector<float> fields;
        const auto& range = owner.parameter ("reverbDecayTime").getNormalisableRange();
        for (const auto colour : { 0.0f, -0.7f, 0.45f })
        {
            owner.set ("reverbColor", colour);
            // 601 steps at each of 3 colours give 1803 points, and each adds one value per node
            // and field. Step 300 is the middle of the decay range. No audio has to be played,
            // because getNodeParameter() already gives the end of any ramp.
            for (int step = 0; step <= 600; ++step)
            {
                owner.set ("reverbDecayTime", range.convertFrom0to1 ((float) step / 600.0f));
                for (int node = 0; node < reverb.getNumNodes(); ++node)
                    for (int f = 0; f < AlgorithmicReverb::numNodeFields; ++f)
                        fields.push_back (reverb.getNodeParameter (node, (Field) f));
            }
        }
        lyfx::SharedExpressionCode::allowWideSteps (wasAllowed);
        return fields;
    };

    const auto files = juce::File (HALVANE_ALGORITHM_FOLDER).findChildFiles (juce::File::findFiles, false, "*.xml");
    // A wrong or empty folder would give no files, and the loop below would then pass without
    // comparing anything.
    EXPECT_GE (files.size(), 24);
    for (const auto& file : files)
    {
        const auto wide = sweep (file, true), plain = sweep (file, false);
        // The lengths must agree before memcmp, which reads as many floats from the second vector
        // as the first one holds.
        ASSERT_EQ (wide.size(), plain.size()) << file.getFileName();
        EXPECT_EQ (std::memcmp (wide.data(), plain.data(), sizeof (float) * wide.size()), 0) << file.getFileName();
    }
}

// A load builds the new network (reading, rings, mapping expressions) without the processor
// lock and only swaps it in under the lock, so a mode change keeps neither the audio thread nor
// host automation waiting. The prepared network plays exactly as a loaded one, also when the
// rate changed between preparing and playing it.
TEST (AlgorithmicReverbConfig, NetworksArePreparedWithoutTheLockAndPlayAsLoadedOnes)
{
    const auto description = parse (R"(<Algorithm><Node type="Group" routing="Series">
        <Node type="Delay"><V name="delayLengthMS" value="31"/><V name="feedbackGain" value="0.7"/>
          <V name="lfoDepthMS" value="0.4"/></Node>
        <Node type="Group" routing="Parallel"><V name="feedbackGain" value="0.5"/>
          <Node type="Delay"><V name="delayLengthMS" value="47.3"/></Node>
          <Node type="Delay" delayChannel="Left"><V name="delayLengthMS" value="12"/></Node></Node>
        </Node></Algorithm>)");
    const auto input = effects_test::noise (4096);

    // The second pair changes the rate after preparing. The 31 ms delay is 1488 samples at 48000
    // Hz but 1367.1 at 44100 Hz, so lengths worked out while preparing cannot simply be kept.
    for (const auto& [preparedRate, playedRate] : { std::pair { 48000.0, 48000.0 }, std::pair { 48000.0, 44100.0 } })
    {
        reverb_test::ReverbOwner owner;
        AlgorithmicReverb reverb;
        reverb.setOwner (&owner, true);
        reverb.prepareToPlay (preparedRate, 256);

        std::unique_ptr<AlgorithmicReverb::PreparedNetwork> prepared;
        {
            const juce::ScopedLock heldByAnotherThread (owner.getProcessorLock());
            // Preparing has to run on another thread: the lock is re-entrant, so the thread that
            // holds it could take it again and the test would notice nothing.
            auto preparing = std::async (std::launch::async, [&] { return reverb.prepareConfig (*description); });
            ASSERT_EQ (preparing.wait_for (std::chrono::seconds (20)), std::future_status::ready)
                << "preparing waits for the processor lock";
            prepared = preparing.get();
        }

        reverb.prepareToPlay (playedRate, 256);
        // Both reverbs get their seed after prepareToPlay() and before the network goes in, so
        // that anything drawn at random is equal in both.
        reverb.setRandomSeed (3);
        reverb.loadPrepared (std::move (prepared));

        // Needs no owner, since the description has no mappers.
        AlgorithmicReverb expected;
        expected.prepareToPlay (playedRate, 256);
        expected.setRandomSeed (3);
        expected.loadConfig (*description);

        ASSERT_EQ (reverb.getNumNodes(), 5);
        const auto output = reverb_test::process (reverb, input, 256);
        const auto wanted = reverb_test::process (expected, input, 256);
        // Two silent outputs would also be equal, so the reference must first be shown to make
        // sound.
        ASSERT_GT (wanted.getMagnitude (0, 4096), 0.01f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (output.getSample (c, i), wanted.getSample (c, i)) << playedRate << " Hz, channel " << c << ", sample " << i;
        reverb.setOwner (nullptr, true);
    }
}

// The mappers of a prepared network follow their sources but write nothing until it plays; then
// they take the sources' values at once, and the replaced network's mappers write no more.
TEST (AlgorithmicReverbConfig, MappersOfAPreparedNetworkWriteOnlyOnceItPlays)
{
    reverb_test::ReverbOwner owner;
    auto reverb = loaded (R"(<Algorithm><Node type="Group"><Node type="Delay">
          <V name="feedbackGain" value="0.9"><ConfigurableParamMapper sourceId="reverbColor" min="0" max="1"/></V>
        </Node></Node></Algorithm>)", 48000.0, 256, &owner);
    // Built while the first network is playing; both hold a mapper on the same source but for
    // different fields, so it shows which of the two is writing.
    auto prepared = reverb->prepareConfig (*parse (R"(<Algorithm><Node type="Group"><Node type="Delay">
          <V name="inputGain"><ConfigurableParamMapper sourceId="reverbColor" min="0" max="0.5"/></V>
        </Node></Node></Algorithm>)"));

    owner.set ("reverbColor", 1.0f);
    EXPECT_EQ (reverb->getNodeParameter (1, Field::feedbackGain), 1.0f) << "the playing network follows";
    // 1 is the default inputGain of the playing node. A write from the waiting mapper would have
    // made it 0.5.
    EXPECT_EQ (reverb->getNodeParameter (1, Field::inputGain), 1.0f) << "the prepared network's mapper writes nothing";

    reverb->loadPrepared (std::move (prepared));
    EXPECT_FLOAT_EQ (reverb->getNodeParameter (1, Field::inputGain), 0.5f) << "the top of the mapper's window";
    // The new network sets no feedbackGain, so the field is at its default 0; nothing carries over
    // from the replaced node at the same index.
    EXPECT_EQ (reverb->getNodeParameter (1, Field::feedbackGain), 0.0f);

    owner.set ("reverbColor", -1.0f);
    EXPECT_FLOAT_EQ (reverb->getNodeParameter (1, Field::inputGain), 0.0f);
    EXPECT_EQ (reverb->getNodeParameter (1, Field::feedbackGain), 0.0f) << "the replaced mapping is gone";

    reverb->loadPrepared (nullptr);
    EXPECT_EQ (reverb->getNumNodes(), 2) << "no network changes nothing";
    reverb->setOwner (nullptr, true);
}

TEST (AlgorithmicReverbConfig, NodeChangesRampOrApplyAtOnce)
{
    auto reverb = loaded (R"(<Algorithm><Node type="Group" routing="Series">
        <Node type="Filter"/></Node></Algorithm>)", 48000.0, 64);
    const auto silence = reverb_test::silence (64);

    reverb->setNodeParameter (0, Field::inputGain, 0.0f);
    EXPECT_EQ (reverb->getNumPendingRamps(), 1);
    EXPECT_EQ (reverb->getNode (0).inputGain, 1.0f);
    reverb_test::process (*reverb, silence, 64);
    // One block of 64 samples moves the gain only part of the way from 1 to 0, which shows that
    // the change is spread over more than a block.
    const auto halfway = reverb->getNode (0).inputGain;
    EXPECT_GT (halfway, 0.9f);
    EXPECT_LT (halfway, 1.0f);

    // Setting the value the ramp has reached ends the ramp there.
    reverb->setNodeParameter (0, Field::inputGain, halfway);
    EXPECT_EQ (reverb->getNumPendingRamps(), 0);
    reverb_test::process (*reverb, silence, 64);
    // A ramp that had only been hidden from the count would keep moving the gain towards 0 during
    // this block.
    EXPECT_EQ (reverb->getNode (0).inputGain, halfway);

    // Filter settings apply at once, never through a ramp.
    reverb->setNodeParameter (1, Field::filterNodeCutoff, 300.0f);
    EXPECT_EQ (reverb->getNumPendingRamps(), 0);
    EXPECT_EQ (reverb->getNode (1).filterNodeCutoff, 300.0f);

    // Without smoothing every change applies at once.
    effects_test::set (reverb->getSmoothingTimeParameter(), 0.0f);
    EXPECT_EQ (reverb->getSmoothingSamples(), 0);
    reverb->setNodeParameter (0, Field::outputGain, 0.5f);
    EXPECT_EQ (reverb->getNode (0).outputGain, 0.5f);
    EXPECT_EQ (reverb->getNumPendingRamps(), 0);

    // Node indices outside the network are ignored.
    reverb->setNodeParameter (9, Field::outputGain, 0.5f);
    reverb->setNodeParameter (-1, Field::outputGain, 0.5f);
    // Reading a node that does not exist gives 0, and asking for its mapper gives null, so callers
    // with an unchecked index must test the pointer.
    EXPECT_EQ (reverb->getNodeParameter (9, Field::outputGain), 0.0f);
    EXPECT_EQ (reverb->getOrCreateMapper (9, Field::outputGain), nullptr);
}

TEST (AlgorithmicReverbConfig, ListenersHearLoadsAndEveryNodeChange)
{
    struct Recorder : AlgorithmicReverb::Listener
    {
        void configurationAboutToLoad() override { events += "about "; }
        void configurationLoaded() override { events += "loaded "; }
        void networkChanged() override { events += "changed "; }
        std::string events;
    } recorder;

    AlgorithmicReverb reverb;
    reverb.addListener (&recorder);
    reverb.loadConfig (*parse ("<Algorithm><Node type='Group'/></Algorithm>"));
    // The calls arrive during loadConfig() itself, in this order, so the string can be checked
    // straight away. Loading works here without an earlier prepareToPlay().
    EXPECT_EQ (recorder.events, "about loaded changed ");

    recorder.events.clear();
    reverb.setNodeParameter (0, Field::outputGain, 1.0f);
    reverb.setNodeParameter (0, Field::outputGain, 0.5f);
    // Each write is reported separately; two writes to the same field are not merged into one
    // call.
    EXPECT_EQ (recorder.events, "changed changed ");
    reverb.removeListener (&recorder);
}

// Descriptions written by hand can be wrong in every way; each loads into a network that runs
// and gives finite, bounded output, and the next good description loads as usual.
TEST (AlgorithmicReverbConfig, MalformedDescriptionsLoadIntoAWorkingNetwork)
{
    // Adjacent string literals join into one, so a comma and not a line end closes a description.
    // Dropping a comma would merge two cases into one text with two root elements. 1e39 is too
    // large for a float but is still a finite number when read as a double.
    const char* descriptions[] = {
        "<Algorithm/>",
        "<Algorithm><Node type=''/></Algorithm>",
        "<Algorithm><Other/><Node type='Group' routing='Series'><Node type='Bogus'/><Node type='9'/></Node></Algorithm>",
        "<Algorithm><Node type='Group'><Node type='Filter' filterNodeType='12'><Node type='Group'/></Node></Node></Algorithm>",
        "<Algorithm><Node type='Group' routing='7' filterType='9'><V name='feedbackGain' value='1e9'/>"
        "<Node type='Delay' delayChannel='4' lfoShape='8'><V name='lfoDepthMS' value='1e9'/></Node></Node></Algorithm>",
        "<Algorithm><Node type='Delay' lfoShape='Sine'><V name='delayLengthMS' value='1e39'/>"
        "<V name='lfoPeriodMS' value='0'/><V name='lfoDepthMS' value='1e30'/></Node></Algorithm>",
        "<Algorithm><Node type='Delay' lfoShape='RandomLinear'><V name='lfoPeriodMS' value='-1'/>"
        "<V name='lfoDepthMS' value='5'/><V name='delayLengthMS' value='-100'/></Node></Algorithm>",
        "<Algorithm><Node type='Group' filterType='DampingLPF'><V name='lpfCutoff' value='-5'/><V name='feedbackGain' value='0.9'/>"
        "<Node type='Delay' filterType='DampingHPF'><V name='feedbackGain' value='-1e6'/><V name='lpfCutoff' value='1e12'/></Node>"
        "</Node></Algorithm>",
        "<Algorithm><Node type='Filter'><V name='filterNodeCutoff' value='1e9'/><V name='filterNodeQ' value='-3'/>"
        "<V name='filterNodeSlope' value='-60'/><V name='filterNodeGain' value='400'/></Node></Algorithm>",
        "<Algorithm><Node type='Group'><V name='inputGain'><ConfigurableParamMapper sourceId='1/0 +' min='x' max=''/></V>"
        "</Node></Algorithm>",
    };

    const auto input = effects_test::noise (8192);
    for (const auto* xml : descriptions)
    {
        auto reverb = loaded (xml, 44100.0, 512);
        const auto output = reverb_test::process (*reverb, input, 512);
        EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 1000.0f)) << xml;

        // A description without a node gives the default mid delay of 100 ms, so an impulse of 1
        // in both channels returns as 1 at sample 4411. Noise left over from the previous network
        // would change that value.
        reverb->loadConfig (*parse ("<Algorithm/>"));
        const auto delayed = reverb_test::process (*reverb, effects_test::impulse (4500), 512);
        EXPECT_FLOAT_EQ (delayed.getSample (0, 4411), 1.0f) << "after " << xml;
    }
}
