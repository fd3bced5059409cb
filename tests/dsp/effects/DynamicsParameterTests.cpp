// Parameters of the waveshaper, volume meter and compressor as presets address them (ID and
// display text), their behaviour at the ends of every range, and what the audio thread
// allocates while they move.

#include <gtest/gtest.h>

#include "DynamicsTestSupport.h"
#include "EffectTestSupport.h"
#include "dsp/core/Parameters.h"
#include "dsp/effects/Compressor.h"
#include "dsp/effects/VolumeMeter.h"
#include "dsp/effects/Waveshaper.h"
#include "support/AllocationCounter.h"

#include <cmath>

namespace
{
using dynamics_test::rate;

// Four significant digits absorb float rounding, so the expected lines can hold short numbers: a
// gain of 10^(24/20) = 15.8489 prints as 15.85, and 100000 prints as 1e+05.
juce::String number (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.4g", (double) value);
    return text;
}

/** One line per parameter: ID | name | range or choices | default | label | default text. */
std::vector<std::string> describe (juce::AudioProcessor& processor)
{
    std::vector<std::string> lines;
    for (auto* parameter : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (p == nullptr)
        {
            // The placeholder keeps one line per parameter, and as no expected list contains it,
            // the comparison fails instead of passing over the parameter.
            lines.push_back ("not a ranged parameter");
            continue;
        }
        // This must be an EXPECT: the ASSERT macros return without a value, which does not compile
        // in a function that returns a vector.
        EXPECT_EQ (p->getVersionHint(), 1) << p->getParameterID();

        // Choice and bool parameters are ranged too, so they are picked out before the numeric
        // case. The centre is the plain value at normalised 0.5 and so exposes the skew: 0..15.85
        // with centre 1 puts unity gain halfway along the control.
        juce::String range;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            range = choice->choices.joinIntoString ("/");
        else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
            range = "bool";
        else
            range = number (p->getNormalisableRange().start) + ".." + number (p->getNormalisableRange().end)
                    + " centre " + number (p->convertFrom0to1 (0.5f));

        // The default is normalised, so it is converted for the number but passed as it is to
        // getText. A threshold of -6 in -80..0 is stored as 74 / 80 = 0.925. The length limit of
        // 1000 keeps names and texts from being cut short.
        const auto defaultValue = p->getDefaultValue();
        lines.push_back ((p->getParameterID() + " | " + p->getName (1000) + " | " + range + " | "
                          + number (p->convertFrom0to1 (defaultValue)) + " | " + p->getLabel() + " | "
                          + p->getText (defaultValue, 1000))
                             .toStdString());
    }
    return lines;
}

using Lines = std::vector<std::string>;

/** Every ranged parameter of a processor. */
std::vector<juce::RangedAudioParameter*> rangedParameters (juce::AudioProcessor& processor)
{
    // The pointers keep the processor's parameter order and belong to the processor, so the list
    // must not outlive it.
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            result.push_back (ranged);
    return result;
}

bool isContinuous (juce::RangedAudioParameter* p)
{
    // Choice, bool and int parameters are ranged as well but do not derive from
    // AudioParameterFloat, so they answer false here.
    return dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr;
}
} // namespace

TEST (DynamicsParameters, Waveshaper)
{
    lyfx::Waveshaper shaper;
    // Comparing the whole list pins the order and number of parameters along with their contents.
    // The gains are held as linear factors and only displayed in decibels, which is why a default
    // of 1 reads 0.00.
    EXPECT_EQ (describe (shaper), (Lines {
        "paramBypass | Bypass | bool | 0 |  | Off",
        "type | Type | Off/Hard Clip/Cubic/Arctan/Tanh | 0 |  | Off",
        "pregain | Pre-Gain | 0..15.85 centre 1 | 1 | dB | 0.00",
        "shape | Shape | 0..1 centre 0.5 | 1 |  | 1.0000000",
        "postgain | Post-Gain | 0..15.85 centre 1 | 1 | dB | 0.00",
        "wetMix | Wet/Dry Mix | 0..1 centre 0.5 | 1 | % wet | 100",
    }));
}

TEST (DynamicsParameters, VolumeMeterOfEachType)
{
    lyfx::VolumeMeter plain;
    // The default minimum is a linear gain too: 10^(-50/20) = 0.003162, displayed as -50.00.
    EXPECT_EQ (describe (plain), (Lines {
        "show6dB | Show markers (testing only) | bool | 1 |  | On",
        "calcMode | Calculation | Peak/RMS | 0 |  | Peak",
        "rmsWindow | RMS Window Size | 0.1..500 centre 100 | 10 | ms | 10.00",
        "scaleMode | Scale | Linear/Decibel | 1 |  | Decibel",
        "min | Minimum Value | 0..15.85 centre 1 | 0.003162 | dB | -50.00",
        "max | Maximum Value | 0..15.85 centre 1 | 1 | dB | 0.00",
        "skew | Skew | 0.1..10 centre 1 | 1 |  | 1.000",
        "attack | Attack | 0..500 centre 100 | 0 | ms | 0.000",
        "hold | Hold | 0..500 centre 100 | 100 | ms | 100.000",
        "release | Release | 0..500 centre 100 | 100 | ms | 100.000",
    }));
    // The centre in the line above is rounded to four digits, so the skew itself is checked more
    // finely: log(0.5) / log((100 - 0.1) / (500 - 0.1)) = 0.430462.
    EXPECT_NEAR (plain.getRmsWindowParameter().range.skew, 0.430462f, 1.0e-6f);

    // Both types built with a curve must offer the third scale choice, select it by default and
    // use level limits in 1..1e+05 instead of 0..15.85.
    for (auto type : { lyfx::VolumeMeter::wideRangeSamples, lyfx::VolumeMeter::reciprocals })
    {
        lyfx::VolumeMeter wide (type, std::vector<lyfx::VolumeMeter::CurvePoint> { { -60.0f, 0.0f }, { 0.0f, 1.0f } });
        const auto lines = describe (wide);
        // Stops the test here on a wrong count, because the lines below index into the vector.
        ASSERT_EQ (lines.size(), 10u);
        EXPECT_EQ (lines[3], "scaleMode | Scale | Linear/Decibel/Custom (match graphics asset) | 2 |  | Custom (match graphics asset)");
        // The centre is the geometric mean of the ends, sqrt(1 * 100000) = 316.2, so the middle of
        // the control is also the middle in decibels (50 of 100 dB).
        EXPECT_EQ (lines[4], "min | Minimum Value | 1..1e+05 centre 316.2 | 1 | dB | 0.00");
        // 10^(48/20) = 251.2, hence the text +48.00.
        EXPECT_EQ (lines[5], "max | Maximum Value | 1..1e+05 centre 316.2 | 251.2 | dB | +48.00");
    }
}

TEST (DynamicsParameters, CompressorWithEveryFeature)
{
    // With every feature there are 11 parameters; built with 0, the compressor must have 8. Ending
    // on "gain" shows that "mix", which follows it in the full list, is one of those left out.
    lyfx::Compressor compressor (lyfx::Compressor::allFeatures);
    EXPECT_EQ (describe (compressor), (Lines {
        "paramBypass | Bypass | bool | 0 |  | Off",
        "bypass | Bypass | bool | 0 |  | Off",
        "sidechainDebug | Output sidechain on right (for testing) | bool | 0 |  | Off",
        "attack | Attack | 0..500 centre 100 | 10 | ms | 10.000",
        "release | Release | 0..2000 centre 400 | 10 | ms | 10.000",
        "pf_release | Peak Follower Release | 0..500 centre 100 | 50 | ms | 50.000",
        "threshold | Threshold | -80..0 centre -40 | -6 | dB | -6.000",
        "ratio | Ratio | 1..50 centre 10 | 4 | :1 | 4.000",
        "knee | Knee Width | 0..100 centre 25 | 0 | dB | 0.00",
        "gain | Gain | -30..30 centre 0 | 0 | dB | 0.000",
        "mix | Mix | 0..1 centre 0.5 | 1 | wet | 1.000",
    }));

    lyfx::Compressor bare (0);
    const auto lines = describe (bare);
    // front() and back() are undefined on an empty vector, so a wrong count must end the test
    // first.
    ASSERT_EQ (lines.size(), 8u);
    EXPECT_EQ (lines.front().substr (0, 11), "paramBypass");
    EXPECT_EQ (lines.back().substr (0, 4), "gain");
}

TEST (DynamicsParameters, Texts)
{
    lyfx::Compressor compressor;
    auto& gain = compressor.getGainParameter();
    // getText takes a normalised value, so the plain value is converted first and the text also
    // reflects a round trip through the range.
    auto text = [] (juce::RangedAudioParameter& p, float plain) { return p.getText (p.convertTo0to1 (plain), 100); };
    // Values that display as positive carry a plus sign. One that rounds to zero at three decimals
    // has no sign, whichever side of zero it came from.
    EXPECT_EQ (text (gain, 6.0f), "+6.000");
    EXPECT_EQ (text (gain, -3.5f), "-3.500");
    EXPECT_EQ (text (gain, 0.0004f), "0.000");
    EXPECT_EQ (text (gain, -0.0004f), "0.000"); // no "-0.000"

    lyfx::Waveshaper shaper;
    // The mix is displayed in whole percent, and 12.5 % must give 12, not 13.
    EXPECT_EQ (text (shaper.getWetMixParameter(), 0.125f), "12");
    // A gain of 0 has no finite decibel value, so the text is a minus followed by the infinity
    // sign.
    EXPECT_EQ (text (shaper.getPreGainParameter(), 0.0f), "-" + lyfx::infinitySign);
    juce::RangedAudioParameter& wetMix = shaper.getWetMixParameter();
    // Reading goes the other way: "50" without its unit is 50 %, a plain value of 0.5.
    EXPECT_FLOAT_EQ (wetMix.convertFrom0to1 (wetMix.getValueForText ("50")), 0.5f);
}

TEST (DynamicsParameters, DisplayTextsReadBack)
{
    // Background presets store values as display text; each text must read back to its value.
    lyfx::Waveshaper shaper;
    lyfx::VolumeMeter meter;
    lyfx::Compressor compressor;
    // The casts give the list elements one common type; three different pointer types in a braced
    // list would not compile.
    for (auto* processor : { (juce::AudioProcessor*) &shaper, (juce::AudioProcessor*) &meter, (juce::AudioProcessor*) &compressor })
        for (auto* p : rangedParameters (*processor))
            for (auto proportion : { 0.0f, 0.25f, 0.5f, 1.0f })
            {
                // Text, plain value and read-back all start from the same proportion. At
                // proportion 0 the gains display as minus infinity, so that text has to parse back
                // to 0 as well.
                const auto text = p->getText (proportion, 100);
                const auto plain = p->convertFrom0to1 (proportion);
                const auto back = p->convertFrom0to1 (p->getValueForText (text));
                // The tolerance allows for digits lost in the text: 1 % of the value above
                // magnitude 1, and a flat 0.01 below it, where a relative limit would shrink to
                // nothing near zero.
                EXPECT_NEAR (back, plain, 0.01f * juce::jmax (1.0f, std::abs (plain))) << p->getParameterID() << ": " << text;
            }
}

//==============================================================================
namespace
{
/** A node as a mode would run it, with the channels its buffer carries. */
struct NodeSetup
{
    const char* name;
    // A factory and not a node, so that every case can start from a new one with no settings or
    // signal left over from the case before.
    std::function<std::unique_ptr<lyfx::Processor>()> make;
    int numChannels;
};

std::vector<NodeSetup> nodeSetups()
{
    std::vector<NodeSetup> setups;
    // One setup for each of the five choices, Off to Tanh. The lambda captures `type` by value
    // because it runs long after the loop variable is gone.
    for (int type = 0; type <= 4; ++type)
        setups.push_back ({ "waveshaper", [type] {
                               auto shaper = std::make_unique<lyfx::Waveshaper>();
                               effects_test::set (shaper->getTypeParameter(), (float) type);
                               return std::unique_ptr<lyfx::Processor> (std::move (shaper));
                           },
                            2 });
    // Three meter types times two calculations make six setups; with five waveshapers and one
    // compressor the list holds twelve.
    for (int type = 0; type <= 2; ++type)
        for (int mode : { lyfx::VolumeMeter::peak, lyfx::VolumeMeter::rms })
            setups.push_back ({ "meter", [type, mode] {
                                   auto meter = std::make_unique<lyfx::VolumeMeter> (type, std::vector<lyfx::VolumeMeter::CurvePoint> {
                                                                                              { -60.0f, 0.0f }, { 0.0f, 1.0f } });
                                   effects_test::set (meter->getCalculationParameter(), (float) mode);
                                   return std::unique_ptr<lyfx::Processor> (std::move (meter));
                               },
                                2 });
    // The compressor's buffer carries four channels, where the other nodes get two.
    setups.push_back ({ "compressor", [] { return std::make_unique<lyfx::Compressor>(); }, 4 });
    return setups;
}

/** Runs noise through a node and checks that everything it outputs and shows is finite. */
void expectFiniteRun (lyfx::Processor& node, int numChannels, const std::function<void (int)>& beforeBlock)
{
    // 4800 samples are 0.1 s at the test rate and split into exactly 75 blocks of 64, so each
    // block starts at a multiple of 64.
    auto buffer = dynamics_test::noise (numChannels, 4800);
    dynamics_test::processInPlace (node, buffer, 64, beforeBlock);
    EXPECT_TRUE (dynamics_test::allFinite (buffer));

    if (auto* meter = dynamic_cast<lyfx::VolumeMeter*> (&node))
        for (int channel : { 0, 1 })
        {
            // The range check also catches NaN, since both comparisons are then false. The
            // position is mapped back to a level because that conversion can overflow even when
            // the position itself is valid.
            const auto position = meter->getDisplayLevel (channel);
            EXPECT_TRUE (position >= 0.0f && position <= 1.0f) << position;
            EXPECT_TRUE (std::isfinite (meter->displayToLevel (position)));
        }
}
} // namespace

TEST (DynamicsParameters, EveryParameterAtEitherEndGivesFiniteOutput)
{
    for (const auto& setup : nodeSetups())
    {
        // This node exists only to be counted; each case below builds its own.
        const auto numParameters = setup.make()->getParameters().size();
        for (int index = 0; index < numParameters; ++index)
            for (auto end : { 0.0f, 1.0f })
            {
                auto node = setup.make();
                auto* parameter = node->getParameters()[index];
                // The parameter at index 1 tells the variants apart: it is the type of a
                // waveshaper and the calculation of a meter. Its text is taken now, before the
                // parameter under test moves.
                SCOPED_TRACE (testing::Message() << setup.name << " " << node->getParameters()[1]->getCurrentValueAsText()
                                                 << ": " << parameter->getName (100) << " at " << end);

                // Set before the node is prepared, and moved there again while it runs.
                parameter->setValueNotifyingHost (end);
                // Preparing after the change makes the node start from the extreme value, while
                // the jumps below test moving to and from it during processing.
                node->prepareToPlay (rate, 64);
                expectFiniteRun (*node, setup.numChannels, [&] (int start) {
                    // The equality works because 1600 and 3200 are 25 and 50 blocks of 64. With a
                    // block size that does not divide them, the jumps would silently never happen.
                    if (start == 1600)
                        parameter->setValueNotifyingHost (1.0f - end);
                    if (start == 3200)
                        parameter->setValueNotifyingHost (end);
                });
            }

        for (auto end : { 0.0f, 1.0f }) // and all at once
        {
            auto node = setup.make();
            SCOPED_TRACE (testing::Message() << setup.name << ": everything at " << end);
            // These two keep the value their setup chose. Moving them as well would turn all five
            // waveshapers into the same one, Off at 0 or Tanh at 1.
            for (auto* parameter : rangedParameters (*node))
                if (parameter->getParameterID() != "type" && parameter->getParameterID() != "calcMode")
                    parameter->setValueNotifyingHost (end);
            node->prepareToPlay (rate, 64);
            // The empty function means no change during the run, so the extremes hold throughout.
            expectFiniteRun (*node, setup.numChannels, {});
        }
    }
}

TEST (DynamicsParameters, AudioThreadAllocatesNothingWhileContinuousParametersMove)
{
    for (const auto& setup : nodeSetups())
    {
        auto node = setup.make();
        SCOPED_TRACE (setup.name);
        node->prepareToPlay (rate, 64);
        auto* meter = dynamic_cast<lyfx::VolumeMeter*> (node.get());

        auto buffer = dynamics_test::noise (setup.numChannels, 64);
        juce::MidiBuffer midi;
        // One block runs before counting starts, so whatever the node sets up on its first block
        // is not held against it.
        node->processBlock (buffer, midi);

        // A fixed seed gives the same automation on every run, so a failure can be repeated.
        juce::Random random (11);
        auto continuous = rangedParameters (*node);
        // Choice and bool parameters are removed, so the no-allocation rule is tested for
        // continuous ones alone.
        continuous.erase (std::remove_if (continuous.begin(), continuous.end(), [] (auto* p) { return ! isContinuous (p); }),
                          continuous.end());

        // Counting starts only now that the buffer, MIDI buffer and parameter list exist, since
        // building those allocates.
        const testing_support::ScopedAllocationCounter allocations;
        for (int block = 0; block < 2000; ++block)
        {
            // The setter runs inside the counted region too, so anything its listeners allocate on
            // this thread also fails the test.
            if (block >= 1000) // steady state first, then automation of every continuous parameter
                for (auto* parameter : continuous)
                    parameter->setValueNotifyingHost (random.nextFloat());
            node->processBlock (buffer, midi);
            // The level is discarded; reading it, for channels 0 and 1 in turn, only has to be
            // free of allocations.
            if (meter != nullptr)
                meter->getDisplayLevel (block % 2);
        }
        EXPECT_EQ (allocations.count(), 0u);
    }
}
