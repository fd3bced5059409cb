/*
 * Scales, mixes or inverts channels in place. The gain and mix nodes share one pattern: parameter
 * callbacks move a linear ramp's target under the owner's lock, and the block code first uses up
 * the ramp sample by sample, then treats the remaining samples with one constant factor. Preparing
 * a node sets the ramp length for the sample rate and then snaps the ramp to the parameters. The
 * two gain nodes can also hand out their steady factors so that a caller need not run them. The
 * phase inverter's block uses neither a ramp nor the lock.
 */
#include "dsp/core/SimpleNodes.h"

#include "dsp/core/BlockOps.h"
#include "dsp/core/Parameters.h"

namespace lyfx
{
namespace
{
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** +24 dB, the top of the default gain range. */
    const float plus24Decibels = std::pow (10.0f, 1.2f);

    /** Moves a ramp towards a new target; a ramp without length jumps. */
    void glideTo (Ramp& ramp, float target) noexcept
    {
        // A ramp already heading for this target keeps its course, so callbacks that leave the
        // target unchanged do not disturb a running glide.
        if (juce::approximatelyEqual (ramp.getTargetValue(), target))
            return;
        ramp.setTargetValue (target);
    }

    /** Sets the 10 ms ramp length for a rate; the ramp jumps to its target. */
    void setRampLength (Ramp& ramp, double sampleRate) noexcept
    {
        // The length is stored as a number of samples, so a change of sample rate needs this call
        // again.
        ramp.reset (sampleRate, simpleNodeRampSeconds);
    }

    /** Multiplies samples [0, end) of the given channels by the ramp while it runs and returns
        the first sample that was not ramped. */
    int applyRamp (Ramp& ramp, float* const* channels, int numChannels, int numSamples) noexcept
    {
        // With 100 steps left and a block of 512 samples, the loop ramps samples 0 to 99 and
        // returns 100. A ramp longer than the block returns `numSamples` and carries on in the
        // next block.
        int i = 0;
        for (; i < numSamples && ramp.isSmoothing(); ++i)
        {
            const auto g = ramp.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] *= g;
        }
        return i;
    }

    /** `juce::AudioBuffer::applyGain` (nothing at 1 or on a cleared buffer, a clear at 0), with
        a multiplication that runs eight samples at a time where it can. */
    void applyGain (juce::AudioBuffer<float>& buffer, int channel, int start, int length, float gain) noexcept
    {
        // This test comes first because `getWritePointer` takes away the buffer's cleared mark.
        if (gain == 1.0f || buffer.hasBeenCleared())
            return;
        auto* samples = buffer.getWritePointer (channel, start);
        if (gain == 0.0f)
            std::fill (samples, samples + length, 0.0f);
        else
            blockops::multiply (samples, gain, length);
    }
} // namespace

//==============================================================================
Gain::Gain (float minGain, float maxGain, float defaultGain, int flags)
    : Processor (1, 1)
{
    // The switch is added ahead of the gain, so with the flag the gain's parameter index is one
    // higher than without it.
    if ((flags & withBypassFlag) != 0)
    {
        auto bypass = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false);
        bypassParam = bypass.get();
        addParameter (bypass.release());
        bypassParam->addListener (this);
    }

    auto gain = makeGainParameter ("gain", "Gain", minGain, maxGain, defaultGain);
    gainParam = gain.get();
    addParameter (gain.release());
    gainParam->addListener (this);

    // The ramp has no length yet, so it starts directly at the value the parameters ask for.
    gainRamp.setCurrentAndTargetValue (gainTarget());
}

// The range is in linear factors, from silence to about 15.85, with unity as the default.
Gain::Gain (bool withBypass)
    : Gain (0.0f, plus24Decibels, 1.0f, withBypass ? withBypassFlag : 0)
{
}

Gain::~Gain()
{
    if (bypassParam != nullptr)
        bypassParam->removeListener (this);
    gainParam->removeListener (this);
}

float Gain::gainTarget() const noexcept
{
    // Bypass is a glide to unity gain rather than a separate signal path. With the gain at 4,
    // switching it on moves the target to 1 and switching it off moves it back to 4; gain changes
    // made in between leave the target at 1.
    if (bypassParam != nullptr && bypassParam->get())
        return 1.0f;
    return gainParam->get();
}

void Gain::prepareToPlay (double newSampleRate, int)
{
    const ScopedOwnerLock lock (*this);
    sampleRate = newSampleRate;
    // Setting the length also jumps to the old target; `reset` then replaces that with the current
    // parameter values. It enters the owner's lock again, which works because the lock is
    // re-entrant.
    setRampLength (gainRamp, sampleRate);
    reset();
}

void Gain::reset()
{
    const ScopedOwnerLock lock (*this);
    gainRamp.setCurrentAndTargetValue (gainTarget());
}

void Gain::parameterValueChanged (int, float)
{
    const ScopedOwnerLock lock (*this);
    // The target depends on both the gain and the switch, so it is worked out afresh whichever
    // parameter changed.
    glideTo (gainRamp, gainTarget());
}

void Gain::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);

    const auto numSamples = buffer.getNumSamples();
    const auto rampedChannels = juce::jmin (2, buffer.getNumChannels());
    const auto start = gainRamp.isSmoothing()
                           ? applyRamp (gainRamp, buffer.getArrayOfWritePointers(), rampedChannels, numSamples)
                           : 0;
    if (start >= numSamples)
        return;

    // The ramp has settled by now, so this returns its target without moving it. If 100 of 512
    // samples were ramped, the constant gain covers the other 412.
    const auto gain = gainRamp.getNextValue();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        applyGain (buffer, ch, start, numSamples - start, gain);
}

bool Gain::takeSteadyChannelGains (float* gains, int numChannels, int) noexcept
{
    float gain;
    // `gains` is written only after a steady gain has been confirmed; on false the caller's array
    // is untouched.
    if (! getSteadyGain (gain))
        return false;
    std::fill (gains, gains + numChannels, gain);
    return true;
}

//==============================================================================
StereoGain::StereoGain()
    : Processor (1, 1)
{
    const char* ids[] = { "gain0", "gain1" };
    const char* names[] = { "Left Gain", "Right Gain" };

    // The index k ties everything together: parameter k drives ramp k, which scales channel k.
    for (int k = 0; k < 2; ++k)
    {
        auto gain = makeGainParameter (ids[k], names[k], 0.0f, plus24Decibels, 1.0f);
        gainParams[k] = gain.get();
        addParameter (gain.release());
        gainParams[k]->addListener (this);
        gainRamps[k].setCurrentAndTargetValue (gainParams[k]->get());
    }
}

StereoGain::~StereoGain()
{
    for (auto* p : gainParams)
        p->removeListener (this);
}

void StereoGain::prepareToPlay (double newSampleRate, int)
{
    const ScopedOwnerLock lock (*this);
    sampleRate = newSampleRate;
    for (auto& ramp : gainRamps)
        setRampLength (ramp, sampleRate);
    reset();
}

void StereoGain::reset()
{
    const ScopedOwnerLock lock (*this);
    for (int k = 0; k < 2; ++k)
        gainRamps[k].setCurrentAndTargetValue (gainParams[k]->get());
}

void StereoGain::parameterValueChanged (int, float)
{
    const ScopedOwnerLock lock (*this);
    // The changed parameter's index is not looked at, so both ramps are offered their targets;
    // `glideTo` leaves the unaffected one alone.
    for (int k = 0; k < 2; ++k)
        glideTo (gainRamps[k], gainParams[k]->get());
}

void StereoGain::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);

    const auto numSamples = buffer.getNumSamples();
    for (int k = 0; k < 2; ++k)
    {
        auto& ramp = gainRamps[k];
        if (k >= buffer.getNumChannels())
        {
            // A ramp without a channel still advances in time: with 100 steps left, a mono block
            // of 64 samples leaves 36.
            ramp.skip (numSamples);
            continue;
        }

        auto* channel = buffer.getWritePointer (k);
        // The address of the single pointer serves as a one-entry channel list, since each channel
        // follows its own ramp.
        const auto start = ramp.isSmoothing() ? applyRamp (ramp, &channel, 1, numSamples) : 0;
        if (start < numSamples)
            applyGain (buffer, k, start, numSamples - start, ramp.getNextValue());
    }
}

bool StereoGain::takeSteadyChannelGains (float* gains, int numChannels, int) noexcept
{
    const ScopedOwnerLock lock (*this);
    // One gliding side is enough to refuse, because the factors must hold for the whole node.
    if (gainRamps[0].isSmoothing() || gainRamps[1].isSmoothing())
        return false;
    // Channels after the first two get 1, matching `processBlock`, which does not touch them.
    // Gains of 0.5 and 2 over four channels give 0.5, 2, 1, 1.
    for (int k = 0; k < numChannels; ++k)
        gains[k] = k < 2 ? gainRamps[k].getTargetValue() : 1.0f;
    return true;
}

//==============================================================================
DryWetMixer::DryWetMixer()
    : Processor (2, 1)
{
    // The value runs from 0 to 1 and starts fully wet; only the text is in percent, so 0.25 is
    // written from 25.
    auto mix = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramWetMix", 1 }, "Wet mix", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("%")
            .withStringFromValueFunction ([] (float v, int) { return oneDecimalText (v * 100.0f); })
            .withValueFromStringFunction ([] (const juce::String& text) { return percentFromText (text); }));
    wetMixParam = mix.get();
    addParameter (mix.release());
    wetMixParam->addListener (this);
    mixRamp.setCurrentAndTargetValue (wetMixParam->get());
}

DryWetMixer::~DryWetMixer()
{
    wetMixParam->removeListener (this);
}

void DryWetMixer::prepareToPlay (double newSampleRate, int)
{
    const ScopedOwnerLock lock (*this);
    sampleRate = newSampleRate;
    setRampLength (mixRamp, sampleRate);
    reset();
}

void DryWetMixer::reset()
{
    const ScopedOwnerLock lock (*this);
    mixRamp.setCurrentAndTargetValue (wetMixParam->get());
}

void DryWetMixer::parameterValueChanged (int, float)
{
    const ScopedOwnerLock lock (*this);
    glideTo (mixRamp, wetMixParam->get());
}

void DryWetMixer::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto outputs = juce::jmin (2, numChannels);
    // Bus 1 (the wet signal) occupies channels 2 and 3; a block without them carries no wet signal.
    const auto hasWet = numChannels >= 4;

    int i = 0;
    if (mixRamp.isSmoothing())
    {
        for (; i < numSamples && mixRamp.isSmoothing(); ++i)
        {
            // Both outputs share one ramp step per sample, and output ch is paired with wet
            // channel ch + 2. With w = 0.25 the result is 0.75 of the dry sample plus 0.25 of the
            // wet one.
            const auto w = mixRamp.getNextValue();
            for (int ch = 0; ch < outputs; ++ch)
            {
                auto* out = buffer.getWritePointer (ch);
                const auto wet = hasWet ? buffer.getSample (ch + 2, i) : 0.0f;
                out[i] = (1.0f - w) * out[i] + w * wet;
            }
        }
    }

    if (i >= numSamples)
        return;

    const auto w = mixRamp.getNextValue();
    const auto rest = numSamples - i;
    // (1 - w) x + w y in one pass, as scaling the dry channel (nothing at 1, a clear at 0) and
    // then adding the scaled wet one (nothing at a wet gain of 0) give it.
    if (buffer.hasBeenCleared() || (hasWet && w == 0.0f))
        return;
    // Only the first two channels are written; the wet channels are just read. Without a wet
    // signal the dry one is still scaled by 1 - w, so a full wet mix gives silence.
    for (int ch = 0; ch < outputs; ++ch)
    {
        if (hasWet)
            blockops::addScaled (buffer.getWritePointer (ch, i), 1.0f - w, buffer.getReadPointer (ch + 2, i), w, rest);
        else
            buffer.applyGain (ch, i, rest, 1.0f - w);
    }
}

//==============================================================================
void PhaseInverter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Covers all channels and samples; a factor of -1 flips the sign without rounding, so no level
    // is lost.
    buffer.applyGain (-1.0f);
}
} // namespace lyfx
