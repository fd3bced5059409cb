#pragma once

#include "ModeRenderer.h"
#include "SoundMeasures.h"

#include <array>
#include <vector>

/** The figures of one mode of the full edition, measured through the whole processor (the mode
    table prints them, the mode tests assert the goals on them). */
namespace mode_measurements
{
/** The decay settings the decay goals name, in seconds, and the octave bands reported. */
constexpr std::array<double, 4> decaySettings { 0.5, 2.0, 8.0, 20.0 };
constexpr std::array<double, 7> octaveBands { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };
/** Indices into octaveBands of the bands whose decay must follow the knob (500 Hz to 2 kHz). */
constexpr std::array<int, 3> followingBands { 2, 3, 4 };

/** How much to measure: everything (the tool) or what the goals need (the test). */
struct Options
{
    /** Render length for a decay setting: decay x this + 0.5 s. The energy after the render is
        extrapolated, so 0.75 reads T30 within a per cent. */
    double lengthPerDecay = 0.9;
    bool cpu = true;
    double cpuSeconds = 4.0;
    /** Seed of the reverb's modulation for every render (renders then repeat exactly). */
    int seed = 1;
    /** When not empty, the response at the default decay is written there as a WAV file. */
    juce::File responseFolder;
};

struct ReverbFigures
{
    juce::String name;
    /** T30 in seconds per decay setting and octave band (0 when the curve never got there). */
    std::array<std::array<double, octaveBands.size()>, decaySettings.size()> t30 {};
    double worstDecayError = 0.0;        // largest |T30 / setting - 1| over the following bands
    double echoDensityMs = -1.0;         // time after the onset at which the density reached 0.9
    sound_measures::Ringing ringing;     // the largest at the default decay (4 s), 8 s and 20 s
    double ringingDecay = 0.0;           // the setting it was found at
    double correlation = 0.0;            // of the tail at the default decay
    double loudness = 0.0;               // LUFS of the output for the loudness programme
    double dcDb = -300.0;                // mean of the output for that programme
    double nanosecondsPerSample = 0.0;   // processor time per stereo sample, mode active
    bool finite = true;
};

struct DelayFigures
{
    juce::String name;
    int timingErrorMs = 0;               // first echo minus 250 ms, in samples ("ms" time)
    int timingErrorSync = 0;             // first echo minus a 1/8 note at 120 BPM, in samples
    std::vector<double> repeatsDb;       // level of each repeat at 40 % feedback (ping-pong off), dB below the first
    double meanStepDb = 0.0;             // the fall per repeat of a line fitted to the levels, dB
    double steadiestStepDb = 0.0;        // the largest distance of a repeat from that line, dB
    double growthAtFullFeedbackDb = 0.0; // at 100 % feedback after a burst: the loudest later 2 s against 2-4 s
    double loudness = 0.0;
    double dcDb = -300.0;
    double nanosecondsPerSample = 0.0;
    bool finite = true;
};

/** The loudness programme: pink-noise bursts (four of 300 ms, every 2 s). */
juce::AudioBuffer<float> loudnessProgramme (double sampleRate);

/** Measures reverb mode `index` at the user defaults apart from the decay settings. */
ReverbFigures measureReverbMode (ModeRenderer& renderer, int index, const Options& options);

/** Measures delay mode `index` at the user defaults (1/8 note, 40 % feedback, ping-pong on;
    the repeats with ping-pong off, since ping-pong repeats each echo on the other side at the
    same level and so falls by the feedback only every second repeat). Echo times are read
    from a five-sample raised-cosine pulse, which a resampler without a filter cannot miss. */
DelayFigures measureDelayMode (ModeRenderer& renderer, int index, const Options& options);

/** What each user knob does to a mode, in dB (or milliseconds for the pre-delay), from its
    default to another setting. Reverb: "reverbDepth" 100 % -> 0 % (the tail after 150 ms),
    "reverbMod" -100 % -> +100 % (the 125 and 250 Hz octaves), "reverbColor" -100 % -> +100 %
    (the 4 and 8 kHz octaves), "reverbPreDelay" 20 -> 120 ms (where the sound begins).
    Delay: "delayFeedback" 0 % -> 80 % (the third to sixth repeats), "delayLPFCutoff" 20 kHz
    -> 2 kHz (the 4 kHz octave), "delayHPFCutoff" 20 Hz -> 1 kHz (the 250 Hz octave),
    "delayPingPong" off -> on (the right channel's share of the first echo). Changes in dB are held
    within +-60 dB (a knob that silences something reads -60). */
struct KnobEffect
{
    juce::String knob;
    double change = 0.0;
};
std::vector<KnobEffect> knobEffects (ModeRenderer& renderer, bool reverb, int index);

/** Loudness (LUFS) of the loudness programme through mode `index` at the user defaults. */
double modeLoudness (ModeRenderer& renderer, bool reverb, int index);

/** Playing a 220 Hz sine, switches through every mode of one kind in turn (the last back to the
    first) and reports, per switch, the sharpest 2.5 ms frame (sound_measures::sharpestFrame)
    in the 0.4 s after the switch against the sharpest in the steady stretches of the two modes
    (0.4 s before the switch, and the last 0.4 s of the new mode). A click shows as a frame far
    above both. */
struct SwitchStep
{
    int from = 0, to = 0;
    double atSwitch = 0.0, steady = 0.0;
    double ratioDb() const { return 10.0 * std::log10 (juce::jmax (atSwitch, 1.0e-30) / juce::jmax (steady, 1.0e-30)); }
};
std::vector<SwitchStep> switchThroughModes (ModeRenderer& renderer, bool reverb);

/** Counts of the algorithm description of a reverb mode: delay lines, filters, groups, and the
    delay lines with modulation. */
struct NodeCounts
{
    int delays = 0, filters = 0, groups = 0, modulated = 0;
};
NodeCounts countNodes (const juce::XmlElement& algorithm);
} // namespace mode_measurements
