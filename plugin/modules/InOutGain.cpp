/*
 * Puts a gain and a meter at each end of the root graph and copies two host parameters into the
 * gain nodes. createParameters and buildGraph fill separate sets of pointers, and
 * parameterValueChanged links them once both exist.
 */
#include "plugin/modules/InOutGain.h"

#include "dsp/core/Parameters.h"
#include "plugin/modules/ModuleParameters.h"
#include "plugin/modules/AddNamedNode.h"

namespace
{
// 12 dB / 20 = 0.6, a factor of about 3.98. The parameters hold linear gain, so the default 1.0 is
// 0 dB.
const float maximumGain = std::pow (10.0f, 0.6f); // +12 dB

std::unique_ptr<juce::AudioParameterFloat> makeGain (const char* id, const char* name)
{
    return lyfx::makeFloatParameter (id, name, 0.0f, maximumGain, 1.0f,
                                     [] (float value, int length) { return lyfx::gainToText (value, length); });
}
} // namespace

InOutGain::~InOutGain()
{
    // Null entries are skipped, as createParameters may never have run.
    for (auto* parameter : { inputGain, outputGain })
        if (parameter != nullptr)
            parameter->removeListener (this);
}

void InOutGain::createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    inputGain = ModuleParameters::addToLayout (layout, makeGain ("input_gain", "Input Gain"), this);
    outputGain = ModuleParameters::addToLayout (layout, makeGain ("output_gain", "Output Gain"), this);
}

void InOutGain::buildGraph (lyfx::Graph& root)
{
    inputGainNode = addNamed (root, std::make_unique<lyfx::Gain>(), "inputGain");
    inputMeter = addNamed (root, std::make_unique<lyfx::VolumeMeter> (lyfx::VolumeMeter::samples), "inputMeter");
    outputGainNode = addNamed (root, std::make_unique<lyfx::Gain>(), "outputGain");
    outputMeter = addNamed (root, std::make_unique<lyfx::VolumeMeter> (lyfx::VolumeMeter::samples), "outputMeter");

    // These chains are not joined here: until the caller links inputMeter to outputGain, no input
    // reaches the output.
    root.connectChain ({ root.getInputNodeId(), inputGainNode, inputMeter });
    root.connectChain ({ outputGainNode, outputMeter, root.getOutputNodeId() });
}

void InOutGain::parameterValueChanged (int parameterIndex, float)
{
    // The lock below is taken through inputGainNode whichever gain changed, so that node has to
    // exist first.
    if (inputGainNode == nullptr)
        return;

    // The processor lock before the node parameter's own listener lock (the lock order of
    // QueltAudioProcessor).
    const lyfx::ScopedOwnerLock lock (*inputGainNode);
    if (inputGain != nullptr && parameterIndex == inputGain->getParameterIndex() && inputGainNode != nullptr)
        lyfx::setParameterValue (inputGainNode->getGainParam(), inputGain->get());
    else if (outputGain != nullptr && parameterIndex == outputGain->getParameterIndex() && outputGainNode != nullptr)
        lyfx::setParameterValue (outputGainNode->getGainParam(), outputGain->get());
}
