// The block operations in every instruction set the kernels are built for.

#include <gtest/gtest.h>

#include "dsp/core/BlockOps.h"
#include "dsp/simd/Simd.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

TEST (BlockOps, SumsAndProductsAreThoseOfScalingThenAddingInEveryWidth)
{
    // Every length up to 37 (whole batches and tails) and every kind of gain: the result is the
    // literal scale-then-add, where a gain of 0 does not read its operand (a NaN there stays
    // out) and a gain of 1 leaves it as it is.
    juce::Random random (3);
    const float gains[] = { 0.0f, 1.0f, 0.37f, -2.5f };
    for (const auto& target : lyfx::simd::availableTargets())
    {
        const lyfx::simd::ScopedTarget only (target);
        for (int length = 0; length <= 37; ++length)
        {
            std::vector<float> dest ((size_t) length), source ((size_t) length);
            for (int i = 0; i < length; ++i)
            {
                dest[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
                source[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
            }
            if (length > 5)
                dest[5] = source[length - 1] = std::nanf ("");

            for (auto destGain : gains)
                for (auto sourceGain : gains)
                {
                    auto sum = dest, product = dest;
                    lyfx::blockops::addScaled (sum.data(), destGain, source.data(), sourceGain, length);
                    lyfx::blockops::multiply (product.data(), sourceGain, length);
                    const auto term = [] (float x, float g) { return g == 0.0f ? 0.0f : g == 1.0f ? x : x * g; };
                    for (size_t i = 0; i < (size_t) length; ++i)
                    {
                        const auto expected = term (dest[i], destGain) + term (source[i], sourceGain);
                        ASSERT_TRUE (sum[i] == expected || (std::isnan (sum[i]) && std::isnan (expected)))
                            << target.name << " length " << length << " gains " << destGain << " " << sourceGain << " at " << i;
                        const auto scaled = dest[i] * sourceGain;
                        ASSERT_TRUE (product[i] == scaled || (std::isnan (product[i]) && std::isnan (scaled))) << target.name;
                    }
                }
        }
    }
}
