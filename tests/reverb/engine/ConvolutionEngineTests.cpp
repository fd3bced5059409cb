/*
 * Plays noise through the convolution engine and compares the output sample by sample with a
 * convolution summed directly in the time domain, or with the input itself where the response is a
 * single impulse. The usual path is to set a response, prepare the engine for a maximum block size
 * and rate, and then process blocks in place. The engine is given pointers to its responses, so
 * they are declared before it here and outlive it. Further tests change the response or the head
 * size during playback, from the same thread or from a second one, and watch the lock, the message
 * queue and the worker threads. The last test drives a single output block without an engine.
 */
#include "ConvolutionTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace convolution_testing;
using lyconv::ConvolutionEngine;
using lyconv::ImpulseResponse;

namespace
{
constexpr double rate = 48000.0;

std::function<int()> fixedBlocks (int size)
{
    // The size is captured by value because the returned function outlives the parameter.
    return [size] { return size; };
}

/** Output of a fresh engine playing `response` on `input` in blocks from `nextBlockSize`. */
juce::AudioBuffer<float> render (ImpulseResponse& response, const juce::AudioBuffer<float>& input, int maxBlockSize,
                                 const std::function<int()>& nextBlockSize)
{
    // A new engine for each call means that no input history from an earlier rendering can reach
    // this output.
    ConvolutionEngine engine;
    engine.setImpulseResponse (&response);
    engine.prepare (maxBlockSize, rate);
    return processInBlocks (engine, input, nextBlockSize);
}

/** Two decaying-noise responses and an engine prepared for blocks of 256 playing the first. */
struct TwoResponses
{
    // The second response takes the next seed, so the two differ even when their lengths are
    // equal.
    TwoResponses (int firstLength, int secondLength, juce::int64 seed)
        : firstSamples (makeDecayingNoise (firstLength, seed)),
          secondSamples (makeDecayingNoise (secondLength, seed + 1)),
          first (firstSamples, rate, "first"),
          second (secondSamples, rate, "second")
    {
        engine.setImpulseResponse (&first);
        engine.prepare (256, rate);
    }

    // Declared ahead of the responses because members are initialised in declaration order and the
    // responses are built from these buffers. They also stay available for computing the expected
    // output.
    const juce::AudioBuffer<float> firstSamples, secondSamples;
    ImpulseResponse first, second;
    ConvolutionEngine engine; // goes before the responses it plays
};
} // namespace

//==============================================================================
struct DiracCase
{
    int offset;
    int blockSize;
};

// GoogleTest finds this function through the argument's type, so it has to stay in the same
// namespace as DiracCase; failures then show the two values in words.
void PrintTo (const DiracCase& c, std::ostream* os)
{
    *os << "offset " << c.offset << ", block size " << c.blockSize;
}

class DiracResponse : public testing::TestWithParam<DiracCase>
{
};

// An impulse at the offset turns the convolution into a plain delay, so the input itself serves as
// the reference and no direct convolution is needed.
TEST_P (DiracResponse, ReturnsTheInputDelayedAndScaledByTheNormalisation)
{
    const auto [offset, blockSize] = GetParam();
    // The response ends with its impulse: offset 0 gives a single sample, offset 5000 gives 5001.
    ImpulseResponse response (makeDirac (offset + 1, offset), rate, "dirac");
    // The length covers the delay, three full blocks and a remainder. Offset 5000 with blocks of
    // 8192 makes 30576 samples, which are three full blocks and one of 6000. None of the cases
    // ends on a block boundary, so a shorter last block is tested each time.
    const auto input = makeNoise (offset + 3 * blockSize + 1000, offset + blockSize);

    const auto output = render (response, input, blockSize, fixedBlocks (blockSize));

    // Before the offset the output has to be silent, and from there on it is the delayed input
    // times 0.125, the normalisation of a unit impulse. The limit is absolute: the input stays
    // within 1, so the output stays within 0.125.
    float error = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            error = juce::jmax (error, std::abs (output.getSample (ch, i) - (i >= offset ? 0.125f * input.getSample (ch, i - offset) : 0.0f)));
    EXPECT_LT (error, 2.0e-6f);
}

// Four offsets with nine block sizes, the powers of two from 32 to 8192, give 36 cases.
static std::vector<DiracCase> diracCases()
{
    std::vector<DiracCase> cases;
    // 100 and 200: short responses whose taps reach further back than four partitions at blocks
    // of 32 and 64.
    for (int offset : { 0, 100, 200, 5000 })
        for (int blockSize = 32; blockSize <= 8192; blockSize *= 2)
            cases.push_back ({ offset, blockSize });
    return cases;
}

// Test names must be unique and may hold only letters, digits and underscores, so both values go
// into names such as offset100_block64.
INSTANTIATE_TEST_SUITE_P (OffsetsAndBlockSizes, DiracResponse, testing::ValuesIn (diracCases()),
                          [] (const testing::TestParamInfo<DiracCase>& info)
                          { return "offset" + std::to_string (info.param.offset) + "_block" + std::to_string (info.param.blockSize); });

//==============================================================================
TEST (ConvolutionEngine, ResponseOfExactlyTheHeadSizeIsConvolvedByTheHeadAlone)
{
    // As many taps as the block size passed to prepare below, so nothing is left over for
    // partitions after the head.
    const auto samples = makeDecayingNoise (512, 11);
    ImpulseResponse response (samples, rate, "head");
    const auto input = makeNoise (4096, 12);

    ConvolutionEngine engine;
    engine.setImpulseResponse (&response);
    engine.prepare (512, rate);
    // The partitions are read after prepare, and no set among them may hold a block.
    for (auto* set : response.getPartitions()->blockSets)
        EXPECT_TRUE (set->blocks.isEmpty());

    const auto output = processInBlocks (engine, input, fixedBlocks (512));
    // With no blocks behind the head, processing must leave no work queued.
    EXPECT_EQ (engine.getNumQueuedJobs(), 0);

    const auto expected = expectedOutput (input, samples);
    EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5);
}

TEST (ConvolutionEngine, RandomBlockSizesMatchDirectConvolution)
{
    // The reference does not depend on how the input is cut into blocks, so it is computed once
    // for both maximum sizes.
    const auto samples = makeDecayingNoise (12000, 21);
    const auto input = makeNoise (30000, 22);
    const auto expected = expectedOutput (input, samples);

    for (int maxBlockSize : { 64, 512 })
    {
        // A new response for each size keeps partitions made for the previous one from being
        // reused.
        ImpulseResponse response (samples, rate, "noise");
        // Seeded with the block size, the sequence is the same on each run. nextInt (n) returns 0
        // to n - 1, so adding 1 below gives sizes from 1 to 128 at a maximum of 64, and never an
        // empty block.
        juce::Random random (maxBlockSize);
        // Sizes up to twice the maximum also cover blocks that are split into head-sized chunks.
        const auto output = render (response, input, maxBlockSize, [&] { return 1 + random.nextInt (2 * maxBlockSize); });
        EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5) << "maximum block size " << maxBlockSize;
    }
}

TEST (ConvolutionEngine, SilenceAtTheStartOfTheResponseIsSkippedExactly)
{
    // A room's response starts after the sound's flight time: 120 and 200 silent samples here,
    // so at small blocks the head and the partition after it are silent on one channel only.
    auto samples = makeDecayingNoise (3000, 25);
    // Counted in steps of 64, taps 0 to 63 are silent on both channels, while taps 64 to 127 are
    // silent on channel 1 only, because channel 0 starts at tap 120.
    samples.clear (0, 0, 120);
    samples.clear (1, 0, 200);
    const auto input = makeNoise (12000, 26);
    const auto expected = expectedOutput (input, samples);

    for (int maxBlockSize : { 32, 64, 512 })
    {
        ImpulseResponse response (samples, rate, "delayed");
        juce::Random random (maxBlockSize);
        const auto output = render (response, input, maxBlockSize, [&] { return 1 + random.nextInt (maxBlockSize); });
        EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5) << "maximum block size " << maxBlockSize;
    }

    // Leaving the direct head, then coming back to its size (played with transforms then).
    ImpulseResponse response (samples, rate, "delayed");
    ConvolutionEngine engine;
    engine.setImpulseResponse (&response);
    engine.prepare (64, rate);
    juce::AudioBuffer<float> output;
    // The engine overwrites its input, so the output buffer starts as a copy of the input and is
    // processed piece by piece.
    output.makeCopyOf (input);
    for (int position = 0, step = 0; position < input.getNumSamples(); ++step)
    {
        // The head changes before the block of the same step is cut, so step 40 already plays 32
        // samples. Steps 0 to 39 cover 2560 samples in blocks of 64, steps 40 to 99 another 1920
        // in blocks of 32, and the remaining 7520 go in blocks of 64 with a last one of 32.
        if (step == 40 || step == 100)
            engine.setHeadBlockSize (step == 40 ? 32 : 64);
        const int blockSize = juce::jmin (step >= 40 && step < 100 ? 32 : 64, input.getNumSamples() - position);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, position, blockSize);
        engine.process (block);
        position += blockSize;
    }
    EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5) << "head re-partitioned";
}

TEST (ConvolutionEngine, MonoInputThroughAStereoResponseMatchesDirectConvolution)
{
    // Both input channels the same (their transforms are shared), the response's channels differ.
    const auto samples = makeDecayingNoise (12000, 23);
    // makeNoise fills the two channels differently, so the second has to be overwritten to make
    // the input mono.
    auto input = makeNoise (20000, 24);
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    const auto expected = expectedOutput (input, samples);

    for (int blockSize : { 64, 512 })
    {
        ImpulseResponse response (samples, rate, "noise");
        const auto output = render (response, input, blockSize, [&] { return blockSize; });
        EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5) << "block size " << blockSize;
    }
}

TEST (ConvolutionEngine, SeveralResponsesAreSummedWithTheirGains)
{
    const auto shortSamples = makeDecayingNoise (3000, 31);
    const auto longSamples = makeDecayingNoise (9000, 32);
    ImpulseResponse shortResponse (shortSamples, rate, "short");
    ImpulseResponse longResponse (longSamples, rate, "long");
    const auto input = makeNoise (16000, 33);

    ConvolutionEngine engine;
    // Gains belong to the responses at the same position in the list.
    engine.setImpulseResponses ({ &shortResponse, &longResponse }, { 0.5f, 2.0f });
    engine.prepare (256, rate);
    const auto output = processInBlocks (engine, input, fixedBlocks (256));

    // Convolution is linear, so the reference is the sum of two separate convolutions. Each
    // response keeps its own normalisation, which is multiplied by its gain of 0.5 or 2.
    auto expected = convolveDirectly (input, shortSamples, 0.5 * ImpulseResponse::normalisationGain (shortSamples));
    const auto second = convolveDirectly (input, longSamples, 2.0 * ImpulseResponse::normalisationGain (longSamples));
    for (int ch = 0; ch < 2; ++ch)
        expected.addFrom (ch, 0, second, ch, 0, second.getNumSamples());
    EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5);
}

TEST (ConvolutionEngine, BlocksAboveTheLargestHeadAreSplit)
{
    ImpulseResponse response (makeDirac (1, 0), rate, "dirac");
    const auto input = makeNoise (3 * 65536, 41);

    ConvolutionEngine engine;
    engine.setImpulseResponse (&response);
    engine.prepare (65536, rate);
    // The head stops at 32768 although the engine is prepared for twice that, so a block of 65536
    // cannot pass through the head in one go.
    EXPECT_EQ (engine.getHeadPartitionSize(), 32768);

    auto output = processInBlocks (engine, input, fixedBlocks (65536));
    // The unit impulse is normalised to 0.125, so a gain of 8 restores the level of the input and
    // the two can be compared directly.
    output.applyGain (8.0f);
    EXPECT_LT (testing_support::maxDifference (output, input), 1.0e-5f);
}

TEST (ConvolutionEngine, WithoutResponsesOrPreparationTheOutputIsSilent)
{
    ConvolutionEngine engine;
    // The buffer holds noise beforehand, so the check fails if process returns without clearing
    // it.
    auto buffer = makeNoise (256, 51);
    engine.process (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);

    engine.prepare (256, rate);
    // The call above left silence in the buffer; without new noise this second check would prove
    // nothing.
    buffer = makeNoise (256, 52);
    engine.process (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

TEST (ConvolutionEngine, ResetRestartsWithoutTheEarlierTail)
{
    const auto samples = makeDecayingNoise (8000, 61);
    ImpulseResponse response (samples, rate, "noise");
    const auto first = makeNoise (6000, 62);
    const auto second = makeNoise (12000, 63);

    ConvolutionEngine engine;
    engine.setImpulseResponse (&response);
    engine.prepare (128, rate);
    processInBlocks (engine, first, fixedBlocks (128));
    // The response reaches 7999 samples back, so without this reset the 6000 samples of the first
    // input would still sound in the second output. The reference below knows only the second
    // input.
    engine.reset();
    const auto output = processInBlocks (engine, second, fixedBlocks (128));

    const auto expected = expectedOutput (second, samples);
    EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5);
}

TEST (ConvolutionEngine, NewResponseIsPreparedWithoutTheEngineLock)
{
    // The second response is long, 96000 samples, which gives its preparation a real amount of
    // work while the lock is held.
    TwoResponses r (4000, 96000, 71);
    auto& engine = r.engine;

    // Declared outside the locked scope because it can be joined only after the lock has been
    // released.
    std::thread changer;
    {
        // Stands for the audio thread in the middle of a block.
        const juce::ScopedLock audioBlock (engine.getLock());
        changer = std::thread ([&] { engine.setImpulseResponse (&r.second); });

        // The preparation completes while the lock is held; only the swap waits for it.
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        // Polling ends after 20 seconds at the latest, so a preparation that does wait for the
        // lock fails the test instead of hanging it.
        while (! r.second.isPreparedFor (256, rate) && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);
        // An EXPECT rather than an ASSERT: returning here would destroy a thread that has not been
        // joined, which ends the whole program.
        EXPECT_TRUE (r.second.isPreparedFor (256, rate));
    }
    // The lock is free by now, so the swap can finish. Joining inside the scope above would
    // deadlock, with each thread waiting for the other.
    changer.join();

    const auto input = makeNoise (20000, 73);
    const auto output = processInBlocks (engine, input, fixedBlocks (256));
    const auto expected = expectedOutput (input, r.secondSamples);
    EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5);
}

// A re-partition splits the input at the swap: the earlier input plays through the head's
// span as one carried block, the new head starts empty. The output stays the convolution across
// switches both ways, switches closer together than the head's span, blocks that do not fit
// the new partition, and two responses summed.
TEST (ConvolutionEngine, HeadRepartitionKeepsTheOutputExactAndQueuesNothing)
{
    struct Step
    {
        int blockSize, numBlocks, switchTo; // switchTo 0: none after this run
    };
    struct Case
    {
        // Both the maximum block size and the upper limit for the head size in the steps that
        // follow.
        int prepareSize;
        // Runs played one after another on the same engine, so that input from before a switch
        // still sounds after it.
        std::vector<Step> steps;
        bool twoResponses;
    };
    const Case cases[] = {
        { 1024, { { 1024, 5, 128 }, { 128, 50, 1000 }, { 1000, 30, 0 } }, false },
        { 2048, { { 2048, 3, 32 }, { 37, 40, 32 }, { 32, 300, 256 }, { 256, 10, 2048 }, { 2048, 6, 0 } }, false },
        { 2048, { { 2048, 2, 64 }, { 64, 5, 512 }, { 512, 1, 32 }, { 32, 20, 2048 }, { 700, 20, 0 } }, true },
        // A head small enough to be convolved directly: leaving it, coming back to the head's
        // size before its carried span has played (transforms now), and leaving again.
        { 64, { { 64, 40, 32 }, { 32, 5, 64 }, { 64, 30, 32 }, { 29, 40, 0 } }, true },
        { 32, { { 20, 30, 0 } }, false },
    };

    const auto samples = makeDecayingNoise (10000, 81);
    const auto second = makeDecayingNoise (6000, 83);
    for (const auto& c : cases)
    {
        ImpulseResponse response (samples, rate, "noise"), other (second, rate, "other");
        ConvolutionEngine engine;
        if (c.twoResponses)
            engine.setImpulseResponses ({ &response, &other }, { 1.0f, -0.5f });
        else
            engine.setImpulseResponse (&response);
        engine.prepare (c.prepareSize, rate);

        // The blocks are cut at running positions without a check against the end, so the input
        // must be exactly as long as all runs together. The first case adds up to 5120 + 6400 +
        // 30000 = 41520 samples.
        int total = 0;
        for (const auto& step : c.steps)
            total += step.blockSize * step.numBlocks;
        const auto input = makeNoise (total, 82);

        juce::AudioBuffer<float> output;
        output.makeCopyOf (input);
        int position = 0;
        for (const auto& step : c.steps)
        {
            for (int b = 0; b < step.numBlocks; ++b, position += step.blockSize)
            {
                juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, position, step.blockSize);
                engine.process (block);
            }
            if (step.switchTo > 0)
            {
                // Workers may finish jobs between the two readings, so the count may fall but must
                // not rise.
                const auto queuedBefore = engine.getNumQueuedJobs();
                engine.setHeadBlockSize (step.switchTo);
                EXPECT_LE (engine.getNumQueuedJobs(), queuedBefore) << "the re-partition schedules no work";
                // The requested size is rounded up to a power of two and limited to the prepared
                // size: 1000 becomes 1024 in the first case.
                EXPECT_EQ (engine.getHeadPartitionSize(), juce::jmin (c.prepareSize, juce::nextPowerOfTwo (step.switchTo)));
            }
        }

        auto expected = convolveDirectly (input, samples, ImpulseResponse::normalisationGain (samples));
        if (c.twoResponses)
        {
            // The factor has to match the gain of -0.5 given to the second response above.
            const auto part = convolveDirectly (input, second, -0.5 * ImpulseResponse::normalisationGain (second));
            for (int ch = 0; ch < 2; ++ch)
                expected.addFrom (ch, 0, part, ch, 0, total);
        }
        EXPECT_LE (maxErrorRelativeToPeak (output, expected), 1.0e-5) << c.prepareSize << (c.twoResponses ? ", two responses" : "");
    }
}

TEST (ConvolutionEngine, ReconfigurationWhileProcessingKeepsTheOutputSound)
{
    TwoResponses r (20000, 7000, 121);
    auto& engine = r.engine;

    // The audio thread keeps playing while responses and head partitions change under it.
    std::atomic<bool> stop { false };
    // Cleared by the audio thread on the first sample that is not finite or exceeds 100 in
    // magnitude. While the configuration changes there is no exact reference, so only such gross
    // errors can be detected.
    std::atomic<bool> finite { true };
    std::thread audio ([&]
    {
        auto block = makeNoise (256, 123);
        juce::Random random (124);
        while (! stop.load())
        {
            const int size = 1 + random.nextInt (256);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, size);
            engine.process (view);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    if (! std::isfinite (view.getSample (ch, i)) || std::abs (view.getSample (ch, i)) > 100.0f)
                        finite = false;
            // process has replaced the view with its output, so fresh noise is written over it;
            // otherwise the engine would be fed its own output again and again.
            auto noise = makeNoise (size, size);
            for (int ch = 0; ch < 2; ++ch)
                view.copyFrom (ch, 0, noise, ch, 0, size);
        }
    });

    // The three remainders mix response changes, head sizes and resets in different combinations.
    // The last pass, i = 11, selects the first response, a head of 256 and a reset, and the exact
    // comparison at the end relies on that state.
    for (int i = 0; i < 12; ++i)
    {
        engine.setImpulseResponse (i % 2 == 0 ? &r.second : &r.first);
        engine.setHeadBlockSize (i % 3 == 0 ? 64 : 256);
        if (i % 4 == 3)
            engine.reset();
        juce::Thread::sleep (2);
    }
    // The audio thread must have ended before the engine is used from this thread for the exact
    // comparison.
    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());

    // Settled on the last response and head size, the engine plays it exactly.
    engine.reset();
    const auto input = makeNoise (12000, 125);
    const auto output = processInBlocks (engine, input, fixedBlocks (256));
    EXPECT_LE (maxErrorRelativeToPeak (output, expectedOutput (input, r.firstSamples)), 1.0e-5);
}

TEST (ConvolutionEngine, PostedHeadChangeFollowsTheHostAndIgnoresAnEngineThatIsGone)
{
    // Declared outside both engines' lifetimes, since each of them plays it.
    ImpulseResponse response (makeDecayingNoise (3000, 91), rate, "noise");
    auto smallBlock = makeNoise (128, 92);

    {
        ConvolutionEngine engine;
        engine.setHeadFollowsBlockSize (true, 0);
        engine.setImpulseResponse (&response);
        engine.prepare (512, rate);
        juce::Thread::sleep (5); // the interval counts from the preparation
        engine.process (smallBlock);
        // The head does not change inside process; the request travels through the message queue,
        // so messages have to be pumped until it arrives.
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return engine.getHeadPartitionSize() == 128; }));
        EXPECT_EQ (engine.getHeadBlockSize(), 128);
    }

    // Held by pointer so that the engine can be destroyed between posting the request and
    // delivering it.
    auto engine = std::make_unique<ConvolutionEngine>();
    engine->setHeadFollowsBlockSize (true, 0);
    engine->setImpulseResponse (&response);
    engine->prepare (512, rate);
    juce::Thread::sleep (5);
    engine->process (smallBlock);
    engine.reset(); // the request is still waiting in the message queue
    // Delivers the waiting request after its engine has gone. There is no value to compare; the
    // test passes if handling the message does not touch the destroyed engine.
    testing_support::pumpMessages (50);
}

TEST (ConvolutionEngine, DestroyingAnEngineWithWorkInFlightEndsAllWorkers)
{
    // Counted before the engine exists, so threads that belong to the test program itself cancel
    // out.
    const int before = countThreads();
    ImpulseResponse response (makeDecayingNoise (200000, 101), rate, "long");
    {
        ConvolutionEngine engine;
        engine.setImpulseResponse (&response);
        engine.prepare (32, rate);
        // This combination of 200000 taps and blocks of 32 is expected to run four workers.
        EXPECT_EQ (countThreads(), before + 4);
        auto buffer = makeNoise (32, 102);
        // 96000 samples are pushed through without a pause so that work is still pending when the
        // engine is destroyed. The buffer is processed over and over, as its content does not
        // matter here.
        for (int i = 0; i < 3000; ++i)
            engine.process (buffer);
    }
    EXPECT_TRUE (waitForThreadCount (before));
}

//==============================================================================
TEST (OutputBlock, ReadsCompleteOnlyAfterItsInverseTransform)
{
    // A Dirac partition makes the output equal to the window's second half, so any read of
    // the accumulator before the inverse transform has finished shows up as a mismatch.
    constexpr int log2Length = 15, length = 1 << log2Length, fftSize = 2 * length;
    lyconv::FFTEngine_pffft fft;
    ImpulseResponse::BlockSet::Ptr set = new ImpulseResponse::BlockSet (log2Length, 0);
    set->blocks.add (new ImpulseResponse::Block (log2Length, makeDirac (length, 0), 0, length, fft));

    const auto window = makeNoise (fftSize, 111);
    lyconv::AlignedFloatBuffer spectra[2] = { lyconv::AlignedFloatBuffer (fftSize), lyconv::AlignedFloatBuffer (fftSize) };
    bool silent[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        std::copy (window.getReadPointer (ch), window.getReadPointer (ch) + fftSize, spectra[ch].data());
        // The transform works in place, and a false result marks the channel as silent.
        silent[ch] = ! fft.forward (spectra[ch].data(), spectra[ch].data(), fftSize);
    }
    const float* spectrumPointers[2] = { spectra[0].data(), spectra[1].data() };

    ConvolutionEngine::OutputBlock block (fftSize);
    for (int round = 0; round < 20; ++round)
    {
        // The same block serves all rounds, so it has to be reset before the next contributor
        // starts.
        block.reset (0, 0, set, 0, 1, 1.0f);
        std::thread contributor ([&]
        {
            lyconv::FFTEngine_pffft workerFFT;
            block.addContribution (spectrumPointers, silent, 0, workerFFT);
        });

        // Spins without sleeping, so that the read below follows completion as closely as
        // possible.
        while (! block.isComplete())
        {
        }

        float error = 0.0f;
        // Read before the join on purpose: joining first would wait for the contributor to finish
        // and hide a block that reports completion too early.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                error = juce::jmax (error, std::abs (block.getOutput (ch)[i] - window.getSample (ch, length + i)));
        // Joined before the assertion, because a failing ASSERT returns at once and would destroy
        // a running thread.
        contributor.join();
        ASSERT_LT (error, 1.0e-5f) << "round " << round;
    }
}
