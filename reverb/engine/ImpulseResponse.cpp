#include "reverb/engine/ImpulseResponse.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>

namespace lyconv
{
namespace
{
juce::AudioBuffer<float> stereoCopy (const juce::AudioBuffer<float>& source)
{
    juce::AudioBuffer<float> copy (2, source.getNumSamples());
    copy.clear();
    if (source.getNumChannels() > 0)
    {
        copy.copyFrom (0, 0, source, 0, 0, source.getNumSamples());
        copy.copyFrom (1, 0, source, juce::jmin (1, source.getNumChannels() - 1), 0, source.getNumSamples());
    }
    return copy;
}
} // namespace

//==============================================================================
ImpulseResponse::Block::Block (int log2Length, const juce::AudioBuffer<float>& source, int offset,
                               int numSamples, FFTEngine_pffft& fft)
    : k (log2Length)
{
    const int length = 1 << k;
    const int fftSize = 2 * length;
    jassert (numSamples >= 0 && numSamples <= length && offset + numSamples <= source.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& spectrum = spectra[ch];
        spectrum.resize (fftSize);
        spectrum.clear();
        std::memcpy (spectrum.data(), source.getReadPointer (ch, offset), sizeof (float) * (size_t) numSamples);
        silent[ch] = ! fft.forward (spectrum.data(), spectrum.data(), fftSize);
    }
}

//==============================================================================
void ImpulseResponse::Partitions::buildHead (int h, FFTEngine_pffft& fft)
{
    jassert (h >= minHeadLog2 && h <= headLog2);
    const int length = 1 << h;
    headBlock = new Block (h, headSamples, 0, length, fft);

    auto* remainder = new BlockSet (h, length);
    for (int offset = length; offset < headSize; offset += length)
        remainder->blocks.add (new Block (h, headSamples, offset, length, fft));

    if (blockSets.isEmpty())
        blockSets.add (remainder);
    else
        blockSets.set (0, remainder);
}

ImpulseResponse::Partitions::Ptr ImpulseResponse::Partitions::withHead (int h) const
{
    Ptr copy = new Partitions();
    copy->preparedRate = preparedRate;
    copy->headSize = headSize;
    copy->headLog2 = headLog2;
    copy->preparedLength = preparedLength;
    copy->headSamples.makeCopyOf (headSamples);
    copy->blockSets.addArray (blockSets);

    FFTEngine_pffft fft;
    copy->buildHead (juce::jlimit (minHeadLog2, headLog2, h), fft);
    return copy;
}

//==============================================================================
ImpulseResponse::ImpulseResponse (const juce::AudioBuffer<float>& source, double rate, const juce::String& responseName)
    : name (responseName), samples (stereoCopy (source)), sampleRate (rate)
{
}

template <typename Visit>
void ImpulseResponse::forEachTailPartition (int headLog2, int headSize, int length, int largest, Visit&& visit)
{
    int k = headLog2, inSet = 0;
    for (int offset = headSize; offset < length;)
    {
        if (inSet >= 4 && k < largest)
        {
            int candidate = juce::jmin (k + 2, largest);
            while (candidate > minHeadLog2 && (length - offset) <= (1 << (candidate - 1)))
                --candidate;
            if (candidate != k)
            {
                k = candidate;
                inSet = 0;
            }
        }

        const int count = juce::jmin (length - offset, 1 << k);
        visit (k, offset, count);
        offset += count;
        ++inSet;
    }
}

int ImpulseResponse::largestTailLog2 (int headLog2, int headSize, int length)
{
    // Per sample and channel, a partition size 2^k costs a forward and an inverse transform of
    // 2^(k+1) points (about 10 (k + 1) operations, more for transforms that outgrow the caches)
    // and each partition one complex multiply-add per bin (about 8). Long sizes pay off only for
    // long responses; the cheapest estimate picks the largest size, from 2^13 to 2^15.
    auto cost = [&] (int largest)
    {
        double total = 0.0;
        int lastK = -1;
        forEachTailPartition (headLog2, headSize, length, largest, [&] (int k, int, int)
        {
            if (k != lastK)
            {
                const double penalty = k >= 15 ? 1.6 : (k == 14 ? 1.3 : 1.0);
                total += 10.0 * (k + 1) * penalty;
                lastK = k;
            }
            total += 8.0;
        });
        return total;
    };

    int best = maxTailLog2;
    for (int largest = maxTailLog2 - 1; largest >= maxTailLog2 - 2; --largest)
        if (cost (largest) < cost (best))
            best = largest;
    return best;
}

int ImpulseResponse::headLog2For (int blockSize) noexcept
{
    int log2 = 0;
    while ((1 << log2) < blockSize && log2 < 30)
        ++log2;
    return juce::jlimit (minHeadLog2, maxHeadLog2, log2);
}

bool ImpulseResponse::ratesMatch (double a, double b) noexcept
{
    const double difference = std::abs (a - b);
    return difference <= DBL_MIN || difference <= DBL_EPSILON * juce::jmax (std::abs (a), std::abs (b));
}

float ImpulseResponse::normalisationGain (const juce::AudioBuffer<float>& buffer)
{
    double energy = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        double sum = 0.0;
        const float* data = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) data[i] * (double) data[i];
        energy = juce::jmax (energy, sum);
    }
    return energy >= 1.0e-8 ? (float) (0.125 / std::sqrt (energy)) : 1.0f;
}

ImpulseResponse::Partitions::Ptr ImpulseResponse::getPartitions() const
{
    const juce::SpinLock::ScopedLockType sl (partitionsLock);
    return partitions;
}

void ImpulseResponse::publish (Partitions::Ptr newPartitions)
{
    {
        const juce::SpinLock::ScopedLockType sl (partitionsLock);
        std::swap (partitions, newPartitions);
    }
    // the previous preparation is released here, outside the spin lock
}

int ImpulseResponse::getHeadSize() const
{
    auto p = getPartitions();
    return p != nullptr ? p->headSize : -1;
}

int ImpulseResponse::getHeadLog2() const
{
    auto p = getPartitions();
    return p != nullptr ? p->headLog2 : 0;
}

int ImpulseResponse::getPreparedLength() const
{
    auto p = getPartitions();
    return p != nullptr ? p->preparedLength : 0;
}

double ImpulseResponse::getPreparedRate() const
{
    auto p = getPartitions();
    return p != nullptr ? p->preparedRate : 0.0;
}

bool ImpulseResponse::isPreparedFor (int headSize, double rate) const
{
    auto p = getPartitions();
    return p != nullptr && p->headSize == headSize && ratesMatch (rate, p->preparedRate);
}

void ImpulseResponse::prepareHead (int h)
{
    const juce::ScopedLock pl (preparationLock);
    if (auto current = getPartitions())
        publish (current->withHead (h));
}

void ImpulseResponse::prepareHeadIfChanged (int blockSize)
{
    const juce::ScopedLock pl (preparationLock);
    const int h = headLog2For (blockSize);
    if (auto current = getPartitions())
        if (current->headBlock->k != juce::jmin (h, current->headLog2))
            publish (current->withHead (h));
}

void ImpulseResponse::prepare (int blockSize, double engineRate, int minimumLength)
{
    const juce::ScopedLock pl (preparationLock);

    const int headLog2 = headLog2For (blockSize);
    const int headSize = 1 << headLog2;
    const bool sameRate = ratesMatch (engineRate, sampleRate);
    const int resampledLength = sameRate ? samples.getNumSamples()
                                         : (int) std::ceil (samples.getNumSamples() * engineRate / sampleRate);
    const int length = juce::jmax (resampledLength, headSize, minimumLength);

    if (auto current = getPartitions())
    {
        if (current->headSize == headSize && ratesMatch (engineRate, current->preparedRate)
            && current->preparedLength == length)
        {
            if (current->headBlock->k != headLog2)
                publish (current->withHead (headLog2));
            return;
        }
    }

    const double startMs = juce::Time::getMillisecondCounterHiRes();

    juce::AudioBuffer<float> work (2, length);
    work.clear();
    if (sameRate)
    {
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, samples, ch, 0, samples.getNumSamples());
    }
    else
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::LagrangeInterpolator interpolator;
            interpolator.process (sampleRate / engineRate, samples.getReadPointer (ch), work.getWritePointer (ch),
                                  resampledLength, samples.getNumSamples(), 0);
        }
    }

    if (normalise)
        work.applyGain (normalisationGain (work));

    Partitions::Ptr prepared = new Partitions();
    prepared->preparedRate = engineRate;
    prepared->headSize = headSize;
    prepared->headLog2 = headLog2;
    prepared->preparedLength = length;
    prepared->headSamples.setSize (2, headSize);
    for (int ch = 0; ch < 2; ++ch)
        prepared->headSamples.copyFrom (ch, 0, work, ch, 0, headSize);

    FFTEngine_pffft fft;
    prepared->buildHead (headLog2, fft);

    // Tail: sizes are kept for at least four partitions, then grow at most fourfold up to the
    // largest size that suits this length; towards the end a new size shrinks while the
    // remainder is no longer than half of it.
    const int largest = largestTailLog2 (headLog2, headSize, length);
    BlockSet::Ptr current = new BlockSet (headLog2, headSize);
    prepared->blockSets.add (current);
    forEachTailPartition (headLog2, headSize, length, largest, [&] (int k, int offset, int count)
    {
        if (k != current->k)
        {
            current = new BlockSet (k, offset);
            prepared->blockSets.add (current);
        }
        current->blocks.add (new Block (k, work, offset, count, fft));
    });

    publish (prepared);

    std::cout << "Preparing IR took " << (juce::Time::getMillisecondCounterHiRes() - startMs) << " ms" << std::endl;
}
} // namespace lyconv
