// The measures behind the mode table and the mode tests, on signals whose answers are known.

#include <gtest/gtest.h>

#include "bench/modes/SoundMeasures.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

/** Independent Gaussian noise per channel decaying 60 dB in `decay` seconds. */
juce::AudioBuffer<float> decayingNoise (double decay, double seconds, int seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The sum of twelve uniform numbers is close enough to Gaussian here.
            float g = -6.0f;
            for (int k = 0; k < 12; ++k)
                g += random.nextFloat();
            buffer.setSample (c, i, g * (float) std::pow (10.0, -3.0 * i / rate / decay));
        }
    return buffer;
}

juce::AudioBuffer<float> sineIn (int channels, double frequency, float amplitude, double seconds)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    buffer.clear();
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
    return buffer;
}
} // namespace

TEST (SoundMeasures, DecayTimesOfExponentialNoise)
{
    for (const auto decay : { 0.5, 2.0, 8.0 })
    {
        // Rendered for only 0.65 of the decay: the energy after the end is extrapolated.
        const auto response = decayingNoise (decay, decay * 0.65 + 0.3);
        for (const auto band : { 0.0, 500.0, 1000.0, 2000.0 })
        {
            const auto t = sound_measures::t30 (response, rate, band);
            ASSERT_TRUE (t.valid) << decay << " s, " << band << " Hz";
            EXPECT_NEAR (t.seconds, decay, decay * 0.05) << band << " Hz";
            EXPECT_LT (t.deviationDb, 1.0);
        }
    }
    // Silence has no decay time.
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    EXPECT_FALSE (sound_measures::t30 (silence, rate, 1000.0).valid);
}

TEST (SoundMeasures, EchoDensityTellsNoiseFromSingleReflections)
{
    const auto noise = decayingNoise (2.0, 0.5);
    const auto dense = sound_measures::echoDensity (noise, rate);
    EXPECT_EQ (dense.onset, 0);
    EXPECT_GE (dense.secondsTo90, 0.0);
    EXPECT_LT (dense.secondsTo90, 0.02);

    // A reflection every 5 ms never sounds diffuse.
    juce::AudioBuffer<float> sparse (2, (int) (0.5 * rate));
    sparse.clear();
    for (int i = 0; i < sparse.getNumSamples(); i += 240)
        for (int c = 0; c < 2; ++c)
            sparse.setSample (c, i, 0.5f);
    EXPECT_LT (sound_measures::echoDensity (sparse, rate).secondsTo90, 0.0);
}

TEST (SoundMeasures, RingingFindsATone)
{
    const auto noise = decayingNoise (4.0, 4.0);
    EXPECT_LT (sound_measures::tailRinging (noise, rate).peakDb, 6.0);

    // The same tail with a faint tone at 3 kHz that decays more slowly.
    auto ringing = noise;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < ringing.getNumSamples(); ++i)
            ringing.addSample (c, i, 0.05f * (float) (std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * i / rate)
                                                      * std::pow (10.0, -3.0 * i / rate / 6.0)));
    const auto found = sound_measures::tailRinging (ringing, rate);
    EXPECT_GT (found.peakDb, 10.0);
    EXPECT_NEAR (found.frequency, 3000.0, 10.0);
}

TEST (SoundMeasures, CorrelationOfChannels)
{
    const auto noise = decayingNoise (2.0, 1.0);
    EXPECT_LT (std::abs (sound_measures::channelCorrelation (noise, 0, noise.getNumSamples())), 0.05);
    const auto same = sineIn (2, 440.0, 0.5f, 0.2);
    EXPECT_NEAR (sound_measures::channelCorrelation (same, 0, same.getNumSamples()), 1.0, 1.0e-6);
}

TEST (SoundMeasures, LoudnessOfTheReferenceTone)
{
    // ITU-R BS.1770: a 1 kHz sine at 0 dBFS in one channel reads -3.01 LKFS; both channels, 0.
    EXPECT_NEAR (sound_measures::loudness (sineIn (1, 1000.0, 1.0f, 2.0), rate), -3.01, 0.05);
    EXPECT_NEAR (sound_measures::loudness (sineIn (2, 1000.0, 1.0f, 2.0), rate), 0.0, 0.05);
    EXPECT_NEAR (sound_measures::loudness (sineIn (2, 1000.0, 0.1f, 2.0), rate), -20.0, 0.05);
}

TEST (SoundMeasures, OffsetEchoArrivalAndClicks)
{
    auto signal = sineIn (2, 100.0, 0.5f, 0.5);
    EXPECT_LT (sound_measures::dcLevelDb (signal, 0, 0, 48000 / 100 * 20), -100.0);
    signal.applyGain (0.0f);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, 0.01f);
    EXPECT_NEAR (sound_measures::dcLevelDb (signal, 0, 0, signal.getNumSamples()), -40.0, 0.01);

    juce::AudioBuffer<float> echo (2, 2000);
    echo.clear();
    echo.setSample (1, 1200, 0.004f); // -40 dB of the echo's peak
    echo.setSample (1, 1201, 0.4f);
    EXPECT_EQ (sound_measures::echoArrival (echo, 1000, 2000), 1200);
    EXPECT_EQ (sound_measures::echoArrival (echo, 0, 1000), -1);

    // A cut in a sine stands far above the sine's own sharpest change.
    auto cut = sineIn (2, 220.0, 0.25f, 0.2);
    const auto steady = sound_measures::sharpestFrame (cut, rate, 0, cut.getNumSamples());
    cut.clear (0, 4800 + 37, cut.getNumSamples() - 4800 - 37);
    cut.clear (1, 4800 + 37, cut.getNumSamples() - 4800 - 37);
    EXPECT_GT (10.0 * std::log10 (sound_measures::sharpestFrame (cut, rate, 0, cut.getNumSamples()) / steady), 30.0);
}
