/*
 * Adapts lyfx::AlgorithmicReverb to the ReverbUnderTest interface so that the benchmark can run it
 * without the plug-in. An owner object supplies the lock and the parameters that the reverb
 * expects from its surroundings. A successful prepare comes first, as it parses the description
 * and loads it into the reverb. After that, process, automateDecay and reload work on the same
 * instance, and the reload measurement calls them from three threads at once.
 */
#include "ReverbUnderTest.h"

#include "reverb/modules/AlgorithmicReverb.h"

namespace reverb_bench
{
namespace
{
/** Supplies the reverb's lock and the reverb module's five mappable parameters at their
    defaults (a decay of 4 s), so every description finds the sources it maps from. */
class BenchOwner : public lyfx::ProcessorOwner, public lyfx::ParamMapperSourceSet
{
public:
    BenchOwner()
    {
        auto add = [this] (const char* id, juce::NormalisableRange<float> range, float defaultValue)
        {
            // The array owns the parameter, so the returned pointer stays valid as long as this
            // object.
            auto* parameter = parameters.add (new juce::AudioParameterFloat (juce::ParameterID { id, 1 }, id, range, defaultValue));
            addSource (*parameter);
            return parameter;
        };

        decay = add ("reverbDecayTime", juce::NormalisableRange<float> (0.2f, 75.0f, 0.0f, 0.3074990f), 4.0f);
        add ("reverbDepth", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f);
        add ("reverbPreDelay", juce::NormalisableRange<float> (0.0f, 500.0f, 0.0f, 0.4433586f), 20.0f);
        add ("reverbMod", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f);
        add ("reverbColor", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f);
    }

    juce::CriticalSection& getProcessorLock() noexcept override { return lock; }
    lyfx::ParamMapperSourceSet* getMapperSourceSet() noexcept override { return this; }

    juce::AudioParameterFloat* decay = nullptr;

private:
    juce::CriticalSection lock;
    juce::OwnedArray<juce::AudioParameterFloat> parameters;
};

class AlgorithmicReverbUnderTest : public ReverbUnderTest
{
public:
    explicit AlgorithmicReverbUnderTest (const juce::File& file) : description (file) {}

    // Detaches the reverb while the owner still exists.
    ~AlgorithmicReverbUnderTest() override { reverb.setOwner (nullptr, true); }

    juce::String getName() const override { return description.getFileNameWithoutExtension(); }

    bool prepare (double sampleRate, int blockSize) override
    {
        // A missing or malformed file ends here, before the reverb is touched, and leaves xml null
        // so that reload refuses too.
        xml = juce::parseXML (description);
        if (xml == nullptr)
            return false;

        reverb.setOwner (&owner, true);
        reverb.prepareToPlay (sampleRate, blockSize);
        reverb.loadConfig (*xml);
        buffer.setSize (2, blockSize);
        return true;
    }

    bool reload() override
    {
        if (xml == nullptr)
            return false;
        // Reuses the tree parsed in prepare, so file access and parsing stay out of the measured
        // load time.
        reverb.loadConfig (*xml);
        return true;
    }

    // Alternates by parity, so each block brings a real change. The values are normalised: 0.2 +
    // 74.8 * 0.40^(1 / 0.3075) gives about 4 s.
    void automateDecay (int block) override
    {
        // 4 s and about 4.3 s.
        owner.decay->setValueNotifyingHost (block % 2 == 0 ? 0.40f : 0.41f);
    }

    void process (float* left, float* right, int numSamples) override
    {
        float* channels[] = { left, right };
        // Wraps the caller's channels without copying, so the output replaces the input in place.
        juce::AudioBuffer<float> block (channels, 2, numSamples);
        reverb.processBlock (block, midi);
    }

private:
    const juce::File description;
    std::unique_ptr<juce::XmlElement> xml;
    BenchOwner owner;
    lyfx::AlgorithmicReverb reverb;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

// Only stores the path; an unreadable description shows up when prepare returns false.
std::unique_ptr<ReverbUnderTest> makeAlgorithmicReverb (const juce::File& description)
{
    return std::make_unique<AlgorithmicReverbUnderTest> (description);
}
} // namespace reverb_bench

#if ! HALVANE_BENCH_WITH_LADSPA
namespace reverb_bench
{
// With a null result the benchmark leaves the peer out and prints this reason instead of ratios.
std::unique_ptr<ReverbUnderTest> makeZitaReverb (juce::String& whyMissing)
{
    whyMissing = "the benchmark was built without ladspa.h (Debian package ladspa-sdk)";
    return nullptr;
}
} // namespace reverb_bench
#endif
