// The convolution node's developer view: its layout, the engine statistics it reads and shows,
// the misses caption, the "Load custom" button with the file chooser replaced by the test, and
// a running audio thread beside it.

#include <gtest/gtest.h>

#include "ConvolutionNodeTestSupport.h"
#include "ViewTestSupport.h"
#include "dsp/core/Parameters.h"
#include "reverb/engine/ConvolutionTestSupport.h"
#include "reverb/views/ConvolutionMonitor.h"
#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"

#include <atomic>
#include <thread>

using namespace convolution_node_testing;
using namespace view_testing;
using lyconv::ConvolutionEngineMonitor;
using lyfx::ConvolutionMonitor;
using testing_support::paintAt;

namespace
{
/** A prepared node with the choices "Custom", "a.wav" (a pulse) and "b.wav" (a decaying noise
    long enough to give the workers jobs). */
struct MonitoredNode
{
    // The node is built from *archive, so `archive` must stay declared before `node`; that order
    // also destroys the node first.
    MonitoredNode()
        : archive (makeArchive ({ { "a.wav", makeDiracWav (256, 0) },
                                  { "b.wav", makeWav (convolution_testing::makeDecayingNoise ((int) (0.5 * rate), 3), rate) } })),
          node (*archive)
    {
        node.prepareToPlay (rate, 256);
    }

    /** Noise through the node in blocks of 256. */
    void process (int blocks)
    {
        auto input = convolution_testing::makeNoise (256 * blocks, 5);
        processInBlocks (node, input, 256);
    }

    std::unique_ptr<juce::ZipFile> archive;
    lyfx::Convolution node;
};

ConvolutionMonitor& monitorOf (juce::Component& view)
{
    auto* monitor = dynamic_cast<ConvolutionMonitor*> (&view);
    // A reference cannot be null, so a view of another type throws, which GoogleTest reports as a
    // failure of the running test.
    if (monitor == nullptr)
        throw std::runtime_error ("not a convolution monitor");
    return *monitor;
}

// The colours the pixel tests look for; they must match what the monitor paints, within the
// tolerance given at each use.
const juce::Colour missedOrange (0xFFFFA040u), loadTeal (0xFF3A7D6Eu);
} // namespace

TEST (ConvolutionMonitor, StacksTheStatisticsOverTheButtonAndCaptionsTheMisses)
{
    MonitoredNode n;
    const auto view = n.node.createView();
    auto& monitor = monitorOf (*view);
    // The 70 rows split into 20 for the button at the bottom and 50 above it, which the caption
    // and the engine monitor share as an overlay.
    EXPECT_EQ (monitor.getBounds(), juce::Rectangle<int> (0, 0, 200, 70));
    EXPECT_EQ (monitor.getLoadButton().getBounds(), juce::Rectangle<int> (0, 50, 200, 20));
    EXPECT_EQ (monitor.getMissesLabel().getBounds(), juce::Rectangle<int> (0, 0, 200, 50));
    EXPECT_EQ (monitor.getEngineMonitor().getBounds(), juce::Rectangle<int> (0, 0, 200, 50));
    EXPECT_EQ (monitor.getLoadButton().getButtonText(), "Load custom");
    // The second number counts for all engines in the process, so it is read live instead of being
    // assumed to be 0.
    EXPECT_EQ (monitor.getMissesLabel().getText(),
               "Misses: 0 / " + juce::String (lyconv::ConvolutionEngine::getGlobalLateCount()));

    monitor.setSize (150, 12); // the button takes what there is
    EXPECT_EQ (monitor.getLoadButton().getBounds(), juce::Rectangle<int> (0, 0, 150, 12));
    EXPECT_EQ (monitor.getEngineMonitor().getHeight(), 0);
}

TEST (ConvolutionMonitor, ReadsWhatTheEngineCountsWithoutWaitingForItsLock)
{
    MonitoredNode n;
    // Puts 51200 samples through the engine first, so that the load measurers have something to
    // report.
    n.process (200);
    const auto& engine = n.node.getEngine();

    const auto statistics = ConvolutionEngineMonitor::read (engine, {});
    EXPECT_TRUE (statistics.sizesKnown);
    EXPECT_TRUE (statistics.prepared);
    EXPECT_EQ (statistics.maxBlockSize, 256);
    EXPECT_EQ (statistics.headBlockSize, engine.getHeadBlockSize());
    EXPECT_EQ (statistics.lateCount, engine.getLateCount());
    EXPECT_EQ (statistics.globalLateCount, lyconv::ConvolutionEngine::getGlobalLateCount());
    EXPECT_GE (statistics.queuedJobs, 0);
    double total = 0.0;
    for (size_t stage = 0; stage < statistics.loads.size(); ++stage)
    {
        // Compared exactly: both sides read the same measurer, and the test processes no block in
        // between.
        EXPECT_EQ (statistics.loads[stage], engine.getLoadMeasurer ((lyconv::ConvolutionEngine::Stage) stage).getLoadAsProportion());
        total += statistics.loads[stage];
    }
    EXPECT_GT (total, 0.0) << "the blocks took some time";

    // While another thread holds the engine lock (the audio thread, for every block), the sizes
    // keep what was read before and everything else is read at once.
    std::atomic<bool> held { false }, release { false };
    // The lock is taken on a second thread because juce::CriticalSection is re-entrant: held by
    // this thread, it would not keep read() out.
    std::thread audio ([&]
    {
        const juce::ScopedLock lock (engine.getLock());
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    // Waits until the lock is really held; otherwise read() could get it first and the test would
    // prove nothing.
    while (! held)
        std::this_thread::yield();
    ConvolutionEngineMonitor::Statistics previous;
    // A size the engine never had, since it was prepared with 256. Finding 99 in the result shows
    // that it was carried over from `previous`.
    previous.maxBlockSize = 99;
    // `release` is set only after this returns, so a read() that waited for the lock would hang
    // the test here.
    const auto busy = ConvolutionEngineMonitor::read (engine, previous);
    release = true;
    audio.join();
    EXPECT_FALSE (busy.sizesKnown);
    EXPECT_EQ (busy.maxBlockSize, 99);
    EXPECT_EQ (busy.loads, statistics.loads);

    // The view shows the engine's counts after its refresh.
    const auto view = n.node.createView();
    EXPECT_EQ (monitorOf (*view).getMissesLabel().getText(), "Misses: " + juce::String (engine.getLateCount()) + " / "
                                                                 + juce::String (lyconv::ConvolutionEngine::getGlobalLateCount()));
}

TEST (ConvolutionMonitor, ShowsMissesInOrangeAndEachStagesLoadAsABar)
{
    MonitoredNode n;
    ConvolutionMonitor monitor (n.node);
    // Red is the channel that separates the two caption colours: 0xE0 here against 0xFF in the
    // orange for misses.
    EXPECT_EQ (monitor.getMissesLabel().findColour (juce::Label::textColourId).getRed(), 0xE0) << "no misses yet";

    ConvolutionEngineMonitor::Statistics statistics;
    // Made-up figures, so the painting is tested without real load. One stage is empty and one is
    // full, to cover both ends of a bar.
    statistics.loads = { 0.5, 0.0, 1.0, 0.25 };
    statistics.lateCount = 3;
    statistics.globalLateCount = 7;
    statistics.sizesKnown = statistics.prepared = true;
    statistics.maxBlockSize = statistics.headBlockSize = 256;
    monitor.showStatistics (statistics);
    EXPECT_EQ (monitor.getMissesLabel().getText(), "Misses: 3 / 7");

    for (const auto scale : scales)
    {
        // At the initial size: the caption's orange only in the first line.
        monitor.setSize (200, 70);
        auto image = paintAt (monitor, scale);
        const auto orange = [] (juce::Colour c) { return near (c, missedOrange, 40); };
        // The 50 rows above the button hold four lines of 12.5 each, so the caption ends at about
        // row 12. The check below starts at 13, leaving a row for blurred edges.
        EXPECT_GT (countPixels (image, { 0, 0, image.getWidth(), (int) (12 * scale) }, orange), 0) << scale << "x";
        EXPECT_EQ (countPixels (image, image.getBounds().withTrimmedTop ((int) (13 * scale)), orange), 0) << scale << "x";

        // Taller, so each load cell has rows above its text: the bars fill their share of the cell.
        monitor.setSize (400, 220); // lines of 50, cells 196 x 48 from (2, 101), (202, 101), (2, 151), (202, 151)
        // The new size needs a new image. Of 220 rows the button keeps 20, leaving four lines of
        // 50; the load cells fill the lower two, two to a line.
        image = paintAt (monitor, scale);
        const juce::Point<int> cells[] = { { 2, 101 }, { 202, 101 }, { 2, 151 }, { 202, 151 } };
        for (size_t stage = 0; stage < 4; ++stage)
        {
            const auto row = juce::roundToInt ((float) (cells[stage].y + 3) * scale);
            // Counts along a strip one pixel high, 3 units below the cell's top and clear of its
            // text, so the count equals the bar's width.
            const auto filled = countPixels (image, { (int) ((float) cells[stage].x * scale), row, (int) (196 * scale), 1 },
                                             [] (juce::Colour c) { return near (c, loadTeal, 12); });
            // At 2x the stage with a load of 0.25 should fill 196 * 2 * 0.25 = 98 pixels, give or
            // take 4.
            EXPECT_NEAR (filled, 196.0 * scale * statistics.loads[stage], 2.0 * scale) << "stage " << stage << " at " << scale << "x";
        }
    }
}

TEST (ConvolutionMonitor, LoadsAChosenFileAsTheCustomChoiceAndKeepsTheChoiceWhenItCannotBeRead)
{
    MonitoredNode n;
    ConvolutionMonitor monitor (n.node);
    auto& choice = *n.node.getImpulseResponseParameter();
    // Starts on "b.wav", so that a switch to index 0, "Custom", is visible and an unwanted one is
    // noticed.
    choice = 2;

    // Only the unique name is wanted here; a folder is created under it and removed with its
    // contents at the end of the test.
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto write = [&] (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };
    const auto hall = write ("hall.wav", makeDiracWav (100, 10));
    const auto notes = write ("notes.txt", juce::MemoryBlock ("not audio", 9));
    const auto slashed = write ("room\\big.wav", makeDiracWav (64, 0)); // a file name, on this system
    const auto subfolder = folder.getChildFile ("folder");
    ASSERT_TRUE (subfolder.createDirectory());

    // The chooser the button opens, replaced: it answers at once with the next file.
    juce::File answer;
    juce::String askedTitle, askedPatterns;
    int asked = 0;
    // The replacement calls `done` before it returns, so once `asked` has gone up and the click
    // has been handled, the answer has been dealt with too. It captures `answer` by reference,
    // which lets each step choose the next file.
    monitor.setFileRequest ([&] (const juce::String& title, const juce::String& patterns, std::function<void (const juce::File&)> done)
    {
        ++asked;
        askedTitle = title;
        askedPatterns = patterns;
        done (answer);
    });

    struct Listener : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override {}
        int changes = 0;
    } listener;
    // Added after the choice was set to 2, so that the setup is not counted as a change.
    choice.addListener (&listener);

    struct Step { juce::File chosen; int choice; const char* custom; juce::String button; };
    // The steps build on each other: each expects the choice, response and button text left by the
    // ones before it, so their order matters.
    const Step steps[] = {
        { {}, 2, nullptr, "Load custom" },                                    // cancelled
        { subfolder, 2, nullptr, "Load custom" },                             // a folder
        { folder.getChildFile ("gone.wav"), 2, nullptr, "Load custom" },      // missing
        { notes, 2, nullptr, "Load custom: cannot read notes.txt" },          // not audio: the choice stays
        { hall, 0, "hall.wav", "Load custom (hall.wav)" },                    // read: chosen, named after the file
        { notes, 0, "hall.wav", "Load custom: cannot read notes.txt" },       // the loaded response stays
        { {}, 0, "hall.wav", "Load custom: cannot read notes.txt" },          // cancelling changes nothing
        { slashed, 0, "room\\big.wav", "Load custom (room\\big.wav)" },       // the whole file name, no folder
    };

    int step = 0;
    for (const auto& s : steps)
    {
        answer = s.chosen;
        monitor.getLoadButton().triggerClick();
        // triggerClick() only posts a message, so the message loop has to run before the request
        // arrives. The exact count also catches a click that asks twice.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return asked == step + 1; })) << step;
        EXPECT_EQ (choice.getIndex(), s.choice) << step;
        // Slot 0 holds the custom response and is null until a file has been loaded, which the
        // steps write as a null `custom`.
        const auto* custom = n.node.getImpulseResponse (0);
        EXPECT_EQ (custom != nullptr ? custom->getName() : juce::String(), juce::String (s.custom != nullptr ? s.custom : "")) << step;
        EXPECT_EQ (monitor.getLoadButton().getButtonText(), s.button) << step;
        if (s.choice == 0)
        {
            EXPECT_EQ (n.node.getCurrentImpulseResponse(), custom) << step << ": the custom response plays";
        }
        ++step;
    }
    // Only hall.wav moves the choice, from 2 to 0. The later file replaces the response while the
    // choice is already 0, so no second change is sent.
    EXPECT_EQ (listener.changes, 1) << "one change to \"Custom\", with the listeners told";
    // The listener is a local that is destroyed before the node's parameter, which would otherwise
    // keep a dangling pointer.
    choice.removeListener (&listener);

    EXPECT_EQ (askedTitle, "Load custom IR");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    EXPECT_EQ (askedPatterns, formats.getWildcardForAllFormats());
    EXPECT_TRUE (askedPatterns.contains ("*.wav"));

    // A custom file loaded elsewhere (a configuration) shows at the next refresh.
    ConvolutionMonitor second (n.node);
    EXPECT_EQ (second.getLoadButton().getButtonText(), "Load custom (room\\big.wav)");
    // Loads through the node, bypassing this view's button, so the new name appears only once
    // refresh() reads it.
    ASSERT_TRUE (n.node.loadCustomImpulseResponse (hall));
    second.refresh();
    EXPECT_EQ (second.getLoadButton().getButtonText(), "Load custom (hall.wav)");
    folder.deleteRecursively();
}

TEST (ConvolutionMonitor, AudioAllocatesNothingWhileTheMonitorReadsAndRepaints)
{
    MonitoredNode n;
    lyfx::setParameterValue (*n.node.getImpulseResponseParameter(), 2.0f); // the long response: jobs for the workers
    auto input = convolution_testing::makeNoise (256, 9);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    const auto runBlock = [&]
    {
        // The block is refilled every time because processBlock() overwrites it with its output.
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, 0, 256);
        n.node.processBlock (block, midi);
    };

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<std::size_t> allocations { 0 };
    std::thread audio ([&]
    {
        // These 200 blocks run before the counter exists, so allocations made on first use are not
        // held against the steady state.
        for (int i = 0; i < 200; ++i)
            runBlock(); // pools and queues reach their working size
        const testing_support::ScopedAllocationCounter counter;
        while (running)
        {
            runBlock();
            ++blocks;
            // The pause leaves gaps between blocks, so that the monitor's reads fall both during
            // and between them.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        // Stored as the thread's last act and read only after the join, so the count is final.
        allocations = counter.count();
    });

    ConvolutionMonitor monitor (n.node);
    // Goes on until there have been at least 30 paints and 300 counted blocks, so that the two
    // threads overlap on a slow machine as well.
    for (int paints = 0; paints < 30 || blocks < 300; ++paints)
    {
        monitor.refresh();
        paintAt (monitor);
        testing_support::pumpMessages (10);
    }
    // Must come before the join, since the audio loop ends only when it sees this flag.
    running = false;
    audio.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (monitor.getEngineMonitor().getStatistics().sizesKnown);
}
