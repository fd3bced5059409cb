/*
 * Builds a compressor graph that ducks the wet signal under a separate key input, and creates the
 * two parameters that mappings read.
 */
#include "plugin/modules/DuckerModule.h"

#include "plugin/modules/AddNamedNode.h"
#include "plugin/modules/ModuleParameters.h"

void DuckerModule::createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using namespace ModuleParameters;
    duckAmount = addToLayout (layout, makePercentParameter ("duckAmount", "Duck Amount", 0.0f, 1.0f, 0.0f));
    duckShape = addToLayout (layout, makePercentParameter ("duckShape", "Duck Shape", 0.0f, 1.0f, 0.4f));
    mappableParameters = { duckAmount, duckShape };
}

std::unique_ptr<lyfx::Graph> DuckerModule::buildGraph()
{
    // Two stereo inputs: the wet pair starts at channel 0, the key pair at channel 2.
    auto newGraph = std::make_unique<lyfx::Graph> (2);
    graph = newGraph.get();
    graph->setName ("DuckerModule.graph");

    compressor = addNamed (*graph, std::make_unique<lyfx::Compressor> (lyfx::Compressor::allFeatures), "duckCompressor");
    meter = addNamed (*graph, std::make_unique<lyfx::VolumeMeter> (lyfx::VolumeMeter::wideRangeSamples), "duckMeter");

    const auto compressorId = lyfx::Graph::NodeID { compressor->getNodeId() };
    graph->connect (graph->getInputNodeId(), compressorId, 0, 0);
    graph->connect (compressorId, graph->getOutputNodeId(), 0, 0);
    // The key goes only to the compressor and has no path to the graph output.
    graph->connect (graph->getInputNodeId(), compressorId, 2, 2);
    // The compressor's output from channel 2 feeds only the meter, so it is displayed but not
    // heard.
    graph->connect (compressorId, lyfx::Graph::NodeID { meter->getNodeId() }, 2, 0);
    return newGraph;
}
