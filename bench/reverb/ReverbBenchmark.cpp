// CPU cost of the algorithmic reverb next to Debian's zita-reverb (when installed): every
// algorithm description in the mode resources (found when the benchmark starts, so new ones are
// measured without a rebuild) and the peer process 48 kHz stereo noise in blocks of 64 and 512,
// steady and with the decay moved before every block. Each run first plays a second of sound so
// the reverb is full, then measures the thread's CPU time over the next seconds; runs alternate
// between the reverbs round by round and medians are reported, with our/peer ratios of the same
// round set.
//
// Options: --rounds=<n> (default 5); --seconds=<n> audio per run (default 4); --block=<n> only
// that block size; --only=<text> only algorithms whose name contains the text; --dir=<folder>
// another folder of descriptions; --decay=steady or --decay=automated only that mode;
// --peer=0 leaves the peer out (for profiling); --wide=0 keeps the reverb's kernels on SSE2
// where the processor has AVX2; --reload=<n> instead loads each description n times while an
// automation thread moves the decay and an audio thread plays blocks of 64, and reports how long
// the loads take and how long the two other threads wait for the reverb meanwhile.

#include "ReverbUnderTest.h"
#include "reverb/modules/ReverbKernels.h"
#include "support/BenchOptions.h"
#include "support/BenchSignals.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <map>
#include <numeric>
#include <thread>

using namespace reverb_bench;
using bench_support::median;
using bench_support::noiseBlock;
using bench_support::option;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double goal = 2.0;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false)
           + " " + juce::File ("/proc/loadavg").loadFileAsString().fromFirstOccurrenceOf (" ", false, false)
                       .upToFirstOccurrenceOf (" ", false, false);
}

/** Nanoseconds of CPU time per stereo sample (and how many of them moved the parameter before
    the blocks), or a negative value when the reverb cannot run. */
double measure (ReverbUnderTest& reverb, int blockSize, bool automate, double seconds, double& automationNs)
{
    if (! reverb.prepare (sampleRate, blockSize))
        return -1.0;

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const juce::ScopedNoDenormals noDenormals;
    int block = 0;
    double automationSeconds = 0.0;
    auto play = [&]
    {
        if (automate)
        {
            // A wall clock (read in user space): the thread's CPU clock costs a system call,
            // which would weigh on both sides of the ratio.
            const auto start = std::chrono::steady_clock::now();
            reverb.automateDecay (block);
            automationSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }
        ++block;
        buffer.copyFrom (0, 0, input, 0, 0, blockSize);
        buffer.copyFrom (1, 0, input, 1, 0, blockSize);
        reverb.process (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
    };

    for (int i = 0; i < (int) sampleRate / blockSize; ++i)
        play();

    const auto numBlocks = juce::jmax (1, (int) (seconds * sampleRate / blockSize));
    automationSeconds = 0.0;
    const auto start = threadCpuSeconds();
    for (int i = 0; i < numBlocks; ++i)
        play();
    const auto elapsed = threadCpuSeconds() - start;

    if (! std::isfinite (buffer.getSample (0, 0)))
        std::cout << reverb.getName() << ": output is not finite" << std::endl;
    automationNs = 1.0e9 * automationSeconds / ((double) numBlocks * blockSize);
    return 1.0e9 * elapsed / ((double) numBlocks * blockSize);
}

using Maker = std::function<std::unique_ptr<ReverbUnderTest>()>;

/** Milliseconds of wall-clock time `work` takes. */
template <typename Work>
double millisecondsOf (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** The longest automation call and the longest block (ms) while `work` runs on this thread, with
    one thread moving the decay every 0.2 ms (host automation) and another playing blocks of 64
    at 48 kHz pace. */
template <typename Work>
std::pair<double, double> longestWaitsDuring (ReverbUnderTest& reverb, Work&& work)
{
    constexpr int blockSize = 64;
    std::atomic<bool> done { false };
    double longestAutomation = 0.0, longestBlock = 0.0;
    std::thread automation ([&]
    {
        for (int i = 0; ! done; ++i)
        {
            longestAutomation = juce::jmax (longestAutomation, millisecondsOf ([&] { reverb.automateDecay (i); }));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    std::thread audio ([&]
    {
        const auto input = noiseBlock (blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        const juce::ScopedNoDenormals noDenormals;
        const auto period = std::chrono::microseconds (1000000 * blockSize / (int) sampleRate);
        auto due = std::chrono::steady_clock::now();
        while (! done)
        {
            buffer.makeCopyOf (input, true);
            longestBlock = juce::jmax (longestBlock, millisecondsOf ([&]
            {
                reverb.process (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
            }));
            due += period;
            std::this_thread::sleep_until (due);
        }
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    work();
    done = true;
    automation.join();
    audio.join();
    return { longestAutomation, longestBlock };
}

/** Loads the reverb's description `loads` times, 20 ms apart, while the decay moves and blocks
    play (`longestWaitsDuring`), and for comparison waits as long without loading. Prints the
    loads' median and longest time and the longest automation call and block of both periods. */
void measureReloads (const juce::String& name, ReverbUnderTest& reverb, int loads)
{
    if (! reverb.prepare (sampleRate, 64))
        return;

    std::vector<double> loadTimes;
    const auto loading = longestWaitsDuring (reverb, [&]
    {
        for (int i = 0; i < loads; ++i)
        {
            loadTimes.push_back (millisecondsOf ([&] { reverb.reload(); }));
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });
    const auto loadingMs = std::accumulate (loadTimes.begin(), loadTimes.end(), 0.0) + 20.0 * loads;
    const auto idle = longestWaitsDuring (reverb, [&] { std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (loadingMs)); });

    std::cout << std::setw (26) << name << std::setw (14) << juce::String (median (loadTimes), 3)
              << std::setw (14) << juce::String (*std::max_element (loadTimes.begin(), loadTimes.end()), 3)
              << std::setw (24) << (juce::String (loading.first, 3) + " / " + juce::String (idle.first, 3))
              << juce::String (loading.second, 3) + " / " + juce::String (idle.second, 3) << std::endl;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto rounds = juce::jmax (1, option (argc, argv, "rounds", "5").getIntValue());
    const auto seconds = option (argc, argv, "seconds", "4").getDoubleValue();
    const auto onlyBlock = option (argc, argv, "block", "0").getIntValue();
    const auto only = option (argc, argv, "only", {});
    const juce::File folder (option (argc, argv, "dir", HALVANE_ALGORITHM_FOLDER));
    const auto onlyMode = option (argc, argv, "decay", {});
    const auto withPeer = option (argc, argv, "peer", "1").getIntValue() != 0;
    lyfx::reverb_kernels::allowWideVectors (option (argc, argv, "wide", "1").getIntValue() != 0);
    const auto reloads = option (argc, argv, "reload", "0").getIntValue();

    auto descriptions = folder.findChildFiles (juce::File::findFiles, false, "*.xml");
    std::sort (descriptions.begin(), descriptions.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    std::vector<std::pair<juce::String, Maker>> reverbs;
    for (const auto& file : descriptions)
        if (only.isEmpty() || file.getFileNameWithoutExtension().contains (only))
            reverbs.emplace_back (file.getFileNameWithoutExtension(), [file] { return makeAlgorithmicReverb (file); });

    if (reloads > 0)
    {
        std::cout << "Each description loaded " << reloads << " times at 48 kHz / 64 while the decay moves every 0.2 ms "
                     "and blocks of 64 play; wall-clock milliseconds; longest calls while loading / as long without loads\n\n" << std::left << std::setw (26) << "reverb"
                  << std::setw (14) << "load median" << std::setw (14) << "load longest" << std::setw (24)
                  << "longest automation call" << "longest block" << std::endl;
        for (const auto& [name, make] : reverbs)
            measureReloads (name, *make(), reloads);
        return 0;
    }

    juce::String whyNoPeer;
    const juce::String peerName = "zita-reverb (peer)";
    if (! withPeer)
        whyNoPeer = "left out (--peer=0)";
    else if (makeZitaReverb (whyNoPeer) != nullptr)
        reverbs.emplace_back (peerName, [] { juce::String ignored; return makeZitaReverb (ignored); });

    std::cout << descriptions.size() << " algorithm description(s) in " << folder.getFullPathName() << "; peer: "
              << (whyNoPeer.isEmpty() ? juce::String ("zita-reverb, RT-low and RT-mid 4 s") : whyNoPeer) << "\n"
              << "48 kHz stereo noise, " << seconds << " s per run after 1 s of warm-up, " << rounds
              << " round(s), medians of the thread's CPU time; reverb kernels "
              << (lyfx::reverb_kernels::usesWideVectors() ? "AVX2" : "SSE2") << "; load average at start " << loadAverage() << "\n" << std::endl;

    // results[name][block][automated] = ns per stereo sample, one per round
    std::map<juce::String, std::map<int, std::map<bool, std::vector<double>>>> results, automation;
    for (int round = 0; round < rounds; ++round)
        for (int blockSize : { 64, 512 })
        {
            if (onlyBlock > 0 && blockSize != onlyBlock)
                continue;
            for (bool automate : { false, true })
            {
                if (onlyMode.isNotEmpty() && onlyMode != (automate ? "automated" : "steady"))
                    continue;
                for (const auto& [name, make] : reverbs)
                {
                    auto reverb = make();
                    auto automationNs = 0.0;
                    const auto ns = reverb != nullptr ? measure (*reverb, blockSize, automate, seconds, automationNs) : -1.0;
                    if (ns >= 0.0)
                    {
                        results[name][blockSize][automate].push_back (ns);
                        automation[name][blockSize][automate].push_back (automationNs);
                    }
                }
            }
        }

    std::cout << std::left << std::setw (26) << "reverb" << std::setw (7) << "block" << std::setw (11) << "decay"
              << std::setw (12) << "ns/sample" << std::setw (11) << "% of core" << std::setw (38) << "each round (ns/sample)"
              << "of it moving the decay" << std::endl;
    for (const auto& [name, make] : reverbs)
        for (const auto& [blockSize, modes] : results[name])
            for (const auto& [automated, values] : modes)
            {
                const auto ns = median (values);
                juce::String each;
                for (auto v : values)
                    each << juce::String (v, 1) << " ";
                std::cout << std::setw (26) << name << std::setw (7) << blockSize << std::setw (11)
                          << (automated ? "automated" : "steady") << std::setw (12) << juce::String (ns, 1)
                          << std::setw (11) << juce::String (ns * sampleRate * 1.0e-7, 3) << std::setw (38) << each
                          << (automated ? juce::String (median (automation[name][blockSize][automated]), 1) : juce::String ("-"))
                          << std::endl;
            }

    if (results.count (peerName) == 0)
    {
        std::cout << "\nNo peer ratios: " << whyNoPeer << std::endl;
        return 0;
    }

    std::cout << "\nRatios of CPU time, ours / zita-reverb (goal <= " << goal << "): same decay mode (automated: both "
                 "reverbs' decay moved before every block, the peer's RT-low and RT-mid), and in brackets automated "
                 "against the peer's steady run" << std::endl;
    auto worst = 0.0;
    for (const auto& [name, make] : reverbs)
    {
        if (name == peerName)
            continue;
        for (const auto& [blockSize, modes] : results[name])
            for (const auto& [automated, values] : modes)
            {
                const auto ours = median (values);
                const auto peer = median (results[peerName][blockSize][automated]);
                const auto peerSteady = median (results[peerName][blockSize][false]);
                const auto ratio = ours / peer;
                worst = juce::jmax (worst, ratio);
                std::cout << "  " << std::setw (24) << name << " block " << std::setw (5) << blockSize << std::setw (10)
                          << (automated ? "automated" : "steady") << juce::String (ratio, 2)
                          << (automated ? "   (vs steady peer " + juce::String (ours / peerSteady, 2) + ")" : juce::String())
                          << (ratio <= goal ? "   met" : "   NOT MET") << std::endl;
            }
    }
    std::cout << "Largest ratio " << juce::String (worst, 2) << (worst <= goal ? ": goal met" : ": goal not met")
              << "; load average at end " << loadAverage() << std::endl;
    return 0;
}
