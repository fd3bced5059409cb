#pragma once

#include "reverb/engine/AlignedFloatBuffer.h"
#include "reverb/engine/FFTEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace lyconv
{
/** A stereo impulse response and its preparation for the convolution engine: resampled to the
    engine's rate, zero-extended to at least one head, normalised, and cut into partitions whose
    spectra the engine multiplies with its input. The head (the first 2^K samples, K from the
    engine's block size) is followed by tail partitions whose sizes grow along the response up
    to 2^15 samples, laid out by planTail for the lowest estimated cost per sample.

    A preparation is published as an immutable, reference-counted `Partitions` object, so an
    engine can keep playing one preparation while another is being built on another thread. */
class ImpulseResponse
{
public:
    /** Smallest and largest base-2 logarithm of a head partition. */
    static constexpr int minHeadLog2 = 5;
    static constexpr int maxHeadLog2 = 15;
    /** How many of the first prepared samples a preparation keeps in the time domain (for an
        engine that convolves them directly). */
    static constexpr int maxLeadLength = 512;
    /** Heads of up to 2^maxDirectHeadLog2 samples may be convolved directly (from the lead
        samples) together with the run of their size after them; the tail's plan counts that cost. */
    static constexpr int maxDirectHeadLog2 = 6;
    /** Largest base-2 logarithm of a tail partition. */
    static constexpr int maxTailLog2 = 15;

    /** `count` consecutive tail partitions of 2^k samples. */
    struct TailRun
    {
        int k = 0;
        int count = 0;
    };

    /** The tail's partitions for a response of `length` samples after a head of 2^headLog2
        samples: runs of growing sizes, the first of the head's size starting right after the
        head, covering the response. Of the layouts in which every partition of 2^k samples
        starts at least 2^k samples into the response (so its window is complete when its first
        output is due; from 2^12 on a quarter of a partition later, so the workers have time
        for it), each run long enough for the next size to start, it is the one with the lowest
        estimated CPU cost per sample (transforms, products and bookkeeping). Empty when the
        response fits in the head. */
    static std::vector<TailRun> planTail (int headLog2, int length);

    /** The spectra of one partition of 2^k samples: per channel, the transform of the samples
        followed by 2^k zeros (2 × 2^k floats), divided by the FFT size (an exact power of two),
        so that a product's inverse transform needs no further normalisation. */
    struct Block : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Block>;

        /** Transforms `numSamples` (at most 2^k) samples of both channels, starting at `offset`. */
        Block (int log2Length, const juce::AudioBuffer<float>& source, int offset, int numSamples,
               FFTEngine_pffft& fft);

        int getFFTSize() const noexcept { return 2 << k; }

        AlignedFloatBuffer spectra[2];
        bool silent[2] = { true, true }; // the channel's spectrum is all zeros
        int k = 0;
    };

    /** Consecutive partitions of one size; block i covers the response from start + i × 2^k. */
    struct BlockSet : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<BlockSet>;

        BlockSet (int log2Length, int startSample) : k (log2Length), start (startSample) {}

        juce::ReferenceCountedArray<Block> blocks;
        int k;
        int start;
    };

    /** One complete preparation, never changed after it is published. blockSets[0] is the head
        remainder (partitions of the head block's size up to the head size; no blocks when the
        head block spans the whole head), then the tail sets in order. */
    struct Partitions : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Partitions>;

        /** A copy whose head block and head remainder are rebuilt for partitions of 2^h samples
            (minHeadLog2 ≤ h ≤ headLog2); the tail sets are shared. */
        Ptr withHead (int h) const;

        Block::Ptr headBlock;
        juce::ReferenceCountedArray<BlockSet> blockSets;
        double preparedRate = 0.0;
        int headSize = -1;
        int headLog2 = 0;
        int preparedLength = 0;
        juce::AudioBuffer<float> headSamples; // the first headSize prepared samples
        juce::AudioBuffer<float> leadSamples; // the first min (preparedLength, maxLeadLength) prepared samples

    private:
        void buildHead (int h, FFTEngine_pffft& fft);
        friend class ImpulseResponse;
    };

    /** Keeps a copy of `samples` (a mono buffer plays on both channels) at `sampleRate`. */
    ImpulseResponse (const juce::AudioBuffer<float>& samples, double sampleRate, const juce::String& name);

    /** Builds the head, head remainder and tail for an engine running blocks of up to
        `blockSize` samples at `engineRate`, zero-extending to at least `minimumLength` samples.
        Does nothing but re-partition the head when an equal preparation exists. Prints how long
        the preparation took. Safe to call while an engine plays an earlier preparation. */
    void prepare (int blockSize, double engineRate, int minimumLength = 0);

    /** Rebuilds the head block and head remainder for partitions of 2^h samples. */
    void prepareHead (int h);

    /** prepareHead for the head partition that suits `blockSize`, when it differs. */
    void prepareHeadIfChanged (int blockSize);

    /** True when the last preparation was for this head size and rate. */
    bool isPreparedFor (int headSize, double rate) const;

    /** The current preparation, or nullptr before the first. */
    Partitions::Ptr getPartitions() const;

    const juce::String& getName() const noexcept { return name; }
    const juce::AudioBuffer<float>& getSamples() const noexcept { return samples; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getHeadSize() const;
    int getHeadLog2() const;
    int getPreparedLength() const;
    double getPreparedRate() const;

    /** Whether preparation scales the response (on by default). */
    void setNormalise (bool shouldNormalise) { normalise = shouldNormalise; }
    bool isNormalised() const noexcept { return normalise; }

    /** 0.125 / √E, E being the largest per-channel sum of squares, or 1 when E < 1e-8. */
    static float normalisationGain (const juce::AudioBuffer<float>& buffer);

    /** clamp (ceil (log2 (blockSize)), minHeadLog2, maxHeadLog2). */
    static int headLog2For (int blockSize) noexcept;

    /** Equality of rates within DBL_MIN absolutely or DBL_EPSILON relatively. */
    static bool ratesMatch (double a, double b) noexcept;

private:
    void publish (Partitions::Ptr newPartitions);

    juce::String name;
    juce::AudioBuffer<float> samples;
    double sampleRate;
    bool normalise = true;

    juce::CriticalSection preparationLock; // serialises preparations of this response
    mutable juce::SpinLock partitionsLock; // guards the pointer below
    Partitions::Ptr partitions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseResponse)
};
} // namespace lyconv
