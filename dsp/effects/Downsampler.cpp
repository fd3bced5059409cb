#include "dsp/effects/Downsampler.h"

#include "dsp/effects/ParameterHelpers.h"

#include <cmath>

namespace lyfx
{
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

const juce::StringArray& Downsampler::getInterpolationNames()
{
    static const juce::StringArray names { "Nearest", "Linear", "Lagrange" };
    return names;
}

float Downsampler::interpolate (int interpolation, const std::array<float, 4>& h, float p) noexcept
{
    switch (interpolation)
    {
        case linear:
            return (1.0f - p) * h[2] + p * h[1];

        case lagrange:
        {
            // Third-order Lagrange weights with h0 .. h3 at positions 0 .. 3.
            const auto d1 = p - 1.0f, d2 = p - 2.0f, d3 = p - 3.0f;
            return (-d1 * d3 * 0.5f * h[2] + d3 * d2 * 0.5f * h[1] + d2 * d1 / 6.0f * h[3]) * p - d1 * d2 * d3 / 6.0f * h[0];
        }

        default:
            return h[1];
    }
}

void Downsampler::Resampler::process (const float* const* input, float* const* output, int numSamples)
{
    // The state in locals through the block, so the loop keeps it in registers.
    auto inputs = inputHistory;
    auto lowRate = lowRateHistory;
    auto down = downPhase, up = upPhase;
    const auto step = ratio;
    const auto downWith = downMode, upWith = upMode;

    for (int i = 0; i < numSamples; ++i)
    {
        shiftIn (inputs[0], input[0][i]);
        shiftIn (inputs[1], input[1][i]);

        down += step;
        if (down >= 1.0)
        {
            down -= std::floor (down);
            for (size_t c = 0; c < 2; ++c)
                shiftIn (lowRate[c], interpolate (downWith, inputs[c], (float) down));
            up -= 1.0;
        }

        up += step;
        for (size_t c = 0; c < 2; ++c)
            output[c][i] = interpolate (upWith, lowRate[c], (float) up);
    }

    inputHistory = inputs;
    lowRateHistory = lowRate;
    downPhase = down;
    upPhase = up;
}

void Downsampler::Resampler::reset()
{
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
    if (sampleRate <= 0.0)
        return;

    Resampler resampler;
    // A target above the host rate would make the upsampler's phase grow without bound (it
    // takes at most one low-rate value per input sample); such a target resamples nothing away.
    resampler.ratio = juce::jmin (1.0, (double) targetSampleRateParameter->get() / sampleRate);
    resampler.downMode = downModeParameter->getIndex();
    resampler.upMode = upModeParameter->getIndex();
    stack.push (resampler);
}

void Downsampler::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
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
