/*
 * Checks the bookkeeping a processor does around its audio code: names, buses, mappers, control
 * connections, and the tag, owner and lock it gets from outside. Small nodes are driven directly,
 * without rendering audio, and a listener counts the notifications that each change sends. Control
 * input numbers from 256 upwards address parameters, so 256 is parameter 0; connecting one ties
 * the control, mapper and listener sides together. The last tests follow an owner down a nested
 * graph and show that a change waits for the owner's lock.
 */
#include <gtest/gtest.h>

#include "dsp/core/Graph.h"
#include "dsp/core/ParamMapping.h"
#include "support/TestNodes.h"

using namespace testing_support;

namespace
{
// Supplies an uneven bus count, two in and one out, so that a mix-up of the two directions shows
// in the tests. The audio callbacks stay empty because just the layout is examined.
class TwoInOneOut : public lyfx::Processor
{
public:
    TwoInOneOut() : lyfx::Processor (2, 1) {}
    void prepareToPlay (double, int) override {}
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

// The counters run up over a whole test and are not reset, so each expectation below states a
// running total.
struct RecordingListener : lyfx::Processor::Listener
{
    void mappersChanged() override { ++mapperChanges; }
    void parameterEnabledChanged (juce::AudioProcessorParameter*) override { ++enabledChanges; }
    void parameterControlChanged (juce::AudioProcessorParameter*) override { ++controlChanges; }
    int mapperChanges = 0, enabledChanges = 0, controlChanges = 0;
};
} // namespace

TEST (Processor, FreshStateAndNames)
{
    LevelNode node;
    EXPECT_EQ (node.getName(), "LYFX processor");
    EXPECT_EQ (node.getNodeId(), 0xDEADBEEFu);
    EXPECT_TRUE (node.getTag().isEmpty());
    EXPECT_TRUE (node.getChildren().isEmpty());
    EXPECT_EQ (node.getNumControlInputs(), 0);
    EXPECT_EQ (node.getNumControlOutputs(), 0);
    // Looking up a mapper that does not exist, even at a negative index, gives null.
    EXPECT_EQ (node.getMapper (0), nullptr);
    EXPECT_EQ (node.getMapper (-1), nullptr);
    EXPECT_EQ (node.getLock(), nullptr);
    EXPECT_TRUE (node.acceptsMidi()); // parameter control
    EXPECT_FALSE (node.producesMidi());

    // A name is produced even though the node reports no control inputs; the validity check is
    // separate.
    EXPECT_EQ (node.getControlInputName (3), "Control input 3");
    EXPECT_EQ (node.getControlInputName (256), "Level");
    // One past the last parameter, the first index in the parameter range with nothing behind it.
    EXPECT_EQ (node.getControlInputName (256 + node.getNumParameters()), "ERROR");
    EXPECT_EQ (node.getControlOutputName (0), "Control output 0");
    EXPECT_TRUE (node.isValidControlInput (256));
    EXPECT_FALSE (node.isValidControlInput (257));
    EXPECT_FALSE (node.isValidControlOutput (0));
}

TEST (Processor, BusesAndLayouts)
{
    TwoInOneOut node;
    ASSERT_EQ (node.getBusCount (true), 2);
    ASSERT_EQ (node.getBusCount (false), 1);
    EXPECT_EQ (node.getBus (true, 0)->getName(), "Input 0");
    EXPECT_EQ (node.getBus (true, 1)->getName(), "Input 1");
    EXPECT_EQ (node.getBus (false, 0)->getName(), "Output 0");
    // Two stereo input buses make four channels, and the names below are asked for by first
    // channel, 0 and 2, not by bus.
    EXPECT_EQ (node.getTotalNumInputChannels(), 4);
    EXPECT_EQ (node.getInputChannelsName (0), "Input channels 0/1");
    EXPECT_EQ (node.getInputChannelsName (2), "Input channels 2/3");
    EXPECT_EQ (node.getOutputChannelsName (0), "");

    using Set = juce::AudioChannelSet;
    juce::AudioProcessor::BusesLayout good;
    good.inputBuses = { Set::stereo(), Set::stereo() };
    good.outputBuses = { Set::stereo() };
    EXPECT_TRUE (node.checkBusesLayoutSupported (good));

    // Each rejected layout is a copy of the good one with a single change, so the refusal can be
    // put down to that change.
    auto monoBus = good;
    monoBus.inputBuses.set (1, Set::mono());
    EXPECT_FALSE (node.checkBusesLayoutSupported (monoBus));

    auto fewer = good;
    fewer.inputBuses.remove (1);
    EXPECT_FALSE (node.checkBusesLayoutSupported (fewer));
}

TEST (Processor, ParameterEnabledAndMappers)
{
    LevelNode node;
    RecordingListener listener;
    node.addListener (&listener);

    // The node has one parameter, so index 5 is out of range: the call is ignored without a
    // notification, and the query still answers enabled.
    node.setParameterEnabled (5, true);
    EXPECT_EQ (listener.enabledChanges, 0);
    EXPECT_TRUE (node.isParameterEnabled (5));
    node.setParameterEnabled (0, false);
    EXPECT_EQ (listener.enabledChanges, 1);
    EXPECT_FALSE (node.isParameterEnabled (0));

    auto* mapper = node.createMapper (0);
    ASSERT_NE (mapper, nullptr);
    EXPECT_EQ (node.getMapper (0), mapper);
    EXPECT_EQ (listener.mapperChanges, 1);

    node.removeMapper (0);
    EXPECT_EQ (node.getMapper (0), nullptr);
    node.removeMapper (-1);
    // Creating, removing and the call with -1 each notify, the last one although no mapper is
    // left.
    EXPECT_EQ (listener.mapperChanges, 3);
    node.removeListener (&listener);
}

TEST (Processor, ControlInputsMoveParametersBetweenSources)
{
    LevelNode node;
    RecordingListener listener;
    node.addListener (&listener);
    // Gives the connection below a mapper to remove.
    node.createMapper (0);

    node.connectControlInput (256, 7);
    EXPECT_EQ (node.getControlInputSource (256), 7);
    EXPECT_EQ (node.getMapper (0), nullptr) << "a controlled parameter is never mapped";
    EXPECT_EQ (node.getControlledParameters (7).size(), 1);

    // A parameter has one source at a time, so connecting 9 takes it out of the list kept for 7.
    node.connectControlInput (256, 9);
    EXPECT_TRUE (node.getControlledParameters (7).isEmpty());
    EXPECT_EQ (node.getControlledParameters (9).size(), 1);

    // Source 0 means disconnected. It counts as a change too: 7, 9 and 0 make three.
    node.connectControlInput (256, 0);
    EXPECT_TRUE (node.getControlledParameters (9).isEmpty());
    EXPECT_EQ (listener.controlChanges, 3);

    node.connectControlInput (3, 11); // a plain control input: recorded only
    EXPECT_EQ (node.getControlInputSource (3), 11);
    EXPECT_EQ (listener.controlChanges, 3);
    EXPECT_EQ (node.getControlInputSource (4), 0);
    node.removeListener (&listener);
}

TEST (Processor, TagsAndOwnersReachTheWholeTree)
{
    lyfx::Graph outer;
    // The graph takes ownership and the returned raw pointer stays usable while outer lives.
    auto* inner = outer.addProcessor (std::make_unique<lyfx::Graph>());
    auto* leaf = inner->addProcessor (std::make_unique<LevelNode>());

    outer.setTag ("reverb");
    EXPECT_EQ (inner->getTag(), "reverb");
    EXPECT_EQ (leaf->getTag(), "reverb");

    TestOwner owner;
    outer.setOwner (&owner, true);
    EXPECT_EQ (leaf->getLock(), &owner.lock);
    // With no third argument the owner itself serves as source set; the call further down replaces
    // it with a separate one.
    EXPECT_EQ (leaf->getSourceSet(), &owner);

    lyfx::ParamMapperSourceSet other;
    outer.setOwner (&owner, true, &other);
    EXPECT_EQ (leaf->getSourceSet(), &other);

    // Clearing the owner must reach the leaf as well, since owner and other are destroyed before
    // outer.
    outer.setOwner (nullptr, true);
    EXPECT_EQ (leaf->getLock(), nullptr);
    EXPECT_EQ (leaf->getSourceSet(), nullptr);
}

TEST (Processor, OperationsHoldTheOwnerLock)
{
    TestOwner owner;
    LevelNode node;
    node.setOwner (&owner, false);

    std::atomic<bool> done { false };
    // The lock is taken before the thread starts, so the setter cannot get through early.
    owner.lock.enter();
    std::thread other ([&] {
        node.setControlOutputId (0, 5); // waits for the lock
        done = true;
    });
    // Gives the thread time to reach the lock; a setter that did not wait would have set done by
    // now.
    juce::Thread::sleep (50);
    EXPECT_FALSE (done.load());
    // Must come before join, or both threads would wait for each other forever.
    owner.lock.exit();
    other.join();

    EXPECT_TRUE (done.load());
    EXPECT_EQ (node.getControlOutputId (0), 5);
}
