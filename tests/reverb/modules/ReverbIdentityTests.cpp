// The reverb's output stays what it was when the renderings in data/ were made: each scenario
// (a frozen network, rate, block sizes, automation) is rendered again and compared with its
// stored rendering. Set HALVANE_WRITE_REVERB_RENDERINGS=1 to write the renderings instead
// (only when the sound is meant to change).

#include <gtest/gtest.h>

#include "ReverbScenarios.h"

namespace
{
using reverb_test::Automation;
using reverb_test::Scenario;

// Networks and stored renderings share this one folder: a scenario's rendering is its name with
// the extension f32, beside the XML files it was rendered from.
juce::File dataFile (const char* name)
{
    return juce::File (HALVANE_REVERB_TEST_DATA).getChildFile (name);
}

std::vector<Scenario> storedScenarios()
{
    const auto hall = dataFile ("densehall-frozen.xml");
    const auto longDelays = dataFile ("features-long.xml");
    const auto shortLoops = dataFile ("features-short.xml");

    // The values are positional and follow the field order of Scenario; trailing fields left out
    // keep their defaults. In the mute scenario, block 20 starts at sample 10240 and block 21 ends
    // before sample 11520, where the input noise stops, so both the mute and the unmute act on a
    // sounding signal.
    return {
        { "densehall-steady-64", hall, 48000.0, 64, { 64 } },
        { "densehall-decay-and-colour", hall, 48000.0, 512, { 512, 100, 512, 37, 1024 }, 0.4, Automation::userParameters },
        { "features-long-fields", longDelays, 48000.0, 64, { 64, 17, 64, 128 }, 0.4, Automation::nodeFields, 5.0f },
        { "features-long-steady-512-mute", longDelays, 48000.0, 512, { 512 }, 0.4, Automation::none, -1.0f, 1, 20 },
        { "features-short-fields", shortLoops, 48000.0, 64, { 64, 64, 5 }, 0.4, Automation::nodeFields, 2.0f, 3 },
        { "features-short-steady-44k", shortLoops, 44100.0, 512, { 512, 300 } },
    };
}

bool writeFloats (const juce::AudioBuffer<float>& buffer, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so without the delete a rewrite would leave
    // the old rendering at the front.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    // The layout is the sample count as a 32-bit integer, then the whole left channel, then the
    // whole right one. readFloats() depends on this order.
    out.writeInt (buffer.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            out.writeFloat (buffer.getSample (c, i));
    return out.getStatus().wasOk();
}

juce::AudioBuffer<float> readFloats (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    const auto numSamples = in.readInt();
    // A count of n needs 4 + 2 * 4 * n bytes, so 19200 samples make 153604. A truncated or padded
    // file yields an empty buffer, which the test then reports as a length mismatch. The cast
    // keeps a corrupt count from overflowing the product.
    if (numSamples <= 0 || in.getTotalLength() != 4 + 8 * (juce::int64) numSamples)
        return {};
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, in.readFloat());
    return buffer;
}
} // namespace

TEST (AlgorithmicReverbIdentity, EveryScenarioMatchesItsStoredRendering)
{
    const auto writing = juce::SystemStats::getEnvironmentVariable ("HALVANE_WRITE_REVERB_RENDERINGS", {}) == "1";

    for (const auto& scenario : storedScenarios())
    {
        const auto output = reverb_test::render (scenario);
        const auto file = dataFile (scenario.name).withFileExtension ("f32");
        // A silent rendering must neither be stored nor count as a match. ASSERT leaves the test
        // at the first such scenario, so the later ones do not run.
        ASSERT_GT (output.getMagnitude (0, output.getNumSamples()), 0.01f) << scenario.name;

        if (writing)
        {
            EXPECT_TRUE (writeFloats (output, file)) << file.getFullPathName();
            continue;
        }

        const auto stored = readFloats (file);
        // Lengths are compared first because relativeDifference() answers a plain 1.0 for unequal
        // ones, which would hide the cause.
        ASSERT_EQ (stored.getNumSamples(), output.getNumSamples()) << file.getFullPathName();
        const auto difference = reverb_test::relativeDifference (output, stored);
        EXPECT_LE (difference, 1.0e-6) << scenario.name;
        ::testing::Test::RecordProperty (scenario.name, juce::String (difference).toStdString());
    }
}
