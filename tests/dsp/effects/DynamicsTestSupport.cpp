/*
 * Feeds test signals through a processor the way a host does, block by block, and supplies the
 * signals and the check on the result. A test makes a buffer, has it processed in place, then
 * inspects that same buffer.
 */
#include "DynamicsTestSupport.h"

namespace dynamics_test
{
void processInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize,
                     const std::function<void (int)>& beforeBlock)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        if (beforeBlock)
            beforeBlock (start);
        // This buffer refers to the caller's samples, so the output lands there without copying.
        // The last block may be shorter: 100 samples in blocks of 64 give 64 and 36.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (blockSize, buffer.getNumSamples() - start));
        processor.processBlock (block, midi);
    }
}

juce::AudioBuffer<float> constant (int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    return buffer;
}

juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // One generator runs on through all channels, which is why they differ.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace dynamics_test
