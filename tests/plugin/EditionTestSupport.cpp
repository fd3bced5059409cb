/*
 * Drives a plug-in processor the way a host would. SetUp creates it, attaches a play head and
 * prepares it; prepare() and settle() pump the message loop, because preparation and posted
 * changes finish there. render() then pushes audio through in blocks of the prepared size and
 * moves the play head after each, so transport and audio stay in step.
 */
#include "EditionTestSupport.h"

#include "support/TestHelpers.h"

namespace testing_support
{
void TestPlayHead::advance (int numSamples, double sampleRate)
{
    // Seconds and beats come from the total sample count, so rounding does not build up. One
    // second at 120 BPM is a PPQ of 2.0; at 150 the same second counts as 2.5, since the current
    // tempo is applied from zero.
    const auto samples = position.getTimeInSamples().orFallback (0) + numSamples;
    position.setTimeInSamples (samples);
    position.setTimeInSeconds ((double) samples / sampleRate);
    const auto bpm = position.getBpm().orFallback (120.0);
    position.setPpqPosition ((double) samples / sampleRate * bpm / 60.0);
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}

void setPlain (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = findParameter (processor, id);
    // On an unknown id this leaves only setPlain; the caller runs on with the failure recorded.
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float largestStep (const juce::AudioBuffer<float>& buffer, int start)
{
    float step = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = juce::jmax (1, start); i < buffer.getNumSamples(); ++i)
            step = juce::jmax (step, std::abs (buffer.getSample (ch, i) - buffer.getSample (ch, i - 1)));
    return step;
}

// Needs two channels, a length above zero and start + length within the buffer.
float rms (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < start + length; ++i)
            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    return (float) std::sqrt (sum / (2.0 * length));
}

//==============================================================================
void EditionFixture::SetUp()
{
    processor = std::make_unique<PondraPluginProcessor>();
    processor->initialise();
    playHead.position.setBpm (120.0);
    playHead.position.setIsPlaying (true);
    playHead.position.setTimeInSamples (0);
    processor->setPlayHead (&playHead);
    // Comes last because settle() inside it already processes blocks and advances the play head.
    prepare();
}

void EditionFixture::TearDown()
{
    if (processor != nullptr)
        processor->releaseResources();
    processor.reset();
}

void EditionFixture::prepare (double sampleRate, int block)
{
    preparedBlockSize = block;
    processor->setRateAndBufferSizeDetails (sampleRate, block);
    processor->prepareToPlay (sampleRate, block);
    ASSERT_TRUE (pumpUntil ([&] { return processor->isPrepared(); }));
    settle();
}

void EditionFixture::settle()
{
    juce::AudioBuffer<float> silence (2, preparedBlockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2000; ++i)
    {
        const auto state = processor->getFadeState();
        // At least three blocks run before idle is believed, giving a change just made the chance
        // to start its fade.
        if (i > 2 && state == QueltAudioProcessor::fadeIdle)
            break;
        // The message loop runs the posted changes; it sleeps when there is nothing to do.
        if (i % 8 == 0 || state == QueltAudioProcessor::silentWaiting)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        // Processing is in place, so the last output would otherwise be fed back as input.
        silence.clear();
        processor->processBlock (silence, midi);
        playHead.advance (preparedBlockSize, processor->getSampleRate());
    }
    // One more turn of the loop for changes posted at once (before prepared or while idle).
    pumpMessages (2);
    ASSERT_EQ (processor->getFadeState(), QueltAudioProcessor::fadeIdle);
}

juce::AudioBuffer<float> EditionFixture::render (const juce::AudioBuffer<float>& input, const std::function<void (int)>& beforeBlock)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    int blockIndex = 0;
    for (int start = 0; start < output.getNumSamples(); start += preparedBlockSize, ++blockIndex)
    {
        if (beforeBlock)
            beforeBlock (blockIndex);
        // The last block may be short: with blocks of 512, 13000 samples give 25 full ones and one
        // of 200.
        const auto length = juce::jmin (preparedBlockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        processor->processBlock (block, midi);
        playHead.advance (length, processor->getSampleRate());
    }
    return output;
}
} // namespace testing_support
