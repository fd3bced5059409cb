#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace convolution_bench
{
/** One stereo convolution implementation under measurement. */
class Convolver
{
public:
    virtual ~Convolver() = default;

    virtual juce::String getName() const = 0;

    /** Loads the stereo response and readies processing in blocks of `blockSize`; returns
        false when the implementation cannot run this configuration. */
    virtual bool prepare (const juce::AudioBuffer<float>& response, double sampleRate, int blockSize) = 0;

    /** Convolves one block of both channels in place. */
    virtual void process (float* left, float* right, int numSamples) = 0;

    /** Late events the implementation counts (waits for late work, or cycles whose output is
        incomplete). */
    virtual juce::int64 getLateCount() const { return 0; }
};

/** Measures only the pacing of the blocks, to be subtracted from the others. */
std::unique_ptr<Convolver> makeHarnessOnly();
std::unique_ptr<Convolver> makeEngineConvolver();
std::unique_ptr<Convolver> makeJuceConvolver();
/** zita-convolver in its real-time mode (a late level is skipped); nullptr when the benchmark
    was built without it. */
std::unique_ptr<Convolver> makeZitaConvolver();
/** zita-convolver in its synchronous mode (a late level is waited for); nullptr without it. */
std::unique_ptr<Convolver> makeZitaSyncConvolver();
} // namespace convolution_bench
