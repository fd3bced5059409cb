/*
 * These tests check how an impulse response is split into partitions, and the arithmetic the
 * partitions are convolved with. The ImpulseResponse tests prepare a response for a block size and
 * sample rate, then read the layout from getPartitions(): a head block, blockSets[0] between a
 * shortened head and the tail, and the tail sets from index 1 on. The remaining tests run the
 * direct convolution and the FFT products against slower reference sums. They switch the vector
 * width through allowWideVectors, which returns the previous setting so that it can be put back
 * after each measurement.
 */
#include "ConvolutionTestSupport.h"
#include "reverb/engine/DirectConvolution.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

using namespace convolution_testing;
using lyconv::ImpulseResponse;

namespace
{
// One tail set reduced to plain numbers: partitions of 2^k samples, the sample offset of the first
// one and how many follow each other. A set therefore ends at start + (numBlocks << k).
struct SetShape
{
    int k, start, numBlocks;
    bool operator== (const SetShape& other) const { return k == other.k && start == other.start && numBlocks == other.numBlocks; }
};

// Starts at index 1 because blockSets[0] is not tail: it stays empty until the head is made
// shorter, and then fills the gap up to the tail.
std::vector<SetShape> tailShapes (const ImpulseResponse& response)
{
    std::vector<SetShape> shapes;
    auto partitions = response.getPartitions();
    for (int s = 1; s < partitions->blockSets.size(); ++s)
    {
        auto* set = partitions->blockSets.getObjectPointer (s);
        shapes.push_back ({ set->k, set->start, set->blocks.size() });
    }
    return shapes;
}

// Searches on from one character after each hit, so overlapping matches count too. An empty `what`
// would match at each position.
int countOccurrences (const std::string& text, const std::string& what)
{
    int count = 0;
    for (auto pos = text.find (what); pos != std::string::npos; pos = text.find (what, pos + 1))
        ++count;
    return count;
}
} // namespace

TEST (ImpulseResponse, TailPartitionsGrowAndStartLateEnoughForTheirWindows)
{
    // Block size, response length: every layout starts right after the head, is contiguous,
    // grows, covers the response, and no partition of 2^k starts before 2^k samples (from 2^12
    // on, a quarter partition later), so its window is complete before its output is due.
    const std::pair<int, int> cases[] = { { 32, 3000 }, { 64, 7200 }, { 64, 12480 }, { 128, 30000 }, { 512, 96000 },
                                          { 64, 480000 }, { 4096, 200000 }, { 32768, 300000 } };
    for (const auto& [blockSize, length] : cases)
    {
        SCOPED_TRACE (testing::Message() << "block " << blockSize << ", length " << length);
        ImpulseResponse response (makeNoise (length, 1), 48000.0, "noise");
        response.prepare (blockSize, 48000.0);
        auto partitions = response.getPartitions();
        const int headLog2 = partitions->headLog2;

        // `covered` is the sample where the next set has to start. Beginning with the head size,
        // it makes a gap or an overlap between any two sets show up as a wrong start.
        int covered = partitions->headSize, lastK = 0;
        for (const auto& set : tailShapes (response))
        {
            EXPECT_EQ (set.start, covered);
            EXPECT_GT (set.k, lastK);
            EXPECT_LE (set.k, ImpulseResponse::maxTailLog2);
            // A set of 2^12 must start at 4096 + 1024 = 5120 or later. A set as large as the head
            // is exempt from the extra quarter, because it follows the head directly: with block
            // 32768 it starts at 32768, exactly one partition in.
            EXPECT_GE (set.start, (1 << set.k) + (set.k >= 12 && set.k != headLog2 ? 1 << (set.k - 2) : 0));
            covered += set.numBlocks << set.k;
            lastK = set.k;
        }
        EXPECT_GE (covered, length);
        // The overshoot stays below one partition of the last set, so no partition lies wholly
        // beyond the end of the response.
        EXPECT_LT (covered - length, 1 << lastK);
    }

    // A room-sized response at block 64 takes three sizes, each kept only until the next may start.
    ImpulseResponse room (makeNoise (7200, 1), 48000.0, "room");
    room.prepare (64, 48000.0);
    // The sets run from 64 to 128, from 128 to 1024 and from 1024 to 8192. The last one overshoots
    // the 7200 samples by 992, less than its partition of 1024.
    EXPECT_EQ (tailShapes (room), (std::vector<SetShape> { { 6, 64, 1 }, { 7, 128, 7 }, { 10, 1024, 7 } }));
    EXPECT_EQ (room.getPartitions()->preparedLength, 7200);
}

TEST (ImpulseResponse, HeadFollowsBlockSizeWithinItsLimits)
{
    ImpulseResponse response (makeNoise (1000, 2), 48000.0, "noise");

    response.prepare (1, 48000.0);
    // A block of one sample still gets a head of 32, the lower limit; 500 below is rounded up to
    // the next power of two, 512.
    EXPECT_EQ (response.getHeadSize(), 32);

    response.prepare (500, 48000.0);
    EXPECT_EQ (response.getHeadSize(), 512);

    // Above 32768 the head stays at 2^15, whose FFT size still has a set-up.
    response.prepare (65536, 48000.0);
    auto partitions = response.getPartitions();
    EXPECT_EQ (partitions->headSize, 32768);
    // A partition of 2^k samples is transformed at twice its length, hence 2 << k for the sets.
    // The head of 32768 needs an FFT of 65536, the largest size with a set-up.
    EXPECT_TRUE (lyconv::FFTEngine_pffft_Setups::isSupportedSize (partitions->headBlock->getFFTSize()));
    for (auto* set : partitions->blockSets)
        EXPECT_TRUE (lyconv::FFTEngine_pffft_Setups::isSupportedSize (2 << set->k));
}

TEST (ImpulseResponse, LongResponseKeepsEveryPartitionWithinTheSetUps)
{
    ImpulseResponse response (makeNoise (300000, 3), 48000.0, "long");
    response.prepare (32768, 48000.0);

    auto partitions = response.getPartitions();
    int covered = partitions->headSize;
    for (int s = 1; s < partitions->blockSets.size(); ++s)
    {
        auto* set = partitions->blockSets.getObjectPointer (s);
        // 2^15 is the largest usable partition: its FFT has 65536 points, and the next size up,
        // 131072, has no set-up.
        EXPECT_LE (set->k, 15);
        EXPECT_EQ (set->start, covered);
        covered += set->blocks.size() << set->k;
    }
    // The head alone covers 32768 samples. With partitions of the same size, eight more would end
    // at 294912, so a ninth is needed to reach 300000.
    EXPECT_GE (covered, 300000);
}

TEST (ImpulseResponse, ResamplesToTheEngineRate)
{
    ImpulseResponse response (makeDecayingNoise (4410, 4), 44100.0, "resampled");
    response.prepare (512, 48000.0);
    // 4410 samples at 44.1 kHz last 100 ms, which is 4800 samples at 48 kHz. The prepared length
    // counts samples at the engine's rate, not at the rate of the source.
    EXPECT_EQ (response.getPreparedLength(), 4800);
    EXPECT_TRUE (response.isPreparedFor (512, 48000.0));
    // Being prepared is tied to the engine rate passed to prepare(), so asking with the response's
    // own rate has to give false.
    EXPECT_FALSE (response.isPreparedFor (512, 44100.0));
}

TEST (ImpulseResponse, ShortResponseIsPaddedToOneHead)
{
    ImpulseResponse response (makeNoise (100, 5), 48000.0, "short");
    response.prepare (512, 48000.0);

    auto partitions = response.getPartitions();
    // The 100 samples are padded to the full head of 512 = 2^9. The head then holds the whole
    // response, so no set, blockSets[0] included, may have any blocks.
    EXPECT_EQ (partitions->preparedLength, 512);
    EXPECT_EQ (partitions->headBlock->k, 9);
    for (auto* set : partitions->blockSets)
        EXPECT_TRUE (set->blocks.isEmpty());
}

TEST (ImpulseResponse, PreparingTwiceForTheSameSettingsReportsOnce)
{
    ImpulseResponse response (makeNoise (2000, 6), 48000.0, "twice");

    // The report on stdout is the evidence of the work done: a second prepare() that partitioned
    // again would print a second line.
    testing::internal::CaptureStdout();
    response.prepare (256, 48000.0);
    response.prepare (256, 48000.0);
    const auto output = testing::internal::GetCapturedStdout();

    EXPECT_EQ (countOccurrences (output, "Preparing IR took "), 1);
    // The last " ms\n" must be the final four characters, so nothing may be printed after the
    // report.
    EXPECT_EQ (output.rfind (" ms\n"), output.size() - 4);
}

TEST (ImpulseResponse, NormalisationScalesByTheLouderChannel)
{
    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 3, 2.0f); // energy 4
    // Channel 0 has energy 1 and channel 1 has energy 4. A single gain comes back for both, set by
    // the larger energy, so the balance between the channels is kept.
    EXPECT_FLOAT_EQ (ImpulseResponse::normalisationGain (buffer), 0.0625f);

    buffer.clear();
    // A silent response has no energy to divide by; it must get a gain of 1 rather than infinity.
    EXPECT_FLOAT_EQ (ImpulseResponse::normalisationGain (buffer), 1.0f);
}

TEST (ImpulseResponse, HeadRepartitionSharesTheTailAndLeavesEarlierPreparationsIntact)
{
    ImpulseResponse response (makeNoise (6000, 7), 48000.0, "repartition");
    response.prepare (1024, 48000.0);
    // Holding on to this result while the head changes shows that a preparation already handed out
    // is not modified: its head must still be 2^10 further down.
    auto before = response.getPartitions();

    // The head shrinks from 1024 to 2^7 = 128 samples while the tail still starts at 1024.
    // blockSets[0] has to fill the gap with seven blocks of 128, since 128 + 7 * 128 = 1024.
    response.prepareHead (7);
    auto after = response.getPartitions();

    EXPECT_EQ (before->headBlock->k, 10);
    EXPECT_TRUE (before->blockSets[0]->blocks.isEmpty());

    EXPECT_EQ (after->headBlock->k, 7);
    EXPECT_EQ (after->blockSets[0]->k, 7);
    EXPECT_EQ (after->blockSets[0]->start, 128);
    EXPECT_EQ (after->blockSets[0]->blocks.size(), 7);
    ASSERT_EQ (after->blockSets.size(), before->blockSets.size());
    for (int s = 1; s < after->blockSets.size(); ++s)
        EXPECT_EQ (after->blockSets.getObjectPointer (s), before->blockSets.getObjectPointer (s));

    // This call takes a block size where prepareHead takes an exponent: 1000 is rounded up to
    // 1024, so the head returns to 2^10.
    response.prepareHeadIfChanged (1000);
    EXPECT_EQ (response.getPartitions()->headBlock->k, 10);
}

TEST (DirectConvolution, WideAndNarrowPathsMatchADoublePrecisionSum)
{
    // Tap counts and block lengths around the vector widths; the history before the block is
    // part of the input, so every output needs all of its taps.
    const int tapCounts[] = { 1, 3, 64, 129, 256 };
    const int lengths[] = { 1, 7, 8, 31, 32, 45, 64 };
    for (int numTaps : tapCounts)
    {
        for (int length : lengths)
        {
            // Channel 0 supplies the taps and channel 1 the input. The last output reads
            // input[length - 1 + numTaps - 1], which is within the numTaps + length samples
            // generated.
            const auto noise = makeNoise (numTaps + length, numTaps * 100 + length);
            const float* taps = noise.getReadPointer (0);
            const float* input = noise.getReadPointer (1);
            for (bool wide : { true, false })
            {
                const auto before = lyconv::DirectConvolution::allowWideVectors (wide);
                std::vector<float> output ((size_t) length);
                lyconv::DirectConvolution::process (taps, numTaps, input, output.data(), length);
                lyconv::DirectConvolution::allowWideVectors (before);

                double error = 0.0, scale = 0.0;
                for (int i = 0; i < length; ++i)
                {
                    double sum = 0.0, magnitude = 0.0;
                    for (int m = 0; m < numTaps; ++m)
                    {
                        // Tap m meets input[i + m], so the taps run forwards with the input and
                        // the newest sample meets the last tap.
                        sum += (double) taps[m] * (double) input[i + m];
                        // The tolerance is scaled by the sum of absolute products, because the
                        // plain sum can cancel to almost zero while its rounding error still
                        // depends on the size of the terms.
                        magnitude += std::abs ((double) taps[m] * (double) input[i + m]);
                    }
                    error = juce::jmax (error, std::abs (output[(size_t) i] - sum));
                    scale = juce::jmax (scale, magnitude);
                }
                EXPECT_LE (error, 1.0e-6 * scale) << numTaps << " taps, " << length << " samples, wide " << wide;
            }
        }
    }
}

TEST (FFTEngine, SilentInputSkipsTheTransform)
{
    lyconv::FFTEngine_pffft fft;
    lyconv::AlignedFloatBuffer input (256), output (256);
    // The samples are not zero, only half of FLT_EPSILON in size with alternating signs, so the
    // silence test has to work with a threshold on the magnitude.
    for (int i = 0; i < 256; ++i)
        input.data()[i] = (i % 2 == 0 ? 0.5f : -0.5f) * FLT_EPSILON;
    // A leftover value in the output shows that skipping the transform still clears the spectrum;
    // otherwise the caller would go on using stale bins.
    output.data()[3] = 1.0f;

    // False means that the input was silent and nothing was transformed. This is why the other
    // tests assert true for their noise.
    EXPECT_FALSE (fft.forward (input.data(), output.data(), 256));
    EXPECT_TRUE (lyconv::FFTEngine_pffft::isSilent (output.data(), 256));
}

TEST (FFTEngine, RoundTripRestoresTheSignalTimesTheSize)
{
    // On both transform builds (eight-wide with fused multiply-adds, SSE2 otherwise), also
    // spreading the groups. Their spectra may order the bins differently, so they are compared
    // through what the engine makes of them: a product transformed back (a circular
    // convolution) must agree.
    lyconv::FFTEngine_pffft fft;
    for (int size = 32; size <= 65536; size *= 2)
    {
        const auto noise = makeNoise (size, size);
        // Index 0 takes the narrow result and index 1 the wide one; both must be filled before the
        // comparison after the inner loop.
        lyconv::AlignedFloatBuffer convolved[2] = { lyconv::AlignedFloatBuffer (size), lyconv::AlignedFloatBuffer (size) };
        for (bool wide : { true, false })
        {
            const auto before = lyconv::FFTEngine_pffft::allowWideVectors (wide);
            lyconv::AlignedFloatBuffer data (size), other (size), signalCopy (size);
            std::copy (noise.getReadPointer (0), noise.getReadPointer (0) + size, data.data());
            std::copy (noise.getReadPointer (1), noise.getReadPointer (1) + size, other.data());
            ASSERT_TRUE (fft.forward (data.data(), data.data(), size));
            ASSERT_TRUE (fft.forward (other.data(), other.data(), size));

            // Spread into every other group of a twice as long array: the same groups.
            lyconv::AlignedFloatBuffer spread (2 * size);
            // `data` already holds its spectrum, because the transform above ran in place, so the
            // signal has to be copied from the noise again.
            std::copy (noise.getReadPointer (0), noise.getReadPointer (0) + size, signalCopy.data());
            // Group g of 16 floats lands at 16 + 32 * g. For size 32 that is 16 to 31 and 48 to
            // 63, so the last group ends exactly at the end of the doubled array.
            ASSERT_TRUE (fft.forward (signalCopy.data(), spread.data() + 16, size, 32));
            for (int g = 0; g < size / 16; ++g)
                ASSERT_EQ (std::memcmp (spread.data() + 16 + 32 * g, data.data() + 16 * g, 16 * sizeof (float)), 0) << "size " << size;

            lyconv::AlignedFloatBuffer signal (size);
            // The inverse works in place, and the product further down still needs the spectrum in
            // `data`.
            std::copy (data.data(), data.data() + size, signal.data());
            ASSERT_TRUE (fft.inverse (signal.data(), size));

            auto& product = convolved[wide ? 1 : 0];
            // A forward and an inverse transform together multiply by the size, so the scaling of
            // 1 / size belongs in the product. The round trip check divides by the size instead.
            fft.multiply (data.data(), other.data(), product.data(), 1.0f / (float) size, size);
            ASSERT_TRUE (fft.inverse (product.data(), size));
            lyconv::FFTEngine_pffft::allowWideVectors (before);

            float error = 0.0f;
            for (int i = 0; i < size; ++i)
                error = juce::jmax (error, std::abs (signal.data()[i] / (float) size - noise.getSample (0, i)));
            EXPECT_LT (error, 1.0e-5f) << "size " << size << ", wide " << wide;
        }

        float peak = 0.0f, difference = 0.0f;
        for (int i = 0; i < size; ++i)
        {
            peak = juce::jmax (peak, std::abs (convolved[0].data()[i]));
            difference = juce::jmax (difference, std::abs (convolved[1].data()[i] - convolved[0].data()[i]));
        }
        EXPECT_LE (difference, 1.0e-5f * peak) << "size " << size;
    }
    // One doubling beyond the largest size in the loop, the lookup must answer with null rather
    // than with a set-up.
    EXPECT_EQ (lyconv::FFTEngine_pffft_Setups::getInstance()->getSetup (131072), nullptr);
}

TEST (FFTEngine, ProductsAreTheSameFloatsWideOrNarrowWrittenOrAdded)
{
    // The SSE product accumulated into zeros and then onto noise is the reference; the 256-bit
    // product and the product that writes its output must give the same bits.
    lyconv::FFTEngine_pffft fft;
    for (int size = 32; size <= 65536; size *= 2)
    {
        const auto noise = makeNoise (size, size + 1);
        lyconv::AlignedFloatBuffer a (size), b (size), start (size);
        std::copy (noise.getReadPointer (0), noise.getReadPointer (0) + size, a.data());
        std::copy (noise.getReadPointer (1), noise.getReadPointer (1) + size, b.data());
        std::copy (noise.getReadPointer (1), noise.getReadPointer (1) + size, start.data());
        ASSERT_TRUE (fft.forward (a.data(), a.data(), size));
        ASSERT_TRUE (fft.forward (b.data(), b.data(), size));

        // Returns three stretches of `size` floats in one vector: the written product, the product
        // accumulated into zeros, and the product accumulated onto `start`. The checks below
        // address them by these offsets.
        auto products = [&] (bool wide, float scaling)
        {
            const auto before = lyconv::FFTEngine_pffft::allowWideVectors (wide);
            std::vector<float> result;
            // New buffers start zeroed, and the first accumulation relies on that.
            lyconv::AlignedFloatBuffer written (size), accumulated (size);
            fft.multiply (a.data(), b.data(), written.data(), scaling, size);
            fft.multiplyAccumulate (a.data(), b.data(), accumulated.data(), scaling, size);
            result.insert (result.end(), written.data(), written.data() + size);
            result.insert (result.end(), accumulated.data(), accumulated.data() + size);
            std::copy (start.data(), start.data() + size, accumulated.data());
            fft.multiplyAccumulate (a.data(), b.data(), accumulated.data(), scaling, size);
            result.insert (result.end(), accumulated.data(), accumulated.data() + size);
            lyconv::FFTEngine_pffft::allowWideVectors (before);
            return result;
        };

        for (float scaling : { 0.37f, 1.0f }) // 1 leaves the scaling out
        {
            const auto narrow = products (false, scaling), wide = products (true, scaling);
            // Compares the first stretch with the second, bit for bit: writing a product must
            // equal adding it to zeros. The next line compares all three stretches across the two
            // widths.
            EXPECT_EQ (std::memcmp (narrow.data(), narrow.data() + size, sizeof (float) * (size_t) size), 0) << "size " << size;
            EXPECT_EQ (std::memcmp (narrow.data(), wide.data(), sizeof (float) * narrow.size()), 0) << "size " << size;

            // The fused product onto noise: within rounding of the exact one, on both widths.
            for (bool wideAdd : { false, true })
            {
                const auto before = lyconv::FFTEngine_pffft::allowWideVectors (wideAdd);
                lyconv::AlignedFloatBuffer fused (size);
                std::copy (start.data(), start.data() + size, fused.data());
                // A fused multiply-add rounds once where separate operations round twice, so this
                // result is held to a tolerance and not to equal bits.
                fft.multiplyAdd (a.data(), b.data(), fused.data(), scaling, size);
                lyconv::FFTEngine_pffft::allowWideVectors (before);
                float peak = 0.0f, error = 0.0f;
                for (int i = 0; i < size; ++i)
                {
                    peak = juce::jmax (peak, std::abs (narrow[(size_t) (2 * size + i)]));
                    error = juce::jmax (error, std::abs (fused.data()[i] - narrow[(size_t) (2 * size + i)]));
                }
                EXPECT_LE (error, 1.0e-6f * peak) << "size " << size << ", wide " << wideAdd;
            }
        }
    }
}

TEST (FFTEngine, SumOfInterleavedProductsMatchesTheSumOfSingleProducts)
{
    // Three window slots and two partitions, group-interleaved, the slots taken in a rotated
    // order; with and without a plain extra term, on both vector widths.
    lyconv::FFTEngine_pffft fft;
    for (int size : { 32, 64, 1024 })
    {
        constexpr int numSlots = 3, numPartitions = 2;
        const auto noise = makeNoise (size, size + 7);
        std::vector<lyconv::AlignedFloatBuffer> spectra;
        // Seven spectra in a row: 0 to 2 are the window slots, 3 and 4 the partitions, 5 and 6 the
        // two factors of the extra term.
        for (int n = 0; n < numSlots + numPartitions + 2; ++n)
        {
            spectra.emplace_back (size);
            // The channel, the stride and the offset depend on n, so one noise buffer yields
            // different signals. For n = 1, channel 1 is read at 1, 5, 9 and so on, wrapping at
            // `size`.
            for (int i = 0; i < size; ++i)
                spectra.back().data()[i] = noise.getSample (n % 2, (i * (n + 3) + n) % size);
            ASSERT_TRUE (fft.forward (spectra.back().data(), spectra.back().data(), size));
        }

        // Puts group g of spectrum s at (g * count + s) * 16, so equal groups of all spectra lie
        // side by side. With three slots, group 1 of slot 2 starts at float 80.
        const auto interleave = [size] (const std::vector<lyconv::AlignedFloatBuffer>& source, int first, int count)
        {
            lyconv::AlignedFloatBuffer result (size * count);
            for (int g = 0; g < size / 16; ++g)
                for (int s = 0; s < count; ++s)
                    std::copy (source[(size_t) (first + s)].data() + 16 * g, source[(size_t) (first + s)].data() + 16 * g + 16,
                               result.data() + (g * count + s) * 16);
            return result;
        };
        const auto windows = interleave (spectra, 0, numSlots), partitions = interleave (spectra, numSlots, numPartitions);
        // A term holds the float offsets of its two factors within one interleaved row: slot 2
        // starts at 32 and partition 1 at 16.
        const lyconv::FFTEngine_pffft::ProductTerm terms[] = { { 2 * 16, 0 }, { 0, 16 } }; // slot 2 × partition 0, slot 0 × partition 1
        const float* extraA = spectra[(size_t) numSlots + numPartitions].data();
        const float* extraB = spectra[(size_t) numSlots + numPartitions + 1].data();

        for (bool withExtra : { false, true })
        {
            lyconv::AlignedFloatBuffer expected (size);
            // The same two terms from the plain spectra: slot 2 with spectrum 3 (partition 0),
            // then slot 0 with spectrum 4 (partition 1). The first call writes, so the later ones
            // can add to it.
            fft.multiply (spectra[2].data(), spectra[numSlots].data(), expected.data(), 1.0f, size);
            fft.multiplyAccumulate (spectra[0].data(), spectra[numSlots + 1].data(), expected.data(), 1.0f, size);
            if (withExtra)
                fft.multiplyAccumulate (extraA, extraB, expected.data(), 1.0f, size);
            float scale = 0.0f;
            for (int i = 0; i < size; ++i)
                scale = juce::jmax (scale, std::abs (expected.data()[i]));

            for (bool wide : { true, false })
            {
                const auto before = lyconv::FFTEngine_pffft::allowWideVectors (wide);
                lyconv::AlignedFloatBuffer sum (size);
                // The strides give the distance from one group to the next of the same spectrum:
                // 48 floats for three slots, 32 for two partitions. A null extraA alone turns the
                // extra term off; extraB is passed either way.
                lyconv::FFTEngine_pffft::sumOfProducts (windows.data(), numSlots * 16, partitions.data(), numPartitions * 16, terms, 2,
                                                        withExtra ? extraA : nullptr, extraB, sum.data(), size);
                lyconv::FFTEngine_pffft::allowWideVectors (before);
                float error = 0.0f;
                for (int i = 0; i < size; ++i)
                    error = juce::jmax (error, std::abs (sum.data()[i] - expected.data()[i]));
                EXPECT_LE (error, 1.0e-6f * scale) << "size " << size << ", extra " << withExtra << ", wide " << wide;
            }
        }
    }
}
