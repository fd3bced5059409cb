#include "EditionTestSupport.h"

#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
juce::AudioBuffer<float> noise (int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    return makeBuffer (2, numSamples, [&] (int, int) { return (random.nextFloat() * 2.0f - 1.0f) * 0.5f; });
}
} // namespace

TEST_F (EditionFixture, SteadyStateBlocksAllocateNothing)
{
    const auto input = noise (blockSize * 8, 1);
    render (input);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    ScopedAllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, (b % 8) * blockSize, blockSize);
        processor->processBlock (block, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
}
