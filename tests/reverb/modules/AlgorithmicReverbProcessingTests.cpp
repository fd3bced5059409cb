/*
 * Feeds AlgorithmicReverb signals whose output can be worked out by hand, then checks delays,
 * feedback, muting and parameter ramps sample by sample. A typical test loads a small XML network,
 * sets parameters, pushes a buffer through reverb_test::process and reads the delay or gain back
 * out of the output. Delay lines, running ramps and the mute state carry over from one process
 * call to the next, and several tests rely on that order. Others run one network through the block
 * path and the compiled program and compare the results. The last test uses no audio and compares
 * the damping coefficient routines with the scalar formula.
 */
#include <gtest/gtest.h>

#include "ReverbTestSupport.h"
#include "dsp/effects/EffectTestSupport.h"
#include "reverb/modules/ReverbKernels.h"
#include "reverb/modules/ReverbMath.h"
#include "support/TestHelpers.h"

using lyfx::AlgorithmicReverb;
using Field = AlgorithmicReverb::NodeField;
using reverb_test::parse;

namespace
{
// Seeds first, so random draws repeat from run to run, and prepares before loading, so the rate
// and block size are known when the network is built. The xml has to parse, as the result is
// dereferenced at once. Tests that change a parameter after this call start a ramp from the loaded
// value, unless they set the smoothing time to 0 first.
std::unique_ptr<AlgorithmicReverb> loaded (const std::string& xml, double rate = 44100.0, int blockSize = 256)
{
    auto reverb = std::make_unique<AlgorithmicReverb>();
    reverb->setRandomSeed (1);
    reverb->prepareToPlay (rate, blockSize);
    reverb->loadConfig (*parse (xml.c_str()));
    return reverb;
}

/** A rising ramp on both channels: every sample tells which input sample it is. A Lagrange
    read of a straight line is exact, so the output tells the delay it was read at. */
juce::AudioBuffer<float> risingRamp (int numSamples)
{
    // The value is the sample index itself, which a float holds exactly up to 2^24, far beyond the
    // longest buffer used here.
    return testing_support::makeBuffer (2, numSamples, [] (int, int i) { return (float) i; });
}

/** The delay D the output sample `index` was read at (the output is delayed by D + 1). */
float readDelayAt (const juce::AudioBuffer<float>& output, int index)
{
    // Solves output = index - (D + 1) for D. With D = 480.48, sample 600 holds 118.52, and 600 - 1
    // - 118.52 gives 480.48 back. This holds only once index has passed the delay: before that the
    // output is 0 and the result is just index - 1.
    return (float) index - 1.0f - output.getSample (0, index);
}

/** The first index at which channel 0 is not 0, or -1. */
int firstNonZero (const juce::AudioBuffer<float>& buffer)
{
    // The comparison is exact, so even a tiny residue counts as the first output. This suits
    // impulses through whole-sample delays, where the samples before the echo must be true zeros.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (0, i) != 0.0f)
            return i;
    return -1;
}

// Attributes go into the Node tag as they are, so they carry their own quotes. The length is
// written with six decimals, enough for values such as 0.05 and 10.01.
std::string delayNode (const std::string& attributes, float ms)
{
    return "<Node type='Delay' " + attributes + "><V name='delayLengthMS' value='" + std::to_string (ms) + "'/></Node>";
}
} // namespace

TEST (AlgorithmicReverbProcessing, ADelayNodeDelaysByItsLengthPlusOneSample)
{
    struct Case
    {
        double rate;
        float ms;
        int expected;
    };
    // The expected index is the length in samples plus one: 100 ms at 44.1 kHz is 4410, so the
    // echo lands on 4411. Lengths under 3 samples are held at 3, which gives 4.
    const Case cases[] = {
        { 44100.0, 100.0f, 4411 },
        { 44100.0, 0.0f, 4 },  // the shortest read keeps its four points written
        { 44100.0, 0.05f, 4 }, // 2.2 samples round to 2, held at 3
        { 48000.0, 10.0f, 481 },
        { 96000.0, 1000.0f, 96001 },
    };

    for (const auto& c : cases)
    {
        auto reverb = loaded ("<A>" + delayNode ("", c.ms) + "</A>", c.rate, 512);
        // The buffer runs 600 samples past the expected echo, so an echo that comes late by less
        // than that is reported with its real index instead of -1.
        const auto output = reverb_test::process (*reverb, effects_test::impulse (c.expected + 600), 512);
        EXPECT_EQ (firstNonZero (output), c.expected) << c.ms << " ms at " << c.rate;
        // Checks the right channel as well, and that the impulse arrives whole: a read between two
        // samples would spread it and lower the peak.
        EXPECT_FLOAT_EQ (output.getSample (1, c.expected), 1.0f);
    }
}

TEST (AlgorithmicReverbProcessing, AFractionalDelayIsReadBetweenSamples)
{
    // 10.01 ms at 48 kHz is 480.48 samples. With rounding switched off the fraction has to
    // survive; with it on, the read would sit at a whole sample.
    auto reverb = loaded ("<A>" + delayNode ("delayLengthRoundToSample='0'", 10.01f) + "</A>", 48000.0, 256);
    const auto output = reverb_test::process (*reverb, risingRamp (2000), 256);
    // Starts at 600, when the delay of about 481 samples has filled with ramp. The step of 97
    // shares no factor with the block size of 256, so the checks fall at varied positions within
    // the blocks.
    for (int i = 600; i < 2000; i += 97)
        EXPECT_NEAR (readDelayAt (output, i), 480.48f, 1.0e-3f) << i;
}

TEST (AlgorithmicReverbProcessing, TheLfoSwingsTheReadPositionByItsDepthOncePerPeriod)
{
    // Reading starts at 4420, the longest delay expected: the base length of 4410 samples plus a
    // swing of 10.
    constexpr int second = 44100, start = 4420;
    for (const auto* shape : { "Sine", "RandomLinear" })
    {
        // The depth of 10 acts as 10 samples either way, whatever the unit in its name: the bounds
        // below are 4400 and 4420, whereas 10 ms would be 441 samples. No length is given, so the
        // base is the node's default, 4410 samples here.
        auto reverb = loaded (std::string ("<A><Node type='Delay' lfoShape='") + shape + "'><V name='lfoPeriodMS' value='1000'/>"
                                  "<V name='lfoDepthMS' value='10'/></Node></A>", 44100.0, 441);
        const auto output = reverb_test::process (*reverb, risingRamp (start + 3 * second), 441);

        // The highest read in the first second and in the second after it.
        auto peakIn = [&] (int from, int to)
        {
            // The strict comparison keeps the earliest index when several samples share the
            // highest delay.
            auto best = from;
            for (int i = from; i < to; ++i)
                if (readDelayAt (output, i) > readDelayAt (output, best))
                    best = i;
            return best;
        };

        float lowest = 1.0e9f, highest = -1.0e9f;
        double sum = 0.0;
        // The window is exactly one LFO period, so a sine's upper and lower halves cancel and the
        // mean is the base delay.
        for (int i = start; i < start + second; ++i)
        {
            const auto d = readDelayAt (output, i);
            lowest = juce::jmin (lowest, d);
            highest = juce::jmax (highest, d);
            sum += d;
        }

        // The 0.01 margin covers float rounding: ramp values between 32768 and 65536 are spaced
        // 1/256, about 0.004, apart.
        EXPECT_GE (lowest, 4400.0f - 0.01f) << shape;
        EXPECT_LE (highest, 4420.0f + 0.01f) << shape;
        if (juce::String (shape) == "Sine")
        {
            EXPECT_NEAR (highest - lowest, 20.0f, 0.05f);
            EXPECT_NEAR (sum / second, 4410.0, 0.05);
            // The second search is centred one period after the first peak, from half a period to
            // one and a half periods later. It can end 2.5 seconds after start, which is why three
            // seconds are rendered. The margin of 100 samples is needed because the top of the
            // sine is flat: 100 samples from the peak the delay has dropped by about 0.001, less
            // than the float spacing of the ramp.
            const auto firstPeak = peakIn (start, start + second);
            EXPECT_NEAR (peakIn (firstPeak + second / 2, firstPeak + 3 * second / 2) - firstPeak, second, 100) << "one period per second";
        }
        else
        {
            // A random path has no fixed extent or mean to compare with, so beyond the shared
            // bounds this only asks that it travels more than one sample.
            EXPECT_GT (highest - lowest, 1.0f) << "the random LFO moves";
        }
    }
}

// At 600 Hz the ring holds 1260 samples, but a delay of 600 samples swung by 1000 would read
// from -400 to 1600 samples back: the reads stay between 3 and 1259 samples.
TEST (AlgorithmicReverbProcessing, DelayPlusLfoDepthNeverReachesPastTheRing)
{
    auto reverb = loaded ("<A><Node type='Delay' lfoShape='Sine'><V name='delayLengthMS' value='1000'/>"
                          "<V name='lfoPeriodMS' value='1000'/><V name='lfoDepthMS' value='1000'/></Node></A>", 600.0, 60);
    // 1260 samples are 2.1 seconds at 600 Hz. The low rate keeps the ring small, so the modulation
    // can overrun both of its ends within a short buffer.
    ASSERT_EQ (reverb->getDelayBufferLength(), 1260);
    const auto output = reverb_test::process (*reverb, risingRamp (3000), 60);

    float lowest = 1.0e9f, highest = -1.0e9f;
    // By sample 1300 even the longest read, 1259 + 1 samples back, falls on real input. The
    // remaining 1700 samples cover more than two LFO periods of 600, so both extremes are reached.
    for (int i = 1300; i < 3000; ++i)
    {
        lowest = juce::jmin (lowest, readDelayAt (output, i));
        highest = juce::jmax (highest, readDelayAt (output, i));
    }
    // The sine asks for far more than either limit, so the read rests on each limit for a while
    // and the extremes equal the limits: 3 samples, and the ring length less one.
    EXPECT_NEAR (lowest, 3.0f, 1.0e-3f);
    EXPECT_NEAR (highest, 1259.0f, 1.0e-3f);
}

TEST (AlgorithmicReverbProcessing, ALengthBeyondTheRingIsReadAtTheRingsEnd)
{
    auto reverb = loaded ("<A>" + delayNode ("", 100.0f) + "</A>", 44100.0, 1024);
    // With a smoothing time of 0 the new length applies at once. Otherwise the read position would
    // glide there while the impulse is on its way, and the echo would land elsewhere.
    effects_test::set (reverb->getSmoothingTimeParameter(), 0.0f);
    reverb->setNodeParameter (0, Field::delayLengthMS, 5000.0f); // 220500 samples; the ring holds 92610
    const auto output = reverb_test::process (*reverb, effects_test::impulse (100000), 1024);
    // The longest read is 92609 samples, the ring length less one, and the extra sample of a delay
    // node brings the echo to 92610.
    EXPECT_EQ (firstNonZero (output), 92610);
    // The impulse must be read once only, not a second time after the write position has wrapped
    // round the ring.
    EXPECT_FLOAT_EQ (output.getMagnitude (0, 92611, 100000 - 92611), 0.0f);
}

TEST (AlgorithmicReverbProcessing, AParallelGroupWithEveryChildDisabledIsSilentInBothPaths)
{
    const auto input = effects_test::noise (4096);
    // Runs without and with feedback on the inner Group. Both spellings of a disabled node, "0"
    // and "false", are used. A parallel Group sums its children, so with none enabled it gives
    // silence, unlike an empty Series Group, which passes its input on.
    for (const auto* feedback : { "0", "0.5" })
    {
        const auto xml = std::string ("<A><Node type='Group'><Node type='Group'><V name='feedbackGain' value='") + feedback + "'/>"
                         + delayNode ("enable='0'", 1.0f) + delayNode ("enable='false'", 2.0f) + "</Node></Node></A>";
        const auto paths = reverb_test::runBothPaths (*parse (xml.c_str()), input, 44100.0, 256);
        EXPECT_EQ (paths.block.getMagnitude (0, 4096), 0.0f) << feedback;
        EXPECT_EQ (paths.program.getMagnitude (0, 4096), 0.0f) << feedback;
    }
}

TEST (AlgorithmicReverbProcessing, ADisabledChildOfASeriesGroupIsSkippedInBothPaths)
{
    // 1 ms and 2 ms at 44.1 kHz: 44 + 1 and 88 + 1 samples.
    const auto xml = "<A><Node type='Group' routing='Series'>" + delayNode ("", 1.0f) + delayNode ("enable='0'", 50.0f)
                     + delayNode ("", 2.0f) + "</Node></A>";
    // If the disabled child still ran, its 2205 + 1 samples would push the echo to 2340, past the
    // end of the buffer, and firstNonZero would return -1.
    const auto paths = reverb_test::runBothPaths (*parse (xml.c_str()), effects_test::impulse (1000), 44100.0, 128);
    for (const auto* output : { &paths.block, &paths.program })
    {
        // Each delay in the chain adds its own extra sample: 45 + 89 = 134.
        EXPECT_EQ (firstNonZero (*output), 134);
        EXPECT_FLOAT_EQ (output->getSample (1, 134), 1.0f);
    }
}

// An impulse on the left into a Group whose feedback (0.5, undamped) returns through the
// stereo width: at width 0 both channels receive the mid of the last output.
TEST (AlgorithmicReverbProcessing, FeedbackWidthZeroFeedsBothChannelsTheMid)
{
    for (const auto width : { 0.0f, 1.0f })
    {
        // The Group has no children, so it passes its input on and the output shows the feedback
        // loop alone, which returns one sample later.
        auto reverb = loaded ("<A><Node type='Group' routing='Series' filterType='Off'><V name='feedbackGain' value='0.5'/>"
                              "<V name='feedbackWidth' value='" + std::to_string (width) + "'/></Node></A>");
        const auto output = reverb_test::process (*reverb, effects_test::impulse (8, 0, true, false), 8);

        EXPECT_FLOAT_EQ (output.getSample (0, 0), 1.0f);
        EXPECT_FLOAT_EQ (output.getSample (1, 0), 0.0f);
        if (width == 0.0f)
        {
            // The mid of the first output (1, 0) is 0.5, and times the gain of 0.5 this gives 0.25
            // on both channels. From then on the channels are equal, so the mid is the signal
            // itself and each sample halves.
            EXPECT_FLOAT_EQ (output.getSample (0, 1), 0.25f);
            EXPECT_FLOAT_EQ (output.getSample (1, 1), 0.25f);
            EXPECT_FLOAT_EQ (output.getSample (0, 2), 0.125f);
            EXPECT_FLOAT_EQ (output.getSample (1, 2), 0.125f);
        }
        else
        {
            // At width 1 the channels stay apart: the left runs 1, 0.5, 0.25, 0.125 and the right
            // gets nothing.
            EXPECT_FLOAT_EQ (output.getSample (0, 1), 0.5f);
            EXPECT_FLOAT_EQ (output.getSample (1, 1), 0.0f);
            EXPECT_FLOAT_EQ (output.getSample (0, 3), 0.125f);
            EXPECT_FLOAT_EQ (output.getMagnitude (1, 0, 8), 0.0f);
        }
    }
}

TEST (AlgorithmicReverbProcessing, AutoMuteClearsFromTheFirstLoudSampleAndStaysOn)
{
    struct MuteListener : juce::AudioProcessorParameter::Listener
    {
        // Keeps each reported value, so the test can tell a single notification from repeated
        // ones.
        void parameterValueChanged (int, float value) override { values.add (value); }
        void parameterGestureChanged (int, bool) override {}
        juce::Array<float> values;
    } listener;

    // The listener is declared before the reverb and so is destroyed after it. If an ASSERT leaves
    // the test early and skips removeListener, the reverb still never outlives its listener.
    auto reverb = loaded ("<A><Node type='Group' routing='Series'/></A>"); // passes its input on
    effects_test::set (reverb->getAutoMuteParameter(), 1.0f);
    reverb->getMuteParameter().addListener (&listener);

    auto loud = testing_support::makeBuffer (2, 256, [] (int, int) { return 0.5f; });
    loud.setSample (1, 99, 3.9f); // below +12 dB
    // +12 dB is a gain of about 3.98, so 3.9 passes and 4.0 trips the mute. The loud sample is on
    // the right channel alone, yet both channels have to go silent.
    loud.setSample (1, 100, 4.0f);
    const auto output = reverb_test::process (*reverb, loud, 256);

    // The samples before the loud one must come out untouched, bit for bit: the mute cuts inside
    // the block and does not clear it from its start.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (output.getSample (c, i), loud.getSample (c, i)) << c << " " << i;
    EXPECT_EQ (output.getMagnitude (100, 156), 0.0f);
    EXPECT_TRUE (reverb->getMuteParameter().get());
    // One entry means that listeners heard of the mute once, not once for each muted sample.
    EXPECT_EQ (listener.values, juce::Array<float> { 1.0f });

    // At 0.25 this input is far below the threshold, so the silence that follows comes from the
    // mute still being held, not from a new trigger.
    const auto quiet = testing_support::makeBuffer (2, 256, [] (int, int) { return 0.25f; });
    for (int block = 0; block < 20; ++block)
        EXPECT_EQ (reverb_test::process (*reverb, quiet, 256).getMagnitude (0, 256), 0.0f) << "stays muted, block " << block;
    EXPECT_TRUE (reverb->getMuteParameter().get());

    effects_test::set (reverb->getMuteParameter(), 0.0f);
    EXPECT_EQ (reverb_test::process (*reverb, quiet, 256).getMagnitude (0, 256), 0.25f);
    reverb->getMuteParameter().removeListener (&listener);
}

TEST (AlgorithmicReverbProcessing, UnmutingStartsFromEmptyDelayLines)
{
    auto reverb = loaded ("<A>" + delayNode ("", 10.0f) + "</A>");
    // Leaves an impulse inside the 441-sample delay: after 100 samples it has not come out yet.
    reverb_test::process (*reverb, effects_test::impulse (100), 100);
    effects_test::set (reverb->getMuteParameter(), 1.0f);
    EXPECT_EQ (reverb_test::process (*reverb, effects_test::noise (256), 256).getMagnitude (0, 256), 0.0f);
    effects_test::set (reverb->getMuteParameter(), 0.0f);
    // Neither the old impulse nor the noise fed in while muted may appear. The 1000 samples of
    // silence are longer than the delay, so anything left in the line would come out within them.
    EXPECT_EQ (reverb_test::process (*reverb, reverb_test::silence (1000), 100).getMagnitude (0, 1000), 0.0f);
}

// 50 ms at 48 kHz is 2400 samples; with a resolution of 16 the ramp moves every 16 samples,
// 150 steps, the first at the first sample.
TEST (AlgorithmicReverbProcessing, RampsMoveEveryResolutionSamplesAndEndAfterTheSmoothingTime)
{
    auto reverb = loaded ("<A><Node type='Group' routing='Series'/></A>", 48000.0, 4096);
    effects_test::set (reverb->getSmoothingResolutionParameter(), 16.0f);
    EXPECT_EQ (reverb->getSmoothingSamples(), 2400);

    // Ramps the gain from its loaded value of 1 down to 0. With an input of ones the output is the
    // gain itself.
    reverb->setNodeParameter (0, Field::inputGain, 0.0f);
    // All 3000 samples fit in one block of 4096, so the ramp starts, steps and ends inside a
    // single call.
    const auto output = reverb_test::process (*reverb, testing_support::makeBuffer (2, 3000, [] (int, int) { return 1.0f; }), 4096);

    // Sample 0 already has the first step, 2384 / 2400, and holds it up to sample 15. Samples 2368
    // to 2383 hold step 149, which is 16 / 2400. Step 150 falls on sample 2384 and reaches 0, so
    // silence begins there and not at 2400.
    for (int i = 0; i < 2384; ++i)
        ASSERT_FLOAT_EQ (output.getSample (0, i), (float) (2400 - 16 * (i / 16 + 1)) / 2400.0f) << i;
    EXPECT_EQ (output.getMagnitude (2384, 3000 - 2384), 0.0f);
    EXPECT_EQ (reverb->getNumPendingRamps(), 0) << "finished ramps are dropped at the end of the block";
}

TEST (AlgorithmicReverbProcessing, ChangingTheResolutionRestartsTheCountdown)
{
    auto reverb = loaded ("<A><Node type='Group' routing='Series'/></A>", 48000.0, 64);
    effects_test::set (reverb->getSmoothingResolutionParameter(), 16.0f);
    reverb->setNodeParameter (0, Field::inputGain, 0.0f);
    const auto ones = testing_support::makeBuffer (2, 5, [] (int, int) { return 1.0f; });

    // Five samples contain just the step at sample 0. With a resolution of 16 the next one would
    // be due 11 samples into the following block.
    const auto first = reverb_test::process (*reverb, ones, 5);
    EXPECT_FLOAT_EQ (first.getSample (0, 4), 2384.0f / 2400.0f) << "one step so far";

    effects_test::set (reverb->getSmoothingResolutionParameter(), 4.0f);
    const auto next = reverb_test::process (*reverb, ones, 5);
    // Had the old countdown gone on, these five samples would hold no step at all. Instead one
    // comes at once and another four samples later, each now worth 4 / 2400: 2384 becomes 2380,
    // then 2376.
    EXPECT_FLOAT_EQ (next.getSample (0, 0), 2380.0f / 2400.0f) << "a step at the next sample";
    EXPECT_FLOAT_EQ (next.getSample (0, 4), 2376.0f / 2400.0f);
}

// The block path and the compiled programs share delay lines, damping and last outputs; for
// the same network they give the same output.
TEST (AlgorithmicReverbProcessing, TheBlockPathAndTheCompiledProgramAgree)
{
    // Most of these delays are shorter than the 256-sample block, so with feedback an echo can
    // return inside the block that produced it. Values such as delayChannel '7' and type '12' are
    // there because both paths must treat them alike too.
    const std::string networks[] = {
        // Nested series and parallel Groups, feed-forward before and after the feedback, every damping.
        "<A><Node type='Group' routing='Series'><V name='inputGain' value='0.8'/><V name='feedforwardGain' value='0.3'/>"
        "<Node type='Group' filterType='DampingHPF' outputPostLPF='1'><V name='lpfCutoff' value='300'/><V name='preFeedbackGain' value='0.7'/>"
        + delayNode ("delayChannel='Left'", 3.0f) + delayNode ("delayChannel='Right' filterType='Off'", 4.5f)
        + delayNode ("delayChannel='7'", 2.0f) + "</Node>"
        "<Node type='Group' routing='Series' feedforwardPostFeedback='0'><V name='feedforwardGain' value='-0.5'/><V name='outputGain' value='1.5'/>"
        "<Node type='Delay' outputPostLPF='1' feedforwardPostFeedback='0'><V name='delayLengthMS' value='7.3'/>"
        "<V name='feedbackGain' value='0.6'/><V name='feedforwardGain' value='-0.6'/><V name='lpfCutoff' value='2000'/></Node>"
        "<Node type='Delay' filterType='DampingHPF'><V name='delayLengthMS' value='1.1'/><V name='feedbackGain' value='-0.4'/></Node>"
        "</Node></Node></A>",
        // Filter nodes, a node of unknown type and a nested Group with feedback.
        "<A><Node type='Group'><Node type='Filter' filterNodeType='Peak'><V name='filterNodeGain' value='9'/>"
        "<V name='filterNodeCutoff' value='2000'/></Node><Node type='12'/>"
        "<Node type='Group' routing='Series' outputPostLPF='1'><V name='feedbackGain' value='0.7'/><V name='feedbackWidth' value='0.3'/>"
        + delayNode ("delayChannel='Right'", 5.0f) + "<Node type='Filter' filterNodeType='Low Pass Butterworth'/></Node></Node></A>",
        // Modulated delays.
        "<A><Node type='Group'><Node type='Delay' lfoShape='Sine'><V name='lfoDepthMS' value='30'/><V name='lfoPeriodMS' value='7'/>"
        "<V name='delayLengthMS' value='2.5'/><V name='feedbackGain' value='0.8'/></Node>"
        "<Node type='Delay' lfoShape='Sine' delayLengthRoundToSample='0'><V name='lfoDepthMS' value='2.5'/><V name='lfoPeriodMS' value='3'/>"
        "<V name='delayLengthMS' value='1.01'/></Node></Node></A>",
    };

    const auto input = effects_test::noise (6000, 3);
    for (const auto& xml : networks)
    {
        const auto paths = reverb_test::runBothPaths (*parse (xml.c_str()), input, 44100.0, 256);
        // Guards the comparison below: two silent outputs would agree as well.
        EXPECT_GT (paths.block.getMagnitude (0, 6000), 0.1f) << xml;
        // The paths may differ by rounding, so this allows a small error and does not ask for
        // equal bits.
        EXPECT_LT (testing_support::maxDifference (paths.block, paths.program), 1.0e-5f) << xml;
    }
}

TEST (AlgorithmicReverbProcessing, AFeedbackGainRampingThroughZeroTurnsTheFeedbackOnSeamlessly)
{
    // One 1 ms delay (45 samples) in a Group whose feedback glides from 0 to 0.5 over 10 ms.
    auto reverb = loaded ("<A><Node type='Group' routing='Series' filterType='Off'>" + delayNode ("filterType='Off'", 1.0f)
                          + "</Node></A>", 44100.0, 64);
    // 10 ms is 441 samples, so the ramp ends well before the echoes at 551 and 597 that are
    // compared below.
    effects_test::set (reverb->getSmoothingTimeParameter(), 10.0f);
    // While the gain is 0 the node counts as having no feedback, yet its program must already
    // exist, because the ramp will need it in the middle of playback.
    EXPECT_FALSE (reverb->getNode (0).hasFeedback);
    EXPECT_TRUE (reverb->hasProgram (0)) << "ready before the feedback needs it";

    reverb->setNodeParameter (0, Field::feedbackGain, 0.5f);
    const auto output = reverb_test::process (*reverb, effects_test::impulse (2000), 64);
    EXPECT_TRUE (reverb->getNode (0).hasFeedback);
    // The first echo has not been through the loop, so it has full level whatever the ramp is
    // doing.
    EXPECT_FLOAT_EQ (output.getSample (0, 45), 1.0f);
    // The loop (45 samples of delay plus the one-sample feedback) repeats at 46-sample steps.
    EXPECT_GT (output.getSample (0, 91), 0.0f);
    // Once the ramp (441 samples) has ended, each echo is half the one before.
    EXPECT_FLOAT_EQ (output.getSample (0, 45 + 46 * 12) / output.getSample (0, 45 + 46 * 11), 0.5f);
    // Echoes fall at 45, 91, 137 and so on. Every other sample must be exactly 0, so a click or
    // stray value from switching the feedback on would show.
    for (int i = 46; i < 2000; ++i)
    {
        if ((i - 45) % 46 != 0)
        {
            ASSERT_EQ (output.getSample (0, i), 0.0f) << i;
        }
    }
}

TEST (AlgorithmicReverbProcessing, ARampKeepsItsLengthWhenTheSmoothingTimeChanges)
{
    auto reverb = loaded ("<A><Node type='Group' routing='Series'/></A>", 48000.0, 100);
    const auto ones = testing_support::makeBuffer (2, 100, [] (int, int) { return 1.0f; });
    reverb->setNodeParameter (0, Field::inputGain, 0.0f); // 2400 samples
    reverb_test::process (*reverb, ones, 100);

    for (const auto ms : { 0.0f, 5.0f })
    {
        // The ramp is already running. If it took up the new time, 0 ms would make the gain jump
        // to 0 and 5 ms would squeeze the rest into at most 240 samples.
        effects_test::set (reverb->getSmoothingTimeParameter(), ms);
        const auto output = reverb_test::process (*reverb, ones, 100);
        EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 1.0f)) << ms;
        // A gain falling from 1 to 0 over 2400 samples moves by 1 / 2400 per sample; a larger step
        // would mean that the ramp had sped up.
        EXPECT_LT (effects_test::largestStep (output, 0), 1.0f / 2400.0f + 1.0e-6f) << ms;
    }
    // Three blocks of 100 samples have run since the ramp began, which leaves 2100 of its 2400
    // samples.
    EXPECT_FLOAT_EQ (reverb->getNode (0).inputGain, 2100.0f / 2400.0f);
}

TEST (AlgorithmicReverbProcessing, RampedDampingCoefficientsAreEachCutoffsOwn)
{
    // A ramp's cutoffs over a piece, as the block processing lays them out: each coefficient
    // must be the one its cutoff gets alone, bit for bit, for narrow and wide ranges, low and
    // high cutoffs, rising and falling, and pieces too short to share the work.
    struct Case
    {
        float from, to;
        int length;
        double rate;
    };
    std::vector<Case> cases = {
        { 20.0f, 20.5f, 64, 48000.0 },      { 5000.0f, 5100.0f, 64, 48000.0 }, { 8000.0f, 7200.0f, 128, 44100.0 },
        { 19000.0f, 20000.0f, 64, 44100.0 }, { 3000.0f, 3000.0f, 64, 48000.0 }, { 1000.0f, 1300.0f, 8, 48000.0 },
        { 20.0f, 20000.0f, 64, 96000.0 },    { 200.0f, 210.0f, 100, 96000.0 },
        { 3551.781f, 2502.4172f, 47, 48000.0 }, // a wide range whose cubic errs most near an end
        { 5500.0f, 5540.0f, 64, 48000.0 },   { 12970.0f, 12940.0f, 128, 48000.0 }, // coefficients across 0.5 and 0.25
    };
    // The fixed seed gives the same 3000 cases on each run, so a failure can be repeated.
    juce::Random random (7);
    for (int k = 0; k < 3000; ++k)
    {
        // Spreads the start evenly in octaves from 20 Hz to 20 kHz. The relative span runs from
        // one millionth to about 0.32, up or down, and so covers nearly constant ramps as well as
        // wide ones.
        const auto from = 20.0f * std::pow (1000.0f, random.nextFloat());
        const auto span = std::pow (10.0f, -6.0f + 5.5f * random.nextFloat()) * (random.nextBool() ? 1.0f : -1.0f);
        cases.push_back ({ from, juce::jlimit (20.0f, 20000.0f, from * (1.0f + span)), 1 + random.nextInt (128),
                           random.nextBool() ? 48000.0 : 44100.0 });
    }

    // Also formed from the ramp's weights "t" and "1 − t" in the coefficients' own pass.
    std::vector<float> values, weights, complements, fromWeights;
    for (const auto wide : { true, false }) // AVX2 where the processor has it, and SSE2
    {
        for (const auto& c : cases)
        {
            values.resize ((size_t) c.length);
            weights.resize ((size_t) c.length);
            complements.resize ((size_t) c.length);
            fromWeights.resize ((size_t) c.length);
            for (int i = 0; i < c.length; ++i)
            {
                // The weight falls to exactly 0 at the last sample, so the piece ends on its
                // target. From 1000 to 1300 over 8 samples, the first weight is 7/8 and the cutoff
                // 1037.5; the last cutoff is 1300.
                const auto t = (float) (c.length - 1 - i) / (float) c.length;
                values[(size_t) i] = t * c.from + (1.0f - t) * c.to;
                weights[(size_t) i] = t;
                complements[(size_t) i] = 1.0f - t;
            }
            // dampingCoefficientsOf replaces the cutoffs with coefficients in place, so a copy is
            // kept for the scalar formula.
            const auto cutoffs = values;
            const auto previous = lyfx::reverb_kernels::allowWideVectors (wide);
            AlgorithmicReverb::dampingCoefficientsOf (values.data(), c.length, c.rate);
            AlgorithmicReverb::rampDampingCoefficients (weights.data(), complements.data(), c.from, c.to, fromWeights.data(), c.length,
                                                        c.rate);
            // Puts the earlier setting back before the checks, because a failing ASSERT leaves the
            // test at once and would otherwise carry the change into later tests.
            lyfx::reverb_kernels::allowWideVectors (previous);
            for (int i = 0; i < c.length; ++i)
            {
                // The reference works on one cutoff at a time. Both results must equal it exactly,
                // so the weighted form also has to arrive at the same rounded cutoffs as the loop
                // above.
                const auto expected = lyfx::reverb_math::onePoleCoefficient (cutoffs[(size_t) i], c.rate);
                ASSERT_EQ (values[(size_t) i], expected) << c.from << " to " << c.to << " over " << c.length << " at " << c.rate
                                                         << ", sample " << i << (wide ? ", wide" : "");
                ASSERT_EQ (fromWeights[(size_t) i], expected) << c.from << " to " << c.to << " over " << c.length << " at "
                                                              << c.rate << ", sample " << i << (wide ? ", wide" : "") << ", weights";
            }
        }
    }
}
