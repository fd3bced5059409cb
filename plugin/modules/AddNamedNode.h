#pragma once

#include "dsp/core/Graph.h"

/** Adds a node to a graph, names it and returns it. */
template <typename NodeType>
NodeType* addNamed (lyfx::Graph& graph, std::unique_ptr<NodeType> node, const juce::String& name)
{
    auto* raw = graph.addProcessor (std::move (node));
    raw->setName (name);
    return raw;
}
