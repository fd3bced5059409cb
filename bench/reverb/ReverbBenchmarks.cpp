// Processing cost of the algorithmic reverb running the reference network "Dense Hall" on
// 48 kHz stereo audio, per block size: "cpu_percent" is the share of one core that real time
// takes, "ns_per_sample" the processor time per stereo sample.

#include "support/BenchSignals.h"
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "reverb/modules/AlgorithmicReverb.h"

#include <ctime>

namespace
{
constexpr double sampleRate = 48000.0;

/** Supplies the reverb's lock and the two user parameters the reference network maps from,
    at their defaults (a decay of 4 s, a neutral colour). */
class BenchOwner : public lyfx::ProcessorOwner, public lyfx::ParamMapperSourceSet
{
public:
    BenchOwner()
    {
        decay = new juce::AudioParameterFloat (juce::ParameterID { "reverbDecayTime", 1 }, "Reverb Decay Time",
                                               juce::NormalisableRange<float> (0.2f, 75.0f, 0.0f, 0.3074990f), 4.0f);
        colour = new juce::AudioParameterFloat (juce::ParameterID { "reverbColor", 1 }, "Reverb Hi Color",
                                                juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f);
        parameters.add (decay);
        parameters.add (colour);
        addSources ({ decay, colour });
    }

    juce::CriticalSection& getProcessorLock() noexcept override { return lock; }
    lyfx::ParamMapperSourceSet* getMapperSourceSet() noexcept override { return this; }

    juce::AudioParameterFloat* decay = nullptr;
    juce::AudioParameterFloat* colour = nullptr;

private:
    juce::CriticalSection lock;
    juce::OwnedArray<juce::AudioParameterFloat> parameters;
};

using bench_support::noiseBlock;

void runDenseHall (benchmark::State& state, bool automateDecay)
{
    const auto blockSize = (int) state.range (0);
    BenchOwner owner;
    lyfx::AlgorithmicReverb reverb;
    reverb.setOwner (&owner, true);
    reverb.prepareToPlay (sampleRate, blockSize);

    const auto description = juce::parseXML (juce::File (HALVANE_REFERENCE_NETWORK));
    if (description == nullptr)
    {
        state.SkipWithError ("reference network not found");
        return;
    }
    reverb.loadConfig (*description);

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // A second of sound first, so the tank is full.
    for (int i = 0; i < (int) sampleRate / blockSize; ++i)
    {
        buffer.makeCopyOf (input, true);
        reverb.processBlock (buffer, midi);
    }

    int block = 0;
    const auto cpuStart = std::clock();
    for (auto _ : state)
    {
        // Automation of the decay keeps ramps running, so the whole network runs per sample.
        if (automateDecay)
            owner.decay->setValueNotifyingHost ((block++ % 2) == 0 ? 0.40f : 0.41f);
        buffer.makeCopyOf (input, true);
        reverb.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto cpuSeconds = (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const auto samples = (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) samples);
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / (samples / sampleRate);
    state.counters["ns_per_sample"] = 1.0e9 * cpuSeconds / samples;
}

void DenseHall (benchmark::State& state) { runDenseHall (state, false); }
void DenseHallWhileDecayMoves (benchmark::State& state) { runDenseHall (state, true); }
} // namespace

BENCHMARK (DenseHall)->Arg (64)->Arg (512);
BENCHMARK (DenseHallWhileDecayMoves)->Arg (64)->Arg (512);
