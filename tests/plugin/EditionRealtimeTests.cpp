/*
 * Exercises the processor's real-time behaviour: audio-thread work must stay off the heap, and
 * parameters moved from several threads must not lock each other out. Allocation counts start only
 * after the fixture has settled and some audio has run, so set-up costs stay out of them. The
 * later tests run processBlock on a std::thread while the test's own thread pumps the message
 * loop, where posted changes are carried out. Results come back in plain locals read after join,
 * with atomics for the stop and done flags.
 */
#include "EditionTestSupport.h"

#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"

#include <thread>

using namespace testing_support;

namespace
{
juce::AudioBuffer<float> noise (int numSamples, juce::int64 seed)
{
    // The generator is captured by reference, so each call draws the next value instead of
    // restarting the seed; nextFloat in [0, 1) maps to [-0.5, 0.5).
    juce::Random random (seed);
    return makeBuffer (2, numSamples, [&] (int, int) { return (random.nextFloat() * 2.0f - 1.0f) * 0.5f; });
}
} // namespace

TEST_F (EditionFixture, SteadyStateBlocksAllocateNothing)
{
    const auto input = noise (blockSize * 8, 1);
    // Warm-up outside the counter: whatever the first blocks set up must not count against the
    // steady state.
    render (input);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    ScopedAllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        // processBlock works in place, so the block is refilled each time; the eight blocks of
        // noise loop, b = 9 reading from offset blockSize.
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, (b % 8) * blockSize, blockSize);
        processor->processBlock (block, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST_F (EditionFixture, BlocksOfEveryLengthUpToThePreparedOneAllocateNothing)
{
    // The densest configuration: an algorithmic reverb mode, the busier delay mode, both paths in
    // parallel, the ducker working. Hosts change the block length between calls (480/512 in
    // turn, random lengths, single samples); none of it may touch the heap.
    set ("reverbMode", 4.0f);
    set ("delayMode", 1.0f);
    set ("paramRoutingMode", 2.0f);
    set ("duckAmount", 0.5f);
    set ("paramGlobalMix", 0.5f);
    settle();

    const auto input = noise (blockSize * 8, 5);
    render (input);

    struct Case
    {
        const char* name;
        std::function<int (int, juce::Random&)> length;
    };
    // nextInt gives 0 to blockSize - 1, hence the added 1 that rules out empty blocks; the third
    // case turns b = 0, 1, 2 into 1, 2, blockSize.
    const Case cases[] = {
        { "480 and 512 in turn", [] (int b, juce::Random&) { return b % 2 == 0 ? 480 : blockSize; } },
        { "random lengths", [] (int, juce::Random& r) { return 1 + r.nextInt (blockSize); } },
        { "1, 2 and 512", [] (int b, juce::Random&) { return b % 3 == 2 ? blockSize : 1 + b % 3; } },
    };

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (const auto& c : cases)
    {
        juce::Random random (9);
        std::size_t allocations = 0;
        for (int b = 0; b < 300; ++b)
        {
            const auto n = c.length (b, random);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, (b % 8) * blockSize, n);
            // A view of the first n samples without copying, so processBlock sees a short block
            // while the storage keeps its full length. It is built before the counter starts.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
            ScopedAllocationCounter counter;
            processor->processBlock (view, midi);
            allocations += counter.count();
            ASSERT_TRUE (allFinite (view)) << c.name;
        }
        EXPECT_EQ (allocations, 0u) << c.name;
    }
    // A processor that had gone silent could also allocate nothing, so the second half of an
    // eight-block render must still carry signal.
    EXPECT_GT (rms (render (input), blockSize * 4, blockSize * 4), 0.01f) << "the edition still plays";
}

TEST_F (EditionFixture, ModeChangesOnTheAudioThreadNeitherAllocateNorBlock)
{
    const auto input = noise (blockSize * 4, 3);
    render (input);

    // Host automation of both modes, as JUCE's wrapper delivers it before a block: the change
    // is only queued behind the mute fade.
    {
        auto* reverbMode = findParameter (*processor, "reverbMode");
        auto* delayMode = findParameter (*processor, "delayMode");
        const auto reverbValue = reverbMode->convertTo0to1 (4.0f), delayValue = delayMode->convertTo0to1 (1.0f);
        ScopedAllocationCounter counter;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        reverbMode->setValueNotifyingHost (reverbValue);
        delayMode->setValueNotifyingHost (delayValue);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        // Taken before the reporting below, which builds strings and could allocate while the
        // counter is still alive.
        const auto allocations = counter.count();
        EXPECT_EQ (allocations, 0u);
        RecordProperty ("queuedModeChangeMs", juce::String (elapsed, 4).toStdString());
        std::cout << "mode change queued on the audio thread: " << allocations << " allocations, " << elapsed << " ms" << std::endl;
    }
    // No block has been processed since the change, so the fade has only begun; this check has to
    // precede settle(), which runs it to the end.
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::fadingOut);
    settle();
    EXPECT_GT (processor->getReverbModule().getAlgorithmicGain()->getGainParam().get(), 0.5f);

    // For the record: the same change applied directly on an audio thread, as the mode would be
    // applied on the thread that changed its parameter.
    auto& modes = processor->getReverbModes();
    std::size_t allocations = 0;
    double milliseconds = 0.0;
    std::thread audio ([&]
    {
        ScopedAllocationCounter counter;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Mode 4 is already active, so going to mode 0 and back makes two real changes and leaves
        // the processor matching its parameter. Both figures are halved to give the average per
        // change.
        processor->applyMode (&modes, modes.getModes()[0]);
        processor->applyMode (&modes, modes.getModes()[4]);
        milliseconds = (juce::Time::getMillisecondCounterHiRes() - start) / 2.0;
        allocations = counter.count() / 2;
    });
    audio.join();
    RecordProperty ("directModeChangeAllocations", (int) allocations);
    RecordProperty ("directModeChangeMs", juce::String (milliseconds, 3).toStdString());
    std::cout << "reverb mode change applied directly on an audio thread: " << allocations << " allocations, "
              << milliseconds << " ms" << std::endl;
    EXPECT_GT (allocations, 0u) << "if this ever reaches 0, the direct path could be reconsidered";
    pumpMessages (20);
}

TEST_F (EditionFixture, ParametersMovedFromSeveralThreadsNeverDeadlock)
{
    // Two threads drag the cutoffs across each other, an audio thread automates mapped and
    // module parameters between blocks, and the message thread changes modes (background
    // presets under the processor lock) and routing, all at once.
    auto& lowPass = *findParameter (*processor, "delayLPFCutoff");
    auto& highPass = *findParameter (*processor, "delayHPFCutoff");
    juce::Array<juce::RangedAudioParameter*> automated;
    for (auto id : { "paramBlend", "paramGlobalMix", "duckAmount", "delayFeedback", "reverbColor", "input_gain",
                     "delayRateSync", "reverbPreDelay", "paramDelayEnable", "paramReverbEnable" })
        automated.add (findParameter (*processor, id));

    std::atomic<bool> stop { false };
    // Counts threads that have left their loops; polling it towards 3 allows a timeout, which
    // std::thread::join does not offer.
    std::atomic<int> finished { 0 };
    const auto mover = [&] (juce::RangedAudioParameter& parameter, juce::int64 seed)
    {
        // The seed is copied because the thread outlives this call to mover.
        return std::thread ([&, seed]
        {
            juce::Random random (seed);
            while (! stop)
                parameter.setValueNotifyingHost (random.nextFloat());
            ++finished;
        });
    };
    auto lowPassMover = mover (lowPass, 1);
    auto highPassMover = mover (highPass, 2);
    std::thread audio ([&]
    {
        juce::Random random (3);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        while (! stop)
        {
            for (auto* p : automated)
                p->setValueNotifyingHost (random.nextFloat());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (ch, i, random.nextFloat() - 0.5f);
            processor->processBlock (block, midi);
        }
        ++finished;
    });

    const auto until = juce::Time::getMillisecondCounter() + 3000;
    int step = 0;
    while (juce::Time::getMillisecondCounter() < until)
    {
        // Every third step moves reverbMode within 0 to 4, the others set delayMode to 0 or 1:
        // step 9 gives reverbMode 9 % 5 = 4, step 8 gives delayMode 8 % 5 % 2 = 1.
        set (step % 3 == 0 ? "reverbMode" : "delayMode", (float) (step % 5 % (step % 3 == 0 ? 5 : 2)));
        if (step % 7 == 0)
            set ("paramRoutingMode", (float) (step % 3));
        ++step;
        pumpMessages (20);
    }
    stop = true;

    // A deadlock leaves the threads stuck: give them time, then fail without joining them.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (finished.load() < 3 && juce::Time::getMillisecondCounter() < deadline)
        pumpMessages (10);
    if (finished.load() < 3)
    {
        ADD_FAILURE() << "threads are stuck: a lock-order deadlock";
        std::cerr << "deadlock: aborting" << std::endl;
        // Returning would destroy std::thread objects that are still joinable, which calls
        // std::terminate, and joining could hang, so the process ends here once the message is
        // flushed.
        std::abort();
    }
    lowPassMover.join();
    highPassMover.join();
    audio.join();
    pumpMessages (20);
    // Each mover picked values without regard to the other, so the order of the cutoffs has to
    // come from the processor. Plain values are compared because normalised ones only compare when
    // the ranges match.
    EXPECT_LE (highPass.convertFrom0to1 (highPass.getValue()), lowPass.convertFrom0to1 (lowPass.getValue()) + 0.5f);
}

TEST_F (EditionFixture, AudioThreadAllocatesNothingWhileTheMessageThreadRuns)
{
    // As in a host: an audio thread automates every continuous parameter (the cutoffs crossing,
    // tempo-related ones included), changes both modes and the routing and follows a changing
    // host tempo, while the message thread runs the changes and the posted operations.
    set ("duckAmount", 0.5f);
    settle();

    juce::Array<juce::RangedAudioParameter*> continuous;
    // Choice and bool parameters are not AudioParameterFloat, so the cast drops them; the list is
    // filled here to keep its growth off the audio thread.
    for (auto* p : processor->getParameters())
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
            continuous.add (f);
    auto* reverbMode = findParameter (*processor, "reverbMode");
    auto* delayMode = findParameter (*processor, "delayMode");
    auto* routing = findParameter (*processor, "paramRoutingMode");
    const auto input = noise (blockSize * 8, 4);

    std::atomic<bool> done { false };
    std::size_t allocations = 0;
    int modeChanges = 0;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto play = [&] (int b)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, (b % 8) * blockSize, blockSize);
            processor->processBlock (block, midi);
            // The position moves after the block, so each block sees the time of its own first
            // sample; the pause leaves the message thread room to run.
            playHead.advance (blockSize, rate);
            juce::Thread::sleep (1);
        };
        for (int b = 0; b < 20; ++b)
            play (b);

        ScopedAllocationCounter counter;
        for (int b = 0; b < 600; ++b)
        {
            // Each parameter rises from 0 to 1 at its own stride and wraps: for k = 0, b = 33
            // gives 0.99 and b = 34 gives 102 % 101 = 1, so 0.01. The differing strides make the
            // cutoffs cross.
            for (int k = 0; k < continuous.size(); ++k)
                continuous[k]->setValueNotifyingHost ((float) ((b * (k + 3)) % 101) / 100.0f);
            // Runs at b = 10, 160, 310 and 460, giving reverb modes 1, 2, 3, 4 and delay modes 1,
            // 0, 1, 0.
            if (b % 150 == 10)
            {
                reverbMode->setValueNotifyingHost (reverbMode->convertTo0to1 ((float) ((b / 150 + 1) % 5)));
                delayMode->setValueNotifyingHost (delayMode->convertTo0to1 ((float) ((b / 150 + 1) % 2)));
                ++modeChanges;
            }
            if (b == 300)
                routing->setValueNotifyingHost (routing->convertTo0to1 (1.0f));
            // The tempo steps by 5 BPM every 50 blocks, from 100 up to 155, and is set before the
            // block that reads it.
            playHead.position.setBpm (100.0 + (b / 50) * 5.0);
            play (b);
        }
        allocations = counter.count();
        done = true;
    });
    // Joining straight away would leave the message loop idle, and the posted changes would not
    // run alongside the audio thread.
    while (! done)
        pumpMessages (1);
    audio.join();

    EXPECT_EQ (modeChanges, 4);
    EXPECT_EQ (allocations, 0u);
    pumpMessages (20);
}

TEST_F (EditionFixture, ModuleSwitchesAutomatedOnTheAudioThreadAllocateNothing)
{
    // Switching a module back on clears its graph's memory of old sound; automation delivers the
    // switch on the audio thread between blocks, where nothing may touch the heap.
    set ("reverbMode", 4.0f);
    set ("paramRoutingMode", 2.0f);
    settle();
    const auto input = noise (blockSize * 4, 7);
    render (input);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    double longest = 0.0;
    for (const auto* id : { "paramReverbEnable", "paramDelayEnable" })
    {
        auto* parameter = findParameter (*processor, id);
        ASSERT_NE (parameter, nullptr) << id;
        for (int b = 0; b < 40; ++b)
        {
            // One counter spans the switch and the block after it, so an allocation in either is
            // caught; the time kept in longest is only reported.
            ScopedAllocationCounter counter;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            parameter->setValueNotifyingHost (b % 2 == 0 ? 0.0f : 1.0f);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, (b % 4) * blockSize, blockSize);
            processor->processBlock (block, midi);
            longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - start);
            allocations += counter.count();
            ASSERT_TRUE (allFinite (block)) << id;
        }
    }
    std::cout << "module switch and block on the audio thread: " << allocations << " allocations, longest "
              << longest << " ms" << std::endl;
    EXPECT_EQ (allocations, 0u);
    // The loops above pump no messages, so work they posted gets its turn here, while the
    // processor still exists.
    pumpMessages (20);
}
