/*
 * Runs known buffers through the gain, stereo gain, dry/wet mixer and phase inverter nodes and
 * compares the output sample by sample. Constant ones make the applied gain readable directly,
 * while seeded noise shows whether samples pass unchanged. Parameter changes made after
 * prepareToPlay are expected to glide linearly over 10 ms, which is 441 samples at 44.1 kHz and
 * 480 at 48 kHz, and rampValue supplies the expected course. A reset after a change skips the
 * glide, and several tests use that to start from a settled state.
 */
#include <gtest/gtest.h>

#include "dsp/core/SimpleNodes.h"
#include "support/TestHelpers.h"
#include "MappingTestOwner.h"

using namespace lyfx;
using testing_support::makeBuffer;
using testing_support::maxDifference;
using testing_support::normalised;

namespace
{
/** Runs a node over a buffer in consecutive blocks of at most blockSize samples. */
void processInBlocks (Processor& node, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // The last block is shorter when the length is not a multiple: 1024 samples in blocks of
        // 37 give 27 full blocks and one of 25.
        const auto length = juce::jmin (blockSize, buffer.getNumSamples() - start);
        // This buffer refers to the caller's channels from start onwards instead of copying them,
        // so the node writes its result straight into the caller's buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        node.processBlock (block, midi);
    }
}

juce::AudioBuffer<float> ones (int channels, int samples)
{
    return makeBuffer (channels, samples, [] (int, int) { return 1.0f; });
}

juce::AudioBuffer<float> noise (int channels, int samples, int seed)
{
    // The fixed seed makes the signal repeatable; the samples lie between -1 and 1.
    juce::Random random (seed);
    return makeBuffer (channels, samples, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
}

/** A linear 10 ms ramp from `from` to `to`, as the nodes produce it sample by sample. */
float rampValue (float from, float to, int sample, int length)
{
    // The first sample has already moved one step, so the target is reached at index length - 1.
    // With a length of 441, index 0 is 1/441 of the way and index 440 is all of it.
    return sample >= length ? to : from + (to - from) * (float) (sample + 1) / (float) length;
}
} // namespace

TEST (GainNode, ParameterLayoutFollowsTheBypassFlag)
{
    const Gain plain;
    ASSERT_EQ (plain.getParameters().size(), 1);
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (plain.getParameters()[0])->getParameterID(), "gain");
    EXPECT_EQ (plain.getBypassParam(), nullptr);

    const Gain switchable (0.0f, 2.0f, 0.5f, Gain::withBypassFlag);
    // With the flag the bypass parameter takes index 0 and moves the gain to index 1, so code that
    // finds parameters by index depends on the flag.
    ASSERT_EQ (switchable.getParameters().size(), 2);
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (switchable.getParameters()[0])->getParameterID(), "bypass");
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (switchable.getParameters()[1])->getParameterID(), "gain");
    EXPECT_FLOAT_EQ (switchable.getGainParam().get(), 0.5f);
    EXPECT_EQ (switchable.getGainParam().getLabel(), "dB");
    // The value is a linear gain but its text is in decibels: 20 * log10 (0.5) = -6.02.
    EXPECT_EQ (switchable.getGainParam().getCurrentValueAsText(), "-6.02");

    // The default range reaches +24 dB with unity at the middle of the control.
    EXPECT_NEAR (plain.getGainParam().getNormalisableRange().end, std::pow (10.0f, 1.2f), 1.0e-4f);
    // The range is skewed. Its end is about 15.85, so an even mapping from 0 would put unity near
    // 0.06 instead of at 0.5.
    EXPECT_NEAR (normalised (plain.getGainParam()), 0.5f, 1.0e-6f);
}

TEST (GainNode, BypassPassesTheSignalAndSwitchingOffRampsOver10ms)
{
    Gain gain (true);
    gain.prepareToPlay (44100.0, 512);
    gain.getGainParam().setValueNotifyingHost (gain.getGainParam().convertTo0to1 (0.5f));
    gain.reset();
    gain.getBypassParam()->setValueNotifyingHost (1.0f);
    // This reset snaps the gain to the bypassed state. Without it the next block would still be
    // gliding from 0.5 to unity and could not equal the input exactly.
    gain.reset();

    auto input = noise (2, 512, 1);
    auto buffer = input;
    processInBlocks (gain, buffer, 512);
    EXPECT_EQ (maxDifference (buffer, input), 0.0f);

    gain.getBypassParam()->setValueNotifyingHost (0.0f);
    // An input of ones makes the output equal to the gain. In blocks of 100 the 441-sample ramp
    // ends inside the fifth block.
    auto ramped = ones (2, 1000);
    processInBlocks (gain, ramped, 100); // the ramp crosses block boundaries

    constexpr int rampLength = 441;
    for (int i : { 0, 100, 220, 439, 440, 441, 999 })
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (ramped.getSample (ch, i), rampValue (1.0f, 0.5f, i, rampLength), 1.0e-5f) << i;
    // Index 439 is one step before the end, at 1 - 0.5 * 440 / 441, so a ramp that is one sample
    // too short fails here and one that is too long fails on the next line.
    EXPECT_GT (ramped.getSample (0, 439), gain.getGainParam().get());
    EXPECT_EQ (ramped.getSample (0, 440), gain.getGainParam().get()) << "the ramp ends exactly on the gain";
}

TEST (GainNode, FastPathsAreExactAndBlockSplitsDoNotChangeTheOutput)
{
    Gain gain;
    gain.prepareToPlay (48000.0, 256);

    const auto input = noise (2, 256, 2);
    auto unity = input;
    processInBlocks (gain, unity, 256);
    EXPECT_EQ (maxDifference (unity, input), 0.0f) << "unity gain leaves the block alone";

    // A ramp to silence ends in exact zeros; one block and many small blocks agree.
    Gain other;
    // A second node is needed because the first one finishes its ramp while it processes the whole
    // buffer. Both start from unity gain.
    other.prepareToPlay (48000.0, 256);
    gain.getGainParam().setValueNotifyingHost (0.0f);
    other.getGainParam().setValueNotifyingHost (0.0f);

    auto whole = noise (2, 1024, 3);
    auto pieces = whole;
    processInBlocks (gain, whole, 1024);
    // 37 does not divide 480, so the ramp ends inside the thirteenth small block, at a different
    // place in its block than in the single run of 1024.
    processInBlocks (other, pieces, 37);
    EXPECT_EQ (maxDifference (whole, pieces), 0.0f);
    for (int i = 480; i < 1024; ++i)
        ASSERT_EQ (whole.getSample (0, i), 0.0f) << i;
}

TEST (GainNode, ChangesJumpBeforePrepareAndResetSnapsToTheParameter)
{
    Gain gain;
    gain.getGainParam().setValueNotifyingHost (gain.getGainParam().convertTo0to1 (2.0f));
    auto buffer = ones (2, 4);
    processInBlocks (gain, buffer, 4);
    // Compared with the stored value and not with 2.0f, since the trip through the normalised
    // range may round.
    EXPECT_EQ (buffer.getSample (0, 0), gain.getGainParam().get()) << "no ramp before the first prepare";

    gain.prepareToPlay (48000.0, 64);
    gain.getGainParam().setValueNotifyingHost (gain.getGainParam().convertTo0to1 (0.25f));
    // Without the reset the gain would glide over 480 samples, and the first sample would still be
    // near the old value of 2.
    gain.reset();
    buffer = ones (2, 4);
    processInBlocks (gain, buffer, 4);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), 0.25f);
}

TEST (StereoGainNode, EachChannelFollowsItsOwnGain)
{
    StereoGain gain;
    EXPECT_EQ (gain.getGainParam (0).getName (100), "Left Gain");
    EXPECT_EQ (gain.getGainParam (1).getName (100), "Right Gain");

    gain.prepareToPlay (48000.0, 512);
    gain.getGainParam (0).setValueNotifyingHost (0.0f);
    gain.reset();

    const auto input = noise (2, 512, 4);
    auto buffer = input;
    processInBlocks (gain, buffer, 512);
    // Silence on the left and an exact copy on the right rule out a single gain shared by both
    // channels.
    EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (1, i), input.getSample (1, i));

    // Only the right channel ramps when only its gain moves.
    gain.getGainParam (1).setValueNotifyingHost (gain.getGainParam (1).convertTo0to1 (0.5f));
    auto ramped = ones (2, 600);
    processInBlocks (gain, ramped, 128);
    EXPECT_EQ (ramped.getMagnitude (0, 0, 600), 0.0f);
    for (int i : { 0, 240, 479, 599 })
        EXPECT_NEAR (ramped.getSample (1, i), rampValue (1.0f, 0.5f, i, 480), 1.0e-5f) << i;
}

TEST (DryWetMixerNode, EndsAreExactAndAChangeCrossFadesLinearly)
{
    DryWetMixer mixer;
    const auto& mix = mixer.getWetMixParam();
    EXPECT_EQ (mix.getParameterID(), "paramWetMix");
    EXPECT_EQ (mix.getName (100), "Wet mix");
    EXPECT_EQ (mix.getLabel(), "%");
    EXPECT_EQ (mix.getCurrentValueAsText(), "100.0");
    // Text is entered in percent while the value is a fraction, so 25 becomes 0.25. The call goes
    // through the JUCE base class, where the method is public.
    EXPECT_FLOAT_EQ (static_cast<const juce::AudioProcessorParameter&> (mix).getValueForText ("25"), 0.25f);

    mixer.prepareToPlay (48000.0, 512);

    // Channels 0-1 dry, 2-3 wet.
    const auto input = noise (4, 1024, 5);
    // The mix starts at 100 %, so output channels 0 and 1 have to be exact copies of the wet
    // channels 2 and 3.
    auto wetOnly = input;
    processInBlocks (mixer, wetOnly, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (wetOnly.getSample (ch, i), input.getSample (ch + 2, i));

    mixer.getWetMixParam().setValueNotifyingHost (0.0f);
    auto fading = input;
    processInBlocks (mixer, fading, 100);
    for (int i : { 0, 1, 239, 478, 479 })
    {
        // This is the wet share. At index 239 it is 1 - 240 / 480 = 0.5, so the output there is
        // the mean of the dry and the wet sample.
        const auto w = rampValue (1.0f, 0.0f, i, 480);
        EXPECT_NEAR (fading.getSample (1, i), (1.0f - w) * input.getSample (1, i) + w * input.getSample (3, i), 1.0e-4f) << i;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 480; i < 1024; ++i)
            ASSERT_EQ (fading.getSample (ch, i), input.getSample (ch, i)) << "dry exactly after the fade";
}

TEST (DryWetMixerNode, HalfMixAddsBothInputs)
{
    DryWetMixer mixer;
    // Set before prepareToPlay, so the first block is already at the half mix and no glide from
    // 100 % gets into the result.
    mixer.getWetMixParam().setValueNotifyingHost (0.5f);
    mixer.prepareToPlay (44100.0, 64);

    auto buffer = makeBuffer (4, 64, [] (int ch, int) { return ch < 2 ? 1.0f : 3.0f; });
    processInBlocks (mixer, buffer, 64);
    // 0.5 * 1 + 0.5 * 3 = 2.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 2.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 63), 2.0f);
}

TEST (DryWetMixerNode, ASteadyMixIsTheScaledDryPlusTheScaledWet)
{
    // Sample for sample (1 - w) x + w y, with the dry channel kept as it is at w = 0.
    for (const auto w : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        DryWetMixer mixer;
        mixer.getWetMixParam().setValueNotifyingHost (w);
        mixer.prepareToPlay (48000.0, 128);
        auto input = noise (4, 100, 8);
        // A negative zero shows whether the dry sample is really kept at w = 0, because adding a
        // scaled wet term of +0.0 would turn it into +0.0.
        input.setSample (0, 3, -0.0f);
        auto buffer = input;
        processInBlocks (mixer, buffer, 100);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 100; ++i)
            {
                const auto x = input.getSample (ch, i), y = input.getSample (ch + 2, i);
                // At w = 0 the expected sample is x itself, sign of zero included. At w = 1 the
                // dry term is a plain +0.0, so the sign of x has no influence.
                const auto expected = w == 0.0f ? x : (w == 1.0f ? 0.0f : x * (1.0f - w)) + y * w;
                // Comparing with == treats -0.0 and +0.0 as equal, so the sign needs a check of
                // its own.
                ASSERT_EQ (std::signbit (buffer.getSample (ch, i)), std::signbit (expected)) << w << " " << i;
                ASSERT_EQ (buffer.getSample (ch, i), expected) << w << " " << i;
            }
    }
}

TEST (PhaseInverterNode, TwiceGivesTheInputBack)
{
    PhaseInverter first, second;
    const auto input = noise (2, 256, 6);
    auto buffer = input;
    processInBlocks (first, buffer, 256);
    EXPECT_EQ (buffer.getSample (0, 3), -input.getSample (0, 3));
    processInBlocks (second, buffer, 256);
    // Negating a float is exact, so two inversions must restore the input without any tolerance.
    EXPECT_EQ (maxDifference (buffer, input), 0.0f);
}
