/*
 * Tests a convolution node from the archive it reads to the sound it makes. Most responses are
 * single pulses, so the one being played shows in the output as a delay: noise must come back
 * shifted by the pulse's offset and scaled by 0.125. Tests select a response through the
 * parameter, check which one is current, then measure that delay. A choice made on another thread
 * takes effect only once the message loop is pumped. The custom-file cases write real files into a
 * directory of their own and load them into slot 0, by XML or directly.
 */
#include "ConvolutionNodeTestSupport.h"
#include "plugin/resources/EmbeddedArchive.h"
#include "reverb/engine/ConvolutionTestSupport.h"
#include "support/TestHelpers.h"
#include "support/TestProcessorOwner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace convolution_node_testing;
using convolution_testing::makeNoise;
using lyfx::Convolution;

namespace
{
// The length comes from strlen, so the terminating zero is not part of the entry.
juce::MemoryBlock textBytes (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

// The same seed gives the same bytes on each run, so a case built from them is repeatable.
juce::MemoryBlock randomBytes (int size, juce::int64 seed)
{
    juce::MemoryBlock bytes ((size_t) size);
    juce::Random random (seed);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    return bytes;
}

/** Entries stored out of file-name order, with two that no audio format reads. Each readable
    entry is a single pulse: a.wav at 0, b.wav at 200, c.wav at 3000 (played by the tail). */
std::unique_ptr<juce::ZipFile> makePulseArchive()
{
    return makeArchive ({ { "c.wav", makeDiracWav (4000, 3000) },
                          { "notes.txt", textBytes ("not audio") },
                          { "a.wav", makeDiracWav (64, 0) },
                          { "broken.wav", randomBytes (2000, 5) },
                          { "b.wav", makeDiracWav (300, 200) } });
}

// Slot 0 is the custom response, which the archive does not supply, so its -1 is a filler and not
// an offset to play. Slot 2 is b.wav, with its pulse at 200.
constexpr int pulseOffsets[] = { -1, 0, 200, 3000 }; // by slot

// Owns a node built from the pulse archive. The archive is declared first because the node's
// initialiser reads it. The node is not prepared here: a test that plays audio calls prepareToPlay
// itself, then uses playedPulseError to find out which response is heard.
class ConvolutionNode : public testing::Test
{
protected:
    /** How far the node's output for fresh noise is from a pulse response at `offset`. */
    float playedPulseError (int offset)
    {
        // Clears what earlier noise left in the node; an old tail would otherwise sound in the
        // stretch before `offset`, where silence is expected.
        node.reset();
        // The extra 2500 samples leave room to compare after the delay. For offset 200 the input
        // has 2700 samples: the first 200 outputs must be silent and the other 2500 must match the
        // input.
        const auto input = makeNoise (offset + 2500, offset + 11);
        return diracError (processInBlocks (node, input, blockSize), input, offset);
    }

    static constexpr int blockSize = 256;
    std::unique_ptr<juce::ZipFile> archive = makePulseArchive();
    Convolution node { *archive };
};
} // namespace

//==============================================================================
TEST_F (ConvolutionNode, ChoicesAreCustomThenTheReadableEntriesInFileNameOrder)
{
    EXPECT_EQ (choiceNames (node), juce::StringArray ({ "Custom", "a.wav", "b.wav", "c.wav" }));

    auto* parameter = node.getImpulseResponseParameter();
    ASSERT_NE (parameter, nullptr);
    EXPECT_EQ (parameter->getParameterID(), "impulseResponse");
    EXPECT_EQ (parameter->getName (100), "Impulse Response");
    // A new node starts on the first archive entry, not on "Custom", whose slot is still empty.
    EXPECT_EQ (parameter->getIndex(), 1);
    // The cast calls getDefaultValue through the base class, where it is public.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue(), parameter->convertTo0to1 (1.0f));
    EXPECT_EQ (node.getParameters()[1], parameter); // after "paramBypass"

    // The count includes the custom slot even while it is empty: one custom slot and three
    // readable entries.
    EXPECT_EQ (node.getNumImpulseResponses(), 4);
    EXPECT_EQ (node.getImpulseResponse (0), nullptr);
    for (int slot = 1; slot < 4; ++slot)
        EXPECT_EQ (node.getImpulseResponse (slot)->getName(), choiceNames (node)[slot]);
}

TEST (ConvolutionNodeArchive, ParameterNeedsAtLeastOneReadableEntry)
{
    struct Case
    {
        const char* description;
        std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
        // The expected names, "Custom" included; an empty list means that the node should have no
        // parameter at all.
        juce::StringArray choices;
    };
    // An archive whose entries all fail to decode must behave like an empty one. The last case
    // also shows that a folder in the entry name stays part of the choice.
    const Case cases[] = {
        { "empty archive", {}, {} },
        { "nothing readable", { { "notes.txt", textBytes ("text") }, { "x.wav", randomBytes (500, 1) } }, {} },
        { "one readable entry", { { "Room/only.wav", makeDiracWav (64, 0) } }, { "Custom", "Room/only.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        auto zip = makeArchive (c.entries);
        Convolution node (*zip);
        EXPECT_EQ (node.getImpulseResponseParameter() != nullptr, ! c.choices.isEmpty());
        EXPECT_EQ (choiceNames (node), c.choices);
        // Slot 0 exists even without a parameter, so the empty archive gives max (1, 0) = 1 and
        // the single readable entry gives max (1, 2) = 2.
        EXPECT_EQ (node.getNumImpulseResponses(), juce::jmax (1, c.choices.size()));
    }
}

TEST (ConvolutionNodeArchive, EmbeddedResponsesAreOfferedInFileNameOrderAndPlay)
{
    auto zip = EmbeddedArchive::open (EmbeddedArchive::impulseResponseArchiveName);
    ASSERT_NE (zip, nullptr);

    // Every entry of the embedded archive is expected among the choices, so one that the node
    // cannot read makes this test fail.
    juce::StringArray expected;
    for (int i = 0; i < zip->getNumEntries(); ++i)
        expected.add (zip->getEntry (i)->filename);
    // This order is case-sensitive: a name starting with "Z" comes before one starting with "a".
    std::sort (expected.begin(), expected.end(), [] (const auto& a, const auto& b) { return a < b; });
    expected.insert (0, "Custom");

    Convolution node (*zip);
    zip.reset(); // the node keeps what it read
    EXPECT_EQ (choiceNames (node), expected);

    node.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> pulse (2, 4096);
    pulse.clear();
    pulse.setSample (0, 0, 1.0f);
    pulse.setSample (1, 0, 1.0f);
    const auto output = processInBlocks (node, pulse, 512);
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (1));
    // The embedded response is not a known pulse, so the test asks only for audible output, not
    // for exact samples.
    EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 1.0e-3f);
    // The RMS level sums the squares of the whole channel, so a single NaN or infinity on channel
    // 0 makes it non-finite.
    EXPECT_TRUE (std::isfinite (output.getRMSLevel (0, 0, output.getNumSamples())));
}

//==============================================================================
TEST_F (ConvolutionNode, SelectingAChoicePlaysItsResponse)
{
    node.prepareToPlay (rate, blockSize);
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (1)); // the default
    // The tolerance leaves room for float rounding in the convolution; a wrong response would miss
    // by far more, as the noise would be shifted.
    EXPECT_LT (playedPulseError (pulseOffsets[1]), 2.0e-6f);

    // Goes down through the slots and then back to one already played, so that returning to an
    // earlier response is covered too.
    for (int choice : { 3, 2, 1, 3 })
    {
        SCOPED_TRACE (choice);
        choose (node, choice);
        // The choice was made on the message thread, so it is already in effect and no messages
        // need pumping.
        EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (choice));
        EXPECT_LT (playedPulseError (pulseOffsets[choice]), 2.0e-6f);
    }

    // "Custom" before any custom file keeps the previous response.
    choose (node, 0);
    // Slot 0 is empty, so the parameter now says "Custom" while the engine stays on c.wav, the
    // last choice of the loop.
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (3));
    EXPECT_LT (playedPulseError (pulseOffsets[3]), 2.0e-6f);
}

TEST (ConvolutionNodeDirac, ReproducesTheInputScaledByTheNormalisationAtEveryBlockSize)
{
    auto zip = makeArchive ({ { "pulse.wav", makeDiracWav (1, 0) } });
    Convolution node (*zip);

    // The sizes include 100, which is not a power of two. The same node is prepared again for each
    // size, so a change of block size is tested as well.
    for (int blockSize : { 32, 100, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        node.prepareToPlay (rate, blockSize);
        // The length mostly leaves a short last block: size 32 gives 1096 samples, which is 34
        // full blocks and 8 samples over; size 4096 gives 13288, which is 3 full blocks and 1000
        // over.
        const auto input = makeNoise (3 * blockSize + 1000, blockSize);
        EXPECT_LT (diracError (processInBlocks (node, input, blockSize), input, 0), 2.0e-6f);
    }
}

TEST (ConvolutionNodeDirac, BypassPassesTheInputAndTheResponseReturnsAfterTheFade)
{
    auto zip = makeArchive ({ { "pulse.wav", makeDiracWav (1, 0) } });
    Convolution node (*zip);
    node.prepareToPlay (rate, 256);

    auto& bypass = node.getBypassParameter();
    bypass.setValueNotifyingHost (1.0f);
    // The 1024 samples are four blocks, well past the 480-sample fade, so the next input meets a
    // node that is fully bypassed.
    processInBlocks (node, makeNoise (1024, 1), 256); // fades out
    const auto bypassedInput = makeNoise (1024, 2);
    // Compared with exactly 0: a bypassed node must hand the input through bit for bit, without
    // the 0.125 gain.
    EXPECT_EQ (testing_support::maxDifference (processInBlocks (node, bypassedInput, 256), bypassedInput), 0.0f);

    bypass.setValueNotifyingHost (0.0f);
    const auto input = makeNoise (2048, 3);
    const auto output = processInBlocks (node, input, 256);
    // At 48 kHz, 0.010 * 48000 = 480 samples. They mix input and response, so they are left out
    // and 2048 - 480 = 1568 samples are compared.
    constexpr int fade = 480; // 10 ms
    juce::AudioBuffer<float> afterFade (2, input.getNumSamples() - fade), inputAfterFade (2, input.getNumSamples() - fade);
    // Both signals can be cut at the same place because the response is one sample long: each
    // output sample depends on the input sample at the same position. A later pulse would need
    // input from before the cut.
    for (int ch = 0; ch < 2; ++ch)
    {
        afterFade.copyFrom (ch, 0, output, ch, fade, afterFade.getNumSamples());
        inputAfterFade.copyFrom (ch, 0, input, ch, fade, afterFade.getNumSamples());
    }
    EXPECT_LT (diracError (afterFade, inputAfterFade, 0), 2.0e-6f);
}

//==============================================================================
TEST_F (ConvolutionNode, ChoiceFromAnotherThreadIsAppliedOnTheMessageThread)
{
    node.prepareToPlay (rate, blockSize);
    std::thread automation ([this] { choose (node, 3); });
    automation.join();

    // The parameter has changed by now, since the thread has been joined, but no message has been
    // handled since, so the node still plays a.wav.
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (1)); // not yet
    EXPECT_TRUE (testing_support::pumpUntil ([this] { return node.getCurrentImpulseResponse() == node.getImpulseResponse (3); }));
    EXPECT_LT (playedPulseError (pulseOffsets[3]), 2.0e-6f);
}

TEST (ConvolutionNodeThreads, ChoicePostedForANodeThatIsGoneDoesNothing)
{
    auto zip = makePulseArchive();
    auto node = std::make_unique<Convolution> (*zip);
    node->prepareToPlay (rate, 256);
    std::thread automation ([&] { choose (*node, 2); });
    automation.join();
    // No messages were pumped after the join, so the posted change is still waiting when the node
    // is destroyed.
    node.reset();
    // Nothing is checked afterwards: the test passes if handling the waiting message does not
    // crash.
    testing_support::pumpMessages (20); // would touch the deleted node
}

TEST (ConvolutionNodeThreads, ChoiceChangePreparesWhileTheAudioThreadHoldsItsLocks)
{
    // The second response is two seconds of noise, 96000 samples, so that preparing it is real
    // work.
    auto zip = makeArchive ({ { "a.wav", makeDiracWav (64, 0) },
                              { "b.wav", makeWav (convolution_testing::makeDecayingNoise (96000, 4), rate) } });
    Convolution node (*zip);
    testing_support::TestProcessorOwner owner;
    node.setOwner (&owner, false);
    node.prepareToPlay (rate, 256);

    const auto* next = node.getImpulseResponse (2);
    // If the response were prepared already, the thread below would stop waiting at once and the
    // test would prove nothing.
    ASSERT_FALSE (next->isPreparedFor (256, rate));

    std::atomic<bool> locked { false }, preparedWhileLocked { false };
    // If the node took either lock while preparing, choose would block until this thread gave up
    // after 20 seconds, and `preparedWhileLocked` would stay false. The time limit turns such a
    // deadlock into a failed check.
    std::thread audio ([&]
    {
        // Stands for the audio thread in the middle of a block: it holds the owner's lock and the
        // engine's lock until the new response is prepared (or a generous time has passed).
        const juce::ScopedLock block (owner.lock);
        const juce::ScopedLock engineBlock (node.getEngine().getLock());
        locked = true;
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (! next->isPreparedFor (256, rate) && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);
        preparedWhileLocked = next->isPreparedFor (256, rate);
    });

    // The choice must not start before both locks are held; otherwise the response could be
    // prepared while they were still free.
    while (! locked)
        juce::Thread::yield();
    choose (node, 2); // on the message thread: applies at once, swaps in when the block ends
    // choose can return only after it has the response swapped in, so the pointer check below
    // needs no pumping; the join makes sure the flag has its final value.
    audio.join();

    EXPECT_TRUE (preparedWhileLocked);
    EXPECT_EQ (node.getCurrentImpulseResponse(), next);
}

//==============================================================================
namespace
{
// Adds a temporary directory to the pulse-archive node, with helpers that write a file there and
// hand its path to the node the way a saved configuration does. If SetUp fails, gtest skips the
// test body.
class ConvolutionNodeCustomFile : public ConvolutionNode
{
protected:
    void SetUp() override
    {
        // A unique name: ctest runs the cases in parallel processes, which would otherwise
        // pick the same free name and delete each other's files.
        directory = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("convolution-node-" + juce::Uuid().toString());
        ASSERT_TRUE (directory.createDirectory());
    }

    // Runs before the fixture's members are destroyed, so the files go while the node still
    // exists.
    void TearDown() override { directory.deleteRecursively(); }

    juce::File writeFile (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = directory.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // Feeds the node a minimal configuration. An empty `choice` leaves the "Parameter" element
    // out, and tests rely on the current choice then staying as it is. The value is the name of
    // the choice, such as "Custom", not its index.
    void configure (const juce::String& customIR, const juce::String& choice = {})
    {
        juce::XmlElement element ("Processor");
        element.setAttribute ("customIR", customIR);
        if (choice.isNotEmpty())
        {
            auto* parameter = element.createNewChildElement ("Parameter");
            parameter->setAttribute ("id", "impulseResponse");
            parameter->setAttribute ("value", choice);
        }
        node.loadFromXml (element);
    }

    // Gives the form of the customIR attribute that the node accepts: the prefix, then the full
    // path.
    static juce::String absolute (const juce::File& file) { return Convolution::absolutePathPrefix + file.getFullPathName(); }

    juce::File directory;
};
} // namespace

TEST_F (ConvolutionNodeCustomFile, FileWaitsInSlotZeroUntilCustomIsChosen)
{
    node.prepareToPlay (rate, blockSize);
    // Leaves the default slot, so the later checks can tell "kept the choice" from "went back to
    // the default".
    choose (node, 2);
    const auto file = writeFile ("hall.wav", makeDiracWav (100, 50));

    configure (absolute (file));
    ASSERT_NE (node.getImpulseResponse (0), nullptr);
    EXPECT_EQ (node.getImpulseResponse (0)->getName(), "hall.wav");
    EXPECT_EQ (node.getCustomImpulseResponsePath(), file.getFullPathName());
    EXPECT_EQ (choiceNames (node)[0], "Custom"); // the names were fixed at construction
    // Loading fills slot 0 without touching the choice: the node still plays b.wav, with its pulse
    // at 200, not the file's pulse at 50.
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (2));
    EXPECT_LT (playedPulseError (pulseOffsets[2]), 2.0e-6f);

    choose (node, 0);
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (0));
    EXPECT_LT (playedPulseError (50), 2.0e-6f);
}

TEST_F (ConvolutionNodeCustomFile, ConfigurationThatChoosesCustomPlaysItsFileAndANewFileReplacesIt)
{
    node.prepareToPlay (rate, blockSize);
    // File and choice arrive in one configuration, so "Custom" must find the new file in slot 0,
    // not the empty slot from before.
    configure (absolute (writeFile ("first.wav", makeDiracWav (100, 50))), "Custom");
    EXPECT_EQ (node.getImpulseResponseParameter()->getIndex(), 0);
    EXPECT_LT (playedPulseError (50), 2.0e-6f);

    // The engine leaves the old custom response before it is deleted.
    configure (absolute (writeFile ("second.wav", makeDiracWav (20, 10))));
    // The second configuration names no choice, so the parameter stays on "Custom" and the new
    // file is heard at once: the delay goes from 50 to 10.
    EXPECT_EQ (node.getImpulseResponse (0)->getName(), "second.wav");
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (0));
    EXPECT_LT (playedPulseError (10), 2.0e-6f);
}

TEST_F (ConvolutionNodeCustomFile, ReplacedCustomResponseIsNeverLeftPlaying)
{
    node.prepareToPlay (rate, blockSize);
    configure (absolute (writeFile ("first.wav", makeDiracWav (100, 50))), "Custom");

    // Automation has moved the choice on, but the message thread has not applied it yet when a
    // new custom file arrives: the engine must not keep playing the response being replaced.
    std::thread automation ([this] { choose (node, 2); });
    // From here the parameter says slot 2 while the engine still plays first.wav from slot 0.
    automation.join();
    EXPECT_TRUE (node.loadCustomImpulseResponse (writeFile ("second.wav", makeDiracWav (20, 10))));

    // Loading the file has already moved the engine to the chosen slot, though the posted change
    // has not been handled yet.
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (2));
    node.prepareToPlay (rate, blockSize); // re-prepares what the engine plays
    EXPECT_LT (playedPulseError (pulseOffsets[2]), 2.0e-6f);
    // Now the posted change is handled; it asks for the slot already playing and must leave it in
    // place.
    testing_support::pumpMessages (20);
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (2));
}

TEST_F (ConvolutionNodeCustomFile, WithoutArchiveResponsesTheFilePlaysAtOnce)
{
    // With no readable entry there is no parameter, so nothing could ever select "Custom"; a
    // loaded file has to start playing by itself.
    auto emptyArchive = makeArchive ({});
    Convolution bare (*emptyArchive);
    bare.prepareToPlay (rate, blockSize);
    EXPECT_EQ (bare.getCurrentImpulseResponse(), nullptr);

    EXPECT_TRUE (bare.loadCustomImpulseResponse (writeFile ("room.wav", makeDiracWav (300, 100))));
    EXPECT_EQ (bare.getCurrentImpulseResponse(), bare.getImpulseResponse (0));
    // playedPulseError works on the fixture's node, so the comparison is written out here for
    // `bare`.
    const auto input = makeNoise (3000, 8);
    EXPECT_LT (diracError (processInBlocks (bare, input, blockSize), input, 100), 2.0e-6f);
}

TEST_F (ConvolutionNodeCustomFile, NonFiniteSamplesReadAsSilence)
{
    node.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> samples (2, 64);
    samples.clear();
    // With samples 20 and 30 read as 0, a single pulse at 5 is left and the usual comparison
    // applies. The file is written as 32-bit float, since integer samples cannot hold NaN or
    // infinity.
    for (int ch = 0; ch < 2; ++ch)
    {
        samples.setSample (ch, 5, 1.0f);
        samples.setSample (ch, 20, std::numeric_limits<float>::quiet_NaN());
        samples.setSample (ch, 30, std::numeric_limits<float>::infinity());
    }
    configure (absolute (writeFile ("nan.wav", makeWav (samples, rate))), "Custom");
    EXPECT_EQ (node.getCurrentImpulseResponse(), node.getImpulseResponse (0));
    EXPECT_LT (playedPulseError (5), 2.0e-6f);
}

TEST_F (ConvolutionNodeCustomFile, ConfigurationOffTheMessageThreadLoadsTheFileOnTheMessageThread)
{
    node.prepareToPlay (rate, blockSize);
    const auto attribute = absolute (writeFile ("late.wav", makeDiracWav (100, 40)));
    // The captured attribute stays valid because the thread is joined before it goes out of scope.
    std::thread modeChange ([&] { configure (attribute); });
    modeChange.join();

    EXPECT_EQ (node.getImpulseResponse (0), nullptr); // not read on that thread
    // Pumping runs the load that was put off; the wait ends as soon as slot 0 is filled.
    EXPECT_TRUE (testing_support::pumpUntil ([this] { return node.getImpulseResponse (0) != nullptr; }));
    EXPECT_EQ (node.getCustomImpulseResponsePath(), directory.getChildFile ("late.wav").getFullPathName());
}

//==============================================================================
namespace
{
/** Writes `bytes` with the 32-bit little-endian value at `offset` after the first `chunk` tag. */
juce::MemoryBlock patchedAfterChunk (juce::MemoryBlock bytes, const char* chunk, int offset, juce::uint32 value)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* found = std::search (begin, begin + bytes.getSize(), chunk, chunk + 4);
    EXPECT_NE (found, begin + bytes.getSize()) << chunk;
    // `offset` counts from the first letter of the tag. In a WAV file, 4 after "data" is the
    // chunk's size, and 12 after "fmt " is the sample rate: 4 bytes of tag, 4 of size, 2 of format
    // and 2 of channel count.
    auto* target = static_cast<juce::uint8*> (bytes.getData()) + (found - begin) + offset;
    // The lowest byte goes first: 0x7ffffff0 is stored as f0, ff, ff, 7f.
    for (int i = 0; i < 4; ++i)
        target[i] = (juce::uint8) (value >> (8 * i));
    return bytes;
}

struct UnusableCustomIR
{
    const char* description;
    // A function and not a string, because the directory does not exist until SetUp has run.
    // Calling it writes the file the case needs and returns the customIR attribute.
    std::function<juce::String (const juce::File& directory)> attribute;
};

// Does the work of writeFile and absolute together for the case functions, which have no fixture
// to call.
juce::String writeInto (const juce::File& directory, const char* name, const juce::MemoryBlock& bytes)
{
    const auto file = directory.getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return Convolution::absolutePathPrefix + file.getFullPathName();
}

// The cases fall into four groups: nothing there to decode, headers with false sizes or rates,
// responses or files beyond the limits, and attributes in the wrong form. The last group mostly
// points at a good pulse file, so that only the form of the path can be the reason for refusing
// it.
std::vector<UnusableCustomIR> unusableCustomIRs()
{
    return {
        { "missing file", [] (const juce::File& d) { return Convolution::absolutePathPrefix + d.getChildFile ("missing.wav").getFullPathName(); } },
        { "directory", [] (const juce::File& d) { return Convolution::absolutePathPrefix + d.getFullPathName(); } },
        { "empty file", [] (const juce::File& d) { return writeInto (d, "empty.wav", {}); } },
        { "garbage", [] (const juce::File& d) { return writeInto (d, "garbage.wav", randomBytes (4096, 9)); } },
        { "no samples", [] (const juce::File& d) { return writeInto (d, "none.wav", makeWav (juce::AudioBuffer<float> (1, 0), rate)); } },
        { "header claiming 2 GB", [] (const juce::File& d)
          { return writeInto (d, "huge.wav", patchedAfterChunk (makeDiracWav (64, 0), "data", 4, 0x7ffffff0u)); } },
        { "64 samples at 1 Hz", [] (const juce::File& d)
          { return writeInto (d, "slow.wav", patchedAfterChunk (makeDiracWav (64, 0), "fmt ", 12, 1u)); } },
        { "sample rate of 10 MHz", [] (const juce::File& d)
          { return writeInto (d, "fast.wav", patchedAfterChunk (makeDiracWav (64, 0), "fmt ", 12, 10000000u)); } },
        { "longer than the limit", [] (const juce::File& d)
          {
              // One second more than the limit. The low rate and 16-bit samples keep the file
              // small, at 16000 bytes per second, so that its length is what stands out.
              juce::AudioBuffer<float> samples (1, (int) ((Convolution::maximumResponseSeconds + 1.0) * 8000.0));
              samples.clear();
              samples.setSample (0, 0, 1.0f);
              return writeInto (d, "long.wav", makeWav (samples, 8000.0, 16));
          } },
        { "file larger than the limit", [] (const juce::File& d)
          {
              // A valid short file followed by a sparse stretch of nothing.
              auto attribute = writeInto (d, "padded.wav", makeDiracWav (64, 0));
              // The file ends up one byte over the limit, while its header still describes 64
              // samples.
              std::filesystem::resize_file (d.getChildFile ("padded.wav").getFullPathName().toStdString(),
                                            (std::uintmax_t) Convolution::maximumFileBytes + 1);
              return attribute;
          } },
        { "relative path", [] (const juce::File& d)
          {
              writeInto (d, "pulse.wav", makeDiracWav (64, 0));
              // Makes the relative path lead to the file just written, so it must be refused for
              // being relative and not because the file is missing.
              d.setAsCurrentWorkingDirectory();
              return juce::String ("ABSPATH:pulse.wav");
          } },
        { "lower-case prefix", [] (const juce::File& d) { return writeInto (d, "pulse.wav", makeDiracWav (64, 0)).replace ("ABSPATH:", "abspath:"); } },
        { "no prefix", [] (const juce::File& d) { return writeInto (d, "pulse.wav", makeDiracWav (64, 0)).fromFirstOccurrenceOf ("ABSPATH:", false, false); } },
        { "prefix alone", [] (const juce::File&) { return juce::String ("ABSPATH:"); } },
    };
}

// gtest finds this by the argument's namespace, so it has to stay beside the struct. Failure
// messages then show the description instead of raw bytes.
void PrintTo (const UnusableCustomIR& c, std::ostream* os)
{
    *os << c.description;
}

class UnusableCustomFile : public ConvolutionNodeCustomFile,
                           public testing::WithParamInterface<UnusableCustomIR>
{
};
} // namespace

TEST_P (UnusableCustomFile, ChangesNothing)
{
    node.prepareToPlay (rate, blockSize);
    const auto first = writeFile ("first.wav", makeDiracWav (100, 50));
    // Starts with a custom file that plays, so there is something for the bad configuration to
    // disturb.
    configure (absolute (first), "Custom");
    const auto* custom = node.getImpulseResponse (0);
    ASSERT_NE (custom, nullptr);

    // The relative-path case changes the working directory of the whole process; it is put back
    // before TearDown deletes that directory.
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
    configure (GetParam().attribute (directory));
    workingDirectory.setAsCurrentWorkingDirectory();

    // The same pointer shows that the first response was kept, not dropped and loaded again.
    EXPECT_EQ (node.getImpulseResponse (0), custom);
    EXPECT_EQ (node.getCurrentImpulseResponse(), custom);
    EXPECT_EQ (node.getCustomImpulseResponsePath(), first.getFullPathName());
    // The pointers alone do not prove that sound still comes out, so the pulse at 50 is measured
    // too.
    EXPECT_LT (playedPulseError (50), 2.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, UnusableCustomFile, testing::ValuesIn (unusableCustomIRs()),
                          [] (const testing::TestParamInfo<UnusableCustomIR>& info)
                          {
                              // gtest allows only letters, digits and underscores in a case name:
                              // "lower-case prefix" becomes "lower_case_prefix". Descriptions must
                              // still differ after this change, since names have to be unique.
                              auto name = juce::String (info.param.description).replaceCharacters (" -", "__");
                              return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_").toStdString();
                          });
