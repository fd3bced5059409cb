#include "ConvolutionNodeTestSupport.h"
#include "SleepCounter.h"
#include "reverb/engine/ConvolutionTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/TestProcessorOwner.h"

#include <gtest/gtest.h>

using namespace convolution_node_testing;
using convolution_testing::makeDecayingNoise;
using convolution_testing::makeNoise;

namespace
{
/** A node playing a decaying-noise response of `seconds`, whose tail keeps the workers busy,
    attached to an owner as in a plug-in. */
class BusyConvolution
{
public:
    BusyConvolution (double seconds, int maximumBlockSize)
        : archive (makeArchive ({ { "hall.wav", makeWav (makeDecayingNoise ((int) (seconds * rate), 1), rate) } })),
          node (*archive),
          input (makeNoise (maximumBlockSize, 2)),
          block (2, maximumBlockSize)
    {
        node.setOwner (&owner, false);
        node.prepareToPlay (rate, maximumBlockSize);
    }

    /** Runs `count` blocks the way the audio thread does. */
    void process (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, 0, block.getNumSamples());
            node.processBlock (block, midi);
        }
    }

    void setBypass (bool on) { node.getBypassParameter().setValueNotifyingHost (on ? 1.0f : 0.0f); }

    testing_support::TestProcessorOwner owner;
    std::unique_ptr<juce::ZipFile> archive;
    lyfx::Convolution node;
    juce::AudioBuffer<float> input, block;
    juce::MidiBuffer midi;
};
} // namespace

TEST (ConvolutionNodeRealtime, SteadyStateProcessingAllocatesNothing)
{
    BusyConvolution busy (1.0, 256);
    busy.process (200); // pools and queues reach their working size

    std::size_t allocations = 0;
    {
        const testing_support::ScopedAllocationCounter counter;
        busy.process (400);
        allocations += counter.count();
    }

    busy.setBypass (true);
    {
        const testing_support::ScopedAllocationCounter counter;
        busy.process (20); // fade-out, then fully bypassed
        allocations += counter.count();
    }

    busy.setBypass (false);
    {
        const testing_support::ScopedAllocationCounter counter;
        busy.process (50); // the reset before the fade-in
        busy.node.reset(); // as after an idle stretch
        busy.process (50);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
}

TEST (ConvolutionNodeRealtime, ResetsOnTheAudioThreadNeverSleepWhileWorkersAreBusy)
{
    {
        const testing_support::ScopedSleepCounter probe;
        juce::Thread::sleep (1);
        ASSERT_EQ (probe.count(), 1u) << "the counter does not see sleeps";
    }

    BusyConvolution busy (3.0, 4096);
    const testing_support::ScopedSleepCounter counter;
    for (int round = 0; round < 20; ++round)
    {
        busy.process (1); // queues tail jobs for the workers
        busy.node.reset(); // idle reset with those jobs in flight
    }

    for (int round = 0; round < 5; ++round)
    {
        busy.process (3);
        busy.setBypass (true);
        busy.process (2); // fully bypassed after 10 ms
        busy.setBypass (false);
        busy.process (1); // the reset before the fade-in
    }
    EXPECT_EQ (counter.count(), 0u);
}
