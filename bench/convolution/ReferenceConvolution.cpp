/*
 * Computes the expected output by two independent routes in double precision. The long-FFT route
 * multiplies the spectra of input and response and transforms back, while the direct route sums
 * products sample by sample. The benchmark compares both over a short prefix, which would expose a
 * mistake in the transform.
 */
#include "ReferenceConvolution.h"

#include <cmath>
#include <complex>

namespace convolution_bench
{
namespace
{
using Complex = std::complex<double>;

/** In-place iterative radix-2 FFT; `inverse` conjugates the twiddles and scales by 1/N. */
void transform (std::vector<Complex>& data, bool inverse)
{
    // Has to be a power of two; the halving and doubling below depend on it.
    const size_t n = data.size();
    // Bit-reversal reordering: j counts with its carry running down from the top bit. For n = 8, i
    // = 1, 2, 3 gives j = 4, 2, 6. Testing i < j swaps each pair once instead of undoing it.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * juce::MathConstants<double>::pi / (double) length;
        for (size_t start = 0; start < n; start += length)
        {
            for (size_t k = 0; k < length / 2; ++k)
            {
                // Computed afresh for each k, so rounding errors do not build up as they would by
                // repeated multiplication.
                const Complex twiddle = std::polar (1.0, angle * (double) k);
                const Complex a = data[start + k];
                const Complex b = data[start + k + length / 2] * twiddle;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
            }
        }
    }

    if (inverse)
        for (auto& value : data)
            value /= (double) n;
}
} // namespace

std::vector<std::vector<double>> convolveByLongFFT (const juce::AudioBuffer<float>& input,
                                                    const juce::AudioBuffer<float>& response)
{
    // Room for both lengths together keeps the circular product from wrapping the tail onto the
    // start: 480000 + 96000 samples gives 1048576.
    size_t size = 1;
    while (size < (size_t) (input.getNumSamples() + response.getNumSamples()))
        size <<= 1;

    std::vector<std::vector<double>> result;
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
    {
        std::vector<Complex> x (size), h (size);
        for (int i = 0; i < input.getNumSamples(); ++i)
            x[(size_t) i] = input.getSample (ch, i);
        for (int i = 0; i < response.getNumSamples(); ++i)
            h[(size_t) i] = response.getSample (ch, i);

        transform (x, false);
        transform (h, false);
        for (size_t i = 0; i < size; ++i)
            x[i] *= h[i];
        transform (x, true);

        // The tail beyond the input's length is dropped.
        std::vector<double> channel ((size_t) input.getNumSamples());
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = x[i].real();
        result.push_back (std::move (channel));
    }
    return result;
}

std::vector<double> convolveDirectly (const float* input, const float* response, int responseLength, int numSamples)
{
    std::vector<double> output ((size_t) numSamples, 0.0);
    for (int i = 0; i < numSamples; ++i)
    {
        double sum = 0.0;
        // Stopping at k = i treats input before sample 0 as silence.
        for (int k = 0; k <= i && k < responseLength; ++k)
            sum += (double) response[k] * (double) input[i - k];
        output[(size_t) i] = sum;
    }
    return output;
}
} // namespace convolution_bench
