// The block processing against the per-sample code: every shipped algorithm, the test
// networks and random networks, steady and with ramps, at several rates and block sizes, give
// the same output; and the kernels that compute differently (the sine, the reads) agree with
// the per-sample expressions.

#include <gtest/gtest.h>

#include "ReverbScenarios.h"
#include "dsp/effects/EffectTestSupport.h"
#include "dsp/effects/IIRCascade.h"
#include "reverb/modules/ReverbKernels.h"
#include "reverb/modules/ReverbMath.h"

#include <cstring>

using lyfx::AlgorithmicReverb;
using reverb_test::Automation;
using reverb_test::Scenario;

namespace
{
/** The first sample where two renderings differ, or -1. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;
    return -1;
}

/** Renders a scenario sample by sample and block by block. */
struct BothRenderings
{
    explicit BothRenderings (const Scenario& scenario)
        : perSample (reverb_test::render (scenario, [] (AlgorithmicReverb& r) { r.setBlockProcessing (false); })),
          blocks (reverb_test::render (scenario, [] (AlgorithmicReverb& r) { r.setBlockProcessing (true); }))
    {
    }

    /** The first sample where they differ, or -1. */
    int firstDifference() const { return ::firstDifference (perSample, blocks); }

    juce::AudioBuffer<float> perSample, blocks;
};

/** Scenarios that move through every way of processing: steady, user parameters and node
    fields moving (ramps, feedback and feed-forward through 0), several rates and block sizes,
    blocks longer than the prepared size, a mute in the middle. */
std::vector<Scenario> scenariosFor (const juce::File& network)
{
    return {
        { "steady 48k/64", network, 48000.0, 64, { 64 }, 0.3 },
        { "user parameters 44.1k/512", network, 44100.0, 512, { 512, 100, 1024 }, 0.3, Automation::userParameters },
        { "user parameters 48k/64", network, 48000.0, 64, { 64, 64, 23 }, 0.3, Automation::userParameters },
        { "node fields 96k/128", network, 96000.0, 128, { 128, 17, 128 }, 0.2, Automation::nodeFields, 5.0f },
        { "node fields 48k/256, resolution 4", network, 48000.0, 256, { 256, 61 }, 0.3, Automation::nodeFields, 3.0f, 4, 9 },
    };
}

juce::Array<juce::File> networksUnderTest()
{
    auto files = juce::File (HALVANE_ALGORITHM_FOLDER).findChildFiles (juce::File::findFiles, false, "*.xml");
    files.addArray (juce::File (HALVANE_REVERB_TEST_DATA).findChildFiles (juce::File::findFiles, false, "*.xml"));
    files.sort();
    return files;
}

//==============================================================================
/** Random descriptions: Groups, Delay and Filter nodes and nodes of unknown type, every option,
    delays from 0 to 60 ms, loops long and short, gains small enough to stay finite mostly. */
class RandomNetwork
{
public:
    explicit RandomNetwork (int seed) : random (seed) {}

    juce::String description()
    {
        juce::String xml = "<Algorithm>";
        group (0, xml);
        return xml + "</Algorithm>";
    }

private:
    float between (float low, float high) { return low + (high - low) * random.nextFloat(); }
    bool chance (float p) { return random.nextFloat() < p; }

    void value (juce::String& xml, const char* name, float v)
    {
        xml << "<Value name=\"" << name << "\" value=\"" << juce::String (v, 5) << "\"/>";
    }

    void common (juce::String& xml, bool isGroup)
    {
        static const char* dampings[] = { "Off", "DampingLPF", "DampingHPF" };
        xml << " filterType=\"" << dampings[random.nextInt (3)] << "\"" << (chance (0.3f) ? " outputPostLPF=\"1\"" : "")
            << (chance (0.3f) ? " feedforwardPostFeedback=\"0\"" : "") << (chance (0.08f) ? " enable=\"0\"" : "") << ">";
        value (xml, "lpfCutoff", between (100.0f, 15000.0f));
        // A Group keeps gains of exactly 1 (the defaults) now and then.
        if (! isGroup || ! chance (0.4f))
        {
            value (xml, "outputGain", between (-0.8f, 0.8f));
            value (xml, "inputGain", between (0.2f, 1.0f));
        }
        if (chance (0.5f))
            value (xml, "preFeedbackGain", between (0.3f, 1.0f));
        if (chance (0.4f))
            value (xml, "feedforwardGain", between (-0.5f, 0.5f));
        if (chance (isGroup ? 0.5f : 0.6f))
            value (xml, "feedbackGain", between (-0.45f, 0.45f));
        if (isGroup && chance (0.5f))
            value (xml, "feedbackWidth", between (0.0f, 2.0f));
    }

    void delay (juce::String& xml)
    {
        static const char* channels[] = { "Left", "Mid", "Right", "5" };
        static const char* shapes[] = { "Off", "Sine", "RandomLinear", "3" };
        xml << "<Node type=\"Delay\" delayChannel=\"" << channels[chance (0.05f) ? 3 : random.nextInt (3)] << "\" lfoShape=\""
            << shapes[chance (0.05f) ? 3 : random.nextInt (3)] << "\"" << (chance (0.3f) ? " delayLengthRoundToSample=\"0\"" : "");
        common (xml, false);
        value (xml, "delayLengthMS", chance (0.2f) ? between (0.0f, 2.0f) : between (2.0f, 60.0f));
        value (xml, "lfoDepthMS", chance (0.3f) ? 0.0f : between (0.1f, 8.0f));
        value (xml, "lfoPeriodMS", chance (0.1f) ? between (1.0f, 5.0f) : between (50.0f, 2000.0f));
        xml << "</Node>";
    }

    void filter (juce::String& xml)
    {
        xml << "<Node type=\"Filter\" filterNodeType=\"" << random.nextInt (7) << "\"";
        common (xml, false);
        value (xml, "filterNodeCutoff", between (100.0f, 8000.0f));
        value (xml, "filterNodeGain", between (-6.0f, 6.0f));
        xml << "</Node>";
    }

    void group (int depth, juce::String& xml)
    {
        xml << "<Node type=\"Group\" routing=\"" << (chance (0.5f) ? "Series" : "Parallel") << "\"";
        common (xml, true);
        const auto children = 1 + random.nextInt (depth == 0 ? 5 : 4);
        for (int c = 0; c < children; ++c)
        {
            const auto kind = random.nextFloat();
            if (kind < 0.2f && depth < 3)
                group (depth + 1, xml);
            else if (kind < 0.3f)
                filter (xml);
            else if (kind < 0.33f)
                xml << "<Node type=\"9\"/>";
            else
                delay (xml);
        }
        xml << "</Node>";
    }

    juce::Random random;
};

/** Runs `body` with the 256-bit kernels (where the processor has them) and with the SSE2 ones. */
template <typename Body>
void forBothVectorWidths (Body&& body)
{
    for (const auto wide : { true, false })
    {
        SCOPED_TRACE (wide ? "256-bit kernels" : "SSE2 kernels");
        const auto before = lyfx::reverb_kernels::allowWideVectors (wide);
        body();
        lyfx::reverb_kernels::allowWideVectors (before);
    }
}
} // namespace

TEST (AlgorithmicReverbBlocks, EveryShippedAndTestNetworkGivesThePerSampleOutput)
{
    forBothVectorWidths ([&]
    {
        const auto networks = networksUnderTest();
        ASSERT_GE (networks.size(), 4);
        for (const auto& network : networks)
        {
            for (const auto& scenario : scenariosFor (network))
            {
                const BothRenderings both (scenario);
                ASSERT_GT (both.perSample.getMagnitude (0, both.perSample.getNumSamples()), 0.0f) << network.getFileName();
                EXPECT_EQ (both.firstDifference(), -1) << network.getFileName() << ", " << scenario.name << ": relative difference "
                                                       << reverb_test::relativeDifference (both.perSample, both.blocks);
            }
        }
    });
}

TEST (AlgorithmicReverbBlocks, RandomNetworksGiveThePerSampleOutput)
{
    forBothVectorWidths ([&]
    {
        const auto folder = juce::File::createTempFile ("networks");
        ASSERT_TRUE (folder.createDirectory());
        int finite = 0;
        for (int seed = 1; seed <= 40; ++seed)
        {
            const auto file = folder.getChildFile ("random" + juce::String (seed) + ".xml");
            ASSERT_TRUE (file.replaceWithText (RandomNetwork (seed).description()));
            auto scenario = scenariosFor (file)[(size_t) (seed % 4)];
            scenario.seconds = 0.15;

            const BothRenderings both (scenario);
            if (! effects_test::allFiniteAndBelow (both.perSample, 1.0e6f))
                continue;
            ++finite;
            EXPECT_EQ (both.firstDifference(), -1) << "seed " << seed << ", " << scenario.name << ": relative difference "
                                                   << reverb_test::relativeDifference (both.perSample, both.blocks);
        }
        folder.deleteRecursively();
        EXPECT_GE (finite, 30) << "most random networks stay finite";
    });
}

TEST (AlgorithmicReverbBlocks, GroupsWithGainsOfOneLeaveWhatThePerSampleCodeLeaves)
{
    // While ramps run, a Group's passes with gains of exactly 1 are left out. What the
    // per-sample code leaves must stay: a Group's damping state and last output (read once its
    // feedback leaves 0; its sibling adds into the buffer after it), and the chunk's subnormal
    // input, which a product with 1 flushes. The last node is disabled: a ramp on it keeps the
    // root in its program.
    const char* looping = R"(<Algorithm><Node type="Group" routing="Series"><Node type="Group" routing="Parallel">
        <Node type="Group" routing="Series" filterType="%s">%s<Node type="Delay" delayChannel="Left">
          <Value name="delayLengthMS" value="3"/><Value name="lpfCutoff" value="3000"/></Node></Node>
        <Node type="Delay" delayChannel="Right"><Value name="delayLengthMS" value="4"/></Node>
      </Node><Node type="Delay" enable="0"/></Node></Algorithm>)";
    const char* passing = R"(<Algorithm><Node type="Group" routing="Series"><Node type="9"/><Node type="Delay" enable="0"/></Node></Algorithm>)";
    // The root passes its closing filter's output on as its own and damps it at the chunk's end.
    const char* closingFilter = R"(<Algorithm><Node type="Group" routing="Series"><Node type="Group" routing="Parallel">
        <Node type="Delay" delayChannel="Left"><Value name="delayLengthMS" value="3"/></Node>
        <Node type="Delay" delayChannel="Right"><Value name="delayLengthMS" value="4"/></Node></Node>
      <Node type="Filter" filterNodeType="Low Shelf"><Value name="filterNodeCutoff" value="250"/><Value name="filterNodeGain" value="-6"/></Node>
      <Node type="Delay" enable="0"/></Node></Algorithm>)";
    struct Case
    {
        const char* name;
        juce::String network;
        float level;
        int startsLooping = 2; // the Group whose feedback leaves 0 after 40 blocks
    };
    const Case cases[] = {
        { "low-pass Group starts looping", juce::String::formatted (looping, "DampingLPF", ""), 0.5f },
        { "high-pass Group starts looping", juce::String::formatted (looping, "DampingHPF", ""), 0.5f },
        { "undamped Group starts looping", juce::String::formatted (looping, "Off", ""), 0.5f },
        { "low-pass Group with an output gain starts looping", juce::String::formatted (looping, "DampingLPF", "<Value name=\"outputGain\" value=\"0.5\"/>"), 0.5f },
        { "subnormal input passed on", passing, 1.0e-40f },
        { "root after its closing filter starts looping", closingFilter, 0.5f, 0 },
    };

    forBothVectorWidths ([&]
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            auto input = effects_test::noise (4096, 3);
            input.applyGain (c.level);
            const auto description = juce::parseXML (c.network);
            ASSERT_NE (description, nullptr);
            juce::AudioBuffer<float> outputs[2];
            for (const auto blocks : { false, true })
            {
                AlgorithmicReverb reverb;
                reverb.setRandomSeed (5);
                reverb.prepareToPlay (48000.0, 64);
                reverb.loadConfig (*description);
                reverb.setBlockProcessing (blocks);
                const auto spare = reverb.getNumNodes() - 1;
                outputs[blocks ? 1 : 0] = effects_test::runInBlocks (reverb, input, 64, [&] (int start)
                {
                    const auto block = start / 64;
                    reverb.setNodeParameter (spare, AlgorithmicReverb::NodeField::inputGain, block % 2 == 0 ? 0.25f : 0.75f);
                    if (block == 40 && reverb.getNumNodes() > 3)
                        reverb.setNodeParameter (c.startsLooping, AlgorithmicReverb::NodeField::feedbackGain, 0.5f);
                });
            }
            EXPECT_EQ (firstDifference (outputs[0], outputs[1]), -1);
        }
    });
}

//==============================================================================
TEST (ReverbKernels, TheSineStaysWithinItsBracketOfStdSin)
{
    // Every 61st float of 0…2π here; the whole range was checked the same way once.
    uint32_t first = 0, last = 0;
    const auto end = lyfx::reverb_kernels::lfoAngle (1.0f);
    std::memcpy (&last, &end, 4);
    for (auto bits = first; bits <= last; bits += 61)
    {
        float x;
        std::memcpy (&x, &bits, 4);
        const auto reference = std::sin (x), near = lyfx::reverb_kernels::sineNear (x);
        uint32_t a, b;
        const auto ra = std::abs (reference), nb = std::abs (near);
        std::memcpy (&a, &ra, 4);
        std::memcpy (&b, &nb, 4);
        ASSERT_TRUE ((reference < 0) == (near < 0) || reference == 0.0f) << x;
        ASSERT_LE (std::abs ((int64_t) a - (int64_t) b), lyfx::reverb_kernels::sineBracketUlps) << x;

        // The tighter bracket of the 256-bit vectors: at most two neighbouring floats.
        float low = 0.0f, high = 0.0f;
        if (lyfx::reverb_kernels::sineBounds (x, low, high))
        {
            ASSERT_TRUE (low <= reference && reference <= high) << x;
            ASSERT_TRUE (high == low || high == std::nextafter (low, 2.0f)) << x;
        }
    }
}

TEST (ReverbKernels, TheSineNearABaseStaysWithinItsBracketOfStdSin)
{
    // Runs of LFO angles take the sine from a base near them (the base of the run's middle):
    // 3000 angles across the reach of each of 400 bases spread over 0…2π and of the ends and
    // quarters, each with its neighbouring floats. (Every float within reach of every table
    // base was checked the same way once.)
    const auto end = lyfx::reverb_kernels::lfoAngle (1.0f);
    std::vector<float> bases { 0.0f, 1.0e-6f, 1.5707964f, 3.1415925f, 3.1415927f, 4.712389f, end };
    for (int i = 0; i <= 400; ++i)
        bases.push_back (end * (float) i / 400.0f);

    int checked = 0;
    for (const auto base : bases)
        for (int k = 0; k <= 3000; ++k)
        {
            auto x = base + (float) (k - 1500) / 1500.0f / 32.0f;
            x = std::nextafter (std::nextafter (x, -1.0f), -1.0f);
            for (int n = 0; n < 5; ++n, x = std::nextafter (x, 8.0f))
            {
                float low = 0.0f, high = 0.0f;
                if (! lyfx::reverb_kernels::sineBoundsNear (x, base, low, high))
                    continue;
                const auto reference = std::sin (x);
                ASSERT_TRUE (low <= reference && reference <= high) << x << " near " << base;
                ++checked;
            }
        }
    if (lyfx::reverb_kernels::usesWideVectors())
    {
        EXPECT_GT (checked, 5000000);
    }
}

TEST (ReverbKernels, LfoDelaysAndReadsEqualThePerSampleExpressions)
{
    forBothVectorWidths ([&]
    {
        juce::Random random (3);
        constexpr int n = 257;
        std::vector<float> phase (n), delays (n), ring (4800), out (n);
        for (auto& r : ring)
            r = random.nextFloat() - 0.5f;

        // Random phases, and the phases of LFOs (which the wide kernels compute near a base per
        // run): a slow one, one through a wrap, one too fast for the base (under 134 ms), with
        // delays that every float of the sine can move; one from phase 0 (a whole delay, then
        // fractions of the same whole part), one with a phase that leaves its run's reach.
        struct Case { float ds, depth, increment = 0.0f, start = -1.0f; int jump = -1; };
        for (const auto c : { Case { 1433.0f, 4.0f }, Case { 12.25f, 0.3f }, Case { 300.5f, 250.0f }, Case { 4.0f, 1.0f },
                              Case { 12.25f, 8.0f, 1.0f / 18240.0f }, Case { 12.25f, 8.0f, 1.0f / 18240.0f, 0.99f },
                              Case { 20.5f, 16.0f, 1.0f / 2400.0f }, Case { 100.0f, 8.0f, 1.0f / 18240.0f, 0.0f },
                              Case { 1433.0f, 4.0f, 1.0f / 18240.0f, 0.3f, 77 } })
        {
            auto lfo = c.start >= 0.0f ? c.start : random.nextFloat();
            for (auto& p : phase)
            {
                p = c.increment > 0.0f ? lfo : random.nextFloat();
                lfo += c.increment;
                lfo -= lfo > 1.0f ? 1.0f : 0.0f;
            }
            if (c.jump >= 0)
                phase[(size_t) c.jump] += 0.25f;
            if (c.increment == 0.0f)
            {
                phase[5] = 0.0f;
                phase[6] = 1.0f;
                phase[7] = 1.5f; // beyond one: std::sin's own delay
            }
            lyfx::reverb_kernels::sineLfoDelays (phase.data(), &c.ds, 0, &c.depth, 0, delays.data(), n, 4799.0f);
            for (int i = 0; i < n; ++i)
            {
                auto expected = c.ds;
                expected += std::sin (lyfx::reverb_kernels::lfoAngle (phase[i])) * c.depth;
                ASSERT_EQ (delays[i], juce::jlimit (3.0f, 4799.0f, expected)) << i;
            }

            // Reads at those delays from every write position near the ring's end and start.
            for (const auto position : { 0, 3, 4700, 4795, 4799 })
            {
                lyfx::reverb_kernels::readModulated (ring.data(), 4800, position, delays.data(), out.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    const auto delay = delays[i];
                    const auto whole = std::floor (delay);
                    const auto fraction = delay - whole;
                    auto wrap = [] (int k) { return (k % 4800 + 4800) % 4800; };
                    const auto index = wrap (position + i - 1 - (int) whole);
                    const auto expected = fraction <= FLT_MIN ? ring[(size_t) index]
                                                              : lyfx::reverb_math::lagrange4 (ring[(size_t) wrap (index - 1)], ring[(size_t) index],
                                                                                              ring[(size_t) wrap (index + 1)], ring[(size_t) wrap (index + 2)], 1.0f - fraction);
                    ASSERT_EQ (out[(size_t) i], expected) << position << " " << i;
                }

                // Scaled as the damping's input, from the delays or in one pass with them.
                std::vector<float> read (n), damped (n);
                // (A gain of 1 and no damping leave their products out.)
                for (const auto fused : { false, true })
                    for (const auto& [damps, pre] : { std::pair { true, 0.7f }, { false, 0.7f }, { true, 1.0f }, { false, 1.0f } })
                    {
                        if (fused)
                            lyfx::reverb_kernels::sineLfoReads (phase.data(), c.ds, c.depth, 4799.0f, ring.data(), 4800, position, pre, 0.3f,
                                                                damps, read.data(), damped.data(), n);
                        else
                            lyfx::reverb_kernels::readModulatedScaled (ring.data(), 4800, position, delays.data(), pre, 0.3f, damps, read.data(),
                                                                       damped.data(), n);
                        for (int i = 0; i < n; ++i)
                        {
                            ASSERT_EQ (read[(size_t) i], out[(size_t) i] * pre) << position << " " << i;
                            ASSERT_EQ (damped[(size_t) i], damps ? 0.3f * read[(size_t) i] : read[(size_t) i]) << position << " " << i;
                        }
                    }

                // A random LFO between two targets, its delays computed in the read's pass.
                std::vector<float> linear (n), expectedRead (n), expectedDamped (n);
                for (int i = 0; i < n; ++i)
                    linear[(size_t) i] = juce::jlimit (3.0f, 4799.0f, c.ds + ((1.0f - phase[(size_t) i]) * -0.4f + phase[(size_t) i] * 0.9f) * c.depth);
                lyfx::reverb_kernels::readModulatedScaled (ring.data(), 4800, position, linear.data(), 0.7f, 0.3f, true, expectedRead.data(),
                                                           expectedDamped.data(), n);
                lyfx::reverb_kernels::linearLfoReads (phase.data(), c.ds, c.depth, -0.4f, 0.9f, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f,
                                                      true, read.data(), damped.data(), n);
                ASSERT_EQ (read, expectedRead) << position;
                ASSERT_EQ (damped, expectedDamped) << position;
            }
        }

        // Every delay at the longest, read from the ring's first positions: the interpolation's
        // points start right at the ring's start (and never before it).
        std::fill (delays.begin(), delays.end(), 4799.0f);
        for (const auto position : { 0, 1, 2 })
        {
            lyfx::reverb_kernels::readModulated (ring.data(), 4800, position, delays.data(), out.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (out[(size_t) i], ring[(size_t) ((position + i) % 4800)]) << position << " " << i;
        }
    });
}

TEST (ReverbKernels, ReadsNextToWholeSamplesEqualThePerSampleInterpolation)
{
    // Fractions a float away from a whole sample, where the interpolation's products are
    // smallest: each whole part alone (contiguous reads, and a random LFO of depth 0, whose run
    // is read from one place), and mixed within every eight (gathered reads); then a random
    // LFO's run across a whole sample, one of its delays exactly on it.
    forBothVectorWidths ([&]
    {
        juce::Random random (11);
        constexpr int n = 64;
        std::vector<float> ring (4800), delays (n), out (n), phase (n, 0.5f), read (n), damped (n);
        for (auto& r : ring)
            r = random.nextFloat() - 0.5f;
        auto expectedAt = [&] (int position, int i)
        {
            const auto delay = delays[(size_t) i];
            const auto whole = std::floor (delay);
            const auto fraction = delay - whole;
            auto wrap = [] (int k) { return (k % 4800 + 4800) % 4800; };
            const auto index = wrap (position + i - 1 - (int) whole);
            return lyfx::reverb_math::lagrange4 (ring[(size_t) wrap (index - 1)], ring[(size_t) index], ring[(size_t) wrap (index + 1)],
                                                 ring[(size_t) wrap (index + 2)], 1.0f - fraction);
        };

        for (const auto whole : { 3.0f, 1433.0f, 4797.0f })
        {
            const auto above = std::nextafter (whole, 5000.0f), below = std::nextafter (whole + 1.0f, 0.0f);
            for (const auto mixed : { false, true })
                for (const auto delay : { above, below })
                {
                    for (int i = 0; i < n; ++i)
                        delays[(size_t) i] = mixed ? (i % 3 == 0 ? above : std::nextafter (whole + 1.0f, 5000.0f)) : delay;
                    const auto position = 100;
                    lyfx::reverb_kernels::readModulated (ring.data(), 4800, position, delays.data(), out.data(), n);
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (out[(size_t) i], expectedAt (position, i)) << whole << " " << mixed << " " << i;
                    if (mixed)
                        continue;
                    lyfx::reverb_kernels::linearLfoReads (phase.data(), delay, 0.0f, -0.4f, 0.9f, 4799.0f, ring.data(), 4800, position, 1.0f, 0.3f,
                                                          true, read.data(), damped.data(), n);
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_EQ (read[(size_t) i], expectedAt (position, i)) << whole << " " << i;
                        ASSERT_EQ (damped[(size_t) i], 0.3f * read[(size_t) i]) << whole << " " << i;
                    }
                }
        }

        // D = 1433 + (phase − 0.5) rises from 1432.75 to 1433.24, exactly 1433 at phase 0.5.
        std::vector<float> across (n);
        for (int i = 0; i < n; ++i)
            across[(size_t) i] = 0.25f + (float) i / 128.0f;
        for (const auto position : { 100, 3000 })
        {
            lyfx::reverb_kernels::linearLfoReads (across.data(), 1433.0f, 1.0f, -0.5f, 0.5f, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f, true,
                                                  read.data(), damped.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const auto p = across[(size_t) i];
                delays[(size_t) i] = 1433.0f + ((1.0f - p) * -0.5f + p * 0.5f) * 1.0f;
                const auto value = delays[(size_t) i] == 1433.0f ? ring[(size_t) (position + i - 1 - 1433 + 4800) % 4800] : expectedAt (position, i);
                ASSERT_EQ (read[(size_t) i], value * 0.7f) << position << " " << i;
                ASSERT_EQ (damped[(size_t) i], 0.3f * read[(size_t) i]) << position << " " << i;
            }
        }
    });
}

TEST (ReverbKernels, LfoReadsWithStepPhasesEqualReadsOfTheFilledPhases)
{
    if (! lyfx::reverb_kernels::usesWideVectors())
        GTEST_SKIP() << "no 256-bit vectors";
    juce::Random random (5);
    std::vector<float> ring (4800);
    for (auto& r : ring)
        r = random.nextFloat() - 0.5f;

    // Runs inside one binade: slow and fast LFOs (the fast one leaves a base's reach), a run
    // near the binade's top, one near 0 (no base), one whose delays need holding, two runs of 64.
    struct Case { float start, step, ds, depth; int n; };
    for (const auto c : { Case { 0.3f, 0x1p-15f, 1433.0f, 4.0f, 64 }, Case { 0.51f, 0x1p-9f, 300.5f, 250.0f, 64 },
                          Case { 0.99f, 0x1p-14f, 12.25f, 8.0f, 128 }, Case { 0.001f, 0x1p-24f, 100.0f, 8.0f, 64 },
                          Case { 0.7f, 0x1p-13f, 4.0f, 3.0f, 64 }, Case { 0.27f, 0x1p-16f, 4790.0f, 30.0f, 128 } })
    {
        std::vector<float> phase ((size_t) c.n);
        for (int k = 0; k < c.n; ++k)
            phase[(size_t) k] = c.start + (float) (k + 1) * c.step;
        for (const auto position : { 0, 3, 4700, 4799 })
            for (const auto damps : { true, false })
            {
                std::vector<float> read ((size_t) c.n), damped ((size_t) c.n), expectedRead ((size_t) c.n), expectedDamped ((size_t) c.n);
                lyfx::reverb_kernels::sineLfoReadsWide (phase.data(), c.ds, c.depth, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f, damps,
                                                        expectedRead.data(), expectedDamped.data(), c.n);
                lyfx::reverb_kernels::sineLfoStepReadsWide (c.start, c.step, c.ds, c.depth, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f, damps,
                                                            read.data(), damped.data(), c.n);
                ASSERT_EQ (read, expectedRead) << c.start << " " << position;
                ASSERT_EQ (damped, expectedDamped) << c.start << " " << position;

                // A kept table angle changes no read: none, the one a run keeps, its neighbours,
                // the table's ends and indices outside it.
                int kept = 0;
                lyfx::reverb_kernels::sineLfoStepReadsWide (c.start, c.step, c.ds, c.depth, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f, damps,
                                                            read.data(), damped.data(), c.n, &kept);
                ASSERT_EQ (read, expectedRead) << c.start << " " << position;
                for (const auto hint : { kept - 2, kept - 1, kept, kept + 1, kept + 2, 0, 3, 256, 257, -1, 1 << 20 })
                {
                    auto held = hint;
                    lyfx::reverb_kernels::sineLfoStepReadsWide (c.start, c.step, c.ds, c.depth, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f,
                                                                damps, read.data(), damped.data(), c.n, &held);
                    ASSERT_EQ (read, expectedRead) << c.start << " " << position << " " << hint;
                    ASSERT_EQ (damped, expectedDamped) << c.start << " " << position << " " << hint;
                }

                // Without the undamped reads, the same damped ones.
                std::fill (damped.begin(), damped.end(), 0.0f);
                lyfx::reverb_kernels::sineLfoStepReadsWide (c.start, c.step, c.ds, c.depth, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f, damps,
                                                            nullptr, damped.data(), c.n, &kept);
                ASSERT_EQ (damped, expectedDamped) << c.start << " " << position;

                lyfx::reverb_kernels::linearLfoReadsWide (phase.data(), c.ds, c.depth, -0.4f, 0.9f, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f,
                                                          damps, expectedRead.data(), expectedDamped.data(), c.n);
                lyfx::reverb_kernels::linearLfoStepReadsWide (c.start, c.step, c.ds, c.depth, -0.4f, 0.9f, 4799.0f, ring.data(), 4800, position, 0.7f,
                                                              0.3f, damps, read.data(), damped.data(), c.n);
                ASSERT_EQ (read, expectedRead) << c.start << " " << position;
                ASSERT_EQ (damped, expectedDamped) << c.start << " " << position;
                std::fill (damped.begin(), damped.end(), 0.0f);
                lyfx::reverb_kernels::linearLfoStepReadsWide (c.start, c.step, c.ds, c.depth, -0.4f, 0.9f, 4799.0f, ring.data(), 4800, position, 0.7f,
                                                              0.3f, damps, nullptr, damped.data(), c.n);
                ASSERT_EQ (damped, expectedDamped) << c.start << " " << position;
            }
    }

    // An LFO run after run inside one binade, as the block processing reads it (the angle a run
    // keeps is the next one's first try): slow and fast, from angles before the first table
    // angle, up to the sine's top and on from it, and up to the turn's end.
    struct Lfo { float start, step, ds, depth; int runs; };
    for (const auto c : { Lfo { 0.5f, 0x1p-16f, 1433.0f, 4.0f, 120 }, Lfo { 0.5f, 0x1p-12f, 149.0f, 8.0f, 30 },
                          Lfo { 0.0078125f, 0x1p-20f, 300.5f, 12.0f, 100 }, Lfo { 0.125f, 0x1p-14f, 8171.0f, 14.0f, 30 },
                          Lfo { 0.25f, 0x1p-14f, 163.0f, 8.0f, 30 }, Lfo { 0.9375f, 0x1p-17f, 4320.0f, 12.0f, 120 } })
    {
        int kept = 0;
        constexpr int n = 64;
        std::vector<float> phase (n), read (n), damped (n), expectedRead (n), expectedDamped (n);
        for (int run = 0; run < c.runs; ++run)
        {
            const auto start = c.start + (float) (run * n) * c.step;
            for (int k = 0; k < n; ++k)
                phase[(size_t) k] = start + (float) (k + 1) * c.step;
            const auto position = (run * n) % 4800;
            lyfx::reverb_kernels::sineLfoReadsWide (phase.data(), c.ds, c.depth, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f, true,
                                                    expectedRead.data(), expectedDamped.data(), n);
            lyfx::reverb_kernels::sineLfoStepReadsWide (start, c.step, c.ds, c.depth, 4799.0f, ring.data(), 4800, position, 0.7f, 0.3f, true,
                                                        read.data(), damped.data(), n, &kept);
            ASSERT_EQ (read, expectedRead) << c.start << " " << run;
            ASSERT_EQ (damped, expectedDamped) << c.start << " " << run;
        }
    }
}

TEST (ReverbKernels, DampingCoefficientsEqualTheScalarFunction)
{
    forBothVectorWidths ([&]
    {
        // The polynomial cosine against std::cos on 0…π (its bound leaves room for std::cos's own
        // unit in the last place), then the coefficients, bit for bit, over every cutoff a ramp can
        // pass through: a sweep from 0 Hz to beyond half the rate, and the cases the kernel leaves
        // to the scalar function.
        for (int k = 0; k <= 1000000; ++k)
        {
            const auto x = 3.141592653589793 * k / 1000000.0;
            ASSERT_LE (std::abs (lyfx::reverb_kernels::cosineNear (x) - std::cos (x)), lyfx::reverb_kernels::cosineError - 2.3e-16) << x;
        }

        for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            std::vector<float> cutoffs;
            for (auto f = 0.0f; f < 0.6f * (float) rate; f = f * 1.0003f + 0.37f)
                cutoffs.push_back (f);
            for (auto special : { -1.0f, std::numeric_limits<float>::infinity(), 1.0e-30f, 0.5f * (float) rate })
                cutoffs.push_back (special);

            auto coefficients = cutoffs;
            lyfx::reverb_kernels::onePoleCoefficients (coefficients.data(), (int) coefficients.size(), rate);
            for (size_t i = 0; i < cutoffs.size(); ++i)
            {
                const auto expected = lyfx::reverb_math::onePoleCoefficient (cutoffs[i], rate);
                ASSERT_TRUE (coefficients[i] == expected || (std::isnan (expected) && std::isnan (coefficients[i])))
                    << cutoffs[i] << " Hz at " << rate;
            }
        }
    });
}

TEST (ReverbKernels, DampingChainsEqualTheScalarRecurrence)
{
    // Any number of chains, some with per-sample coefficients, some scaling their input, some
    // keeping only their final state, over lengths around the vector widths: s[i] = t[i] + a ×
    // s[i − 1] in float, from each chain's state, t[i] being (1 − a[i]) × input[i] for a chain
    // that scales its input. A plan of the same chains gives the same floats, also where all are
    // of one kind (the plan then runs its batches two at a time, a partial one filled up).
    forBothVectorWidths ([]
    {
        juce::Random random (5);
        for (const auto oneKind : { false, true })
            for (const auto numChains : { 1, 3, 4, 7, 8, 9, 14, 16, 17, 26, 40, 64 })
                for (const auto n : { 1, 7, 8, 9, 33, 64, 130 })
                {
                    const auto kindPerSample = random.nextBool(), kindFinalOnly = random.nextBool();
                    std::vector<std::vector<float>> t ((size_t) numChains), a ((size_t) numChains), s ((size_t) numChains);
                    std::vector<float> states ((size_t) numChains), expectedStates ((size_t) numChains);
                    std::vector<lyfx::reverb_kernels::Chain> chains ((size_t) numChains);
                    for (size_t c = 0; c < (size_t) numChains; ++c)
                    {
                        t[c].resize ((size_t) n);
                        a[c].resize ((size_t) n);
                        s[c].resize ((size_t) n);
                        for (int i = 0; i < n; ++i)
                        {
                            t[c][(size_t) i] = random.nextFloat() - 0.5f;
                            a[c][(size_t) i] = random.nextFloat();
                        }
                        states[c] = expectedStates[c] = random.nextFloat();
                        const auto scales = random.nextBool();
                        const auto perSample = oneKind ? kindPerSample : random.nextBool();
                        const auto finalOnly = oneKind ? kindFinalOnly : random.nextInt (4) == 0;
                        chains[c] = { t[c].data(), perSample ? a[c].data() : nullptr, a[c][0], finalOnly ? nullptr : s[c].data(), &states[c], scales };
                    }

                    // A plan made once replays runChains: run it on copies of the states, twice with
                    // other coefficients in between, and compare with runChains on the second run.
                    auto plannedStates = states;
                    std::vector<std::vector<float>> plannedS = s;
                    auto planned = chains;
                    for (size_t c = 0; c < (size_t) numChains; ++c)
                    {
                        planned[c].state = &plannedStates[c];
                        planned[c].s = chains[c].s != nullptr ? plannedS[c].data() : nullptr;
                    }
                    lyfx::reverb_kernels::ChainPlan plan;
                    plan.reserve (numChains);
                    for (auto& chain : planned)
                        chain.a = 0.5f * chain.a;
                    plan.run (planned.data(), numChains, n, true);
                    plannedStates = states;
                    for (size_t c = 0; c < (size_t) numChains; ++c)
                        planned[c].a = chains[c].a;
                    plan.run (planned.data(), numChains, n, false);

                    lyfx::reverb_kernels::runChains (chains.data(), numChains, n);
                    for (size_t c = 0; c < (size_t) numChains; ++c)
                    {
                        ASSERT_EQ (plannedStates[c], states[c]) << "planned, " << numChains << " chains, " << n << " samples, chain " << c;
                        ASSERT_EQ (plannedS[c], s[c]) << "planned, " << numChains << " chains, " << n << " samples, chain " << c;
                        auto state = expectedStates[c];
                        for (int i = 0; i < n; ++i)
                        {
                            const auto coefficient = chains[c].aLane != nullptr ? a[c][(size_t) i] : a[c][0];
                            const auto input = chains[c].scaleInput ? (1.0f - coefficient) * t[c][(size_t) i] : t[c][(size_t) i];
                            state = input + coefficient * state;
                            if (chains[c].s != nullptr)
                            {
                                ASSERT_EQ (s[c][(size_t) i], state) << numChains << " chains, " << n << " samples, chain " << c << ", sample " << i;
                            }
                        }
                        ASSERT_EQ (states[c], state);
                    }
                }
    });
}

TEST (ReverbKernels, ChainsBesideFilteredFramesEqualTheFilterAndTheChainsApart)
{
    // A plan's chains run beside a cascade's frames and a Group's damping of them give the
    // floats, final states and filter states of the cascade's own loop, the scalar damping and
    // the plan run one after the other: with chains that fill a vector batch and with too few
    // for one (the frames then run alone), over lengths the vectors divide and one they do not,
    // the frames' input and output apart or one buffer.
    forBothVectorWidths ([]
    {
        juce::Random random (9);
        for (const auto numChains : { 2, 5, 8, 12, 16, 21 })
            for (const auto n : { 8, 64, 61, 128 })
                for (const auto inPlace : { false, true })
                {
                    lyfx::IIRDesign design;
                    design.type = lyfx::IIRFilterType::lowShelf;
                    design.sampleRate = 48000.0;
                    design.cutoff = 250.0f + 2000.0f * random.nextFloat();
                    design.slope = 24.0f;
                    design.q = 0.7f;
                    design.gainDecibels = 6.0f;
                    std::vector<lyfx::IIRCascade> cascades (2, lyfx::IIRCascade::design (design));

                    std::vector<std::vector<float>> t ((size_t) numChains), input (2, std::vector<float> ((size_t) n));
                    for (auto& channel : input)
                        for (auto& x : channel)
                            x = random.nextFloat() - 0.5f;
                    std::vector<float> states[2] { std::vector<float> ((size_t) numChains), {} };
                    for (size_t c = 0; c < (size_t) numChains; ++c)
                    {
                        t[c].resize ((size_t) n);
                        for (auto& x : t[c])
                            x = random.nextFloat() - 0.5f;
                        states[0][c] = random.nextFloat();
                    }
                    states[1] = states[0];
                    std::vector<lyfx::reverb_kernels::Chain> chains[2];
                    for (size_t k = 0; k < 2; ++k)
                        for (size_t c = 0; c < (size_t) numChains; ++c)
                            chains[k].push_back ({ t[c].data(), nullptr, 0.1f + 0.8f * (float) c / (float) numChains, nullptr, &states[k][c],
                                                   c % 3 != 0 });
                    for (auto& cascade : cascades)
                    {
                        // States that are not zero, the same in both cascades.
                        std::vector<float> left ((size_t) n), right ((size_t) n);
                        const float* in[2] = { input[0].data(), input[1].data() };
                        float* out[2] = { left.data(), right.data() };
                        cascade.process (in, out, n);
                    }
                    const auto pre = 0.75f, a = 0.3f, gain = 1.5f;
                    float damping[2][2] = { { 0.25f, -0.5f }, { 0.25f, -0.5f } };

                    // Beside (where it can) …
                    std::vector<std::vector<float>> output (2, std::vector<float> ((size_t) n));
                    auto source = inPlace ? &output : &input;
                    if (inPlace)
                        output = input;
                    const lyfx::reverb_kernels::FilteredFrames filtered { &cascades[0], { (*source)[0].data(), (*source)[1].data() },
                                                                          { output[0].data(), output[1].data() }, pre, a, gain,
                                                                          { &damping[0][0], &damping[0][1] } };
                    ASSERT_TRUE (filtered.canRunBeside());
                    lyfx::reverb_kernels::ChainPlan plan;
                    plan.reserve (numChains);
                    plan.runBeside (chains[0].data(), numChains, n, true, filtered);

                    // … and apart.
                    std::vector<std::vector<float>> expected (2, std::vector<float> ((size_t) n));
                    const float* in[2] = { input[0].data(), input[1].data() };
                    float* out[2] = { expected[0].data(), expected[1].data() };
                    cascades[1].process (in, out, n);
                    for (size_t channel = 0; channel < 2; ++channel)
                        for (auto& y : expected[channel])
                        {
                            const auto p = y * pre;
                            damping[1][channel] = (1.0f - a) * p + a * damping[1][channel];
                            y = p * gain;
                        }
                    lyfx::reverb_kernels::runChains (chains[1].data(), numChains, n);

                    const auto where = std::to_string (numChains) + " chains, " + std::to_string (n) + " samples" + (inPlace ? ", in place" : "");
                    EXPECT_EQ (output, expected) << where;
                    EXPECT_EQ (states[0], states[1]) << where;
                    EXPECT_EQ (damping[0][0], damping[1][0]) << where;
                    EXPECT_EQ (damping[0][1], damping[1][1]) << where;
                    EXPECT_EQ (cascades[0].getSection (0).state, cascades[1].getSection (0).state) << where;
                    }
    });
}
