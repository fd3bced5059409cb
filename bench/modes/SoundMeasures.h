#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Acoustic measurements on rendered audio: what the mode table prints and the mode tests
    assert. Every function reads float buffers and computes in double precision; none needs
    anything of the plug-in. */
namespace sound_measures
{
/** A reverberation time read from Schroeder's backward-integrated energy decay curve. */
struct DecayTime
{
    double seconds = 0.0;     // time for a 60 dB fall, from the line fitted between the two levels
    double deviationDb = 0.0; // largest distance of the curve from that line (curvature, bumps)
    bool valid = false;       // false when the curve never reached the lower level
};

/** The response of both channels band-passed to one octave around `centreHz` (fourth-order
    Butterworth high-pass and low-pass at the octave's edges, as a band filter of the usual
    room-acoustics kind); channels stay separate. */
juce::AudioBuffer<float> octaveBand (const juce::AudioBuffer<float>& response, double sampleRate, double centreHz);

/** Schroeder's energy decay curve of the summed channels in dB below the total energy. The
    energy after the last sample is estimated from the decay of the final stretch, so a render
    that stops before the response has died away still reads right. */
std::vector<double> energyDecayCurve (const juce::AudioBuffer<float>& response, double sampleRate);

/** The decay time from a least-squares line through the curve between `fromDb` and `toDb`
    (T30: -5 to -35 dB; T20: -5 to -25 dB). */
DecayTime fitDecay (const std::vector<double>& curveDb, double sampleRate, double fromDb = -5.0, double toDb = -35.0);

/** T30 of one octave band (centreHz > 0) or of the whole band (centreHz 0). */
DecayTime t30 (const juce::AudioBuffer<float>& response, double sampleRate, double centreHz);

/** The first sample at which either channel reaches `relativeDb` below the response's peak. */
int onsetSample (const juce::AudioBuffer<float>& response, double relativeDb = -30.0);

/** The time (in samples after `start`) at which the backward-integrated energy curve of both
    channels falls below `levelDb`, or -1. */
int timeOfDecayLevel (const std::vector<double>& curveDb, double levelDb);

/** Normalised echo density (Abel and Huang): in a 20 ms Hann window, the weighted share of
    samples further than one standard deviation from zero, divided by the share Gaussian noise
    has (erfc (1 / sqrt 2)). 0 for single reflections, about 1 for a fully diffuse field. */
struct EchoDensity
{
    std::vector<float> profile; // per window position, one every `hop` samples, centred there
    int hop = 0;
    int onset = 0;              // onsetSample of the response
    double secondsTo90 = -1.0;  // window centre (after the onset) where the density first reaches 0.9; -1 never
};
EchoDensity echoDensity (const juce::AudioBuffer<float>& response, double sampleRate, double reachLevel = 0.9);

/** The largest narrow peak of the late tail's spectrum: the average spectrum of the stretch
    [start, end) (energy-normalised Hann segments of 8192 samples, 75 % overlap, both channels)
    and, from 100 Hz to 16 kHz, each bin against the mean of its neighbours within a sixth of an
    octave on either side (the bins of the window's own main lobe left out). Only bins whose
    neighbourhood lies within 30 dB of the loudest neighbourhood count: a peak far below the
    tail's main energy is masked by it. */
struct Ringing
{
    double peakDb = 0.0;
    double frequency = 0.0;
};
Ringing ringing (const juce::AudioBuffer<float>& response, double sampleRate, int start, int end);

/** The ringing of the late tail: the stretch in which the energy decay curve falls from -10 to
    -50 dB. */
Ringing tailRinging (const juce::AudioBuffer<float>& response, double sampleRate);

/** Pearson correlation of the two channels over [start, end). */
double channelCorrelation (const juce::AudioBuffer<float>& buffer, int start, int end);

/** Correlation of the channels over the tail: from 80 ms after the onset to the -40 dB point. */
double tailCorrelation (const juce::AudioBuffer<float>& response, double sampleRate);

/** Loudness of a stereo signal over its whole length: the K-weighted mean square of both
    channels in LUFS (ITU-R BS.1770 weighting, no gating). */
double loudness (const juce::AudioBuffer<float>& signal, double sampleRate);

/** The mean of a channel over [start, end) in dBFS (20 log10 of its magnitude). */
double dcLevelDb (const juce::AudioBuffer<float>& signal, int channel, int start, int end);

/** Where an echo begins: the first sample at or after `from` whose magnitude (either channel)
    reaches `relativeDb` below the largest magnitude in [from, to). -1 when the stretch is silent. */
int echoArrival (const juce::AudioBuffer<float>& signal, int from, int to, double relativeDb = -40.0);

/** Energy of both channels over [start, end) in dB. */
double energyDb (const juce::AudioBuffer<float>& signal, int start, int end);

/** The loudest 2.5 ms frame of a signal's second difference (the sharpest change in its slope,
    where a click shows first) over [start, end), as mean square, either channel. */
double sharpestFrame (const juce::AudioBuffer<float>& signal, double sampleRate, int start, int end);

/** The largest difference between neighbouring samples over [start, end), either channel. */
float largestStep (const juce::AudioBuffer<float>& signal, int start, int end);

/** True when every sample is finite. */
bool allFinite (const juce::AudioBuffer<float>& signal);
} // namespace sound_measures
