#include "EditionTestSupport.h"

#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"

#include <thread>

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

TEST_F (EditionFixture, AutomatingEveryContinuousParameterAllocatesNothing)
{
    // The busiest modes: the algorithmic reverb with its mappings, the delay with its effects.
    set ("reverbMode", 4);
    set ("delayMode", 1);
    set ("duckAmount", 0.5f);
    settle();

    juce::Array<juce::AudioParameterFloat*> continuous;
    for (auto* p : processor->getParameters())
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
            continuous.add (f);
    ASSERT_EQ (continuous.size(), 16);

    const auto input = noise (blockSize * 8, 2);
    render (input);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    ScopedAllocationCounter counter;
    for (int b = 0; b < 200; ++b)
    {
        // Each parameter sweeps its whole range at its own pace and jumps to its ends now and then.
        for (int k = 0; k < continuous.size(); ++k)
        {
            const auto sweep = (float) ((b * (k + 3)) % 101) / 100.0f;
            continuous[k]->setValueNotifyingHost (b % 40 == k ? (float) ((b / 40) % 2) : sweep);
        }
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, (b % 8) * blockSize, blockSize);
        processor->processBlock (block, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST_F (EditionFixture, ModeChangesOnTheAudioThreadNeitherAllocateNorBlock)
{
    const auto input = noise (blockSize * 4, 3);
    render (input);

    // Host automation of both modes, as JUCE's wrapper delivers it before a block: the change
    // is only queued behind the mute fade.
    {
        auto* reverbMode = findParameter (*processor, "reverbMode");
        auto* delayMode = findParameter (*processor, "delayMode");
        const auto reverbValue = reverbMode->convertTo0to1 (4.0f), delayValue = delayMode->convertTo0to1 (1.0f);
        ScopedAllocationCounter counter;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        reverbMode->setValueNotifyingHost (reverbValue);
        delayMode->setValueNotifyingHost (delayValue);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        const auto allocations = counter.count();
        EXPECT_EQ (allocations, 0u);
        RecordProperty ("queuedModeChangeMs", juce::String (elapsed, 4).toStdString());
        std::cout << "mode change queued on the audio thread: " << allocations << " allocations, " << elapsed << " ms" << std::endl;
    }
    EXPECT_EQ (processor->getFadeState(), QueltAudioProcessor::fadingOut);
    settle();
    EXPECT_GT (processor->getReverbModule().getAlgorithmicGain()->getGainParam().get(), 0.5f);

    // For the record: the same change applied directly on an audio thread, as the mode would be
    // applied on the thread that changed its parameter.
    auto& modes = processor->getReverbModes();
    std::size_t allocations = 0;
    double milliseconds = 0.0;
    std::thread audio ([&]
    {
        ScopedAllocationCounter counter;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor->applyMode (&modes, modes.getModes()[0]);
        processor->applyMode (&modes, modes.getModes()[4]);
        milliseconds = (juce::Time::getMillisecondCounterHiRes() - start) / 2.0;
        allocations = counter.count() / 2;
    });
    audio.join();
    RecordProperty ("directModeChangeAllocations", (int) allocations);
    RecordProperty ("directModeChangeMs", juce::String (milliseconds, 3).toStdString());
    std::cout << "reverb mode change applied directly on an audio thread: " << allocations << " allocations, "
              << milliseconds << " ms" << std::endl;
    EXPECT_GT (allocations, 0u) << "if this ever reaches 0, the direct path could be reconsidered";
    pumpMessages (20);
}
