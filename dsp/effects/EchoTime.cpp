/*
 * Turns the echo-time parameters into seconds, from a note length at the host's or a custom tempo
 * or straight from milliseconds, and sizes the buffer behind the echo. The tempo lives with the
 * caller: storeHostTempo updates it and getSeconds reads or replaces it. addTo must run before
 * getSeconds, which uses the pointers it sets.
 */
#include "dsp/effects/EchoTime.h"

#include "dsp/core/Parameters.h"

#include <cmath>

namespace lyfx
{
void prepareEchoBuffer (EchoBuffer& buffer, double sampleRate, int maximumBlockSize)
{
    // The product is 25 s, written apart from echoBufferSeconds, so the two must change together.
    // At 48000 Hz it gives 1200000 samples.
    const auto maximumDelay = (int) std::ceil (sampleRate * 10.0 * 2.5);
    buffer.setMaximumDelayInSamples (maximumDelay);
    buffer.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 });
}

void storeHostTempo (const juce::AudioPlayHead::PositionInfo& position, double& tempo)
{
    // Without a usable value the last tempo stays, so getSeconds never divides by a zero taken
    // from the host.
    if (const auto bpm = position.getBpm())
        if (std::isfinite (*bpm) && *bpm > 0.0)
            tempo = *bpm;
}

void EchoTimeParameters::addTo (Processor& processor, const juce::String& namePrefix)
{
    const auto threeDecimals = [] (const juce::String& label)
    {
        return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (threeDecimalText);
    };

    auto add = [&processor] (auto parameter)
    {
        auto* raw = parameter.get();
        processor.addParameter (parameter.release());
        return raw;
    };

    // The defaults agree across modes: 4 sixteenths at 120 BPM last 0.5 s, the same as 500 ms.
    delayTime = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "delayTime", 1 }, namePrefix, juce::NormalisableRange<float> (0.0f, 32.0f), 4.0f,
        threeDecimals ("/16 note")));
    delayTimeBPM = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "delayTimeBPM", 1 }, namePrefix + " Custom BPM", juce::NormalisableRange<float> (10.0f, 500.0f),
        120.0f, threeDecimals ("BPM")));
    delayTimeMS = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "delayTimeMS", 1 }, namePrefix + " (ms)", juce::NormalisableRange<float> (0.0f, 10000.0f), 500.0f,
        threeDecimals ("ms")));
    delayTimeMode = add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "delayTimeMode", 1 }, namePrefix + " Mode", juce::StringArray { "Host Sync", "Custom BPM", "ms" }, 0));
}

float EchoTimeParameters::getSeconds (double& tempo) const
{
    switch (delayTimeMode->getIndex())
    {
        case customTempo:
            // The caller's tempo is overwritten, so a later switch to host sync counts at this
            // tempo until storeHostTempo stores another.
            tempo = delayTimeBPM->get();
            return sixteenthsToSeconds (delayTime->get(), (float) tempo);

        case milliseconds:
            return delayTimeMS->get() / 1000.0f;

        default:
            return sixteenthsToSeconds (delayTime->get(), (float) tempo);
    }
}
} // namespace lyfx
