/*
 * Thickens a stereo signal by replacing it with the sum of several delayed copies, each copy's
 * delay swept by its own sine LFO. Input goes into a ring, the voices read it back at fractional
 * delays, and the output gain scales the sum; the unprocessed input is not mixed in. An AVX2 path
 * handles eight samples at a time with all voices together, while the SSE2 and plain paths go
 * voice by voice. Delay, depth, phase and LFO settings are polled while processing, but the output
 * gain arrives through a listener, so one lock guards the state they share.
 */
#include "dsp/effects/Chorus.h"

#include "dsp/effects/ParameterHelpers.h"

#include <algorithm>
#include <cmath>

namespace lyfx
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double gainRampSeconds = 0.01;

    /** The sines of four consecutive samples of an LFO from the start of a block. */
    void firstFourOf (const SinePhasor& lfo, double* laneSin, double* laneCos) noexcept
    {
        auto s = lfo.sine, co = lfo.cosine;
        for (int q = 0; q < 4; ++q)
        {
            laneSin[q] = s;
            laneCos[q] = co;
            // Angle addition: sin(a+b) = sin a cos b + cos a sin b. The new sine waits in a
            // temporary because the cosine's update still needs the old one.
            const auto turned = s * lfo.stepCos + co * lfo.stepSin;
            co = co * lfo.stepCos - s * lfo.stepSin;
            s = turned;
        }
    }

   #if HALVANE_LAGRANGE_AVX2
    /** All voices of one piece eight samples at a time, summed as they are read: the voices'
        phasors turn four samples a step exactly as on the four-wide path and the taps are
        read with the same operations, so both paths give the same floats. The eight samples
        of a step lie newest first in the lanes (as the ring lies), and the sums are turned
        round once as they are stored, times `gain`. */
    template <bool limitAbove>
    __attribute__ ((target ("avx2"))) void readVoicesWide (const LagrangeRing& ring, const SinePhasor* lfos, double offsetSin,
                                                           double offsetCos, double scale, double middle, float gain,
                                                           float* const* channels, int count) noexcept
    {
        constexpr int voices = Chorus::numVoices;
        __m256d sine[voices], cosine[voices];
        for (int v = 0; v < voices; ++v)
        {
            alignas (32) double laneSin[4], laneCos[4];
            firstFourOf (lfos[v], laneSin, laneCos);
            // The shuffle reverses the four lanes, so lane 0 holds sample 3 and lane 3 holds
            // sample 0, the newest-first order the reader expects.
            sine[v] = _mm256_permute4x64_pd (_mm256_load_pd (laneSin), _MM_SHUFFLE (0, 1, 2, 3));
            cosine[v] = _mm256_permute4x64_pd (_mm256_load_pd (laneCos), _MM_SHUFFLE (0, 1, 2, 3));
        }

        // One reader serves both channels, so this function may be called only when the two
        // channels' positions agree; processActive checks that with channelsInStep.
        const LagrangeRing::EightReader reader (ring, 0); // both channels' read positions are the same
        const auto toRightSin = _mm256_set1_pd (offsetSin), toRightCos = _mm256_set1_pd (offsetCos);
        const auto scaleVector = _mm256_set1_pd (scale), middleVector = _mm256_set1_pd (middle);

        for (int i = 0; i < count; i += 8)
        {
            __m256 sums[2];
#pragma GCC unroll 3
            for (int v = 0; v < voices; ++v)
            {
                const auto turnSin = _mm256_set1_pd (lfos[v].fourSin), turnCos = _mm256_set1_pd (lfos[v].fourCos);
                __m128 delays[2][2];
                // Each pass makes four delays and then turns the phasors by four samples: h = 0
                // covers samples i to i+3, h = 1 covers i+4 to i+7.
                for (int h = 0; h < 2; ++h)
                {
                    const auto right = _mm256_add_pd (_mm256_mul_pd (sine[v], toRightCos), _mm256_mul_pd (cosine[v], toRightSin));
                    delays[0][h] = _mm256_cvtpd_ps (_mm256_add_pd (_mm256_mul_pd (sine[v], scaleVector), middleVector));
                    delays[1][h] = _mm256_cvtpd_ps (_mm256_add_pd (_mm256_mul_pd (right, scaleVector), middleVector));
                    const auto turned = _mm256_add_pd (_mm256_mul_pd (sine[v], turnCos), _mm256_mul_pd (cosine[v], turnSin));
                    cosine[v] = _mm256_sub_pd (_mm256_mul_pd (cosine[v], turnCos), _mm256_mul_pd (sine[v], turnSin));
                    sine[v] = turned;
                }
                for (int c = 0; c < 2; ++c)
                {
                    // The later four delays go into the low half, which completes the newest-first
                    // order: lane 0 is sample i+7 and lane 7 is sample i.
                    const auto tap = reader.readNewestFirst<limitAbove> (i, _mm256_set_m128 (delays[c][0], delays[c][1]), c);
                    // Voice 0 sets the sum instead of adding to it, so the uninitialised sums are
                    // never read.
                    sums[c] = v == 0 ? tap : _mm256_add_ps (sums[c], tap);
                }
            }

            for (int c = 0; c < 2; ++c)
            {
                sums[c] = _mm256_mul_ps (LagrangeRing::EightReader::reversed (sums[c]), _mm256_set1_ps (gain));
                if (i + 8 <= count)
                {
                    _mm256_storeu_ps (channels[c] + i, sums[c]);
                }
                else
                {
                    // A short last step goes through a temporary so that nothing past count is
                    // written: with count 20, the step at i = 16 copies four lanes. In a block of
                    // several pieces, the samples after count are the next piece's input, not yet
                    // in the ring.
                    alignas (32) float lanes[8];
                    _mm256_store_ps (lanes, sums[c]);
                    std::copy (lanes, lanes + (count - i), channels[c] + i);
                }
            }
        }
    }
   #endif
} // namespace

Chorus::Chorus() : ProcessorWithBypass (1, 1)
{
    delayParameter = addDecimalParameter (*this, "delay", "Delay", rangeWithCentre (0.0f, 10.0f, 100.0f), 30.0f, "ms", twoDecimalText);
    depthParameter = addDecimalParameter (*this, "depth", "Depth", rangeWithCentre (0.0f, 2.0f, 20.0f), 1.0f, "ms", twoDecimalText);
    stereoPhaseParameter = addDecimalParameter (*this, "stereoPhase", "Stereo Phase", { -180.0f, 180.0f }, 45.0f, "degrees", twoDecimalText);

    // The default rates are staggered, 0.5 Hz for voice 0 and 1 Hz for voice 1, so the voices
    // drift apart instead of sweeping together.
    for (int v = 0; v < numVoices; ++v)
        lfoFrequencyParameters[(size_t) v] = addDecimalParameter (*this, "lfoFreq" + juce::String (v),
                                                                  "Voice " + juce::String (v + 1) + " LFO frequency",
                                                                  rangeWithCentre (0.0f, 1.0f, 10.0f), (float) (v + 1) * 0.5f,
                                                                  "Hz", threeDecimalText);

    // The limits are powers of ten of dB / 20: -2.4 is -48 dB and 1.2 is +24 dB, with unity as the
    // default.
    outputGainParameter = addParameterTo (*this, makeGainParameter ("outputGain", "Output Gain",
                                                                    std::pow (10.0f, -2.4f), std::pow (10.0f, 1.2f), 1.0f));
    outputGainParameter->addListener (this);
    outputGain.setCurrentAndTargetValue (outputGainParameter->get());

    delayBuffer.prepare ({ 44100.0, 1, 2 }); // a few samples until the first prepare
}

Chorus::~Chorus()
{
    // Unregistering here keeps the parameter from calling back into a destroyed object.
    outputGainParameter->removeListener (this);
}

void Chorus::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    // reset() takes the same lock again at the end of this method, so the lock has to be
    // re-entrant.
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;

    // Room for a whole block written ahead of its reads.
    longestBlock = juce::jmax (1, maximumBlockSize);
    // The largest delay a tap can ask for is depth plus delay, reached at the sine's peak. With
    // ranges ending at 20 and 100 ms, 48 kHz and blocks of 512, the ring gets 5760 + 8 + 512 =
    // 6280 samples. Widening either parameter range enlarges the ring by itself.
    const auto longestMs = depthParameter->getNormalisableRange().end + delayParameter->getNormalisableRange().end;
    delayBuffer.setMaximumDelayInSamples ((int) std::ceil (longestMs / 1000.0 * newSampleRate) + 8 + longestBlock);
    delayBuffer.prepare ({ newSampleRate, (juce::uint32) longestBlock, 2 });

    // The glide length is counted in samples, 480 at 48 kHz, so it must be set again whenever the
    // rate changes.
    outputGain.reset ((int) std::floor (newSampleRate * gainRampSeconds));
    reset();
}

void Chorus::reset()
{
    const ScopedOwnerLock lock (*this);
    delayBuffer.reset();
    for (auto& lfo : lfos)
        lfo.reset();
    // Jumps straight to the parameter's value, so a restart does not finish an old glide.
    outputGain.setCurrentAndTargetValue (outputGainParameter->get());
}

void Chorus::parameterValueChanged (int parameterIndex, float newValue)
{
    // The base class sees each change first, as it has parameters of its own to follow.
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == outputGainParameter->getParameterIndex())
    {
        // The callback may come from another thread, and processActive holds this lock while it
        // reads and advances the ramp. Setting just the target lets the gain glide from wherever
        // it is now.
        const ScopedOwnerLock lock (*this);
        outputGain.setTargetValue (outputGainParameter->get());
    }
}

void Chorus::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    // The sine and cosine are worked out again only when the phase changes. At 90 degrees they are
    // 1 and 0, which makes the right channel's LFO the left's cosine.
    if (stereoPhaseParameter->get() != stereoPhase)
    {
        stereoPhase = stereoPhaseParameter->get();
        const auto offset = (double) stereoPhase * juce::MathConstants<double>::pi / 180.0;
        offsetSin = std::sin (offset);
        offsetCos = std::cos (offset);
    }

    // A tap's delay in samples is sine * scale + middle.
    const auto samplesPerMs = sampleRate / 1000.0;
    const auto depthMs = (double) depthParameter->get();
    // Adding half the depth to the middle keeps the sweep from going below the delay parameter.
    // With the defaults of 1 ms and 30 ms at 48 kHz, scale is 24 and middle 1464, so delays run
    // from 1440 to 1488 samples, or 30 to 31 ms.
    const auto scale = 0.5 * depthMs * samplesPerMs;
    const auto middle = (0.5 * depthMs + (double) delayParameter->get()) * samplesPerMs;

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const auto numSamples = buffer.getNumSamples();

    // A steady output gain is applied as the wide path stores its sums (the same multiply).
   #if HALVANE_LAGRANGE_AVX2
    const auto wide = fastmath::useAvx2() && delayBuffer.channelsInStep (0, 1);
    // A gliding gain differs from sample to sample, so it cannot be folded into the reads as one
    // factor. This flag also decides whether the gain is applied at the end, so exactly one of the
    // two places applies it.
    const auto gainInReads = wide && ! outputGain.isSmoothing();
   #else
    const auto gainInReads = false;
   #endif

    // The input of a piece goes into the ring first, then every voice reads the whole piece
    // in runs: four samples at a time, each at its own delay.
    constexpr int run = 64;
    // The ring has room for longestBlock samples written ahead, so a longer block is split: 1200
    // samples with a longestBlock of 512 become pieces of 512, 512 and 176.
    for (int start = 0; start < numSamples; start += longestBlock)
    {
        // The buffer is both input and output. Voice 0 overwrites it, so the piece must be in the
        // ring before any voice is read.
        const auto count = juce::jmin (longestBlock, numSamples - start);
        for (int c = 0; c < 2; ++c)
            delayBuffer.pushSamples (c, channels[c] + start, count);

        // The turns must be set before the phasors are used below. Each frequency is read once per
        // piece and stays constant through it.
        for (size_t v = 0; v < (size_t) numVoices; ++v)
            lfos[v].setTurns (lfoFrequencyParameters[v]->get() * twoPi / sampleRate, count);

        // Each voice's sine turns as a phasor that is exact at the piece's start; four
        // consecutive samples turn side by side, four samples a step, in double precision as
        // the delays need. The right channel is the left's angle plus the stereo offset.
        float* const pieceChannels[2] = { channels[0] + start, channels[1] + start };
       #if HALVANE_LAGRANGE_AVX2
        if (wide)
        {
            // Delays that stay a sample below the ring's longest (the sine's rounding is far
            // smaller) need no limit there.
            const auto withinRing = middle + std::abs (scale) + 1.0 <= (double) delayBuffer.getMaximumDelayInSamples();
            (withinRing ? readVoicesWide<false> : readVoicesWide<true>) (delayBuffer, lfos.data(), offsetSin, offsetCos, scale, middle,
                                                                        gainInReads ? outputGain.getTargetValue() : 1.0f,
                                                                        pieceChannels, count);
        }
        else
       #endif
        for (size_t v = 0; v < (size_t) numVoices; ++v)
        {
            auto& lfo = lfos[v];
            // The lanes are working copies; the LFO itself stays at the piece's start until
            // advanceBlock.
            alignas (16) double laneSin[4], laneCos[4];
            firstFourOf (lfo, laneSin, laneCos);

           #if HALVANE_LAGRANGE_SSE2
            __m128d sine[2] = { _mm_load_pd (laneSin), _mm_load_pd (laneSin + 2) };
            __m128d cosine[2] = { _mm_load_pd (laneCos), _mm_load_pd (laneCos + 2) };
           #endif

            // The phasor lanes carry over from one run to the next. That works because run is a
            // multiple of four, so every run begins on a fresh group and only the last can end
            // within one.
            for (int runStart = 0; runStart < count; runStart += run)
            {
                const auto length = juce::jmin (run, count - runStart);

                // The run's delays of both channels first, then the reads channel by channel.
                alignas (16) float delays[2][run];
               #if HALVANE_LAGRANGE_SSE2
                {
                    const auto turnSin = _mm_set1_pd (lfo.fourSin), turnCos = _mm_set1_pd (lfo.fourCos);
                    const auto toRightSin = _mm_set1_pd (offsetSin), toRightCos = _mm_set1_pd (offsetCos);
                    const auto scaleVector = _mm_set1_pd (scale), middleVector = _mm_set1_pd (middle);
                    const auto delaysOf = [&] (__m128d low, __m128d high)
                    {
                        return _mm_movelh_ps (_mm_cvtpd_ps (_mm_add_pd (_mm_mul_pd (low, scaleVector), middleVector)),
                                              _mm_cvtpd_ps (_mm_add_pd (_mm_mul_pd (high, scaleVector), middleVector)));
                    };
                    // The last step may compute up to three delays too many: a length of 10 fills
                    // 12 slots, which still fit in the array.
                    for (int i = 0; i < length; i += 4)
                    {
                        __m128d right[2];
                        for (int h = 0; h < 2; ++h)
                            right[h] = _mm_add_pd (_mm_mul_pd (sine[h], toRightCos), _mm_mul_pd (cosine[h], toRightSin));
                        _mm_store_ps (delays[0] + i, delaysOf (sine[0], sine[1]));
                        _mm_store_ps (delays[1] + i, delaysOf (right[0], right[1]));

                        // The turn comes after both channels' delays are stored, since the right
                        // channel is derived from the same unturned lanes.
                        for (int h = 0; h < 2; ++h)
                        {
                            const auto turned = _mm_add_pd (_mm_mul_pd (sine[h], turnCos), _mm_mul_pd (cosine[h], turnSin));
                            cosine[h] = _mm_sub_pd (_mm_mul_pd (cosine[h], turnCos), _mm_mul_pd (sine[h], turnSin));
                            sine[h] = turned;
                        }
                    }
                }

                for (int c = 0; c < 2; ++c)
                {
                    auto* out = pieceChannels[c] + runStart;
                    const LagrangeRing::FourReader reader (delayBuffer, c);
                    for (int i = 0; i < length; i += 4)
                    {
                        const auto tap = reader.read (runStart + i, _mm_load_ps (delays[c] + i));
                        // The first voice replaces the input left in the buffer and later ones add
                        // to it. A partial group is written sample by sample, to leave alone what
                        // lies beyond the run.
                        if (i + 4 <= length)
                        {
                            _mm_storeu_ps (out + i, v == 0 ? tap : _mm_add_ps (_mm_loadu_ps (out + i), tap));
                        }
                        else
                        {
                            alignas (16) float lanes[4];
                            _mm_store_ps (lanes, tap);
                            for (int q = 0; q < length - i; ++q)
                                out[i + q] = v == 0 ? lanes[q] : out[i + q] + lanes[q];
                        }
                    }
                }
               #else
                for (int i = 0; i < length; ++i)
                {
                    const auto q = (size_t) (i % 4);
                    const auto right = laneSin[q] * offsetCos + laneCos[q] * offsetSin;
                    delays[0][i] = (float) (laneSin[q] * scale + middle);
                    delays[1][i] = (float) (right * scale + middle);
                    // The four lanes serve samples i to i+3 in turn, and all jump four samples
                    // ahead once the last has been used.
                    if (q == 3)
                    {
                        for (size_t k = 0; k < 4; ++k)
                        {
                            const auto turned = laneSin[k] * lfo.fourCos + laneCos[k] * lfo.fourSin;
                            laneCos[k] = laneCos[k] * lfo.fourCos - laneSin[k] * lfo.fourSin;
                            laneSin[k] = turned;
                        }
                    }
                }

                for (int c = 0; c < 2; ++c)
                {
                    auto* out = pieceChannels[c] + runStart;
                    for (int i = 0; i < length; ++i)
                    {
                        // The position counts from the piece's start, not the run's, hence
                        // runStart + i.
                        const auto tap = delayBuffer.readAhead (c, runStart + i, delays[c][i]);
                        out[i] = v == 0 ? tap : out[i] + tap;
                    }
                }
               #endif
            }
        }

        // LFOs and ring move on only after all voices have read, because every read position is
        // relative to the piece's start. Advancing earlier would shift the remaining voices.
        for (auto& lfo : lfos)
            lfo.advanceBlock();
        for (int c = 0; c < 2; ++c)
            delayBuffer.advance (c, count);
    }

    // Runs once over the whole block, after all pieces, so a glide continues smoothly across piece
    // borders. The wide path used a factor of 1 in this case.
    if (! gainInReads)
        outputGain.applyGain (buffer, numSamples);
}
} // namespace lyfx
