/*
 * Lowers the sample rate of a stereo signal and raises it again in a single pass, sample by
 * sample. Two phases advance by the same ratio: when the first passes 1, a value is interpolated
 * from the recent input into a low-rate history, and each output sample is interpolated from that
 * history at the second phase. A parameter change never touches a running resampler; it pushes a
 * new one onto the crossfade stack. Both channels share the phases, and the SSE2 and scalar loops
 * follow the same steps.
 */
#include "dsp/effects/Downsampler.h"

#include "dsp/effects/ParameterHelpers.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 // Where this stays undefined, the preprocessor tests read it as 0 and the scalar loop is built
 // instead.
 #define HALVANE_DOWNSAMPLER_SSE2 1
#endif

namespace lyfx
{
#if ! HALVANE_DOWNSAMPLER_SSE2
namespace
{
    void shiftIn (std::array<float, 4>& history, float value) noexcept
    {
        history[0] = history[1];
        history[1] = history[2];
        history[2] = history[3];
        history[3] = value;
    }
} // namespace
#endif

const juce::StringArray& Downsampler::getInterpolationNames()
{
    // The order must follow the Interpolation enum, because the index of the chosen name is used
    // directly as the mode.
    static const juce::StringArray names { "Nearest", "Linear", "Lagrange" };
    return names;
}

template <int interpolation>
float Downsampler::interpolateWith (const std::array<float, 4>& h, float p) noexcept
{
    if constexpr (interpolation == linear)
    {
        return (1.0f - p) * h[2] + p * h[1];
    }
    else if constexpr (interpolation == lagrange)
    {
        // Third-order Lagrange weights with h0 .. h3 at positions 0 .. 3.
        const auto d1 = p - 1.0f, d2 = p - 2.0f, d3 = p - 3.0f;
        // At p = 0 the bracket is multiplied away and h[0] remains with weight 1; at p = 1 every
        // term holding d1 vanishes and h[1] remains, since d3 * d2 * 0.5 = 1.
        return (-d1 * d3 * 0.5f * h[2] + d3 * d2 * 0.5f * h[1] + d2 * d1 / 6.0f * h[3]) * p - d1 * d2 * d3 / 6.0f * h[0];
    }
    else
    {
        return h[1];
    }
}

float Downsampler::interpolate (int interpolation, const std::array<float, 4>& h, float p) noexcept
{
    switch (interpolation)
    {
        case linear:
            return interpolateWith<linear> (h, p);
        case lagrange:
            return interpolateWith<lagrange> (h, p);
        // A number outside the enum counts as nearest here, whereas Resampler::process clamps it,
        // so there anything above 2 becomes lagrange.
        default:
            return interpolateWith<nearest> (h, p);
    }
}

#if HALVANE_DOWNSAMPLER_SSE2
namespace
{
    /** `Downsampler::interpolateWith` on both channels at once (one per lane), with the same
        operations in each lane. */
    template <int interpolation>
    inline __m128 interpolatePair (const __m128* h, float p) noexcept
    {
        if constexpr (interpolation == Downsampler::linear)
        {
            return _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.0f - p), h[2]), _mm_mul_ps (_mm_set1_ps (p), h[1]));
        }
        else if constexpr (interpolation == Downsampler::lagrange)
        {
            const auto d1 = p - 1.0f, d2 = p - 2.0f, d3 = p - 3.0f;
            // Both channels share p, so the weights are computed once as scalars. The sums keep
            // the order of interpolateWith, as another order would round differently.
            const auto sum = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (-d1 * d3 * 0.5f), h[2]), _mm_mul_ps (_mm_set1_ps (d3 * d2 * 0.5f), h[1])),
                                         _mm_mul_ps (_mm_set1_ps (d2 * d1 / 6.0f), h[3]));
            return _mm_sub_ps (_mm_mul_ps (sum, _mm_set1_ps (p)), _mm_mul_ps (_mm_set1_ps (d1 * d2 * d3 / 6.0f), h[0]));
        }
        else
        {
            return h[1];
        }
    }

    /** Four values per channel, oldest first, as pairs (left and right in the two low lanes). */
    struct PairHistory
    {
        __m128 values[4];

        explicit PairHistory (const std::array<std::array<float, 4>, 2>& history) noexcept
        {
            for (size_t k = 0; k < 4; ++k)
                values[k] = _mm_setr_ps (history[0][k], history[1][k], 0.0f, 0.0f);
        }

        void store (std::array<std::array<float, 4>, 2>& history) const noexcept
        {
            for (size_t k = 0; k < 4; ++k)
            {
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, values[k]);
                history[0][k] = lanes[0];
                history[1][k] = lanes[1];
            }
        }

        void shiftIn (__m128 pair) noexcept
        {
            values[0] = values[1];
            values[1] = values[2];
            values[2] = values[3];
            values[3] = pair;
        }
    };
} // namespace
#endif

template <int downWith, int upWith>
void Downsampler::Resampler::processWith (const float* const* input, float* const* output, int numSamples) noexcept
{
    auto down = downPhase, up = upPhase;
    const auto step = ratio;
    // The phase stays below 2 (the step is at most 1), so its whole part is 1 when it wraps.
    const auto wrap = [&down]
    {
        down -= down < 2.0 ? 1.0 : std::floor (down);
    };

   #if HALVANE_DOWNSAMPLER_SSE2
    // Both channels side by side, the state in registers through the block.
    PairHistory inputs (inputHistory), lowRate (lowRateHistory);
    for (int i = 0; i < numSamples; ++i)
    {
        // Both channels of a frame are read before either output is written, so input and output
        // may be the same buffers, as they are in processActive.
        inputs.shiftIn (_mm_unpacklo_ps (_mm_set_ss (input[0][i]), _mm_set_ss (input[1][i])));

        down += step;
        if (down >= 1.0)
        {
            wrap();
            lowRate.shiftIn (interpolatePair<downWith> (inputs.values, (float) down));
            // One low-rate value has arrived, so the output phase steps back by one to match. With
            // a ratio of 0.4 both phases run 0.4, 0.8, then 1.2 wraps to 0.2, and here 0.8 - 1 +
            // 0.4 also gives 0.2. Leaving this out would let the output phase grow without end.
            up -= 1.0;
        }

        up += step;
        const auto out = interpolatePair<upWith> (lowRate.values, (float) up);
        output[0][i] = _mm_cvtss_f32 (out);
        // The conversion reads only the lowest lane, so the right channel is first copied there
        // from lane 1.
        output[1][i] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    inputs.store (inputHistory);
    lowRate.store (lowRateHistory);
   #else
    // The state in locals through the block, so the loop keeps it in registers.
    auto inputs = inputHistory;
    auto lowRate = lowRateHistory;
    for (int i = 0; i < numSamples; ++i)
    {
        shiftIn (inputs[0], input[0][i]);
        shiftIn (inputs[1], input[1][i]);

        down += step;
        if (down >= 1.0)
        {
            wrap();
            for (size_t c = 0; c < 2; ++c)
                shiftIn (lowRate[c], interpolateWith<downWith> (inputs[c], (float) down));
            up -= 1.0;
        }

        up += step;
        for (size_t c = 0; c < 2; ++c)
            output[c][i] = interpolateWith<upWith> (lowRate[c], (float) up);
    }
    inputHistory = inputs;
    lowRateHistory = lowRate;
   #endif
    // The next block continues from these phases and the stored histories; without them the
    // resampling would jump at each block boundary.
    downPhase = down;
    upPhase = up;
}

void Downsampler::Resampler::process (const float* const* input, float* const* output, int numSamples)
{
    // The interpolations chosen once a block: each pair has its own loop.
    using Loop = void (Resampler::*) (const float* const*, float* const*, int) noexcept;
    // Rows follow the down mode and columns the up mode, both in enum order: down 1 with up 2
    // picks processWith<linear, lagrange>. A new interpolation needs a new row and column, and a
    // higher limit below.
    static constexpr Loop loops[3][3] {
        { &Resampler::processWith<nearest, nearest>, &Resampler::processWith<nearest, linear>, &Resampler::processWith<nearest, lagrange> },
        { &Resampler::processWith<linear, nearest>, &Resampler::processWith<linear, linear>, &Resampler::processWith<linear, lagrange> },
        { &Resampler::processWith<lagrange, nearest>, &Resampler::processWith<lagrange, linear>, &Resampler::processWith<lagrange, lagrange> }
    };
    const auto modeIndex = [] (int mode) { return (size_t) juce::jlimit (0, 2, mode); };
    (this->*loops[modeIndex (downMode)][modeIndex (upMode)]) (input, output, numSamples);
}

void Downsampler::Resampler::reset()
{
    // Only the running state is cleared; the ratio and both modes are kept, so the resampler can
    // go on with the same setting.
    downPhase = upPhase = 0.0;
    for (auto* history : { &inputHistory, &lowRateHistory })
        for (auto& channel : *history)
            channel.fill (0.0f);
}

Downsampler::Downsampler() : ProcessorWithBypass (1, 1)
{
    targetSampleRateParameter = addParameterTo (*this, makeFrequencyParameter ("targetSampleRate", "Target Sample Rate", 20.0f, 44100.0f, 1000.0f));
    downModeParameter = addParameterTo (*this, std::make_unique<juce::AudioParameterChoice> (
                                                   juce::ParameterID { "downMode", 1 }, "Downsampling Interpolation", getInterpolationNames(), 0));
    upModeParameter = addParameterTo (*this, std::make_unique<juce::AudioParameterChoice> (
                                                 juce::ParameterID { "upMode", 1 }, "Upsampling Interpolation", getInterpolationNames(), 0));

    for (auto* parameter : { (juce::AudioProcessorParameter*) targetSampleRateParameter,
                             (juce::AudioProcessorParameter*) downModeParameter,
                             (juce::AudioProcessorParameter*) upModeParameter })
        parameter->addListener (this);
}

Downsampler::~Downsampler()
{
    targetSampleRateParameter->removeListener (this);
    downModeParameter->removeListener (this);
    upModeParameter->removeListener (this);
}

void Downsampler::pushResampler()
{
    // Before the first prepare the rate is -1 and no ratio can be formed. Changes made until then
    // are not lost, because prepareToPlay pushes a resampler from the current parameter values.
    if (sampleRate <= 0.0)
        return;

    Resampler resampler;
    // A target above the host rate would make the upsampler's phase grow without bound (it
    // takes at most one low-rate value per input sample); such a target resamples nothing away.
    resampler.ratio = juce::jmin (1.0, (double) targetSampleRateParameter->get() / sampleRate);
    // At 48000 Hz a target of 1000 Hz gives a ratio of about 0.0208, one low-rate value per 48
    // input samples. The new resampler starts with zero phases and silent histories.
    resampler.downMode = downModeParameter->getIndex();
    resampler.upMode = upModeParameter->getIndex();
    stack.push (resampler);
}

void Downsampler::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    // The rate must be stored before pushResampler, which divides by it, and the push must come
    // before the stack is prepared, so that the resampler kept is the one built for the new rate.
    sampleRate = newSampleRate;
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    pushResampler();
    stack.prepare ({ newSampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), 2 }); // keeps only that one
}

void Downsampler::reset()
{
    const ScopedOwnerLock lock (*this);
    stack.reset();
}

void Downsampler::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == targetSampleRateParameter->getParameterIndex()
        || parameterIndex == downModeParameter->getParameterIndex()
        || parameterIndex == upModeParameter->getParameterIndex())
    {
        const ScopedOwnerLock lock (*this);
        pushResampler();
    }
}

double Downsampler::getRatio() const
{
    // The pointer leads into the stack, so the lock is held until the ratio has been copied out.
    const juce::ScopedLock sl (stack.getLock());
    const auto* newest = stack.getNewest();
    return newest != nullptr ? newest->ratio : 0.0;
}

void Downsampler::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    stack.process (channels, channels, buffer.getNumSamples());
}
} // namespace lyfx
