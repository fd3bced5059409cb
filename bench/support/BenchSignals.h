#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace bench_support
{
/** A stereo block of reproducible noise between -0.25 and 0.25. */
inline juce::AudioBuffer<float> noiseBlock (int blockSize)
{
    juce::Random random (1);
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
    return buffer;
}
} // namespace bench_support
