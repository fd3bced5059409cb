/*
 * Tests the built VST3 plug-in from the outside, the way a host uses it. Most tests go through a
 * fixture that scans the bundle with JUCE's hosting classes and creates instances from the
 * description found; they then cover bus layouts, audio, parameters, allocations and saved state.
 * Instances come back unprepared by the test, so those that process audio call prepareToPlay
 * first, and several then run the message loop before they measure. The last test leaves JUCE's
 * hosting aside, loads the binary itself and reads the class factory directly.
 */
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <dlfcn.h>

#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
/** Loads the built full edition through JUCE's VST3 hosting, once per test. */
struct HostFixture : ::testing::Test
{
    // A failed assertion here is fatal, so GoogleTest skips the test body and no test runs with an
    // empty description.
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, HALVANE_VST3_PATH);
        ASSERT_EQ (types.size(), 1) << HALVANE_VST3_PATH;
        // Copied, because the scanned descriptions are deleted with the array when this method
        // returns.
        description = *types[0];
    }

    // ASSERT macros need a function returning void, so a failure is only recorded here and null is
    // returned. Callers have to check the pointer before they use it.
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // A fixture member outlives the local instances of a test body, so the format is still there
    // when they are destroyed.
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

/** A host's saved state of an instance (JUCE's VST3 hosting wraps the plug-in's own block). */
juce::MemoryBlock hostStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    return hostState;
}

/** The plug-in's own block inside a host state: its state XML block, then JUCE's private data. */
juce::MemoryBlock componentBlock (const juce::MemoryBlock& hostState)
{
    // Data that is not JUCE's binary XML gives null, and the result is then an empty block.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr)
        component.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {}));
    return component;
}

/** The plug-in's state XML inside a host state. */
std::unique_ptr<juce::XmlElement> stateXmlOf (const juce::MemoryBlock& hostState)
{
    // An empty component block is too short to hold a header, so the result is null in that case.
    const auto component = componentBlock (hostState);
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

/** The host state with the plug-in's state XML replaced and everything else kept. */
juce::MemoryBlock withStateXml (const juce::MemoryBlock& hostState, const juce::XmlElement& state)
{
    const auto component = componentBlock (hostState);
    // JUCE's binary XML is a 4-byte marker, a 4-byte little-endian text length, the text and a
    // zero byte. The length is therefore read at offset 4, and the component block must hold at
    // least that header.
    const auto oldLength = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
    juce::MemoryBlock newComponent;
    juce::AudioProcessor::copyXmlToBinary (state, newComponent);
    // The 9 extra bytes are the two header words and the closing zero. With a text of 1000 bytes,
    // the data to keep starts at offset 1009; starting anywhere else would corrupt the private
    // part that follows the XML.
    newComponent.append (juce::addBytesToPointer (component.getData(), (int) oldLength + 9), component.getSize() - oldLength - 9);

    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    // The old text has to go first, since adding text appends a second node and would leave both
    // encodings in the element.
    xml->getChildByName ("IComponent")->deleteAllTextElements();
    // toBase64Encoding writes JUCE's own format with the size in front, which is what
    // fromBase64Encoding reads; standard Base64 would not be accepted.
    xml->getChildByName ("IComponent")->addTextElement (newComponent.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

} // namespace

TEST_F (HostFixture, IdentityAsHostsSeeIt)
{
    // These values come from the scan alone, before the test creates an instance, and are what a
    // host shows in its plug-in list.
    EXPECT_EQ (description.name, "Halvane");
    EXPECT_EQ (description.manufacturerName, "Velk Audio");
    EXPECT_EQ (description.version, "1.0.1");
    EXPECT_EQ (description.category, "Fx|Delay|Reverb");
    EXPECT_FALSE (description.isInstrument);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Halvane");
    // Zero latency means that a host applies no delay compensation for the plug-in.
    EXPECT_EQ (instance->getLatencySamples(), 0);
}

TEST_F (HostFixture, AcceptsMonoOrStereoInWithStereoOut)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    using Set = juce::AudioChannelSet;
    // These calls only ask whether a layout would be accepted; they leave the instance's current
    // layout as it is.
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
                // Each combination gets a new instance, so bad values from one run cannot linger
                // in the next.
                auto instance = load (sampleRate, blockSize);
                ASSERT_NE (instance, nullptr);
                using Set = juce::AudioChannelSet;
                // The layout is set before preparation, because buses may not be changed while a
                // processor is prepared to play.
                ASSERT_TRUE (instance->setBusesLayout (layout (mono ? Set::mono() : Set::stereo(), Set::stereo())));
                instance->prepareToPlay (sampleRate, blockSize);

                juce::MidiBuffer midi;
                for (int b = 0; b < 20; ++b)
                {
                    // The buffer has two channels even for mono input, since processing is in
                    // place and the output is stereo.
                    auto buffer = makeBuffer (2, blockSize, [&] (int, int i) {
                        // Adding the block index moves the bad samples about: in 100-sample blocks
                        // the NaN falls on samples 0 and 50 in block 0, and on 49 and 99 in block
                        // 1. The rest is noise between -1 and 1.
                        switch ((i + b) % 50)
                        {
                            case 0: return std::numeric_limits<float>::quiet_NaN();
                            case 1: return std::numeric_limits<float>::infinity();
                            case 2: return -1.0e9f;
                            default: return random.nextFloat() * 2.0f - 1.0f;
                        }
                    });
                    instance->processBlock (buffer, midi);
                    // Checked after each block, because a NaN kept in a filter or delay line may
                    // only reach the output some blocks later.
                    ASSERT_TRUE (allFinite (buffer)) << sampleRate << " Hz, block " << blockSize;
                }
                instance->releaseResources();
            }
        }
    }
}

namespace
{
/** The hosted parameter with this name, or null. */
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // Names are requested with up to 100 characters, and the first match wins.
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// The channels differ in level and sign, so swapping or summing them would be noticed. The offset
// continues the sine across blocks: block b of 256 samples passes b * 256.
juce::AudioBuffer<float> testSignal (int numSamples, int offset = 0)
{
    return makeBuffer (2, numSamples, [offset] (int ch, int i) { return (ch == 0 ? 0.25f : -0.5f) * std::sin ((float) (i + offset) * 0.1f); });
}
} // namespace

TEST_F (HostFixture, GlobalMixAtZeroPassesTheInputAndStateRestores)
{
    auto instance = load (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    pumpMessages (150);

    auto* mix = parameterNamed (*instance, "Global Mix");
    ASSERT_NE (mix, nullptr);
    // Values set through this call are normalised from 0 to 1, so 0 is the lower end of the range.
    mix->setValueNotifyingHost (0.0f);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer;
    // Only the last of the eight blocks is compared, so the change of the mix has 1792 samples,
    // about 37 ms, to take effect.
    for (int b = 0; b < 8; ++b)
    {
        buffer = testSignal (256, b * 256);
        instance->processBlock (buffer, midi);
    }
    EXPECT_LT (maxDifference (buffer, testSignal (256, 7 * 256)), 1.0e-5f);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    // The second instance is never prepared, so this also shows that a state can be restored
    // before playback is set up.
    auto other = load (48000.0, 256);
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), (int) state.getSize());
    // The default mix is 100, so a value of zero can only come from the restored state.
    EXPECT_EQ (parameterNamed (*other, "Global Mix")->getValue(), 0.0f);
    // Neither unreadable data nor a null block may disturb what was restored before.
    const char garbage[] = "not a state";
    other->setStateInformation (garbage, (int) sizeof (garbage));
    other->setStateInformation (nullptr, 0);
    EXPECT_EQ (parameterNamed (*other, "Global Mix")->getValue(), 0.0f);
}

TEST_F (HostFixture, ParametersAsHostsSeeThem)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    struct Row
    {
        const char* name;
        const char* defaultText;
        int numSteps; // 0: continuous
        const char* minText;
        const char* maxText;
    };
    // Names, default texts and ranges in index order; JUCE's wrapper appends its own "Bypass".
    const Row rows[] = {
        { "Global Enable", "On", 2, "Off", "On" },
        { "Input Gain", "0.00", 0, "-\u221e", "+12.00" },
        { "Output Gain", "0.00", 0, "-\u221e", "+12.00" },
        { "Global Mix", "100", 0, "0", "100" },
        { "Global Mix Lock", "Off", 2, "Off", "On" },
        { "Reverb Enable", "On", 2, "Off", "On" },
        { "Delay Enable", "On", 2, "Off", "On" },
        { "Routing Mode", "Parallel", 3, "Reverb > Delay", "Parallel" },
        { "Reverb / Delay Blend", "0", 0, "-100", "100" },
        { "Reverb Mode", "Room", 24, "Room", "Radial" },
        { "Reverb Decay Time", "4.00", 0, "0.20", "75.00" },
        { "Reverb Depth", "100", 0, "0", "100" },
        { "Reverb Pre-Delay", "20", 0, "0", "500" },
        { "Reverb Pre-Delay Sync", "Off", 2, "Off", "On" },
        { "Reverb Low Color", "0", 0, "-100", "100" },
        { "Reverb Hi Color", "0", 0, "-100", "100" },
        { "Delay Mode", "Hi-Fi", 24, "Hi-Fi", "Time Travel" },
        { "Delay Rate", "1/8", 14, "1/16t", "2/1" },
        { "Delay Rate (ms mode)", "500", 0, "0", "2000" },
        { "Delay Rate Custom BPM", "120", 0, "10", "500" },
        { "Delay Rate Type", "Host Sync", 3, "Host Sync", "ms" },
        { "Delay Feedback", "40", 0, "0", "100" },
        { "Delay Ping-Pong", "On", 2, "Off", "On" },
        { "Delay LPF Cutoff", "20.0k", 0, "20", "20.0k" },
        { "Delay HPF Cutoff", "20", 0, "20", "20.0k" },
        { "Duck Amount", "0", 0, "0", "100" },
        { "Duck Shape", "40", 0, "0", "100" },
    };

    const auto& parameters = instance->getParameters();
    // More parameters than rows are allowed here, because the wrapper adds its own; the loop at
    // the end checks what they are.
    ASSERT_GE (parameters.size(), (int) std::size (rows));
    for (int i = 0; i < (int) std::size (rows); ++i)
    {
        auto* p = parameters[i];
        const auto& row = rows[i];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (p->getName (100), row.name);
        // Decoded as UTF-8 because the infinity sign in the gain texts is not ASCII. The texts at
        // 0 and 1 show the two ends of the range and, for a choice, its first and last item.
        EXPECT_EQ (p->getText (p->getDefaultValue(), 100), juce::String (juce::CharPointer_UTF8 (row.defaultText)));
        EXPECT_EQ (p->getText (0.0f, 100), juce::String (juce::CharPointer_UTF8 (row.minText)));
        EXPECT_EQ (p->getText (1.0f, 100), juce::String (juce::CharPointer_UTF8 (row.maxText)));
        // For a continuous parameter the step count is not compared; its row holds 0 only as a
        // marker.
        if (row.numSteps > 0)
        {
            EXPECT_EQ (p->getNumSteps(), row.numSteps);
        }
        // The mix lock is the one row expected to refuse automation.
        EXPECT_EQ (p->isAutomatable(), juce::String (row.name) != "Global Mix Lock");
    }
    for (int i = (int) std::size (rows); i < parameters.size(); ++i)
        EXPECT_TRUE (parameters[i]->getName (100).containsIgnoreCase ("bypass")) << parameters[i]->getName (100);
}

TEST_F (HostFixture, StateFreeInstancePlaysTheDefaultModes)
{
    auto instance = load (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    pumpMessages (150);

    // A click, then silence: the reverb answers at once, the 1/8 echo after 0.25 s at 120 BPM.
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> out (2, 48000);
    // 48000 is not a multiple of 512: the last of the 94 blocks starts at 47616, and only its
    // first 384 samples are kept.
    for (int start = 0; start < out.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        if (start == 0)
        {
            block.setSample (0, 0, 1.0f);
            block.setSample (1, 0, 1.0f);
        }
        instance->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, juce::jmin (512, out.getNumSamples() - start));
    }
    ASSERT_TRUE (allFinite (out));
    // The window runs from sample 960, which is 20 ms at 48 kHz, to sample 5760, and so ends well
    // before the first echo.
    EXPECT_GT (out.getRMSLevel (0, 960, 4800), 1.0e-4f);    // Room after its 20 ms pre-delay
    // An eighth note at 120 BPM lasts 0.25 s, or 12000 samples, and the window allows 8 samples
    // either way. The magnitude is taken over both channels, so it does not matter on which side
    // the ping-pong delay starts.
    EXPECT_GT (out.getMagnitude (12000 - 8, 16), 0.1f);     // Hi-Fi's first echo
}

TEST_F (HostFixture, AutomatingEveryContinuousParameterStaysFinite)
{
    auto instance = load (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    pumpMessages (150);

    // The pointers belong to the instance and are valid only while it lives.
    juce::Array<juce::AudioProcessorParameter*> continuous;
    for (auto* p : instance->getParameters())
        if (p->isAutomatable() && ! p->isDiscrete() && p->getNumSteps() > 100)
            continuous.add (p);
    // Guards against a filter that suddenly matches few parameters, which would leave the loop
    // below with little to automate.
    ASSERT_GE (continuous.size(), 15);

    juce::Random random (3);
    juce::MidiBuffer midi;
    for (int b = 0; b < 400; ++b)
    {
        // Sweeps, jumps to both ends and random values, different for each parameter.
        for (int k = 0; k < continuous.size(); ++k)
        {
            // The remainder runs from 0 to 96, so the phase covers 0 to 1 with both ends included.
            // Parameter k moves k + 1 steps per block: for k = 1 the phase reaches 1.0 at block 48
            // and is back at 1/96 in block 49.
            const auto phase = (float) ((b * (k + 1)) % 97) / 96.0f;
            // Once in 50 blocks a parameter jumps to an end of its range: k = 3 goes to 0 at block
            // 3, to 1 at block 53 and to 0 again at block 103. Otherwise every third parameter
            // takes random values and the others follow their sweep.
            const auto value = b % 50 == k % 50 ? (float) ((b / 50) % 2) : (k % 3 == 0 ? random.nextFloat() : phase);
            continuous[k]->setValueNotifyingHost (value);
        }
        auto buffer = makeBuffer (2, 256, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
        instance->processBlock (buffer, midi);
        ASSERT_TRUE (allFinite (buffer)) << "block " << b;
        // The limit catches feedback that runs away while its values are still finite.
        ASSERT_LT (buffer.getMagnitude (0, 256), 1000.0f) << "block " << b;
        // Running the message loop now and then mixes message-thread work into the stream of audio
        // blocks.
        if (b % 20 == 0)
            pumpMessages (1);
    }
}

TEST_F (HostFixture, AllocationsPerHostProcessCall)
{
    auto instance = load (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    pumpMessages (150);

    juce::MidiBuffer midi;
    auto buffer = makeBuffer (2, 512, [] (int, int i) { return std::sin ((float) i * 0.05f); });
    // These blocks run before counting starts, so allocations made only in the first calls are not
    // charged to the average.
    for (int b = 0; b < 4; ++b)
        instance->processBlock (buffer, midi);

    constexpr int blocks = 100;
    // Counting covers the lifetime of this object, so nothing else that allocates belongs between
    // here and the division below.
    ScopedAllocationCounter counter;
    for (int b = 0; b < blocks; ++b)
        instance->processBlock (buffer, midi);
    // The count is read before the reporting code, whose strings allocate memory themselves.
    const auto perBlock = (double) counter.count() / blocks;

    // JUCE 7.0.5's VST3 wrapper copies a channel-layout structure holding a std::vector while it
    // sets up the input channels of every process call; the plug-in itself adds nothing.
    RecordProperty ("allocationsPerProcessCall", juce::String (perBlock).toStdString());
    std::cout << "allocations per host process call: " << perBlock << std::endl;
    // This limits the average: 100 allocations over the 100 blocks pass, one more fails.
    EXPECT_LE (perBlock, 1.0);
}

TEST_F (HostFixture, StateRoundTripsWithEveryParameterAndTheCurrentPreset)
{
    // A user preset in the folder the loaded plug-in reads (a folder of this test run).
    const auto userFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                .getChildFile ("Velk Audio/Halvane/User Presets");
    userFolder.createDirectory();
    userFolder.getChildFile ("Host Test.Queltpr").replaceWithText ("<PRESET/>");

    auto first = load();
    ASSERT_NE (first, nullptr);
    juce::Random random (3);
    for (auto* parameter : first->getParameters())
    {
        // Switches and choices jump to the end farther from their current value, and the other
        // parameters land between 0.1 and 0.9, clear of both ends.
        const auto steps = parameter->getNumSteps();
        const auto value = parameter->isDiscrete() || parameter->isBoolean()
                               ? (parameter->getValue() < 0.5f ? 1.0f : 0.0f)
                               : 0.1f + 0.8f * random.nextFloat();
        // Values of stepped parameters are rounded to a real step, since others might not come
        // back unchanged. With 3 steps, 0.3 becomes round (0.6) / 2 = 0.5.
        parameter->setValueNotifyingHost (steps > 1 && steps < 1000 ? std::round (value * (float) (steps - 1)) / (float) (steps - 1) : value);
    }
    // Parameters that depend on each other (the delay's cutoffs) settle on the message thread.
    pumpMessages (100);

    // The session names the user preset as current, modified or not.
    const auto firstState = hostStateOf (*first);
    auto saved = stateXmlOf (firstState);
    ASSERT_NE (saved, nullptr);
    // The preset element is expected as the last child of the state, which the tag check below
    // confirms before it is edited.
    auto* preset = saved->getChildElement (saved->getNumChildElements() - 1);
    ASSERT_TRUE (preset->hasTagName ("PRESET"));
    preset->setAttribute ("group", "User Presets");
    preset->setAttribute ("name", "Host Test");

    // Both values are tried, so a restore that set or cleared the flag by itself would fail one of
    // the two passes.
    for (const auto* modified : { "1", "0" })
    {
        preset->setAttribute ("modified", modified);
        // Both passes start from the first instance's state, so only the edited XML differs
        // between them.
        const auto session = withStateXml (firstState, *saved);

        auto second = load();
        ASSERT_NE (second, nullptr);
        second->setStateInformation (session.getData(), (int) session.getSize());
        pumpMessages (100);
        const auto restored = stateXmlOf (hostStateOf (*second));
        ASSERT_NE (restored, nullptr);
        // The false makes the order of attributes count too, so the restored XML must match the
        // saved one in structure as well as in values.
        EXPECT_TRUE (restored->isEquivalentTo (saved.get(), false))
            << restored->toString().toStdString() << "\n" << saved->toString().toStdString();

        // The XML comparison covers the plug-in's own state; this one covers the values a host
        // reads, including parameters the wrapper added.
        for (int i = 0; i < first->getParameters().size(); ++i)
            EXPECT_NEAR (second->getParameters()[i]->getValue(), first->getParameters()[i]->getValue(), 1.0e-6)
                << first->getParameters()[i]->getName (64);

        // And once more into a third instance.
        auto third = load();
        ASSERT_NE (third, nullptr);
        // Taken from the second instance, so a loss that only appears when a restored state is
        // saved again would show here.
        const auto again = hostStateOf (*second);
        third->setStateInformation (again.getData(), (int) again.getSize());
        pumpMessages (100);
        EXPECT_TRUE (stateXmlOf (hostStateOf (*third))->isEquivalentTo (saved.get(), false));
    }
}

TEST (PluginFactory, DeclaresTheIdentityHostsRead)
{
    using namespace Steinberg;
    const auto binary = juce::File (HALVANE_VST3_PATH).getChildFile ("Contents/x86_64-linux/Halvane.so");
    // RTLD_NOW resolves the symbols at once, so an unresolved function fails here with a message
    // and not later in a call. RTLD_LOCAL keeps the library's symbols from being used to resolve
    // other libraries.
    auto* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    const auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
    ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    // On Linux, VST3 requires ModuleEntry to succeed, with the library handle as its argument,
    // before the factory is requested.
    ASSERT_TRUE (moduleEntry (handle));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Velk Audio");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ (PFactoryInfo::kUnicode, 16);

    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    // Each successful query adds a reference, so these two interfaces need a release of their own
    // besides the one for the factory.
    ASSERT_EQ (factory->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    ASSERT_EQ (factory->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&factory3)), kResultOk);

    // The class IDs share their first, third and fourth words, so the second word is all that has
    // to be listed per category.
    struct Expected
    {
        const char* category;
        juce::uint32 secondWord;
        const char* subCategories;
    };
    // The compatibility class comes with newer VST3 SDKs than the one JUCE 7.0.5 bundles.
    const std::vector<Expected> expected {
        { "Audio Module Class", 0x9182FAEB, "Fx|Delay|Reverb" },
        { "Component Controller Class", 0x1234ABCD, "Fx|Delay|Reverb" },
        { "Plugin Compatibility Class", 0xC0DEF00D, "" },
    };

    juce::StringArray categories;
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo2 classInfo {};
        PClassInfoW unicodeInfo {};
        // The structure with 8-bit text and the Unicode one are filled for the same index, and the
        // class name is checked in both.
        ASSERT_EQ (factory2->getClassInfo2 (i, &classInfo), kResultOk);
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &unicodeInfo), kResultOk);
        categories.add (classInfo.category);

        // The lookup is by category and not by position, so the order in which the factory lists
        // its classes is free.
        const auto match = std::find_if (expected.begin(), expected.end(),
                                         [&] (const Expected& e) { return juce::String (e.category) == classInfo.category; });
        ASSERT_NE (match, expected.end()) << classInfo.category;
        EXPECT_STREQ (classInfo.name, "Halvane");
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) unicodeInfo.name)), "Halvane");
        EXPECT_STREQ (classInfo.subCategories, match->subCategories);
        // The VST3 SDK calls this value kManyInstances: a host may create any number of objects of
        // the class.
        EXPECT_EQ (classInfo.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (classInfo.classFlags, 0u);
        EXPECT_STREQ (classInfo.vendor, "Velk Audio");
        EXPECT_STREQ (classInfo.version, "1.0.1");
        EXPECT_STREQ (classInfo.sdkVersion, kVstVersionString);

        const TUID expectedId = INLINE_UID (0xABCDEF01, match->secondWord, 0x56656C6B /* Velk */, 0x486C7661 /* Hlva */);
        EXPECT_EQ (std::memcmp (classInfo.cid, expectedId, sizeof (TUID)), 0) << classInfo.category;
        // The last two words are expected with their high byte first, so bytes 8 to 15 of the ID
        // read as plain text.
        EXPECT_EQ (std::string (classInfo.cid + 8, classInfo.cid + 16), "VelkHlva") << classInfo.category;

        if (i == 0)
        {
            ::testing::Test::RecordProperty ("sdkVersion", classInfo.sdkVersion);
            std::cout << "VST3 SDK version reported: " << classInfo.sdkVersion << std::endl;
        }
    }
    EXPECT_TRUE (categories.contains ("Audio Module Class"));
    EXPECT_TRUE (categories.contains ("Component Controller Class"));

    // The interfaces are released before the module exits, and the library is closed last: the
    // code behind release and moduleExit lies in the library, so calling it after dlclose would
    // jump into unmapped memory.
    factory3->release();
    factory2->release();
    factory->release();
    EXPECT_TRUE (moduleExit());
    dlclose (handle);
}
