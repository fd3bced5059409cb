/*
 * Designs IIR cascades from the filter's parameters and runs stereo audio through them. A
 * parameter change enters at parameterValueChanged, which either moves the bypass ramp, sets the
 * fade time, or ends in updateCoefficients, where a new cascade is pushed onto the crossfade
 * stack. Audio leaves through processBlock or, frame by frame, through a FrameProcessor; both read
 * the same stack and advance the same bypass ramp, so both hold the processor's lock. The
 * constructor must create the parameters before anything else reads them, and prepareToPlay then
 * redesigns for the real sample rate.
 */
#include "dsp/effects/IIRFilter.h"

#include "dsp/core/Parameters.h"

#include <cmath>

namespace lyfx
{
namespace
{
    constexpr double bypassFadeSeconds = 0.05;

    // Type ids are positions in getTypeNames, so these three tests must change with that list. Ids
    // 1 to 4 are the pass filters; of those, the Butterworth pair 3 and 4 takes a slope but no Q.
    bool usesSlope (int type) { return type >= 1 && type <= 4; }
    bool usesQ (int type) { return type == 0 || type == 1 || type == 2 || type == 5 || type == 6; }
    bool usesGain (int type) { return type == 0 || type == 5 || type == 6; }

    template <typename Predicate>
    bool anyType (const juce::Array<int>& types, Predicate predicate)
    {
        return std::any_of (types.begin(), types.end(), predicate);
    }
} // namespace

const juce::StringArray& IIRFilter::getTypeNames()
{
    static const juce::StringArray names { "Peak", "Low Pass", "High Pass", "Low Pass Butterworth",
                                           "High Pass Butterworth", "Low Shelf", "High Shelf" };
    return names;
}

IIRFilter::IIRFilter() : IIRFilter (juce::Array<int> { 0, 1, 2, 3, 4, 5, 6 }) {}

IIRFilter::IIRFilter (int type) : IIRFilter (juce::Array<int> { type }) {}

IIRFilter::IIRFilter (const juce::Array<int>& types) : Processor (1, 1), allowedTypes (types)
{
    // Matches the bypass parameter's default of off. A ramp resting at 0 would count as fully
    // bypassed in parameterValueChanged.
    bypassRamp.setCurrentAndTargetValue (1.0f);
    createParameters();
    updateParameterFlags();
    updateCoefficients();
}

IIRFilter::~IIRFilter()
{
    // A pending update would otherwise call handleAsyncUpdate on a destroyed filter.
    cancelPendingUpdate();
    for (auto* parameter : getParameters())
        parameter->removeListener (this);
}

void IIRFilter::createParameters()
{
    auto add = [this] (auto parameter)
    {
        // The pointer is taken before release() empties the unique_ptr. addParameter takes
        // ownership, so the member pointers must not be deleted.
        auto* raw = parameter.get();
        addParameter (parameter.release());
        return raw;
    };

    bypassParameter = add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));

    // With a single type there is nothing to choose: typeParameter stays null and getCurrentType
    // falls back to the first entry.
    if (allowedTypes.size() >= 2)
    {
        juce::StringArray names;
        for (auto type : allowedTypes)
            names.add (getTypeNames()[type]);
        // The choice index is a position in allowedTypes, not a type id: for the list { 5, 6 },
        // index 1 means type 6.
        typeParameter = add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "type", 1 }, "Type", names, 0));
    }

    cutoffParameter = add (makeFrequencyParameter ("cutoff", "Cutoff", 20.0f, 20000.0f, 1000.0f));

    if (anyType (allowedTypes, usesSlope))
        slopeParameter = add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "slope", 1 }, "Slope", juce::NormalisableRange<float> (6.0f, 60.0f, 6.0f), 12.0f,
            juce::AudioParameterFloatAttributes().withLabel ("dB/oct")));

    if (anyType (allowedTypes, usesQ))
        qParameter = add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "q", 1 }, "Q", rangeWithCentre (0.1f, 1.0f, 10.0f), 1.0f,
            juce::AudioParameterFloatAttributes().withStringFromValueFunction (threeDecimalText)));

    if (anyType (allowedTypes, usesGain))
        gainParameter = add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "gain", 1 }, "Gain", juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
            juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (decibelText)));

    crossFadeTimeParameter = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "crossFadeTime", 1 }, "Cross Fade Time", rangeWithCentre (1.0f / 44100.0f, 0.1f, 0.5f), 0.05f,
        juce::AudioParameterFloatAttributes().withLabel ("seconds").withStringFromValueFunction (threeDecimalText)));

    for (auto* parameter : getParameters())
        parameter->addListener (this);
}

IIRFilterType IIRFilter::getCurrentType() const
{
    const auto index = typeParameter != nullptr ? typeParameter->getIndex() : 0;
    // juce::Array returns 0 for an index out of range, so an empty list behaves as a peak filter.
    // Ids outside the table are clamped, for example 9 to 6.
    return (IIRFilterType) juce::jlimit (0, 6, allowedTypes[index]);
}

void IIRFilter::updateCoefficients()
{
    // prepareToPlay and parameterValueChanged already hold this lock when they call here, so it
    // has to be re-entrant.
    const ScopedOwnerLock lock (*this);

    IIRDesign settings;
    settings.type = getCurrentType();
    settings.sampleRate = sampleRate;
    settings.cutoff = cutoffParameter->get();
    // The fallbacks for absent parameters equal those parameters' own defaults: 12 dB/oct, Q 1 and
    // 0 dB.
    settings.slope = slopeParameter != nullptr ? slopeParameter->get() : 12.0f;
    settings.q = qParameter != nullptr ? qParameter->get() : 1.0f;
    settings.gainDecibels = gainParameter != nullptr ? gainParameter->get() : 0.0f;

    stack.push (IIRCascade::design (settings));
    // This only posts a message; listeners run later on the message thread, outside the lock.
    sendChangeMessage();
}

void IIRFilter::updateParameterFlags()
{
    // A single-type filter was created with just the parameters it uses, so none needs disabling.
    if (typeParameter == nullptr)
        return;

    const auto type = (int) getCurrentType();
    setParameterEnabled (cutoffParameter->getParameterIndex(), true);
    if (slopeParameter != nullptr)
        setParameterEnabled (slopeParameter->getParameterIndex(), usesSlope (type));
    if (qParameter != nullptr)
        setParameterEnabled (qParameter->getParameterIndex(), usesQ (type));
    if (gainParameter != nullptr)
        setParameterEnabled (gainParameter->getParameterIndex(), usesGain (type));
}

void IIRFilter::handleAsyncUpdate()
{
    updateParameterFlags();
}

void IIRFilter::snapBypassRamp()
{
    // At 48000 Hz the fade takes 2400 samples. Until a length has been set here, a new target is
    // reached at once, without a fade.
    bypassRamp.reset ((int) std::floor (sampleRate * bypassFadeSeconds));
    bypassRamp.setCurrentAndTargetValue (bypassRampTarget());
}

void IIRFilter::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    // Stored first because both the design and the length of the bypass fade are computed from it.
    sampleRate = newSampleRate;
    updateCoefficients();
    spec = { newSampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), 2 };
    stack.prepare (spec);
    dryCopy.setSize (2, maximumBlockSize);
    snapBypassRamp();
}

void IIRFilter::reset()
{
    const ScopedOwnerLock lock (*this);
    stack.reset();
    snapBypassRamp();
    dryCopy.clear();
}

void IIRFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    const auto numSamples = buffer.getNumSamples();
    const auto ramping = bypassRamp.isSmoothing();

    if (ramping)
    {
        // The last argument reuses the memory reserved in prepareToPlay, so only a block larger
        // than announced allocates.
        dryCopy.setSize (2, numSamples, false, false, true);
        for (int c = 0; c < 2; ++c)
            dryCopy.copyFrom (c, 0, buffer, c, 0, numSamples);
    }

    // While fading out, bypass is already on but the filtered signal is still needed for the mix.
    if (ramping || ! bypassParameter->get())
    {
        const float* input[2] = { buffer.getReadPointer (0), buffer.getReadPointer (1) };
        float* output[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
        // A filter that is not fading between versions runs its cascade's quick loop. Inside the
        // owner's block its lock stands for the stack's: every other access holds it too.
        CrossfadeStack<IIRCascade>::ScopedFrames frames (stack, isInsideOwnersBlock());
        if (auto* sole = frames.soleVersion())
            sole->processLoose (input, output, numSamples);
        else
            frames.process (input, output, numSamples);
    }

    if (ramping)
    {
        float* output[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
        for (int i = 0; i < numSamples; ++i)
        {
            // Drawn once per frame and shared by both channels; drawing it per channel would halve
            // the fade time. With w = 0.25 the output is a quarter filtered and three quarters
            // dry. If the fade ends inside the block, w stays at its target for the rest.
            const auto w = bypassRamp.getNextValue();
            for (int c = 0; c < 2; ++c)
                output[c][i] = w * output[c][i] + (1.0f - w) * dryCopy.getSample (c, i);
        }
    }
}

void IIRFilter::processStereoSample (float& left, float& right)
{
    // The temporary takes the locks and repeats the bypass checks on every call, so longer runs
    // should keep one FrameProcessor.
    FrameProcessor (*this).processStereoSample (left, right);
}

IIRFilter::FrameProcessor::FrameProcessor (IIRFilter& filterToUse)
    : filter (filterToUse), ownerLock (filterToUse)
{
    // The switch and the fade are read once for the run: a change waits for the processor lock,
    // which the run holds. A run that only passes its frames never reaches the cascades, so it
    // leaves the stack's lock alone.
    const auto ramping = filter.bypassRamp.isSmoothing();
    passThrough = ! ramping && filter.bypassParameter->get();
    if (passThrough)
        return;
    frames.emplace (filter.stack, filter.isInsideOwnersBlock());
    // During a bypass fade this stays null even with one cascade, because the steady path returns
    // without mixing in the dry signal.
    if (! ramping)
        steadyCascade = frames->soleVersion();
}

void IIRFilter::parameterValueChanged (int parameterIndex, float)
{
    const ScopedOwnerLock lock (*this);
    auto* parameter = getParameters()[parameterIndex];

    if (parameter == bypassParameter)
    {
        const auto target = bypassRampTarget();
        if (! bypassRamp.isSmoothing() && juce::approximatelyEqual (bypassRamp.getCurrentValue(), target))
            return;

        // Filter states froze while the filter was fully out; a filter that is switched back
        // on mid-fade still holds live states and keeps them, so the fade stays smooth.
        const auto fullyBypassed = ! bypassRamp.isSmoothing() && juce::approximatelyEqual (bypassRamp.getCurrentValue(), 0.0f);
        // fullyBypassed must be read before this call, which starts the ramp and would make the
        // test fail.
        bypassRamp.setTargetValue (target);
        if (target > 0.5f && fullyBypassed)
            stack.reset();
        return;
    }

    if (parameter == crossFadeTimeParameter)
    {
        stack.setCrossfadeTime (crossFadeTimeParameter->get());
        return;
    }

    // A bad index yields a null parameter, which would otherwise match the null typeParameter of a
    // single-type filter.
    if (parameter != nullptr && parameter == typeParameter)
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        // Flags are updated on the message thread; without a message manager nothing would deliver
        // the deferred call, so it is made directly.
        if (messageManager == nullptr || messageManager->isThisTheMessageThread())
            updateParameterFlags();
        else
            triggerAsyncUpdate();
    }

    updateCoefficients();
}

IIRCascade IIRFilter::getCurrentCascade() const
{
    const ScopedOwnerLock lock (*this);
    // The owner's lock comes before the stack's, as in FrameProcessor; the reverse order could
    // deadlock.
    const juce::ScopedLock sl (stack.getLock());
    if (const auto* newest = stack.getNewest())
        return *newest;
    return {};
}

double IIRFilter::getMagnitudeForFrequency (double frequency) const
{
    // Works on a copy after the locks are released. During a fade it describes the newest design,
    // not the audible mix. For many frequencies, fetch the cascade once.
    return getCurrentCascade().getMagnitudeForFrequency (frequency);
}
} // namespace lyfx
