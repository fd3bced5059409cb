/*
 * Drives a small processor through its life cycle: start-up, preparing, processing, idling, bypass
 * and destruction. Much of the work is split between two threads. Audio calls move the fade along,
 * while queued changes and latency reports run on the message thread, so the tests alternate
 * between processing blocks and pumping messages. A change made while audio flows fades out, waits
 * in silence, runs, stays silent for the latency and fades back in. Other tests check that bad
 * samples are removed, that the audio path neither allocates nor waits for a change, and that
 * certain hosts get special treatment.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dsp/effects/FastMath.h"
#include "plugin/processor/FoldedChange.h"
#include "plugin/processor/QueltAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"
#include "support/TestNodes.h"

using namespace testing_support;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480; // 10 ms

/** A processor whose graph is a latency node between input and output. */
class TestProcessor : public QueltAudioProcessor
{
public:
    explicit TestProcessor (juce::PluginHostType::HostType host = juce::PluginHostType::UnknownHost)
        : QueltAudioProcessor (host)
    {
    }

    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "paramLevel", 1 }, "Level", 0.0f, 1.0f, 0.5f));
    }

    void buildGraph() override
    {
        auto& graph = getRootGraph();
        // The graph takes ownership and the raw pointer stays for the tests, which use it to
        // change the latency and count resets. It is valid only while the processor lives.
        node = graph.addProcessor (std::make_unique<LatencyNode> (0));
        graph.connectChain ({ graph.getInputNodeId(), node, graph.getOutputNodeId() });
    }

    const juce::String getName() const override { return "Test"; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void parameterValueChanged (int, float) override {}

    LatencyNode* node = nullptr;
};

/** Records every latency the processor reports to its listeners (the host). */
struct LatencyRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // The latency is read at the moment of the notification, so short-lived values are recorded
    // too. Notifications about other changes are ignored.
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            reported.push_back (p->getLatencySamples());
    }
    std::vector<int> reported;
};

struct ProcessorFixture : ::testing::Test
{
    void SetUp() override
    {
        processor = std::make_unique<TestProcessor>();
        // Kept apart from construction because it relies on the virtual functions of
        // TestProcessor, which a base class constructor could not reach. Before this call there is
        // no graph node and no parameter state.
        processor->initialise();
    }

    /** Prepares and waits until the processor counts as prepared. */
    void prepareAndSettle (int block = blockSize)
    {
        processor->prepareToPlay (rate, block);
        // prepareToPlay returns before the processor counts as prepared; that step comes through
        // the message loop. Changes queued earlier would run without a fade, so tests about fading
        // have to wait here. The extra pumping clears messages that are still pending.
        ASSERT_TRUE (pumpUntil ([&] { return processor->isPrepared(); }));
        pumpMessages (10);
    }

    juce::AudioBuffer<float> process (float value, int channels = 2, int block = blockSize)
    {
        auto buffer = makeBuffer (channels, block, [value] (int, int) { return value; });
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        return buffer;
    }

    std::unique_ptr<TestProcessor> processor;
};
} // namespace

TEST_F (ProcessorFixture, StartUpAndLayouts)
{
    auto* state = processor->getParameterState();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->state.getType().toString(), "Quelt");
    // The Level parameter from createParameters plus the global enable that the base class adds
    // itself.
    ASSERT_EQ (processor->getParameters().size(), 2);
    EXPECT_EQ (processor->getGlobalEnableParameter()->getParameterID(), "globalEnable");
    EXPECT_EQ (processor->getGlobalEnableParameter()->getName (100), "Global Enable");
    EXPECT_TRUE (processor->getGlobalEnableParameter()->get());
    EXPECT_EQ (processor->node->getLock(), &processor->getProcessorLock());
    EXPECT_EQ (processor->getIdleThreshold(), 4);

    using Set = juce::AudioChannelSet;
    const auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // The input may be mono or stereo, but the output has to be stereo.
    EXPECT_TRUE (processor->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (processor->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (processor->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (processor->checkBusesLayoutSupported (layout (Set::create5point1(), Set::stereo())));
}

TEST_F (ProcessorFixture, IdleThresholdFollowsBlockLength)
{
    processor->prepareToPlay (44100.0, 8192); // 186 ms blocks: four of them are 30 ticks
    EXPECT_EQ (processor->getIdleThreshold(), 30);
    // A block of 64 samples lasts 1.3 ms here, so four of them are over long before four ticks
    // have passed, and the threshold stays at its minimum of 4. The larger value from the first
    // prepare must not linger.
    processor->prepareToPlay (48000.0, 64);
    EXPECT_EQ (processor->getIdleThreshold(), 4);
}

TEST_F (ProcessorFixture, BadSamplesNeverEnterOrLeave)
{
    prepareAndSettle();
    // With the eight-wide checks and with the four-wide ones.
    for (auto wide : { true, false })
    {
        // The call returns the previous setting, which is put back before the checks. The setting
        // is shared by the whole program, and a failed ASSERT leaves the test at once, so
        // restoring it later could affect other tests.
        const auto wasAllowed = lyfx::fastmath::allowAvx2 (wide);
        // Three of every four samples are bad: not a number, infinite, or finite but far too
        // large. Those must come out as 0 while the 0.25 beside them passes unchanged, so one bad
        // sample does not cost its neighbours.
        auto buffer = makeBuffer (2, blockSize, [] (int, int i) {
            switch (i % 4)
            {
                case 0: return std::numeric_limits<float>::quiet_NaN();
                case 1: return std::numeric_limits<float>::infinity();
                case 2: return 1.0e7f;
                default: return 0.25f;
            }
        });
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        lyfx::fastmath::allowAvx2 (wasAllowed);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_FLOAT_EQ (buffer.getSample (ch, i), i % 4 == 3 ? 0.25f : 0.0f) << wide;
    }
}

TEST_F (ProcessorFixture, MonoInputFeedsBothChannelsAndExtraOutputsAreSilent)
{
    // The layout has to be set before preparing, since the processor is prepared for the buses it
    // has at that time.
    ASSERT_TRUE (processor->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    prepareAndSettle();

    // The 0.9 stands for leftovers that a host may leave in channels without input. Channel 1 must
    // be overwritten with the mono input and channel 2 must be cleared.
    auto buffer = makeBuffer (3, blockSize, [] (int ch, int) { return ch == 0 ? 0.5f : 0.9f; });
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 7), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 7), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getMagnitude (2, 0, blockSize), 0.0f);
}

TEST_F (ProcessorFixture, IdleResetClearsOnlySilentFirstBlocks)
{
    prepareAndSettle();
    process (0.5f);

    for (auto input : { 0.0f, 0.3f })
    {
        const auto resets = processor->node->resets;
        // No block is processed while messages are pumped, so the idle ticks climb to the
        // threshold. The next block resets the graph once and sets the ticks back to 0.
        pumpUntil ([&] { return processor->getIdleTicks() >= processor->getIdleThreshold(); }, 1000);
        const auto out = process (input);
        EXPECT_EQ (processor->node->resets, resets + 1) << "idle audio resets the graph first";
        EXPECT_EQ (processor->getIdleTicks(), 0);
        EXPECT_FLOAT_EQ (out.getSample (0, 10), input);
    }

    // Audible input on the second channel alone keeps the block.
    pumpUntil ([&] { return processor->getIdleTicks() >= processor->getIdleThreshold(); }, 1000);
    auto buffer = makeBuffer (2, blockSize, [] (int ch, int) { return ch == 1 ? 0.2f : 0.0f; });
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 10), 0.2f);
}

TEST_F (ProcessorFixture, ChangesBeforePreparedRunAtOnceWithoutFade)
{
    int runs = 0;
    // With no audio prepared there is nothing to fade, so the change goes straight to the message
    // loop and the fade state stays idle.
    processor->runWhileMuted ([&] { ++runs; });
    EXPECT_EQ (runs, 0) << "posted, not run inline";
    pumpMessages (20);
    EXPECT_EQ (runs, 1);
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::fadeIdle);
}

TEST_F (ProcessorFixture, MuteFadeRunsQueuedChangesInOrderBehindSilence)
{
    prepareAndSettle();
    process (1.0f);

    std::vector<int> order;
    processor->runWhileMuted ([&] { order.push_back (1); processor->node->setLatency (720); });
    processor->runWhileMuted ([&] { order.push_back (2); });
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::fadingOut);

    // 100 ms fade-out over ten 10 ms blocks, falling to silence.
    std::vector<float> lastSamples;
    // Ten blocks of 480 samples are 4800 samples, which is 100 ms at 48 kHz. The last sample of
    // each block is enough to follow the fade.
    for (int b = 0; b < 10; ++b)
        lastSamples.push_back (process (1.0f).getSample (0, blockSize - 1));
    // Sorted when read backwards means that the level never rises from one block to the next.
    EXPECT_TRUE (std::is_sorted (lastSamples.rbegin(), lastSamples.rend()));
    EXPECT_NEAR (lastSamples.back(), 0.0f, 1.0e-6f);
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::silentWaiting);
    EXPECT_TRUE (order.empty()) << "changes run on the message thread, not the audio thread";

    // The audio thread cannot run the changes itself, so it puts out silence for as long as the
    // message thread needs.
    EXPECT_FLOAT_EQ (process (1.0f).getMagnitude (0, blockSize), 0.0f);
    pumpUntil ([&] { return order.size() == 2; });
    EXPECT_EQ (order, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::silentForLatency);

    // Silent for the latency reported to the host (0 until the report runs), at least one block,
    // then a 100 ms fade-in back to idle.
    EXPECT_FLOAT_EQ (process (1.0f).getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::fadingIn);
    float previous = 0.0f;
    for (int b = 0; b < 10; ++b)
    {
        const auto out = process (1.0f);
        // Equal levels are allowed, but a drop between block ends would mean that the fade had
        // started again.
        EXPECT_GE (out.getSample (0, blockSize - 1), previous);
        previous = out.getSample (0, blockSize - 1);
    }
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::fadeIdle);
}

TEST_F (ProcessorFixture, RunningChangesNeverHoldUpTheAudioThread)
{
    prepareAndSettle();
    process (1.0f);

    // A change that holds the processor lock for a long time, as a reverb network reload does.
    std::atomic<bool> changeRan { false };
    processor->runWhileMuted ([&]
    {
        // Holds the lock for 150 ms, three times the limit for a block further down. An audio
        // thread that waited for the lock would therefore clearly exceed it.
        const juce::ScopedLock sl (processor->getProcessorLock());
        juce::Thread::sleep (150);
        changeRan = true;
    });

    std::atomic<bool> stop { false };
    std::atomic<double> longestMs { 0.0 };
    std::atomic<float> loudestWhileWaiting { 0.0f };
    std::thread audio ([&]
    {
        while (! stop)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            // Read before the block is processed. If the change finishes during the block, the
            // state moves on to the silence for the latency, so a block that began in the waiting
            // state is silent either way.
            const auto state = processor->getFadeState();
            const auto out = process (1.0f);
            longestMs = juce::jmax (longestMs.load(), juce::Time::getMillisecondCounterHiRes() - start);
            if (state == QueltAudioProcessor::silentWaiting)
                loudestWhileWaiting = juce::jmax (loudestWhileWaiting.load(), out.getMagnitude (0, blockSize));
            juce::Thread::sleep (2);
        }
    });

    // This thread acts as the message thread, and pumping here is what runs the change. The check
    // is an EXPECT so that the test goes on to join: returning with the thread still running would
    // end the whole program.
    EXPECT_TRUE (pumpUntil ([&] { return changeRan.load() && processor->getFadeState() == QueltAudioProcessor::fadeIdle; }, 3000));
    stop = true;
    audio.join();
    EXPECT_LT (longestMs.load(), 50.0) << "a block waited for the change";
    EXPECT_EQ (loudestWhileWaiting.load(), 0.0f);
}

TEST_F (ProcessorFixture, QueueingChangesOnTheAudioThreadAllocatesNothing)
{
    int runs = 0;
    const std::function<void()> change = [&runs] { ++runs; };
    // Each queued lambda holds one reference, so it is small and the count reflects the queueing.
    // The counter covers only the two calls, and later processing and pumping are left out.
    const auto queueTwice = [&]
    {
        ScopedAllocationCounter counter;
        processor->runWhileMuted ([&change] { change(); });
        processor->runWhileMuted ([&change] { change(); });
        return counter.count();
    };

    EXPECT_EQ (queueTwice(), 0u) << "posted at once (not yet prepared)";
    pumpMessages (20);
    EXPECT_EQ (runs, 2);

    prepareAndSettle();
    process (1.0f);
    EXPECT_EQ (queueTwice(), 0u) << "queued behind the fade";
    // Ten blocks complete the fade-out and the eleventh runs in the silent wait, after which the
    // message thread may run both changes. Together with the two from before preparing that makes
    // four.
    for (int b = 0; b < 11; ++b)
        process (1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return runs == 4; }));
}

TEST_F (ProcessorFixture, FoldedChangesRunOnceAndTheLastRequestWins)
{
    int value = 0, applied = -1, runs = 0;
    // The callback reads value when it runs and not when it is requested. That is why the single
    // run sees 2 although the first request was made with 1.
    FoldedChange change (*processor, [&] { applied = value; ++runs; });

    value = 1;
    change.request();
    value = 2;
    change.request(); // folded into the first
    EXPECT_TRUE (change.isQueued());
    pumpMessages (20);
    EXPECT_EQ (runs, 1);
    EXPECT_EQ (applied, 2);
    EXPECT_FALSE (change.isQueued());

    // A request made while the change runs makes it run again.
    FoldedChange* self = nullptr;
    // The callback needs its own FoldedChange, which does not exist yet while the lambda is
    // written, so it goes through a pointer set before the first request. Run 1 sets value to 3
    // and requests again, which leads to run 2. This works only if the change no longer counts as
    // queued once its callback starts.
    int nestedRuns = 0;
    FoldedChange nested (*processor, [&] { if (++nestedRuns == 1) { value = 3; self->request(); } applied = value; });
    self = &nested;
    nested.request();
    pumpMessages (20);
    EXPECT_EQ (nestedRuns, 2);
    EXPECT_EQ (applied, 3);
}

TEST_F (ProcessorFixture, ChangeWhileFadingInRestartsFadeOutFromCurrentGain)
{
    prepareAndSettle();
    process (1.0f); // audio flows, so the change waits behind a fade
    processor->runWhileMuted ([] {});
    // Ten blocks of fade-out and one silent one, so that the change can run when messages are
    // pumped.
    for (int b = 0; b < 11; ++b)
        process (1.0f);
    pumpUntil ([&] { return processor->getFadeState() == QueltAudioProcessor::silentForLatency; });
    // Uses up the silent block after the change, so the next one is the first block of the fade-in
    // and ends at a low level.
    process (1.0f);
    const auto fadingInLevel = process (1.0f).getSample (0, blockSize - 1);
    ASSERT_EQ (processor->getFadeState(), QueltAudioProcessor::fadingIn);

    processor->runWhileMuted ([] {});
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::fadingOut);
    const auto out = process (1.0f);
    // The new fade must pick up where the old one stopped. A jump to full level would break the
    // first check and a drop to silence the second.
    EXPECT_LE (out.getSample (0, 0), fadingInLevel + 1.0e-6f);
    EXPECT_GT (out.getSample (0, 0), 0.0f);
}

TEST_F (ProcessorFixture, LatencyReportsStepThroughZero)
{
    LatencyRecorder recorder;
    processor->addListener (&recorder);
    prepareAndSettle();

    processor->node->setLatency (256);
    // Latency reports go through the message loop, so each value has to arrive before the next is
    // set, or the listener might miss a step.
    pumpUntil ([&] { return processor->getLatencySamples() == 256; });
    processor->node->setLatency (512);
    pumpUntil ([&] { return processor->getLatencySamples() == 512; });
    processor->node->setLatency (512);
    pumpMessages (20);

    // The first change starts from 0 and needs no step in between, while 256 to 512 goes through
    // 0. Setting 512 again reports nothing.
    EXPECT_EQ (recorder.reported, (std::vector<int> { 256, 0, 512 }));
    processor->removeListener (&recorder);
}

TEST_F (ProcessorFixture, HostBypassAndGlobalEnableDriveTheRootGraph)
{
    prepareAndSettle();
    auto buffer = makeBuffer (2, blockSize, [] (int, int) { return 0.1f; });
    juce::MidiBuffer midi;

    // The root graph's bypass has two sources: the host calling the bypassed version and the
    // global enable being off. A normal block with the enable on clears it again, so the state
    // follows the latest call.
    processor->processBlockBypassed (buffer, midi);
    EXPECT_TRUE (processor->getRootGraph().getBypassParam().get());

    processor->processBlock (buffer, midi);
    EXPECT_FALSE (processor->getRootGraph().getBypassParam().get());

    processor->getGlobalEnableParameter()->setValueNotifyingHost (0.0f);
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (processor->getRootGraph().getBypassParam().get());
}

TEST (QueltAudioProcessorHosts, HostQuirks)
{
    TestProcessor audition (juce::PluginHostType::AdobeAudition);
    audition.initialise();
    // For this host the request for realtime is overruled and the processor still reports
    // non-realtime.
    audition.setNonRealtime (false);
    EXPECT_TRUE (audition.isNonRealtime());
    pumpMessages (120);
    EXPECT_EQ (audition.getIdleTicks(), 0) << "the idle watchdog never fires while non-realtime";

    TestProcessor fl (juce::PluginHostType::FruityLoops);
    fl.initialise();
    fl.prepareToPlay (rate, blockSize);
    fl.releaseResources();
    // Two blocks: the first carries the short dry-to-wet fade that follows every prepare.
    const auto processTwice = [] (QueltAudioProcessor& p) {
        juce::MidiBuffer midi;
        auto buffer = makeBuffer (2, blockSize, [] (int, int) { return 0.3f; });
        p.processBlock (buffer, midi);
        // Processing happens in place, so the buffer is refilled to give the second block the same
        // input as the first.
        buffer = makeBuffer (2, blockSize, [] (int, int) { return 0.3f; });
        p.processBlock (buffer, midi);
        return buffer.getSample (0, 5);
    };
    EXPECT_FLOAT_EQ (processTwice (fl), 0.3f) << "FL Studio's release leaves the graph prepared";

    TestProcessor other;
    other.initialise();
    other.prepareToPlay (rate, blockSize);
    other.releaseResources();
    EXPECT_FLOAT_EQ (processTwice (other), 0.0f) << "a released graph outputs silence";
}

TEST (QueltAudioProcessorHosts, DeferredCallsAfterDestructionDoNothing)
{
    int runs = 0;
    {
        // The scope ends with a change, the prepare step and a latency update still waiting in the
        // message queue. The pumping afterwards gives them time to run, and none may touch the
        // destroyed processor. runs lives outside the scope, so a stray call would be counted.
        TestProcessor processor;
        processor.initialise();
        processor.runWhileMuted ([&] { ++runs; });      // posted: not prepared yet
        processor.prepareToPlay (rate, blockSize);      // posts a latency update and the prepare one-shot
        processor.node->setLatency (64);
    }
    pumpMessages (200);
    EXPECT_EQ (runs, 0);
}

TEST_F (ProcessorFixture, BackgroundPresetsConfigureTaggedNodesByName)
{
    auto& graph = processor->getRootGraph();
    // Both graphs share a name and differ only in the tag. They are not connected to the signal
    // path, since a preset finds nodes by tag and name alone.
    auto* inner = graph.addProcessor (std::make_unique<lyfx::Graph>());
    inner->setName ("delayGraph");
    inner->setTag ("delay");
    auto* untagged = graph.addProcessor (std::make_unique<lyfx::Graph>());
    untagged->setName ("delayGraph");

    processor->getBackgroundPresets().add ("Test", juce::parseXML (R"(
        <BackgroundPreset tag="delay">
          <Processor name="delayGraph"><Parameter id="fadeTime" value="50"/></Processor>
          <Processor name="delayGraph"><Parameter id="fadeTime" value="70"/></Processor>
        </BackgroundPreset>)"));

    // An unknown key changes nothing, so the fade time is still the 10 that a new graph starts
    // with.
    processor->applyBackgroundPreset ("Missing");
    EXPECT_FLOAT_EQ (inner->getFadeTimeParam().get(), 10.0f);

    processor->applyBackgroundPreset ("Test");
    EXPECT_NEAR (inner->getFadeTimeParam().get(), 50.0f, 0.01f) << "the first element with the name counts";
    EXPECT_FLOAT_EQ (untagged->getFadeTimeParam().get(), 10.0f) << "a node with another tag is skipped";
}

TEST_F (ProcessorFixture, SteadyStateProcessingAllocatesNothing)
{
    prepareAndSettle (512);
    auto buffer = makeBuffer (2, 512, [] (int, int i) { return std::sin ((float) i * 0.05f); });
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi); // warm-up

    // Starts after the buffer has been made and one block has run, so set-up costs are not
    // counted. The output of each block is the input of the next, which works because the node
    // passes audio through.
    ScopedAllocationCounter counter;
    for (int b = 0; b < 100; ++b)
        processor->processBlock (buffer, midi);
    EXPECT_EQ (counter.count(), 0u);
}
