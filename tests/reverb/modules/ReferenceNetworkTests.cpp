// The reference network "Dense Hall" (resources/modes/full/Algorithms/densehall.xml): its
// shape, and that it sounds like a reverb.

#include <gtest/gtest.h>

#include "ReverbTestSupport.h"
#include "bench/modes/SoundMeasures.h"
#include "dsp/effects/EffectTestSupport.h"
#include "support/TestHelpers.h"

#include <numeric>

using lyfx::AlgorithmicReverb;
using Field = AlgorithmicReverb::NodeField;

namespace
{
constexpr double rate = 48000.0;

/** The reference network loaded at 48 kHz, driven by an owner at the user defaults. */
struct ReferenceReverb
{
    ReferenceReverb()
    {
        reverb.setOwner (&owner, true);
        reverb.setRandomSeed (7);
        reverb.prepareToPlay (rate, 512);
        auto description = reverb_test::referenceNetwork();
        if (description != nullptr)
            reverb.loadConfig (*description);
    }

    /** The impulse response after the pending ramps of a user change have completed. */
    juce::AudioBuffer<float> impulseResponse (double seconds)
    {
        reverb.reset();
        return reverb_test::impulseResponse (reverb, seconds, rate);
    }

    /** The Group with feedback that holds the most Delay nodes: the tank. */
    int findTank() const
    {
        int tank = -1, most = 0;
        for (int g = 0; g < reverb.getNumNodes(); ++g)
        {
            const auto group = reverb.getNode (g);
            if (group.type != AlgorithmicReverb::NodeType::group || ! group.hasFeedback)
                continue;
            int delays = 0;
            for (auto c = group.firstChild; c >= 0; c = reverb.getNode (c).nextSibling)
                delays += reverb.getNode (c).type == AlgorithmicReverb::NodeType::delay ? 1 : 0;
            if (delays > most)
            {
                most = delays;
                tank = g;
            }
        }
        return tank;
    }

    juce::Array<int> children (int group) const
    {
        juce::Array<int> result;
        for (auto c = reverb.getNode (group).firstChild; c >= 0; c = reverb.getNode (c).nextSibling)
            result.add (c);
        return result;
    }

    reverb_test::ReverbOwner owner;
    AlgorithmicReverb reverb;
};

/** Decay time of the 500 Hz and 1 kHz octaves (the mean of their T30), and the larger
    deviation of their decay curves from a straight line. */
sound_measures::DecayTime midBandDecay (const juce::AudioBuffer<float>& response)
{
    sound_measures::DecayTime result;
    result.valid = true;
    for (const auto centre : { 500.0, 1000.0 })
    {
        const auto fit = sound_measures::t30 (response, rate, centre);
        result.seconds += fit.seconds / 2.0;
        result.deviationDb = juce::jmax (result.deviationDb, fit.deviationDb);
        result.valid = result.valid && fit.valid;
    }
    return result;
}
} // namespace

TEST (ReferenceNetwork, TheTankHoldsEightCoprimeDampedModulatedDelaysDrivenByDecayAndColor)
{
    ReferenceReverb hall;
    ASSERT_GT (hall.reverb.getNumNodes(), 1) << "the description was read from " << HALVANE_REFERENCE_NETWORK;

    const auto tank = hall.findTank();
    ASSERT_GE (tank, 0);
    const auto combs = hall.children (tank);
    ASSERT_GE (combs.size(), 8);

    juce::Array<int> lengths;
    for (auto c : combs)
    {
        const auto node = hall.reverb.getNode (c);
        EXPECT_EQ (node.filterType, AlgorithmicReverb::FilterType::dampingLPF) << c;
        EXPECT_NE (node.lfoShape, AlgorithmicReverb::LfoShape::off) << c;
        EXPECT_GT (node.lfoDepthMS, 0.0f) << c;
        EXPECT_TRUE (node.hasFeedback) << c;
        lengths.add ((int) node.delaySamples);
    }
    for (int i = 0; i < lengths.size(); ++i)
        for (int j = i + 1; j < lengths.size(); ++j)
            EXPECT_EQ (std::gcd (lengths[i], lengths[j]), 1) << lengths[i] << " and " << lengths[j];

    // Longer decays raise every comb's feedback; a brighter colour raises its damping cutoff.
    const auto before = hall.reverb.getNode (combs[0]);
    hall.owner.set ("reverbDecayTime", 12.0f);
    hall.owner.set ("reverbColor", 0.8f);
    for (auto c : combs)
    {
        EXPECT_GT (hall.reverb.getNodeParameter (c, Field::feedbackGain), hall.reverb.getNode (c).feedbackGain) << c;
        EXPECT_GT (hall.reverb.getNodeParameter (c, Field::lpfCutoff), before.lpfCutoff) << c;
    }
}

// Measured on the impulse response, as a room is: Schroeder's backward integration of the
// energy in the 500 Hz and 1 kHz octaves, a line fitted from -5 to -35 dB (T30).
TEST (ReferenceNetwork, TheImpulseResponseDecaysSmoothlyInTheDefaultDecayTime)
{
    ReferenceReverb hall;
    const auto response = hall.impulseResponse (7.0);
    ASSERT_TRUE (effects_test::allFiniteAndBelow (response, 1.0f));

    const auto mid = midBandDecay (response);
    ASSERT_TRUE (mid.valid) << "the decay reaches -35 dB within the render";
    const auto broadband = sound_measures::t30 (response, rate, 0.0);
    std::cout << "Dense Hall at the default decay (4 s): RT60 " << mid.seconds << " s (T30, 500 Hz and 1 kHz octaves), "
              << broadband.seconds << " s broadband" << std::endl;
    RecordProperty ("rt60MidBands", juce::String (mid.seconds, 3).toStdString());

    EXPECT_NEAR (mid.seconds, 4.0, 0.6);
    EXPECT_LT (mid.deviationDb, 1.0) << "the decay is a straight line in dB";

    // After the first 300 ms the level falls from one 50 ms window to the next, with no
    // window more than 1.5 dB above the one before (no late echoes, no pumping).
    constexpr int window = 2400;
    auto windowLevel = [&] (int w)
    {
        return juce::Decibels::gainToDecibels (response.getRMSLevel (0, w * window, window) + response.getRMSLevel (1, w * window, window), -300.0f);
    };
    for (int w = 7; w < 80; ++w)
        EXPECT_LT (windowLevel (w), windowLevel (w - 1) + 1.5f) << "window " << w;
    EXPECT_LT (windowLevel (80), windowLevel (6) - 50.0f);

    // The two sides of the tail are nearly independent.
    EXPECT_LT (std::abs (reverb_test::channelCorrelation (response, 14400, 96000)), 0.3);
}

TEST (ReferenceNetwork, TheDecayTimeFollowsReverbDecayTime)
{
    for (const auto seconds : { 1.5f, 8.0f })
    {
        ReferenceReverb hall;
        hall.owner.set ("reverbDecayTime", seconds);
        const auto mid = midBandDecay (hall.impulseResponse (seconds * 0.8 + 1.0));
        EXPECT_NEAR (mid.seconds, seconds, seconds * 0.15) << seconds;
    }
}

TEST (ReferenceNetwork, ABrighterColorLengthensTheHighEnd)
{
    double decay[2];
    for (const auto colour : { -1.0f, 1.0f })
    {
        ReferenceReverb hall;
        hall.owner.set ("reverbColor", colour);
        const auto band = sound_measures::octaveBand (hall.impulseResponse (4.0), rate, 4000.0);
        decay[colour > 0.0f ? 1 : 0] = sound_measures::fitDecay (sound_measures::energyDecayCurve (band, rate), rate, -5.0, -25.0).seconds;
    }
    EXPECT_GT (decay[1], decay[0] * 1.3) << decay[0] << " s dark, " << decay[1] << " s bright at 4 kHz";
}

TEST (ReferenceNetwork, TheBlockPathAndTheCompiledProgramAgree)
{
    reverb_test::ReverbOwner owner;
    const auto input = effects_test::noise (24000, 9);
    const auto paths = reverb_test::runBothPaths (*reverb_test::referenceNetwork(), input, rate, 256, &owner);
    EXPECT_GT (paths.block.getMagnitude (0, 24000), 0.1f);
    EXPECT_LT (testing_support::maxDifference (paths.block, paths.program), 1.0e-5f);
}
