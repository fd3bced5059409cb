/*
 * Cuts a response into blocks, stores their spectra and hands the finished set to readers. prepare
 * resamples, pads and optionally normalises the samples, builds the head, lays out the tail with
 * planTail and publishes the result. When only the block size within the head changes, withHead
 * builds new head blocks and shares the tail with the set before. preparationLock lets one
 * preparation run at a time, while partitionsLock covers just the pointer that getPartitions
 * copies. A published set is replaced as a whole and not edited, so a reader can go on using the
 * one it holds.
 */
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
        // A mono source fills both channels, since jmin (1, 0) picks channel 0 again. Of a source
        // with more than two channels the first two are kept, and one with no channels gives
        // silence.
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
    // Twice the block length leaves room for the convolution's tail, which would otherwise wrap
    // round onto its start. A block of 512 samples uses a transform of 1024 points.
    const int fftSize = 2 * length;
    jassert (numSamples >= 0 && numSamples <= length && offset + numSamples <= source.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& spectrum = spectra[ch];
        spectrum.resize (fftSize);
        // Supplies the zeros of the second half, and those after a block with fewer than `length`
        // samples.
        spectrum.clear();
        std::memcpy (spectrum.data(), source.getReadPointer (ch, offset), sizeof (float) * (size_t) numSamples);
        silent[ch] = ! fft.forward (spectrum.data(), spectrum.data(), fftSize);
        // The backward transform returns fftSize times the signal; dividing the response's
        // spectrum here cancels that factor in advance.
        juce::FloatVectorOperations::multiply (spectrum.data(), 1.0f / (float) fftSize, fftSize);
    }
}

//==============================================================================
void ImpulseResponse::Partitions::buildHead (int h, FFTEngine_pffft& fft)
{
    jassert (h >= minHeadLog2 && h <= headLog2);
    const int length = 1 << h;
    headBlock = new Block (h, headSamples, 0, length, fft);

    // Covers the rest of the head in blocks of the same size. With a head of 1024 samples and h =
    // 8, headBlock takes samples 0 to 255 and this set gets three blocks, at 256, 512 and 768.
    // When h equals headLog2 the set stays empty.
    auto* remainder = new BlockSet (h, length);
    for (int offset = length; offset < headSize; offset += length)
        remainder->blocks.add (new Block (h, headSamples, offset, length, fft));

    // Slot 0 is reserved for this set. In a copy made by withHead the slot already holds the old
    // set, which is replaced in the copy's array only.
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
    copy->leadSamples.makeCopyOf (leadSamples);
    // Copies references, not spectra, so the tail is shared with this set and costs no transforms.
    copy->blockSets.addArray (blockSets);

    FFTEngine_pffft fft;
    // The head cannot use blocks larger than the head that was prepared, so a larger h is cut down
    // to headLog2.
    copy->buildHead (juce::jlimit (minHeadLog2, headLog2, h), fft);
    return copy;
}

//==============================================================================
ImpulseResponse::ImpulseResponse (const juce::AudioBuffer<float>& source, double rate, const juce::String& responseName)
    : name (responseName), samples (stereoCopy (source)), sampleRate (rate)
{
}

namespace
{
/** Estimated nanoseconds, for both channels, of the work that a partition size 2^k costs per
    completed input window (forward and inverse real transforms of 2^(k+1) points, copying the
    window, a job) and per partition (one spectrum product and its output-block bookkeeping),
    for k = 5 … 15. Measured with PFFFT on an x86-64 server core; only their ratios matter. */
constexpr double windowCost[] = { 380, 580, 920, 1720, 3250, 7250, 15690, 40040, 85170, 197360, 415320 };
constexpr double partitionCost[] = { 90, 110, 150, 220, 380, 710, 1490, 2820, 5510, 11030, 22070 };

/** Estimated cost per sample, in the units above, of each tap of a head convolved directly
    (the head and the run of its size after it, in place of that run's transforms). */
constexpr double directTapCost = 0.03;

/** Cost per sample of a run of `count` partitions of 2^k, of which `sharedWindows` (0 or 1)
    says whether the head's transform pair serves its windows. */
double runCost (int k, int count, bool sharedWindows)
{
    // A window is completed once every 2^k samples, hence the division. Three partitions of 2^10
    // with their own transforms cost (7250 + 3 · 710) / 1024, about 9.2 per sample.
    const auto index = (size_t) (k - ImpulseResponse::minHeadLog2);
    return ((sharedWindows ? 0.0 : windowCost[index]) + count * partitionCost[index]) / (double) (1 << k);
}

/** How far into the response a run of 2^k partitions may start at the earliest. */
int earliestStart (int k, int headLog2)
{
    // A partition of 2^k samples needs that much input before it can run. From k = 12 on, a size
    // other than the head's starts a quarter later still: 4096 + 1024 = 5120 for k = 12.
    return (1 << k) + (k >= 12 && k != headLog2 ? 1 << (k - 2) : 0);
}
} // namespace

std::vector<ImpulseResponse::TailRun> ImpulseResponse::planTail (int headLog2, int length)
{
    headLog2 = juce::jlimit (minHeadLog2, maxTailLog2, headLog2);
    const int headSize = 1 << headLog2;
    std::vector<TailRun> best, candidate;
    if (length <= headSize)
        return best;

    // Every run is as short as the next size allows (larger partitions cover the response for
    // less), so a layout is set by which sizes above the head's it uses: try every subset.
    double bestCost = 0.0;
    const int larger = maxTailLog2 - headLog2;
    // Bit 0 stands for the size just above the head's. With headLog2 = 7, subset 5 (bits 0 and 2)
    // uses 2^8 and 2^10.
    for (int subset = 0; subset < (1 << larger); ++subset)
    {
        candidate.clear();
        double cost = 0.0;
        juce::int64 offset = headSize;
        int k = headLog2;
        bool possible = true;
        while (possible && offset < length)
        {
            int next = k + 1;
            while (next <= maxTailLog2 && (subset & (1 << (next - headLog2 - 1))) == 0)
                ++next;

            const auto remaining = (juce::int64) length - offset;
            auto count = (remaining + (1 << k) - 1) >> k;
            // Takes just enough partitions to reach the next size's earliest start, but at least
            // one and no more than remain. From offset 128 with k = 7 and next = 9 that is (512 −
            // 128 + 127) >> 7 = 3, which ends exactly at 512.
            if (next <= maxTailLog2)
                count = juce::jlimit ((juce::int64) 1, count, (earliestStart (next, headLog2) - offset + (1 << k) - 1) >> k);

            candidate.push_back ({ k, (int) count });
            cost += runCost (k, (int) count, k == headLog2);
            const int directTaps = (int) ((count + 1) << k);
            if (k == headLog2 && headLog2 <= maxDirectHeadLog2 && directTaps <= maxLeadLength)
                cost += directTapCost * directTaps;
            offset += count << k;

            // A subset is dropped if the response ends before all its sizes were used, because a
            // smaller subset gives the same layout.
            if (next > maxTailLog2 || offset >= length)
                possible = offset >= length && next > maxTailLog2;
            else
                k = next;
        }

        // Subset 0 can cover any length, so a layout is always found. On equal cost the earlier
        // one stays.
        if (possible && (best.empty() || cost < bestCost))
        {
            best = candidate;
            bestCost = cost;
        }
    }
    return best;
}

int ImpulseResponse::headLog2For (int blockSize) noexcept
{
    int log2 = 0;
    // Rounds up: 512 gives 9 and 513 gives 10, before the limits apply. Stopping at 30 keeps the
    // shift within an int.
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
        // The channel with more energy sets one gain for both, which keeps their balance. An
        // energy of 4 gives 0.125 / 2 = 0.0625, and near silence gets a gain of 1 instead of a
        // huge one.
        energy = juce::jmax (energy, sum);
    }
    return energy >= 1.0e-8 ? (float) (0.125 / std::sqrt (energy)) : 1.0f;
}

ImpulseResponse::Partitions::Ptr ImpulseResponse::getPartitions() const
{
    // The copied pointer holds a reference, so the set outlives a publish that replaces it
    // meanwhile.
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
    // No head has a size of −1, so an unprepared response matches no real size.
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
    // Both comparisons use one snapshot, so they cannot mix two preparations.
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
    // Compares with the limited exponent that withHead would use; otherwise a block larger than
    // the head would cause a rebuild on every call.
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
    // Rounds up to keep the last fraction of a sample: 1000 samples from 44100 to 48000 Hz make
    // 1089.
    const int resampledLength = sameRate ? samples.getNumSamples()
                                         : (int) std::ceil (samples.getNumSamples() * engineRate / sampleRate);
    // Never shorter than the head, because headSize samples are copied from `work` further down.
    // Any excess is silence.
    const int length = juce::jmax (resampledLength, headSize, minimumLength);

    if (auto current = getPartitions())
    {
        if (current->headSize == headSize && ratesMatch (engineRate, current->preparedRate)
            && current->preparedLength == length)
        {
            // Only the head's block size differs, so resampling and the tail's transforms are
            // skipped.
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
            // The interpolator carries history from sample to sample, so each channel gets a fresh
            // one.
            juce::LagrangeInterpolator interpolator;
            interpolator.process (sampleRate / engineRate, samples.getReadPointer (ch), work.getWritePointer (ch),
                                  resampledLength, samples.getNumSamples(), 0);
        }
    }

    // Done after resampling, which changes the number of samples and with it the energy being
    // measured.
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
    const int leadLength = juce::jmin (length, maxLeadLength);
    prepared->leadSamples.setSize (2, leadLength);
    for (int ch = 0; ch < 2; ++ch)
        prepared->leadSamples.copyFrom (ch, 0, work, ch, 0, leadLength);

    FFTEngine_pffft fft;
    prepared->buildHead (headLog2, fft);

    // Tail: runs of growing partition sizes, laid out for the lowest estimated cost.
    int offset = headSize;
    for (const auto& run : planTail (headLog2, length))
    {
        BlockSet::Ptr set = new BlockSet (run.k, offset);
        for (int i = 0; i < run.count; ++i)
        {
            // planTail rounds its counts up, so the last block may be short; Block pads it with
            // zeros.
            const int count = juce::jmin (length - offset, 1 << run.k);
            set->blocks.add (new Block (run.k, work, offset, count, fft));
            offset += count;
        }
        prepared->blockSets.add (set);
    }
    // buildHead has filled slot 0, so a size of 1 means that there is no tail. The empty set
    // guarantees at least two entries.
    if (prepared->blockSets.size() == 1)
        prepared->blockSets.add (new BlockSet (headLog2, headSize)); // a response that fits in the head

    // Readers can see the set from here on, so everything in it must be complete by now.
    publish (prepared);

    std::cout << "Preparing IR took " << (juce::Time::getMillisecondCounterHiRes() - startMs) << " ms" << std::endl;
}
} // namespace lyconv
