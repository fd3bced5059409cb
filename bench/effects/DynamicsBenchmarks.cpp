// Processing cost of the waveshaper, the volume meter and the compressor at 48 kHz in blocks
// of 64 samples, set up as the modes use them.

#include <benchmark/benchmark.h>

#include "dsp/effects/Compressor.h"
#include "dsp/effects/VolumeMeter.h"
#include "dsp/effects/Waveshaper.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

void set (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

/** Runs one second of noise (on every channel: main and side-chain alike) through a
    processor, 64 samples at a time, so each block brings new data as live audio does. */
void processBlocks (benchmark::State& state, juce::AudioProcessor& processor, int numChannels)
{
    const auto length = (int) sampleRate;
    juce::Random random (1);
    juce::AudioBuffer<float> noise (numChannels, length), block (numChannels, blockSize);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            noise.setSample (c, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < numChannels; ++c)
            block.copyFrom (c, 0, noise, c, position, blockSize);
        processor.processBlock (block, midi);
        benchmark::ClobberMemory();
        position = (position + blockSize) % (length - length % blockSize);
    }

    const auto seconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["realtime_x"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    state.counters["time_per_frame"] = benchmark::Counter (seconds * sampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The delay path's saturation: a curve (the argument: 1 hard clip ... 4 tanh) driven by +6 dB,
    shape 0.5, 6 dB back down, fully wet. */
void WaveshaperCurve (benchmark::State& state)
{
    lyfx::Waveshaper shaper;
    set (shaper.getTypeParameter(), (float) state.range (0));
    set (shaper.getPreGainParameter(), 2.0f);
    set (shaper.getShapeParameter(), 0.5f);
    set (shaper.getPostGainParameter(), 0.5f);
    shaper.prepareToPlay (sampleRate, blockSize);
    processBlocks (state, shaper, 2);
}

/** The input and output meters: type 0, peak, decibel scale, default ballistics. */
void VolumeMeterPeak (benchmark::State& state)
{
    lyfx::VolumeMeter meter;
    meter.prepareToPlay (sampleRate, blockSize);
    processBlocks (state, meter, 2);
}

/** The same meter measuring RMS over the default 10 ms window. */
void VolumeMeterRms (benchmark::State& state)
{
    lyfx::VolumeMeter meter;
    set (meter.getCalculationParameter(), (float) lyfx::VolumeMeter::rms);
    meter.prepareToPlay (sampleRate, blockSize);
    processBlocks (state, meter, 2);
}

/** What one editor poll of a channel costs (the time the message thread holds the lock). */
void VolumeMeterDisplayRead (benchmark::State& state)
{
    lyfx::VolumeMeter meter;
    meter.prepareToPlay (sampleRate, blockSize);
    int channel = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (meter.getDisplayLevel (channel ^= 1));
}

/** The ducker's compressor: every feature, default curve (threshold -6 dB, ratio 4, hard
    knee), with a side-chain key and the gain-reduction output written. */
void CompressorDucking (benchmark::State& state)
{
    lyfx::Compressor compressor (lyfx::Compressor::allFeatures);
    compressor.prepareToPlay (sampleRate, blockSize);
    processBlocks (state, compressor, 4);
}

/** The same with a 12 dB soft knee around -20 dB, so many samples fall inside the knee. */
void CompressorSoftKnee (benchmark::State& state)
{
    lyfx::Compressor compressor (lyfx::Compressor::allFeatures);
    set (compressor.getThresholdParameter(), -20.0f);
    set (compressor.getKneeParameter(), 12.0f);
    compressor.prepareToPlay (sampleRate, blockSize);
    processBlocks (state, compressor, 4);
}
} // namespace

BENCHMARK (WaveshaperCurve)->DenseRange (1, 4);
BENCHMARK (VolumeMeterPeak);
BENCHMARK (VolumeMeterRms);
BENCHMARK (VolumeMeterDisplayRead);
BENCHMARK (CompressorDucking);
BENCHMARK (CompressorSoftKnee);
