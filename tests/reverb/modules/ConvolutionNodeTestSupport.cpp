/*
 * Makes WAV files and ZIP archives in memory for a convolution node, selects responses through its
 * parameter, runs audio through it and measures the result. A test packs WAV bytes into an
 * archive, builds a node from it and compares the processed output with the delayed, scaled input.
 */
#include "ConvolutionNodeTestSupport.h"

namespace convolution_node_testing
{
juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& samples, double sampleRate, int bits)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    // The writer owns the stream, which writes into `bytes`, so the writer has to be gone before
    // `bytes` is returned.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate,
                             (unsigned int) samples.getNumChannels(), bits, {}, 0));
    jassert (writer != nullptr);
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    writer.reset(); // completes the header
    return bytes;
}

juce::MemoryBlock makeDiracWav (int length, int offset, double sampleRate, float value)
{
    juce::AudioBuffer<float> samples (1, length);
    samples.clear();
    samples.setSample (0, offset, value);
    return makeWav (samples, sampleRate);
}

std::unique_ptr<juce::ZipFile> makeArchive (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content, true), 0, name, juce::Time (2024, 0, 1, 0, 0)); // ZIP dates start in 1980

    juce::MemoryOutputStream zipBytes;
    builder.writeToStream (zipBytes, nullptr);
    // The archive outlives `zipBytes`, so its stream keeps a copy of the data; the last `true`
    // makes the archive delete that stream.
    return std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (zipBytes.getMemoryBlock(), true), true);
}

juce::AudioBuffer<float> processInBlocks (lyfx::Convolution& node, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> output;
    output.makeCopyOf (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 3000 samples in blocks of 256 give 11 full blocks and one
        // of 184.
        const int length = juce::jmin (blockSize, output.getNumSamples() - start);
        // Refers to the memory of `output`, so the node works in place. The input needs two
        // channels.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        node.processBlock (block, midi);
    }
    return output;
}

float diracError (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int offset)
{
    float error = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // With offset 200, sample 199 must be silent and sample 200 must be 0.125 times input
            // sample 0.
            const float expected = i >= offset ? 0.125f * input.getSample (ch, i - offset) : 0.0f;
            error = juce::jmax (error, std::abs (output.getSample (ch, i) - expected));
        }
    return error;
}

juce::StringArray choiceNames (const lyfx::Convolution& node)
{
    if (auto* parameter = node.getImpulseResponseParameter())
        return parameter->choices;
    return {};
}

void choose (lyfx::Convolution& node, int index)
{
    auto* parameter = node.getImpulseResponseParameter();
    jassert (parameter != nullptr);
    // Listeners run inside this call, so the calling thread decides whether the node applies the
    // choice at once or later on the message thread.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
}
} // namespace convolution_node_testing
