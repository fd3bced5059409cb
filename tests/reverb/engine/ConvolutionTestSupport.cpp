/*
 * Makes repeatable test signals and computes the output a convolution should have, so that the
 * engine can be held against a slow, simple reference. The reference sums input times tap in
 * double precision and applies the response's normalisation gain. processInBlocks sends the same
 * input through the engine, and maxErrorRelativeToPeak compares the two results. Two further
 * helpers count the threads of the process, to show whether workers have ended.
 */
#include "ConvolutionTestSupport.h"

#include <cmath>

namespace convolution_testing
{
// nextFloat returns 0 up to but not including 1, which is mapped to -1 up to 1. Channel 1
// continues the sequence of channel 0, so the two differ.
juce::AudioBuffer<float> makeNoise (int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

// The exponent reaches ln 1000 at numSamples, a fall of 60 dB: of 3000 samples, number 1500 is
// scaled by about 0.032.
juce::AudioBuffer<float> makeDecayingNoise (int numSamples, juce::int64 seed)
{
    auto buffer = makeNoise (numSamples, seed);
    const double decayPerSample = std::log (1000.0) / juce::jmax (1, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, buffer.getSample (ch, i) * (float) std::exp (-decayPerSample * i));
    return buffer;
}

juce::AudioBuffer<float> makeDirac (int numSamples, int offset, float value)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        buffer.setSample (ch, offset, value);
    return buffer;
}

// The result is as long as the input, so the tail after the input's end is dropped.
juce::AudioBuffer<float> convolveDirectly (const juce::AudioBuffer<float>& input,
                                           const juce::AudioBuffer<float>& response, double gain)
{
    const int length = input.getNumSamples();
    const int taps = response.getNumSamples();
    juce::AudioBuffer<float> output (2, length);
    std::vector<double> sums ((size_t) length);

    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (sums.begin(), sums.end(), 0.0);
        const float* x = input.getReadPointer (ch);
        // A mono response serves both channels.
        const float* h = response.getReadPointer (juce::jmin (ch, response.getNumChannels() - 1));
        for (int k = 0; k < taps; ++k)
        {
            const double tap = h[k];
            if (tap == 0.0)
                continue;
            for (int i = k; i < length; ++i)
                sums[(size_t) i] += tap * x[i - k];
        }
        for (int i = 0; i < length; ++i)
            output.setSample (ch, i, (float) (sums[(size_t) i] * gain));
    }
    return output;
}

juce::AudioBuffer<float> expectedOutput (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& response)
{
    return convolveDirectly (input, response, lyconv::ImpulseResponse::normalisationGain (response));
}

juce::AudioBuffer<float> processInBlocks (lyconv::ConvolutionEngine& engine, const juce::AudioBuffer<float>& input,
                                          const std::function<int()>& nextBlockSize)
{
    juce::AudioBuffer<float> output;
    output.makeCopyOf (input);
    for (int start = 0; start < output.getNumSamples();)
    {
        // The last block is shortened to what remains. Sizes must be positive, or start would
        // never reach the end.
        const int length = juce::jmin (nextBlockSize(), output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        engine.process (block);
        start += length;
    }
    return output;
}

double maxErrorRelativeToPeak (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    double peak = 0.0, error = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            peak = juce::jmax (peak, (double) std::abs (expected.getSample (ch, i)));
            error = juce::jmax (error, (double) std::abs (actual.getSample (ch, i) - expected.getSample (ch, i)));
        }
    }
    // If the expected signal is silent, the absolute error is returned instead of dividing by
    // zero.
    return peak > 0.0 ? error / peak : error;
}

int countThreads()
{
    // Linux lists each thread of the process as a directory here.
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

bool waitForThreadCount (int expected, int timeoutMs)
{
    // Threads end asynchronously after they have been joined, so give the system a moment.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (countThreads() != expected)
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}
} // namespace convolution_testing
