/*
 * Checks how a graph of audio nodes renders: its wiring, mute, bypass, fades and latency, and that
 * its shortcuts for gains, nested graphs and idle effects leave the samples unchanged. The fixture
 * tests send a known signal through one graph and compare the output with a formula. Several
 * rendering tests build one network twice, run the second copy with other block lengths or node by
 * node, and demand a difference of exactly 0. A graph owns the nodes given to addProcessor, and
 * the tests keep the returned pointers to set parameters and read counters, so these must not
 * outlive the graph.
 */
#include <gtest/gtest.h>

#include <array>

#include "dsp/core/Graph.h"
#include "dsp/core/ProcessorWithBypass.h"
#include "dsp/core/SimpleNodes.h"
#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"
#include "support/TestNodes.h"

using namespace testing_support;
using Connection = juce::AudioProcessorGraph::Connection;

namespace
{
constexpr double rate = 48000.0;

/** A prepared graph of one stereo input whose inner chain is given by the test. */
struct GraphFixture : ::testing::Test
{
    // The latency is updated right after preparing, so that a test can read getLatencySamples() as
    // soon as this returns.
    void prepare (int blockSize = 512)
    {
        graph.prepareToPlay (rate, blockSize);
        graph.updateLatency (true);
    }

    /** Runs `numSamples` of a signal through the graph in blocks and returns the output. */
    juce::AudioBuffer<float> run (const std::function<float (int)>& signal, int numSamples, int blockSize, int offset = 0)
    {
        juce::AudioBuffer<float> out (2, numSamples);
        juce::MidiBuffer midi;
        for (int start = 0; start < numSamples; start += blockSize)
        {
            // The last block is shortened when blockSize does not divide numSamples.
            const auto n = juce::jmin (blockSize, numSamples - start);
            // The offset lets a later call carry the signal on where the previous one stopped, as
            // the bypass test does with 0, 1000 and 2000. Both channels get the same samples.
            auto block = makeBuffer (2, n, [&] (int, int i) { return signal (offset + start + i); });
            graph.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }
        return out;
    }

    // The value v is normalised to 0..1 and not in the parameter's own unit: 1 turns mute or
    // bypass on, and 0 puts the fade time at the bottom of its range, where switches act at once.
    void set (juce::AudioProcessorParameter& p, float v) { p.setValueNotifyingHost (v); }

    // GoogleTest builds a new fixture for each test, so wiring and parameter values do not carry
    // over from one to the next.
    lyfx::Graph graph;
};

// Climbs from 0 to 0.999 and starts again every 1000 samples. A negative n would give a negative
// value, so callers that look back 256 samples use it only where the index is at least 0.
float ramp (int n) { return (float) (n % 1000) * 0.001f; }
} // namespace

TEST_F (GraphFixture, ConnectionRules)
{
    const auto in = graph.getInputNodeId(), out = graph.getOutputNodeId();
    EXPECT_TRUE (graph.connect (in, out));
    EXPECT_FALSE (graph.connect (in, out)) << "an existing pair is refused";

    lyfx::Graph other;
    const auto in2 = other.getInputNodeId(), out2 = other.getOutputNodeId();
    // The pair starts at channel 1 on both sides, so it needs channels 1 and 2 of a stereo graph.
    // Channel 1 gets connected before channel 2 fails: a false result does not mean that nothing
    // was changed.
    EXPECT_FALSE (other.connect (in2, out2, 1, 1)) << "channel 2 does not exist";
    EXPECT_TRUE (other.getInnerGraph().isConnected (Connection { { in2, 1 }, { out2, 1 } })) << "the first pair stays";

    auto* a = graph.addProcessor (std::make_unique<LevelNode>());
    auto* b = graph.addProcessor (std::make_unique<LevelNode>());
    EXPECT_NE (a->getNodeId(), 0xDEADBEEFu);
    // Ids grow in the order of adding, and getChildren() below keeps that same order.
    EXPECT_LT (a->getNodeId(), b->getNodeId());
    ASSERT_EQ (graph.getChildren().size(), 2);
    EXPECT_EQ (graph.getChildren()[0], a);
    EXPECT_EQ (graph.getChildren()[1], b);
}

TEST_F (GraphFixture, ActivePathAndParameters)
{
    ASSERT_EQ (graph.getParameters().size(), 3);
    EXPECT_EQ (graph.getMuteParam().getParameterID(), "mute");
    EXPECT_EQ (graph.getBypassParam().getParameterID(), "bypass");
    EXPECT_EQ (graph.getFadeTimeParam().getParameterID(), "fadeTime");
    EXPECT_FLOAT_EQ (graph.getFadeTimeParam().get(), 10.0f);
    EXPECT_EQ (graph.getFadeTimeParam().getCurrentValueAsText(), "10.0");
    EXPECT_NEAR (graph.getFadeTimeParam().convertFrom0to1 (0.5f), 100.0f, 0.05f);

    auto* inverter = graph.addProcessor (std::make_unique<lyfx::PhaseInverter>());
    graph.connectChain ({ graph.getInputNodeId(), inverter, graph.getOutputNodeId() });
    prepare();
    // No switch was touched, so the inverted signal is expected from the very first sample,
    // without a fade in.
    const auto out = run (ramp, 1024, 512);
    for (int i = 0; i < 1024; ++i)
        ASSERT_FLOAT_EQ (out.getSample (1, i), -ramp (i));
}

TEST_F (GraphFixture, FadeTimeZeroSwitchesAtOnce)
{
    auto* inverter = graph.addProcessor (std::make_unique<lyfx::PhaseInverter>());
    graph.connectChain ({ graph.getInputNodeId(), inverter, graph.getOutputNodeId() });
    set (graph.getFadeTimeParam(), 0.0f);
    prepare();

    // The inverter tells the two states apart: active would give -0.5, bypassed gives 0.5. Sample
    // 0 must already be the bypassed value.
    set (graph.getBypassParam(), 1.0f);
    auto out = run ([] (int) { return 0.5f; }, 256, 256);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f);

    // Bypass is still on here, so a graph that let it win would return 0.5 instead of silence.
    set (graph.getMuteParam(), 1.0f);
    out = run ([] (int) { return 0.5f; }, 256, 256);
    EXPECT_FLOAT_EQ (out.getMagnitude (0, 256), 0.0f) << "mute wins over bypass";
}

TEST_F (GraphFixture, TenMillisecondFadeLasts480SamplesAt48k)
{
    auto* inverter = graph.addProcessor (std::make_unique<lyfx::PhaseInverter>());
    graph.connectChain ({ graph.getInputNodeId(), inverter, graph.getOutputNodeId() });
    prepare();

    // Switched before the first block, so the fade starts at sample 0 of the run below.
    set (graph.getBypassParam(), 1.0f);
    const auto out = run ([] (int) { return 1.0f; }, 1024, 1024);
    // wet (-1) fades out while dry (+1) fades in, linearly over 480 samples
    EXPECT_NEAR (out.getSample (0, 0), -1.0f + 2.0f / 480.0f, 1.0e-4f);
    // After 240 of 480 steps the two sides weigh the same: -1 + 2 * 240 / 480 = 0.
    EXPECT_NEAR (out.getSample (0, 239), 0.0f, 1.0e-4f);
    // Index 478 has had 479 steps, -1 + 2 * 479 / 480, or about 0.996; the next sample completes
    // the fade.
    EXPECT_LT (out.getSample (0, 478), 1.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 479), 1.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 1023), 1.0f);
}

TEST_F (GraphFixture, BypassWithLatencyIsTimeAlignedAndPreRollsOnReturn)
{
    auto* node = graph.addProcessor (std::make_unique<LatencyNode> (256));
    graph.connectChain ({ graph.getInputNodeId(), node, graph.getOutputNodeId() });
    set (graph.getFadeTimeParam(), 0.0f);
    // A block size of 100 is shorter than the latency of 256 and does not divide it, so the
    // pre-roll on return has to be split unevenly.
    prepare (100);
    ASSERT_EQ (graph.getLatencySamples(), 256);

    // Active, then bypassed, then active again: the output is the input 256 samples late
    // throughout, with no gap when the inner graph comes back.
    auto out = run (ramp, 1000, 100, 0);
    // The first 256 samples are left out, since the input they would stand for lies before the
    // start.
    for (int i = 256; i < 1000; ++i)
        ASSERT_FLOAT_EQ (out.getSample (0, i), ramp (i - 256)) << i;

    set (graph.getBypassParam(), 1.0f);
    out = run (ramp, 1000, 100, 1000);
    // Checked from i = 0, unlike above: the bypassed path has to deliver input from before the
    // switch, beginning with sample 744, so it must have kept its history while the graph was
    // active.
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR (out.getSample (0, i), ramp (1000 + i - 256), 1.0e-6f) << i;

    const auto resetsBefore = node->resets;
    const auto processedBefore = node->samplesProcessed;
    // Cleared so that it records the longest block of the return from bypass and not of the first
    // run.
    node->maxBlock = 0;
    set (graph.getBypassParam(), 0.0f);
    // The reset happens while the parameter is being set, before another block is processed.
    EXPECT_EQ (node->resets, resetsBefore + 1);

    // This single block sets off the whole pre-roll: 256 samples of earlier input in at least
    // three pieces of up to 100, then the 100 new ones. That makes 356 samples in the node for 100
    // at the output, and the first of them is already correct.
    out = run (ramp, 100, 100, 2000);
    EXPECT_EQ (node->samplesProcessed - processedBefore, 256 + 100) << "pre-roll of the latency, then the block";
    EXPECT_LE (node->maxBlock, 100) << "the pre-roll is fed in pieces no longer than the block size";
    for (int i = 0; i < 100; ++i)
        ASSERT_NEAR (out.getSample (0, i), ramp (2000 + i - 256), 1.0e-6f) << i;
}

TEST_F (GraphFixture, NestedLatencyReachesTheParent)
{
    auto* inner = graph.addProcessor (std::make_unique<lyfx::Graph>());
    // Starts with a latency of 0, so the 100 seen later can come only from the change made while
    // the graph is wired and prepared.
    auto* node = inner->addProcessor (std::make_unique<LatencyNode> (0));
    inner->connectChain ({ inner->getInputNodeId(), node, inner->getOutputNodeId() });
    graph.connectChain ({ graph.getInputNodeId(), inner, graph.getOutputNodeId() });
    prepare();
    EXPECT_EQ (graph.getLatencySamples(), 0);

    node->setLatency (100);
    // The new latency has to travel from the node through the inner graph to the outer one and is
    // not there at once, so the test pumps until it arrives.
    EXPECT_TRUE (pumpUntil ([&] { return graph.getLatencySamples() == 100; }));
    EXPECT_EQ (inner->getLatencySamples(), 100);
}

TEST (Graph, SideChainChannelsPassThrough)
{
    // The 2 adds two side-chain channels to the stereo pair, hence the block of four channels
    // below.
    lyfx::Graph graph (2);
    auto* node = graph.addProcessor (std::make_unique<lyfx::PhaseInverter>());
    graph.connectChain ({ graph.getInputNodeId(), node, graph.getOutputNodeId() });
    graph.prepareToPlay (rate, 64);

    // The slope differs by channel: at i = 10 the four hold 0.1, 0.2, 0.3 and 0.4, so a swapped or
    // overwritten channel shows.
    auto block = makeBuffer (4, 64, [] (int ch, int i) { return (float) (ch + 1) * 0.01f * (float) i; });
    // The graph works in place on the block, so the input is copied for the comparison.
    const auto input = block;
    juce::MidiBuffer midi;
    graph.processBlock (block, midi);

    for (int i = 0; i < 64; ++i)
    {
        EXPECT_FLOAT_EQ (block.getSample (0, i), -input.getSample (0, i));
        EXPECT_FLOAT_EQ (block.getSample (2, i), input.getSample (2, i));
        EXPECT_FLOAT_EQ (block.getSample (3, i), input.getSample (3, i));
    }
}

namespace
{
/** Block lengths a host may hand over in turn: alternating, random, single samples. */
std::vector<int> varyingBlockLengths (int maximum, int count)
{
    std::vector<int> lengths;
    // The fixed seed gives the same lengths in each run of the test, so a failure can be repeated.
    juce::Random random (11);
    for (int b = 0; b < count; ++b)
    {
        switch (b % 4)
        {
            case 0: lengths.push_back (maximum); break;
            // Needs a maximum above 32, or the length would be 0 or less. With 256 the pattern is
            // 256, 224, a random length from 1 to 256, then 1.
            case 1: lengths.push_back (maximum - 32); break;
            case 2: lengths.push_back (1 + random.nextInt (maximum)); break;
            default: lengths.push_back (1); break;
        }
    }
    return lengths;
}

/** Runs a signal through a graph in blocks of the given lengths, in turn. */
juce::AudioBuffer<float> runInBlocks (lyfx::Graph& graph, const std::vector<int>& lengths, int numSamples, std::size_t* allocations = nullptr)
{
    juce::AudioBuffer<float> out (2, numSamples);
    // Holds the longest block. Shorter ones are rendered through a view of its first n samples, so
    // the list of lengths must not be empty.
    juce::AudioBuffer<float> block (2, *std::max_element (lengths.begin(), lengths.end()));
    juce::MidiBuffer midi;
    std::size_t counted = 0;
    size_t next = 0;
    for (int start = 0; start < numSamples;)
    {
        // The lengths are used in turn and start over at the end of the list. They must be
        // positive, as a length of 0 would keep start where it is and the loop would not end.
        const auto n = juce::jmin (lengths[next++ % lengths.size()], numSamples - start);
        // The sine depends on the absolute position start + i, so the signal is the same however
        // it is cut into blocks. The right channel runs at twice the left one's frequency.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, std::sin (0.01f * (float) (start + i) * (float) (ch + 1)));
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        {
            // The counter's scope encloses processBlock alone, which keeps the filling, the view
            // and the copying out of the count.
            ScopedAllocationCounter counter;
            graph.processBlock (view, midi);
            counted += counter.count();
        }
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, view, ch, 0, n);
        start += n;
    }
    if (allocations != nullptr)
        *allocations = counted;
    return out;
}
} // namespace

TEST (GraphRendering, ParallelPathsAreLatencyCompensatedAndBlockLengthsDoNotMatter)
{
    // in -> latency 100 -> out and in -> inverter -> out: compensated, the two paths cancel;
    // a nested graph carries a third path, and an unconnected node runs on silence.
    const auto build = [] (lyfx::Graph& graph)
    {
        auto* late = graph.addProcessor (std::make_unique<LatencyNode> (100));
        auto* inverter = graph.addProcessor (std::make_unique<lyfx::PhaseInverter>());
        auto* nested = graph.addProcessor (std::make_unique<lyfx::Graph>());
        auto* level = nested->addProcessor (std::make_unique<LevelNode>());
        level->level->setValueNotifyingHost (0.5f);
        nested->connectChain ({ nested->getInputNodeId(), level, nested->getOutputNodeId() });
        graph.addProcessor (std::make_unique<LevelNode>());
        graph.connectChain ({ graph.getInputNodeId(), late, graph.getOutputNodeId() });
        graph.connectChain ({ graph.getInputNodeId(), inverter, graph.getOutputNodeId() });
        graph.connectChain ({ graph.getInputNodeId(), nested, graph.getOutputNodeId() });
        graph.prepareToPlay (rate, 256);
        graph.updateLatency (true);
    };

    lyfx::Graph reference, varying;
    build (reference);
    build (varying);
    ASSERT_EQ (reference.getLatencySamples(), 100);

    // With a delay of 100 on all paths the sum is x - x + 0.5 x, so the nested graph's half
    // remains. Without compensation the first two paths would not cancel.
    const auto expected = runInBlocks (reference, { 256 }, 4000);
    for (int i = 100; i < 4000; ++i)
        ASSERT_NEAR (expected.getSample (1, i), 0.5f * std::sin (0.02f * (float) (i - 100)), 1.0e-6f) << i;

    std::size_t allocations = 0;
    // The 64 lengths cover 4000 samples and are repeated if they run out before that.
    const auto out = runInBlocks (varying, varyingBlockLengths (256, 64), 4000, &allocations);
    // No rounding difference is allowed: where a block ends must not influence a single sample.
    EXPECT_EQ (maxDifference (out, expected), 0.0f);
    EXPECT_EQ (allocations, 0u) << "no block length up to the prepared one touches the heap";
    // 1000 samples are almost four times the prepared 256. Here the output is checked only for
    // being finite.
    EXPECT_TRUE (allFinite (runInBlocks (varying, { 1000 }, 3000))) << "longer blocks are rendered in pieces";
}

TEST (GraphRendering, RewiringTakesEffectInTheNextBlockAndSwitchedOffGraphsDoNotRun)
{
    lyfx::Graph graph;
    auto* inverter = graph.addProcessor (std::make_unique<lyfx::PhaseInverter>());
    // A latency of 0 makes this node a plain pass-through whose samplesProcessed tells whether the
    // graph ran it.
    auto* counter = graph.addProcessor (std::make_unique<LatencyNode> (0));
    graph.connectChain ({ graph.getInputNodeId(), counter, graph.getOutputNodeId() });
    graph.prepareToPlay (rate, 64);

    auto out = runInBlocks (graph, { 64 }, 64);
    EXPECT_FLOAT_EQ (out.getSample (0, 10), std::sin (0.1f));

    // Takes away the node's connections but leaves the node in the graph, so the pointer stays
    // valid for the count below.
    graph.getInnerGraph().disconnectNode (lyfx::Graph::NodeID { counter->getNodeId() });
    graph.connectChain ({ graph.getInputNodeId(), inverter, graph.getOutputNodeId() });
    // Rendered without preparing again: the new wiring has to be picked up by the next block by
    // itself.
    out = runInBlocks (graph, { 64 }, 64);
    EXPECT_FLOAT_EQ (out.getSample (0, 10), -std::sin (0.1f));

    // With a fade, the inner graph would still be rendered while it fades out, and the count could
    // rise for that reason.
    graph.getFadeTimeParam().setValueNotifyingHost (0.0f);
    const auto processed = counter->samplesProcessed;
    // Each switch is turned off again before the next is turned on, and no block is rendered with
    // both off, so the count has to stand still throughout.
    for (auto* p : { &graph.getBypassParam(), &graph.getMuteParam() })
    {
        p->setValueNotifyingHost (1.0f);
        runInBlocks (graph, { 64 }, 256);
        p->setValueNotifyingHost (0.0f);
    }
    EXPECT_EQ (counter->samplesProcessed, processed) << "a bypassed or muted graph leaves its nodes alone";
}

namespace
{
/** Keeps a copy of the last block it was given and passes it on unchanged. */
class RecorderNode : public lyfx::Processor
{
public:
    RecorderNode() : lyfx::Processor (1, 1) {}
    void prepareToPlay (double, int) override {}
    void reset() override {}
    // The copy is overwritten by the next block, so it must be read before the graph is processed
    // again. Copying may allocate, which rules the node out for tests that count allocations.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { seen.makeCopyOf (buffer); }

    juce::AudioBuffer<float> seen;
};
} // namespace

TEST (GraphRendering, ChannelsWorkedOnInPlaceKeepTheInputForEveryReaderAndCrossedOutputsApart)
{
    // The graph's input and output share the caller's channels; a wiring in which writing one
    // output early would spoil an input still to be read must still render like JUCE's graph.
    using NodeID = lyfx::Graph::NodeID;
    struct Case
    {
        const char* name;
        // Adds the nodes and connections of the case. The graph owns the recorder that is
        // returned, so the pointer is good as long as the graph lives.
        std::function<RecorderNode* (lyfx::Graph&)> wire; // returns a node whose input must be the graph's input
        // Receives the input sample of the channel that feeds this output, so the crossing itself
        // is worked out by the comparison and not here.
        std::function<float (int channel, float input)> expected;
    };
    const std::vector<Case> cases {
        { "chain", [] (lyfx::Graph& g) {
              auto* recorder = g.addProcessor (std::make_unique<RecorderNode>());
              auto* inverter = g.addProcessor (std::make_unique<lyfx::PhaseInverter>());
              g.connectChain ({ g.getInputNodeId(), recorder, inverter, g.getOutputNodeId() });
              return recorder; },
          [] (int, float x) { return -x; } },
        { "input also read after the output is complete", [] (lyfx::Graph& g) {
              // The inverter is added before the recorder, and nothing leads from one to the
              // other. If the inverter wrote into the shared channels first, the recorder would
              // see -x instead of x.
              auto* inverter = g.addProcessor (std::make_unique<lyfx::PhaseInverter>());
              auto* recorder = g.addProcessor (std::make_unique<RecorderNode>());
              g.connectChain ({ g.getInputNodeId(), inverter, g.getOutputNodeId() });
              g.connect (g.getInputNodeId(), NodeID { recorder->getNodeId() });
              return recorder; },
          [] (int, float x) { return -x; } },
        { "crossed channels", [] (lyfx::Graph& g) {
              auto* recorder = g.addProcessor (std::make_unique<RecorderNode>());
              g.connect (g.getInputNodeId(), NodeID { recorder->getNodeId() });
              // Left goes to right and right to left. Copying one directly over the other in
              // shared channels would lose a side before it had been read.
              for (int ch = 0; ch < 2; ++ch)
                  g.getInnerGraph().addConnection ({ { g.getInputNodeId(), ch }, { g.getOutputNodeId(), 1 - ch } });
              return recorder; },
          [] (int, float x) { return x; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lyfx::Graph graph;
        auto* recorder = c.wire (graph);
        graph.prepareToPlay (rate, 64);

        // Starts at 0.01 and not at 0, and the right channel is twice the left, so cleared,
        // swapped and inverted channels all differ from what is expected.
        const auto signal = [] (int ch, int i) { return (float) (ch + 1) * 0.01f * (float) (i + 1); };
        auto block = makeBuffer (2, 64, signal);
        juce::MidiBuffer midi;
        graph.processBlock (block, midi);

        const auto crossed = std::string (c.name) == "crossed channels";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
            {
                ASSERT_EQ (recorder->seen.getSample (ch, i), signal (ch, i)) << ch << " " << i;
                // For crossed channels, output 0 is compared with input 1 and the other way round.
                // Exact equality is fair, as the samples are merely copied or change their sign.
                ASSERT_EQ (block.getSample (ch, i), c.expected (ch, signal (crossed ? 1 - ch : ch, i))) << ch << " " << i;
            }
    }
}

TEST (GraphRendering, GainsReadOnlyBySumsScaleInTheSumWithTheSamplesOfRunningThem)
{
    // Two gains and a stereo gain summed at the output (their factors go to the sum), and a
    // gain that a second node also reads (it runs as usual). Every gain glides to a new value,
    // one to 0, halfway; the output is compared with the same network run sample by sample.
    struct Network
    {
        explicit Network (lyfx::Graph& g)
        {
            a = g.addProcessor (std::make_unique<lyfx::Gain>());
            b = g.addProcessor (std::make_unique<lyfx::Gain>());
            stereo = g.addProcessor (std::make_unique<lyfx::StereoGain>());
            shared = g.addProcessor (std::make_unique<lyfx::Gain>());
            auto* inverter = g.addProcessor (std::make_unique<lyfx::PhaseInverter>());
            for (lyfx::Processor* node : { (lyfx::Processor*) a, (lyfx::Processor*) b, (lyfx::Processor*) stereo })
                g.connectChain ({ g.getInputNodeId(), node, g.getOutputNodeId() });
            g.connectChain ({ g.getInputNodeId(), shared, g.getOutputNodeId() });
            g.connectChain ({ shared, inverter, g.getOutputNodeId() });
            // This gives a second reader to a as well, so the output is a + b + stereo + shared -
            // (shared + a), which leaves b + stereo.
            g.connectChain ({ a, inverter });
            // The starting gains are set before preparing; the change halfway through the
            // rendering is the one that glides.
            settle (0.5f, 0.25f, 2.0f, 3.0f);
            g.prepareToPlay (rate, 64);
        }

        void settle (float va, float vb, float right, float vs)
        {
            // Takes plain gain factors and converts them, because setValueNotifyingHost expects
            // 0..1. Only the right side of the stereo gain is set, and the left keeps its initial
            // factor of 1.
            for (auto [parameter, value] : { std::pair { &a->getGainParam(), va }, std::pair { &b->getGainParam(), vb },
                                             std::pair { &stereo->getGainParam (1), right }, std::pair { &shared->getGainParam(), vs } })
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        lyfx::Gain *a, *b, *shared;
        lyfx::StereoGain* stereo;
    };

    lyfx::Graph blocks, samples;
    Network inBlocks (blocks), bySample (samples);
    const auto render = [] (lyfx::Graph& graph, Network& network, int blockLength)
    {
        juce::AudioBuffer<float> out (2, 4096);
        juce::MidiBuffer midi;
        // blockLength must divide 2048. Otherwise start would step over the point of change, and
        // the last block would reach past the end of the output.
        for (int start = 0; start < 4096; start += blockLength)
        {
            if (start == 2048)
                network.settle (0.0f, 1.0f, 0.5f, 0.75f);
            auto block = makeBuffer (2, blockLength, [&] (int ch, int i) { return std::sin (0.01f * (float) ((start + i) * (ch + 1))); });
            graph.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, blockLength);
        }
        return out;
    };

    // Blocks of one sample serve as the reference: whatever is worked out per block then covers a
    // single sample, and the glides must come out identical in blocks of 64.
    const auto expected = render (samples, bySample, 1);
    const auto out = render (blocks, inBlocks, 64);
    EXPECT_EQ (maxDifference (out, expected), 0.0f);
    // Late in each half the inverted copy takes a and the shared gain away: b plus the stereo gain remain.
    EXPECT_FLOAT_EQ (out.getSample (1, 2000), (0.25f + 2.0f) * std::sin (0.02f * 2000.0f));
    // On the left, b has reached 1 and the stereo gain is still 1, so the sum is twice the input.
    // Sample 4000 lies 1952 samples after the change, when the glides are over.
    EXPECT_FLOAT_EQ (out.getSample (0, 4000), (1.0f + 1.0f) * std::sin (0.01f * 4000.0f));
}

namespace
{
/** Halves its channels and counts the resets its bypass switch asks for. */
class CountingHalver : public lyfx::ProcessorWithBypass
{
public:
    CountingHalver() : ProcessorWithBypass (1, 1) {}
    // Counts calls from any source, including preparation, so the test takes a starting value
    // after preparing and compares differences.
    void reset() override { ++resets; }
    int resets = 0;

protected:
    // Holds just the active sound; the switch between this and the untouched input is left to the
    // base class.
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (0.5f); }
};

/** A nested graph (a level node inside), an effect with its own bypass switch and a gain:
    either owned here, or handed to `adopt` (a graph that chains them). */
struct SwitchableChain
{
    // adopt takes ownership and returns a pointer to the same object, which is why the casts back
    // to the concrete types hold. The new owner must live as long as this struct is used.
    explicit SwitchableChain (std::function<lyfx::Processor* (std::unique_ptr<lyfx::Processor>)> adopt)
    {
        auto graph = std::make_unique<lyfx::Graph>();
        auto* level = graph->addProcessor (std::make_unique<LevelNode>());
        level->level->setValueNotifyingHost (0.75f);
        graph->connectChain ({ graph->getInputNodeId(), level, graph->getOutputNodeId() });
        // Without a fade, mute and bypass of the nested graph take effect at once, which leaves it
        // free to be rendered in place.
        graph->getFadeTimeParam().setValueNotifyingHost (0.0f);
        nested = static_cast<lyfx::Graph*> (adopt (std::move (graph)));
        effect = static_cast<CountingHalver*> (adopt (std::make_unique<CountingHalver>()));
        gain = static_cast<lyfx::Gain*> (adopt (std::make_unique<lyfx::Gain>()));
    }

    // The switches become 0 or 1, whereas gainValue is a plain factor and has to be converted
    // first.
    void set (bool nestedMuted, bool nestedBypassed, bool effectBypassed, float gainValue)
    {
        nested->getMuteParam().setValueNotifyingHost (nestedMuted ? 1.0f : 0.0f);
        nested->getBypassParam().setValueNotifyingHost (nestedBypassed ? 1.0f : 0.0f);
        effect->getBypassParameter().setValueNotifyingHost (effectBypassed ? 1.0f : 0.0f);
        gain->getGainParam().setValueNotifyingHost (gain->getGainParam().convertTo0to1 (gainValue));
    }

    lyfx::Graph* nested = nullptr;
    CountingHalver* effect = nullptr;
    lyfx::Gain* gain = nullptr;
};
} // namespace

TEST (GraphRendering, NodesTheProgramLeavesAloneRenderAsTheirOwnBlocksWould)
{
    // A nested graph that neither delays nor fades renders in place, an effect fully bypassed by
    // its own switch is not called, and a steady gain read by another node is applied in place
    // (also right after a block in which it was suspended): the output must be what calling each
    // node's block in turn gives, and an effect coming back from bypass must still reset once.
    struct Case
    {
        // The fields are set by position in the list below: muted, bypassed, effect bypassed,
        // gain, and at the end the optional suspension.
        bool nestedMuted, nestedBypassed, effectBypassed;
        float gain;
        bool gainSuspendedOnce = false; // one block in the middle: the gain's channels are cleared
    };
    // The effect is bypassed in the second and fourth case and returns in the third and fifth,
    // which makes the two resets expected at the end. In the first case the output settles at 0.75
    // * 0.5 * 1 = 0.375 times the input.
    const Case cases[] { { false, false, false, 1.0f }, { false, false, true, 0.5f },  { true, false, false, 1.0f },
                         { false, true, true, 0.0f },   { false, false, false, 2.0f }, { false, true, false, 1.0f },
                         { false, false, false, 0.5f, true } };

    lyfx::Graph graph;
    SwitchableChain inGraph ([&] (std::unique_ptr<lyfx::Processor> node) { return graph.addProcessor (std::move (node)); });
    // Holds the nodes that are run by hand. The vector may move its unique_ptrs as it grows, but
    // the nodes stay where they are, so the pointers in direct remain valid.
    std::vector<std::unique_ptr<lyfx::Processor>> owned;
    SwitchableChain direct ([&] (std::unique_ptr<lyfx::Processor> node)
    {
        node->prepareToPlay (rate, 64);
        owned.push_back (std::move (node));
        return owned.back().get();
    });
    auto* inverter = graph.addProcessor (std::make_unique<lyfx::PhaseInverter>());
    // The inverter added above leads nowhere: it makes no sound and exists to read the gain's
    // output.
    graph.connectChain ({ graph.getInputNodeId(), inGraph.nested, inGraph.effect, inGraph.gain, graph.getOutputNodeId() });
    graph.connectChain ({ inGraph.gain, inverter }); // a second reader: the gain is no sum's alone
    graph.prepareToPlay (rate, 64);
    // Taken after both sides are prepared, so that resets made on the way there are not counted.
    const auto preparedResets = inGraph.effect->resets, directPreparedResets = direct.effect->resets;

    juce::MidiBuffer midi;
    int start = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.nestedMuted << c.nestedBypassed << c.effectBypassed << " " << c.gain);
        inGraph.set (c.nestedMuted, c.nestedBypassed, c.effectBypassed, c.gain);
        direct.set (c.nestedMuted, c.nestedBypassed, c.effectBypassed, c.gain);
        // Each case lasts 16 * 64 = 1024 samples, long enough for a gain to glide and then hold.
        // start runs on across the cases, so the signal has no jump between them.
        for (int b = 0; b < 16; ++b, start += 64)
        {
            // Block 8 begins 512 samples into the case, when the gain has finished its glide of
            // 480 and would be applied in place.
            const auto suspended = c.gainSuspendedOnce && b == 8;
            inGraph.gain->suspendProcessing (suspended);
            const auto signal = [start] (int ch, int i) { return std::sin (0.01f * (float) ((start + i) * (ch + 1))); };
            auto rendered = makeBuffer (2, 64, signal);
            auto expected = makeBuffer (2, 64, signal);
            graph.processBlock (rendered, midi);
            // Called in the order of the chain on one buffer, so each node reads what the one
            // before it left there.
            for (auto* node : std::initializer_list<lyfx::Processor*> { direct.nested, direct.effect, direct.gain })
                node->processBlock (expected, midi);
            // The gain is the last node before the output, so clearing its channels silences the
            // whole result. The directly run gain is not suspended and still processes this block.
            if (suspended)
                expected.clear();
            ASSERT_EQ (maxDifference (rendered, expected), 0.0f) << "block " << b;
        }
    }
    EXPECT_EQ (inGraph.effect->resets - preparedResets, 2) << "each return from bypass resets the effect once";
    EXPECT_EQ (direct.effect->resets - directPreparedResets, 2);
}

namespace
{
/** Two nested graphs summed at the output: one inverts and then scales, the other scales and
    ends on a graph of its own that inverts and scales (its last gain lies two levels down). */
struct NestedGains
{
    // With x as input, the first graph gives -g0 x and the second -g1 g2 x, or g1 x while the
    // inner graph is bypassed. As in SwitchableChain, adopt takes ownership and returns the same
    // object.
    explicit NestedGains (std::function<lyfx::Processor* (std::unique_ptr<lyfx::Processor>)> adopt)
    {
        auto first = std::make_unique<lyfx::Graph>();
        auto* inverter = first->addProcessor (std::make_unique<lyfx::PhaseInverter>());
        gains[0] = first->addProcessor (std::make_unique<lyfx::Gain>());
        first->connectChain ({ first->getInputNodeId(), inverter, gains[0], first->getOutputNodeId() });

        auto inner = std::make_unique<lyfx::Graph>();
        auto* innerInverter = inner->addProcessor (std::make_unique<lyfx::PhaseInverter>());
        gains[2] = inner->addProcessor (std::make_unique<lyfx::Gain>());
        inner->connectChain ({ inner->getInputNodeId(), innerInverter, gains[2], inner->getOutputNodeId() });
        auto second = std::make_unique<lyfx::Graph>();
        gains[1] = second->addProcessor (std::make_unique<lyfx::Gain>());
        // The second graph owns the inner one from here on, so the pointer taken from this call is
        // the one to keep.
        auto* innerGraph = second->addProcessor (std::move (inner));
        second->connectChain ({ second->getInputNodeId(), gains[1], innerGraph, second->getOutputNodeId() });

        // Has to come before the moves below, after which first and second no longer point to
        // their graphs.
        for (auto* graph : { first.get(), second.get(), innerGraph })
            graph->getFadeTimeParam().setValueNotifyingHost (0.0f);
        graphs[0] = static_cast<lyfx::Graph*> (adopt (std::move (first)));
        graphs[1] = static_cast<lyfx::Graph*> (adopt (std::move (second)));
        graphs[2] = innerGraph;
    }

    // values[k] is the factor for gains[k], where index 2 lies in the inner graph. The mute
    // belongs to the first graph, the bypass to the inner one.
    void set (std::array<float, 3> values, bool firstMuted, bool innerBypassed)
    {
        for (int k = 0; k < 3; ++k)
            gains[k]->getGainParam().setValueNotifyingHost (gains[k]->getGainParam().convertTo0to1 (values[(size_t) k]));
        graphs[0]->getMuteParam().setValueNotifyingHost (firstMuted ? 1.0f : 0.0f);
        graphs[2]->getBypassParam().setValueNotifyingHost (innerBypassed ? 1.0f : 0.0f);
    }

    lyfx::Graph* graphs[3] {};
    lyfx::Gain* gains[3] {};
};
} // namespace

TEST (GraphRendering, SummedNestedGraphsLeaveTheirLastSteadyGainToTheSum)
{
    // The parent sums the two nested graphs; their last gains, steady or gliding, muted or
    // bypassed around them, must give what running each graph on its own and adding gives.
    struct Case
    {
        std::array<float, 3> gains;
        bool firstMuted = false, innerBypassed = false;
    };
    // Settled sums by case: -1 - 1 = -2 times the input, then -0.5 - 2 * 0.25 = -1, then 0, then
    // -0.5 * 1.5 = -0.75 with the first graph muted, and at last -0.75 + 1 = 0.25.
    const Case cases[] { { { 1.0f, 1.0f, 1.0f } },       { { 0.5f, 2.0f, 0.25f } }, { { 0.0f, 3.0f, 0.0f } },
                         { { 2.0f, 0.5f, 1.5f }, true }, { { 0.75f, 1.0f, 2.0f }, false, true } };

    lyfx::Graph parent;
    NestedGains nested ([&] (std::unique_ptr<lyfx::Processor> node) { return parent.addProcessor (std::move (node)); });
    for (auto* graph : { nested.graphs[0], nested.graphs[1] })
        parent.connectChain ({ parent.getInputNodeId(), graph, parent.getOutputNodeId() });
    parent.prepareToPlay (rate, 64);
    std::vector<std::unique_ptr<lyfx::Processor>> owned;
    // The second copy is prepared graph by graph and has no parent, so its gains are applied
    // inside their own graphs.
    NestedGains direct ([&] (std::unique_ptr<lyfx::Processor> node)
    {
        node->prepareToPlay (rate, 64);
        owned.push_back (std::move (node));
        return owned.back().get();
    });

    juce::MidiBuffer midi;
    // Declared outside the loops because the last block is looked at once more after them.
    juce::AudioBuffer<float> rendered;
    int start = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.gains[0] << " " << c.gains[1] << " " << c.gains[2] << " " << c.firstMuted << c.innerBypassed);
        nested.set (c.gains, c.firstMuted, c.innerBypassed);
        direct.set (c.gains, c.firstMuted, c.innerBypassed);
        for (int b = 0; b < 16; ++b, start += 64) // the gains glide over 480 samples, then hold
        {
            const auto signal = [start] (int ch, int i) { return std::sin (0.01f * (float) ((start + i) * (ch + 1))); };
            rendered = makeBuffer (2, 64, signal);
            auto expected = makeBuffer (2, 64, signal);
            // The second graph needs an input of its own, since the first one overwrites expected
            // in place.
            auto other = makeBuffer (2, 64, signal);
            parent.processBlock (rendered, midi);
            direct.graphs[0]->processBlock (expected, midi);
            direct.graphs[1]->processBlock (other, midi);
            for (int ch = 0; ch < 2; ++ch)
                expected.addFrom (ch, 0, other, ch, 0, 64);
            // Exact equality: moving a gain into the parent's sum may not alter even the rounding.
            ASSERT_EQ (maxDifference (rendered, expected), 0.0f) << "block " << b;
        }
    }
    // Held at the last case: -0.75 x from the first graph, x (the inner graph bypassed) from the second.
    EXPECT_NEAR (rendered.getSample (0, 63), 0.25f * std::sin (0.01f * (float) (start - 1)), 1e-6f);
}
