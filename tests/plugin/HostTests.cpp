#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
/** Loads the built full edition through JUCE's VST3 hosting, once per test. */
struct HostFixture : ::testing::Test
{
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, HALVANE_VST3_PATH);
        ASSERT_EQ (types.size(), 1) << HALVANE_VST3_PATH;
        description = *types[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

TEST_F (HostFixture, IdentityAsHostsSeeIt)
{
    EXPECT_EQ (description.name, "Halvane");
    EXPECT_EQ (description.manufacturerName, "Velk Audio");
    EXPECT_EQ (description.version, "1.0.1");
    EXPECT_EQ (description.category, "Fx|Delay|Reverb");
    EXPECT_FALSE (description.isInstrument);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Halvane");
    EXPECT_EQ (instance->getLatencySamples(), 0);
}

TEST_F (HostFixture, AcceptsMonoOrStereoInWithStereoOut)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    using Set = juce::AudioChannelSet;
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
}

TEST_F (HostFixture, ProcessesAtManyRatesAndBlockSizesAndStaysFinite)
{
    juce::Random random (42);
    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto blockSize : { 32, 100, 512, 2048 })
        {
            for (const auto mono : { false, true })
            {
                auto instance = load (sampleRate, blockSize);
                ASSERT_NE (instance, nullptr);
                using Set = juce::AudioChannelSet;
                ASSERT_TRUE (instance->setBusesLayout (layout (mono ? Set::mono() : Set::stereo(), Set::stereo())));
                instance->prepareToPlay (sampleRate, blockSize);

                juce::MidiBuffer midi;
                for (int b = 0; b < 20; ++b)
                {
                    auto buffer = makeBuffer (2, blockSize, [&] (int, int i) {
                        switch ((i + b) % 50)
                        {
                            case 0: return std::numeric_limits<float>::quiet_NaN();
                            case 1: return std::numeric_limits<float>::infinity();
                            case 2: return -1.0e9f;
                            default: return random.nextFloat() * 2.0f - 1.0f;
                        }
                    });
                    instance->processBlock (buffer, midi);
                    ASSERT_TRUE (allFinite (buffer)) << sampleRate << " Hz, block " << blockSize;
                }
                instance->releaseResources();
            }
        }
    }
}

TEST_F (HostFixture, PassesAudioThroughAndRestoresState)
{
    auto instance = load (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    pumpMessages (150);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer;
    for (int b = 0; b < 4; ++b)
    {
        buffer = makeBuffer (2, 256, [] (int ch, int i) { return (ch == 0 ? 0.25f : -0.5f) * std::sin ((float) i * 0.1f); });
        instance->processBlock (buffer, midi);
    }
    const auto expected = makeBuffer (2, 256, [] (int ch, int i) { return (ch == 0 ? 0.25f : -0.5f) * std::sin ((float) i * 0.1f); });
    EXPECT_LT (maxDifference (buffer, expected), 1.0e-6f);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    auto other = load (48000.0, 256);
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), (int) state.getSize());
    const char garbage[] = "not a state";
    other->setStateInformation (garbage, (int) sizeof (garbage));
    other->setStateInformation (nullptr, 0);
}

TEST_F (HostFixture, AllocationsPerHostProcessCall)
{
    auto instance = load (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    pumpMessages (150);

    juce::MidiBuffer midi;
    auto buffer = makeBuffer (2, 512, [] (int, int i) { return std::sin ((float) i * 0.05f); });
    for (int b = 0; b < 4; ++b)
        instance->processBlock (buffer, midi);

    constexpr int blocks = 100;
    ScopedAllocationCounter counter;
    for (int b = 0; b < blocks; ++b)
        instance->processBlock (buffer, midi);
    const auto perBlock = (double) counter.count() / blocks;

    // JUCE 7.0.5's VST3 wrapper copies a channel-layout structure holding a std::vector while it
    // sets up the input channels of every process call; the plug-in itself adds nothing.
    RecordProperty ("allocationsPerProcessCall", juce::String (perBlock).toStdString());
    std::cout << "allocations per host process call: " << perBlock << std::endl;
    EXPECT_LE (perBlock, 1.0);
}
