/*
 * Creates the reverb's host parameters and its processing graph, and carries the pre-delay time
 * from the one to the other. The layout receives the parameters and the caller of buildGraph
 * receives the graph, so the pointers kept here own nothing. Parameters come first: buildGraph
 * ends by pushing the current pre-delay through parameterValueChanged, and skips that while the
 * parameter does not exist.
 */
#include "plugin/modules/ReverbModule.h"

#include "dsp/core/Parameters.h"
#include "plugin/modules/AddNamedNode.h"
#include "plugin/modules/ModuleParameters.h"

namespace
{
constexpr float preDelayLimitMs = 1000.0f;

lyfx::Graph::NodeID idOf (const lyfx::Processor* node) { return lyfx::Graph::NodeID { node->getNodeId() }; }

/** A range from start to end whose value `anchor` sits at `position` of the travel. */
juce::NormalisableRange<float> rangeWithAnchor (float start, float end, float anchor, float position)
{
    // JUCE maps a value to its travel as proportion ^ skew, so the skew is log (position) / log
    // (proportion). For 0 to 500 with 20 at 0.24, the proportion is 0.04 and the skew about 0.443.
    // The anchor must lie strictly between start and end, and position strictly between 0 and 1.
    const auto skew = std::log (position) / std::log ((anchor - start) / (end - start));
    return juce::NormalisableRange<float> (start, end, 0.0f, skew);
}
} // namespace

ReverbModule::~ReverbModule()
{
    // Null when createParameters never ran; otherwise the parameter must still exist here to be
    // unregistered from.
    if (preDelayTime != nullptr)
        preDelayTime->removeListener (this);
}

void ReverbModule::createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using namespace ModuleParameters;

    decayTime = addToLayout (layout, makeHostParameter ("reverbDecayTime", "Reverb Decay Time", rangeWithAnchor (0.2f, 75.0f, 4.0f, 0.4f),
                                                        4.0f, juce::AudioParameterFloatAttributes().withLabel ("s").withStringFromValueFunction (
                                                                  [] (float v, int length) { return lyfx::twoDecimalText (v, length); })));
    depth = addToLayout (layout, makePercentParameter ("reverbDepth", "Reverb Depth", 0.0f, 1.0f, 1.0f));
    preDelayTime = addToLayout (layout, makeHostParameter ("reverbPreDelay", "Reverb Pre-Delay", rangeWithAnchor (0.0f, 500.0f, 20.0f, 0.24f),
                                                           20.0f, integerAttributes ("ms")), this);
    preDelaySync = addToLayout (layout, makeSwitchParameter ("reverbPreDelaySync", "Reverb Pre-Delay Sync", false));
    lowColour = addToLayout (layout, makePercentParameter ("reverbMod", "Reverb Low Color", -1.0f, 1.0f, 0.0f));
    hiColour = addToLayout (layout, makePercentParameter ("reverbColor", "Reverb Hi Color", -1.0f, 1.0f, 0.0f));

    mappableParameters = { decayTime, depth, preDelayTime, lowColour, hiColour };
}

std::unique_ptr<lyfx::Graph> ReverbModule::buildGraph (juce::ZipFile& impulseResponses)
{
    auto newGraph = std::make_unique<lyfx::Graph> (1);
    graph = newGraph.get();
    graph->setName ("ReverbModule.graph");
    auto& g = *graph;

    // Sorted before Convolution receives the archive, so the entry order does not depend on how it
    // was packed.
    impulseResponses.sortEntriesByFilename();

    preDelay = addNamed (g, std::make_unique<lyfx::DelayLine> (preDelayLimitMs), "preDelay");

    convolutionGraph = addNamed (g, std::make_unique<lyfx::Graph> (1), "convolutionGraph");
    convolution = addNamed (*convolutionGraph, std::make_unique<lyfx::Convolution> (impulseResponses), "convolution");
    convolutionGain = addNamed (*convolutionGraph, std::make_unique<lyfx::Gain>(), "convolutionGain");
    convolutionGraph->connectChain ({ convolutionGraph->getInputNodeId(), convolution, convolutionGain, convolutionGraph->getOutputNodeId() });

    algorithmicGraph = addNamed (g, std::make_unique<lyfx::Graph> (1), "algorithmicGraph");
    algorithmicReverb = addNamed (*algorithmicGraph, std::make_unique<lyfx::AlgorithmicReverb>(), "algorithmicReverb");
    algorithmicGain = addNamed (*algorithmicGraph, std::make_unique<lyfx::Gain>(), "algorithmicGain");
    algorithmicGraph->connectChain ({ algorithmicGraph->getInputNodeId(), algorithmicReverb, algorithmicGain, algorithmicGraph->getOutputNodeId() });

    toneFilter = addNamed (g, std::make_unique<lyfx::IIRFilter> ((int) lyfx::IIRFilterType::highShelf), "reverbToneFilter");
    chorusMix = addNamed (g, std::make_unique<lyfx::DryWetMixer>(), "reverbChorusDryWetMix");
    chorus = addNamed (g, std::make_unique<lyfx::Chorus>(), "reverbChorus");
    reverbGain = addNamed (g, std::make_unique<lyfx::Gain>(), "reverbGain");

    g.connectChain ({ g.getInputNodeId(), preDelay, convolutionGraph, toneFilter, chorusMix, reverbGain, g.getOutputNodeId() });
    g.connectChain ({ preDelay, algorithmicGraph, toneFilter });
    g.connectChain ({ toneFilter, chorus });
    g.connect (idOf (chorus), idOf (chorusMix), 0, 2);

    // Changes that came before preDelay existed were ignored, so the current value is pushed once
    // now. The -1 is never read.
    if (preDelayTime != nullptr)
        parameterValueChanged (preDelayTime->getParameterIndex(), -1.0f);

    return newGraph;
}

void ReverbModule::parameterValueChanged (int parameterIndex, float)
{
    // The listener is active from createParameters on, while preDelay stays null until buildGraph.
    // The ignored float is normalised; get() gives milliseconds, 20 where the float would be 0.24.
    if (preDelay != nullptr && preDelayTime != nullptr && parameterIndex == preDelayTime->getParameterIndex())
    {
        const lyfx::ScopedOwnerLock lock (*preDelay);
        lyfx::setParameterValue (preDelay->getDelayTimeParameter(), preDelayTime->get());
    }
}
