/*
 * Checks how a processor switches between its active processing and an untouched pass-through of
 * the input. The small effect used here halves the signal, so on an input of ones a dry sample
 * reads 1.0, a processed one 0.5, and a value between them shows how far a fade has come. The
 * tests read the samples together with the effect's counters for resets and active blocks. State
 * carries over from one block to the next, so the order of switching, preparing and running is
 * what each test is about.
 */
#include <gtest/gtest.h>

#include "dsp/core/ProcessorWithBypass.h"
#include "support/TestHelpers.h"
#include "support/TestProcessorOwner.h"

namespace
{
/** Halves the signal and counts resets and processed blocks. */
class HalvingEffect : public lyfx::ProcessorWithBypass
{
public:
    HalvingEffect() : ProcessorWithBypass (1, 1) {}

    void reset() override { ++resets; }

    int resets = 0;
    int activeBlocks = 0;

protected:
    // Counts its calls as well as changing the signal, so a test can tell that the active path was
    // not entered at all, not just that its result was discarded.
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        buffer.applyGain (0.5f);
        ++activeBlocks;
    }
};

constexpr double rate = 48000.0;
// At 48 kHz a 10 ms fade lasts 480 samples, or 3.75 of these blocks, so it ends inside the fourth
// block.
constexpr int blockSize = 128;

juce::AudioBuffer<float> ones() { return testing_support::makeBuffer (2, blockSize, [] (int, int) { return 1.0f; }); }

// Each call feeds a new block of ones, so calls in a row act as one continuous constant input.
juce::AudioBuffer<float> run (HalvingEffect& effect)
{
    auto buffer = ones();
    juce::MidiBuffer midi;
    effect.processBlock (buffer, midi);
    return buffer;
}

void setBypass (HalvingEffect& effect, bool on)
{
    effect.getBypassParameter().setValueNotifyingHost (on ? 1.0f : 0.0f);
}
} // namespace

TEST (ProcessorWithBypass, HasABypassSwitchThatStartsOff)
{
    HalvingEffect effect;
    auto& bypass = effect.getBypassParameter();
    EXPECT_EQ (bypass.getParameterID(), "paramBypass");
    EXPECT_EQ (bypass.getName (100), "Bypass");
    EXPECT_FALSE (bypass.get());
    EXPECT_EQ (bypass.getVersionHint(), 1);
}

TEST (ProcessorWithBypass, SwitchedOnBeforePrepareTheFirstBlockIsAlreadyBypassed)
{
    HalvingEffect effect;
    setBypass (effect, true);
    effect.prepareToPlay (rate, blockSize);

    const auto out = run (effect);
    EXPECT_EQ (testing_support::maxDifference (out, ones()), 0.0f);
    EXPECT_EQ (effect.activeBlocks, 0);
}

TEST (ProcessorWithBypass, ComingBackFromBypassResetsOnceAndFadesInOver10ms)
{
    testing_support::TestProcessorOwner owner;
    for (auto* ownerToUse : { (lyfx::ProcessorOwner*) nullptr, (lyfx::ProcessorOwner*) &owner })
    {
        HalvingEffect effect;
        effect.setOwner (ownerToUse, true);
        effect.prepareToPlay (rate, blockSize);
        EXPECT_EQ (run (effect).getSample (0, 0), 0.5f);

        setBypass (effect, true);
        // Ten blocks are 1280 samples, well past the 480 of the fade, so the block after them is
        // fully bypassed.
        for (int i = 0; i < 10; ++i)
            run (effect);

        const auto activeBefore = effect.activeBlocks;
        const auto bypassed = run (effect);
        EXPECT_EQ (testing_support::maxDifference (bypassed, ones()), 0.0f); // bit-identical
        EXPECT_EQ (effect.activeBlocks, activeBefore);                        // state frozen
        // Neither preparing nor going into bypass may reset the effect, so the single reset
        // counted below belongs to the return.
        EXPECT_EQ (effect.resets, 0);

        setBypass (effect, false);
        std::vector<float> faded;
        for (int i = 0; i < 5; ++i)
        {
            const auto out = run (effect);
            EXPECT_EQ (effect.resets, 1) << "reset exactly once, before the first fade-in block";
            faded.insert (faded.end(), out.getReadPointer (0), out.getReadPointer (0) + blockSize);
        }

        // 480 samples from the dry 1.0 to the processed 0.5.
        EXPECT_GT (faded[0], 0.99f);
        // Index 239 is the 240th of 480 fade samples, so half of the change is done: 1.0 - 0.5 / 2
        // = 0.75.
        EXPECT_NEAR (faded[239], 0.75f, 0.01f);
        EXPECT_FLOAT_EQ (faded[479], 0.5f);
        EXPECT_FLOAT_EQ (faded[600], 0.5f);
        for (size_t i = 1; i < faded.size(); ++i)
            EXPECT_LE (faded[i], faded[i - 1] + 1e-6f);
    }
}

TEST (ProcessorWithBypass, ToggledBackWithinTheFadeTurnsAroundWithoutReset)
{
    HalvingEffect effect;
    effect.prepareToPlay (rate, blockSize);
    run (effect);

    setBypass (effect, true);
    const auto fadingOut = run (effect);
    // One block covers 128 of 480 samples, which leaves the output near 0.5 + 0.5 * 128 / 480 =
    // 0.63 when the switch turns back.
    EXPECT_GT (fadingOut.getSample (0, blockSize - 1), 0.5f);

    setBypass (effect, false);
    auto previous = run (effect).getSample (0, blockSize - 1);
    for (int i = 0; i < 10; ++i)
    {
        const auto value = run (effect).getSample (0, blockSize - 1);
        EXPECT_LE (value, previous + 1e-6f);
        previous = value;
    }

    EXPECT_FLOAT_EQ (previous, 0.5f);
    EXPECT_EQ (effect.resets, 0);
}
