#pragma once

#include "plugin/processor/PondraPluginProcessor.h"

#include <functional>
#include <memory>

/** Plays the full edition the way a host does, for measurements of its modes: a
    `PondraPluginProcessor` over the embedded archives, prepared at a fixed rate and block
    size, with a play head at 120 BPM whose transport runs. Parameters are set as host
    automation sets them; mode changes are given the time (audio blocks and message-loop turns)
    that the processor's mute-fade needs, as a host's playback and message thread would. */
class ModeRenderer
{
public:
    ModeRenderer (double sampleRate = 48000.0, int blockSize = 64);
    ~ModeRenderer();

    /** Sets a host parameter by its plain value (a choice by index). */
    void set (const juce::String& id, float plainValue);

    /** Only the reverb path, or only the delay path, in the parallel routing, fully wet. */
    void listenToReverb();
    void listenToDelay();

    /** Selects a mode and waits until the processor has applied it and faded back in. */
    void selectReverbMode (int index);
    void selectDelayMode (int index);

    /** Runs silence until queued changes and fades are over. */
    void settle();

    /** Clears every delay line and tail (the processor's reset, as after a transport stop) and
        moves the transport back to its start, so tempo-aligned parts (the reverser's chunks)
        line up the same way in every render. */
    void clear();

    /** Runs `input` through the processor in blocks; `beforeBlock` (block index) may change
        parameters as host automation does. With `runMessageLoop` the message loop turns every
        few blocks, as a host's message thread runs beside its audio thread, so changes the
        processor hands to the message thread (modes, routing) happen during the render. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, const std::function<void (int)>& beforeBlock = {},
                                     bool runMessageLoop = false);

    /** The response to a unit impulse on both channels, `seconds` long, from a cleared state. */
    juce::AudioBuffer<float> impulseResponse (double seconds);

    /** Processor time per stereo sample in nanoseconds for `seconds` of noise (median of three
        runs, thread CPU time). */
    double nanosecondsPerSample (double seconds);

    /** Seeds the algorithmic reverb's LFO phases and random targets, so renders repeat exactly. */
    void setRandomSeed (int seed);

    int getNumReverbModes();
    int getNumDelayModes();
    juce::String getReverbModeName (int index);
    juce::String getDelayModeName (int index);

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    PondraPluginProcessor& getProcessor() noexcept { return *processor; }

private:
    struct PlayHead;

    double sampleRate;
    int blockSize;
    std::unique_ptr<PlayHead> playHead;
    std::unique_ptr<PondraPluginProcessor> processor;
};

/** Test signals of the mode measurements (both channels equal unless said otherwise). */
namespace mode_signals
{
/** Pink noise (Voss-McCartney), RMS about -18 dBFS, reproducible. */
juce::AudioBuffer<float> pinkNoise (int numSamples, int seed);

/** Bursts of pink noise: `count` times `onSeconds` of noise followed by `offSeconds` of silence. */
juce::AudioBuffer<float> pinkBursts (double sampleRate, int count, double onSeconds, double offSeconds, int seed = 3);

/** A sine at `frequency` Hz and `amplitude`. */
juce::AudioBuffer<float> sine (double sampleRate, double seconds, double frequency, float amplitude);
} // namespace mode_signals
