/*
 * Checks an IIR filter at two levels: the cascade of sections computed from a design, and the
 * processor that runs such cascades. Coefficients are compared with JUCE's own designs, and
 * rendered samples with slower or alternative paths through the same code. The processor tests
 * change parameters between blocks or samples and look at the fades, the flags that follow the
 * type, the listeners and the allocations. Parameter changes made off the message thread, and
 * change messages, arrive only once the message loop is pumped.
 */
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "dsp/core/Graph.h"
#include "dsp/effects/IIRFilter.h"
#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"
#include "support/TestProcessorOwner.h"

#include <thread>

using lyfx::IIRCascade;
using lyfx::IIRDesign;
using lyfx::IIRFilterType;

namespace
{
constexpr double rate = 48000.0;

// Fills every design setting, so a test names just the ones it cares about. The defaults describe
// a 12 dB per octave slope with Q 1 and no gain at the shared rate.
IIRDesign designOf (IIRFilterType type, float cutoff, float slope = 12.0f, float q = 1.0f, float gain = 0.0f,
                    double sampleRate = rate)
{
    IIRDesign d;
    d.type = type;
    d.sampleRate = sampleRate;
    d.cutoff = cutoff;
    d.slope = slope;
    d.q = q;
    d.gainDecibels = gain;
    return d;
}

/** JUCE's own coefficient sets for the same settings, section by section. */
juce::ReferenceCountedArray<juce::dsp::IIR::Coefficients<float>> juceReference (const IIRDesign& d)
{
    using C = juce::dsp::IIR::Coefficients<float>;
    using Design = juce::dsp::FilterDesign<float>;
    // Each order adds 6 dB per octave, so 54 dB gives order 9. Peak and shelf designs below ignore
    // it and are always one section.
    const auto order = juce::roundToInt (d.slope / 6.0f);
    // Turns decibels into the linear factor JUCE's designs expect: 6 dB becomes about 1.995 and
    // -12 dB about 0.251. At or below -100 dB the factor is zero.
    const auto gain = juce::Decibels::decibelsToGain (d.gainDecibels, -100.0f);
    juce::ReferenceCountedArray<C> sections;

    switch (d.type)
    {
        case IIRFilterType::peak: sections.add (C::makePeakFilter (d.sampleRate, d.cutoff, d.q, gain)); break;
        case IIRFilterType::lowShelf: sections.add (C::makeLowShelf (d.sampleRate, d.cutoff, d.q, gain)); break;
        case IIRFilterType::highShelf: sections.add (C::makeHighShelf (d.sampleRate, d.cutoff, d.q, gain)); break;
        case IIRFilterType::lowPassButterworth: return Design::designIIRLowpassHighOrderButterworthMethod (d.cutoff, d.sampleRate, order);
        case IIRFilterType::highPassButterworth: return Design::designIIRHighpassHighOrderButterworthMethod (d.cutoff, d.sampleRate, order);
        case IIRFilterType::lowPass:
        case IIRFilterType::highPass:
        {
            const auto low = d.type == IIRFilterType::lowPass;
            // An odd order starts with one first-order section, and the rest is made of
            // second-order ones: 18 dB is order 3, so one of each; 54 dB is order 9, so one plus
            // four. The order of the sections matters, as they are compared by index.
            if (order % 2 == 1)
                sections.add (low ? C::makeFirstOrderLowPass (d.sampleRate, d.cutoff) : C::makeFirstOrderHighPass (d.sampleRate, d.cutoff));
            for (int i = 0; i < order / 2; ++i)
                sections.add (low ? C::makeLowPass (d.sampleRate, d.cutoff, d.q) : C::makeHighPass (d.sampleRate, d.cutoff, d.q));
            break;
        }
    }
    return sections;
}

// Tells from the feedback coefficients whether all poles lie inside the unit circle, without
// computing them. It expects coefficients normalised so that the leading feedback one is 1 and is
// not stored.
bool isStable (const lyfx::IIRSection& s)
{
    const auto& c = s.coefficients;
    // A first-order section keeps its single feedback coefficient at index 2, after two
    // feedforward ones; its magnitude is the distance of the pole from the origin.
    if (s.order == 1)
        return std::abs (c[2]) < 1.0f;
    // The stability triangle for a second-order section, with a1 at index 3 and a2 at index 4. For
    // a2 = 0.9, a1 = -1.8 passes because 1.8 < 1.9, while a1 = -1.95 fails: one pole has left the
    // circle along the real axis.
    return std::abs (c[4]) < 1.0f && std::abs (c[3]) < 1.0f + c[4];
}

void prepareFilter (lyfx::IIRFilter& filter, double sampleRate = rate, int blockSize = 256)
{
    filter.prepareToPlay (sampleRate, blockSize);
}
} // namespace

TEST (IIRCascade, DesignsTheSameSectionsAsJuceForEveryType)
{
    // The casts rely on the filter types being numbered 0 to 6. Together the loops compare 882
    // designs, including settings a type ignores, such as the slope of a shelf, which must not
    // disturb the result.
    for (int type = 0; type <= 6; ++type)
        for (auto slope : { 6.0f, 12.0f, 18.0f, 24.0f, 48.0f, 54.0f, 60.0f })
            for (auto cutoff : { 40.0f, 1000.0f, 15000.0f })
                for (auto q : { 0.1f, 0.707f, 10.0f })
                    for (auto gain : { -12.0f, 6.0f })
                    {
                        const auto d = designOf ((IIRFilterType) type, cutoff, slope, q, gain);
                        const auto cascade = IIRCascade::design (d);
                        const auto reference = juceReference (d);
                        SCOPED_TRACE (juce::String::formatted ("type %d slope %g cutoff %g q %g", type, slope, cutoff, q).toStdString());

                        // Stops the test on a mismatch, because the loop below indexes both lists
                        // with the reference's size.
                        ASSERT_EQ (cascade.getNumSections(), reference.size());
                        for (int s = 0; s < reference.size(); ++s)
                        {
                            const auto& section = cascade.getSection (s);
                            const auto* expected = reference[s]->getRawCoefficients();
                            // Three coefficients for a first-order section and five for a
                            // second-order one, so unused entries of ours are not compared.
                            const auto count = (int) reference[s]->coefficients.size();
                            ASSERT_EQ (section.order, (int) reference[s]->getFilterOrder());
                            for (int k = 0; k < count; ++k)
                            {
                                // First-order raw layout is b0, b1, a1.
                                const auto actual = section.coefficients[(size_t) k];
                                // The tolerance is absolute up to magnitude 1 and relative above
                                // it: an expected value of 4 may be off by 4e-5.
                                EXPECT_NEAR (actual, expected[k], 1e-5f * juce::jmax (1.0f, std::abs (expected[k])));
                            }
                        }
                    }
}

TEST (IIRCascade, SectionLayoutFollowsSlopeAndType)
{
    // 18 dB per octave is order 3. The odd first-order section must come first, as in the JUCE
    // reference above.
    const auto lp18 = IIRCascade::design (designOf (IIRFilterType::lowPass, 1000.0f, 18.0f));
    ASSERT_EQ (lp18.getNumSections(), 2);
    EXPECT_EQ (lp18.getSection (0).order, 1);
    EXPECT_EQ (lp18.getSection (1).order, 2);

    const auto hp6 = IIRCascade::design (designOf (IIRFilterType::highPass, 1000.0f, 6.0f, 0.1f));
    const auto hp6OtherQ = IIRCascade::design (designOf (IIRFilterType::highPass, 1000.0f, 6.0f, 10.0f));
    ASSERT_EQ (hp6.getNumSections(), 1);
    EXPECT_EQ (hp6.getSection (0).order, 1);
    EXPECT_EQ (hp6.getSection (0).coefficients, hp6OtherQ.getSection (0).coefficients); // Q has no effect

    // A 24 dB/oct "Low Pass" is two identical sections with the same Q, not a Butterworth alignment.
    const auto lp24 = IIRCascade::design (designOf (IIRFilterType::lowPass, 1000.0f, 24.0f, 0.707f));
    ASSERT_EQ (lp24.getNumSections(), 2);
    EXPECT_EQ (lp24.getSection (0).coefficients, lp24.getSection (1).coefficients);
    // At the cutoff each of these second-order sections has a gain equal to its Q, so two in
    // series give 0.707 * 0.707, about 0.5.
    EXPECT_NEAR (lp24.getMagnitudeForFrequency (1000.0), 0.5, 1e-3);

    for (int order = 1; order <= 10; ++order)
    {
        const auto butterworth = IIRCascade::design (designOf (IIRFilterType::lowPassButterworth, 1000.0f, 6.0f * (float) order));
        // Integer division rounds the pair count up: order 5 needs three sections, one of them
        // first-order, and order 10 needs five.
        EXPECT_EQ (butterworth.getNumSections(), (order + 1) / 2);
        // A Butterworth low-pass is 3 dB down at its cutoff whatever its order, unlike the
        // repeated sections above, whose loss there grows with their number.
        EXPECT_NEAR (butterworth.getMagnitudeForFrequency (1000.0), std::sqrt (0.5), 1e-3) << "order " << order;
        EXPECT_NEAR (butterworth.getMagnitudeForFrequency (10.0), 1.0, 1e-3);
    }

    const auto peak = IIRCascade::design (designOf (IIRFilterType::peak, 2000.0f, 12.0f, 1.0f, 6.0f));
    EXPECT_NEAR (juce::Decibels::gainToDecibels (peak.getMagnitudeForFrequency (2000.0)), 6.0, 0.01);
}

TEST (IIRCascade, CutoffAtOrAboveNyquistStaysStable)
{
    // Half of 32000 Hz is 16000 Hz, so a 20000 Hz cutoff cannot be realised. The design frequency
    // must be held at a fixed fraction of the sample rate instead.
    const auto d = IIRCascade::design (designOf (IIRFilterType::lowPassButterworth, 20000.0f, 12.0f, 1.0f, 0.0f, 32000.0));
    EXPECT_FLOAT_EQ (d.getDesignFrequency(), (float) (32000.0 * IIRCascade::maxCutoffRatio));

    // The tangent in the usual bilinear design grows without limit at half the sample rate and
    // turns negative beyond it, which would move poles outside the unit circle. The cutoffs here
    // lie at that point or above it; at 40000 Hz the two coincide.
    for (auto sampleRate : { 22050.0, 32000.0, 40000.0 })
        for (int type = 0; type <= 6; ++type)
            for (auto slope : { 6.0f, 12.0f, 30.0f, 60.0f })
                for (auto q : { 0.1f, 10.0f })
                    for (auto cutoff : { 20000.0f, (float) sampleRate / 2.0f })
                    {
                        const auto cascade = IIRCascade::design (designOf ((IIRFilterType) type, cutoff, slope, q, 24.0f, sampleRate));
                        for (int s = 0; s < cascade.getNumSections(); ++s)
                            EXPECT_TRUE (isStable (cascade.getSection (s)))
                                << "type " << type << " rate " << sampleRate << " slope " << slope << " q " << q;
                    }
}

TEST (IIRFilter, BlockAndFramePathsGiveTheSameOutput)
{
    lyfx::IIRFilter block, frames;
    for (auto* f : { &block, &frames })
    {
        // Slope 30 dB is order 5, so a first-order and second-order sections all take part in the
        // comparison.
        effects_test::set (*f->getTypeParameter(), (float) IIRFilterType::highPass);
        effects_test::set (*f->getSlopeParameter(), 30.0f);
        effects_test::set (f->getCutoffParameter(), 300.0f);
        prepareFilter (*f);
    }

    const auto input = effects_test::noise (2048);
    // The callback runs with the start of each block. 1024 is four blocks of 256, so the new
    // cutoff takes effect before the same sample as in the per-frame loop below, and the
    // coefficient fades line up.
    const auto viaBlocks = effects_test::runInBlocks (block, input, 256, [&] (int start) {
        if (start == 1024)
            effects_test::set (block.getCutoffParameter(), 3000.0f);
    });

    auto viaFrames = input;
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        if (i == 1024)
            effects_test::set (frames.getCutoffParameter(), 3000.0f);
        auto l = input.getSample (0, i), r = input.getSample (1, i);
        frames.processStereoSample (l, r);
        viaFrames.setSample (0, i, l);
        viaFrames.setSample (1, i, r);
    }

    EXPECT_LT (testing_support::maxDifference (viaBlocks, viaFrames), 1e-5f);
    // Without this the test would also pass if both paths returned the input unchanged.
    EXPECT_GT (testing_support::maxDifference (viaBlocks, input), 0.1f);
}

TEST (IIRFilter, TypeChoiceSelectsAllowedTypesAndEnablesTheirParameters)
{
    // Restricts the filter to three types, none of which uses a slope, so no slope parameter is
    // created at all and its getter gives null.
    lyfx::IIRFilter band (juce::Array<int> { 0, 5, 6 });
    auto* type = band.getTypeParameter();
    ASSERT_NE (type, nullptr);
    EXPECT_EQ (type->choices.size(), 3);
    EXPECT_EQ (band.getSlopeParameter(), nullptr);

    // The choice holds a position in the allowed list, not a type number: 1 picks the second
    // entry, 5, which has to be the low shelf.
    effects_test::set (*type, 1.0f);
    EXPECT_EQ (band.getCurrentType(), IIRFilterType::lowShelf);
    EXPECT_TRUE (band.isParameterEnabled (band.getGainParameter()->getParameterIndex()));
    EXPECT_TRUE (band.isParameterEnabled (band.getQParameter()->getParameterIndex()));

    lyfx::IIRFilter all;
    // Enabled flags are looked up by parameter index, so the indices are taken once here and used
    // across the type changes below.
    const auto slope = all.getSlopeParameter()->getParameterIndex();
    const auto q = all.getQParameter()->getParameterIndex();
    const auto gain = all.getGainParameter()->getParameterIndex();
    EXPECT_FALSE (all.isParameterEnabled (slope)); // a peak has no slope

    effects_test::set (*all.getTypeParameter(), (float) IIRFilterType::lowPassButterworth);
    EXPECT_TRUE (all.isParameterEnabled (slope));
    EXPECT_FALSE (all.isParameterEnabled (q));
    EXPECT_FALSE (all.isParameterEnabled (gain));
    // The cascade has already been redesigned when the setter returns; the default slope needs a
    // single section.
    EXPECT_EQ (all.getCurrentCascade().getNumSections(), 1);

    // From another thread the flags follow on the message thread.
    std::thread ([&] { effects_test::set (*all.getTypeParameter(), (float) IIRFilterType::highShelf); }).join();
    // The type itself is visible as soon as the other thread has finished. The flags may lag
    // behind it, so they are checked after pumping messages.
    EXPECT_EQ (all.getCurrentType(), IIRFilterType::highShelf);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return all.isParameterEnabled (gain); }));
    EXPECT_FALSE (all.isParameterEnabled (slope));
}

TEST (IIRFilter, EveryDesignIsAnnouncedToChangeListeners)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } counter;

    lyfx::IIRFilter filter;
    filter.addChangeListener (&counter);
    effects_test::set (filter.getCutoffParameter(), 500.0f);
    // Change messages are delivered asynchronously and JUCE merges pending ones, so the test waits
    // for at least one callback rather than an exact number.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return counter.changes > 0; }));
    filter.removeChangeListener (&counter);
}

TEST (IIRFilter, BypassFadesOutAndBackInOver50Milliseconds)
{
    lyfx::IIRFilter filter ((int) IIRFilterType::highPassButterworth);
    prepareFilter (filter, rate, 4800);
    const auto input = effects_test::sine (4800, 100.0, rate, 0.5f); // far below the 1 kHz high-pass

    // Lets the filter run for 100 ms with the bypass off first, so that the switch below fades
    // from a settled filtered signal.
    effects_test::runInBlocks (filter, input, 4800);
    effects_test::set (filter.getBypassParameter(), 1.0f);
    const auto fadingOut = effects_test::runInBlocks (filter, input, 4800);

    // 2400 samples: the filtered signal gives way to the dry one.
    EXPECT_NE (fadingOut.getSample (0, 2398), input.getSample (0, 2398));
    // 50 ms at 48 kHz is 2400 samples. Index 2399 is the last step of the fade, where the weight
    // of the filtered signal has reached zero, so from there on the samples must equal the input
    // exactly.
    for (int i = 2399; i < 4800; ++i)
        ASSERT_EQ (fadingOut.getSample (0, i), input.getSample (0, i)) << i;

    const auto bypassed = effects_test::runInBlocks (filter, input, 4800);
    EXPECT_EQ (testing_support::maxDifference (bypassed, input), 0.0f);

    effects_test::set (filter.getBypassParameter(), 0.0f);
    const auto fadingIn = effects_test::runInBlocks (filter, input, 4800);
    // The filter restarts from cleared states and is alone again after 50 ms.
    EXPECT_LT (std::abs (fadingIn.getSample (0, 4000)), 0.02f);
    // A 100 Hz sine with a peak of 0.5 moves at most 0.5 * 2 pi * 100 / 48000, about 0.0065, per
    // sample. A click when the filter comes back would be a much larger step than that plus 0.005.
    EXPECT_LT (effects_test::largestStep (fadingIn, 0), effects_test::largestStep (input, 0) + 0.005f);
}

TEST (IIRFilter, BypassSwitchedBackOnMidFadeStaysSmooth)
{
    // Runs the same scenario through the per-frame path and the block path, since each has to
    // handle the reversed fade.
    for (bool perFrame : { false, true })
    {
        // The filtered signal nearly equals the input, so restarting the filter mid-fade would jump.
        lyfx::IIRFilter filter ((int) IIRFilterType::lowPassButterworth);
        effects_test::set (filter.getCutoffParameter(), 5000.0f);
        prepareFilter (filter, rate, 64);
        const auto input = effects_test::sine (24000, 200.0, rate, 0.5f);

        auto output = input;
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            if (i == 9600)
                effects_test::set (filter.getBypassParameter(), 1.0f);
            // The fade out takes 2400 samples and is reversed after 1000, so the filtered signal
            // is still audible and its states must carry on instead of being cleared.
            if (i == 10600)
                effects_test::set (filter.getBypassParameter(), 0.0f);

            if (perFrame)
            {
                auto l = input.getSample (0, i), r = input.getSample (1, i);
                filter.processStereoSample (l, r);
                output.setSample (0, i, l);
            }
            else
            {
                // One-sample blocks let the switch land on exactly the same sample as in the
                // per-frame path. They are also shorter than the 64 samples prepared for, which a
                // host may do.
                juce::AudioBuffer<float> one (2, 1);
                one.setSample (0, 0, input.getSample (0, i));
                one.setSample (1, 0, input.getSample (1, i));
                juce::MidiBuffer midi;
                filter.processBlock (one, midi);
                output.setSample (0, i, one.getSample (0, 0));
            }
        }

        // At 200 Hz the input itself moves about 0.013 per sample, so a sudden change of the mix
        // has to stay within 0.005 on top of that. Just the left channel is stored and checked.
        EXPECT_LT (effects_test::largestStep (output, 0, 9000), effects_test::largestStep (input, 0) + 0.005f) << perFrame;
    }
}

TEST (IIRFilter, InAGraphItsBypassRendersAsItsOwnBlocksWould)
{
    // A graph skips the blocks the filter's own switch fully bypasses: the output must still be
    // the filter's own, through the fade out, the bypassed stretch and the fade back in.
    lyfx::Graph graph;
    // The graph takes ownership; the plain pointer is kept to reach the parameters and stays
    // usable while the graph holds the processor.
    auto* inGraph = static_cast<lyfx::IIRFilter*> (graph.addProcessor (std::make_unique<lyfx::IIRFilter> ((int) IIRFilterType::lowPassButterworth)));
    graph.connectChain ({ graph.getInputNodeId(), inGraph, graph.getOutputNodeId() });
    graph.prepareToPlay (rate, 64);
    lyfx::IIRFilter direct ((int) IIRFilterType::lowPassButterworth);
    prepareFilter (direct, rate, 64);
    const auto input = effects_test::sine (64 * 200, 3000.0, rate, 0.5f);

    juce::MidiBuffer midi;
    for (int b = 0; b < 200; ++b)
    {
        // The fade lasts 2400 samples, or 37.5 blocks of 64. Switched on at block 20, the filter
        // is fully bypassed from block 58 to 149; the fade back in ends in block 187, before the
        // last one. Both filters are switched before the same block.
        if (b == 20 || b == 150)
            for (auto* filter : { inGraph, &direct })
                effects_test::set (filter->getBypassParameter(), b == 20 ? 1.0f : 0.0f);
        juce::AudioBuffer<float> rendered (2, 64), expected (2, 64);
        for (int c = 0; c < 2; ++c)
        {
            rendered.copyFrom (c, 0, input, c, b * 64, 64);
            expected.copyFrom (c, 0, input, c, b * 64, 64);
        }
        graph.processBlock (rendered, midi);
        direct.processBlock (expected, midi);
        // Demands identical samples, so skipping a block must leave the filter in the same state
        // as processing it while bypassed.
        ASSERT_EQ (testing_support::maxDifference (rendered, expected), 0.0f) << "block " << b;
    }
}

TEST (IIRFilter, SweepingTheCutoffIsClickFreeBoundedAndAllocatesNothing)
{
    testing_support::TestProcessorOwner owner;
    // The sweep runs once without an owner and once with one, as both arrangements have to stay
    // free of allocations.
    for (auto* ownerToUse : { (lyfx::ProcessorOwner*) nullptr, (lyfx::ProcessorOwner*) &owner })
    {
        lyfx::IIRFilter filter ((int) IIRFilterType::lowPassButterworth);
        filter.setOwner (ownerToUse, true);
        effects_test::set (*filter.getSlopeParameter(), 48.0f);
        // The sweep starts at this same cutoff, so its first block brings no jump.
        effects_test::set (filter.getCutoffParameter(), 20000.0f);
        prepareFilter (filter, rate, 64);

        const auto input = effects_test::sine (96000, 200.0, rate, 0.5f);
        effects_test::runInBlocks (filter, input, 64); // settle and size everything once

        juce::AudioBuffer<float> output (input);
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer midi;
        auto maximumVersions = 0;
        {
            // Counting starts after the warm-up and after the buffers above have been created, so
            // what it sees comes from the parameter changes and the processing.
            testing_support::ScopedAllocationCounter allocations;
            for (int start = 0; start < input.getNumSamples(); start += 64)
            {
                // Down from 20 kHz to 1 kHz and back up, one new cutoff per block.
                const auto phase = (float) start / (float) input.getNumSamples();
                // Goes from 0 octaves up to 4.32 at the middle and back to 0. At phase 0.25 it is
                // 2.16, which puts the cutoff near 4.5 kHz; at 0.5 it is 20000 / 2^4.32, about 1
                // kHz.
                const auto octaves = 4.32f * (1.0f - std::abs (2.0f * phase - 1.0f));
                effects_test::set (filter.getCutoffParameter(), 20000.0f * std::pow (2.0f, -octaves));
                // Read right after the change, when the new version has been added and before the
                // block can finish any fade.
                maximumVersions = juce::jmax (maximumVersions, filter.getNumActiveVersions());

                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, input, c, start, 64);
                filter.processBlock (block, midi);
                for (int c = 0; c < 2; ++c)
                    output.copyFrom (c, start, block, c, 0, 64);
            }
            EXPECT_EQ (allocations.count(), 0u);
        }

        // New cutoffs come every 64 samples while a 10 ms fade lasts 480, so more fades would
        // overlap than the stack may hold; the limit must hold regardless. The check for at least
        // two shows that fades really did overlap.
        EXPECT_LE (maximumVersions, lyfx::crossfadeStackMaximumVersions);
        EXPECT_GE (maximumVersions, 2);
        EXPECT_LT (effects_test::largestStep (output, 0), effects_test::largestStep (input, 0) + 0.005f);
        EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 0.6f));
    }
}

TEST (IIRFilter, SteadyProcessingAllocatesNothing)
{
    lyfx::IIRFilter filter;
    prepareFilter (filter, rate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;

    testing_support::ScopedAllocationCounter allocations;
    // Alternates between the block path and the per-frame path, so switching from one to the other
    // must not allocate either.
    for (int i = 0; i < 100; ++i)
    {
        filter.processBlock (buffer, midi);
        float l = 0.1f, r = 0.2f;
        filter.processStereoSample (l, r);
    }
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (IIRFilter, ChangesFromTheAudioThreadAllocateAtMostTheMessagePost)
{
    lyfx::IIRFilter filter;
    prepareFilter (filter);

    std::size_t cutoffAllocations = 0, typeAllocations = 0;
    // A plain thread stands in for the audio thread. The two counts are taken in separate scopes
    // so that the cost of posting a message cannot hide an allocation made by a cutoff change.
    std::thread ([&] {
        {
            testing_support::ScopedAllocationCounter allocations;
            for (int i = 0; i < 100; ++i)
                effects_test::set (filter.getCutoffParameter(), 100.0f + (float) i * 10.0f);
            cutoffAllocations = allocations.count();
        }
        {
            // Enabling the type's parameters is posted to the message thread; JUCE's message
            // queue may grow its storage for the post.
            testing_support::ScopedAllocationCounter allocations;
            effects_test::set (*filter.getTypeParameter(), (float) IIRFilterType::lowShelf);
            typeAllocations = allocations.count();
        }
    }).join();
    // Lets the posted message be handled while the filter still exists.
    testing_support::pumpMessages (20);

    EXPECT_EQ (cutoffAllocations, 0u);
    EXPECT_LE (typeAllocations, 1u);
}

TEST (IIRFilter, CrossFadeTimeSetsTheLengthOfCoefficientFades)
{
    // Changes the cutoff of a running filter and counts samples until one version is left. The
    // count moves in steps of 16, hence the tolerance of 16 in the checks, and the cap ends the
    // loop if a fade never finishes.
    auto samplesUntilSettled = [] (lyfx::IIRFilter& filter)
    {
        juce::AudioBuffer<float> buffer (2, 16);
        buffer.clear();
        juce::MidiBuffer midi;
        filter.processBlock (buffer, midi);
        effects_test::set (filter.getCutoffParameter(), 4000.0f);
        int samples = 0;
        while (filter.getNumActiveVersions() > 1 && samples < 100000)
        {
            filter.processBlock (buffer, midi);
            samples += 16;
        }
        return samples;
    };

    lyfx::IIRFilter untouched;
    prepareFilter (untouched);
    EXPECT_NEAR (samplesUntilSettled (untouched), 480, 16); // 10 ms until the time is first set

    lyfx::IIRFilter slow;
    effects_test::set (slow.getCrossFadeTimeParameter(), 0.1f);
    prepareFilter (slow);
    // 0.1 s at 48 kHz is 4800 samples, ten times the length of the untouched setting.
    EXPECT_NEAR (samplesUntilSettled (slow), 4800, 16);
}

TEST (IIRFilter, ExtremeSettingsGiveFiniteOutput)
{
    // One second of noise at the low rate used here, where 20000 Hz lies well above half the
    // sample rate of 11025 Hz. The 60 dB slope asks for order 10, which gives the cut filters five
    // sections.
    const auto input = effects_test::noise (22050);
    for (int type = 0; type <= 6; ++type)
        for (auto cutoff : { 20.0f, 20000.0f })
            for (auto q : { 0.1f, 10.0f })
            {
                lyfx::IIRFilter filter;
                effects_test::set (*filter.getTypeParameter(), (float) type);
                effects_test::set (filter.getCutoffParameter(), cutoff);
                effects_test::set (*filter.getSlopeParameter(), 60.0f);
                effects_test::set (*filter.getQParameter(), q);
                effects_test::set (*filter.getGainParameter(), 24.0f);
                prepareFilter (filter, 22050.0, 512);

                const auto output = effects_test::runInBlocks (filter, input, 512);
                // Q 10 with +24 dB and cascaded resonant sections can ring loudly, but stays bounded.
                EXPECT_TRUE (effects_test::allFiniteAndBelow (output, 1.0e6f)) << "type " << type << " cutoff " << cutoff << " q " << q;
            }
}

TEST (IIRCascade, Avx2FormGivesTheSameSamplesAsSse2Form)
{
    // One to three second-order sections run unrolled; a first-order section or more sections
    // take the general loop.
    for (const auto slope : { 12.0f, 24.0f, 36.0f, 18.0f, 60.0f })
    {
        // The lambda runs once with AVX2 allowed and once without. It builds its own cascade and
        // noise each time, so both runs start from cleared states and the same input.
        const auto [avx2, sse2] = effects_test::withAvx2AndWithout ([&]
        {
            auto cascade = IIRCascade::design (designOf (IIRFilterType::lowPass, 900.0f, slope, 0.8f));
            auto buffer = effects_test::noise (4096);
            for (int start = 0; start < buffer.getNumSamples(); start += 100)
            {
                // 4096 samples make 40 blocks of 100 and a last one of 96. The states carry over
                // from block to block, so an error at a boundary would spread into later samples.
                const auto n = juce::jmin (100, buffer.getNumSamples() - start);
                float* channels[2] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
                // The same pointers serve as input and output, so the cascade is tested working in
                // place.
                cascade.process (channels, channels, n);
            }
            return buffer;
        });
        EXPECT_EQ (effects_test::differingSamples (avx2, sse2), 0) << slope << " dB per octave";
        // Two equal but useless results would pass the comparison above; this also rules out an
        // output that has grown out of range.
        EXPECT_LT (avx2.getMagnitude (0, avx2.getNumSamples()), 0.9f);
    }
}

TEST (IIRCascade, BlocksGiveTheSamplesOfEachSectionRunOneSampleAtATime)
{
    // A burst followed by silence, so the tails fall through the states' snap to zero.
    struct Case { IIRFilterType type; float slope; };
    // The cases cover a lone second-order section, a lone first-order one, a mix of both, and two,
    // three and five second-order sections. The gain passed below matters to the shelf alone.
    const Case cases[] = { { IIRFilterType::lowShelf, 12.0f }, { IIRFilterType::lowPass, 6.0f }, { IIRFilterType::lowPass, 18.0f },
                           { IIRFilterType::highPass, 24.0f }, { IIRFilterType::lowPass, 36.0f }, { IIRFilterType::lowPassButterworth, 60.0f } };
    for (const auto& c : cases)
    {
        const auto design = designOf (c.type, 2000.0f, c.slope, 0.8f, 6.0f);
        auto input = effects_test::noise (6000);
        // Leaves 300 samples of noise and 5700 of silence in which the states can decay.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear (input.getWritePointer (ch, 300), input.getNumSamples() - 300);

        auto expected = input;
        auto reference = IIRCascade::design (design);
        auto snappedSections = 0;
        // Each section filters the whole signal before the next one starts. That equals running
        // the cascade sample by sample, because a section needs nothing but the output of the one
        // before it and its own past.
        for (int s = 0; s < reference.getNumSections(); ++s)
        {
            // A copy by value, so each section starts from its initial state and the cascade it
            // came from is left untouched.
            auto section = reference.getSection (s);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < expected.getNumSamples(); ++i)
                    expected.setSample (ch, i, section.processSample (ch, expected.getSample (ch, i)));
            // Counts the sections whose state ends exactly equal to a value-initialised one. Plain
            // decay gets small but need not reach that, so the check below proves that the snap
            // was exercised.
            snappedSections += section.state == decltype (section.state) {} ? 1 : 0;
        }
        EXPECT_GT (snappedSections, 0) << "the tail reaches the snap " << (int) c.type << " " << c.slope;

        const auto [avx2, sse2] = effects_test::withAvx2AndWithout ([&]
        {
            auto cascade = IIRCascade::design (design);
            auto buffer = input;
            for (int start = 0; start < buffer.getNumSamples(); start += 64)
            {
                float* channels[2] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
                // 6000 is 93 blocks of 64 and one of 48, so the last call is shortened to stay
                // inside the buffer.
                cascade.process (channels, channels, juce::jmin (64, buffer.getNumSamples() - start));
            }
            return buffer;
        });
        // Both forms are held against the per-sample result rather than against each other, so an
        // error they share would still be found.
        EXPECT_EQ (effects_test::differingSamples (avx2, expected), 0) << (int) c.type << " " << c.slope;
        EXPECT_EQ (effects_test::differingSamples (sse2, expected), 0) << (int) c.type << " " << c.slope;
    }
}
