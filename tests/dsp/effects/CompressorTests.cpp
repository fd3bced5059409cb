/*
 * Drives a compressor with constant levels and noise and checks the gain it applies, its timing
 * and its switches. With all features on, channels 0 and 1 carry the main signal, while 2 and 3
 * bring in the key for the detector and carry out the reduction as 1 / gain, so 1.0 means none. A
 * test configures and prepares an instance, then processes buffers in blocks of 64. Envelopes and
 * glides stay in the compressor between runs, so runs in a row act as one continuous signal. With
 * the default curve a key at 0 dB gives -4.5 dB.
 */
#include <gtest/gtest.h>

#include "DynamicsTestSupport.h"
#include "EffectTestSupport.h"
#include "dsp/effects/Compressor.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <limits>

namespace
{
using lyfx::Compressor;
using dynamics_test::rate;

// Turns an amplitude ratio into decibels: 0.5 gives about -6.02, and a gain of 0 gives minus
// infinity.
float decibels (float gain) { return 20.0f * std::log10 (gain); }
// The inverse: -4.5 dB is a gain of about 0.596, and +4.5 dB, its reciprocal, about 1.68.
float gainOf (float decibels) { return std::pow (10.0f, decibels / 20.0f); }

// Calls configure before prepareToPlay, so the settings hold from the first sample without a glide
// from the defaults; an empty function keeps the defaults. With features set to 0 the mix,
// side-chain debug and own bypass parameters are null, so configure must not dereference them
// then.
std::unique_ptr<Compressor> makeCompressor (const std::function<void (Compressor&)>& configure = {}, int features = Compressor::allFeatures)
{
    auto compressor = std::make_unique<Compressor> (features);
    if (configure)
        configure (*compressor);
    compressor->prepareToPlay (rate, 64);
    return compressor;
}

/** A prepared compressor with the given attack, release and peak-follower release (ms). */
std::unique_ptr<Compressor> makeWithTimes (float attackMs, float releaseMs, float followerReleaseMs)
{
    // Setting times to 0 takes stages out of the way: a follower release of 0 leaves attack and
    // release to be seen alone, and an attack and release of 0 leave the follower.
    return makeCompressor ([=] (Compressor& k) {
        effects_test::set (k.getAttackParameter(), attackMs);
        effects_test::set (k.getReleaseParameter(), releaseMs);
        effects_test::set (k.getPeakFollowerReleaseParameter(), followerReleaseMs);
    });
}

/** Four channels: the main pair holds `main`, the side-chain pair `key`. */
juce::AudioBuffer<float> mainAndKey (int numSamples, float main, float key)
{
    auto buffer = dynamics_test::constant (4, numSamples, main);
    for (int c : { 2, 3 })
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), key, numSamples);
    return buffer;
}

// Takes the buffer by value, so the caller's input stays as it was and can be compared with the
// output. Call it again on the same compressor to continue from the state it reached.
juce::AudioBuffer<float> run (Compressor& compressor, juce::AudioBuffer<float> buffer, const std::function<void (int)>& beforeBlock = {})
{
    dynamics_test::processInPlace (compressor, buffer, 64, beforeBlock);
    return buffer;
}

/** True when every sample of the channel equals `value`. */
bool holdsOnly (const juce::AudioBuffer<float>& buffer, int channel, float value)
{
    // If the smallest and the largest sample both equal the value, every sample between them does
    // too.
    const auto range = buffer.findMinMax (channel, 0, buffer.getNumSamples());
    return range.getStart() == value && range.getEnd() == value;
}

// One point of the static curve. Except for the ratio all fields are in decibels, and the expected
// gain is 0 or negative.
struct CurveCase
{
    float thresholdDb, ratio, kneeDb, levelDb, expectedGainDb;
};
} // namespace

TEST (Compressor, StaticCurve)
{
    // Above the knee the gain is -(1 - 1 / ratio) * (level - threshold): a ratio of 50 at 20 dB
    // over gives -0.98 * 20 = -19.6. Inside a knee of width w it is -(1 - 1 / ratio) * (level -
    // threshold + w / 2)^2 / (2 * w): at -23 dB with w = 12 that is -0.75 * 9 / 24, about -0.28.
    // At the upper edge of the knee both formulas agree, here on -4.5 dB at -14.
    const CurveCase cases[] = {
        // hard knee
        { -6, 4, 0, 0, -4.5f }, // 0.75 of the 6 dB above threshold removed
        { -6, 4, 0, 6, -9.0f },
        { -6, 4, 0, -6, 0.0f },
        { -6, 4, 0, -30, 0.0f },
        { -20, 50, 0, 0, -19.6f },
        { -20, 1, 0, 0, 0.0f }, // ratio 1 never compresses
        // a 12 dB knee around -20 dB: nothing below -26, the full ratio above -14, quadratic between
        { -20, 4, 12, -30, 0.0f },
        { -20, 4, 12, -26, 0.0f },
        { -20, 4, 12, -23, -0.75f * 9.0f / 24.0f },
        { -20, 4, 12, -20, -0.75f * 36.0f / 24.0f },
        { -20, 4, 12, -17, -0.75f * 81.0f / 24.0f },
        { -20, 4, 12, -14, -4.5f },
        { -20, 4, 12, -10, -7.5f },
        // the widest knee reaches far below the threshold
        { 0, 4, 100, -40, -0.75f * 100.0f / 200.0f },
    };

    for (const auto& c : cases)
    {
        const auto compressor = makeCompressor ([&] (Compressor& k) {
            effects_test::set (k.getThresholdParameter(), c.thresholdDb);
            effects_test::set (k.getRatioParameter(), c.ratio);
            effects_test::set (k.getKneeParameter(), c.kneeDb);
        });
        // Asks the curve directly, without processing audio, so attack, release and the peak
        // follower have no part in the result.
        const auto gain = Compressor::getGainForLevel (compressor->getDetector (0), gainOf (c.levelDb));
        EXPECT_NEAR (decibels (gain), c.expectedGainDb, 1.0e-3f)
            << "threshold " << c.thresholdDb << ", ratio " << c.ratio << ", knee " << c.kneeDb << ", level " << c.levelDb;
    }

    const auto detector = makeCompressor()->getDetector (0);
    // A level of 0 has no finite decibel value and a NaN fails every ordered comparison, so both
    // are pinned to a gain of exactly 1.
    EXPECT_EQ (Compressor::getGainForLevel (detector, 0.0f), 1.0f);
    EXPECT_EQ (Compressor::getGainForLevel (detector, std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST (Compressor, ASteadyKeyAtZeroDecibelsSettlesAtTheCurve)
{
    auto compressor = makeCompressor(); // threshold -6 dB, ratio 4, knee 0
    // 24000 samples are half a second, enough for the envelope to settle on the curve within the
    // tolerance.
    const auto output = run (*compressor, mainAndKey (24000, 0.5f, 1.0f));

    for (int c : { 0, 1 })
    {
        // Dividing by the main level of 0.5 leaves the gain alone. The key is 6 dB over the
        // threshold, and a ratio of 4 takes away three quarters of that.
        EXPECT_NEAR (decibels (output.getSample (c, 23999) / 0.5f), -4.5f, 1.0e-3f);
        EXPECT_NEAR (output.getSample (2 + c, 23999), gainOf (4.5f), 1.0e-3f); // about 1.68
    }
    EXPECT_NEAR (gainOf (4.5f), 1.68f, 0.005f);
}

TEST (Compressor, OnlyTheSideChainDrivesTheDetector)
{
    auto compressor = makeCompressor();

    // A loud main signal over a silent key passes untouched and shows no reduction.
    auto loud = dynamics_test::noise (4, 4800, 8.0f);
    // Only the key pair is silenced. If the detector heard the main pair as well, the exact
    // comparison below would fail.
    for (int c : { 2, 3 })
        loud.clear (c, 0, 4800);
    const auto output = run (*compressor, loud);
    for (int c : { 0, 1 })
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ (output.getSample (c, i), loud.getSample (c, i)) << c << ", " << i;
    for (int c : { 2, 3 })
        EXPECT_TRUE (holdsOnly (output, c, 1.0f));

    // A loud key over a silent main signal reduces the gain: nothing to hear, something to show.
    const auto keyed = run (*compressor, mainAndKey (4800, 0.0f, 1.0f));
    EXPECT_TRUE (holdsOnly (keyed, 0, 0.0f));
    // Zeros stay zeros under any gain, so the reduction can only be seen on the meter channels,
    // where it approaches 1.68.
    EXPECT_GT (keyed.getSample (2, 4799), 1.6f);
}

TEST (Compressor, AttackAndReleaseOfZeroFollowTheCurveAtOnce)
{
    auto compressor = makeWithTimes (0.0f, 0.0f, 0.0f);

    // The buffers are one sample long, so the gain has to land on the curve with the first loud
    // key sample and be back at exactly 1 with the first silent one.
    const auto down = run (*compressor, mainAndKey (1, 1.0f, 1.0f));
    EXPECT_NEAR (decibels (down.getSample (0, 0)), -4.5f, 1.0e-3f);
    const auto up = run (*compressor, mainAndKey (1, 1.0f, 0.0f));
    EXPECT_EQ (up.getSample (0, 0), 1.0f);
    EXPECT_EQ (up.getSample (2, 0), 1.0f);
}

TEST (Compressor, AttackAndReleaseHalveTheDistanceToTheCurve)
{
    auto compressor = makeWithTimes (10.0f, 100.0f, 0.0f);
    const auto target = gainOf (-4.5f);

    const auto attack = run (*compressor, mainAndKey (480, 1.0f, 1.0f));
    // The attack time acts as a half-life. The gain falls from 1 towards 0.596, so after 480
    // samples, or 10 ms, it is half way at about 0.798.
    EXPECT_NEAR (attack.getSample (0, 479), target + (1.0f - target) * 0.5f, 1.0e-3f);

    run (*compressor, mainAndKey (48000, 1.0f, 1.0f)); // settle on the curve
    const auto release = run (*compressor, mainAndKey (4800, 1.0f, 0.0f));
    // Release works the same way upwards: 4800 samples are 100 ms, and the gain has climbed from
    // 0.596 to about 0.798.
    EXPECT_NEAR (release.getSample (0, 4799), 1.0f + (target - 1.0f) * 0.5f, 1.0e-3f);
}

TEST (Compressor, ThePeakFollowerHoldsThePeakWhileItFalls)
{
    // A key that falls silent keeps the gain down while the follower releases (50 ms).
    auto compressor = makeWithTimes (0.0f, 0.0f, 50.0f);
    // With an attack of 0 this single block is enough to bring the gain down to the curve and load
    // the follower with a peak of 1.
    run (*compressor, mainAndKey (64, 1.0f, 1.0f));
    const auto output = run (*compressor, mainAndKey (2400, 1.0f, 0.0f));

    // After 50 ms the follower reads half the peak, -6 dB: right at the threshold.
    EXPECT_LT (output.getSample (0, 0), 0.6f);
    EXPECT_NEAR (output.getSample (0, 2399), 1.0f, 1.0e-3f);
    // At sample 2000 the follower is still above half the peak and so above the threshold, which
    // leaves some reduction.
    EXPECT_LT (output.getSample (0, 2000), 1.0f);
}

TEST (Compressor, MixZeroPassesTheMainInputButStillShowsTheReduction)
{
    auto compressor = makeCompressor ([] (Compressor& k) { effects_test::set (*k.getMixParameter(), 0.0f); });
    auto input = mainAndKey (24000, 0.5f, 1.0f);
    const auto output = run (*compressor, input);
    for (int c : { 0, 1 })
        EXPECT_TRUE (holdsOnly (output, c, 0.5f));
    // The meter shows the detector's gain as it is before the mix, so a fully dry output still
    // comes with a reading of 4.5 dB.
    EXPECT_NEAR (output.getSample (2, 23999), gainOf (4.5f), 1.0e-3f);
}

TEST (Compressor, MakeUpGainAndMixGlideOverTenMilliseconds)
{
    auto compressor = makeCompressor();
    effects_test::set (compressor->getGainParameter(), 6.0f);
    // The silent key keeps compression out of the way, so the output shows nothing but the make-up
    // gain.
    auto output = run (*compressor, mainAndKey (960, 0.5f, 0.0f));

    // 6 dB is a gain of about 1.995, and half way through the glide the output is 0.5 * (1 + 0.995
    // / 2), about 0.749.
    EXPECT_NEAR (output.getSample (0, 239), 0.5f * (1.0f + (gainOf (6.0f) - 1.0f) * 0.5f), 1.0e-4f);
    EXPECT_NEAR (output.getSample (0, 959), 0.5f * gainOf (6.0f), 1.0e-5f);
    EXPECT_LT (effects_test::largestStep (output, 0), 0.5f * (gainOf (6.0f) - 1.0f) / 480.0f * 1.05f);

    effects_test::set (*compressor->getMixParameter(), 0.0f); // from compressed-and-raised to dry
    output = run (*compressor, mainAndKey (960, 0.5f, 0.0f));
    // The mix now glides from wet to dry, so the half-way value is the mean of the raised 0.998
    // and the dry 0.5, the same 0.749 as on the way up.
    EXPECT_NEAR (output.getSample (0, 239), 0.5f * (1.0f + (gainOf (6.0f) - 1.0f) * 0.5f), 1.0e-4f);
    // Compared exactly, because at a mix of 0 no trace of the raised signal may remain.
    EXPECT_EQ (output.getSample (0, 959), 0.5f);
}

TEST (Compressor, SidechainDebugPutsTheKeyOnTheRight)
{
    auto compressor = makeCompressor ([] (Compressor& k) { effects_test::set (*k.getSidechainDebugParameter(), 1.0f); });
    auto input = dynamics_test::noise (4, 960);
    const auto output = run (*compressor, input);
    // The switch was set before preparing, so the key has to be there from sample 0 without a
    // fade.
    for (int i = 0; i < 960; ++i)
        ASSERT_EQ (output.getSample (1, i), input.getSample (3, i));
    EXPECT_NE (output.getSample (0, 959), input.getSample (0, 959)); // the left channel is compressed
}

TEST (Compressor, ItsBypassSwitchFadesToTheInputAndShowsNoReduction)
{
    auto compressor = makeCompressor();
    run (*compressor, mainAndKey (24000, 0.5f, 1.0f)); // settled at -4.5 dB

    effects_test::set (*effects_test::find (*compressor, "paramBypass"), 1.0f); // controls nothing here
    // The main output stays at the compressed level, about 0.298, after the inherited switch is
    // turned on.
    EXPECT_NEAR (run (*compressor, mainAndKey (64, 0.5f, 1.0f)).getSample (0, 63), 0.5f * gainOf (-4.5f), 1.0e-3f);

    auto& bypass = *compressor->getOwnBypassParameter();
    // With this feature on, getBypassParameter has to return the compressor's own switch, so that
    // whoever asks for the bypass gets the one that works. Without the feature it returns
    // paramBypass, as the feature test below shows.
    EXPECT_EQ (&compressor->getBypassParameter(), &bypass);
    effects_test::set (bypass, 1.0f);
    const auto fade = run (*compressor, mainAndKey (960, 0.5f, 0.8f));
    // The output rises from about 0.298 to 0.5. Done in one step that would be a change of 0.2,
    // twenty times the limit.
    EXPECT_LT (effects_test::largestStep (fade, 0), 0.01f); // a fade, not a jump
    EXPECT_FLOAT_EQ (fade.getSample (0, 959), 0.5f);
    for (int c : { 2, 3 }) // no reduction to show, during the fade and after
        EXPECT_TRUE (holdsOnly (fade, c, 1.0f));

    // Fully bypassed: the main signal passes, the key never reaches the meter output.
    auto input = dynamics_test::noise (4, 640, 4.0f);
    // The detector was loaded before the bypass, so an exact copy of new noise shows that no
    // leftover gain is applied.
    const auto bypassed = run (*compressor, input);
    for (int c : { 0, 1 })
        for (int i = 0; i < 640; ++i)
            ASSERT_EQ (bypassed.getSample (c, i), input.getSample (c, i));
    for (int c : { 2, 3 })
        EXPECT_TRUE (holdsOnly (bypassed, c, 1.0f));

    // Back on: a fresh detector fades in.
    effects_test::set (bypass, 0.0f);
    const auto back = run (*compressor, mainAndKey (24000, 0.5f, 1.0f));
    EXPECT_NEAR (back.getSample (2, 23999), gainOf (4.5f), 1.0e-3f);
    // The limit covers the whole return, both the fade from the dry signal and the attack of the
    // detector towards the curve.
    EXPECT_LT (effects_test::largestStep (back, 0), 0.01f);
}

TEST (Compressor, BypassedBeforePrepareStartsBypassed)
{
    auto compressor = makeCompressor ([] (Compressor& k) { effects_test::set (*k.getOwnBypassParameter(), 1.0f); });
    // The key at 0 dB would cause a reduction if the detector were heard, yet the very first block
    // has to be dry and show none.
    const auto output = run (*compressor, mainAndKey (64, 0.5f, 1.0f));
    EXPECT_TRUE (holdsOnly (output, 0, 0.5f));
    EXPECT_TRUE (holdsOnly (output, 2, 1.0f));
}

TEST (Compressor, ANonFiniteKeySampleCountsAsSilence)
{
    for (auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto compressor = makeCompressor();
        // The compressor settles first, so the bad sample meets a loaded envelope and not a fresh
        // one.
        run (*compressor, mainAndKey (24000, 0.5f, 1.0f));
        auto input = mainAndKey (24000, 0.5f, 1.0f);
        // One bad sample is enough for this test: an envelope computed from its own previous value
        // would keep a NaN for good and spoil everything after it.
        input.setSample (2, 0, bad);
        input.setSample (3, 0, bad);

        const auto output = run (*compressor, input);
        EXPECT_TRUE (dynamics_test::allFinite (output)) << bad;
        EXPECT_NEAR (decibels (output.getSample (0, 23999) / 0.5f), -4.5f, 1.0e-3f) << bad;
    }
}

TEST (Compressor, AShortBufferHasASilentKey)
{
    auto compressor = makeCompressor();
    // With only two channels there is no key to hear and no place for the meter, so the main pair
    // must come out unchanged however loud it is.
    auto input = dynamics_test::noise (2, 640, 4.0f);
    const auto output = run (*compressor, input);
    EXPECT_EQ (testing_support::maxDifference (output, input), 0.0f);
}

TEST (Compressor, FeatureSets)
{
    // A default-constructed compressor has the complete feature set, which gives it two buses in
    // each direction.
    Compressor full;
    EXPECT_EQ (full.getInputChannelsName (0), "Main input");
    EXPECT_EQ (full.getInputChannelsName (2), "Sidechain input");
    EXPECT_EQ (full.getOutputChannelsName (0), "Main output");
    EXPECT_EQ (full.getOutputChannelsName (2), "GR meter output");
    // Past the two named pairs the name is a generic one, counted from 0.
    EXPECT_EQ (full.getInputChannelsName (4), "Input channels 4/5");
    EXPECT_EQ (full.getLatencySamples(), 0);
    EXPECT_EQ (full.getBusCount (true), 2);
    EXPECT_EQ (full.getBusCount (false), 2);

    // Without side-chain detection the detector hears the main signal, and without the
    // gain-reduction output channels 2 and 3 pass as they came.
    auto plain = makeCompressor ({}, 0);
    EXPECT_EQ (plain->getInputChannelsName (0), "Input channels 0/1");
    EXPECT_EQ (plain->getOutputChannelsName (2), "Output channels 2/3");
    // The parameters of absent features are null, so a caller has to test these pointers before
    // use.
    EXPECT_EQ (plain->getOwnBypassParameter(), nullptr);
    EXPECT_EQ (plain->getSidechainDebugParameter(), nullptr);
    EXPECT_EQ (plain->getMixParameter(), nullptr);
    EXPECT_EQ (plain->getBypassParameter().getParameterID(), "paramBypass");

    // The second pair sits at 0.25, about -12 dB and so below the threshold. A reduction of 4.5 dB
    // can therefore only come from the main pair at 1.0.
    const auto output = run (*plain, mainAndKey (24000, 1.0f, 0.25f));
    EXPECT_NEAR (decibels (output.getSample (0, 23999)), -4.5f, 1.0e-3f);
    EXPECT_EQ (output.getSample (2, 23999), 0.25f);

    // The gain-reduction output alone.
    auto meterOnly = makeCompressor ({}, Compressor::gainReductionOutput);
    // Channels 2 and 3 are silent on the way in, so the reading of 1.68 shows both that the main
    // pair drives the detector and that the meter overwrites what was there.
    const auto reduced = run (*meterOnly, mainAndKey (24000, 1.0f, 0.0f));
    EXPECT_NEAR (reduced.getSample (2, 23999), gainOf (4.5f), 1.0e-3f);
}

TEST (Compressor, TheEightWideCurveGivesTheSamplesOfTheFourWideOne)
{
    // A key that sweeps from far below a 12 dB knee to far above it, so pieces lie below,
    // inside, across and above the knee.
    const auto render = []
    {
        // The short times make the gain follow the noise closely, so the curve is evaluated at
        // ever-changing levels and not at one settled value.
        auto compressor = makeCompressor ([] (Compressor& k) {
            effects_test::set (k.getThresholdParameter(), -20.0f);
            effects_test::set (k.getKneeParameter(), 12.0f);
            effects_test::set (k.getAttackParameter(), 1.0f);
            effects_test::set (k.getReleaseParameter(), 20.0f);
            effects_test::set (k.getPeakFollowerReleaseParameter(), 2.0f);
        });
        auto buffer = mainAndKey (48000, 0.0f, 0.0f);
        const auto key = dynamics_test::noise (2, 48000);
        const auto main = dynamics_test::noise (2, 48000, 0.5f, 9);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 48000; ++i)
            {
                buffer.setSample (c, i, main.getSample (c, i));
                // The key's gain climbs evenly from -50 to +10 dB over the buffer, while the knee
                // spans -26 to -14 dB.
                buffer.setSample (2 + c, i, key.getSample (c, i) * gainOf (-50.0f + 60.0f * (float) i / 48000.0f));
            }
        return run (*compressor, buffer);
    };

    // Both renders build their own compressor and the same input, so the instruction path is the
    // only thing that differs, and the samples must match exactly.
    const auto [wide, narrow] = effects_test::withAvx2AndWithout (render);
    EXPECT_EQ (effects_test::differingSamples (wide, narrow), 0);
}
