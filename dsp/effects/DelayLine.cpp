/*
 * Delays stereo audio by recording it into two rings and reading it back from behind the write
 * position. Each block goes into the rings first; the crossfade stack then runs its taps, which
 * read the rings and ignore the input they are handed. A new delay time pushes a new tap instead
 * of altering a running one, so old and new taps share the rings during a fade.
 */
#include "dsp/effects/DelayLine.h"

#include "dsp/core/Parameters.h"

#include <cmath>

namespace lyfx
{
namespace
{
    int wrap (juce::int64 index, int length)
    {
        // The remainder of a negative index is negative, so it is lifted by one length: -10 in a
        // ring of 100 gives 90. The length must not be 0.
        const auto r = (int) (index % length);
        return r < 0 ? r + length : r;
    }
} // namespace

DelayLine::DelayLine (float maxDelayMs) : Processor (1, 1), maxDelay (maxDelayMs)
{
    auto delayTime = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "delayTime", 1 }, "Delay Time", juce::NormalisableRange<float> (0.0f, maxDelayMs), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (twoDecimalText));
    delayTimeParameter = delayTime.get();
    addParameter (delayTime.release());
    delayTimeParameter->addListener (this);
    // Adding a listener reports nothing by itself, so this call pushes the first tap, at 0 ms.
    parameterValueChanged (delayTimeParameter->getParameterIndex(), 0.0f);

    auto crossfadeTime = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "crossfadeTime", 1 }, "Crossfade Time", rangeWithCentre (0.0f, 100.0f, 500.0f), 10.0f,
        juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (oneDecimalText));
    crossfadeTimeParameter = crossfadeTime.get();
    addParameter (crossfadeTime.release());
    crossfadeTimeParameter->addListener (this);
    parameterValueChanged (crossfadeTimeParameter->getParameterIndex(), 0.0f);
}

DelayLine::~DelayLine()
{
    // The base class owns the parameters, which outlive this part of the object, so they must drop
    // their pointers to it here.
    delayTimeParameter->removeListener (this);
    crossfadeTimeParameter->removeListener (this);
}

void DelayLine::Tap::prepare (const juce::dsp::ProcessSpec& spec)
{
    delaySamples = (int) std::nearbyint ((double) delayMs / 1000.0 * spec.sampleRate);
}

void DelayLine::Tap::process (const float* const*, float* const* output, int numSamples) const
{
    for (int c = 0; c < 2; ++c)
    {
        const auto& ring = owner->rings[(size_t) c];
        // processBlock has already moved the write position past this block, so the block begins
        // numSamples before it. With length 100, write position 10, 16 samples and a delay of 4
        // this gives -10, wrapped to 90: 10 samples come from the ring's end, then 6 from its
        // start.
        auto readPosition = wrap ((juce::int64) ring.writePosition - numSamples - delaySamples, ring.length);
        auto* destination = output[c];

        for (int done = 0; done < numSamples;)
        {
            const auto count = juce::jmin (numSamples - done, ring.length - readPosition);
            juce::FloatVectorOperations::copy (destination + done, ring.data.data() + readPosition, count);
            done += count;
            readPosition = 0;
        }
    }
}

void DelayLine::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    sampleRate = newSampleRate;
    stack.prepare ({ newSampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), 2 });

    // A tap reaches back one block plus its delay, so the ring must hold both or new samples would
    // overwrite delayed ones. At 48000 Hz, 1000 ms and blocks of 512 give 512 + 72000 samples,
    // half the delay being margin.
    const auto length = juce::jmax (1, maximumBlockSize + (int) std::ceil (maxDelay / 1000.0 * newSampleRate * 1.5));
    for (auto& ring : rings)
    {
        ring.data.assign ((size_t) length, 0.0f);
        ring.length = length;
        ring.writePosition = 0;
    }

    reset();
}

void DelayLine::reset()
{
    const ScopedOwnerLock lock (*this);
    stack.reset();
    for (auto& ring : rings)
    {
        ring.writePosition = 0;
        std::fill (ring.data.begin(), ring.data.end(), 0.0f);
    }
}

void DelayLine::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    const auto numSamples = buffer.getNumSamples();
    // With a length of 0 the modulo in the recording loop would divide by zero.
    if (rings[0].length == 0)
        return; // not prepared: nothing recorded, the input passes

    for (int c = 0; c < 2; ++c)
    {
        auto& ring = rings[(size_t) c];
        const auto* source = buffer.getReadPointer (c);

        for (int done = 0; done < numSamples;)
        {
            const auto count = juce::jmin (numSamples - done, ring.length - ring.writePosition);
            juce::FloatVectorOperations::copy (ring.data.data() + ring.writePosition, source + done, count);
            done += count;
            ring.writePosition = (ring.writePosition + count) % ring.length;
        }
    }

    buffer.setNotClear();
    const float* input[2] = { buffer.getReadPointer (0), buffer.getReadPointer (1) };
    float* output[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    // Inside the owner's block its lock stands for the stack's: every other access holds it too.
    CrossfadeStack<Tap>::ScopedFrames (stack, isInsideOwnersBlock()).process (input, output, numSamples);
}

void DelayLine::parameterValueChanged (int parameterIndex, float)
{
    const ScopedOwnerLock lock (*this);

    if (parameterIndex == delayTimeParameter->getParameterIndex())
    {
        Tap tap;
        tap.owner = this;
        // The callback's own value is normalised to 0..1, so the milliseconds are read from the
        // parameter. delaySamples stays 0 until Tap::prepare derives it.
        tap.delayMs = delayTimeParameter->get();
        stack.push (tap);
    }
    else if (crossfadeTimeParameter != nullptr && parameterIndex == crossfadeTimeParameter->getParameterIndex())
    {
        stack.setCrossfadeTime (crossfadeTimeParameter->get() / 1000.0);
    }
}
} // namespace lyfx
