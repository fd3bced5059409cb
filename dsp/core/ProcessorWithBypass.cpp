/*
 * Lets the position of a linear ramp pick what each block does. The parameter callback moves the
 * ramp's target under the owner's lock; the block code, holding the same lock, calls the bypassed
 * hook, runs the effect alone, or runs it and blends in a saved copy of the input. A flag set by
 * bypassed blocks makes the next audible one reset the effect first. Until the node is prepared,
 * switch changes jump instead of fading.
 */
#include "dsp/core/ProcessorWithBypass.h"

#include <cmath>

namespace lyfx
{
namespace
{
    constexpr double bypassFadeSeconds = 0.01;
}

ProcessorWithBypass::ProcessorWithBypass (int numIns, int numOuts) : Processor (numIns, numOuts)
{
    auto parameter = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "paramBypass", 1 }, "Bypass", false);
    bypassParam = parameter.get();
    addParameter (parameter.release());
    bypassParam->addListener (this);
}

ProcessorWithBypass::~ProcessorWithBypass()
{
    bypassParam->removeListener (this);
}

void ProcessorWithBypass::useAsBypassParameter (juce::AudioParameterBool& replacement)
{
    const ScopedOwnerLock lock (*this);
    bypassParam->removeListener (this);
    bypassParam = &replacement;
    bypassParam->addListener (this);

    if (! prepared)
        bypassRamp.setCurrentAndTargetValue (bypassTarget());
}

void ProcessorWithBypass::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);

    // The length is in whole samples: 44100 Hz gives 441 steps, while 22050 Hz gives 220.5,
    // floored to 220.
    bypassRamp.reset ((int) std::floor (sampleRate * bypassFadeSeconds));
    bypassRamp.setCurrentAndTargetValue (bypassTarget());

    const auto numChannels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != maximumBlockSize)
        dryBuffer.setSize (numChannels, maximumBlockSize);

    wasBypassed = false;
    prepared = true;
}

void ProcessorWithBypass::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedOwnerLock lock (*this);

    if (! bypassRamp.isSmoothing())
    {
        if (juce::approximatelyEqual (bypassRamp.getCurrentValue(), 1.0f))
        {
            processWhileBypassed (buffer, midi);
            wasBypassed = true;
            return;
        }

        if (wasBypassed)
        {
            resetAfterBypass();
            wasBypassed = false;
        }

        processActive (buffer, midi);
        return;
    }

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    dryBuffer.setSize (juce::jmax (numChannels, dryBuffer.getNumChannels()), numSamples, false, false, true);
    // The input must be saved before `processActive`, which overwrites the buffer in place.
    for (int c = 0; c < numChannels; ++c)
        dryBuffer.copyFrom (c, 0, buffer, c, 0, numSamples);

    if (wasBypassed)
    {
        resetAfterBypass();
        wasBypassed = false;
    }

    processActive (buffer, midi);

    auto* const* processed = buffer.getArrayOfWritePointers();
    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    const auto numFaded = juce::jlimit (0, numChannels, getNumCrossfadedChannels (numChannels));
    for (int i = 0; i < numSamples; ++i)
    {
        // One ramp step serves all faded channels: b = 0.25 gives 0.75 of the effect plus 0.25 of
        // the input. If the ramp ends within the block, b stays at its target.
        const auto b = bypassRamp.getNextValue();
        for (int c = 0; c < numFaded; ++c)
            processed[c][i] = (1.0f - b) * processed[c][i] + b * dry[c][i];
    }
}

void ProcessorWithBypass::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex != bypassParam->getParameterIndex())
        return;

    const ScopedOwnerLock lock (*this);
    const auto target = bypassTarget();

    // The glide starts from the ramp's current value, so flipping the switch in mid-fade causes no
    // jump.
    if (prepared)
        bypassRamp.setTargetValue (target);
    else
        bypassRamp.setCurrentAndTargetValue (target);
}
} // namespace lyfx
