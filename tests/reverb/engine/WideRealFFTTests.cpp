#include "reverb/engine/FFTEngine.h"
#include "reverb/engine/WideRealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
std::vector<float> noise (int size, int seed)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) size);
    for (auto& s : samples)
        s = random.nextFloat() * 2.0f - 1.0f;
    return samples;
}
} // namespace

TEST (WideRealFFT, SpectraMultiplyIntoTheCircularConvolution)
{
    // Layout-free check of every bin: the product of two spectra, transformed back, is N times the
    // circular convolution of the signals (computed here in double precision). Also the round
    // trip, input left untouched, DC at float 0 and Nyquist at float 8.
    if (! lyconv::WideRealFFT::isSupported())
        GTEST_SKIP() << "no AVX2 and FMA";

    for (int size = lyconv::WideRealFFT::minSize; size <= lyconv::WideRealFFT::maxSize; size *= 2)
    {
        SCOPED_TRACE (testing::Message() << "size " << size);
        const lyconv::WideRealFFT fft (size);
        const auto a = noise (size, size), b = noise (size, size + 1);
        lyconv::AlignedFloatBuffer sa (size), sb (size), product (size);
        std::vector<float> input = a;
        fft.forward (input.data(), sa.data());
        EXPECT_EQ (input, a);
        std::copy (b.begin(), b.end(), sb.data());
        fft.forward (sb.data(), sb.data());

        double dc = 0.0, nyquist = 0.0;
        for (int i = 0; i < size; ++i)
        {
            dc += a[(size_t) i];
            nyquist += (i % 2 == 0 ? 1.0 : -1.0) * a[(size_t) i];
        }
        EXPECT_NEAR (sa.data()[0], dc, 1.0e-5 * size);
        EXPECT_NEAR (sa.data()[8], nyquist, 1.0e-5 * size);

        lyconv::AlignedFloatBuffer roundTrip (size);
        std::copy (sa.data(), sa.data() + size, roundTrip.data());
        fft.inverse (roundTrip.data());
        float error = 0.0f;
        for (int i = 0; i < size; ++i)
            error = std::max (error, std::abs (roundTrip.data()[i] / (float) size - a[(size_t) i]));
        EXPECT_LT (error, 1.0e-5f);

        if (size > 8192)
            continue; // the direct circular convolution takes too long beyond
        lyconv::FFTEngine_pffft engine;
        engine.multiply (sa.data(), sb.data(), product.data(), 1.0f / (float) size, size);
        fft.inverse (product.data());
        double worst = 0.0, peak = 0.0;
        for (int n = 0; n < size; ++n)
        {
            double sum = 0.0;
            for (int m = 0; m < size; ++m)
                sum += (double) a[(size_t) m] * (double) b[(size_t) ((n - m + size) % size)];
            peak = std::max (peak, std::abs (sum));
            worst = std::max (worst, std::abs (sum - (double) product.data()[n]));
        }
        EXPECT_LT (worst, 1.0e-5 * peak);
    }
}
