// CPU cost of zero-latency stereo convolution: 10 s of 48 kHz stereo noise through a 2 s stereo
// decaying-noise response, in blocks of 64 and 512 fed at the pace of a real-time host. The
// whole process's CPU time (getrusage, so worker threads count) is reported as a percentage of
// one core for the product's engine, juce::dsp::Convolution and (when built with it)
// zita-convolver, each run several times in turn (medians reported). A run that only feeds the
// blocks measures the pacing itself, which the "net" figures leave out. Every output is checked
// against a double-precision reference convolution: the largest difference relative to the
// reference's peak, and the number of blocks off by more than 1e-5 of it.
//
// Options: --rounds=<n> (default 3); --speed=<factor> feeds blocks that many times faster than
// real time (default 1; 0 runs as fast as possible); --seconds=<n> input length; --only=<text>
// measures only the convolvers whose name contains the text; --block=<n> only that block size;
// --check=0 skips the reference (for profiling); --response=<audio file> convolves with that
// response (e.g. one of the product's rendered responses) instead of the 2 s noise;
// --response-seconds=<n> sets the noise response's length.

#include "Convolver.h"
#include "ReferenceConvolution.h"
#include "support/BenchOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <map>
#include <thread>

using namespace convolution_bench;
using bench_support::median;
using bench_support::option;

namespace
{
constexpr double sampleRate = 48000.0;
const juce::String harnessName = "harness (no convolution)";
const juce::String engineName = "lyconv::ConvolutionEngine";
const juce::String zitaName = "zita-convolver";

double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double processCpuSeconds() { return cpuSeconds (RUSAGE_SELF); }
double threadCpuSeconds() { return cpuSeconds (RUSAGE_THREAD); }

juce::AudioBuffer<float> makeNoise (int numSamples, juce::int64 seed, float amplitude, double decaySeconds)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const double envelope = decaySeconds > 0.0 ? std::exp (-6.9 * i / (decaySeconds * sampleRate)) : 1.0;
            buffer.setSample (ch, i, (float) (amplitude * envelope * (random.nextFloat() * 2.0f - 1.0f)));
        }
    return buffer;
}

/** The samples of an audio file (stereo, a mono file on both channels), or an empty buffer. */
juce::AudioBuffer<float> readResponse (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> samples;
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return samples;
    samples.setSize (2, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    return samples;
}

struct Check
{
    double error = 0.0; // largest difference relative to the reference's peak
    int blocksOff = 0;  // blocks with a difference above 1e-5 of the peak
};

/** Compares output sample i with reference sample i - delay. */
Check compare (const juce::AudioBuffer<float>& output, const std::vector<std::vector<double>>& reference,
               int delay, int blockSize)
{
    double peak = 0.0;
    for (const auto& channel : reference)
        for (double value : channel)
            peak = std::max (peak, std::abs (value));

    Check check;
    for (int b = 0; b < output.getNumSamples() / blockSize; ++b)
    {
        double blockError = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = b * blockSize; i < (b + 1) * blockSize; ++i)
            {
                const double expected = i >= delay ? reference[(size_t) ch][(size_t) (i - delay)] : 0.0;
                blockError = std::max (blockError, std::abs (output.getSample (ch, i) - expected) / peak);
            }
        check.error = std::max (check.error, blockError);
        if (blockError > 1.0e-5)
            ++check.blocksOff;
    }
    return check;
}

struct Run
{
    double cpuPercent = 0.0;
    double callingThreadPercent = 0.0; // the thread that feeds the blocks (pacing included)
    Check check;
    int latency = 0;
    juce::int64 late = 0;
};

bool measure (Convolver& convolver, const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& response,
              const std::vector<std::vector<double>>& reference, int blockSize, double speed, bool check, Run& run)
{
    if (! convolver.prepare (response, sampleRate, blockSize))
        return false;

    juce::AudioBuffer<float> output;
    output.makeCopyOf (input);
    const int numBlocks = output.getNumSamples() / blockSize;
    const auto period = std::chrono::duration<double> (speed > 0.0 ? blockSize / (sampleRate * speed) : 0.0);

    const double cpuBefore = processCpuSeconds();
    const double threadBefore = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < numBlocks; ++b)
    {
        if (speed > 0.0)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * b));
        convolver.process (output.getWritePointer (0, b * blockSize), output.getWritePointer (1, b * blockSize), blockSize);
    }
    const double cpuSeconds = processCpuSeconds() - cpuBefore;
    const double threadSeconds = threadCpuSeconds() - threadBefore;

    run.cpuPercent = 100.0 * cpuSeconds / (numBlocks * blockSize / sampleRate);
    run.callingThreadPercent = 100.0 * threadSeconds / (numBlocks * blockSize / sampleRate);
    run.late = convolver.getLateCount();

    if (check && convolver.getName() != harnessName)
    {
        juce::AudioBuffer<float> played (output.getArrayOfWritePointers(), 2, 0, numBlocks * blockSize);
        run.check = compare (played, reference, 0, blockSize);
        if (run.check.blocksOff > numBlocks / 2)
        {
            // Report an implementation that delays its output by a block rather than just failing it.
            const auto delayed = compare (played, reference, blockSize, blockSize);
            if (delayed.blocksOff < run.check.blocksOff)
            {
                run.check = delayed;
                run.latency = blockSize;
            }
        }
    }
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int rounds = juce::jmax (1, option (argc, argv, "rounds", "3").getIntValue());
    const double speed = option (argc, argv, "speed", "1").getDoubleValue();
    const double seconds = option (argc, argv, "seconds", "10").getDoubleValue();
    const auto only = option (argc, argv, "only", {});
    const int onlyBlock = option (argc, argv, "block", "0").getIntValue();
    const bool check = option (argc, argv, "check", "1").getIntValue() != 0;

    const auto input = makeNoise ((int) (seconds * sampleRate), 1, 0.5f, 0.0);
    const auto responseFile = option (argc, argv, "response", {});
    const double responseSeconds = option (argc, argv, "response-seconds", "2").getDoubleValue();
    const auto response = responseFile.isNotEmpty() ? readResponse (juce::File::getCurrentWorkingDirectory().getChildFile (responseFile))
                                                    : makeNoise ((int) (responseSeconds * sampleRate), 2, 0.05f, responseSeconds);
    if (response.getNumSamples() == 0)
    {
        std::cerr << "cannot read the response " << responseFile << std::endl;
        return 2;
    }

    std::cout << seconds << " s of stereo noise through a " << response.getNumSamples() / sampleRate << " s stereo "
              << (responseFile.isNotEmpty() ? "response (" + responseFile + ")" : juce::String ("decaying-noise response"))
              << " at 48 kHz, zero latency" << std::endl;
    std::vector<std::vector<double>> reference;
    if (check)
    {
        reference = convolveByLongFFT (input, response);

        // The long-FFT reference itself agrees with direct convolution over the first 0.1 s.
        const int prefix = (int) (0.1 * sampleRate);
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto direct = convolveDirectly (input.getReadPointer (ch), response.getReadPointer (ch),
                                                  response.getNumSamples(), prefix);
            for (int i = 0; i < prefix; ++i)
                worst = std::max (worst, std::abs (direct[(size_t) i] - reference[(size_t) ch][(size_t) i]));
        }
        std::cout << "Reference: double-precision FFT convolution; against direct convolution over 0.1 s: "
                  << worst << std::endl;
    }
    std::cout << "Blocks fed at " << (speed > 0.0 ? juce::String (speed) + "x real time" : juce::String ("full speed"))
              << ", " << rounds << " round(s), medians of the process's CPU time\n" << std::endl;

    using Maker = std::unique_ptr<Convolver> (*)();
    const Maker makers[] = { makeHarnessOnly, makeEngineConvolver, makeJuceConvolver, makeZitaConvolver, makeZitaSyncConvolver };
    std::map<juce::String, std::map<int, std::vector<Run>>> runs;
    std::vector<juce::String> order;

    for (int round = 0; round < rounds; ++round)
    {
        for (int blockSize : { 64, 512 })
        {
            if (onlyBlock > 0 && blockSize != onlyBlock)
                continue;

            for (auto make : makers)
            {
                auto convolver = make();
                if (convolver == nullptr || ! (convolver->getName() == harnessName || convolver->getName().contains (only)))
                    continue;

                const auto name = convolver->getName();
                Run run;
                if (! measure (*convolver, input, response, reference, blockSize, speed, check, run))
                {
                    std::cout << name << ": block size " << blockSize << " could not be configured" << std::endl;
                    continue;
                }
                convolver.reset(); // its threads end before the next one is measured

                if (std::find (order.begin(), order.end(), name) == order.end())
                    order.push_back (name);
                runs[name][blockSize].push_back (run);
            }
        }
    }

    std::map<int, double> pacing;
    for (const auto& [blockSize, list] : runs[harnessName])
    {
        std::vector<double> cpu;
        for (const auto& run : list)
            cpu.push_back (run.cpuPercent);
        pacing[blockSize] = median (cpu);
    }

    std::map<juce::String, std::map<int, double>> raw, net;
    std::cout << std::left << std::setw (28) << "convolver" << std::setw (7) << "block" << std::setw (9) << "CPU %"
              << std::setw (11) << "net CPU %" << std::setw (22) << "each round (CPU %)" << std::setw (15) << "max rel error"
              << std::setw (11) << "blocks off" << std::setw (9) << "latency" << std::setw (7) << "late"
              << "of it the calling thread (CPU %)" << std::endl;
    for (const auto& name : order)
    {
        for (const auto& [blockSize, list] : runs[name])
        {
            std::vector<double> cpu, callingThread;
            double error = 0.0;
            int latency = 0, blocksOff = 0;
            juce::int64 late = 0;
            for (const auto& run : list)
            {
                cpu.push_back (run.cpuPercent);
                callingThread.push_back (run.callingThreadPercent);
                error = std::max (error, run.check.error);
                blocksOff += run.check.blocksOff;
                latency = std::max (latency, run.latency);
                late += run.late;
            }
            raw[name][blockSize] = median (cpu);
            net[name][blockSize] = median (cpu) - pacing[blockSize];

            juce::String each;
            for (double c : cpu)
                each << juce::String (c, 2) << " ";

            std::cout << std::setw (28) << name << std::setw (7) << blockSize << std::setw (9) << juce::String (raw[name][blockSize], 3)
                      << std::setw (11) << (name == harnessName ? juce::String ("-") : juce::String (net[name][blockSize], 3))
                      << std::setw (22) << each << std::setw (15)
                      << (name == harnessName || ! check ? juce::String ("-") : juce::String (error, 2, true))
                      << std::setw (11) << blocksOff << std::setw (9) << latency << std::setw (7) << late
                      << juce::String (median (callingThread), 3) << std::endl;
        }
    }

    std::cout << "\nRatios of CPU time, ours / peer (raw, and net of the pacing):" << std::endl;
    for (const auto& name : order)
    {
        if (name == engineName || name == harnessName)
            continue;
        for (const auto& [blockSize, value] : raw[name])
        {
            if (raw[engineName].count (blockSize) == 0)
                continue;

            const double rawRatio = raw[engineName][blockSize] / value;
            const double netRatio = net[engineName][blockSize] / net[name][blockSize];
            std::cout << "  vs " << std::setw (24) << name << " block " << std::setw (5) << blockSize << "raw "
                      << juce::String (rawRatio, 3) << "   net " << juce::String (netRatio, 3)
                      << (name.startsWith (zitaName) ? (rawRatio <= 0.6 ? "   (goal <= 0.6 raw: met)" : "   (goal <= 0.6 raw: not met)") : "")
                      << std::endl;
        }
    }
    return 0;
}
