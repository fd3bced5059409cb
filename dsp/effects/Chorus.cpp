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

    /** A voice's sweep run by run: each run of `SinePhasor::runLength` samples starts exact
        from the voice's phasor in double, and within a run eight consecutive samples turn side
        by side in float, eight samples a step, held scaled to the delay's swing. */
    struct SweepRuns
    {
        double sine, cosine; // the phasor at the next run's start

        /** The next run's first eight samples (sample k in lane k) as sine and cosine times
            `scale`, and the phasor on to the run after. */
        void start (const SinePhasor& lfo, double scale, float* laneSin, float* laneCos) noexcept
        {
            for (int k = 0; k < 8; ++k)
            {
                laneSin[k] = (float) ((sine * lfo.laneCos[k] + cosine * lfo.laneSin[k]) * scale);
                laneCos[k] = (float) ((cosine * lfo.laneCos[k] - sine * lfo.laneSin[k]) * scale);
            }
            const auto turned = sine * lfo.runCos + cosine * lfo.runSin;
            cosine = cosine * lfo.runCos - sine * lfo.runSin;
            sine = turned;
        }
    };

   #if HALVANE_LAGRANGE_AVX2
    /** All voices of one piece eight samples at a time, summed as they are read: the voices'
        sweeps turn eight samples a step exactly as on the four-wide path and the taps are
        read with the same operations, so both paths give the same floats. The eight samples
        of a step lie newest first in the lanes (as the ring lies), and the sums are turned
        round once as they are stored, times `gain`. */
    __attribute__ ((target ("avx2"))) void readVoicesWide (const LagrangeRing& ring, const SinePhasor* lfos, float offsetSin,
                                                           float offsetCos, double scale, float middle, float gain,
                                                           float* const* channels, int count) noexcept
    {
        constexpr int voices = Chorus::numVoices;
        SweepRuns runs[voices];
        __m256 sine[voices], cosine[voices];
        for (int v = 0; v < voices; ++v)
            runs[v] = { lfos[v].sine, lfos[v].cosine };

        const LagrangeRing::EightReader readers[2] { { ring, 0 }, { ring, 1 } };
        const auto toRightSin = _mm256_set1_ps (offsetSin), toRightCos = _mm256_set1_ps (offsetCos);
        const auto middleVector = _mm256_set1_ps (middle);

        for (int i = 0; i < count; i += 8)
        {
            if (i % SinePhasor::runLength == 0)
            {
                for (int v = 0; v < voices; ++v)
                {
                    alignas (32) float laneSin[8], laneCos[8];
                    runs[v].start (lfos[v], scale, laneSin, laneCos);
                    sine[v] = LagrangeRing::EightReader::reversed (_mm256_load_ps (laneSin));
                    cosine[v] = LagrangeRing::EightReader::reversed (_mm256_load_ps (laneCos));
                }
            }

            __m256 sums[2];
#pragma GCC unroll 3
            for (int v = 0; v < voices; ++v)
            {
                const auto turnSin = _mm256_set1_ps (lfos[v].eightSin), turnCos = _mm256_set1_ps (lfos[v].eightCos);
                const __m256 delays[2] { _mm256_add_ps (sine[v], middleVector),
                                         _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (sine[v], toRightCos), _mm256_mul_ps (cosine[v], toRightSin)),
                                                        middleVector) };
                const auto turned = _mm256_add_ps (_mm256_mul_ps (sine[v], turnCos), _mm256_mul_ps (cosine[v], turnSin));
                cosine[v] = _mm256_sub_ps (_mm256_mul_ps (cosine[v], turnCos), _mm256_mul_ps (sine[v], turnSin));
                sine[v] = turned;

                for (int c = 0; c < 2; ++c)
                {
                    const auto tap = readers[c].readNewestFirst (i, delays[c]);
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

    for (int v = 0; v < numVoices; ++v)
        lfoFrequencyParameters[(size_t) v] = addDecimalParameter (*this, "lfoFreq" + juce::String (v),
                                                                  "Voice " + juce::String (v + 1) + " LFO frequency",
                                                                  rangeWithCentre (0.0f, 1.0f, 10.0f), (float) (v + 1) * 0.5f,
                                                                  "Hz", threeDecimalText);

    outputGainParameter = addParameterTo (*this, makeGainParameter ("outputGain", "Output Gain",
                                                                    std::pow (10.0f, -2.4f), std::pow (10.0f, 1.2f), 1.0f));
    outputGainParameter->addListener (this);
    outputGain.setCurrentAndTargetValue (outputGainParameter->get());

    delayBuffer.prepare ({ 44100.0, 1, 2 }); // a few samples until the first prepare
}

Chorus::~Chorus()
{
    outputGainParameter->removeListener (this);
}

void Chorus::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);
    sampleRate = newSampleRate;

    // Room for a whole block written ahead of its reads.
    longestBlock = juce::jmax (1, maximumBlockSize);
    const auto longestMs = depthParameter->getNormalisableRange().end + delayParameter->getNormalisableRange().end;
    delayBuffer.setMaximumDelayInSamples ((int) std::ceil (longestMs / 1000.0 * newSampleRate) + 8 + longestBlock);
    delayBuffer.prepare ({ newSampleRate, (juce::uint32) longestBlock, 2 });

    outputGain.reset ((int) std::floor (newSampleRate * gainRampSeconds));
    reset();
}

void Chorus::reset()
{
    const ScopedOwnerLock lock (*this);
    delayBuffer.reset();
    for (auto& lfo : lfos)
        lfo.reset();
    outputGain.setCurrentAndTargetValue (outputGainParameter->get());
}

void Chorus::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == outputGainParameter->getParameterIndex())
    {
        const ScopedOwnerLock lock (*this);
        outputGain.setTargetValue (outputGainParameter->get());
    }
}

void Chorus::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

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
    const auto scale = 0.5 * depthMs * samplesPerMs;
    const auto middle = (0.5 * depthMs + (double) delayParameter->get()) * samplesPerMs;

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const auto numSamples = buffer.getNumSamples();

    // A steady output gain is applied as the wide path stores its sums (the same multiply).
   #if HALVANE_LAGRANGE_AVX2
    const auto gainInReads = fastmath::useAvx2() && ! outputGain.isSmoothing();
   #else
    const auto gainInReads = false;
   #endif

    // The input of a piece goes into the ring first, then every voice reads the whole piece
    // in runs: four samples at a time, each at its own delay.
    constexpr int run = SinePhasor::runLength; // a multiple of eight
    for (int start = 0; start < numSamples; start += longestBlock)
    {
        const auto count = juce::jmin (longestBlock, numSamples - start);
        for (int c = 0; c < 2; ++c)
            delayBuffer.pushSamples (c, channels[c] + start, count);

        for (size_t v = 0; v < (size_t) numVoices; ++v)
            lfos[v].setTurns (lfoFrequencyParameters[v]->get() * twoPi / sampleRate, count);

        // Each voice's sweep is exact (double) at the start of each run and turns in float
        // within it; the right channel is the left's angle plus the stereo offset.
        float* const pieceChannels[2] = { channels[0] + start, channels[1] + start };
        const auto middleFloat = (float) middle, toRightSin = (float) offsetSin, toRightCos = (float) offsetCos;
       #if HALVANE_LAGRANGE_AVX2
        if (fastmath::useAvx2())
            readVoicesWide (delayBuffer, lfos.data(), toRightSin, toRightCos, scale, middleFloat,
                            gainInReads ? outputGain.getTargetValue() : 1.0f, pieceChannels, count);
        else
       #endif
        for (size_t v = 0; v < (size_t) numVoices; ++v)
        {
            const auto& lfo = lfos[v];
            SweepRuns runs { lfo.sine, lfo.cosine };

            for (int runStart = 0; runStart < count; runStart += run)
            {
                const auto length = juce::jmin (run, count - runStart);
                alignas (16) float laneSin[8], laneCos[8];
                runs.start (lfo, scale, laneSin, laneCos);

                // The run's delays of both channels first (rounded up to whole steps of eight),
                // then the reads channel by channel.
                alignas (16) float delays[2][run];
               #if HALVANE_LAGRANGE_SSE2
                {
                    const auto turnSin = _mm_set1_ps (lfo.eightSin), turnCos = _mm_set1_ps (lfo.eightCos);
                    const auto toRightSinVector = _mm_set1_ps (toRightSin), toRightCosVector = _mm_set1_ps (toRightCos);
                    const auto middleVector = _mm_set1_ps (middleFloat);
                    __m128 sine[2] = { _mm_load_ps (laneSin), _mm_load_ps (laneSin + 4) };
                    __m128 cosine[2] = { _mm_load_ps (laneCos), _mm_load_ps (laneCos + 4) };
                    for (int i = 0; i < length; i += 8)
                    {
                        for (int h = 0; h < 2; ++h)
                        {
                            _mm_store_ps (delays[0] + i + 4 * h, _mm_add_ps (sine[h], middleVector));
                            _mm_store_ps (delays[1] + i + 4 * h,
                                          _mm_add_ps (_mm_add_ps (_mm_mul_ps (sine[h], toRightCosVector), _mm_mul_ps (cosine[h], toRightSinVector)),
                                                      middleVector));
                            const auto turned = _mm_add_ps (_mm_mul_ps (sine[h], turnCos), _mm_mul_ps (cosine[h], turnSin));
                            cosine[h] = _mm_sub_ps (_mm_mul_ps (cosine[h], turnCos), _mm_mul_ps (sine[h], turnSin));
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
                    const auto q = (size_t) (i % 8);
                    delays[0][i] = laneSin[q] + middleFloat;
                    delays[1][i] = (laneSin[q] * toRightCos + laneCos[q] * toRightSin) + middleFloat;
                    if (q == 7)
                    {
                        for (size_t k = 0; k < 8; ++k)
                        {
                            const auto turned = laneSin[k] * lfo.eightCos + laneCos[k] * lfo.eightSin;
                            laneCos[k] = laneCos[k] * lfo.eightCos - laneSin[k] * lfo.eightSin;
                            laneSin[k] = turned;
                        }
                    }
                }

                for (int c = 0; c < 2; ++c)
                {
                    auto* out = pieceChannels[c] + runStart;
                    for (int i = 0; i < length; ++i)
                    {
                        const auto tap = delayBuffer.readAhead (c, runStart + i, delays[c][i]);
                        out[i] = v == 0 ? tap : out[i] + tap;
                    }
                }
               #endif
            }
        }

        for (auto& lfo : lfos)
            lfo.advanceBlock();
        for (int c = 0; c < 2; ++c)
            delayBuffer.advance (c, count);
    }

    if (! gainInReads)
        outputGain.applyGain (buffer, numSamples);
}
} // namespace lyfx
