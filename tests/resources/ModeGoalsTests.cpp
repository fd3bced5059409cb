// The sound of every mode of the full edition, measured through the whole processor at 48 kHz
// in blocks of 64 (bench/modes: the measurements behind the mode table). One test per mode,
// against the goals a mode must meet:
// - decay: T30 of the 500 Hz, 1 kHz and 2 kHz octaves within 10 % of "Reverb Decay Time" at
//   0.5, 2, 8 and 20 s;
// - dense, uncoloured tails: echo density 0.9 within 60 ms of the onset for rooms and 80 ms for
//   every other mode (the swell of "Bloom" too: it grows in level, not in sparse echoes), no
//   frequency of the tail more than 10 dB above its neighbours, channels correlated below 0.3;
// - level: every mode of a kind within 1.5 dB of -27 LUFS for the loudness programme, so any two
//   are within 3 dB of each other;
// - delays: the first echo on the set time (within a sample, or within the spread the mode's own
//   modulation, resampling or pitch shifting gives it), an even fall of the repeats at 40 %
//   feedback, no build-up at 100 %;
// - every knob acts in every mode: "Reverb Depth", both colours and the pre-delay; "Delay
//   Feedback", both cutoffs and ping-pong (bench/modes: knobEffects says what is measured);
// - safety: finite output without an offset above -60 dBFS; no click when switching modes.
// The reverb's modulation is seeded, so the figures repeat exactly from run to run.

#include <gtest/gtest.h>

#include "bench/modes/ModeMeasurements.h"

#include <map>

using namespace mode_measurements;

namespace
{
ModeRenderer& renderer()
{
    static ModeRenderer instance;
    return instance;
}

Options testOptions()
{
    Options options;
    options.lengthPerDecay = 0.65;
    options.cpu = false;
    options.seed = 1;
    return options;
}

constexpr double targetLoudness = -27.0;

/** Echo density goal by category (milliseconds after the onset). */
double densityGoalMs (const juce::String& category)
{
    return category == "Rooms" ? 60.0 : 80.0;
}

/** How far a delay mode's first echo may lie from the set time, in samples, and why: its own
    modulation (a chorus reads up to delay + depth later), resampling (a sample-and-hold picks
    the next sample of the lower rate) or pitch shifting (the shifter's own delay). -1: the
    mode plays reversed chunks, whose first sound is not an echo at the set time and which sound
    beside the repeats. */
const std::map<juce::String, int>& echoAllowance()
{
    static const std::map<juce::String, int> table {
        { "Hi-Fi", 1 }, { "Modern Digital", 1 }, { "Bright Digital", 1 }, { "Mellow Digital", 1 },
        { "Tape", 24 }, { "Modern Tape", 12 }, { "Old Tape", 67 },            // wow: chorus depth 0.5, 0.25, 1.4 ms
        { "Analog Chorus", 120 }, { "Colorful Mod", 77 },                     // chorus depth 2.5, 1.6 ms
        { "Deep Phase", 1 }, { "Spin Phase", 1 },
        { "Lo-Fi", 9 }, { "Dirty", 1 }, { "Crunchy", 14 },                    // three periods at 16 kHz, 11.025 kHz
        { "Downsample x2", 6 }, { "Downsample x4", 12 },                      // at 24 and 12 kHz
        { "Old Radio", 1 }, { "Telephone", 1 }, { "Walkie Talkie", 18 },       // 8 kHz
        { "Detuned", 576 }, { "Micro Shifter", 288 },                         // shifter delays 12, 6 ms
        { "Reverse", -1 }, { "Scrambler", -1 }, { "Time Travel", -1 },
    };
    return table;
}
} // namespace

class ReverbModeGoals : public ::testing::TestWithParam<int> {};

TEST_P (ReverbModeGoals, MeetsTheGoals)
{
    auto& r = renderer();
    ASSERT_LT (GetParam(), r.getNumReverbModes());
    const auto& mode = r.getProcessor().getReverbModes().getModes()[GetParam()];
    const auto f = measureReverbMode (r, GetParam(), testOptions());
    SCOPED_TRACE (f.name.toStdString());

    EXPECT_TRUE (f.finite);
    for (size_t d = 0; d < decaySettings.size(); ++d)
        for (auto b : followingBands)
            EXPECT_NEAR (f.t30[d][(size_t) b], decaySettings[d], decaySettings[d] * 0.1)
                << "T30 of the " << octaveBands[(size_t) b] << " Hz octave at a decay of " << decaySettings[d] << " s";

    EXPECT_GE (f.echoDensityMs, 0.0) << "the echo density never reached 0.9";
    EXPECT_LE (f.echoDensityMs, densityGoalMs (mode.category));
    EXPECT_LE (f.ringing.peakDb, 10.0) << "at " << f.ringing.frequency << " Hz, decay " << f.ringingDecay << " s";
    EXPECT_LT (std::abs (f.correlation), 0.3);
    EXPECT_NEAR (f.loudness, targetLoudness, 1.5);
    EXPECT_LT (f.dcDb, -60.0);

    // The knobs, each against the limit of a clearly audible change.
    const auto knobs = knobEffects (r, true, GetParam());
    ASSERT_EQ (knobs.size(), 4u);
    EXPECT_LT (knobs[0].change, -6.0) << "Reverb Depth";
    EXPECT_GT (knobs[1].change, 3.0) << "Reverb Low Color";
    EXPECT_GT (knobs[2].change, 3.0) << "Reverb Hi Color";
    EXPECT_NEAR (knobs[3].change, 100.0, 2.0) << "Reverb Pre-Delay";
}

INSTANTIATE_TEST_SUITE_P (EveryMode, ReverbModeGoals, ::testing::Range (0, 24));

class DelayModeGoals : public ::testing::TestWithParam<int> {};

TEST_P (DelayModeGoals, MeetsTheGoals)
{
    auto& r = renderer();
    ASSERT_LT (GetParam(), r.getNumDelayModes());
    const auto f = measureDelayMode (r, GetParam(), testOptions());
    SCOPED_TRACE (f.name.toStdString());

    EXPECT_TRUE (f.finite);
    const auto allowance = echoAllowance().find (f.name);
    ASSERT_NE (allowance, echoAllowance().end()) << "a new mode needs its echo allowance in the table";
    if (allowance->second >= 0)
        for (const auto error : { f.timingErrorMs, f.timingErrorSync })
        {
            // Modulation and resampling only ever make an echo later.
            EXPECT_GE (error, allowance->second > 1 ? 0 : -1);
            EXPECT_LE (error, allowance->second);
        }

    ASSERT_GE (f.repeatsDb.size(), 6u);
    EXPECT_NEAR (f.meanStepDb, 8.0, 1.0) << "40 % feedback: about 8 dB a repeat";
    if (allowance->second >= 0) // reversed chunks sound beside the repeats, unevenly by design
    {
        EXPECT_LT (f.steadiestStepDb, 2.5) << "the repeats fall evenly";
    }
    EXPECT_LT (f.growthAtFullFeedbackDb, 1.0) << "100 % feedback never builds up";
    EXPECT_NEAR (f.loudness, targetLoudness, 1.5);
    EXPECT_LT (f.dcDb, -60.0);

    const auto knobs = knobEffects (r, false, GetParam());
    ASSERT_EQ (knobs.size(), 4u);
    EXPECT_GT (knobs[0].change, 10.0) << "Delay Feedback";
    EXPECT_LT (knobs[1].change, -3.0) << "Delay LPF Cutoff";
    EXPECT_LT (knobs[2].change, -6.0) << "Delay HPF Cutoff";
    // Ping-pong moves the first echo to one side (in the reverse modes, the repeats of a chunk).
    EXPECT_GT (std::abs (knobs[3].change), 6.0) << "Delay Ping-Pong";
}

INSTANTIATE_TEST_SUITE_P (EveryMode, DelayModeGoals, ::testing::Range (0, 24));

// Mode switches during playback go through the processor's mute fade: nothing after a switch
// may come near a hard cut of the playing sine (which stands about 44 dB above the sine's own
// sharpest frame).
TEST (ModeSwitches, NeverClick)
{
    for (const auto reverb : { true, false })
        for (const auto& step : switchThroughModes (renderer(), reverb))
            EXPECT_LT (step.ratioDb(), 20.0) << (reverb ? "reverb" : "delay") << " mode " << step.from << " -> " << step.to;
}
