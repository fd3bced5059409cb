#pragma once

#include "dsp/core/Graph.h"
#include "dsp/core/SimpleNodes.h"
#include "dsp/effects/Chorus.h"
#include "dsp/effects/DelayLine.h"
#include "dsp/effects/IIRFilter.h"
#include "reverb/modules/AlgorithmicReverb.h"
#include "reverb/modules/Convolution.h"

/** The reverb path: a pre-delay ("preDelay") feeding the algorithmic reverb and the
    convolution in parallel, each in its own sub-graph behind its own gain, then a high-shelf
    tone filter and a chorus with a dry/wet mix, then "reverbGain". The module drives only the
    pre-delay time; the other parameters act through the reverb mode's mappings, and a mode's
    gains decide which engine is heard. Building the graph reads every impulse response of the
    archive and starts the convolution engine's worker threads. */
class ReverbModule : public juce::AudioProcessorParameter::Listener
{
public:
    ReverbModule() = default;
    ~ReverbModule() override;

    /** Adds the six reverb parameters in their order, makes five of them mappable and listens
        to "reverbPreDelay". */
    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    /** Creates "ReverbModule.graph" over the impulse responses of `impulseResponses` (read in
        file-name order); the edition adds it to the root graph. */
    std::unique_ptr<lyfx::Graph> buildGraph (juce::ZipFile& impulseResponses);

    /** "reverbPreDelay" sets the pre-delay in milliseconds; other indices are ignored. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** The parameters that mapping expressions may read. */
    const juce::Array<juce::RangedAudioParameter*>& getMappableParameters() const noexcept { return mappableParameters; }

    lyfx::Graph* getGraph() const noexcept { return graph; }
    lyfx::DelayLine* getPreDelay() const noexcept { return preDelay; }
    lyfx::Convolution* getConvolution() const noexcept { return convolution; }
    lyfx::Gain* getConvolutionGain() const noexcept { return convolutionGain; }
    lyfx::AlgorithmicReverb* getAlgorithmicReverb() const noexcept { return algorithmicReverb; }
    lyfx::Gain* getAlgorithmicGain() const noexcept { return algorithmicGain; }
    lyfx::IIRFilter* getToneFilter() const noexcept { return toneFilter; }
    lyfx::Chorus* getChorus() const noexcept { return chorus; }
    lyfx::DryWetMixer* getChorusMix() const noexcept { return chorusMix; }
    lyfx::Gain* getReverbGain() const noexcept { return reverbGain; }

    juce::AudioParameterFloat* getDecayTimeParameter() const noexcept { return decayTime; }
    juce::AudioParameterFloat* getDepthParameter() const noexcept { return depth; }
    juce::AudioParameterFloat* getPreDelayParameter() const noexcept { return preDelayTime; }
    juce::AudioParameterBool* getPreDelaySyncParameter() const noexcept { return preDelaySync; }
    juce::AudioParameterFloat* getHiColourParameter() const noexcept { return hiColour; }
    juce::AudioParameterFloat* getLowColourParameter() const noexcept { return lowColour; }

private:
    lyfx::Graph* graph = nullptr;
    juce::AudioParameterFloat* decayTime = nullptr;
    juce::AudioParameterFloat* depth = nullptr;
    juce::AudioParameterFloat* preDelayTime = nullptr;
    juce::AudioParameterBool* preDelaySync = nullptr;
    juce::AudioParameterFloat* hiColour = nullptr;
    juce::AudioParameterFloat* lowColour = nullptr;
    juce::Array<juce::RangedAudioParameter*> mappableParameters;
    lyfx::DelayLine* preDelay = nullptr;
    lyfx::Graph* convolutionGraph = nullptr;
    lyfx::Convolution* convolution = nullptr;
    lyfx::Gain* convolutionGain = nullptr;
    lyfx::Graph* algorithmicGraph = nullptr;
    lyfx::AlgorithmicReverb* algorithmicReverb = nullptr;
    lyfx::Gain* algorithmicGain = nullptr;
    lyfx::IIRFilter* toneFilter = nullptr;
    lyfx::Chorus* chorus = nullptr;
    lyfx::DryWetMixer* chorusMix = nullptr;
    lyfx::Gain* reverbGain = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbModule)
};
