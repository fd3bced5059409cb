// Checks shared by the chorus, phaser, pitch shifter and downsampler: their parameter lists as
// presets address them, bad settings at both ends of every range, and real-time safety.

#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "ParameterExpectations.h"
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Downsampler.h"
#include "dsp/effects/Phaser.h"
#include "dsp/effects/PitchShifter.h"
#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <memory>

namespace
{
using effects_test::expectParameters;
// NaN in a row's centre column makes expectParameters skip the midpoint check. Rows that go on to
// list choices need it as a filler, because the centre comes before the choices in the aggregate.
constexpr float none = effects_test::unchecked;
// The order matters: a choice parameter's plain value is an index into this list, so "Lagrange"
// stands for 2 and "Linear" for 1.
const juce::StringArray interpolations { "Nearest", "Linear", "Lagrange" };

// One row of the table the ModulationNodes tests loop over. It holds a factory instead of an
// instance, so each test case can start from an untouched node and no filter state, delay content
// or LFO phase leaks from one case into the next.
struct Node
{
    const char* name;
    std::function<std::unique_ptr<lyfx::ProcessorWithBypass>()> create;
    // Plain values, not 0 to 1 proportions. The phaser needs its entry because both cutoffs
    // default to 400 Hz, which leaves the LFO nothing to sweep; 200 to 5000 Hz opens the range.
    std::vector<std::pair<const char*, float>> audibleSettings; // settings under which the node clearly works
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Its order is fixed: PresetTextsReadBackAndShowAsStored picks nodes by position, 0 for the
// chorus up to 3 for the downsampler. Append new nodes at the end, or renumber those cases.
const std::vector<Node>& allNodes()
{
    static const std::vector<Node> nodes {
        { "Chorus", [] { return std::make_unique<lyfx::Chorus>(); }, { { "depth", 5.0f } } },
        { "Phaser", [] { return std::make_unique<lyfx::Phaser>(); }, { { "minCutoff", 200.0f }, { "maxCutoff", 5000.0f }, { "feedback", 0.7f }, { "lfoFreq", 5.0f } } },
        { "PitchShifter", [] { return std::make_unique<lyfx::PitchShifter>(); }, { { "shiftCoarse", 5.0f }, { "crossFade", 5.0f } } },
        { "Downsampler", [] { return std::make_unique<lyfx::Downsampler>(); }, { { "upMode", 2.0f }, { "targetSampleRate", 3000.0f } } },
    };
    return nodes;
}

// Takes a proportion from 0 to 1, not a plain value, and informs the parameter's listeners as well
// as storing it, so a node that reacts through listeners sees the change too.
void setNormalised (juce::AudioProcessorParameter& parameter, float proportion)
{
    parameter.setValueNotifyingHost (proportion);
}
} // namespace

TEST (ModulationParameters, Chorus)
{
    lyfx::Chorus chorus;
    // The gain is stored as a linear factor and only displayed in dB. Its ends are 10^(-48/20),
    // about 0.004, and 10^(24/20), about 15.8; the default factor 1 therefore shows as "0.00" and
    // also sits at the middle of the control.
    expectParameters (chorus, {
        { "paramBypass", "Bypass", 0, 1, 0, "", "Off" },
        { "delay", "Delay", 0, 100, 30, "ms", "30.00", 10.0f },
        { "depth", "Depth", 0, 20, 1, "ms", "1.00", 2.0f },
        { "stereoPhase", "Stereo Phase", -180, 180, 45, "degrees", "45.00", 0.0f },
        { "lfoFreq0", "Voice 1 LFO frequency", 0, 10, 0.5f, "Hz", "0.500", 1.0f },
        { "lfoFreq1", "Voice 2 LFO frequency", 0, 10, 1.0f, "Hz", "1.000", 1.0f },
        { "lfoFreq2", "Voice 3 LFO frequency", 0, 10, 1.5f, "Hz", "1.500", 1.0f },
        { "outputGain", "Output Gain", std::pow (10.0f, -2.4f), std::pow (10.0f, 1.2f), 1, "dB", "0.00", 1.0f },
    });
}

TEST (ModulationParameters, Phaser)
{
    lyfx::Phaser phaser;
    // The cutoffs have their geometric mean, about 632 Hz, at the middle of the control, which is
    // what a logarithmic range gives. The row for the stages names no centre, so its midpoint goes
    // unchecked.
    expectParameters (phaser, {
        { "paramBypass", "Bypass", 0, 1, 0, "", "Off" },
        { "lfoFreq", "LFO Frequency", 0, 10, 0.5f, "Hz", "0.500", 1.0f },
        { "minCutoff", "Minimum APF cutoff", 20, 20000, 400, "Hz", "400", std::sqrt (20.0f * 20000.0f) },
        { "maxCutoff", "Maximum APF cutoff", 20, 20000, 400, "Hz", "400", std::sqrt (20.0f * 20000.0f) },
        { "stereoPhase", "Stereo Phase", -180, 180, 45, "degrees", "45.000", 0.0f },
        { "numStages", "Number of Stages", 0, 32, 16, "", "16" },
        { "feedback", "Feedback (negative = phase inverted)", -0.95f, 0.95f, 0, "", "0.000", 0.0f },
    });
}

TEST (ModulationParameters, PitchShifter)
{
    lyfx::PitchShifter shifter;
    // Centres of 50.5 and 50.05 are the plain averages of the range ends, (1 + 100) / 2 and (0.1 +
    // 100) / 2, so these two times must run linearly, unlike the phaser's cutoffs.
    expectParameters (shifter, {
        { "paramBypass", "Bypass", 0, 1, 0, "", "Off" },
        { "delay", "Delay", 1, 100, 10, "ms", "10.0", 50.5f },
        { "shiftCoarse", "Shift Coarse", -12, 12, 0, "semitones", "0" },
        { "shiftFine", "Shift Fine", -0.5f, 0.5f, 0, "semitones", "0.000", 0.0f },
        { "grainSize", "Grain Size", 0, 1, 0.75f, "", "0.750", 0.5f },
        { "crossFade", "Grain Crossfade", 0.1f, 100, 35, "ms", "35.000", 50.05f },
    });
}

TEST (ModulationParameters, Downsampler)
{
    lyfx::Downsampler downsampler;
    // The rate's centre is the geometric mean of 20 and 44100, about 939 Hz. Its default of 1000
    // must show in the shortened form "1.0k".
    expectParameters (downsampler, {
        { "paramBypass", "Bypass", 0, 1, 0, "", "Off" },
        { "targetSampleRate", "Target Sample Rate", 20, 44100, 1000, "Hz", "1.0k", std::sqrt (20.0f * 44100.0f) },
        { "downMode", "Downsampling Interpolation", 0, 2, 0, "", "Nearest", none, interpolations },
        { "upMode", "Upsampling Interpolation", 0, 2, 0, "", "Nearest", none, interpolations },
    });
}

TEST (ModulationParameters, PresetTextsReadBackAndShowAsStored)
{
    // Background presets store display text; each must set the value and show the same text.
    struct Case
    {
        // Index into allNodes().
        int node;
        const char* id;
        const char* text;
        // Plain value the text must produce, in the parameter's stored unit: "-6.02" dB gives the
        // factor 10^(-6.02/20), about 0.5, and "1.7k" gives 1700.
        float value;
    };
    const Case cases[] = {
        { 0, "delay", "12.50", 12.5f },         { 0, "stereoPhase", "-90.00", -90.0f },
        { 0, "lfoFreq2", "0.125", 0.125f },     { 0, "outputGain", "-6.02", 0.5f },
        { 0, "outputGain", "-48.00", std::pow (10.0f, -2.4f) },
        { 1, "minCutoff", "280", 280.0f },      { 1, "maxCutoff", "1.7k", 1700.0f },
        { 1, "numStages", "20", 20.0f },        { 1, "feedback", "-0.500", -0.5f },
        { 2, "delay", "20.0", 20.0f },          { 2, "shiftFine", "-0.100", -0.1f },
        { 2, "shiftCoarse", "-7", -7.0f },      { 2, "crossFade", "0.100", 0.1f },
        { 3, "targetSampleRate", "44.1k", 44100.0f }, { 3, "upMode", "Lagrange", 2.0f },
        { 3, "downMode", "Linear", 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (allNodes()[(size_t) c.node].name) + " " + c.id + " " + c.text);
        auto node = allNodes()[(size_t) c.node].create();
        auto* parameter = effects_test::find (*node, c.id);
        // Must be an ASSERT, since the lines below dereference the pointer. It ends the whole
        // test, so later cases are not run after an unknown ID.
        ASSERT_NE (parameter, nullptr);

        // getValueForText returns a proportion from 0 to 1, which is the form the setter expects,
        // so no conversion belongs between the two.
        parameter->setValueNotifyingHost (parameter->getValueForText (c.text));
        // The tolerance is relative above 1 and absolute below: 44100 may be off by 44.1, but 0.5
        // only by 0.001.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValue()), c.value, 1.0e-3f * juce::jmax (1.0f, std::abs (c.value)));
        // Compared exactly, so a change in the number of decimals or in the "k" suffix fails here
        // even if the value still reads back.
        EXPECT_EQ (parameter->getCurrentValueAsText(), c.text);
    }
}

TEST (ModulationNodes, EveryParameterAtEitherEndGivesFiniteOutputForNoise)
{
    // Each parameter at its range start and end in turn, then all at once, at a low, a common
    // and a high host rate; 32 kHz puts the default target rate and top cutoffs above Nyquist.
    const auto input = effects_test::noise (4096, 5);

    for (const auto& node : allNodes())
        for (auto rate : { 8000.0, 32000.0, 96000.0 })
        {
            // A throwaway instance supplies the count, as the loop below builds its processors
            // only once it knows the index.
            const auto numParameters = node.create()->getParameters().size();
            // Index -1 stands for the pass that moves all parameters together; 0 and up move a
            // single one and leave the rest at their defaults.
            for (int index = -1; index < numParameters; ++index)
                for (auto end : { 0.0f, 1.0f })
                {
                    // A new node per combination keeps a NaN or a runaway feedback state from one
                    // case out of the next, so the failure message names the setting that caused
                    // it.
                    auto processor = node.create();
                    processor->prepareToPlay (rate, 256);
                    // The joint pass leaves the bypass alone, because switching it on at the upper
                    // end would take the effect out of the path under test. On its own index the
                    // bypass is moved like any other parameter.
                    for (auto* parameter : processor->getParameters())
                        if (index < 0 || parameter->getParameterIndex() == index)
                            if (parameter != &processor->getBypassParameter() || index >= 0)
                                setNormalised (*parameter, end);

                    const auto output = effects_test::runInBlocks (*processor, input, 256);
                    // The limit of 100 is deliberately loose: it catches NaN, infinity and runaway
                    // feedback, not a wrong level.
                    ASSERT_TRUE (effects_test::allFiniteAndBelow (output, 100.0f))
                        << node.name << " at " << rate << " Hz, parameter "
                        << (index < 0 ? juce::String ("all") : processor->getParameters()[index]->getName (100))
                        << " at " << end;
                }
        }
}

TEST (ModulationNodes, SteadyProcessingAndAutomationAllocateNothing)
{
    for (const auto& node : allNodes())
    {
        SCOPED_TRACE (node.name);
        auto processor = node.create();
        processor->prepareToPlay (48000.0, 64);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        {
            // Counts only within these braces; the node, its preparation and the buffers were set
            // up before, where allocating is fine.
            const testing_support::ScopedAllocationCounter allocations;
            for (int block = 0; block < 200; ++block)
            {
                // Processing happens in place, so the buffer still holds the last output. Clearing
                // it feeds each block the same single impulse on the left channel instead of the
                // node's own signal.
                buffer.clear();
                buffer.setSample (0, 0, 0.5f);
                processor->processBlock (buffer, midi);
            }
            EXPECT_EQ (allocations.count(), 0u) << "steady";
        }

        // Every setting but the bypass moves before every block, as dense host automation does.
        juce::Random random (11);
        // The fixed seed repeats the same parameter moves on every run, so a failure can be
        // reproduced.
        const auto run = effects_test::automateEveryBlock (*processor, 64, 400, 0.25f,
            [&] (int) {
                for (auto* parameter : processor->getParameters())
                    if (parameter != &processor->getBypassParameter())
                        setNormalised (*parameter, random.nextFloat());
            },
            [] { return 0; });

        EXPECT_EQ (run.allocations, 0u) << "automated";
        EXPECT_TRUE (effects_test::allFiniteAndBelow (run.lastBlock, 100.0f));
    }
}

TEST (ModulationNodes, ResetMakesANodeSoundAsIfNew)
{
    for (const auto& node : allNodes())
    {
        SCOPED_TRACE (node.name);
        auto processor = node.create();
        for (const auto& [id, value] : node.audibleSettings)
            effects_test::set (*effects_test::find (*processor, id), value);
        // Preparing after the settings are made lets the first run begin from them, as the run
        // after reset() does. Otherwise a transition from the defaults could make the two differ.
        processor->prepareToPlay (48000.0, 256);

        const auto first = effects_test::runInBlocks (*processor, effects_test::noise (6000), 256);
        // Different noise leaves foreign content in the delay lines and filters and moves the LFOs
        // on; the output itself is of no interest.
        effects_test::runInBlocks (*processor, effects_test::noise (5000, 2), 256);
        processor->reset();
        const auto again = effects_test::runInBlocks (*processor, effects_test::noise (6000), 256);

        // Guards the comparison below, which two silent outputs would pass as well.
        EXPECT_GT (first.getMagnitude (0, first.getNumSamples()), 0.1f);
        // Exact equality: anything reset() leaves behind, even a slightly shifted LFO phase, shows
        // as a difference.
        EXPECT_EQ (testing_support::maxDifference (first, again), 0.0f);
    }
}

TEST (ModulationNodes, BlockLengthsUpToThePreparedOneNeitherChangeTheSoundNorAllocate)
{
    // Blocks of one sample, odd lengths, lengths around the nodes' internal runs (64, 96) and the
    // prepared length in turn give the sound of steady 512-sample blocks, without the heap.
    const auto input = effects_test::noise (8192, 9);
    // One cycle adds up to 1616 samples, so the 8192 samples take five cycles (8080) and a last
    // block cut to 112. No length may exceed the 512 passed to prepareToPlay.
    const int lengths[] = { 512, 1, 63, 64, 65, 96, 97, 200, 7, 511 };

    for (const auto& node : allNodes())
    {
        SCOPED_TRACE (node.name);
        auto steady = node.create();
        auto varying = node.create();
        for (auto* processor : { steady.get(), varying.get() })
        {
            for (const auto& [id, value] : node.audibleSettings)
                effects_test::set (*effects_test::find (*processor, id), value);
            processor->prepareToPlay (48000.0, 512);
        }

        const auto expected = effects_test::runInBlocks (*steady, input, 512);
        ASSERT_GT (expected.getRMSLevel (0, 0, expected.getNumSamples()), 0.05f) << "the node plays";

        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        std::size_t allocations = 0;
        float largestDifference = 0.0f;
        for (int start = 0, next = 0; start < input.getNumSamples(); ++next)
        {
            const auto n = juce::jmin (lengths[next % (int) std::size (lengths)], input.getNumSamples() - start);
            // Refers to the memory of `block` rather than owning any, so processBlock sees a
            // buffer of exactly n samples.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                view.copyFrom (c, 0, input, c, start, n);
            {
                // Lives only around processBlock, which keeps the copying and comparing of the
                // test itself out of the count.
                const testing_support::ScopedAllocationCounter counter;
                varying->processBlock (view, midi);
                allocations += counter.count();
            }
            // The view now holds the output in place of the input; its sample i belongs at start +
            // i of the steady run, so start may advance only after this.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    largestDifference = juce::jmax (largestDifference, std::abs (view.getSample (c, i) - expected.getSample (c, start + i)));
            start += n;
        }

        EXPECT_EQ (allocations, 0u);
        EXPECT_LT (largestDifference, 1.0e-4f); // LFOs restart from their phase at each block: rounding at most
    }
}
