/*
 * Checks lyfx::Delay, a feedback echo whose time comes from the host tempo, a custom tempo or
 * milliseconds. The helpers build a prepared delay, and the tests then send in impulses, sines or
 * noise block by block and measure where echoes land and how loud they are. The output holds
 * echoes alone, without the dry input, and the first echo is already scaled by the feedback. Other
 * tests cover ping-pong, the two feedback filters, click-free time changes, allocations during
 * processing, extreme settings and agreement between the AVX2 and SSE2 forms.
 */
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "dsp/effects/Delay.h"
#include "support/AllocationCounter.h"
#include "support/TestProcessorOwner.h"

#include <cmath>
#include <functional>

namespace
{
constexpr double rate = 48000.0;
// 25 seconds at 48 kHz plus one, 1200001 samples. The tests expect times beyond the buffer to be
// held at this size minus 3, so it has to follow the delay's own buffer length.
const int echoBufferSize = (int) std::ceil (rate * 25.0) + 1;

/** A prepared delay with its feedback filters switched out, so echoes are plain copies. */
std::unique_ptr<lyfx::Delay> makeDelay (int blockSize = 512, double sampleRate = rate, float feedback = 0.5f)
{
    auto delay = std::make_unique<lyfx::Delay>();
    effects_test::set (delay->getFeedbackParameter(), feedback);
    // A bypass value of 1 switches a filter out. Left in, the filters would smear an impulse over
    // several samples, and tests that read one exact sample would fail.
    effects_test::set (delay->getHighPassFilter().getBypassParameter(), 1.0f);
    effects_test::set (delay->getLowPassFilter().getBypassParameter(), 1.0f);
    delay->prepareToPlay (sampleRate, blockSize);
    return delay;
}

void setMode (lyfx::Delay& delay, lyfx::EchoTimeParameters::Mode mode)
{
    effects_test::set (*delay.getTimeParameters().delayTimeMode, (float) mode);
}

/** A prepared delay in milliseconds mode; `configure` runs before the state is reset. */
std::unique_ptr<lyfx::Delay> makeMillisecondDelay (float ms, const std::function<void (lyfx::Delay&)>& configure = {},
                                                   int blockSize = 512)
{
    auto delay = makeDelay (blockSize);
    setMode (*delay, lyfx::EchoTimeParameters::milliseconds);
    effects_test::set (*delay->getTimeParameters().delayTimeMS, ms);
    if (configure)
        configure (*delay);
    // makeDelay has already prepared the delay, so the mode, the time and the changes made by
    // `configure` all come after prepareToPlay. The reset follows them, and callers then measure
    // from sample 0 with these settings in place.
    delay->reset();
    return delay;
}

/** Sends an impulse in and checks that the first echo is centred on `expectedDelay`.
    The delay's feedback is `echoLevel`, small enough that later echoes of very short
    delays do not disturb the measurement. */
constexpr float echoLevel = 0.001f;

// Works only on a delay whose feedback was set to `echoLevel`, since the level check below
// compares against it. The position is taken as a centre of gravity because a fractional delay has
// no single echo sample.
void expectFirstEchoAt (lyfx::Delay& delay, double expectedDelay)
{
    const auto whole = (int) std::floor (expectedDelay);
    const auto length = whole + 8;
    const auto output = effects_test::runInBlocks (delay, effects_test::impulse (length), 4096);
    const auto* y = output.getReadPointer (0);

    // Nothing before the echo; the third-order Lagrange read spreads it over four samples.
    for (int i = 0; i < whole - 2; ++i)
        ASSERT_EQ (y[i], 0.0f) << "early output at " << i;

    // `sum` is the total level of the echo and `moment / sum` its centre. A delay of 3490.9
    // samples is spread around samples 3490 and 3491, yet the interpolation weights add up to 1
    // and balance at 3490.9.
    double sum = 0.0, moment = 0.0;
    int loudest = whole - 2;
    for (int i = whole - 2; i <= whole + 2; ++i)
    {
        sum += y[i];
        moment += (double) i * y[i];
        if (std::abs (y[i]) > std::abs (y[loudest]))
            loudest = i;
    }

    // The second echo is 1e-6, a thousandth of the first, so even if it falls inside the measured
    // window it moves the level by 0.1 percent, within the 0.2 percent allowed.
    EXPECT_NEAR (sum, echoLevel, echoLevel * 2.0e-3);                         // the feedback level
    // The tolerance grows with the delay because floats near 1.2 million lie 0.125 apart. At the
    // longest delay it is about 0.25 samples; for short ones it stays close to 0.01.
    EXPECT_NEAR (moment / sum, expectedDelay, 0.01 + 2.0e-7 * expectedDelay); // exactly on the tap
    EXPECT_TRUE (loudest == whole || loudest == (int) std::ceil (expectedDelay)) << "loudest sample " << loudest;
}

double expectedSamples (double seconds)
{
    // Mirrors the limits expected of the delay at 48 kHz: 0 ms becomes 1 sample, and 48 seconds,
    // or 2304000 samples, becomes 1199998.
    return juce::jlimit (1.0, (double) (echoBufferSize - 3), seconds * rate);
}

// A note length in sixteenths, the unit of the delayTime parameter. Triplets are two thirds of the
// plain note and dotted notes one and a half times it.
struct NoteValue
{
    const char* text;
    float sixteenths;
};

const NoteValue noteValues[] = { { "1/16t", 0.6666667f }, { "1/16", 1.0f }, { "1/16d", 1.5f },   { "1/8t", 1.3333334f },
                                 { "1/8", 2.0f },         { "1/8d", 3.0f }, { "1/4t", 2.6666667f }, { "1/4", 4.0f },
                                 { "1/4d", 6.0f },        { "1/2t", 5.3333335f }, { "1/2", 8.0f }, { "1/2d", 12.0f },
                                 { "1/1", 16.0f },        { "2/1", 32.0f } };
} // namespace

TEST (Delay, FirstEchoOfEveryNoteValueLandsOnItsSample)
{
    // A sixteenth lasts 15 / BPM seconds, a quarter of a beat. At 10 BPM the 2/1 note would take
    // 48 seconds and is held at the buffer limit, while 1/1 takes 24 seconds and still fits.
    for (auto bpm : { 10.0, 60.0, 120.0, 137.5, 500.0 })
        for (const auto& note : noteValues)
        {
            SCOPED_TRACE (juce::String (note.text) + " at " + juce::String (bpm) + " BPM");
            auto delay = makeDelay (512, rate, echoLevel);
            delay->setPositionInfo (effects_test::hostPosition (bpm));
            effects_test::set (*delay->getTimeParameters().delayTime, note.sixteenths);
            expectFirstEchoAt (*delay, expectedSamples (note.sixteenths * 15.0 / bpm));
        }
}

TEST (Delay, FirstEchoInCustomTempoAndMillisecondModesLandsOnItsSample)
{
    for (auto bpm : { 10.0f, 137.5f, 500.0f })
        for (auto sixteenths : { 0.6666667f, 3.0f, 32.0f })
        {
            auto delay = makeDelay (512, rate, echoLevel);
            setMode (*delay, lyfx::EchoTimeParameters::customTempo);
            effects_test::set (*delay->getTimeParameters().delayTimeBPM, bpm);
            effects_test::set (*delay->getTimeParameters().delayTime, sixteenths);
            expectFirstEchoAt (*delay, expectedSamples (sixteenths * 15.0 / bpm));
        }

    // 0 ms tests the one-sample minimum, 0.1 ms is 4.8 samples and 333.3 ms is 15998.4, so whole
    // and fractional taps are both covered.
    for (auto ms : { 0.0f, 0.1f, 1.0f, 10.5f, 333.3f, 2000.0f, 10000.0f })
    {
        SCOPED_TRACE (juce::String (ms) + " ms");
        auto delay = makeDelay (512, rate, echoLevel);
        setMode (*delay, lyfx::EchoTimeParameters::milliseconds);
        effects_test::set (*delay->getTimeParameters().delayTimeMS, ms);
        expectFirstEchoAt (*delay, expectedSamples (ms / 1000.0));
    }
}

TEST (Delay, NoteValuesFollowTheHostTempoAndTheCustomTempoLastUsed)
{
    auto delay = makeDelay();
    EXPECT_FLOAT_EQ (delay->getDelaySamples(), 24000.0f); // 4 sixteenths at 120 BPM: 0.5 s

    delay->setPositionInfo (effects_test::hostPosition (60.0));
    EXPECT_FLOAT_EQ (delay->getDelaySamples(), 48000.0f);

    auto threeEight = effects_test::hostPosition (60.0);
    // Sixteenths are counted against the tempo alone: in 3/8 the four sixteenths still last one
    // second at 60 BPM.
    threeEight.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 8 });
    delay->setPositionInfo (threeEight);
    EXPECT_FLOAT_EQ (delay->getDelaySamples(), 48000.0f); // the metre plays no part

    // Unusable host tempos are ignored.
    for (auto bad : { 0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        delay->setPositionInfo (effects_test::hostPosition (bad));
    // A zero, negative, NaN or infinite tempo must leave the last usable one in force, otherwise
    // the division by the tempo would give a meaningless delay time.
    EXPECT_DOUBLE_EQ (delay->getTempo(), 60.0);

    delay->setPositionInfo (effects_test::hostPosition (10.0));
    effects_test::set (*delay->getTimeParameters().delayTime, 32.0f); // 48 s, more than the buffer holds
    EXPECT_FLOAT_EQ (delay->getDelaySamples(), (float) (echoBufferSize - 3));

    effects_test::set (*delay->getTimeParameters().delayTime, 4.0f);
    effects_test::set (*delay->getTimeParameters().delayTimeBPM, 100.0f);
    setMode (*delay, lyfx::EchoTimeParameters::customTempo);
    // Runs one block at the custom 100 BPM before going back to host sync. The host last reported
    // 10 BPM, but the tempo then stays at 100 until a new position arrives: four sixteenths are
    // 0.6 s, or 28800 samples.
    effects_test::runInBlocks (*delay, effects_test::noise (512), 512);
    setMode (*delay, lyfx::EchoTimeParameters::hostSync);
    EXPECT_DOUBLE_EQ (delay->getTempo(), 100.0);
    EXPECT_FLOAT_EQ (delay->getDelaySamples(), 28800.0f); // still the custom tempo

    delay->setPositionInfo (effects_test::hostPosition (120.0));
    EXPECT_FLOAT_EQ (delay->getDelaySamples(), 24000.0f);
}

TEST (Delay, ZeroFeedbackIsSilent)
{
    auto delay = makeMillisecondDelay (5.0f, [] (auto& d) { effects_test::set (d.getFeedbackParameter(), 0.0f); });

    const auto output = effects_test::runInBlocks (*delay, effects_test::noise (4800), 512);
    // Compared with exact zero, which holds because the feedback gain acts on the first echo too;
    // if it acted only on later repeats, one full echo of the noise would remain.
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
}

TEST (Delay, PingPongAlternatesTheEchoesBetweenChannels)
{
    auto delay = makeMillisecondDelay (10.0f, [] (auto& d) { effects_test::set (d.getPingPongParameter(), 1.0f); }); // 480 samples

    // The impulse goes into the left channel only. Ping-pong feeds the loop with the mono sum, so
    // the echoes start from 0.5, and the first one comes out on the left.
    const auto output = effects_test::runInBlocks (*delay, effects_test::impulse (2400, 0, true, false), 512);
    const auto expect = [&] (int channel, int index, float value)
    {
        EXPECT_NEAR (output.getSample (channel, index), value, 1e-6f) << "channel " << channel << " sample " << index;
    };

    expect (0, 480, 0.25f); // half the impulse (the mono sum) times the feedback
    expect (1, 480, 0.0f);
    // Crossing from left to right costs no level, so the right echo is as loud as the left one
    // before it. The feedback applies once per round trip: 0.25 at 480 and 960, then 0.125 at 1440
    // and 1920.
    expect (1, 960, 0.25f);
    expect (0, 960, 0.0f);
    expect (0, 1440, 0.125f);
    expect (1, 1920, 0.125f);
    // The left channel must be silent up to its first echo at 480, and the right up to its own at
    // 960.
    EXPECT_NEAR (output.getMagnitude (0, 0, 480) + output.getMagnitude (1, 0, 960), 0.0f, 1e-7f);
}

TEST (Delay, RightGainChangesOnlyTheRightOutput)
{
    auto delay = makeMillisecondDelay (10.0f, [] (auto& d) { effects_test::set (d.getRightGainParameter(), 2.0f); });

    const auto output = effects_test::runInBlocks (*delay, effects_test::impulse (1000), 512);
    EXPECT_NEAR (output.getSample (0, 480), 0.5f, 1e-6f);
    // The echo is 0.5 on both sides from the feedback; the gain of 2 doubles the right one to 1.0.
    EXPECT_NEAR (output.getSample (1, 480), 1.0f, 1e-5f);
}

TEST (Delay, FeedbackFiltersShapeEveryEcho)
{
    // Returns the peak of the first echo of a full-scale sine. The feedback is left at its
    // default, and the expected 0.5 for an unfiltered echo relies on that. Everything is set
    // before prepareToPlay.
    auto firstEchoLevel = [] (bool highPassOn, float highPassCutoff, bool lowPassOn, float lowPassCutoff, double frequency)
    {
        lyfx::Delay delay;
        effects_test::set (delay.getHighPassFilter().getBypassParameter(), highPassOn ? 0.0f : 1.0f);
        effects_test::set (delay.getHighPassFilter().getCutoffParameter(), highPassCutoff);
        effects_test::set (delay.getLowPassFilter().getBypassParameter(), lowPassOn ? 0.0f : 1.0f);
        effects_test::set (delay.getLowPassFilter().getCutoffParameter(), lowPassCutoff);
        effects_test::set (*delay.getTimeParameters().delayTimeMode, (float) lyfx::EchoTimeParameters::milliseconds);
        effects_test::set (*delay.getTimeParameters().delayTimeMS, 250.0f);
        delay.prepareToPlay (rate, 512);

        // 250 ms is 12000 samples, so the first echo starts there and the second not before 24000.
        // Stopping at 16800 means only the first echo is heard.
        const auto output = effects_test::runInBlocks (delay, effects_test::sine (12000 + 4800, frequency, rate, 1.0f), 512);
        // Skips the first 2400 samples of the echo, 50 ms in which the filters respond to the
        // start of the sine, and measures the next 2400.
        return output.getMagnitude (0, 12000 + 2400, 2400); // first echo, settled
    };

    EXPECT_NEAR (firstEchoLevel (false, 20.0f, false, 20000.0f, 100.0), 0.5f, 0.01f);
    // Each filter is tested with a tone far on its stopped side: 100 Hz under a 2000 Hz high-pass,
    // then 5000 Hz over a 200 Hz low-pass. The last case puts 1000 Hz between two wide cutoffs,
    // where the level must stay at 0.5.
    EXPECT_LT (firstEchoLevel (true, 2000.0f, false, 20000.0f, 100.0), 0.01f);
    EXPECT_LT (firstEchoLevel (false, 20.0f, true, 200.0f, 5000.0), 0.01f);
    EXPECT_NEAR (firstEchoLevel (true, 20.0f, true, 20000.0f, 1000.0), 0.5f, 0.01f);
}

TEST (Delay, FiltersAreNamedChildrenThatShareTheOwner)
{
    // Declared before the delay so that it is destroyed after it; the delay and its filters keep a
    // pointer to the owner.
    testing_support::TestProcessorOwner owner;
    lyfx::Delay delay;
    EXPECT_EQ (delay.getHighPassFilter().getName(), "hpf");
    EXPECT_EQ (delay.getLowPassFilter().getName(), "lpf");

    // Naming the delay renames its filters as well, with the delay's name as a prefix. The
    // high-pass comes first in the list of children.
    delay.setName ("delay");
    const auto children = delay.getChildren();
    ASSERT_EQ (children.size(), 2);
    EXPECT_EQ (children[0]->getName(), "delay.hpf");
    EXPECT_EQ (children[1]->getName(), "delay.lpf");
    EXPECT_EQ (delay.getHighPassFilter().getAllowedTypes(), juce::Array<int> { 4 });
    EXPECT_EQ (delay.getLowPassFilter().getAllowedTypes(), juce::Array<int> { 3 });

    delay.setOwner (&owner, true);
    EXPECT_EQ (children[0]->getOwner(), &owner);
    EXPECT_EQ (children[1]->getOwner(), &owner);

    delay.prepareToPlay (rate, 256);
    const auto output = effects_test::runInBlocks (delay, effects_test::noise (4096), 256);
    EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 2.0f));
}

TEST (Delay, TimeChangesCrossFadeTheTapWithoutClicks)
{
    auto delay = makeMillisecondDelay (500.0f, {}, 256);

    // 430 Hz: the 500 ms and 250 ms taps are half a cycle apart, so a hard switch would jump.
    const auto input = effects_test::sine (48000 * 6, 430.0, rate, 0.5f);
    // Integer division rounds down to a block start, the only positions the callback is given:
    // 144000 becomes 143872, while 192000 is a multiple of 256 already.
    const auto firstChange = 48000 * 3 / 256 * 256;
    const auto secondChange = 48000 * 4 / 256 * 256;
    int settledAfterChange = -1;
    const auto output = effects_test::runInBlocks (*delay, input, 256, [&] (int start) {
        if (start == firstChange) // a jump to half the time
            effects_test::set (*delay->getTimeParameters().delayTimeMS, 250.0f);
        if (start == secondChange) // and a jump by a new tempo in note mode
        {
            // Both calls come before the same block. With four sixteenths at 97 BPM the time goes
            // from 12000 to about 29691 samples.
            setMode (*delay, lyfx::EchoTimeParameters::hostSync);
            delay->setPositionInfo (effects_test::hostPosition (97.0));
        }
        // The callback runs before the block at `start` is processed, so at the change itself
        // nothing has been faded yet and that position is left out. The first later boundary with
        // a single version is recorded; the -1 keeps it from being overwritten.
        if (start > firstChange && settledAfterChange < 0 && delay->getNumActiveVersions() == 1)
            settledAfterChange = start - firstChange;
    });

    // Echoes of a sine sum to a sine no louder than the input (feedback 0.5), so any jump shows.
    EXPECT_LT (effects_test::largestStep (output, 0, 48000), effects_test::largestStep (input, 0) + 0.005f);
    EXPECT_LT (effects_test::largestStep (output, 1, 48000), effects_test::largestStep (input, 1) + 0.005f);
    // Fails if the value is still -1, which means that the fade never ended.
    EXPECT_GT (settledAfterChange, 0);
    // A 480-sample fade ends inside the second block and shows at 512 samples; the limit of 736
    // leaves room for one more partial block.
    EXPECT_LE (settledAfterChange, 480 + 256); // one 10 ms fade, seen at block boundaries
}

TEST (Delay, SteadyProcessingWithBothFiltersAllocatesNothing)
{
    lyfx::Delay delay;
    effects_test::set (delay.getHighPassFilter().getCutoffParameter(), 100.0f);
    effects_test::set (delay.getLowPassFilter().getCutoffParameter(), 8000.0f);
    effects_test::set (delay.getPingPongParameter(), 1.0f);
    delay.prepareToPlay (rate, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    delay.processBlock (buffer, midi);

    // Counting starts after prepareToPlay and one processed block, so memory taken while setting
    // up is not counted, only what the steady blocks would take.
    testing_support::ScopedAllocationCounter allocations;
    for (int i = 0; i < 200; ++i)
    {
        // processBlock writes its echoes into the same buffer, so without clearing they would go
        // back in as input.
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        delay.processBlock (buffer, midi);
    }
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (Delay, ADelayTimeChangedEveryBlockForAMinuteKeepsMemoryFlat)
{
    auto delay = makeMillisecondDelay (500.0f, {}, 256);
    // A fixed seed gives the same sequence of times on each run, so a failure can be repeated.
    juce::Random random (7);

    // A minute is 11250 blocks. A 480-sample fade outlasts a 256-sample block, so a new time
    // arrives while the last fade is still running, and the versions must stay within the cap. The
    // times run from 1 ms up to just under 1000 ms.
    const auto run = effects_test::automateEveryBlock (*delay, 256, (int) (60.0 * rate / 256), 0.25f,
        [&] (int) { effects_test::set (*delay->getTimeParameters().delayTimeMS, 1.0f + random.nextFloat() * 999.0f); },
        [&] { return delay->getNumActiveVersions(); });

    EXPECT_EQ (run.allocations, 0u);
    EXPECT_LE (run.maximumVersions, lyfx::crossfadeStackMaximumVersions);
    EXPECT_TRUE (effects_test::allFiniteAndBelow (run.lastBlock, 2.0f));
}

TEST (Delay, ExtremeSettingsGiveFiniteOutput)
{
    struct Case
    {
        lyfx::EchoTimeParameters::Mode mode;
        float sixteenths, bpm, ms;
        double hostTempo;
    };

    const Case cases[] = {
        { lyfx::EchoTimeParameters::milliseconds, 4.0f, 120.0f, 0.0f, 120.0 },
        { lyfx::EchoTimeParameters::milliseconds, 4.0f, 120.0f, 10000.0f, 120.0 },
        { lyfx::EchoTimeParameters::hostSync, 32.0f, 120.0f, 500.0f, 10.0 },
        { lyfx::EchoTimeParameters::hostSync, 0.0f, 120.0f, 500.0f, 500.0 },
        { lyfx::EchoTimeParameters::customTempo, 32.0f, 10.0f, 500.0f, 120.0 },
        { lyfx::EchoTimeParameters::customTempo, 0.0f, 500.0f, 500.0f, 120.0 },
        { lyfx::EchoTimeParameters::hostSync, 0.0f, 120.0f, 500.0f, 1.0e-30 }, // 0 / 0 seconds
    };

    // At this rate the highest frequency is 11025 Hz, so the 20000 Hz cutoffs used below lie above
    // what the filters can represent.
    const auto sampleRate = 22050.0;
    const auto input = effects_test::noise ((int) sampleRate * 2);

    for (const auto& c : cases)
        for (auto cutoffs : { std::pair<float, float> { 20.0f, 20.0f }, std::pair<float, float> { 20000.0f, 20000.0f } })
        {
            lyfx::Delay delay;
            for (auto* filter : { &delay.getHighPassFilter(), &delay.getLowPassFilter() })
                effects_test::set (*filter->getSlopeParameter(), 60.0f);
            effects_test::set (delay.getHighPassFilter().getCutoffParameter(), cutoffs.first);
            effects_test::set (delay.getLowPassFilter().getCutoffParameter(), cutoffs.second);
            // With full feedback the loop does not fade by itself, so a filter that gains even
            // slightly would grow with each pass. The bound of 1e4 is loose on purpose: it catches
            // runaway growth and NaN, not a wrong level.
            effects_test::set (delay.getFeedbackParameter(), 1.0f);
            effects_test::set (delay.getPingPongParameter(), 1.0f);
            effects_test::set (*delay.getTimeParameters().delayTimeMode, (float) c.mode);
            effects_test::set (*delay.getTimeParameters().delayTime, c.sixteenths);
            effects_test::set (*delay.getTimeParameters().delayTimeBPM, c.bpm);
            effects_test::set (*delay.getTimeParameters().delayTimeMS, c.ms);
            delay.setPositionInfo (effects_test::hostPosition (c.hostTempo));
            delay.prepareToPlay (sampleRate, 512);

            const auto output = effects_test::runInBlocks (delay, input, 512);
            EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 1.0e4f)) << "mode " << (int) c.mode << " ms " << c.ms;
        }
}

TEST (Delay, Avx2FormMatchesSse2FormUpToRounding)
{
    // The AVX2 form fuses multiplies and adds and snaps the filter states once a stretch; with
    // the echoes fed back through the filters, the rounding differences add up to about 1e-5.
    // One to three second-order sections run on fixed runners, more on the general one.
    struct Case
    {
        bool highPass, lowPass;
        float slope;
        const char* name;
    };
    // At slope 12 each active filter is one section and at 24 it is two, so the cases cover none,
    // one, two and four sections. Four is beyond the fixed runners and takes the general one.
    const Case cases[] = { { false, false, 12.0f, "plain" },
                           { true, true, 12.0f, "two sections" },
                           { false, true, 12.0f, "one section" },
                           { true, false, 12.0f, "one high-pass section" },
                           { true, true, 24.0f, "four sections" } };
    for (const auto& c : cases)
    {
        // The whole delay is built inside the lambda, so each run creates, configures and
        // processes its own with the instruction set under test and no state is carried over. The
        // AVX2 result comes first in the pair.
        const auto [avx2, sse2] = effects_test::withAvx2AndWithout ([&]
        {
            // 3.3 ms is 158.4 samples, a fractional tap, and short enough for about 60 passes
            // through the loop in 9600 samples, which lets rounding differences build up.
            auto delay = makeMillisecondDelay (3.3f, [&] (lyfx::Delay& d) {
                effects_test::set (d.getHighPassFilter().getBypassParameter(), c.highPass ? 0.0f : 1.0f);
                effects_test::set (d.getLowPassFilter().getBypassParameter(), c.lowPass ? 0.0f : 1.0f);
                effects_test::set (*d.getHighPassFilter().getSlopeParameter(), c.slope);
                effects_test::set (*d.getLowPassFilter().getSlopeParameter(), c.slope);
                effects_test::set (d.getPingPongParameter(), 1.0f);
            }, 64);
            return effects_test::runInBlocks (*delay, effects_test::noise (9600), 64);
        });
        const auto peak = sse2.getMagnitude (0, sse2.getNumSamples());
        EXPECT_LT (effects_test::largestDifference (avx2, sse2), 1.0e-4f * peak) << c.name; // -80 dB
        // The limit above is relative to the peak, so the signal must not be close to silence for
        // the comparison to mean anything.
        EXPECT_GT (peak, 0.01f) << c.name;
    }
}
