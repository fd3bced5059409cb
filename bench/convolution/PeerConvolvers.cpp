/*
 * Adapts the engine, JUCE's convolution and a do-nothing baseline to the Convolver interface, so
 * that one timing loop can drive them all. The factories return a fresh object per call, and
 * prepare has to come before process because the engine adapter only creates its engine there.
 * Audio is processed through the caller's own channel pointers, so output overwrites input.
 */
#include "Convolver.h"

#include "reverb/engine/ConvolutionEngine.h"

#include <juce_dsp/juce_dsp.h>

namespace convolution_bench
{
namespace
{
/** The product's engine, with the response used as it is (no normalisation). */
class EngineConvolver : public Convolver
{
public:
    juce::String getName() const override { return "lyconv::ConvolutionEngine"; }

    bool prepare (const juce::AudioBuffer<float>& samples, double sampleRate, int blockSize) override
    {
        response = std::make_unique<lyconv::ImpulseResponse> (samples, sampleRate, "benchmark");
        response->setNormalise (false);
        engine = std::make_unique<lyconv::ConvolutionEngine>();
        engine->setHeadFollowsBlockSize (false);
        // Passed as a raw pointer: the response member keeps ownership and must stay alive while
        // this engine uses it.
        engine->setImpulseResponse (response.get());
        engine->prepare (blockSize, sampleRate);
        return true;
    }

    void process (float* left, float* right, int numSamples) override
    {
        float* channels[] = { left, right };
        juce::AudioBuffer<float> block (channels, 2, numSamples);
        engine->process (block);
    }

    juce::int64 getLateCount() const override { return engine->getLateCount(); }

private:
    std::unique_ptr<lyconv::ImpulseResponse> response;
    std::unique_ptr<lyconv::ConvolutionEngine> engine; // declared last: goes first
};

/** juce::dsp::Convolution as JUCE ships it: the default constructor, zero latency. */
class JuceConvolver : public Convolver
{
public:
    juce::String getName() const override { return "juce::dsp::Convolution"; }

    bool prepare (const juce::AudioBuffer<float>& samples, double sampleRate, int blockSize) override
    {
        juce::AudioBuffer<float> copy;
        copy.makeCopyOf (samples);
        // The buffer is handed over by move, so a copy goes in and the caller's response stays
        // intact for later runs. Trimming would change the length that the size checks below rely
        // on, and normalising would change the gain relative to the reference.
        convolution.loadImpulseResponse (std::move (copy), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        convolution.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });

        // Let any switch-over from the empty response settle, then start clean.
        juce::AudioBuffer<float> silence (2, blockSize);
        // JUCE loads responses on a background thread, so this polls, sleeping to let the loader
        // run. The cap is one second's worth of blocks: 750 passes for 64 samples at 48 kHz, 93
        // for 512.
        for (int i = 0; i < (int) (sampleRate / blockSize) && convolution.getCurrentIRSize() != samples.getNumSamples(); ++i)
        {
            silence.clear();
            process (silence.getWritePointer (0), silence.getWritePointer (1), blockSize);
            juce::Thread::sleep (1);
        }
        // A further quarter second of silence, 187 blocks of 64 at 48 kHz, lets a crossfade finish
        // before the reset.
        for (int i = 0; i < (int) (0.25 * sampleRate / blockSize); ++i)
        {
            silence.clear();
            process (silence.getWritePointer (0), silence.getWritePointer (1), blockSize);
        }
        convolution.reset();
        return convolution.getCurrentIRSize() == samples.getNumSamples();
    }

    void process (float* left, float* right, int numSamples) override
    {
        float* channels[] = { left, right };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) numSamples);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

private:
    juce::dsp::Convolution convolution;
};
/** Copies nothing and computes nothing: the cost of feeding blocks at a real-time pace. */
class HarnessOnly : public Convolver
{
public:
    // The benchmark recognises the baseline by this exact text, both to skip the accuracy check
    // and to find the pacing cost it subtracts.
    juce::String getName() const override { return "harness (no convolution)"; }
    bool prepare (const juce::AudioBuffer<float>&, double, int) override { return true; }
    void process (float*, float*, int) override {}
};
} // namespace

std::unique_ptr<Convolver> makeHarnessOnly()
{
    return std::make_unique<HarnessOnly>();
}

std::unique_ptr<Convolver> makeEngineConvolver()
{
    return std::make_unique<EngineConvolver>();
}

std::unique_ptr<Convolver> makeJuceConvolver()
{
    return std::make_unique<JuceConvolver>();
}

#if ! HALVANE_BENCH_WITH_ZITA
// ZitaPeer.cpp defines the same two functions, so compiling both sets would break the link.
std::unique_ptr<Convolver> makeZitaConvolver()
{
    return nullptr;
}

std::unique_ptr<Convolver> makeZitaSyncConvolver()
{
    return nullptr;
}
#endif
} // namespace convolution_bench
