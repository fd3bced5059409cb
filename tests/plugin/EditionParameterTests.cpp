/*
 * Checks the plugin's host parameters and what they do inside the processor. The first tests
 * compare each parameter with a table and try its range and text conversions; the later ones
 * change parameters through set(), in plain units, and read the results from the graph nodes, the
 * root graph's connections, the tempo unit, the preset filters and the tail length. Some effects
 * are not read at once: a test calls settle() after a routing or enable change and pumpMessages()
 * where the result arrives on the message thread. Settings stay in force within a test, so the
 * order of its steps matters.
 */
#include "EditionTestSupport.h"

#include "dsp/core/Parameters.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
/** What a host sees of one parameter. */
struct ParameterRow
{
    const char* id;
    const char* name;
    // The end is the last index and not the number of choices: 0 to 23 means 24 modes.
    float start, end; // plain range (choices and switches: 0 .. steps)
    // Without the unit, which the host gets separately as the label.
    const char* defaultText;
    const char* label;
};

// Index order is creation order. Texts as juce::AudioProcessorParameter::getText gives them.
const ParameterRow parameterTable[] = {
    { "globalEnable", "Global Enable", 0, 1, "On", "" },
    { "input_gain", "Input Gain", 0, 3.9810717f, "0.00", "dB" },
    { "output_gain", "Output Gain", 0, 3.9810717f, "0.00", "dB" },
    { "paramGlobalMix", "Global Mix", 0, 1, "100", "%" },
    { "paramGlobalMixLock", "Global Mix Lock", 0, 1, "Off", "" },
    { "paramReverbEnable", "Reverb Enable", 0, 1, "On", "" },
    { "paramDelayEnable", "Delay Enable", 0, 1, "On", "" },
    { "paramRoutingMode", "Routing Mode", 0, 2, "Parallel", "" },
    { "paramBlend", "Reverb / Delay Blend", -1, 1, "0", "%" },
    { "reverbMode", "Reverb Mode", 0, 23, "Room", "" },
    { "reverbDecayTime", "Reverb Decay Time", 0.2f, 75, "4.00", "s" },
    { "reverbDepth", "Reverb Depth", 0, 1, "100", "%" },
    { "reverbPreDelay", "Reverb Pre-Delay", 0, 500, "20", "ms" },
    { "reverbPreDelaySync", "Reverb Pre-Delay Sync", 0, 1, "Off", "" },
    { "reverbMod", "Reverb Low Color", -1, 1, "0", "%" },
    { "reverbColor", "Reverb Hi Color", -1, 1, "0", "%" },
    { "delayMode", "Delay Mode", 0, 23, "Hi-Fi", "" },
    { "delayRateSync", "Delay Rate", 0, 13, "1/8", "note" },
    { "delayRateMS", "Delay Rate (ms mode)", 0, 2000, "500", "ms" },
    { "delayRateBPM", "Delay Rate Custom BPM", 10, 500, "120", "BPM" },
    { "delayRateType", "Delay Rate Type", 0, 2, "Host Sync", "" },
    { "delayFeedback", "Delay Feedback", 0, 1, "40", "%" },
    { "delayPingPong", "Delay Ping-Pong", 0, 1, "On", "" },
    { "delayLPFCutoff", "Delay LPF Cutoff", 20, 20000, "20.0k", "Hz" },
    { "delayHPFCutoff", "Delay HPF Cutoff", 20, 20000, "20", "Hz" },
    { "duckAmount", "Duck Amount", 0, 1, "0", "%" },
    { "duckShape", "Duck Shape", 0, 1, "40", "%" },
};

// Applies the parameter's own range including its skew, so 0.5 need not give the middle of the
// plain range.
float plainOf (juce::RangedAudioParameter& p, float normalised) { return p.convertFrom0to1 (normalised); }
} // namespace

TEST_F (EditionFixture, ParametersInIndexOrderWithNamesRangesDefaultsAndTexts)
{
    const auto& parameters = processor->getParameters();
    // Stops the test on a mismatch, since the loop below uses the parameter's index for the table
    // too.
    ASSERT_EQ (parameters.size(), (int) std::size (parameterTable));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = parameterTable[i];
        // The host list holds base class pointers; ID and range are only reachable through the
        // ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr) << i;
        SCOPED_TRACE (row.id);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        // The gain ranges are linear factors that end at 3.9810717, which is 10 ^ (12 / 20) or +12
        // dB.
        EXPECT_NEAR (p->getNormalisableRange().start, row.start, 1e-5);
        EXPECT_NEAR (p->getNormalisableRange().end, row.end, 1e-5);
        // getText() expects a normalised value, and getDefaultValue() returns one, so no
        // conversion belongs in between.
        EXPECT_EQ (p->getText (p->getDefaultValue(), 100), row.defaultText);
        EXPECT_EQ (p->getLabel(), row.label);
        // The mix lock is the one parameter that a host may not automate.
        EXPECT_EQ (p->isAutomatable(), juce::String (row.id) != "paramGlobalMixLock");
    }
}

TEST_F (EditionFixture, SkewedRangesAndTextsReadBack)
{
    auto& decay = *findParameter (*processor, "reverbDecayTime");
    // The skew puts the default of 4 s at 0.4 of the travel: (4 - 0.2) / 74.8 is 0.0508, and
    // 0.0508 ^ 0.3075 is 0.4. Half way then gives 0.5 ^ (1 / 0.3075) = 0.105 of the span, about
    // 8.05 s, where a linear range would give 37.6 s.
    EXPECT_NEAR (decay.getNormalisableRange().skew, 0.3074990f, 1e-6);
    EXPECT_NEAR (plainOf (decay, 0.4f), 4.0f, 1e-4);
    EXPECT_NEAR (plainOf (decay, 0.5f), 8.05f, 0.01);

    auto& preDelay = *findParameter (*processor, "reverbPreDelay");
    // Same scheme: the default of 20 ms is 0.04 of the range, and 0.04 ^ 0.44336 is 0.24.
    EXPECT_NEAR (preDelay.getNormalisableRange().skew, 0.4433586f, 1e-6);
    EXPECT_NEAR (plainOf (preDelay, 0.24f), 20.0f, 1e-3);
    EXPECT_NEAR (plainOf (preDelay, 0.5f), 104.7f, 0.05);

    auto& inputGain = *findParameter (*processor, "input_gain");
    // The middle of the knob is unity gain, 0 dB, although the plain range reaches almost 4.
    EXPECT_NEAR (plainOf (inputGain, 0.5f), 1.0f, 1e-5);
    EXPECT_EQ (inputGain.getText (1.0f, 100), "+12.00");
    EXPECT_EQ (inputGain.getText (0.0f, 100), "-" + lyfx::infinitySign);

    // Percent texts are typed back divided by 100; the blend reads -100 at its left end.
    auto& blend = *findParameter (*processor, "paramBlend");
    EXPECT_EQ (blend.getText (0.0f, 100), "-100");
    // getValueForText() returns a normalised value, so it is converted back before it is compared
    // with the plain 0.5.
    EXPECT_NEAR (blend.convertFrom0to1 (blend.getValueForText ("50")), 0.5f, 1e-6);

    const auto& names = processor->getDelayModule().getRateNames();
    const auto& values = processor->getDelayModule().getRateValues();
    const juce::StringArray expectedNames { "1/16t", "1/16", "1/16d", "1/8t", "1/8", "1/8d", "1/4t",
                                            "1/4", "1/4d", "1/2t", "1/2", "1/2d", "1/1", "2/1" };
    // Lengths in sixteenth notes: 1/4 is 4, a dotted note is 1.5 times its plain length (1/4d = 6)
    // and a triplet two thirds of it (1/8t = 2 * 2 / 3 = 1.333). The list is ordered by note name,
    // so values do not rise steadily: 1/16d (1.5) comes before 1/8t (1.333).
    const float expectedValues[] = { 0.6666667f, 1, 1.5f, 1.3333334f, 2, 3, 2.6666667f, 4, 6, 5.3333335f, 8, 12, 16, 32 };
    EXPECT_EQ (names, expectedNames);
    // The loop below indexes 14 values, so a shorter list must end the test here.
    ASSERT_EQ (values.size(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_FLOAT_EQ (values[i], expectedValues[i]) << names[i];
}

TEST_F (EditionFixture, ModuleParametersDriveTheirNodes)
{
    // The forward delay and the reverser are separate nodes with their own time parameters. One
    // host parameter has to reach both, or the two would play at different times.
    auto& delay = *processor->getDelayModule().getDelay();
    auto& reverser = *processor->getDelayModule().getReverser();

    set ("delayRateSync", 8); // 1/4d
    EXPECT_FLOAT_EQ (delay.getTimeParameters().delayTime->get(), 6.0f);
    EXPECT_FLOAT_EQ (reverser.getTimeParameters().delayTime->get(), 6.0f);

    // The host range starts at 0 ms, but each node has its own lower limit: 0.1 ms for the delay
    // and 1 ms for the reverser.
    set ("delayRateMS", 0.0f);
    EXPECT_NEAR (delay.getTimeParameters().delayTimeMS->get(), 0.1f, 1e-3);
    EXPECT_NEAR (reverser.getTimeParameters().delayTimeMS->get(), 1.0f, 1e-3);

    set ("delayRateType", 2);
    EXPECT_EQ (delay.getTimeParameters().delayTimeMode->getIndex(), 2);
    EXPECT_EQ (reverser.getTimeParameters().delayTimeMode->getIndex(), 2);
    // The custom tempo is handed on while type 2 is selected; the tempo test further down uses
    // type 1 to put it into effect.
    set ("delayRateBPM", 90.0f);
    EXPECT_NEAR (reverser.getTimeParameters().delayTimeBPM->get(), 90.0f, 1e-3);
    set ("delayPingPong", 0);
    EXPECT_FALSE (delay.getPingPongParameter().get());

    auto& lowPass = *processor->getDelayModule().getPostLowPass();
    auto& highPass = *processor->getDelayModule().getPostHighPass();
    EXPECT_TRUE (lowPass.getBypassParameter().get()); // 20 kHz: switched out
    EXPECT_TRUE (highPass.getBypassParameter().get()); // 20 Hz: switched out
    set ("delayLPFCutoff", 19998.9f); // just below the switch point (log ranges round-trip within 0.01 Hz)
    EXPECT_FALSE (lowPass.getBypassParameter().get());
    // Just above the 20 Hz end, where the high pass has to come in.
    set ("delayHPFCutoff", 20.11f);
    EXPECT_FALSE (highPass.getBypassParameter().get());

    // The cutoffs never cross: moving one past the other drags the other filter along at once,
    // and its host parameter on the message thread.
    auto& hpfParameter = *findParameter (*processor, "delayHPFCutoff");
    auto& lpfParameter = *findParameter (*processor, "delayLPFCutoff");
    set ("delayHPFCutoff", 2000.0f);
    // The low pass goes below the high pass at 2000 Hz, so the high pass has to follow down to 500
    // Hz.
    set ("delayLPFCutoff", 500.0f);
    EXPECT_NEAR (highPass.getCutoffParameter().get(), 500.0f, 0.5f);
    EXPECT_NEAR (lowPass.getCutoffParameter().get(), 500.0f, 0.5f);
    // The filter nodes were already right above; the host parameter of the dragged filter is only
    // correct once the messages have run.
    pumpMessages (10);
    EXPECT_NEAR (hpfParameter.convertFrom0to1 (hpfParameter.getValue()), 500.0f, 0.5f);
    // The same in the other direction: the low pass, now at 500 Hz, is pulled up to 8000 Hz.
    set ("delayHPFCutoff", 8000.0f);
    EXPECT_NEAR (lowPass.getCutoffParameter().get(), 8000.0f, 1.0f);
    pumpMessages (10);
    EXPECT_NEAR (lpfParameter.convertFrom0to1 (lpfParameter.getValue()), 8000.0f, 1.0f);
    // The parameter that was moved must keep its value. An update of the dragged one that came
    // back to it would show here.
    EXPECT_NEAR (hpfParameter.convertFrom0to1 (hpfParameter.getValue()), 8000.0f, 1.0f);

    EXPECT_NEAR (processor->getReverbModule().getPreDelay()->getDelayTimeParameter().get(), 20.0f, 1e-3);
    set ("reverbPreDelay", 500.0f);
    // The pre-delay node has to accept the full 500 ms of the host range without clamping it.
    EXPECT_NEAR (processor->getReverbModule().getPreDelay()->getDelayTimeParameter().get(), 500.0f, 1e-3);

    set ("input_gain", 3.9810717f);
    EXPECT_NEAR (processor->getInOutGain().getInputGainNode()->getGainParam().get(), 3.98107f, 1e-4);
    set ("output_gain", 0.0f);
    // The bottom of the gain range is compared exactly, because it must be true silence and not
    // just a very small factor.
    EXPECT_EQ (processor->getInOutGain().getOutputGainNode()->getGainParam().get(), 0.0f);
}

TEST_F (EditionFixture, GraphNodesCarryTheirNamesAndTags)
{
    std::map<juce::String, juce::String> tags;
    // A std::function, because the lambda calls itself for the children and needs a name it can
    // capture.
    std::function<void (lyfx::Processor&)> visit = [&] (lyfx::Processor& p)
    {
        // The map is keyed by name, so each node needs a name of its own to get its own entry.
        tags[p.getName()] = p.getTag();
        for (auto* child : p.getChildren())
            visit (*child);
    };
    visit (processor->getRootGraph());

    const std::pair<const char*, const char*> expected[] = {
        { "graph", "Global" }, { "inputGain", "Global" }, { "inputMeter", "Global" }, { "outputGain", "Global" },
        { "outputMeter", "Global" }, { "dryGain", "Global" }, { "wetGain", "Global" },
        { "routingGainReverbDelay", "Global" }, { "routingGainDelayReverb", "Global" }, { "routingGainParallel", "Global" },
        { "ReverbModule.graph", "Reverb" }, { "preDelay", "Reverb" }, { "convolutionGraph", "Reverb" }, { "convolution", "Reverb" },
        { "convolutionGain", "Reverb" }, { "algorithmicGraph", "Reverb" }, { "algorithmicReverb", "Reverb" },
        { "algorithmicGain", "Reverb" }, { "reverbToneFilter", "Reverb" }, { "reverbChorusDryWetMix", "Reverb" },
        { "reverbChorus", "Reverb" }, { "reverbGain", "Reverb" },
        { "DelayModule.graph", "Delay" }, { "delay", "Delay" }, { "delay.hpf", "Delay" }, { "delay.lpf", "Delay" },
        { "reverser", "Delay" }, { "forwardGain", "Delay" }, { "reverseGain", "Delay" }, { "delayFXGraph", "Delay" },
        { "delaySaturation", "Delay" }, { "delayPostLPF", "Delay" }, { "delayPostHPF", "Delay" }, { "delayEQBand[0]", "Delay" },
        { "delayEQBand[1]", "Delay" }, { "delayEQBand[2]", "Delay" }, { "delayChorus", "Delay" }, { "delayPhaser", "Delay" },
        { "downsampler", "Delay" }, { "widenerGraph", "Delay" }, { "widenerLevel", "Delay" }, { "widenerPitch1", "Delay" },
        { "widenerGain1", "Delay" }, { "widenerPitch2", "Delay" }, { "widenerGain2", "Delay" }, { "widenerLPF", "Delay" },
        { "delayGain", "Delay" }, { "DuckerModule.graph", "Ducker" }, { "duckCompressor", "Ducker" }, { "duckMeter", "Ducker" },
    };
    for (const auto& [name, tag] : expected)
    {
        // Has to come before the lookup: operator[] would insert a missing name with an empty tag
        // and so change the size checked at the end.
        ASSERT_EQ (tags.count (name), 1u) << name;
        EXPECT_EQ (tags[name], tag) << name;
    }
    // The loop finds names that are missing from the graph; this finds nodes that the table does
    // not list.
    EXPECT_EQ (tags.size(), std::size (expected));

    // Every node takes the processor lock.
    EXPECT_EQ (processor->getReverbModule().getConvolution()->getLock(), &processor->getProcessorLock());
    EXPECT_EQ (processor->getDuckerModule().getMeter()->getLock(), &processor->getProcessorLock());
}

namespace
{
/** The connections of the root graph as "source>destination(channel,channel)" texts. */
std::set<juce::String> rootConnections (PondraPluginProcessor& p)
{
    auto& inner = p.getRootGraph().getInnerGraph();
    std::set<juce::String> result;
    for (const auto& c : inner.getConnections())
    {
        // Channels are wired in pairs, so the even channel stands for both and a stereo connection
        // gives one text.
        if (c.source.channelIndex % 2 != 0)
            continue;
        const auto nameOf = [&] (juce::AudioProcessorGraph::NodeID id)
        {
            auto* node = inner.getNodeForId (id);
            // The graph's own input and output nodes are not lyfx processors, so the cast gives
            // null and they are told apart by ID.
            auto* processor = node != nullptr ? dynamic_cast<lyfx::Processor*> (node->getProcessor()) : nullptr;
            return processor != nullptr ? processor->getName() : (id == p.getRootGraph().getInputNodeId() ? juce::String ("in") : juce::String ("out"));
        };
        // Going into a set makes the result independent of the order in which the connections were
        // made.
        result.insert (nameOf (c.source.nodeID) + ">" + nameOf (c.destination.nodeID) + "(" + juce::String (c.source.channelIndex)
                       + "," + juce::String (c.destination.channelIndex) + ")");
    }
    return result;
}
} // namespace

TEST_F (EditionFixture, RoutingModesWireTheWetPath)
{
    // These connections exist in each routing. The ducker receives the wet signal on channel 0 and
    // up, and the metered input on channel 2 and up, so (0,2) is its key signal and not a mistyped
    // pair.
    const std::set<juce::String> fixed { "in>inputGain(0,0)", "inputGain>inputMeter(0,0)", "inputMeter>dryGain(0,0)",
                                         "dryGain>outputGain(0,0)", "DuckerModule.graph>wetGain(0,0)", "wetGain>outputGain(0,0)",
                                         "inputMeter>DuckerModule.graph(0,2)", "outputGain>outputMeter(0,0)", "outputMeter>out(0,0)" };
    // The index is the routing mode: 0 runs the reverb into the delay, 1 the delay into the
    // reverb, and 2 feeds both from the input and sums them.
    const std::vector<std::set<juce::String>> wetPaths {
        { "inputMeter>ReverbModule.graph(0,0)", "ReverbModule.graph>DelayModule.graph(0,0)",
          "DelayModule.graph>routingGainReverbDelay(0,0)", "routingGainReverbDelay>DuckerModule.graph(0,0)" },
        { "inputMeter>DelayModule.graph(0,0)", "DelayModule.graph>ReverbModule.graph(0,0)",
          "ReverbModule.graph>routingGainDelayReverb(0,0)", "routingGainDelayReverb>DuckerModule.graph(0,0)" },
        { "inputMeter>DelayModule.graph(0,0)", "DelayModule.graph>routingGainParallel(0,0)", "inputMeter>ReverbModule.graph(0,0)",
          "ReverbModule.graph>routingGainParallel(0,0)", "routingGainParallel>DuckerModule.graph(0,0)" },
    };

    // Mode 0 comes again at the end to prove that leaving the parallel routing also takes its
    // connections away.
    for (const auto mode : { 0, 1, 2, 0 })
    {
        set ("paramRoutingMode", (float) mode);
        settle();
        auto expected = fixed;
        expected.insert (wetPaths[(size_t) mode].begin(), wetPaths[(size_t) mode].end());
        // The whole set is compared, so a connection left over from the previous mode fails just
        // like a missing one.
        EXPECT_EQ (rootConnections (*processor), expected) << "routing " << mode;
        // Series routings hold the blend source at its centre; the parallel routing follows the parameter.
        set ("paramBlend", -1.0f);
        // The blend source is normalised: the parameter's -1 reads 0.0 in parallel, and the held
        // centre reads 0.5.
        EXPECT_FLOAT_EQ (processor->getBlendSource()->getValue(), mode == 2 ? 0.0f : 0.5f);
        // Back to the centre, so that the next mode starts from the same blend.
        set ("paramBlend", 0.0f);
    }
}

TEST_F (EditionFixture, EnablesMuteOrBypassTheModules)
{
    struct Row
    {
        int routing;
        bool reverbOn, delayOn;
        // Muting silences a module, bypassing lets its input through. The last flag stands for
        // both series routing gains, which are switched together although only one of them is
        // wired in at a time.
        bool reverbMuted, reverbBypassed, delayMuted, delayBypassed, seriesGainsBypassed;
    };
    // In parallel a disabled module is muted, since passing its input would add dry signal to the
    // wet path. The series gains are bypassed as soon as either module is off: their +6 dB only
    // makes up for two modules at -3 dB each.
    const Row rows[] = {
        { 2, true, true, false, false, false, false, false },
        { 2, true, false, false, false, true, false, true },
        { 2, false, true, true, false, false, false, true },
        { 0, true, false, false, false, false, true, true }, // a disabled module in a series chain passes its input
        { 1, false, true, false, true, false, false, true },
        { 0, false, false, true, false, true, false, true }, // both off: both muted, the wet path is silent
        { 1, true, true, false, false, false, false, false },
    };

    auto& reverbGraph = *processor->getReverbModule().getGraph();
    auto& delayGraph = *processor->getDelayModule().getGraph();
    for (const auto& row : rows)
    {
        // Each row sets all three parameters, as the state of the previous row is still in force.
        set ("paramRoutingMode", (float) row.routing);
        set ("paramReverbEnable", row.reverbOn ? 1.0f : 0.0f);
        set ("paramDelayEnable", row.delayOn ? 1.0f : 0.0f);
        settle();
        SCOPED_TRACE (juce::String (row.routing) + " " + juce::String ((int) row.reverbOn) + juce::String ((int) row.delayOn));
        EXPECT_EQ (reverbGraph.getMuteParam().get(), row.reverbMuted);
        EXPECT_EQ (reverbGraph.getBypassParam().get(), row.reverbBypassed);
        EXPECT_EQ (delayGraph.getMuteParam().get(), row.delayMuted);
        EXPECT_EQ (delayGraph.getBypassParam().get(), row.delayBypassed);
        EXPECT_EQ (processor->getRoutingGainReverbDelay()->getBypassParam()->get(), row.seriesGainsBypassed);
        EXPECT_EQ (processor->getRoutingGainDelayReverb()->getBypassParam()->get(), row.seriesGainsBypassed);
    }
}

TEST_F (EditionFixture, GlobalAndDuckerMappingsDriveTheirNodes)
{
    const auto gainOf = [] (lyfx::Gain* g) { return g->getGainParam().get(); };

    // Equal-power dry/wet.
    const std::tuple<float, float, float> mixRows[] = { { 0.0f, 1.0f, 0.0f }, { 0.5f, 0.70711f, 0.70711f }, { 1.0f, 0.0f, 1.0f } };
    // The squares of the two gains add up to 1, so the middle gives the square root of 0.5 for
    // both.
    for (const auto& [mix, dry, wet] : mixRows)
    {
        set ("paramGlobalMix", mix);
        EXPECT_NEAR (gainOf (processor->getDryGain()), dry, 2e-3) << mix;
        EXPECT_NEAR (gainOf (processor->getWetGain()), wet, 2e-3) << mix;
    }

    // Blend: an equal-power cross-fade of the two paths' own gains, each at its mode's level
    // (the level at which the path plays alone).
    auto* reverbGain = processor->getReverbModule().getReverbGain();
    auto* delayGain = processor->getDelayModule().getDelayGain();
    // The levels belong to the selected modes, so they are measured with each path alone and not
    // written down as numbers.
    set ("paramBlend", -1.0f);
    const auto reverbLevel = gainOf (reverbGain);
    set ("paramBlend", 1.0f);
    const auto delayLevel = gainOf (delayGain);
    // Guards the comparisons below: with a level near zero, they would pass within their tolerance
    // whatever the blend did.
    EXPECT_GT (reverbLevel, 0.25f);
    EXPECT_GT (delayLevel, 0.25f);
    // The blend maps to an angle from 0 to 90 degrees. At -0.5 it is a quarter of the way, 22.5
    // degrees, with cosine 0.92388 for the reverb and sine 0.38268 for the delay.
    const std::tuple<float, float, float> blendRows[] = { { -1.0f, 1.0f, 0.0f }, { -0.5f, 0.92388f, 0.38268f },
                                                          { 0.0f, 0.70711f, 0.70711f }, { 1.0f, 0.0f, 1.0f } };
    for (const auto& [b, reverb, delay] : blendRows)
    {
        set ("paramBlend", b);
        EXPECT_NEAR (gainOf (reverbGain), reverb * reverbLevel, 2e-3) << b;
        EXPECT_NEAR (gainOf (delayGain), delay * delayLevel, 2e-3) << b;
        // The cross-fade lies entirely in the two modules' gains; the summing gain must not scale
        // the signal a second time.
        EXPECT_NEAR (gainOf (processor->getRoutingGainParallel()), 1.0f, 1e-4) << b;
    }

    // The echo node's feedback f (at least -24 dB) also scales the input it writes; the forward
    // gain lifts the input by 1 / f, so the first echo keeps its level whatever the feedback.
    auto* forwardGain = processor->getDelayModule().getForwardGain();
    // The lower limit of -24 dB is 10 ^ (-24 / 20) = 0.0630957, so with the knob at 0 the forward
    // gain is about 15.85. Without that limit, 1 / f would have no finite value there.
    const std::tuple<float, float> feedbackRows[] = { { 1.0f, 1.0f }, { 0.5f, 0.5f }, { 0.0f, 0.0630957f } };
    for (const auto& [knob, f] : feedbackRows)
    {
        set ("delayFeedback", knob);
        EXPECT_NEAR (processor->getDelayModule().getDelay()->getFeedbackParameter().get(), f, 1e-4) << knob;
        EXPECT_NEAR (gainOf (forwardGain) * f, 1.0f, 2e-3) << knob;
    }

    // A series routing holds the blend in its middle (-3 dB each); its routing gain makes up +6 dB.
    set ("paramRoutingMode", 0);
    settle();
    // The blend parameter is still at 1 from the last row, which silences the reverb in parallel.
    // The 0.70711 found here shows that a series routing ignores it.
    EXPECT_NEAR (gainOf (reverbGain), 0.70711f * reverbLevel, 2e-3);
    // The signal passes both modules, so it is scaled by 0.70711 * 0.70711 = 0.5, and a factor of
    // 2 restores it.
    EXPECT_NEAR (gainOf (processor->getRoutingGainReverbDelay()), 2.0f, 2e-3);
    EXPECT_NEAR (gainOf (processor->getRoutingGainDelayReverb()), 2.0f, 2e-3);

    auto& compressor = *processor->getDuckerModule().getCompressor();
    // The amount is still at its default of 0, where the compressor is switched out altogether.
    EXPECT_TRUE (compressor.getOwnBypassParameter()->get());
    set ("duckAmount", 1.0f);
    EXPECT_FALSE (compressor.getOwnBypassParameter()->get());
    EXPECT_NEAR (compressor.getThresholdParameter().get(), -40.0f, 0.01);
    EXPECT_NEAR (compressor.getRatioParameter().get(), 20.0f, 0.01);
    set ("duckAmount", 0.25f);
    // The threshold does not follow the knob linearly: a quarter of the travel already gives half
    // of the full -40 dB, as a square root does, where a linear mapping would give -10 dB.
    EXPECT_NEAR (compressor.getThresholdParameter().get(), -20.0f, 0.01);
    // The shape moves the time constants and the knee: the release runs from 60 at one end to 1500
    // at the other.
    set ("duckShape", 0.0f);
    EXPECT_NEAR (compressor.getAttackParameter().get(), 1.0f, 0.01);
    EXPECT_NEAR (compressor.getReleaseParameter().get(), 60.0f, 0.05);
    set ("duckShape", 1.0f);
    EXPECT_NEAR (compressor.getReleaseParameter().get(), 1500.0f, 0.5);
    EXPECT_NEAR (compressor.getKneeParameter().get(), 12.0f, 0.01);
}

TEST_F (EditionFixture, TempoUnitAndTempoBroadcaster)
{
    // Change messages are delivered on the message thread, so the count only moves while messages
    // are pumped.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    processor->getTempoBroadcaster().addChangeListener (&counter);

    EXPECT_EQ (processor->tempoUnitMs(), 0.0f);
    set ("reverbPreDelaySync", 1);
    // The unit is a sixteenth of a beat: at 120 BPM a beat lasts 500 ms, and 500 / 16 is 31.25 ms.
    // It was 0 before the pre-delay sync was switched on.
    EXPECT_FLOAT_EQ (processor->tempoUnitMs(), 31.25f);

    const auto countAfter = [&] (double bpm)
    {
        playHead.position.setBpm (bpm);
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        juce::MidiBuffer midi;
        // Delivers what earlier steps left pending, so that the count started below belongs to
        // this one block.
        pumpMessages (20);
        counter.count = 0;
        // The new tempo is picked up from the play head during the block; setting the position
        // alone does nothing.
        processor->processBlock (block, midi);
        pumpMessages (20);
        return counter.count;
    };
    EXPECT_EQ (countAfter (120.0), 0);     // the stored tempo again
    EXPECT_EQ (countAfter (120.001), 1);   // a real change
    EXPECT_EQ (countAfter (90.0), 1);
    EXPECT_FLOAT_EQ (processor->tempoUnitMs(), 41.666668f);
    EXPECT_EQ (countAfter (std::numeric_limits<double>::quiet_NaN()), 0); // not a tempo
    // The last valid tempo stays. NaN differs from every number including itself, so a plain
    // comparison would take it for a new tempo in each block.
    EXPECT_DOUBLE_EQ (processor->getHostTempo(), 90.0);

    set ("delayRateType", 1);
    set ("delayRateBPM", 60.0f);
    // The custom 60 BPM wins over the host's 90: 1000 ms / 16 is 62.5 ms. The value is current at
    // once, before any message is delivered.
    EXPECT_FLOAT_EQ (processor->tempoUnitMs(), 62.5f);
    pumpMessages (20);
    // Two parameters were changed, and their notifications may be merged into one, so the exact
    // number is left open.
    EXPECT_GE (counter.count, 1);
    // The counter is a local variable and ends before the processor does, which must not keep a
    // pointer to it.
    processor->getTempoBroadcaster().removeChangeListener (&counter);
}

TEST_F (EditionFixture, PresetFiltersKeepTheLockedGlobalMix)
{
    const auto indexOf = [&] (const char* id) { return findParameter (*processor, id)->getParameterIndex(); };
    // The lock describes how the user works and not how the preset sounds, so it is the one
    // parameter left out.
    for (int i = 0; i < processor->getParameters().size(); ++i)
        EXPECT_EQ (processor->isParameterSavedInPreset (i), i != indexOf ("paramGlobalMixLock")) << i;

    EXPECT_TRUE (processor->isParameterLoadedFromPreset (indexOf ("paramGlobalMix")));
    set ("paramGlobalMixLock", 1);
    // The lock protects the mix only on loading; saving still includes it, as the loop above
    // shows.
    EXPECT_FALSE (processor->isParameterLoadedFromPreset (indexOf ("paramGlobalMix")));
    EXPECT_FALSE (processor->isParameterLoadedFromPreset (indexOf ("paramGlobalMixLock")));
    EXPECT_TRUE (processor->isParameterLoadedFromPreset (indexOf ("paramBlend")));
}

TEST_F (EditionFixture, TailFollowsTheSettings)
{
    // Default: Room (its early response and a 4 s decay: 1.5 decay times) after 20 ms pre-delay,
    // in parallel with 1/8 echoes at 120 BPM (0.25 s) whose node feedback is 40 %: 13 repeats
    // until -90 dB.
    const auto delayTail = 0.25 * (std::ceil (std::log (3.1622776601683795e-5) / std::log (0.4)) + 2.0) + 0.1;
    // In numbers: 0.02 + 6 + 0.1 = 6.12 s for the reverb. The delay needs 12 echo times to fall by
    // 90 dB plus 2 more, so 0.25 * 14 + 0.1 = 3.6 s.
    const auto reverbTail = 0.02 + 1.5 * 4.0 + 0.1;
    // Parallel paths ring at the same time, so the longer one, 6.12 s, decides.
    EXPECT_NEAR (processor->getTailLengthSeconds(), juce::jmax (delayTail, reverbTail), 1e-3);

    set ("paramDelayEnable", 0);
    EXPECT_NEAR (processor->getTailLengthSeconds(), reverbTail, 1e-3);

    set ("paramRoutingMode", 0);
    set ("paramDelayEnable", 1);
    settle();
    EXPECT_NEAR (processor->getTailLengthSeconds(), reverbTail + delayTail, 1e-3); // series: the tails add up

    set ("delayFeedback", 1.0f);
    // At full feedback the echoes do not decay, so no finite length is right.
    EXPECT_EQ (processor->getTailLengthSeconds(), std::numeric_limits<double>::infinity());

    // The feedback is still at 1, so the delay has to be off before a finite tail can be expected
    // again.
    set ("paramDelayEnable", 0);
    set ("reverbMode", 10); // Gold Hall, all algorithmic: 1.5 decay times of "reverbDecayTime"
    set ("reverbDecayTime", 10.0f);
    settle();
    EXPECT_NEAR (processor->getTailLengthSeconds(), 0.02 + 15.0 + 0.1, 1e-3);

    set ("paramGlobalMix", 0.0f); // nothing wet reaches the output
    // Exactly 0, without the pre-delay or the extra 0.1 s, although the reverb is still switched
    // on.
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
}
