/*
 * Checks that moving mapped source parameters and running audio blocks make no heap allocation
 * once setup is done. Each test builds and prepares its objects first, then opens a
 * ScopedAllocationCounter around the loop alone and reads the count before that scope closes, so
 * neither the setup nor the gtest macros, which build strings, enter the figure. The first test
 * drives a graph's mappers through the parameters of a MappingTestOwner; the second drives three
 * nodes directly through their own parameters.
 */
#include <gtest/gtest.h>

#include "dsp/core/Graph.h"
#include "dsp/core/SimpleNodes.h"
#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"
#include "MappingTestOwner.h"

using namespace lyfx;
using testing_support::MappingTestOwner;
using testing_support::ScopedAllocationCounter;

namespace
{
struct Notices : public ConfigurableParamMapper::Listener
{
    void mappingUpdated (ConfigurableParamMapper&) override { ++updates; }
    int updates = 0;
};
} // namespace

// Host automation of a mapped parameter evaluates its mappers on the audio thread.
TEST (MappingRealtime, MapperUpdatesAllocateNothing)
{
    MappingTestOwner owner { "depth", "color" };
    Graph graph;
    auto* gain = graph.addProcessor (std::make_unique<Gain> (true));
    auto* mixer = graph.addProcessor (std::make_unique<DryWetMixer>());
    graph.setOwner (&owner, true);
    graph.prepareToPlay (48000.0, 256);

    graph.loadFromXml (*juce::parseXML (R"xml(<Graph numChildren="2">
        <Processor childIndex="0">
            <Parameter id="gain"><ConfigurableParamMapper min="-inf" max="+12"
                sourceId="if(gt(depth, 0.5), pow(depth, 2) * color, map(depth, 0, 0.5, 0.2, 0.8))" skew="1.5" symmetricSkew="1"/></Parameter>
            <Parameter id="bypass"><ConfigurableParamMapper sourceId="and(ge(color, 0.9), not(eq(depth, 1)))"/></Parameter>
        </Processor>
        <Processor childIndex="1">
            <Parameter id="paramWetMix"><ConfigurableParamMapper sourceId="min(depth, color) / 2 + -exp(log(color + 1)) + pi(0.5)" max="80"/></Parameter>
        </Processor>
    </Graph>)xml"));

    Notices notices;
    gain->getMapper (1)->addListener (&notices);
    owner.set ("depth", 0.1f); // the first notice is posted before counting

    auto& depth = owner.parameter ("depth");
    auto& color = owner.parameter ("color");
    constexpr int changes = 1000;
    std::size_t allocations = 0;
    {
        const ScopedAllocationCounter counter;
        for (int i = 0; i < changes; ++i)
        {
            // The periods 101 and 37 share no factor, so no pair of values repeats within the 1000
            // rounds, and depth keeps crossing 0.5, which switches the branch of the gain
            // expression's if.
            depth.setValueNotifyingHost ((float) (i % 101) / 100.0f);
            color.setValueNotifyingHost ((float) (i % 37) / 36.0f);
        }
        allocations = counter.count();
    }

    // Each change updates two or three mappers; none of them allocates.
    EXPECT_EQ (allocations, 0u) << "over " << 2 * changes << " source changes";
    // The last round, i = 999, leaves depth at 0.9 and color at 0, so the wet mix expression gives
    // 0 / 2 - 1 + 1.571, about 0.57. A positive mix shows that the mapper did write.
    EXPECT_GT (mixer->getWetMixParam().get(), 0.0f);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return notices.updates > 0; }));
    // The notices object is destroyed before the graph, so the mapper has to let go of it first.
    gain->getMapper (1)->removeListener (&notices);
}

TEST (SimpleNodesRealtime, RampingBlocksAllocateNothing)
{
    Gain gain (true);
    StereoGain stereo;
    DryWetMixer mixer;
    for (Processor* node : std::initializer_list<Processor*> { &gain, &stereo, &mixer })
        node->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    {
        const ScopedAllocationCounter counter;
        for (int i = 0; i < 20; ++i)
        {
            // The gain steps through 0, 0.5 and 1 while the bypass flips on each block, so the
            // gain node meets the six combinations within six blocks.
            const auto v = (float) (i % 3) / 2.0f;
            gain.getGainParam().setValueNotifyingHost (v);
            gain.getBypassParam()->setValueNotifyingHost ((float) (i % 2));
            stereo.getGainParam (i % 2).setValueNotifyingHost (v);
            mixer.getWetMixParam().setValueNotifyingHost (v);

            buffer.clear();
            gain.processBlock (buffer, midi);
            stereo.processBlock (buffer, midi);
            mixer.processBlock (buffer, midi);
        }
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0u);
}
