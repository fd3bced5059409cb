#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace convolution_bench
{
/** Linear convolution of each channel of `input` with the matching channel of `response`,
    computed in double precision through one long FFT, as long as the input. */
std::vector<std::vector<double>> convolveByLongFFT (const juce::AudioBuffer<float>& input,
                                                    const juce::AudioBuffer<float>& response);

/** Direct time-domain convolution of the first `numSamples` outputs of one channel. */
std::vector<double> convolveDirectly (const float* input, const float* response, int responseLength, int numSamples);
} // namespace convolution_bench
