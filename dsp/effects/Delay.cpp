#include "dsp/effects/Delay.h"

#include "dsp/core/Parameters.h"
#include "dsp/effects/FastMath.h"

#include <cmath>

namespace lyfx
{
namespace
{
    constexpr int longestStretch = 64;

   #if HALVANE_IIR_SSE2
    /** The steady echo a stretch at a time (see `Delay::processActive`); `looseFilters` runs
        the feedback filters with `IIRSection::looseFrameStep`. */
    template <bool looseFilters>
    HALVANE_IIR_INLINE void runStretches (EchoBuffer& ring, const LagrangeRing::Tap& read, IIRCascade* highPass, IIRCascade* lowPass,
                                          float fb, float p, float gainRight, float* left, float* right, int numSamples, int stretch) noexcept
    {
        const auto sectionsOf = [] (const IIRCascade* cascade) { return cascade != nullptr ? cascade->getNumSections() : 0; };
        const auto passing = sectionsOf (highPass) + sectionsOf (lowPass) == 0;
        for (int start = 0; start < numSamples; start += stretch)
        {
            const auto length = juce::jmin (stretch, numSamples - start);
            float echoes[2][longestStretch], feedbackIn[2][longestStretch], written[2][longestStretch];
            for (int c = 0; c < 2; ++c)
            {
                // Where the filters run loose the processor has AVX2: a whole tap's copy goes
                // eight samples a step.
                if (looseFilters && read.whole)
                    ring.readWholeRunWide (c, read, echoes[c], length);
                else
                    ring.readRun (c, read, echoes[c], length);
            }

            auto* inL = left + start;
            auto* inR = right + start;
            for (int i = 0; i < length; ++i)
            {
                const auto dL = echoes[0][i], dR = echoes[1][i];
                feedbackIn[0][i] = fb * p * ((inL[i] + inR[i]) * 0.5f + dR) + fb * (1.0f - p) * (inL[i] + dL);
                feedbackIn[1][i] = fb * (1.0f - p) * (inR[i] + dR) + p * dL;
            }
            if (passing)
            {
                // No filter sections: the frames pass as they are (the same floats, in a loop
                // the compiler runs several samples a step), written from where they lie.
                for (int i = 0; i < length; ++i)
                    feedbackIn[1][i] = (1.0f - p) * feedbackIn[1][i] + p * feedbackIn[1][i];
            }
            else
            {
                IIRCascade::withRunner<looseFilters> (highPass, lowPass, [&] (auto& filters) HALVANE_IIR_LAMBDA_INLINE
                {
                    for (int i = 0; i < length; ++i)
                    {
                        const auto wR = feedbackIn[1][i];
                        const auto filtered = filters.run (_mm_unpacklo_ps (_mm_set_ss (feedbackIn[0][i]), _mm_set_ss (wR)));
                        written[0][i] = _mm_cvtss_f32 (filtered);
                        written[1][i] = (1.0f - p) * _mm_cvtss_f32 (_mm_shuffle_ps (filtered, filtered, _MM_SHUFFLE (1, 1, 1, 1))) + p * wR;
                    }
                });
            }
            for (int i = 0; i < length; ++i)
            {
                inL[i] = echoes[0][i];
                inR[i] = gainRight * echoes[1][i];
            }

            for (int c = 0; c < 2; ++c)
            {
                ring.advance (c, length);
                ring.pushSamples (c, passing ? feedbackIn[c] : written[c], length);
            }
        }
    }

    void runStretchesBaseline (EchoBuffer& ring, const LagrangeRing::Tap& read, IIRCascade* highPass, IIRCascade* lowPass, float fb,
                               float p, float gainRight, float* left, float* right, int numSamples, int stretch) noexcept
    {
        runStretches<false> (ring, read, highPass, lowPass, fb, p, gainRight, left, right, numSamples, stretch);
    }

    /** The same with fused multiply-adds and the feedback filters' loose steps (where the
        processor has AVX2 and FMA): the filters' recursion, which sets the speed, waits for
        two fused steps a sample. The floats differ from the SSE2 form's by rounding, and by
        filter states under 1e-8 kept to the stretch's end. Flattened, so the ring's eight-wide
        writes are inlined too. */
    __attribute__ ((target ("avx2,fma"), optimize ("fp-contract=fast"), flatten)) void runStretchesFused (
        EchoBuffer& ring, const LagrangeRing::Tap& read, IIRCascade* highPass, IIRCascade* lowPass, float fb, float p, float gainRight,
        float* left, float* right, int numSamples, int stretch) noexcept
    {
        runStretches<true> (ring, read, highPass, lowPass, fb, p, gainRight, left, right, numSamples, stretch);
    }
   #endif
} // namespace

Delay::Delay() : ProcessorWithBypass (1, 1)
{
    hpf.setName ("hpf");
    lpf.setName ("lpf");

    time.addTo (*this, "Delay Time");

    auto feedbackAmount = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "feedback", 1 }, "Feedback", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (threeDecimalText));
    feedbackParameter = feedbackAmount.get();
    addParameter (feedbackAmount.release());

    auto pingPongSwitch = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "pingPong", 1 }, "Ping Pong", false);
    pingPongParameter = pingPongSwitch.get();
    addParameter (pingPongSwitch.release());

    auto rightChannelGain = makeGainParameter ("rightGain", "Right channel gain adjustment",
                                               std::pow (10.0f, -0.6f), std::pow (10.0f, 0.6f), 1.0f);
    rightGainParameter = rightChannelGain.get();
    addParameter (rightChannelGain.release());

    for (auto* parameter : { (juce::AudioProcessorParameter*) feedbackParameter,
                             (juce::AudioProcessorParameter*) pingPongParameter,
                             (juce::AudioProcessorParameter*) rightGainParameter })
        parameter->addListener (this);

    feedback.setCurrentAndTargetValue (feedbackParameter->get());
    rightGain.setCurrentAndTargetValue (rightGainParameter->get());
    pingPong.setCurrentAndTargetValue (pingPongParameter->get() ? 1.0f : 0.0f);
    delayBuffer.prepare ({ 44100.0, 1, 2 }); // a few samples until the first prepare
}

Delay::~Delay()
{
    feedbackParameter->removeListener (this);
    pingPongParameter->removeListener (this);
    rightGainParameter->removeListener (this);
}

void Delay::setName (const juce::String& newName)
{
    ProcessorWithBypass::setName (newName);
    hpf.setName (newName + ".hpf");
    lpf.setName (newName + ".lpf");
}

void Delay::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    // The filters directly: `getChildren` builds a list, which the audio thread must not.
    hpf.setPositionInfo (info);
    lpf.setPositionInfo (info);
    const ScopedOwnerLock lock (*this);
    storeHostTempo (info, tempo);
}

double Delay::getTempo() const
{
    const ScopedOwnerLock lock (*this);
    return tempo;
}

void Delay::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const ScopedOwnerLock lock (*this);
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    sampleRate = newSampleRate;
    feedback.reset ((int) std::floor (newSampleRate * 0.01));
    rightGain.reset ((int) std::floor (newSampleRate * 0.01));
    pingPong.reset ((int) std::floor (newSampleRate * 0.1));

    prepareEchoBuffer (delayBuffer, newSampleRate, maximumBlockSize);
    hpf.prepareToPlay (newSampleRate, maximumBlockSize);
    lpf.prepareToPlay (newSampleRate, maximumBlockSize);
    stack.prepare ({ newSampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), 2 });

    reset();
}

void Delay::reset()
{
    const ScopedOwnerLock lock (*this);
    delayBuffer.reset();
    hpf.reset();
    lpf.reset();
    feedback.setCurrentAndTargetValue (feedbackParameter->get());
    rightGain.setCurrentAndTargetValue (rightGainParameter->get());
    pingPong.setCurrentAndTargetValue (pingPongParameter->get() ? 1.0f : 0.0f);
    stack.reset();
}

void Delay::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);
    const ScopedOwnerLock lock (*this);

    if (parameterIndex == feedbackParameter->getParameterIndex())
        feedback.setTargetValue (feedbackParameter->get());
    else if (parameterIndex == rightGainParameter->getParameterIndex())
        rightGain.setTargetValue (rightGainParameter->get());
    else if (parameterIndex == pingPongParameter->getParameterIndex())
        pingPong.setTargetValue (static_cast<const juce::AudioProcessorParameter&> (*pingPongParameter).getValue() >= 0.5f ? 1.0f : 0.0f);
}

float Delay::delaySamplesAt (double& currentTempo) const
{
    const auto samples = (float) (sampleRate * time.getSeconds (currentTempo));
    const auto longest = (float) (getEchoBufferSize (delayBuffer) - 3);
    return samples >= 1.0f ? juce::jmin (samples, longest) : 1.0f; // also turns a NaN into 1
}

float Delay::getDelaySamples() const
{
    const ScopedOwnerLock lock (*this);
    auto currentTempo = tempo;
    return delaySamplesAt (currentTempo);
}

void Delay::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    jassert (buffer.getNumChannels() >= 2);

    // The stack's lock is taken once for the block: the tap check and the frames run inside it.
    // Inside the owner's block its lock does instead: every other access holds that lock too.
    CrossfadeStack<Tap>::ScopedFrames taps (stack, isInsideOwnersBlock());
    const auto delaySamples = delaySamplesAt (tempo);
    const auto* newest = taps.newest();
    if (newest == nullptr || ! juce::approximatelyEqual (newest->delaySamples, delaySamples))
    {
        Tap tap;
        tap.owner = this;
        tap.delaySamples = delaySamples;
        tap.read = delayBuffer.tapFor (delaySamples);
        stack.push (tap);
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    IIRFilter::FrameProcessor highPass (hpf), lowPass (lpf);
    const auto* steadyTap = taps.soleVersion();

   #if HALVANE_IIR_SSE2
    // Nothing fades: one tap, steady filters and settings, so the loop runs without any of the
    // fade bookkeeping (the same arithmetic as below).
    if (steadyTap != nullptr && highPass.isSteady() && lowPass.isSteady() && ! feedback.isSmoothing()
        && ! pingPong.isSmoothing() && ! rightGain.isSmoothing())
    {
        const auto fb = feedback.getTargetValue(), p = pingPong.getTargetValue(), gainRight = rightGain.getTargetValue();
        const auto& read = steadyTap->read;

        // While the tap's nearest point lies at least a stretch back, the stretch's reads never
        // reach the samples it writes: its echoes are read first, four at a time, then the
        // feedback runs through the filters, then the stretch is written.
        const auto stretch = juce::jmin (longestStretch, read.offset);
        if (stretch >= 4)
        {
            (fastmath::useFusedMultiplyAdd() ? runStretchesFused : runStretchesBaseline) (delayBuffer, read, highPass.getSteadyCascade(),
                                                                            lowPass.getSteadyCascade(), fb, p, gainRight, left, right,
                                                                            buffer.getNumSamples(), stretch);
            return;
        }

        IIRCascade::StereoRunner highPassRunner (highPass.getSteadyCascade()), lowPassRunner (lowPass.getSteadyCascade());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto inL = left[i], inR = right[i];
            const auto dL = delayBuffer.read (0, read), dR = delayBuffer.read (1, read);
            delayBuffer.advance (0);
            delayBuffer.advance (1);

            const auto wL = fb * p * ((inL + inR) * 0.5f + dR) + fb * (1.0f - p) * (inL + dL);
            const auto wR = fb * (1.0f - p) * (inR + dR) + p * dL;

            const auto filtered = lowPassRunner.run (highPassRunner.run (_mm_unpacklo_ps (_mm_set_ss (wL), _mm_set_ss (wR))));
            const auto fR = _mm_cvtss_f32 (_mm_shuffle_ps (filtered, filtered, _MM_SHUFFLE (1, 1, 1, 1)));
            delayBuffer.pushSample (0, _mm_cvtss_f32 (filtered));
            delayBuffer.pushSample (1, (1.0f - p) * fR + p * wR);

            left[i] = dL;
            right[i] = gainRight * dR;
        }
        return;
    }
   #endif

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto inL = left[i], inR = right[i];

        float dL = 0.0f, dR = 0.0f;
        if (steadyTap != nullptr)
            steadyTap->processSample (dL, dR);
        else
            taps.processSample (dL, dR);
        delayBuffer.advance (0);
        delayBuffer.advance (1);

        const auto fb = feedback.getNextValue();
        const auto p = pingPong.getNextValue();

        const auto wL = fb * p * ((inL + inR) * 0.5f + dR) + fb * (1.0f - p) * (inL + dL);
        const auto wR = fb * (1.0f - p) * (inR + dR) + p * dL;

        auto fL = wL, fR = wR;
        highPass.processStereoSample (fL, fR);
        lowPass.processStereoSample (fL, fR);

        delayBuffer.pushSample (0, fL);
        delayBuffer.pushSample (1, (1.0f - p) * fR + p * wR);

        left[i] = dL;
        right[i] = rightGain.getNextValue() * dR;
    }
}
} // namespace lyfx
