// Processing cost of the delay effect and the IIR filter, per block size.

#include "support/BenchSignals.h"
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/effects/Delay.h"
#include "dsp/effects/IIRFilter.h"

namespace
{
constexpr double sampleRate = 48000.0;

// setValueNotifyingHost takes a position between 0 and 1, so the plain value first goes through
// the parameter's own range.
void set (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

using bench_support::noiseBlock;

/** A delay of 350 ms with feedback 0.5 and both feedback filters filtering. */
void prepareDelay (lyfx::Delay& delay, int blockSize)
{
    set (*delay.getTimeParameters().delayTimeMode, (float) lyfx::EchoTimeParameters::milliseconds);
    set (*delay.getTimeParameters().delayTimeMS, 350.0f);
    set (delay.getHighPassFilter().getCutoffParameter(), 120.0f);
    set (delay.getLowPassFilter().getCutoffParameter(), 6000.0f);
    delay.prepareToPlay (sampleRate, blockSize);
}

// The block size comes from the benchmark's first argument, so a case using this must be
// registered with Arg and must have prepared its processor for the same size. The optional
// callback gets a running block number, starting at 0, and can move a parameter ahead of that
// block.
void processBlocks (benchmark::State& state, juce::AudioProcessor& processor, const std::function<void (int)>& beforeBlock = {})
{
    const auto blockSize = (int) state.range (0);
    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int block = 0;

    for (auto _ : state)
    {
        // The callback runs inside the timed loop, so the cost of setting the parameter is part of
        // the result.
        if (beforeBlock)
            beforeBlock (block++);
        // processBlock works in place, so the input is copied in again each time; otherwise the
        // processor would be fed its own output. The copy is timed too.
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    // Seconds of audio divided by the time measured: 750 blocks of 64 make one second, so if they
    // take 10 ms the counter reads 100.
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                       benchmark::Counter::kIsRate);
}

void DelayWithFeedbackFilters (benchmark::State& state)
{
    lyfx::Delay delay;
    prepareDelay (delay, (int) state.range (0));
    processBlocks (state, delay);
}

void DelayWithTimeChangingEveryBlock (benchmark::State& state)
{
    lyfx::Delay delay;
    prepareDelay (delay, (int) state.range (0));
    auto& ms = *delay.getTimeParameters().delayTimeMS;
    // The time climbs in 3 ms steps from 200 to 347 ms over 50 blocks, then drops back to 200, so
    // no two neighbouring blocks ask for the same delay.
    processBlocks (state, delay, [&] (int block) { set (ms, 200.0f + (float) (block % 50) * 3.0f); });
}

// What coming back from bypass costs: the delay clears its 25 s echo buffer (measured with one
// 64-sample block in between, so there is something to clear; compare DelayWithFeedbackFilters/64).
void DelayResetAfterABlock (benchmark::State& state)
{
    lyfx::Delay delay;
    prepareDelay (delay, 64);
    auto buffer = noiseBlock (64);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        delay.processBlock (buffer, midi);
        delay.reset();
    }
}

void prepareFilter (lyfx::IIRFilter& filter, int blockSize)
{
    set (*filter.getSlopeParameter(), 48.0f);
    set (filter.getCutoffParameter(), 2000.0f);
    filter.prepareToPlay (sampleRate, blockSize);
}

void IIRFilterSlope48 (benchmark::State& state)
{
    lyfx::IIRFilter filter ((int) lyfx::IIRFilterType::lowPassButterworth);
    prepareFilter (filter, (int) state.range (0));
    processBlocks (state, filter);
}

// Calls the filter frame by frame at the slope, cutoff and sizes of IIRFilterSlope48, so the two
// can be compared per item.
void IIRFilterSlope48PerFrame (benchmark::State& state)
{
    lyfx::IIRFilter filter ((int) lyfx::IIRFilterType::lowPassButterworth);
    prepareFilter (filter, (int) state.range (0));
    const auto blockSize = (int) state.range (0);
    auto buffer = noiseBlock (blockSize);

    for (auto _ : state)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        for (int i = 0; i < blockSize; ++i)
            filter.processStereoSample (left[i], right[i]);
        benchmark::DoNotOptimize (left);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void IIRFilterSlope48CutoffSweep (benchmark::State& state)
{
    lyfx::IIRFilter filter ((int) lyfx::IIRFilterType::lowPassButterworth);
    prepareFilter (filter, (int) state.range (0));
    auto& cutoff = filter.getCutoffParameter();
    // The cutoff rises by 50 Hz a block from 500 to 5450 Hz, then falls back to 500 at block 100.
    processBlocks (state, filter, [&] (int block) { set (cutoff, 500.0f + (float) (block % 100) * 50.0f); });
}
} // namespace

BENCHMARK (DelayWithFeedbackFilters)->Arg (64)->Arg (512);
BENCHMARK (DelayWithTimeChangingEveryBlock)->Arg (64)->Arg (512);
// No Arg here: the case fixes its block at 64 samples and does not read state.range.
BENCHMARK (DelayResetAfterABlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (IIRFilterSlope48)->Arg (64)->Arg (512);
BENCHMARK (IIRFilterSlope48PerFrame)->Arg (64)->Arg (512);
BENCHMARK (IIRFilterSlope48CutoffSweep)->Arg (64)->Arg (512);
