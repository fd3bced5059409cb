// The whole full edition in-process at 48 kHz stereo.
//
// FullEdition: the most expensive reverb mode and delay mode of the mode archive (a fixed
// choice, see `densestReverbMode`), both paths on in parallel, ducker on, half dry and half wet,
// driven with noise; "cpu_percent" is the process's CPU time (the convolution workers
// included) as a share of one core for real time. ReverbPathOnly, DelayPathOnly and GainsAndDuckerOnly switch paths
// off to show where the time goes; DefaultSettings runs a fresh instance as it starts.
// InstanceCreation (constructor and `initialise`, archives and impulse responses included) and
// FirstPrepare time the start of a plug-in. ModeChange times one change of mode applied
// directly (the work a change does, wherever it runs), and LongestBlockWhileModesChange the
// longest block an audio thread sees while the message thread changes modes over and over
// through the mute fade (LongestBlockWithoutChanges is the same without changes, for
// comparison on a busy machine). DuckerNodes times the always-on nodes alone: the ducker's
// compressor as the ducker's mapping sets it at 50 %, the meter of its gain reduction and a
// level meter, on noise.

#include "EditionRig.h"
#include "dsp/effects/Compressor.h"
#include "dsp/effects/VolumeMeter.h"
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace
{
using namespace plugin_bench;

/** CPU seconds the process spent (all threads) while `work` ran. */
template <typename Work>
double cpuSecondsOf (Work&& work)
{
    const auto start = std::clock();
    work();
    return (double) (std::clock() - start) / CLOCKS_PER_SEC;
}

/** The reverb and delay modes that cost the most with the other path off, measured once by
    instruction count: `valgrind --tool=callgrind --collect-atstart=no halvane_plugin_profile
    --paths reverb --reverb NAME` (and `--paths delay --delay NAME`), block 64, 1 s, every mode of
    the archive. Instructions per stereo sample, always-on path included: Cathedral 1239, Arena
    1228, Hollywood 1212, Choral Chamber 1210; Time Travel 524, Scrambler 380, Deep Phase 376.
    A fixed choice instead of a timing at start-up, so that runs and builds measure the same
    configuration; measure again when the modes or their costs change. */
constexpr const char* densestReverbMode = "Cathedral";
constexpr const char* densestDelayMode = "Time Travel";

/** The reverb and delay modes the full-edition benchmarks run. */
const std::pair<int, int>& busiestModes()
{
    static const auto modes = []
    {
        PondraPluginProcessor probe;
        probe.initialise();
        const auto reverb = modeIndex (probe.getReverbModes(), densestReverbMode);
        const auto delay = modeIndex (probe.getDelayModes(), densestDelayMode);
        if (reverb < 0 || delay < 0)
            std::cout << "The densest modes are no longer in the archive: measure them again." << std::endl;
        std::cout << "Reverb mode: " << densestReverbMode << ", delay mode: " << densestDelayMode << std::endl;
        return std::pair { juce::jmax (0, reverb), juce::jmax (0, delay) };
    }();
    return modes;
}

Settings fullSettings (bool reverbOn, bool delayOn)
{
    const auto& [reverb, delay] = busiestModes();
    return plugin_bench::fullSettings (reverb, delay, reverbOn, delayOn);
}

void runEdition (benchmark::State& state, const Settings& settings)
{
    Edition edition ((int) state.range (0), settings);
    edition.run ((int) (sampleRate / edition.blockSize)); // a second of sound first

    const auto cpuSeconds = cpuSecondsOf ([&]
    {
        for (auto _ : state)
        {
            edition.processBlock();
            benchmark::DoNotOptimize (edition.buffer.getReadPointer (0));
        }
    });

    const auto samples = (double) state.iterations() * edition.blockSize;
    state.SetItemsProcessed ((int64_t) samples);
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / (samples / sampleRate);
    state.counters["ns_per_sample"] = 1.0e9 * cpuSeconds / samples;
}

void FullEdition (benchmark::State& state) { runEdition (state, fullSettings (true, true)); }
void ReverbPathOnly (benchmark::State& state) { runEdition (state, fullSettings (true, false)); }
void DelayPathOnly (benchmark::State& state) { runEdition (state, fullSettings (false, true)); }
void GainsAndDuckerOnly (benchmark::State& state) { runEdition (state, fullSettings (false, false)); }
void DefaultSettings (benchmark::State& state) { runEdition (state, {}); }

void InstanceCreation (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<PondraPluginProcessor>();
        processor->initialise();
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}

void FirstPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<PondraPluginProcessor>();
        processor->initialise();
        state.ResumeTiming();
        processor->prepareToPlay (sampleRate, (int) state.range (0));
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}

/** One mode change applied directly, alternating between the first mode and `other`. */
void ModeChange (benchmark::State& state, bool reverb)
{
    Edition edition (512, {});
    auto& modes = reverb ? edition.processor->getReverbModes() : edition.processor->getDelayModes();
    const auto& list = modes.getModes();
    // The reverb alternates between a convolution mode and an algorithm mode (a network reload).
    int other = list.size() - 1;
    for (int i = 0; i < list.size(); ++i)
        if (list[i].algorithm != nullptr)
            other = i;

    int next = 0;
    for (auto _ : state)
    {
        next = next == 0 ? other : 0;
        edition.processor->applyMode (&modes, list[next]);
    }
}

/** A reset of the whole graph, as the mute fade does after structural changes. */
void GraphReset (benchmark::State& state)
{
    Edition edition (512, {});
    for (auto _ : state)
        edition.processor->reset();
}

/** A reload of the reverb network, which holds the processor lock throughout. */
void NetworkReload (benchmark::State& state)
{
    Edition edition (512, {});
    const ModeInfo* algorithmMode = nullptr;
    for (const auto& mode : edition.processor->getReverbModes().getModes())
        if (mode.algorithm != nullptr)
            algorithmMode = &mode;
    if (algorithmMode == nullptr)
    {
        state.SkipWithError ("no reverb mode has an algorithm");
        return;
    }
    for (auto _ : state)
        edition.processor->getReverbModule().getAlgorithmicReverb()->loadConfig (*algorithmMode->algorithm);
}

void ReverbModeChange (benchmark::State& state) { ModeChange (state, true); }
void DelayModeChange (benchmark::State& state) { ModeChange (state, false); }

/** The longest processBlock an audio thread sees, running at real-time pace in blocks of 64,
    while the message thread changes both modes every 400 ms (or, for comparison, changes
    nothing). */
void longestBlock (benchmark::State& state, bool changeModes)
{
    const int blockSize = 64;
    Edition edition (blockSize, {});
    const auto numReverbModes = edition.processor->getReverbModes().getModes().size();

    for (auto _ : state)
    {
        std::atomic<bool> stop { false };
        std::atomic<double> longest { 0.0 };
        std::thread audio ([&]
        {
            const auto period = std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));
            auto next = std::chrono::steady_clock::now();
            while (! stop)
            {
                const auto start = std::chrono::steady_clock::now();
                edition.processBlock();
                const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
                if (took > longest)
                    longest = took;
                next += period;
                std::this_thread::sleep_until (next);
            }
        });

        for (int change = 0; change < 8; ++change)
        {
            if (changeModes)
            {
                setPlain (*edition.processor, "reverbMode", (float) ((change + 1) % numReverbModes));
                setPlain (*edition.processor, "delayMode", (float) ((change + 1) % 2));
            }
            const auto until = juce::Time::getMillisecondCounter() + 400;
            while (juce::Time::getMillisecondCounter() < until)
                pump (2);
        }
        stop = true;
        audio.join();
        state.SetIterationTime (longest.load() / 1000.0);
        state.counters["longest_block_ms"] = longest.load();
        state.counters["block_period_ms"] = 1000.0 * blockSize / sampleRate;
    }
}

void DuckerNodes (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    lyfx::Compressor compressor (lyfx::Compressor::allFeatures);
    lyfx::VolumeMeter reductionMeter (lyfx::VolumeMeter::wideRangeSamples), levelMeter (lyfx::VolumeMeter::samples);
    compressor.setPlayConfigDetails (4, 4, sampleRate, blockSize);
    for (auto* node : std::initializer_list<juce::AudioProcessor*> { &compressor, &reductionMeter, &levelMeter })
        node->prepareToPlay (sampleRate, blockSize);
    const std::pair<juce::RangedAudioParameter*, float> settings[] {
        { &compressor.getThresholdParameter(), -28.28f }, { &compressor.getRatioParameter(), 11.0f },
        { &compressor.getAttackParameter(), 16.6f },      { &compressor.getReleaseParameter(), 636.0f },
        { &compressor.getKneeParameter(), 4.8f }
    };
    for (const auto& [parameter, value] : settings)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    const auto noise = bench_support::noiseBlock (blockSize * 64);
    juce::AudioBuffer<float> block (4, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 4; ++ch)
            block.copyFrom (ch, 0, noise, ch % 2, position * blockSize, blockSize);
        position = (position + 1) % 64;
        compressor.processBlock (block, midi);
        juce::AudioBuffer<float> reduction (block.getArrayOfWritePointers() + 2, 2, blockSize);
        reductionMeter.processBlock (reduction, midi);
        juce::AudioBuffer<float> main (block.getArrayOfWritePointers(), 2, blockSize);
        levelMeter.processBlock (main, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    state.counters["seconds_per_stereo_sample"] = benchmark::Counter (
        blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void LongestBlockWhileModesChange (benchmark::State& state) { longestBlock (state, true); }
void LongestBlockWithoutChanges (benchmark::State& state) { longestBlock (state, false); }
} // namespace

BENCHMARK (FullEdition)->Arg (64)->Arg (512);
BENCHMARK (ReverbPathOnly)->Arg (64)->Arg (512);
BENCHMARK (DelayPathOnly)->Arg (64)->Arg (512);
BENCHMARK (GainsAndDuckerOnly)->Arg (64)->Arg (512);
BENCHMARK (DefaultSettings)->Arg (64)->Arg (512);
BENCHMARK (DuckerNodes)->Arg (64)->Arg (512);
BENCHMARK (InstanceCreation)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (FirstPrepare)->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (GraphReset)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (NetworkReload)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (ReverbModeChange)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (DelayModeChange)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (LongestBlockWhileModesChange)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (LongestBlockWithoutChanges)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
