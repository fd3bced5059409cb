/*
 * Checks how loadFromXml turns configuration elements into parameter values, mappers and settings
 * of child processors. Each test builds its own nodes, loads short documents through the xml
 * helper and reads the parameters back. Where mappers are involved, a MappingTestOwner supplies
 * the named source values, and changing one of them must move the mapped parameter. Those tests
 * finish by pumping the message queue.
 */
#include <gtest/gtest.h>

#include "dsp/core/Graph.h"
#include "dsp/core/Parameters.h"
#include "dsp/core/SimpleNodes.h"
#include "support/TestHelpers.h"
#include "MappingTestOwner.h"

using namespace lyfx;
using testing_support::MappingTestOwner;
using testing_support::normalised;

namespace
{
/** A node with one parameter of every kind that configurations set. */
class ConfigurableNode : public Processor
{
public:
    // The order of adding matters, because the tests ask for mappers by parameter index: 0 is the
    // gain and 1 the cutoff. addParameter takes ownership, so the member pointers are valid only
    // as long as the node.
    ConfigurableNode() : Processor (1, 1)
    {
        // The upper limit 10^1.2 is a factor of about 15.85, or +24 dB; the default of 1 is 0 dB.
        addParameter ((gain = makeGainParameter ("gain", "Gain", 0.0f, std::pow (10.0f, 1.2f), 1.0f).release()));
        addParameter ((cutoff = makeFrequencyParameter ("cutoff", "Cutoff", 20.0f, 20000.0f, 1000.0f).release()));
        // The default is index 1, not 0, so a fallback to the first choice can be told from a
        // parameter that was left alone.
        addParameter ((shape = new juce::AudioParameterChoice (juce::ParameterID { "shape", 1 }, "Shape", { "Soft", "Hard", "Fold" }, 1)));
        addParameter ((enabled = new juce::AudioParameterBool (juce::ParameterID { "enabled", 1 }, "Enabled", true)));
        addParameter ((steps = new juce::AudioParameterInt (juce::ParameterID { "steps", 1 }, "Steps", 1, 8, 4)));
    }

    void prepareToPlay (double, int) override {}
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    juce::AudioParameterFloat* gain;
    juce::AudioParameterFloat* cutoff;
    juce::AudioParameterChoice* shape;
    juce::AudioParameterBool* enabled;
    juce::AudioParameterInt* steps;
};

/** Counts what a processor reports to its listeners. */
struct ProcessorEvents : public Processor::Listener
{
    void mappersChanged() override { ++mappers; }
    void configurationLoaded() override { ++loaded; }
    int mappers = 0, loaded = 0;
};

// Parses text that must be well formed: parseXML returns null on an error, and the callers
// dereference the result straight away. Faulty input in these tests therefore means odd attribute
// values, not broken XML.
std::unique_ptr<juce::XmlElement> xml (const juce::String& text)
{
    auto e = juce::parseXML (text);
    jassert (e != nullptr);
    return e;
}

// The gain text for silence, which the tests expect to be read as a factor of 0.
const juce::String minusInfinity = "-" + infinitySign;
} // namespace

//==============================================================================
TEST (ConfigurationXml, ValuesAreReadAsDisplayText)
{
    ConfigurableNode node;
    ProcessorEvents events;
    node.addListener (&events);

    node.loadFromXml (*xml (R"xml(<Processor name="node">
        <Parameter id="gain" value=")xml" + minusInfinity + R"xml("/>
        <Parameter id="cutoff" value="1.7k"/>
        <Parameter id="shape" value="Fold"/>
        <Parameter id="enabled" value="Off"/>
        <Parameter id="steps" value="6"/>
        <Parameter id="gain" value="+6 dB"/>
    </Processor>)xml"));

    // Were the last element to win, +6 dB would give about 2.0 here.
    EXPECT_EQ (node.gain->get(), 0.0f) << "the first element of an ID counts";
    EXPECT_NEAR (node.cutoff->get(), 1700.0f, 0.5f);
    EXPECT_EQ (node.shape->getIndex(), 2);
    EXPECT_FALSE (node.enabled->get());
    EXPECT_EQ (node.steps->get(), 6);
    // One notification covers the whole load, not one for each parameter set; with no mapper made
    // or removed, the other count stays at 0.
    EXPECT_EQ (events.loaded, 1);
    EXPECT_EQ (events.mappers, 0);

    // Without "value" the parameter takes the parse of empty text: 0 dB for a gain.
    node.loadFromXml (*xml (R"xml(<P><Parameter id="gain"/></P>)xml"));
    // The load before left the gain at 0, so reading 1 shows that the parameter was written and
    // not skipped.
    EXPECT_FLOAT_EQ (node.gain->get(), 1.0f);
    node.removeListener (&events);
}

TEST (ConfigurationXml, FilteredParametersAreLeftAlone)
{
    ConfigurableNode node;
    node.loadFromXml (*xml (R"xml(<P><Parameter id="steps" value="2"/><Parameter id="enabled" value="Off"/></P>)xml"),
                      [&] (juce::AudioProcessorParameter* p) { return p != node.steps; });
    // The filter returned false for this parameter, so it keeps its default of 4 and the 2 in the
    // document is ignored.
    EXPECT_EQ (node.steps->get(), 4);
    EXPECT_FALSE (node.enabled->get());
}

TEST (ConfigurationXml, MapperElementsBindAndValuesUnbind)
{
    MappingTestOwner owner { "reverbDepth", "reverbColor" };
    ConfigurableNode node;
    node.setOwner (&owner, true);
    ProcessorEvents events;
    node.addListener (&events);

    // Set before loading, so that the update made during the load already has a source value of
    // 0.5 to work with.
    owner.set ("reverbDepth", 0.5f);
    // The first parameter has both a value and mapper elements; the mapper wins, and the 100 is
    // not what the cutoff ends up with.
    node.loadFromXml (*xml (R"xml(<P>
        <Parameter id="cutoff" value="100">
            <ConfigurableParamMapper sourceId="reverbDepth" min="100" max="10.0k" skew="2"/>
            <ConfigurableParamMapper sourceId="reverbColor" min="20" max="20"/>
        </Parameter>
    </P>)xml"));

    auto* mapper = node.getMapper (1);
    ASSERT_NE (mapper, nullptr);
    EXPECT_EQ (mapper->getExpressionText(), "reverbDepth") << "the first mapper element counts";
    EXPECT_EQ (events.mappers, 1);
    // The limits are converted to positions in the cutoff's range, and the source, squared by the
    // skew of 2, moves between those positions rather than between frequencies. A depth of 0.5
    // goes 0.25 of the way and 0.8 goes 0.64.
    const auto expected = [&] (float depth)
    {
        const auto& range = node.cutoff->getNormalisableRange();
        const auto lo = range.convertTo0to1 (100.0f), hi = range.convertTo0to1 (10000.0f);
        return range.convertFrom0to1 (lo + (hi - lo) * depth * depth);
    };
    EXPECT_NEAR (node.cutoff->get(), expected (0.5f), 0.5f) << "loaded with an immediate update";

    owner.set ("reverbDepth", 0.8f);
    EXPECT_NEAR (node.cutoff->get(), expected (0.8f), 0.5f);

    // Loading again reuses the mapper; a value then removes it.
    node.loadFromXml (*xml (R"xml(<P><Parameter id="cutoff"><ConfigurableParamMapper sourceId="reverbColor"/></Parameter></P>)xml"));
    EXPECT_EQ (node.getMapper (1), mapper);
    node.loadFromXml (*xml (R"xml(<P><Parameter id="cutoff" value="440"/></P>)xml"));
    EXPECT_EQ (node.getMapper (1), nullptr);
    // Creating the mapper counted once; the reload that reused it and the removal add only one
    // more between them.
    EXPECT_EQ (events.mappers, 2);
    // With the mapper gone, a change of its former source must not move the cutoff away from 440.
    owner.set ("reverbColor", 1.0f);
    EXPECT_NEAR (node.cutoff->get(), 440.0f, 0.5f);

    node.removeListener (&events);
    testing_support::pumpMessages (5);
}

TEST (ConfigurationXml, ChildrenAreConfiguredByIndexOnlyWithNumChildren)
{
    Graph graph;
    Gain* gains[3];
    // The graph owns the nodes, and the order of adding gives them the child indices 0, 1 and 2.
    for (auto*& g : gains)
        g = graph.addProcessor (std::make_unique<Gain>());

    const auto childXml = [] (const char* index, const char* value)
    {
        return juce::String ("<Processor childIndex=\"") + index + "\"><Parameter id=\"gain\" value=\"" + value + "\"/></Processor>";
    };

    graph.loadFromXml (*xml ("<Graph>" + childXml ("0", "-6") + "</Graph>"));
    EXPECT_FLOAT_EQ (gains[0]->getGainParam().get(), 1.0f) << "no numChildren: children are ignored";

    graph.loadFromXml (*xml (R"xml(<Graph numChildren="">
        <Parameter id="fadeTime" value="50"/>)xml" + childXml ("0", "-6") + childXml ("2", minusInfinity.toRawUTF8()) + "</Graph>"));
    // -6 dB is 10^(-6/20), about 0.501. Child 1 has no element and keeps its default, while the
    // graph's own fade time is set by the same load.
    EXPECT_NEAR (gains[0]->getGainParam().get(), std::pow (10.0f, -0.3f), 1.0e-5f);
    EXPECT_FLOAT_EQ (gains[1]->getGainParam().get(), 1.0f);
    EXPECT_EQ (gains[2]->getGainParam().get(), 0.0f);
    EXPECT_FLOAT_EQ (graph.getFadeTimeParam().get(), 50.0f);

    // Indices that are missing, malformed or out of range configure nothing.
    for (const auto* index : { "", "-1", "3", "abc", "1.5", "1x", "99999999999" })
    {
        // +12 dB would be a factor of about 3.98. The gains stand at about 0.501, 1 and 0, so a
        // value below 2 shows that the element reached none of them.
        graph.loadFromXml (*xml ("<Graph numChildren=\"3\">" + childXml (index, "+12") + "</Graph>"));
        for (auto* g : gains)
            EXPECT_LT (g->getGainParam().get(), 2.0f) << "childIndex \"" << index << "\"";
    }
    graph.loadFromXml (*xml (R"xml(<Graph numChildren="3"><Processor><Parameter id="gain" value="+12"/></Processor></Graph>)xml"));
    EXPECT_LT (gains[0]->getGainParam().get(), 2.0f) << "no childIndex";

    // Nested graphs are configured recursively.
    auto* inner = graph.addProcessor (std::make_unique<Graph>());
    auto* deep = inner->addProcessor (std::make_unique<Gain>());
    // The inner graph was added fourth, hence childIndex 3. It carries a numChildren of its own,
    // because children are configured only where their parent element has that attribute.
    graph.loadFromXml (*xml (R"xml(<G numChildren="4"><Processor childIndex="3" numChildren="1">)xml" + childXml ("0", "+3") + "</Processor></G>"));
    EXPECT_NEAR (deep->getGainParam().get(), std::pow (10.0f, 3.0f / 20.0f), 1.0e-5f);
}

TEST (ConfigurationXml, MalformedInputGivesDefinedResults)
{
    // One row of the table: the text reported on failure, the elements to load into a new node,
    // and the check of the result.
    struct Case
    {
        const char* what;
        juce::String parameters;
        std::function<void (ConfigurableNode&)> check;
    };

    // Compares every parameter with its constructor default, and confirms that the gain received
    // no mapper.
    const auto defaults = [] (ConfigurableNode& n)
    {
        EXPECT_FLOAT_EQ (n.gain->get(), 1.0f);
        EXPECT_NEAR (n.cutoff->get(), 1000.0f, 0.01f);
        EXPECT_EQ (n.shape->getIndex(), 1);
        EXPECT_TRUE (n.enabled->get());
        EXPECT_EQ (n.steps->get(), 4);
        EXPECT_EQ (n.getMapper (0), nullptr);
    };

    // Unreadable text does not have one common result; it depends on the kind of parameter. For
    // the cutoff, "nan" changes nothing while "abc" clamps to 20. Out-of-range numbers clamp too:
    // +40 dB is a factor of 100 and ends at about 15.85. Names are matched by case, so neither the
    // attribute "ID" nor the id "Gain" finds the parameter.
    const Case cases[] = {
        { "gain text without a number reads as 0 dB", R"xml(<Parameter id="gain" value="loud"/>)xml",
          [] (ConfigurableNode& n) { EXPECT_FLOAT_EQ (n.gain->get(), 1.0f); } },
        { "gain beyond the range clamps", R"xml(<Parameter id="gain" value="+40 dB"/>)xml",
          [] (ConfigurableNode& n) { EXPECT_NEAR (n.gain->get(), std::pow (10.0f, 1.2f), 1.0e-4f); } },
        { "not-a-number gain text reads as silence", R"xml(<Parameter id="gain" value="nan"/>)xml",
          [] (ConfigurableNode& n) { EXPECT_EQ (n.gain->get(), 0.0f); } },
        { "not-a-number frequency text leaves the parameter alone", R"xml(<Parameter id="cutoff" value="nan"/>)xml", defaults },
        { "frequency text without a number clamps to the bottom", R"xml(<Parameter id="cutoff" value="abc"/>)xml",
          [] (ConfigurableNode& n) { EXPECT_NEAR (n.cutoff->get(), 20.0f, 0.01f); } },
        { "frequency below the range clamps", R"xml(<Parameter id="cutoff" value="-5k"/>)xml",
          [] (ConfigurableNode& n) { EXPECT_NEAR (n.cutoff->get(), 20.0f, 0.01f); } },
        { "an unknown choice text selects the first choice", R"xml(<Parameter id="shape" value="Medium"/>)xml",
          [] (ConfigurableNode& n) { EXPECT_EQ (n.shape->getIndex(), 0); } },
        { "an unknown switch text is off", R"xml(<Parameter id="enabled" value="maybe"/>)xml",
          [] (ConfigurableNode& n) { EXPECT_FALSE (n.enabled->get()); } },
        { "an integer beyond the range clamps", R"xml(<Parameter id="steps" value="99"/>)xml",
          [] (ConfigurableNode& n) { EXPECT_EQ (n.steps->get(), 8); } },
        { "elements without id are ignored", R"xml(<Parameter value="-inf"/><Parameter ID="gain" value="-inf"/>)xml", defaults },
        { "unknown ids are ignored", R"xml(<Parameter id="Gain" value="-inf"/><Parameter id="" value="1"/>)xml", defaults },
        { "a mapper naming no source is kept without expression", R"xml(<Parameter id="gain"><ConfigurableParamMapper sourceId="nothing"/></Parameter>)xml",
          [] (ConfigurableNode& n) {
              // A failed ASSERT leaves only this lambda, which is enough to keep the next line
              // from dereferencing null.
              ASSERT_NE (n.getMapper (0), nullptr);
              EXPECT_FALSE (n.getMapper (0)->hasExpression());
              EXPECT_FLOAT_EQ (n.gain->get(), 1.0f);
          } },
        { "an unparsable expression is refused", R"xml(<Parameter id="gain"><ConfigurableParamMapper sourceId="depth *" min="-inf"/></Parameter>)xml",
          [] (ConfigurableNode& n) { EXPECT_FALSE (n.getMapper (0)->hasExpression()); } },
        { "malformed mapper numbers stay inside the target's range",
          R"xml(<Parameter id="gain"><ConfigurableParamMapper sourceId="depth" min="nan" max="huge" skew="-3" symmetricSkew="perhaps"/></Parameter>)xml",
          [] (ConfigurableNode& n) {
              // Written as two comparisons so that a result that is not a number fails as well,
              // since both are then false.
              const auto v = normalised (*n.gain);
              EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << v;
          } },
        { "an empty configuration changes nothing", "", defaults },
    };

    // Declared outside the loop, so the owner outlives each node that is attached to it.
    MappingTestOwner owner { "depth" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ConfigurableNode node;
        node.setOwner (&owner, true);
        // Every case also carries a child element, although this node adds no children; it must be
        // passed over without affecting the parameters.
        node.loadFromXml (*xml ("<Processor numChildren=\"2\">" + c.parameters + "<Processor childIndex=\"0\"/></Processor>"));
        c.check (node);
        // Moves the source after the check, so that mappers left by malformed input also go
        // through updates, and returns it to 0 for the next case.
        owner.set ("depth", 0.7f);
        owner.set ("depth", 0.0f);
    }
    testing_support::pumpMessages (5);
}

TEST (ConfigurationXml, ProcessorParameterDrivesANodeInsideAGraphEndToEnd)
{
    MappingTestOwner owner { "reverbDepth", "paramBlend" };
    Graph root;
    auto* sub = root.addProcessor (std::make_unique<Graph>());
    auto* input = sub->addProcessor (std::make_unique<Gain>());
    auto* output = sub->addProcessor (std::make_unique<Gain> (true));
    // Both gains sit in series inside the inner graph. The first stays at its default of 1, so the
    // level at the root's output is the second one's gain alone.
    sub->connectChain ({ sub->getInputNodeId(), input, output, sub->getOutputNodeId() });
    root.connectChain ({ root.getInputNodeId(), sub, root.getOutputNodeId() });
    root.setOwner (&owner, true);
    // At 48000 Hz a block of 480 samples lasts 10 ms, the length of the gain ramp.
    root.prepareToPlay (48000.0, 480);

    // A sourceId may hold a whole expression: the depth passes only while the blend is above 0.5,
    // otherwise the source is 0 and the gain sits at its minimum, silence.
    root.loadFromXml (*xml (R"xml(<Graph numChildren="1">
        <Processor childIndex="0" numChildren="2">
            <Processor childIndex="1">
                <Parameter id="bypass" value="Off"/>
                <Parameter id="gain">
                    <ConfigurableParamMapper sourceId="if(gt(paramBlend, 0.5), reverbDepth, 0)" min="-inf" max="0 dB"/>
                </Parameter>
            </Processor>
        </Processor>
    </Graph>)xml"));

    ASSERT_NE (output->getMapper (1), nullptr);
    EXPECT_EQ (output->getGainParam().get(), 0.0f) << "blend at 0 selects the constant 0";

    owner.set ("reverbDepth", 0.5f);
    owner.set ("paramBlend", 0.75f);
    const auto& range = output->getGainParam().getNormalisableRange();
    // A blend of 0.75 selects the depth of 0.5. Silence is position 0 of the range, so the gain
    // lies halfway between there and the position of 0 dB, measured in the range and not as a
    // factor.
    const auto expectedGain = range.convertFrom0to1 (0.5f * range.convertTo0to1 (1.0f));
    EXPECT_NEAR (output->getGainParam().get(), expectedGain, 1.0e-5f);

    // The audio follows through the whole tree once the 10 ms ramp has run.
    juce::MidiBuffer midi;
    auto buffer = testing_support::makeBuffer (2, 480, [] (int, int) { return 1.0f; });
    {
        const juce::ScopedLock lock (owner.getProcessorLock());
        root.processBlock (buffer, midi);
    }
    // Processing overwrote the buffer, so it is filled with ones again; each output sample then
    // equals the gain applied to it.
    buffer = testing_support::makeBuffer (2, 480, [] (int, int) { return 1.0f; });
    {
        const juce::ScopedLock lock (owner.getProcessorLock());
        root.processBlock (buffer, midi);
    }
    EXPECT_NEAR (buffer.getSample (0, 479), expectedGain, 1.0e-5f);
    // The first sample of the second block already has the final gain, so the ramp ended within
    // the first block, and in the other channel too.
    EXPECT_NEAR (buffer.getSample (1, 0), expectedGain, 1.0e-5f);

    testing_support::pumpMessages (5);
}
