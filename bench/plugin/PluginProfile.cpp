// Runs the full edition for a fixed stretch of audio, for profilers and output comparisons.
//
//   halvane_plugin_profile [--paths full|reverb|delay|none] [--block N] [--seconds S]
//                          [--reverb NAME] [--delay NAME] [--write FILE] [--set ID=VALUE ...]
//
// The densest configuration of the plug-in benchmark (parallel routing, ducker 50 %, mix 50 %)
// with the named modes (default "Gold Hall", the mode on the reference network, and "Tape"), fed with reproducible noise at 48 kHz
// stereo after one second of warm-up. Under `valgrind --tool=callgrind --collect-atstart=no`
// only the measured blocks are counted, so instruction counts compare runs on a busy machine.
// --set changes a host parameter (plain value) after the configuration. --write stores the measured output as raw 32-bit floats, channel after channel, for
// comparing renderings of two builds.

#include "EditionRig.h"

#include <cstdio>
#include <ctime>
#include <iostream>

#if __has_include(<valgrind/callgrind.h>)
 #include <valgrind/callgrind.h>
 #define HALVANE_PROFILE_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
 #define HALVANE_PROFILE_TOGGLE()
#endif

namespace
{
juce::String argument (const juce::StringArray& args, const char* name, const char* fallback)
{
    const auto i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String (fallback);
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    using namespace plugin_bench;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto paths = argument (args, "--paths", "full");
    const auto blockSize = argument (args, "--block", "64").getIntValue();
    const auto seconds = argument (args, "--seconds", "10").getDoubleValue();
    const auto outputFile = argument (args, "--write", "");
    if (blockSize <= 0 || seconds <= 0.0)
        return 2;

    int reverbMode = -1, delayMode = -1;
    {
        PondraPluginProcessor probe;
        probe.initialise();
        reverbMode = modeIndex (probe.getReverbModes(), argument (args, "--reverb", "Gold Hall"));
        delayMode = modeIndex (probe.getDelayModes(), argument (args, "--delay", "Tape"));
    }
    if (reverbMode < 0 || delayMode < 0)
    {
        std::cerr << "unknown mode name" << std::endl;
        return 2;
    }

    const auto reverbOn = paths == "full" || paths == "reverb";
    const auto delayOn = paths == "full" || paths == "delay";
    auto settings = fullSettings (reverbMode, delayMode, reverbOn, delayOn);
    for (int i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--set")
            settings.push_back ({ args[i + 1].upToFirstOccurrenceOf ("=", false, false),
                                  args[i + 1].fromFirstOccurrenceOf ("=", false, false).getFloatValue() });
    Edition edition (blockSize, settings);
    // The network's modulation starts from a fixed seed, so two runs render the same output. A
    // first block takes the reset the processor makes after a pause (whether one is due depends
    // on how long the start took); the message loop does not run from here on, so no other
    // reset follows.
    edition.processBlock();
    if (auto* reverb = edition.processor->getReverbModule().getAlgorithmicReverb())
        reverb->setRandomSeed (1);
    edition.processor->reset();

    const auto numBlocks = (int) (seconds * sampleRate / blockSize);
    const auto warmUpBlocks = (int) (sampleRate / blockSize);
    juce::AudioBuffer<float> input (2, (numBlocks + warmUpBlocks) * blockSize);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

    juce::AudioBuffer<float> output (2, numBlocks * blockSize);
    output.clear(); // the pages are touched here, so no page fault lands in the measured blocks
    const auto runBlock = [&] (int b)
    {
        for (int ch = 0; ch < 2; ++ch)
            edition.buffer.copyFrom (ch, 0, input, ch, b * blockSize, blockSize);
        edition.processBuffer();
    };

    for (int b = 0; b < warmUpBlocks; ++b)
        runBlock (b);

    const auto start = std::clock();
    const auto wallStart = juce::Time::getHighResolutionTicks();
    HALVANE_PROFILE_TOGGLE();
    for (int b = 0; b < numBlocks; ++b)
    {
        runBlock (warmUpBlocks + b);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, b * blockSize, edition.buffer, ch, 0, blockSize);
    }
    HALVANE_PROFILE_TOGGLE();
    const auto cpuSeconds = (double) (std::clock() - start) / CLOCKS_PER_SEC;
    const auto wallSeconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - wallStart);

    const auto audioSeconds = (double) numBlocks * blockSize / sampleRate;
    std::printf ("paths %s, block %d, %.1f s: cpu %.3f %% of a core (wall %.3f %%), %.1f ns per stereo sample, output rms %.6f\n",
                 paths.toRawUTF8(), blockSize, audioSeconds, 100.0 * cpuSeconds / audioSeconds,
                 100.0 * wallSeconds / audioSeconds, 1.0e9 * cpuSeconds / (audioSeconds * sampleRate),
                 (double) (output.getRMSLevel (0, 0, output.getNumSamples()) + output.getRMSLevel (1, 0, output.getNumSamples())) / 2.0);

    if (outputFile.isNotEmpty())
    {
        juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (outputFile));
        file.deleteFile();
        juce::FileOutputStream stream (file);
        for (int ch = 0; ch < 2; ++ch)
            stream.write (output.getReadPointer (ch), sizeof (float) * (size_t) output.getNumSamples());
    }
    return 0;
}
