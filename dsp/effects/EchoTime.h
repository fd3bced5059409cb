#pragma once

#include "dsp/core/Processor.h"
#include "dsp/effects/LagrangeRing.h"

namespace lyfx
{
/** The interpolating stereo buffer behind the delay effect and the reverser. */
using EchoBuffer = LagrangeRing;

/** Seconds of audio an echo buffer holds. */
constexpr double echoBufferSeconds = 25.0;

/** Allocates and clears an echo buffer of 25 s for two channels at the given rate. */
void prepareEchoBuffer (EchoBuffer& buffer, double sampleRate, int maximumBlockSize);

/** The number of samples an echo buffer holds (its longest delay plus one). */
inline int getEchoBufferSize (const EchoBuffer& buffer) { return buffer.getMaximumDelayInSamples() + 1; }

/** Seconds of a time given in sixteenth notes of a quarter-note beat at a tempo. */
inline float sixteenthsToSeconds (float sixteenths, float beatsPerMinute)
{
    return 4.0f * (sixteenths * 0.0625f * 60.0f) / beatsPerMinute;
}

/** Stores the host's tempo when the position carries a usable one (finite and above 0). */
void storeHostTempo (const juce::AudioPlayHead::PositionInfo& position, double& tempo);

/** The four parameters that set an echo time: note length in sixteenths, a custom tempo,
    milliseconds, and the mode that chooses between host tempo, custom tempo and milliseconds. */
class EchoTimeParameters
{
public:
    /** How the time is set, in choice order. */
    enum Mode
    {
        hostSync = 0,
        customTempo = 1,
        milliseconds = 2
    };

    /** Adds "delayTime", "delayTimeBPM", "delayTimeMS" and "delayTimeMode" to the processor,
        named after `namePrefix` ("Delay Time", "Delay Time Custom BPM", ...). */
    void addTo (Processor& processor, const juce::String& namePrefix);

    /** The time in seconds for the current mode. The custom-tempo mode replaces `tempo` with
        the custom tempo; the host-sync mode counts note values at `tempo`. */
    float getSeconds (double& tempo) const;

    juce::AudioParameterFloat* delayTime = nullptr;    // sixteenths
    juce::AudioParameterFloat* delayTimeBPM = nullptr; // custom tempo
    juce::AudioParameterFloat* delayTimeMS = nullptr;  // milliseconds
    juce::AudioParameterChoice* delayTimeMode = nullptr;
};
} // namespace lyfx
