#pragma once

#include "dsp/core/ParamMapping.h"
#include "reverb/modules/AlgorithmicReverb.h"

#include <memory>

namespace reverb_test
{
/** Keeps the source parameters and the lock alive until the sources are gone. */
struct OwnerStorage
{
    juce::CriticalSection lock;
    juce::OwnedArray<juce::AudioParameterFloat> parameters;
};

/** The owner of a reverb under test: a processor lock and mapper sources over the reverb
    module's user parameters "reverbDecayTime" (0.2 to 75 s, 4 s at 40 % of the travel),
    "reverbColor" and "reverbMod" (-1 to 1), at their defaults. */
class ReverbOwner : private OwnerStorage,
                    public lyfx::ProcessorOwner,
                    public lyfx::ParamMapperSourceSet
{
public:
    ReverbOwner();

    /** Moves a source parameter to a plain value, as host automation would. */
    void set (const juce::String& id, float plainValue);
    juce::AudioParameterFloat& parameter (const juce::String& id);

    juce::CriticalSection& getProcessorLock() noexcept override { return lock; }
    lyfx::ParamMapperSourceSet* getMapperSourceSet() noexcept override { return this; }
};

/** A stereo buffer of zeros. */
juce::AudioBuffer<float> silence (int numSamples);

/** Parses a description written in a test. */
std::unique_ptr<juce::XmlElement> parse (const char* xml);

/** The reference network, read from the source tree. */
std::unique_ptr<juce::XmlElement> referenceNetwork();

/** Runs `input` through the reverb in blocks. */
juce::AudioBuffer<float> process (lyfx::AlgorithmicReverb& reverb, const juce::AudioBuffer<float>& input, int blockSize);

/** The output of one description through the block path and through the root's compiled
    program (kept running by a ramp pending on a disabled node added for the purpose). */
struct BothPaths
{
    juce::AudioBuffer<float> block, program;
};
BothPaths runBothPaths (const juce::XmlElement& description, const juce::AudioBuffer<float>& input,
                        double sampleRate, int blockSize, lyfx::ProcessorOwner* owner = nullptr);

/** The stereo impulse response of the reverb (an impulse on both channels). */
juce::AudioBuffer<float> impulseResponse (lyfx::AlgorithmicReverb& reverb, double seconds, double sampleRate);

/** The correlation of the two channels between two sample indices. */
double channelCorrelation (const juce::AudioBuffer<float>& buffer, int start, int end);
} // namespace reverb_test
