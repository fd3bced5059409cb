// Processing cost of the chorus, phaser, pitch shifter and downsampler at 48 kHz in blocks of
// 64 samples, with the settings the delay and reverb modes run them at. Cases with the
// argument /0 run the effects' SSE2 forms instead of their AVX2 forms.

#include <benchmark/benchmark.h>

#include "dsp/effects/Chorus.h"
#include "dsp/effects/Downsampler.h"
#include "dsp/effects/FastMath.h"
#include "dsp/effects/Phaser.h"
#include "dsp/effects/PitchShifter.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

/** Settings by parameter ID and plain value. */
using Settings = std::vector<std::pair<const char*, float>>;

void applySettings (juce::AudioProcessor& processor, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
}

/** Runs blocks of quiet noise through a prepared node; reports samples per second and how
    many times faster than real time one instance runs. */
template <typename Node>
void runNode (benchmark::State& state, const Settings& settings)
{
    const auto avx2 = state.range (0) != 0;
    const auto wasAllowed = lyfx::fastmath::allowAvx2 (avx2);
    Node node;
    applySettings (node, settings);
    node.prepareToPlay (sampleRate, blockSize);

    juce::Random random (1);
    juce::AudioBuffer<float> noise (2, blockSize), buffer (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            noise.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        node.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    lyfx::fastmath::allowAvx2 (wasAllowed);
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                       benchmark::Counter::kIsRate);
}

void ChorusDefaults (benchmark::State& state) { runNode<lyfx::Chorus> (state, {}); }

// Colorful Mod's chorus: three voices swept up to 1.6 ms, 120 degrees apart.
void ChorusColorfulMod (benchmark::State& state)
{
    runNode<lyfx::Chorus> (state, { { "delay", 0.0f }, { "depth", 1.6f }, { "stereoPhase", 120.0f },
                                    { "lfoFreq0", 0.7f }, { "lfoFreq1", 1.1f }, { "lfoFreq2", 1.6f } });
}

// Colorful Mod's phaser: 6 stages between 300 Hz and 3 kHz with some feedback.
void PhaserColorfulMod (benchmark::State& state)
{
    runNode<lyfx::Phaser> (state, { { "lfoFreq", 0.2f }, { "minCutoff", 300.0f }, { "maxCutoff", 3000.0f },
                                    { "stereoPhase", 90.0f }, { "numStages", 6.0f }, { "feedback", 0.3f } });
}

// A long phaser: 20 stages swept between 280 Hz and 1.7 kHz.
void Phaser20Stages (benchmark::State& state)
{
    runNode<lyfx::Phaser> (state, { { "numStages", 20.0f }, { "minCutoff", 280.0f }, { "maxCutoff", 1700.0f } });
}

void Phaser32Stages (benchmark::State& state)
{
    runNode<lyfx::Phaser> (state, { { "numStages", 32.0f }, { "minCutoff", 280.0f }, { "maxCutoff", 1700.0f } });
}

// One of the stereo widener's two shifters: a tenth of a semitone down at 10 ms.
void PitchShifterWidener (benchmark::State& state)
{
    runNode<lyfx::PitchShifter> (state, { { "shiftFine", -0.1f }, { "delay", 10.0f } });
}

void PitchShifterOctaveUp (benchmark::State& state)
{
    runNode<lyfx::PitchShifter> (state, { { "shiftCoarse", 12.0f } });
}

// Time Travel's octave down.
void PitchShifterOctaveDown (benchmark::State& state)
{
    runNode<lyfx::PitchShifter> (state, { { "shiftCoarse", -12.0f }, { "delay", 20.0f }, { "grainSize", 0.8f }, { "crossFade", 45.0f } });
}

void DownsamplerDefaults (benchmark::State& state) { runNode<lyfx::Downsampler> (state, {}); }

void DownsamplerLagrangeBothWays (benchmark::State& state)
{
    runNode<lyfx::Downsampler> (state, { { "downMode", 2.0f }, { "upMode", 2.0f }, { "targetSampleRate", 8000.0f } });
}
} // namespace

BENCHMARK (ChorusDefaults)->Arg (1);
BENCHMARK (ChorusColorfulMod)->Arg (1)->Arg (0);
BENCHMARK (PhaserColorfulMod)->Arg (1);
BENCHMARK (Phaser20Stages)->Arg (1);
BENCHMARK (Phaser32Stages)->Arg (1);
BENCHMARK (PitchShifterWidener)->Arg (1)->Arg (0);
BENCHMARK (PitchShifterOctaveUp)->Arg (1)->Arg (0);
BENCHMARK (PitchShifterOctaveDown)->Arg (1)->Arg (0);
BENCHMARK (DownsamplerDefaults)->Arg (1);
BENCHMARK (DownsamplerLagrangeBothWays)->Arg (1);
