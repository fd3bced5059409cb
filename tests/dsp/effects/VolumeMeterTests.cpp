/*
 * Feeds known signals to a VolumeMeter and checks the display positions it reports, from
 * ballistics and RMS windows to scales, curves and locking. Most tests build the meter with
 * makeMeter, often switch to a linear 0..1 scale so that a position equals a level, push audio
 * through feed and then read getDisplayLevel. The time for the idle decay comes from a file-wide
 * fake clock that is moved by hand, so those results do not depend on how fast the machine runs.
 * The last two tests use real threads and check reads against the lock of the meter's owner.
 */
#include <gtest/gtest.h>

#include "DynamicsTestSupport.h"
#include "EffectTestSupport.h"
#include "dsp/effects/Ballistics.h"
#include "dsp/effects/FastMath.h"
#include "dsp/effects/VolumeMeter.h"
#include "support/TestHelpers.h"
#include "support/TestProcessorOwner.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using lyfx::VolumeMeter;
using dynamics_test::rate;

// fakeClock takes no argument, so the time it returns has to live at file scope, where every test
// that uses makeMeter shares it.
juce::uint32 fakeNow = 1000;
juce::uint32 fakeClock() { return fakeNow; }

/** A prepared meter on the test clock; time stands still until a test moves it. */
std::unique_ptr<VolumeMeter> makeMeter (int type = VolumeMeter::samples, std::vector<VolumeMeter::CurvePoint> curve = {},
                                        double sampleRate = rate)
{
    // The idle test leaves the clock at 3050; starting over here keeps the tests independent of
    // their order.
    fakeNow = 1000;
    auto meter = std::make_unique<VolumeMeter> (type, std::move (curve));
    // Installed before prepareToPlay, so that any time read from there on is the fake one.
    meter->setMillisecondClock (fakeClock);
    meter->prepareToPlay (sampleRate, 64);
    return meter;
}

/** A linear 0..1 scale, so the display position is the level itself. */
void showLevelsLinearly (VolumeMeter& meter)
{
    // On the default scale of -50 dB to 0 dB a level of 0.5 (-6 dB) would read about 0.88 instead
    // of 0.5.
    effects_test::set (meter.getScaleParameter(), (float) VolumeMeter::linearScale);
    effects_test::set (meter.getMinimumParameter(), 0.0f);
    effects_test::set (meter.getMaximumParameter(), 1.0f);
}

// Call this before feeding: a change of the calculation resets the levels. At 48 kHz a window of
// 10 ms is 480 samples.
void useRms (VolumeMeter& meter, float windowMs)
{
    effects_test::set (meter.getCalculationParameter(), (float) VolumeMeter::rms);
    effects_test::set (meter.getRmsWindowParameter(), windowMs);
}

// Takes the buffer by value, as it is processed in place while the caller may still need its own.
// Each call also checks that the meter only listens and hands the audio on unchanged. A failed
// ASSERT leaves this helper, not the test that called it.
void feed (VolumeMeter& meter, juce::AudioBuffer<float> buffer)
{
    const auto before = buffer;
    dynamics_test::processInPlace (meter, buffer, 64);
    ASSERT_EQ (testing_support::maxDifference (before, buffer), 0.0f) << "the meter changed the audio";
}

void feed (VolumeMeter& meter, int numSamples, float value) { feed (meter, dynamics_test::constant (2, numSamples, value)); }
} // namespace

TEST (VolumeMeter, APeakRisesAtOnceHoldsAndThenHalvesEveryReleaseTime)
{
    auto meter = makeMeter(); // attack 0, hold 100 ms, release 100 ms
    showLevelsLinearly (*meter);

    feed (*meter, 1, 1.0f);
    EXPECT_FLOAT_EQ (meter->getDisplayLevel (0), 1.0f);
    // One sample short of the 4800 that make up the hold of 100 ms.
    feed (*meter, 4799, 0.0f);
    EXPECT_FLOAT_EQ (meter->getDisplayLevel (1), 1.0f); // still holding
    // The first of these zeros completes the hold and is already released, so all 4800 decay:
    // exactly one release time, from 1 to 0.5.
    feed (*meter, 4800, 0.0f);
    EXPECT_NEAR (meter->getDisplayLevel (0), 0.5f, 1.0e-3f);
}

TEST (VolumeMeter, PeakLevelIsTheSampleBySampleBallisticsForAnyBlockLengths)
{
    // Bursts of noise under a falling envelope, a non-finite sample now and then, fed in blocks
    // of changing lengths: the level after every block is what one sample at a time gives,
    // with the eight-wide search for the end of a hold and with the four-wide one.
    for (auto wide : { true, false })
    {
        // Restores the earlier width on destruction, so a failing ASSERT, which returns from the
        // middle of the loop, cannot leave the setting changed for later tests.
        struct WidthChoice
        {
            explicit WidthChoice (bool allowed) : wasAllowed (lyfx::fastmath::allowAvx2 (allowed)) {}
            ~WidthChoice() { lyfx::fastmath::allowAvx2 (wasAllowed); }
            const bool wasAllowed;
        } widthChoice { wide };
        auto meter = makeMeter();
        showLevelsLinearly (*meter);
        effects_test::set (meter->getHoldParameter(), 2.0f);
        effects_test::set (meter->getReleaseParameter(), 5.0f);
        // 2 ms are 96 samples, longer than some of the blocks below, so holds also run across
        // block borders.
        const auto holdLength = juce::roundToInt (2.0 / 1000.0 * rate);
        const auto release = lyfx::halvingCoefficient (5.0f, rate);

        juce::Random random (5);
        // Lengths such as 1, 7 and 33 are no multiple of four or eight, which leaves remainders
        // for both search widths.
        const int lengths[] = { 64, 1, 7, 200, 33, 480 };
        // The reference state lives outside the block loop because level and hold carry over from
        // block to block.
        float level[2] {};
        int hold[2] {};
        for (int block = 0; block < 60; ++block)
        {
            const auto n = lengths[block % 6];
            juce::AudioBuffer<float> buffer (2, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // Falls from 1 to about 0.001 over 700 samples and then jumps back, which
                    // gives new peaks, holds that run out and long releases.
                    const auto envelope = std::exp (-0.01f * (float) ((block * 97 + i) % 700));
                    auto s = (random.nextFloat() * 2.0f - 1.0f) * envelope;
                    if (random.nextInt (500) == 0)
                        s = random.nextBool() ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
                    buffer.setSample (ch, i, s);

                    // A non-finite sample counts as 0: it cannot raise the level, but it still
                    // advances the hold.
                    const auto a = std::isfinite (s) ? std::abs (s) : 0.0f;
                    // Strictly greater: a sample equal to the level does not restart the hold.
                    // With an attack of 0 the level takes the new peak at once.
                    if (a > level[ch])
                    {
                        level[ch] = a;
                        hold[ch] = 0;
                        continue;
                    }
                    // The count stops at the hold length, and the sample that fills it is the
                    // first to be released: the 96th in a row that is not above the level.
                    hold[ch] = juce::jmin (hold[ch] + 1, holdLength);
                    if (hold[ch] >= holdLength)
                        level[ch] = lyfx::follow (level[ch], a, release);
                }
            // Processed directly, because feed would pass its fixed block size of 64 instead of
            // these lengths.
            juce::MidiBuffer midi;
            meter->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_NEAR (meter->getDisplayLevel (ch), level[ch], 1.0e-6f) << "block " << block << ", channel " << ch << ", wide " << wide; // the scale's rounding
        }
    }
}

// The attack time is a halving time too: after 10 ms, or 480 samples, half of the distance from 0
// to 1 is covered.
TEST (VolumeMeter, AttackSmoothsTheRise)
{
    auto meter = makeMeter();
    showLevelsLinearly (*meter);
    effects_test::set (meter->getAttackParameter(), 10.0f);

    feed (*meter, 480, 1.0f);
    EXPECT_NEAR (meter->getDisplayLevel (0), 0.5f, 1.0e-3f);
}

// Every square is 1 whatever the sign, so once the 480-sample window has filled, the mean is 1 at
// any phase of the wave.
TEST (VolumeMeter, RmsOfAFullScaleSquareSettlesAtOne)
{
    auto meter = makeMeter();
    showLevelsLinearly (*meter);
    useRms (*meter, 10.0f);

    auto square = testing_support::makeBuffer (2, 4800, [] (int, int i) { return (i / 50) % 2 == 0 ? 1.0f : -1.0f; });
    feed (*meter, square);
    EXPECT_NEAR (meter->getDisplayLevel (0), 1.0f, 1.0e-6f);
    EXPECT_NEAR (meter->getDisplayLevel (1), 1.0f, 1.0e-6f);
}

// In RMS mode a NaN or infinity let into the running sum would stay: taking it out again gives
// NaN. The 480 samples after the bad one push it out of the 10 ms window, so a lasting error would
// show.
TEST (VolumeMeter, NonFiniteSamplesCountAsSilence)
{
    for (auto mode : { VolumeMeter::peak, VolumeMeter::rms })
        for (auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << ", sample " << bad);
            auto meter = makeMeter();
            showLevelsLinearly (*meter);
            useRms (*meter, 10.0f);
            // useRms has just selected RMS; this sets the mode of the current round and leaves the
            // window in place.
            effects_test::set (meter->getCalculationParameter(), (float) mode);

            feed (*meter, 480, 0.5f);
            feed (*meter, 1, bad);
            feed (*meter, 480, 0.5f);
            EXPECT_NEAR (meter->getDisplayLevel (0), 0.5f, 1.0e-5f);
        }
}

TEST (VolumeMeter, KeepsMeasuringWhenTheRunningSumRoundsBelowZero)
{
    // These squares, added to and taken from the running sum, leave it a hair below zero.
    auto meter = makeMeter();
    showLevelsLinearly (*meter);
    useRms (*meter, 0.1f); // 5 samples at 48 kHz
    // With the default hold of 100 ms the burst would still be on display after the 100 samples
    // that follow it.
    effects_test::set (meter->getHoldParameter(), 0.0f);
    effects_test::set (meter->getReleaseParameter(), 0.0f);

    juce::AudioBuffer<float> burst (2, 10);
    burst.clear();
    // Five loud samples fill the window and the five zeros after them empty it, so only the
    // rounding error is left in the sum. The square root of a negative sum would be NaN and fail
    // the check below.
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 2; ++c)
            burst.setSample (c, i, std::array<float, 5> { 123.456f, 17.0f, 0.31f, 0.31f, 3.3f }[(size_t) i]);
    feed (*meter, burst);
    feed (*meter, 100, 0.5f);
    EXPECT_NEAR (meter->getDisplayLevel (0), 0.5f, 1.0e-5f);
}

// The last block arrives at 1000 and the decay counts from 1100, so 1200 is one release time (0.5)
// and 1300 two (0.25). The fall depends on the time passed, not on how often a level is read.
TEST (VolumeMeter, WithoutAudioTheLevelsKeepFallingAtTheReleaseRate)
{
    auto meter = makeMeter();
    showLevelsLinearly (*meter);
    feed (*meter, 64, 1.0f);

    fakeNow = 1100;
    EXPECT_FLOAT_EQ (meter->getDisplayLevel (0), 1.0f); // 100 ms without audio is not idle yet
    fakeNow = 1200;
    EXPECT_NEAR (meter->getDisplayLevel (0), 0.5f, 1.0e-4f); // one release time after the idle gap began
    fakeNow = 1300;
    EXPECT_NEAR (meter->getDisplayLevel (1), 0.25f, 1.0e-4f);
    // 19 release times after 1100 the level would be about 0.000002.
    fakeNow = 3000;
    EXPECT_EQ (meter->getDisplayLevel (0), 0.0f); // small levels are cut to 0
    EXPECT_EQ (meter->getDisplayLevel (1), 0.0f);

    // Audio again: the meter follows the signal, with no decay left over.
    feed (*meter, 64, 0.8f);
    fakeNow = 3050;
    EXPECT_FLOAT_EQ (meter->getDisplayLevel (0), 0.8f);
}

TEST (VolumeMeter, DecibelScale)
{
    auto meter = makeMeter(); // -50 dB to 0 dB
    // -25 dB, the middle of the range.
    const auto minus25 = std::pow (10.0f, -1.25f);
    EXPECT_NEAR (meter->levelToDisplay (minus25), 0.5f, 1.0e-5f);
    EXPECT_NEAR (meter->displayToLevel (0.5f), minus25, 1.0e-6f);
    EXPECT_EQ (meter->levelToDisplay (0.0f), 0.0f);
    EXPECT_EQ (meter->levelToDisplay (2.0f), 1.0f);
    EXPECT_EQ (meter->levelToDisplay (std::numeric_limits<float>::quiet_NaN()), 0.0f);

    // The skew is an exponent on the position: 0.5 squared is 0.25, and displayToLevel has to undo
    // it.
    effects_test::set (meter->getSkewParameter(), 2.0f);
    EXPECT_NEAR (meter->levelToDisplay (minus25), 0.25f, 1.0e-5f);
    EXPECT_NEAR (meter->displayToLevel (0.25f), minus25, 1.0e-6f);
}

// Handing over points selects the custom scale without setting the parameter. Between two points
// the curve is linear in decibels: -40 dB lies halfway from -60 to -20, so it shows halfway from 0
// to 0.5.
TEST (VolumeMeter, CustomCurveMatchesItsPoints)
{
    auto meter = makeMeter (VolumeMeter::samples, { { -60.0f, 0.0f }, { -20.0f, 0.5f }, { 0.0f, 1.0f } });
    EXPECT_EQ (meter->getScaleParameter().getIndex(), VolumeMeter::customScale);

    EXPECT_NEAR (meter->levelToDisplay (0.01f), 0.25f, 1.0e-5f); // -40 dB
    EXPECT_NEAR (meter->displayToLevel (0.75f), std::pow (10.0f, -10.0f / 20.0f), 1.0e-6f);
    EXPECT_EQ (meter->levelToDisplay (0.0001f), 0.0f); // below the first point
    EXPECT_EQ (meter->levelToDisplay (1.5f), 1.0f);    // above the last point
    EXPECT_NEAR (meter->displayToLevel (0.0f), 0.001f, 1.0e-7f);
}

// Interpolating across a segment without width would divide by zero. At exactly -20 dB (0.1) the
// lower end of the jump counts, and just above it the upper end.
TEST (VolumeMeter, ACurveWithStepsAndFlatsStaysFinite)
{
    // A jump at -20 dB and a flat top: segments without width in one of the two directions.
    auto meter = makeMeter (VolumeMeter::samples, { { -60.0f, 0.0f }, { -20.0f, 0.5f }, { -20.0f, 0.7f }, { 0.0f, 0.7f } });
    EXPECT_FLOAT_EQ (meter->levelToDisplay (0.1f), 0.5f);
    EXPECT_NEAR (meter->levelToDisplay (0.1001f), 0.7f, 1.0e-6f);
    EXPECT_NEAR (meter->displayToLevel (0.6f), 0.1f, 1.0e-6f);
    // The whole flat from -20 dB to 0 dB shows at 0.7; the way back picks its lowest level.
    EXPECT_NEAR (meter->displayToLevel (0.7f), 0.1f, 1.0e-6f);
    // Above the top of the curve the last point answers: 0 dB, a level of 1.
    EXPECT_NEAR (meter->displayToLevel (1.0f), 1.0f, 1.0e-6f);
}

TEST (VolumeMeter, ReciprocalTypeMeasuresOneOverTheSample)
{
    auto meter = makeMeter (VolumeMeter::reciprocals);
    feed (*meter, 64, 0.5f);
    // Only works while the default range of this type reaches up to 2; a clamped position could
    // not be turned back into the level.
    EXPECT_NEAR (meter->displayToLevel (meter->getDisplayLevel (0)), 2.0f, 1.0e-4f);

    feed (*meter, 64, 0.0f); // 1 / 0 is no level to show
    EXPECT_TRUE (std::isfinite (meter->getDisplayLevel (0)));
}

TEST (VolumeMeter, SwitchingTheCalculationResetsTheLevels)
{
    auto meter = makeMeter();
    feed (*meter, 64, 1.0f);
    EXPECT_FLOAT_EQ (meter->getDisplayLevel (0), 1.0f);
    effects_test::set (meter->getCalculationParameter(), (float) VolumeMeter::rms);
    // No audio runs between the switch and this read, so the reset cannot wait for the next block.
    EXPECT_EQ (meter->getDisplayLevel (0), 0.0f);
    EXPECT_EQ (meter->getDisplayLevel (1), 0.0f);
}

TEST (VolumeMeter, AnEmptyDisplayRangeShowsNothing)
{
    auto meter = makeMeter();
    feed (*meter, 64, 0.5f);
    effects_test::set (meter->getMinimumParameter(), 2.0f); // above the maximum
    EXPECT_TRUE (meter->hasInvalidRange());
    EXPECT_EQ (meter->getDisplayLevel (0), 0.0f);
    EXPECT_TRUE (std::isfinite (meter->displayToLevel (0.5f)));

    // No new audio is fed: the measured 0.5 outlasts the invalid range and shows again once the
    // minimum lies below it.
    effects_test::set (meter->getMinimumParameter(), 0.1f);
    EXPECT_FALSE (meter->hasInvalidRange());
    EXPECT_GT (meter->getDisplayLevel (0), 0.0f);
}

TEST (VolumeMeter, OtherChannelsReadZero)
{
    auto meter = makeMeter();
    feed (*meter, 64, 1.0f);
    EXPECT_EQ (meter->getDisplayLevel (2), 0.0f);
    EXPECT_EQ (meter->getDisplayLevel (-1), 0.0f);
}

// A window of 0 samples would leave nothing to average. With one sample the RMS is that sample's
// magnitude.
TEST (VolumeMeter, RmsWindowIsAtLeastOneSampleAtLowRates)
{
    auto meter = makeMeter (VolumeMeter::samples, {}, 4000.0); // 0.1 ms is 0.4 samples here
    showLevelsLinearly (*meter);
    useRms (*meter, 0.1f);
    feed (*meter, 64, 0.5f);
    EXPECT_FLOAT_EQ (meter->getDisplayLevel (0), 0.5f);
}

TEST (VolumeMeter, TheExactReSumIsReportedOffTheAudioThread)
{
    auto meter = makeMeter();
    useRms (*meter, 10.0f);
    // One block of 64 more than a million samples, long enough for one re-sum in each channel.
    const auto input = dynamics_test::noise (2, 1000064);

    testing::internal::CaptureStdout();
    feed (*meter, input);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "") << "the audio thread wrote a diagnostic";

    testing::internal::CaptureStdout();
    // Reading channel 0 alone reports the corrections of both channels.
    meter->getDisplayLevel (0);
    const auto lines = juce::StringArray::fromLines (juce::String (testing::internal::GetCapturedStdout()).trimEnd());
    ASSERT_EQ (lines.size(), 2); // one re-sum per channel
    for (const auto& line : lines)
    {
        EXPECT_TRUE (line.startsWith ("Refreshed RMS with error ")) << line;
        EXPECT_LT (std::abs (line.fromLastOccurrenceOf (" ", false, false).getDoubleValue()), 1.0e-6);
    }

    testing::internal::CaptureStdout();
    meter->getDisplayLevel (0);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), ""); // each correction is reported once
}

// The owner is declared before the meter and so outlives it.
TEST (VolumeMeter, AReadWaitsForTheOwnerLock)
{
    testing_support::TestProcessorOwner owner;
    auto meter = makeMeter();
    meter->setOwner (&owner, true);

    std::atomic<bool> done { false };
    owner.lock.enter(); // as the audio thread does for a whole block
    std::thread reader ([&] {
        meter->getDisplayLevel (0);
        done = true;
    });
    juce::Thread::sleep (50);
    // EXPECT and not ASSERT: returning here would destroy a thread that has not been joined, which
    // ends the program. The lock must also be released before the join, or the reader could never
    // finish.
    EXPECT_FALSE (done.load());
    owner.lock.exit();
    reader.join();
    EXPECT_TRUE (done.load());
}

TEST (VolumeMeter, ReadsDuringProcessingStayInRange)
{
    testing_support::TestProcessorOwner owner;
    VolumeMeter meter;
    meter.setOwner (&owner, true);
    meter.prepareToPlay (rate, 64);
    useRms (meter, 1.0f);

    // The audio thread keeps going until the reader has read a hundred times, however quickly
    // its blocks run, so reads and blocks overlap.
    std::atomic<bool> finished { false };
    std::atomic<int> reads { 0 };
    std::thread audio ([&] {
        auto buffer = dynamics_test::noise (2, 64, 4.0f);
        juce::MidiBuffer midi;
        for (int block = 0; block < 3000 || reads.load() < 100; ++block)
        {
            // Held for the whole block, so a read on the other thread falls between two blocks.
            const juce::ScopedLock blockLock (owner.lock);
            meter.processBlock (buffer, midi);
        }
        finished = true;
    });

    juce::Random random (5);
    while (! finished.load())
    {
        effects_test::set (meter.getScaleParameter(), (float) (reads % 2));
        effects_test::set (meter.getMaximumParameter(), random.nextFloat() * 4.0f);
        effects_test::set (meter.getSkewParameter(), 0.1f + random.nextFloat() * 9.9f);
        for (int channel : { 0, 1 })
        {
            const auto position = meter.getDisplayLevel (channel);
            // A NaN fails both comparisons, so it is caught here as well.
            ASSERT_TRUE (position >= 0.0f && position <= 1.0f) << position;
        }
        // The audio loop waits for this count; without it neither loop would end.
        ++reads;
    }
    audio.join();
    EXPECT_GE (reads.load(), 100);
}
