#include "dsp/effects/Reverser.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace lyfx
{
namespace
{
    constexpr double headCrossfadeSeconds = 0.01;

    /** How many of `delay`, `delay` + 2, `delay` + 4, … lie below the next power of two (those
        sums are exact; the difference to the power is too). */
    int stepsWithinPower (float delay) noexcept
    {
        // The next power of two from the exponent bits (one above the delay's own), as
        // frexp and ldexp give it for normal numbers; zero and subnormals take the library.
        std::uint32_t bits = 0;
        std::memcpy (&bits, &delay, sizeof (bits));
        const auto exponentBits = (bits >> 23) & 0xffu;
        if (exponentBits == 0 || exponentBits >= 254)
        {
            int exponent = 0;
            std::frexp (delay, &exponent);
            return (int) std::ceil ((std::ldexp (1.0f, exponent) - delay) * 0.5f);
        }
        const auto powerBits = (exponentBits + 1) << 23;
        float power = 0.0f;
        std::memcpy (&power, &powerBits, sizeof (power));
        return (int) std::ceil ((power - delay) * 0.5f);
    }

    /** `delay` after `steps` additions of 2, one by one: exact within a power of two, rounded
        where a sum reaches the next one. */
    float stepsOn (float delay, int steps) noexcept
    {
        while (steps > 0)
        {
            const auto within = stepsWithinPower (delay);
            if (steps < within)
                return delay + 2.0f * (float) steps;
            delay = (delay + 2.0f * (float) (within - 1)) + 2.0f;
            steps -= within;
        }
        return delay;
    }
} // namespace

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

    // A head starts at least one sample back; but without the transport, a head that restarted
    // late in the last block keeps its place (its reads hold at the shortest delay), as it would
    // had the block gone on, so the host's block length does not change the sound.
    // The stack's lock is taken once for the block: the head check and the frames run inside it.
    // Inside the owner's block its lock does instead: every other access holds that lock too.
    CrossfadeStack<Head>::ScopedFrames heads (stack, isInsideOwnersBlock());
    const auto* newest = heads.newest();
    headDelay = juce::jmin (transportPlaying || newest == nullptr ? juce::jmax (start, 1.0f) : start, longestReadDelay);

    if (newest == nullptr || ! juce::approximatelyEqual (newest->delay, headDelay))
        pushHead (headDelay);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto numSamples = buffer.getNumSamples();

    // Stretches run where they can; a frame follows each run that stops early (a restart, the
    // end of a fade, a new head not yet two samples back), and then the stretches try again,
    // a few times a block at most. While more heads run, or one waits, frames do the block.
    constexpr int stretchAttempts = 4;
    for (int i = 0, attempts = 0; i < numSamples; ++i)
    {
        if (attempts < stretchAttempts)
        {
            ++attempts;
            const auto done = processStretches (heads, left + i, right + i, numSamples - i, chunk);
            if (done < 0)
                attempts = stretchAttempts;
            else
                i += done;
            if (i == numSamples)
                break;
        }
        processFrame (heads, left[i], right[i], chunk);
    }
}

forcedinline int Reverser::processStretches (CrossfadeStack<Head>::ScopedFrames& heads, float* left, float* right, int numSamples, float chunk)
{
    // One head, or two while one fades: the samples are read in stretches first and then
    // written, with the arithmetic of the frames. Within a power of two a delay moves by exact
    // whole samples, so every read of a stretch has the same weights and the head's points rise
    // by one position a sample, well behind the stretch's samples; where a delay crosses a
    // power of two (its sum rounds there) a new stretch starts at the rounded delay.
    Head* blockHeads[2] {};
    auto numHeads = 0;
    auto progress = 0.0f, step = 0.0f;
    if (auto* head = heads.soleVersion())
    {
        blockHeads[0] = head;
        numHeads = 1;
    }
    else if (heads.soleFade (blockHeads[0], blockHeads[1], progress, step))
    {
        numHeads = 2;
    }
    else
    {
        return -1;
    }

    // The stretches run up to the first sample that restarts the head or ends the fade; the
    // frames take over from there.
    // The first sample whose step restarts the head (the head delay grows monotonically).
    auto stretchEnd = numSamples;
    if (stepsOn (headDelay, numSamples) >= chunk)
    {
        auto low = 1, high = numSamples; // the first step count that reaches the chunk lies in low … high
        while (low < high)
        {
            const auto middle = (low + high) / 2;
            if (stepsOn (headDelay, middle) >= chunk)
                high = middle;
            else
                low = middle + 1;
        }
        stretchEnd = low - 1;
    }
    if (numHeads == 2)
    {
        auto endProgress = progress;
        for (int i = 0; i < stretchEnd; ++i)
        {
            endProgress += step;
            if (endProgress >= 1.0f)
            {
                stretchEnd = i;
                break;
            }
        }
    }

    float delays[2] {}, lastReads[2] {};
    for (int h = 0; h < numHeads; ++h)
    {
        delays[h] = blockHeads[h]->delay;
        lastReads[h] = stepsOn (delays[h], stretchEnd - 1);
        if (stretchEnd <= 0 || delays[h] < minimumReadDelay || lastReads[h] > longestReadDelay)
            return 0;
    }
    const auto nextHeadDelay = stepsOn (headDelay, stretchEnd);

    constexpr int longestStretch = 64;
    float reads[2][2][longestStretch]; // head, channel, sample
    for (int start = 0; start < stretchEnd;)
    {
        auto length = juce::jmin (longestStretch, stretchEnd - start);
        for (int h = 0; h < numHeads; ++h)
            length = juce::jmin (length, stepsWithinPower (delays[h]));

        for (int h = 0; h < numHeads; ++h)
        {
            delayBuffer.retarget (blockHeads[h]->tap, delays[h]);
            for (int c = 0; c < 2; ++c)
                delayBuffer.readBackwardsRun (c, blockHeads[h]->tap, reads[h][c], length);
            delays[h] = (delays[h] + 2.0f * (float) (length - 1)) + 2.0f;
        }
        delayBuffer.advance (0, length);
        delayBuffer.pushSamples (0, left + start, length);
        delayBuffer.advance (1, length);
        delayBuffer.pushSamples (1, right + start, length);

        if (numHeads == 1)
        {
            std::copy (reads[0][0], reads[0][0] + length, left + start);
            std::copy (reads[0][1], reads[0][1] + length, right + start);
        }
        else
        {
            for (int i = 0; i < length; ++i)
            {
                progress += step;
                left[start + i] = (1.0f - progress) * reads[0][0][i] + progress * reads[1][0][i];
                right[start + i] = (1.0f - progress) * reads[0][1][i] + progress * reads[1][1][i];
            }
        }
        start += length;
    }

    for (int h = 0; h < numHeads; ++h)
    {
        delayBuffer.retarget (blockHeads[h]->tap, lastReads[h]);
        blockHeads[h]->delay = delays[h];
    }
    if (numHeads == 2)
        heads.setFadeProgress (progress);
    headDelay = nextHeadDelay;
    return stretchEnd;
}

forcedinline void Reverser::processFrame (CrossfadeStack<Head>::ScopedFrames& heads, float& left, float& right, float chunk)
{
    auto outL = left, outR = right;
    heads.processSample (outL, outR);

    for (int c = 0; c < 2; ++c)
        delayBuffer.advance (c);
    delayBuffer.pushSample (0, left);
    delayBuffer.pushSample (1, right);

    left = outL;
    right = outR;

    headDelay += 2.0f;
    if (headDelay >= chunk)
    {
        headDelay = std::fmod (headDelay, chunk);
        pushHead (headDelay);
    }
    else if (auto* waiting = heads.waitingVersion())
    {
        waiting->delay = headDelay; // a head still waiting for its fade moves on with the frames
    }
}
} // namespace lyfx
