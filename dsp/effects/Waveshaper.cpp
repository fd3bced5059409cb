/*
 * Runs up to two channels in place through a pre-gain, a saturation curve, a post-gain and a
 * wet/dry blend. Parameter changes set the targets of four linear ramps, while the curve type is
 * read from its parameter once per block and selects one instance of shapeBlock. That instance
 * works on whole vectors while no ramp moves and otherwise goes sample by sample through transfer.
 * Preparing, resetting, parameter changes and processing share the ramps, so they take the owner
 * lock.
 */
#include "dsp/effects/Waveshaper.h"

#include "dsp/core/Parameters.h"
#include "dsp/effects/FastMath.h"
#include "dsp/views/WaveshaperView.h"

#include <cmath>

// The eight-wide curves are only ever inlined into code compiled for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lyfx
{
namespace
{
    constexpr double rampSeconds = 0.01;
    // 24 / 20 = 1.2, so the highest gain is a linear factor of about 15.85.
    const float plus24Decibels = std::pow (10.0f, 1.2f);

    // The hard clip and the cubic curve of `transfer` for one value and for four (the same
    // arithmetic in every lane), with the shape already held to 0 … 1.
    inline float hardClip (float g, float s) noexcept { return juce::jlimit (-s, s, g); }
    // h is the output at g = 1, so the curve meets its flat ends without a jump. With h = 2/3 the
    // slope there is 1 - 3 * 1/3 = 0 and the join is smooth; with h = 1 the cubic term vanishes
    // and it becomes a hard clip at 1.
    inline float cubic (float g, float h) noexcept
    {
        if (g > 1.0f)
            return h;
        if (g < -1.0f)
            return -h;
        return g - (1.0f - h) * g * g * g;
    }
   #if HALVANE_FAST_MATH_SSE2
    // Any width of the compiler's vectors (four lanes, or eight in AVX2 code).
    template <typename V>
    __attribute__ ((always_inline)) inline V hardClip (V g, float s) noexcept
    {
        // Adding the scalar to a zero vector spreads it over all lanes.
        return fastmath::detail::lesser (fastmath::detail::greater (g, V {} - s), V {} + s);
    }
    template <typename V>
    __attribute__ ((always_inline)) inline V cubic (V g, float h) noexcept
    {
        // Grouped as the scalar form evaluates from left to right, so both multiply in the same
        // order.
        const auto curve = g - ((1.0f - h) * g * g) * g;
        // The choice is made per lane, so the polynomial is computed even for lanes that end up
        // clamped.
        return g > 1.0f ? V {} + h : (g < -1.0f ? V {} - h : curve);
    }
   #endif
} // namespace

Waveshaper::Waveshaper() : ProcessorWithBypass (1, 1)
{
    auto add = [this] (auto parameter)
    {
        // The raw pointer is taken before release because addParameter takes ownership; the
        // processor keeps the parameter alive from then on.
        auto* raw = parameter.get();
        addParameter (parameter.release());
        raw->addListener (this);
        return raw;
    };

    // getType casts the index straight to Type, so these names must stay in the order of the enum.
    typeParameter = add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "type", 1 }, "Type", juce::StringArray { "Off", "Hard Clip", "Cubic", "Arctan", "Tanh" }, 0));
    preGainParameter = add (makeGainParameter ("pregain", "Pre-Gain", 0.0f, plus24Decibels, 1.0f));
    shapeParameter = add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "shape", 1 }, "Shape",
                                                                       juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f));
    postGainParameter = add (makeGainParameter ("postgain", "Post-Gain", 0.0f, plus24Decibels, 1.0f));
    wetMixParameter = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "wetMix", 1 }, "Wet/Dry Mix", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("% wet")
            .withStringFromValueFunction (percentToText)
            .withValueFromStringFunction (percentFromText)));

    // Loads the parameter defaults into the ramps, which would otherwise hold zero until the
    // processor is prepared.
    reset();
}

Waveshaper::~Waveshaper()
{
    // The parameters belong to the base class and outlive this body, so they must stop calling
    // this object first. The casts give the list one common pointer type.
    for (auto* parameter : { (juce::AudioProcessorParameter*) typeParameter, (juce::AudioProcessorParameter*) preGainParameter,
                             (juce::AudioProcessorParameter*) shapeParameter, (juce::AudioProcessorParameter*) postGainParameter,
                             (juce::AudioProcessorParameter*) wetMixParameter })
        parameter->removeListener (this);
}

float Waveshaper::transfer (Type type, float shape, float g) noexcept
{
    const auto s = juce::jlimit (0.0f, 1.0f, shape);

    switch (type)
    {
        case Type::hardClip:
            // Shape is the ceiling itself: at 0.25 an input of 0.5 comes out as 0.25, and at 0 the
            // output is silent.
            return hardClip (g, s);
        case Type::cubic:
            // Maps shape 0 to 1 onto h from 2/3 to 1; a shape of 0.5 gives about 0.833.
            return cubic (g, s * 0.3333333f + 0.6666667f);
        case Type::arctan:
        {
            // The added 0.01 keeps the divisor above zero. Dividing by k holds the slope near 1
            // for small inputs, so shape bends only the louder part: at shape 1, k is about 3.14
            // and the output levels off near 1.571 / 3.14 = 0.5.
            const auto k = s * 3.1315928f + 0.01f;
            return fastmath::atan (k * g) / k;
        }
        case Type::tanh:
        {
            // At shape 1, k is 2 and the output levels off near 1 / 2; at shape 0, k is 0.01 and
            // normal levels pass almost unchanged.
            const auto k = s * 1.99f + 0.01f;
            return fastmath::tanh (k * g) / k;
        }
        case Type::off:
            break;
    }
    return g;
}

std::unique_ptr<juce::Component> Waveshaper::createView()
{
    return std::make_unique<WaveshaperView> (*this);
}

Waveshaper::Type Waveshaper::getType() const noexcept
{
    return (Type) juce::jlimit (0, (int) Type::tanh, typeParameter->getIndex());
}

void Waveshaper::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    // reset takes this lock again while it is held here, so the lock has to be re-entrant.
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    sampleRate = newSampleRate;
    // 44100 Hz gives 441 steps, one per sample frame.
    const auto rampLength = (int) std::floor (newSampleRate * rampSeconds);
    for (auto* ramp : { &preGainRamp, &shapeRamp, &postGainRamp, &wetMixRamp })
        ramp->reset (rampLength);

    reset();
}

void Waveshaper::reset()
{
    const ScopedOwnerLock lock (*this);
    preGainRamp.setCurrentAndTargetValue (preGainParameter->get());
    shapeRamp.setCurrentAndTargetValue (shapeParameter->get());
    postGainRamp.setCurrentAndTargetValue (postGainParameter->get());
    wetMixRamp.setCurrentAndTargetValue (wetMixParameter->get());
}

// newValue is normalised, so the ramps take their targets from get(), which returns real units. A
// change during a glide starts a new glide from the value reached so far. The type parameter
// matches no branch, as it has no ramp.
void Waveshaper::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);
    const ScopedOwnerLock lock (*this);

    if (parameterIndex == preGainParameter->getParameterIndex())
        preGainRamp.setTargetValue (preGainParameter->get());
    else if (parameterIndex == shapeParameter->getParameterIndex())
        shapeRamp.setTargetValue (shapeParameter->get());
    else if (parameterIndex == postGainParameter->getParameterIndex())
        postGainRamp.setTargetValue (postGainParameter->get());
    else if (parameterIndex == wetMixParameter->getParameterIndex())
        wetMixRamp.setTargetValue (wetMixParameter->get());
}

template <Waveshaper::Type type>
void Waveshaper::shapeBlock (float* const* channels, int numChannels, int numSamples) noexcept
{
    // One moving ramp is enough to send the whole block down the per-sample path, even if the
    // glide ends partway through it.
    const auto steady = ! (preGainRamp.isSmoothing() || shapeRamp.isSmoothing() || postGainRamp.isSmoothing()
                           || wetMixRamp.isSmoothing());

    if (steady)
    {
        // Four samples at a time, with the arithmetic of `transfer` in every lane.
        const auto s = juce::jlimit (0.0f, 1.0f, shapeRamp.getTargetValue());
        // These constants repeat those in transfer and must change together with them, or the
        // sound would shift whenever a ramp starts or stops. Only the arctan and tanh curves use
        // k, and only the cubic uses h.
        const auto k = s * (type == Type::tanh ? 1.99f : 3.1315928f) + 0.01f;
        const auto h = s * 0.3333333f + 0.6666667f;
        const auto pre = preGainRamp.getTargetValue(), post = postGainRamp.getTargetValue(), wet = wetMixRamp.getTargetValue();
        // The type of x sets the width, so one body serves every vector size the callers load.
        const auto shape = [=] (auto x) __attribute__ ((always_inline))
        {
            using V = decltype (x);
            const auto all = [] (float value) { return fastmath::detail::all<V> (value); };
            const auto g = x * all (pre);
            V y;
            if constexpr (type == Type::hardClip)
                y = hardClip (g, s);
            else if constexpr (type == Type::cubic)
                y = cubic (g, h);
            else
                y = (type == Type::tanh ? fastmath::tanh (all (k) * g) : fastmath::atan (all (k) * g)) / all (k);
            // The post-gain touches only the wet part, and the dry part is the input before the
            // pre-gain. With x = 0.5, pre 2, a hard clip at 0.8, post 1 and wet 0.5, the result is
            // 0.4 + 0.25 = 0.65.
            return y * all (post) * all (wet) + all (1.0f - wet) * x;
        };
        for (int c = 0; c < numChannels; ++c)
        {
           #if HALVANE_FAST_MATH_AVX2
            if (fastmath::useAvx2())
            {
                fastmath::applyInPlaceWide (channels[c], numSamples, shape);
                continue;
            }
           #endif
            fastmath::applyInPlace (channels[c], numSamples, shape);
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // The ramps advance once per frame, outside the channel loop; stepping them per channel
        // would halve the glide time in stereo and give the two sides different gains.
        const auto pre = preGainRamp.getNextValue();
        const auto shape = shapeRamp.getNextValue();
        const auto post = postGainRamp.getNextValue();
        const auto wet = wetMixRamp.getNextValue();

        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = channels[c][i];
            const auto y = transfer (type, shape, x * pre);
            channels[c][i] = y * post * wet + (1.0f - wet) * x;
        }
    }
}

void Waveshaper::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);

    auto* const* channels = buffer.getArrayOfWritePointers();
    // Channels beyond the second are left as they are.
    const auto numChannels = juce::jmin (2, buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();

    switch (getType())
    {
        case Type::off:
            return; // the block passes untouched and the ramps wait
        case Type::hardClip:
            return shapeBlock<Type::hardClip> (channels, numChannels, numSamples);
        case Type::cubic:
            return shapeBlock<Type::cubic> (channels, numChannels, numSamples);
        case Type::arctan:
            return shapeBlock<Type::arctan> (channels, numChannels, numSamples);
        case Type::tanh:
            return shapeBlock<Type::tanh> (channels, numChannels, numSamples);
    }
}
} // namespace lyfx
