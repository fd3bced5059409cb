#include "ConvolutionTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace convolution_testing;

TEST (ConvolutionEngineRealtime, AudioThreadNeverAllocates)
{
    constexpr double rate = 48000.0;
    // 64: the head convolved directly; 512: the head's transforms.
    for (int maxBlockSize : { 64, 512 })
    {
        lyconv::ImpulseResponse response (makeDecayingNoise (72000, 1), rate, "noise");
        lyconv::ConvolutionEngine engine;
        engine.setImpulseResponse (&response);
        engine.prepare (maxBlockSize, rate);

        auto input = makeNoise (maxBlockSize, 2);
        juce::AudioBuffer<float> block (2, maxBlockSize);
        juce::Random random (3);

        const testing_support::ScopedAllocationCounter counter;
        for (int pass = 0; pass < 2; ++pass)
        {
            // Full blocks, then random sizes (a host may send any size up to the maximum) ...
            for (int i = 0; i < 300 * 512 / maxBlockSize; ++i)
            {
                const int size = (pass == 0 && i < 150) ? maxBlockSize : 1 + random.nextInt (maxBlockSize);
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, size);
                for (int ch = 0; ch < 2; ++ch)
                    view.copyFrom (ch, 0, input, ch, 0, size);
                engine.process (view);
            }
            // ... and a reset on the audio thread, as after an idle stretch.
            engine.reset();
        }
        EXPECT_EQ (counter.count(), 0u) << "maximum block size " << maxBlockSize;
    }
}
