#include "EditionTestSupport.h"

#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
juce::AudioBuffer<float> impulse (int numSamples)
{
    return makeBuffer (2, numSamples, [] (int, int i) { return i == 0 ? 1.0f : 0.0f; });
}

juce::AudioBuffer<float> sine (int numSamples, float amplitude, float hz = 440.0f, int stopAt = -1)
{
    return makeBuffer (2, numSamples, [=] (int, int i) {
        return (stopAt >= 0 && i >= stopAt) ? 0.0f : amplitude * std::sin (juce::MathConstants<float>::twoPi * hz * (float) i / 48000.0f);
    });
}

juce::AudioBuffer<float> noise (int numSamples, juce::int64 seed, float amplitude = 0.5f)
{
    juce::Random random (seed);
    return makeBuffer (2, numSamples, [&] (int, int) { return (random.nextFloat() * 2.0f - 1.0f) * amplitude; });
}

/** The first sample index where either channel exceeds `threshold`, or -1. */
int onset (const juce::AudioBuffer<float>& buffer, float threshold = 1.0e-4f)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (std::abs (buffer.getSample (ch, i)) > threshold)
                return i;
    return -1;
}

/** The index of the largest magnitude over both channels. */
int peakIndex (const juce::AudioBuffer<float>& buffer)
{
    int index = 0;
    float peak = -1.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (std::abs (buffer.getSample (ch, i)) > peak)
            {
                peak = std::abs (buffer.getSample (ch, i));
                index = i;
            }
    return index;
}

float peakAround (const juce::AudioBuffer<float>& buffer, int index)
{
    return juce::jmax (std::abs (buffer.getSample (0, index)), std::abs (buffer.getSample (1, index)));
}

/** Quickly falling echoes (the first at full level, the next 12 dB down, a delay later) without ping-pong. */
void singleEchoes (EditionFixture& f)
{
    f.set ("delayFeedback", 0.0f);
    f.set ("delayPingPong", 0);
}
} // namespace

TEST_F (EditionFixture, FirstEchoOfAnEighthNoteFollowsHostOrCustomTempo)
{
    set ("paramReverbEnable", 0);
    set ("paramBlend", 1.0f); // the delay alone, at full level
    singleEchoes (*this);
    settle();
    processor->reset();

    // 1/8 at 120 BPM is 0.25 s: 12000 samples at 48 kHz.
    auto out = render (impulse (13000));
    EXPECT_EQ (onset (out), 12000);
    EXPECT_EQ (peakIndex (out), 12000);
    // At the level of the mode (the delay's own gain when it plays alone).
    EXPECT_NEAR (peakAround (out, 12000), processor->getDelayModule().getDelayGain()->getGainParam().get(), 1e-3);

    // The host's tempo is ignored in "Custom BPM": 1/8 at 100 BPM is 0.3 s.
    set ("delayRateType", 1);
    set ("delayRateBPM", 100.0f);
    processor->reset();
    out = render (impulse (15000));
    EXPECT_EQ (peakIndex (out), 14400);
    EXPECT_GE (onset (out), 14399); // the tap's interpolation touches the sample before

    // A host tempo change reaches the delay in host-sync mode.
    set ("delayRateType", 0);
    playHead.position.setBpm (150.0);
    processor->reset();
    out = render (impulse (10000));
    EXPECT_EQ (peakIndex (out), 9600);
    EXPECT_GE (onset (out), 9599);
}

TEST_F (EditionFixture, RoutingsProduceTheirWetPaths)
{
    // A 2 s echo (96000 samples) is well apart from the Room's response at its shortest decay
    // (0.2 s, and its 0.1 s early response, after a 20 ms pre-delay).
    singleEchoes (*this);
    set ("reverbDecayTime", 0.2f);
    set ("paramBlend", 1.0f);
    const auto delayLevel = processor->getDelayModule().getDelayGain()->getGainParam().get(); // the delay alone
    set ("paramBlend", 0.0f);
    set ("delayRateType", 2);
    set ("delayRateMS", 2000.0f);
    constexpr int echoAt = 96000;
    constexpr int preDelay = 960;

    enum Expect { reverbOnly, delayOnly, parallelBoth, series, silent };
    struct Row
    {
        int routing;
        bool reverbOn, delayOn;
        Expect expect;
    };
    const Row rows[] = {
        { 2, true, true, parallelBoth }, { 2, true, false, reverbOnly }, { 2, false, true, delayOnly },
        { 0, true, true, series }, { 1, true, true, series },
        { 0, true, false, reverbOnly }, { 1, false, true, delayOnly }, // a disabled module passes its input
        { 0, false, false, silent }, { 2, false, false, silent },
    };

    for (const auto& row : rows)
    {
        set ("paramRoutingMode", (float) row.routing);
        set ("paramReverbEnable", row.reverbOn ? 1.0f : 0.0f);
        set ("paramDelayEnable", row.delayOn ? 1.0f : 0.0f);
        settle();
        processor->reset();
        const auto out = render (impulse (echoAt + 20000));
        const auto first = onset (out, 1.0e-5f);
        SCOPED_TRACE (juce::String (row.routing) + " " + juce::String ((int) row.reverbOn) + juce::String ((int) row.delayOn));
        ASSERT_TRUE (allFinite (out));

        switch (row.expect)
        {
            case reverbOnly:
                EXPECT_GE (first, preDelay);
                EXPECT_LT (first, preDelay + 500);
                EXPECT_LT (rms (out, echoAt - 1000, 20000), 1.0e-6f);
                break;
            case delayOnly:
                EXPECT_EQ (first, echoAt);
                EXPECT_NEAR (peakAround (out, echoAt), 0.70711f * delayLevel, 1e-3); // the blend's middle: -3 dB
                break;
            case parallelBoth:
                EXPECT_GE (first, preDelay);
                EXPECT_LT (first, preDelay + 500);
                EXPECT_NEAR (peakAround (out, echoAt), 0.70711f * delayLevel, 0.05f);
                break;
            case series: // the reverb of the echo, whichever comes first
                EXPECT_GE (first, echoAt + preDelay);
                EXPECT_LT (first, echoAt + preDelay + 500);
                EXPECT_GT (rms (out, echoAt + preDelay, 10000), 1.0e-4f);
                break;
            case silent:
                EXPECT_EQ (first, -1);
                break;
        }
    }
}

TEST_F (EditionFixture, DuckerLowersTheWetSignalOnlyWhileTheInputIsLoud)
{
    set ("duckShape", 0.0f); // quick release
    const auto loudFor = 48000;

    const auto wetLevels = [&] (float amount, float inputLevel)
    {
        set ("duckAmount", amount);
        settle();
        processor->getReverbModule().getAlgorithmicReverb()->setRandomSeed (3); // the same reverb modulation every time
        processor->reset();
        const auto out = render (sine (3 * 48000, inputLevel, 440.0f, loudFor));
        return std::pair { rms (out, 24000, 24000), rms (out, loudFor + 24000, 24000) }; // while playing, after it stopped
    };

    const auto [playingOff, tailOff] = wetLevels (0.0f, 0.5f);
    const auto [playingOn, tailOn] = wetLevels (1.0f, 0.5f);
    ASSERT_GT (playingOff, 1.0e-3f);
    ASSERT_GT (tailOff, 1.0e-5f);
    EXPECT_LT (juce::Decibels::gainToDecibels (playingOn / playingOff), -12.0f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (tailOn / tailOff), 0.0f, 1.0f); // the tail comes back once the input stops

    // A quiet input (-66 dB, below the lowest threshold) is not ducked.
    const auto [quietOff, quietTailOff] = wetLevels (0.0f, 0.0005f);
    const auto [quietOn, quietTailOn] = wetLevels (1.0f, 0.0005f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (quietOn / quietOff), 0.0f, 0.5f);
}

TEST_F (EditionFixture, GlobalMixAtZeroGivesTheDrySignalTimeAligned)
{
    set ("paramGlobalMix", 0.0f);
    settle();
    const auto input = noise (48000, 7);
    const auto out = render (input);
    const auto latency = processor->getLatencySamples();
    EXPECT_EQ (latency, 0);

    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < input.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (out.getSample (ch, i) - input.getSample (ch, i - latency)));
    EXPECT_LT (worst, 1.0e-5f);
}

TEST_F (EditionFixture, EveryModeOfTheArchivePlays)
{
    auto& reverbModes = processor->getReverbModes();
    auto& delayModes = processor->getDelayModes();
    ASSERT_GE (reverbModes.getModes().size(), 2);
    ASSERT_GE (delayModes.getModes().size(), 2);

    const auto check = [&] (const char* parameter, int index, const char* enable, const char* other)
    {
        set (enable, 1);
        set (other, 0);
        set (parameter, (float) index);
        settle();
        const auto out = render (noise (48000, index));
        SCOPED_TRACE (juce::String (parameter) + " " + juce::String (index));
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (rms (out, 24000, 24000), 1.0e-3f);
        EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 20.0f);
    };

    for (int i = 0; i < reverbModes.getModes().size(); ++i)
        check ("reverbMode", i, "paramReverbEnable", "paramDelayEnable");
    for (int i = 0; i < delayModes.getModes().size(); ++i)
        check ("delayMode", i, "paramDelayEnable", "paramReverbEnable");
}

TEST_F (EditionFixture, ModeChangeDuringPlaybackDoesNotClick)
{
    set ("paramGlobalMix", 0.5f);
    settle();
    constexpr int length = 3 * 48000;
    constexpr int changeBlock = 94; // about 1 s in
    const auto input = sine (length, 0.3f);

    const auto renderWith = [&] (int reverbMode, int delayMode, int changeToReverb, int changeToDelay)
    {
        set ("reverbMode", (float) reverbMode);
        set ("delayMode", (float) delayMode);
        settle();
        processor->getReverbModule().getAlgorithmicReverb()->setRandomSeed (3); // the same reverb modulation every time
        processor->reset();
        return render (input, [&] (int block)
        {
            if (block == changeBlock && changeToReverb >= 0)
            {
                set ("reverbMode", (float) changeToReverb); // as host automation does, before the block
                set ("delayMode", (float) changeToDelay);
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        });
    };

    // Room + Hi-Fi, then Gold Hall (a network reload and the convolution muted) + Tape.
    const auto before = renderWith (0, 0, -1, -1);
    const auto after = renderWith (10, 4, -1, -1);
    const auto changed = renderWith (0, 0, 10, 4);

    // The new network draws its modulation when the message thread applies the change, so the
    // tail after the switch steps up to some 10 % more or less than the same mode played from
    // the start; a cut of the playing sound would step several times as far.
    const auto ownStep = juce::jmax (largestStep (before), largestStep (after));
    EXPECT_LE (largestStep (changed), ownStep * 1.25f);
    EXPECT_GT (processor->getReverbModule().getAlgorithmicGain()->getGainParam().get(), 0.5f); // the new mode applied
    EXPECT_TRUE (allFinite (changed));
    std::cout << "largest step: own " << ownStep << ", with the mode change " << largestStep (changed) << std::endl;
}
