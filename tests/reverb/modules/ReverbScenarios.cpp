/*
 * Renders a network in a repeatable way, so that two runs can be compared sample by sample.
 * render() builds a seeded reverb with its owner, loads the description, and feeds it the noise of
 * scenarioInput() in cycled block sizes, applying the scenario's automation before each block. The
 * automation is computed from the block index alone, so the same scenario yields the same sequence
 * of changes. relativeDifference() then reduces two outputs to one number for a tolerance check.
 */
#include "ReverbScenarios.h"

#include "dsp/effects/EffectTestSupport.h"

#include <cmath>

namespace reverb_test
{
namespace
{
using lyfx::AlgorithmicReverb;
using Field = AlgorithmicReverb::NodeField;
using Type = AlgorithmicReverb::NodeType;

/** The fields a node of each kind uses, in the order the automation visits them. */
const std::vector<Field>& fieldsOf (Type type)
{
    // The order is part of the stored renderings: changeNodeField() picks by index, so inserting
    // or moving an entry changes what is automated at each block.
    static const std::vector<Field> delay { Field::delayLengthMS, Field::feedbackGain, Field::lfoDepthMS, Field::lpfCutoff,
                                            Field::inputGain, Field::lfoPeriodMS, Field::outputGain, Field::feedforwardGain,
                                            Field::preFeedbackGain };
    static const std::vector<Field> group { Field::feedbackGain, Field::lpfCutoff, Field::feedbackWidth, Field::inputGain,
                                            Field::outputGain, Field::feedforwardGain, Field::preFeedbackGain };
    static const std::vector<Field> filter { Field::filterNodeCutoff, Field::filterNodeQ, Field::filterNodeGain,
                                             Field::filterNodeSlope };
    return type == Type::group ? group : (type == Type::filter ? filter : delay);
}

/** Block `block`'s change: a node and one of its fields move by a factor between 0.8 and 1.1 of
    the value the description gave; every fourth change of a feedback gain or LFO depth sets it
    to 0, so Groups switch between their two forms and LFOs stop and start. */
void changeNodeField (AlgorithmicReverb& reverb, const std::vector<AlgorithmicReverb::Node>& loaded, int block)
{
    // The step of 7 spreads consecutive changes over the network: with 10 nodes, blocks 0 to 3
    // pick nodes 3, 0, 7 and 4. `loaded` must not be empty, as its size is the divisor.
    const auto node = (block * 7 + 3) % (int) loaded.size();
    const auto& fields = fieldsOf (loaded[(size_t) node].type);
    // The field index advances once every three blocks, so blocks 6 to 8 use entry 2 of the list
    // of whichever node is picked.
    const auto field = fields[(size_t) ((block / 3) % (int) fields.size())];

    // The base comes from the snapshot taken after loading, not from the running reverb, so the
    // factors do not compound over many blocks.
    auto base = 0.0f;
    switch (field)
    {
        case Field::inputGain:        base = loaded[(size_t) node].inputGain; break;
        case Field::preFeedbackGain:  base = loaded[(size_t) node].preFeedbackGain; break;
        case Field::outputGain:       base = loaded[(size_t) node].outputGain; break;
        case Field::feedforwardGain:  base = loaded[(size_t) node].feedforwardGain; break;
        case Field::feedbackGain:     base = loaded[(size_t) node].feedbackGain; break;
        case Field::feedbackWidth:    base = loaded[(size_t) node].feedbackWidth; break;
        case Field::lpfCutoff:        base = loaded[(size_t) node].lpfCutoff; break;
        case Field::delayLengthMS:    base = loaded[(size_t) node].delayLengthMS; break;
        case Field::lfoPeriodMS:      base = loaded[(size_t) node].lfoPeriodMS; break;
        // A depth of 0 would stay 0 under any factor; the floor of 1 lets the automation start an
        // LFO that the description left off.
        case Field::lfoDepthMS:       base = juce::jmax (1.0f, loaded[(size_t) node].lfoDepthMS); break;
        case Field::filterNodeCutoff: base = loaded[(size_t) node].filterNodeCutoff; break;
        case Field::filterNodeSlope:  base = loaded[(size_t) node].filterNodeSlope; break;
        case Field::filterNodeQ:      base = loaded[(size_t) node].filterNodeQ; break;
        case Field::filterNodeGain:   base = loaded[(size_t) node].filterNodeGain; break;
    }

    // Multiples of the golden ratio's fraction spread evenly over 0 to 1 without a random
    // generator. Block 1 gives 0.618 and a factor of 0.985, block 2 gives 0.236 and a factor of
    // 0.871.
    const auto golden = std::fmod ((double) block * 0.6180339887, 1.0);
    auto value = base * (float) (0.8 + 0.3 * golden);
    // For a delay, blocks 60 to 62 reach entry 20 % 9 = 2, the LFO depth, and 20 % 4 is 0, so the
    // depth is set to 0 there.
    if ((field == Field::feedbackGain || field == Field::lfoDepthMS) && (block / 3) % 4 == 0)
        value = 0.0f;
    // The limit applies after scaling: a loaded gain of 0.9 at a factor of 1.0 is set to 0.7.
    if (field == Field::feedbackGain)
        value = juce::jlimit (-0.7f, 0.7f, value);
    // This gain ignores the loaded value, since scaling a gain of 0 would leave it at 0. It sweeps
    // from -6 to 6 instead; block 1 gives about 1.4.
    if (field == Field::filterNodeGain)
        value = (float) (12.0 * golden - 6.0);

    reverb.setNodeParameter (node, field, value);
}
} // namespace

juce::AudioBuffer<float> scenarioInput (const Scenario& scenario)
{
    // Rounding keeps a product that lands just below a whole number from losing a sample.
    const auto numSamples = (int) std::lround (scenario.seconds * scenario.sampleRate);
    auto input = effects_test::noise (numSamples, 5);
    input.applyGain (0.5f);
    const auto silentFrom = numSamples * 3 / 5;
    input.clear (silentFrom, numSamples - silentFrom);
    return input;
}

juce::AudioBuffer<float> render (const Scenario& scenario, const std::function<void (AlgorithmicReverb&)>& configure)
{
    // Declared before the reverb, which is given its address, so that it is destroyed after it.
    ReverbOwner owner;
    AlgorithmicReverb reverb;
    reverb.setOwner (&owner, true);
    reverb.setRandomSeed (11);
    if (scenario.smoothingMs >= 0.0f)
        effects_test::set (reverb.getSmoothingTimeParameter(), scenario.smoothingMs);
    effects_test::set (reverb.getSmoothingResolutionParameter(), (float) scenario.smoothingResolution);
    reverb.prepareToPlay (scenario.sampleRate, scenario.preparedBlockSize);

    const auto description = juce::parseXML (scenario.network);
    jassert (description != nullptr);
    if (description != nullptr)
        reverb.loadConfig (*description);
    if (configure)
        configure (reverb);

    // Taken after `configure`, so whatever that changed becomes the base the node automation
    // scales from.
    std::vector<AlgorithmicReverb::Node> loaded;
    for (int n = 0; n < reverb.getNumNodes(); ++n)
        loaded.push_back (reverb.getNode (n));

    const auto input = scenarioInput (scenario);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    // Allocated once at 8192 samples; the setSize() in the loop then reuses this memory for the
    // smaller blocks.
    juce::AudioBuffer<float> block (2, 8192);
    juce::MidiBuffer midi;

    int blockIndex = 0;
    for (int start = 0; start < input.getNumSamples(); ++blockIndex)
    {
        // The last block is cut to what remains. With sizes 512 and 300 over 17640 samples, the
        // final one has 76.
        const auto n = juce::jmin (scenario.blockSizes[(size_t) blockIndex % scenario.blockSizes.size()],
                                   input.getNumSamples() - start);

        if (scenario.automation == Automation::userParameters)
        {
            // Alternating between two values makes the decay time change at every block. The
            // colour climbs from -0.8 to 0.8 in steps of 0.2 over nine blocks, then jumps back.
            owner.set ("reverbDecayTime", blockIndex % 2 == 0 ? 4.0f : 4.3f);
            owner.set ("reverbColor", (float) ((blockIndex % 9) - 4) / 5.0f);
        }
        else if (scenario.automation == Automation::nodeFields)
        {
            changeNodeField (reverb, loaded, blockIndex);
        }

        // With the default of -1 the first condition never holds, while the second holds at block
        // 0 and sets the mute parameter to 0.
        if (blockIndex == scenario.muteAtBlock)
            effects_test::set (reverb.getMuteParameter(), 1.0f);
        else if (blockIndex == scenario.muteAtBlock + 1)
            effects_test::set (reverb.getMuteParameter(), 0.0f);

        block.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, n);
        reverb.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);
        start += n;
    }

    return output;
}

double relativeDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double peak = 0.0, difference = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        {
            const double x = a.getSample (c, i), y = b.getSample (c, i);
            // A NaN would slip through the maxima below, because comparisons with it are false.
            // Returning 1.0 makes any tight tolerance fail.
            if (! std::isfinite (x) || ! std::isfinite (y))
                return 1.0;
            peak = juce::jmax (peak, std::abs (x), std::abs (y));
            difference = juce::jmax (difference, std::abs (x - y));
        }
    if (a.getNumSamples() != b.getNumSamples())
        return 1.0;
    // Two silent buffers have a peak of 0 and give 0 rather than a division by zero.
    return peak > 0.0 ? difference / peak : difference;
}
} // namespace reverb_test
