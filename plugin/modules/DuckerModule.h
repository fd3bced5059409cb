#pragma once

#include "dsp/core/Graph.h"
#include "dsp/effects/Compressor.h"
#include "dsp/effects/VolumeMeter.h"

/** The ducker: a compressor in the wet path whose detector listens to the dry input, so the
    wet signal drops while the input is loud. "DuckerModule.graph" has two stereo inputs: the
    wet signal (channels 0, 1) and the key (channels 2, 3); its output is the ducked wet
    signal. "duckAmount" and "duckShape" act only through the mappings of the ducker's
    background preset; the module sets no compressor parameter itself. */
class DuckerModule : public juce::AudioProcessorParameter::Listener
{
public:
    DuckerModule() = default;
    ~DuckerModule() override = default;

    /** Adds "duckAmount" then "duckShape"; both become mappable parameters. */
    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    /** Creates "DuckerModule.graph" with "duckCompressor" and "duckMeter"; the edition adds it
        to the root graph and connects its inputs. */
    std::unique_ptr<lyfx::Graph> buildGraph();

    /** Does nothing: the parameters act through mappings. */
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool) override {}

    lyfx::Graph* getGraph() const noexcept { return graph; }
    lyfx::Compressor* getCompressor() const noexcept { return compressor; }
    /** The meter of the compressor's gain reduction (the editor's duck display). */
    lyfx::VolumeMeter* getMeter() const noexcept { return meter; }
    juce::AudioParameterFloat* getDuckAmountParameter() const noexcept { return duckAmount; }
    juce::AudioParameterFloat* getDuckShapeParameter() const noexcept { return duckShape; }
    /** The parameters that mapping expressions may read. */
    const juce::Array<juce::RangedAudioParameter*>& getMappableParameters() const noexcept { return mappableParameters; }

private:
    lyfx::Graph* graph = nullptr;
    juce::AudioParameterFloat* duckAmount = nullptr;
    juce::AudioParameterFloat* duckShape = nullptr;
    juce::Array<juce::RangedAudioParameter*> mappableParameters;
    lyfx::Compressor* compressor = nullptr;
    lyfx::VolumeMeter* meter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DuckerModule)
};
