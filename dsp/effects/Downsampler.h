#pragma once

#include "dsp/core/CrossfadeStack.h"
#include "dsp/core/ProcessorWithBypass.h"

#include <array>

namespace lyfx
{
/** A lo-fi effect: resamples the stereo input down to "targetSampleRate" and at once back up
    to the host rate, with a chosen interpolation for each direction and no anti-alias
    filtering, so aliasing and imaging are part of its sound. A target at or above the host
    rate resamples nothing away. Every change of a setting builds a new resampler that is
    cross-faded in over 10 ms. */
class Downsampler : public ProcessorWithBypass
{
public:
    /** The interpolations, in choice order. */
    enum Interpolation
    {
        nearest = 0,
        linear = 1,
        lagrange = 2
    };

    /** The choice names of the interpolations. */
    static const juce::StringArray& getInterpolationNames();

    /** One value interpolated at fraction `p` over four values, oldest first. */
    static float interpolate (int interpolation, const std::array<float, 4>& history, float p) noexcept;
    /** `interpolate` for an interpolation known when compiling. */
    template <int interpolation>
    static float interpolateWith (const std::array<float, 4>& history, float p) noexcept;

    Downsampler();
    ~Downsampler() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** Resamplers running now (more than one while a change fades; 0 before the first prepare). */
    int getNumActiveVersions() const { return stack.getNumVersions(); }
    /** Target rate over host rate of the newest resampler (0 when there is none). */
    double getRatio() const;

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    /** One resampler setting with its phases and interpolation history. */
    struct Resampler
    {
        double ratio = 1.0;
        int downMode = nearest;
        int upMode = nearest;
        double downPhase = 0.0;
        double upPhase = 0.0;
        std::array<std::array<float, 4>, 2> inputHistory {};
        std::array<std::array<float, 4>, 2> lowRateHistory {};

        void process (const float* const* input, float* const* output, int numSamples);
        /** `process` with the two interpolations fixed. */
        template <int downWith, int upWith>
        void processWith (const float* const* input, float* const* output, int numSamples) noexcept;
        void reset();
    };

    void pushResampler();

    juce::AudioParameterFloat* targetSampleRateParameter = nullptr;
    juce::AudioParameterChoice* downModeParameter = nullptr;
    juce::AudioParameterChoice* upModeParameter = nullptr;
    double sampleRate = -1.0;
    CrossfadeStack<Resampler> stack { 0.01 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downsampler)
};
} // namespace lyfx
