// Real-time behaviour of the convolution engine as a host drives it: an audio thread at
// real-time priority (when the system grants it) feeds blocks at real-time pace while the main
// thread runs the message loop that carries the engine's head re-partitions. For each scenario
// it counts the calls that took longer than their block lasts (their budget), the longest call,
// and the minor page faults the audio thread took (getrusage of that thread).
//
// Scenarios: playing right after prepare; the host switching from 2048- to 32-sample blocks
// and back (the engine follows the block size, as in Logic and GarageBand); from 64- to
// 32-sample blocks (the head leaves its direct convolution).
//
// Options: --seconds=<n> response length (default 3); --rounds=<n> (default 2).

#include "support/BenchOptions.h"

#include "reverb/engine/ConvolutionEngine.h"

#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
using Clock = std::chrono::steady_clock;

juce::AudioBuffer<float> decayingNoise (int numSamples, juce::int64 seed, float amplitude)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * std::exp (-6.9f * (float) i / (float) numSamples) * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** A stretch of playing: `seconds` of blocks of `blockSize`. */
struct Stretch
{
    int blockSize;
    double seconds;
};

struct Result
{
    int calls = 0;
    int overBudget = 0;
    double longestMs = 0.0;
    double longestBudgetShare = 0.0;
    double longestAt = 0.0; // seconds into the counted stretches
    long faults = 0;
    bool realtime = false;
};

/** Plays the stretches on an audio thread at real-time pace; counts from `countFrom` (a
    stretch index) on. */
Result play (lyconv::ConvolutionEngine& engine, const std::vector<Stretch>& stretches, size_t countFrom)
{
    Result result;
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        sched_param parameter {};
        parameter.sched_priority = sched_get_priority_max (SCHED_FIFO) - 5;
        result.realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameter) == 0;

        juce::Random random (7);
        juce::AudioBuffer<float> buffer (2, 4096);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 4096); // its pages are this thread's, not the engine's
        auto next = Clock::now();
        long faultsAtStart = 0;
        double countedSeconds = 0.0;

        for (size_t s = 0; s < stretches.size(); ++s)
        {
            const auto& stretch = stretches[s];
            if (s == countFrom)
                faultsAtStart = threadMinorFaults();

            const auto period = std::chrono::duration<double> (stretch.blockSize / sampleRate);
            const auto blocks = (int) (stretch.seconds * sampleRate / stretch.blockSize);
            for (int b = 0; b < blocks; ++b)
            {
                next += std::chrono::duration_cast<Clock::duration> (period);
                std::this_thread::sleep_until (next);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < stretch.blockSize; ++i)
                        buffer.setSample (ch, i, random.nextFloat() - 0.5f);
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, stretch.blockSize);

                const auto start = Clock::now();
                engine.process (block);
                const auto elapsed = std::chrono::duration<double, std::milli> (Clock::now() - start).count();

                if (s >= countFrom)
                {
                    const auto budget = 1000.0 * stretch.blockSize / sampleRate;
                    ++result.calls;
                    result.overBudget += elapsed > budget ? 1 : 0;
                    if (elapsed > result.longestMs)
                        result.longestAt = countedSeconds;
                    result.longestMs = juce::jmax (result.longestMs, elapsed);
                    result.longestBudgetShare = juce::jmax (result.longestBudgetShare, elapsed / budget);
                    countedSeconds += stretch.blockSize / sampleRate;
                }
            }
        }
        result.faults = threadMinorFaults() - faultsAtStart;
        done = true;
    });

    // The message thread: carries the engine's posted head re-partitions.
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    audio.join();
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto seconds = bench_support::option (argc, argv, "seconds", "3").getDoubleValue();
    const auto rounds = juce::jmax (1, bench_support::option (argc, argv, "rounds", "2").getIntValue());
    const auto responseSamples = (int) (seconds * sampleRate);

    std::cout << "Convolution engine under a real-time host: " << seconds << " s stereo response at 48 kHz, the engine "
              << "following the host's block size (re-partitions carried by the message thread)\n" << std::endl;
    std::cout << std::left << std::setw (56) << "scenario" << std::setw (8) << "calls" << std::setw (13) << "over budget"
              << std::setw (14) << "longest (ms)" << std::setw (16) << "of its budget" << std::setw (14) << "page faults" << std::setw (12) << "priority" << "longest at (s)"
              << std::endl;

    struct Scenario
    {
        const char* name;
        int prepareBlockSize;
        std::vector<Stretch> stretches;
        size_t countFrom;
    };
    const Scenario scenarios[] = {
        { "first 4 s after prepare, blocks of 64", 64, { { 64, 4.0 } }, 0 },
        { "first 4 s after prepare, blocks of 512", 512, { { 512, 4.0 } }, 0 },
        { "2048 -> 32: 3 s after the switch", 2048, { { 2048, 2.0 }, { 32, 3.0 } }, 1 },
        { "32 -> 2048: 3 s after the switch back", 2048, { { 2048, 1.0 }, { 32, 2.0 }, { 2048, 3.0 } }, 2 },
        { "64 -> 32: 3 s after leaving the direct head", 64, { { 64, 2.0 }, { 32, 3.0 } }, 1 },
    };

    for (int round = 0; round < rounds; ++round)
    {
        for (const auto& scenario : scenarios)
        {
            lyconv::ImpulseResponse response (decayingNoise (responseSamples, 2, 0.05f), sampleRate, "noise");
            lyconv::ConvolutionEngine engine;
            engine.setHeadFollowsBlockSize (true, 1000);
            engine.setImpulseResponse (&response);
            engine.prepare (scenario.prepareBlockSize, sampleRate);

            const auto result = play (engine, scenario.stretches, scenario.countFrom);
            std::cout << std::setw (56) << (juce::String (scenario.name) + " (head " + juce::String (engine.getHeadPartitionSize()) + ")")
                      << std::setw (8) << result.calls << std::setw (13) << result.overBudget
                      << std::setw (14) << juce::String (result.longestMs, 3) << std::setw (16)
                      << (juce::String (100.0 * result.longestBudgetShare, 1) + " %") << std::setw (14) << result.faults
                      << std::setw (12) << (result.realtime ? "SCHED_FIFO" : "normal") << juce::String (result.longestAt, 3) << std::endl;
        }
    }
    return 0;
}
