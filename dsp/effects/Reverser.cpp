#include "dsp/effects/Reverser.h"

#include <cmath>

namespace lyfx
{
namespace
{
    constexpr double headCrossfadeSeconds = 0.01;
}

Reverser::Reverser() : ProcessorWithBypass (1, 1)
{
    time.addTo (*this, "Reverser Time");
    delayBuffer.prepare ({ 44100.0, 1, 2 }); // a few samples until the first prepare
}

void Reverser::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    ProcessorWithBypass::setPositionInfo (info);
    const ScopedOwnerLock lock (*this);

    storeHostTempo (info, tempo);
    transportPlaying = info.getIsPlaying();

    if (transportPlaying)
        if (const auto seconds = info.getTimeInSeconds())
            if (std::isfinite (*seconds))
                transportSeconds = *seconds;
}

void Reverser::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    sampleRate = newSampleRate;
    prepareEchoBuffer (delayBuffer, newSampleRate, maximumBlockSize);
    stack.prepare ({ newSampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), 2 });

    // A head keeps moving while it fades out, and for up to one more fade while its successor
    // waits for a free slot; chunks leave room for both so no head runs past the buffer.
    longestReadDelay = juce::jmax (minimumReadDelay, (float) (getEchoBufferSize (delayBuffer) - 3));
    const auto fadeTravel = 2.0f * 2.0f * (float) std::ceil (headCrossfadeSeconds * newSampleRate + 1.0);
    longestChunk = juce::jmax (minimumChunk, longestReadDelay - fadeTravel);

    reset();
}

void Reverser::reset()
{
    const ScopedOwnerLock lock (*this);
    delayBuffer.reset();
    stack.reset();
}

float Reverser::chunkSamplesAt (double& currentTempo) const
{
    const auto chunk = (float) sampleRate * time.getSeconds (currentTempo);
    return chunk >= minimumChunk ? juce::jmin (chunk, longestChunk) : minimumChunk; // also turns a NaN into the minimum
}

float Reverser::getChunkSamples() const
{
    const ScopedOwnerLock lock (*this);
    auto currentTempo = tempo;
    return chunkSamplesAt (currentTempo);
}

float Reverser::getHeadDelay() const
{
    const ScopedOwnerLock lock (*this);
    return headDelay;
}

void Reverser::pushHead (float delay)
{
    Head head;
    head.owner = this;
    head.delay = delay;
    stack.push (head);
}

void Reverser::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    const auto chunk = chunkSamplesAt (tempo);

    auto start = headDelay;
    if (transportPlaying)
    {
        start = (float) std::fmod (sampleRate * transportSeconds * 2.0, (double) chunk);
        if (start <= 0.0f)
            start += chunk;
    }

    headDelay = start < 1.0f ? 1.0f : juce::jmin (start, longestReadDelay);

    const auto* newest = stack.getNewest();
    if (newest == nullptr || ! juce::approximatelyEqual (newest->delay, headDelay))
        pushHead (headDelay);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    CrossfadeStack<Head>::ScopedFrames heads (stack);
    const auto numSamples = buffer.getNumSamples();

    // One head and no restart within the block: the block is read in stretches first and then
    // written, with the arithmetic of the frames below. Within a power of two the delay moves
    // by exact whole samples, so every read of a stretch has the same weights and the heads'
    // points rise by one position a sample, well behind the stretch's samples; where the delay
    // crosses a power of two (its sum rounds there) a new stretch starts at the rounded delay.
    if (auto* head = heads.soleVersion(); head != nullptr && numSamples > 0)
    {
        auto nextHeadDelay = headDelay, lastRead = head->delay;
        for (int i = 0; i < numSamples; ++i)
            nextHeadDelay += 2.0f;
        for (int i = 1; i < numSamples; ++i)
            lastRead += 2.0f;
        if (nextHeadDelay < chunk && head->delay >= minimumReadDelay && lastRead <= longestReadDelay)
        {
            constexpr int longestStretch = 64;
            float reversed[2][longestStretch];
            auto delay = head->delay; // of the next read
            for (int start = 0; start < numSamples;)
            {
                int exponent = 0;
                std::frexp (delay, &exponent);
                // Reads before the delay reaches the next power of two (the difference is exact).
                const auto withinPower = (int) std::ceil ((std::ldexp (1.0f, exponent) - delay) * 0.5f);
                const auto length = juce::jmin (longestStretch, numSamples - start, withinPower);

                delayBuffer.retarget (head->tap, delay);
                for (int c = 0; c < 2; ++c)
                    delayBuffer.readBackwardsRun (c, head->tap, reversed[c], length);
                for (int c = 0; c < 2; ++c)
                {
                    delayBuffer.advance (c, length);
                    delayBuffer.pushSamples (c, buffer.getReadPointer (c, start), length);
                }
                std::copy (reversed[0], reversed[0] + length, left + start);
                std::copy (reversed[1], reversed[1] + length, right + start);

                delay = (delay + 2.0f * (float) (length - 1)) + 2.0f;
                start += length;
            }

            delayBuffer.retarget (head->tap, lastRead);
            head->delay = delay;
            headDelay = nextHeadDelay;
            return;
        }
    }

    for (int i = 0; i < numSamples; ++i)
    {
        auto outL = left[i], outR = right[i];
        heads.processSample (outL, outR);

        for (int c = 0; c < 2; ++c)
            delayBuffer.advance (c);
        delayBuffer.pushSample (0, left[i]);
        delayBuffer.pushSample (1, right[i]);

        left[i] = outL;
        right[i] = outR;

        headDelay += 2.0f;
        if (headDelay >= chunk)
        {
            headDelay = std::fmod (headDelay, chunk);
            pushHead (headDelay);
        }
    }
}
} // namespace lyfx
