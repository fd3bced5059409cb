/*
 * Turns filter settings into a chain of first- and second-order sections, runs stereo audio
 * through it and evaluates its magnitude response. `design` normalises the raw coefficients into
 * each section, and the processing calls then change only the section states, so consecutive
 * blocks continue from one another until `reset` or `prepare` clears them. With SSE2, a block goes
 * through a runner that holds the states for the whole call, in a variant picked at run time by
 * processor; otherwise each section runs over the whole block in turn.
 */
#include "dsp/effects/IIRCascade.h"

#include "dsp/effects/FastMath.h"

#include <cmath>
#include <complex>

namespace lyfx
{
#if HALVANE_IIR_SSE2
namespace
{
    /** Frame by frame through every section, both channels of a frame in one register. */
    template <bool loose = false>
    HALVANE_IIR_INLINE void filterFrames (IIRCascade* cascade, const float* const* input, float* const* output, int numSamples) noexcept
    {
        // The runner loads the section states when it is built and writes them back in its
        // destructor, after this lambda returns. Until then the states in the cascade are stale,
        // so the loop must not touch them.
        IIRCascade::withRunner<loose> (cascade, nullptr, [&] (auto& runner) HALVANE_IIR_LAMBDA_INLINE
        {
            // Unrolled, so the states' registers take turns instead of being copied every frame.
#pragma GCC unroll 4
            for (int i = 0; i < numSamples; ++i)
            {
                // The frame is laid out as (left, right, 0, 0). Both inputs are read before either
                // output is written, so filtering in place works.
                const auto frame = runner.run (_mm_unpacklo_ps (_mm_set_ss (input[0][i]), _mm_set_ss (input[1][i])));
                output[0][i] = _mm_cvtss_f32 (frame);
                output[1][i] = _mm_cvtss_f32 (_mm_shuffle_ps (frame, frame, _MM_SHUFFLE (1, 1, 1, 1)));
            }
        });
    }

    // Shares its signature with `filterFramesVex`, so that `process` can pick either through one
    // function pointer.
    void filterFramesBaseline (IIRCascade* cascade, const float* const* input, float* const* output, int numSamples) noexcept
    {
        filterFrames (cascade, input, output, numSamples);
    }

    /** The same operations in the three-operand encoding (no fused multiply-add). */
    __attribute__ ((target ("avx2"))) void filterFramesVex (IIRCascade* cascade, const float* const* input, float* const* output,
                                                            int numSamples) noexcept
    {
        filterFrames (cascade, input, output, numSamples);
    }

    /** The loose steps with fused multiply-adds (see `IIRCascade::processLoose`). */
    __attribute__ ((target ("avx2,fma"), optimize ("fp-contract=fast"))) void filterFramesFused (IIRCascade* cascade, const float* const* input,
                                                                                                 float* const* output, int numSamples) noexcept
    {
        // The loose steps apply only to one to three second-order sections. A chain with a
        // first-order section, or with four or more sections, still takes `frameStep` here, though
        // compiled with contraction.
        filterFrames<true> (cascade, input, output, numSamples);
    }
} // namespace
#endif

void IIRSection::setFirstOrder (const std::array<float, 4>& raw) noexcept
{
    // A zero a0 makes every coefficient 0, so the section outputs silence instead of infinities or
    // NaNs.
    const auto a0Inverse = raw[2] != 0.0f ? 1.0f / raw[2] : 0.0f;
    order = 1;
    // a1 goes to index 2, where `processSample` and `getMagnitude` read it when the order is 1.
    // Raw (1, 1, 2, 0) becomes b0 = 0.5, b1 = 0.5, a1 = 0.
    coefficients = { raw[0] * a0Inverse, raw[1] * a0Inverse, raw[3] * a0Inverse, 0.0f, 0.0f };
    reset();
}

void IIRSection::setSecondOrder (const std::array<float, 6>& raw) noexcept
{
    const auto a0Inverse = raw[3] != 0.0f ? 1.0f / raw[3] : 0.0f;
    order = 2;
    coefficients = { raw[0] * a0Inverse, raw[1] * a0Inverse, raw[2] * a0Inverse, raw[4] * a0Inverse, raw[5] * a0Inverse };
    // The old state was built up with the previous coefficients, so it is dropped with them.
    reset();
}

double IIRSection::getMagnitude (double omega) const noexcept
{
    // z1 is a delay of one sample on the unit circle, z^-1 = e^(-j omega), and z2 a delay of two;
    // the response is the numerator over the denominator, with a0 already normalised to 1.
    const std::complex<double> z1 = std::polar (1.0, -omega);
    const auto z2 = z1 * z1;
    const auto& c = coefficients;

    if (order == 1)
        return std::abs (((double) c[0] + (double) c[1] * z1) / (1.0 + (double) c[2] * z1));

    return std::abs (((double) c[0] + (double) c[1] * z1 + (double) c[2] * z2)
                     / (1.0 + (double) c[3] * z1 + (double) c[4] * z2));
}

IIRCascade IIRCascade::design (const IIRDesign& settings)
{
    using Makers = juce::dsp::IIR::ArrayCoefficients<float>;

    IIRCascade cascade;
    cascade.sampleRate = settings.sampleRate;

    const auto rate = settings.sampleRate;
    // At 44100 Hz the limit is 21609 Hz.
    const auto f = juce::jmin (settings.cutoff, (float) (rate * maxCutoffRatio));
    cascade.designFrequency = f;

    // 20 dB gives 10 and 0 dB gives 1; from -100 dB down the factor is exactly 0.
    const auto gainFactor = settings.gainDecibels > -100.0f ? std::pow (10.0f, settings.gainDecibels / 20.0f) : 0.0f;
    // Each 6 dB per octave is one order: 18 gives 3. The upper limit of 10 keeps the chain within
    // `maxSections`, which `addSection` does not check: order 9 needs one first-order and four
    // second-order sections, order 10 five second-order ones.
    const auto order = juce::jlimit (1, 2 * maxSections, juce::roundToInt (settings.slope / 6.0f));
    const auto q = settings.q;

    switch (settings.type)
    {
        case IIRFilterType::peak:
            cascade.addSection().setSecondOrder (Makers::makePeakFilter (rate, f, q, gainFactor));
            break;

        case IIRFilterType::lowShelf:
            cascade.addSection().setSecondOrder (Makers::makeLowShelf (rate, f, q, gainFactor));
            break;

        case IIRFilterType::highShelf:
            cascade.addSection().setSecondOrder (Makers::makeHighShelf (rate, f, q, gainFactor));
            break;

        case IIRFilterType::lowPass:
        case IIRFilterType::highPass:
        {
            const auto low = settings.type == IIRFilterType::lowPass;
            if (order % 2 == 1)
                cascade.addSection().setFirstOrder (low ? Makers::makeFirstOrderLowPass (rate, f)
                                                        : Makers::makeFirstOrderHighPass (rate, f));

            // Every second-order section has the same q, so their resonances multiply: two
            // sections with q = 2 give a gain of 4 at the cutoff.
            const auto shared = low ? Makers::makeLowPass (rate, f, q) : Makers::makeHighPass (rate, f, q);
            for (int i = 0; i < order / 2; ++i)
                cascade.addSection().setSecondOrder (shared);
            break;
        }

        case IIRFilterType::lowPassButterworth:
        case IIRFilterType::highPassButterworth:
        {
            // The alignment of JUCE's high-order Butterworth design, made without its heap arrays.
            const auto low = settings.type == IIRFilterType::lowPassButterworth;
            const auto pi = juce::MathConstants<double>::pi;

            if (order % 2 == 1)
            {
                cascade.addSection().setFirstOrder (low ? Makers::makeFirstOrderLowPass (rate, f)
                                                        : Makers::makeFirstOrderHighPass (rate, f));

                for (int i = 0; i < order / 2; ++i)
                {
                    // The q setting is not used for Butterworth types. Order 5 gives section Qs of
                    // about 0.618 and 1.618 beside the first-order section.
                    const auto sectionQ = (float) (1.0 / (2.0 * std::cos ((i + 1.0) * pi / order)));
                    cascade.addSection().setSecondOrder (low ? Makers::makeLowPass (rate, f, sectionQ)
                                                             : Makers::makeHighPass (rate, f, sectionQ));
                }
            }
            else
            {
                for (int i = 0; i < order / 2; ++i)
                {
                    // Order 4 gives about 0.541 and 1.307.
                    const auto sectionQ = (float) (1.0 / (2.0 * std::cos ((2.0 * i + 1.0) * pi / (order * 2.0))));
                    cascade.addSection().setSecondOrder (low ? Makers::makeLowPass (rate, f, sectionQ)
                                                             : Makers::makeHighPass (rate, f, sectionQ));
                }
            }
            break;
        }
    }

    return cascade;
}

void IIRCascade::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    // The coefficients stay as designed; the new rate only changes how `getMagnitudeForFrequency`
    // maps Hz to an angle.
    sampleRate = spec.sampleRate;
    reset();
}

void IIRCascade::reset() noexcept
{
    for (auto& section : sections)
        section.reset();
}

void IIRCascade::processLoose (const float* const* input, float* const* output, int numSamples) noexcept
{
   #if HALVANE_IIR_SSE2
    // The processor check must come before the call, since the fused function contains
    // instructions that other processors cannot execute. An empty cascade goes to `process`, which
    // copies the input.
    if (numSections > 0 && fastmath::useFusedMultiplyAdd())
    {
        filterFramesFused (this, input, output, numSamples);
        return;
    }
   #endif
    process (input, output, numSamples);
}

void IIRCascade::process (const float* const* input, float* const* output, int numSamples) noexcept
{
    if (numSections == 0)
    {
        for (int c = 0; c < 2; ++c)
            if (output[c] != input[c])
                juce::FloatVectorOperations::copy (output[c], input[c], numSamples);
        return;
    }

   #if HALVANE_IIR_SSE2
    (fastmath::useAvx2() ? filterFramesVex : filterFramesBaseline) (this, input, output, numSamples);
   #else
    // Both channels in one loop: their independent recursions overlap in the pipeline.
    for (int s = 0; s < numSections; ++s)
    {
        auto& section = sections[(size_t) s];
        // Only the first section reads the input; later ones read what the previous section left
        // in the output.
        const auto* sourceLeft = s == 0 ? input[0] : output[0];
        const auto* sourceRight = s == 0 ? input[1] : output[1];
        auto* left = output[0];
        auto* right = output[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto l = section.processSample (0, sourceLeft[i]);
            const auto r = section.processSample (1, sourceRight[i]);
            left[i] = l;
            right[i] = r;
        }
    }
   #endif
}

double IIRCascade::getMagnitudeForFrequency (double frequency) const noexcept
{
    // A quarter of the sample rate maps to pi / 2.
    const auto omega = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    // Sections in series multiply their magnitudes, so an empty cascade reports 1, matching its
    // plain copy in `process`.
    auto magnitude = 1.0;
    for (int s = 0; s < numSections; ++s)
        magnitude *= sections[(size_t) s].getMagnitude (omega);
    return magnitude;
}
} // namespace lyfx
