/*
 * Supplies what the reverb tests share: an owner with automatable source parameters, XML
 * descriptions, and ways to run audio through a reverb and measure the result. A test typically
 * hands a ReverbOwner to a reverb, loads a description, and renders through process() or
 * impulseResponse(). runBothPaths() instead builds its own two reverbs from one description, so
 * their outputs can be compared.
 */
#include "ReverbTestSupport.h"

#include "dsp/effects/EffectTestSupport.h"

#include <cmath>

namespace reverb_test
{
ReverbOwner::ReverbOwner()
{
    // The array owns each parameter, and the source set is handed a reference to that same object,
    // so entries must not be removed while the owner lives.
    auto add = [this] (const char* id, juce::NormalisableRange<float> range, float defaultValue)
    {
        parameters.add (new juce::AudioParameterFloat (juce::ParameterID { id, 1 }, id, range, defaultValue));
        addSource (*parameters.getLast());
    };

    // The skew places the default: at 40 % of the travel, 0.4 to the power 1 / 0.3075 is about
    // 0.0508, and 0.2 + 74.8 * 0.0508 gives 4 s.
    add ("reverbDecayTime", juce::NormalisableRange<float> (0.2f, 75.0f, 0.0f, 0.3074990f), 4.0f);
    add ("reverbColor", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f);
    add ("reverbMod", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f);
}

juce::AudioParameterFloat& ReverbOwner::parameter (const juce::String& id)
{
    for (auto* p : parameters)
        if (p->getParameterID() == id)
            return *p;
    // An unknown id stops a debug build here; a release build goes on with the first parameter,
    // "reverbDecayTime".
    jassertfalse;
    return *parameters.getFirst();
}

void ReverbOwner::set (const juce::String& id, float plainValue)
{
    auto& p = parameter (id);
    // The call takes a normalised value, so a colour of 0.8 in the range -1 to 1 is passed as 0.9.
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

juce::AudioBuffer<float> silence (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // A new AudioBuffer holds undefined samples until it is cleared.
    buffer.clear();
    return buffer;
}

std::unique_ptr<juce::XmlElement> parse (const char* xml)
{
    auto element = juce::parseXML (juce::String (xml));
    jassert (element != nullptr);
    return element;
}

std::unique_ptr<juce::XmlElement> referenceNetwork()
{
    // The result is null when the file cannot be read or parsed, so callers check it before use.
    return juce::parseXML (juce::File (HALVANE_REFERENCE_NETWORK));
}

juce::AudioBuffer<float> process (lyfx::AlgorithmicReverb& reverb, const juce::AudioBuffer<float>& input, int blockSize)
{
    return effects_test::runInBlocks (reverb, input, blockSize);
}

BothPaths runBothPaths (const juce::XmlElement& description, const juce::AudioBuffer<float>& input,
                        double sampleRate, int blockSize, lyfx::ProcessorOwner* owner)
{
    // A copy, so the caller's description does not gain the extra node.
    juce::XmlElement withSpareNode (description);
    auto* root = withSpareNode.getChildByName ("Node");
    jassert (root != nullptr);
    root->addChildElement (new juce::XmlElement (*parse (R"(<Node type="Delay" enable="0"/>)")));

    BothPaths result;
    for (auto* output : { &result.block, &result.program })
    {
        // Each pass gets a fresh reverb with the same seed, so no state carries over from the
        // first run to the second.
        lyfx::AlgorithmicReverb reverb;
        reverb.setOwner (owner, true);
        reverb.setRandomSeed (1234);
        reverb.prepareToPlay (sampleRate, blockSize);
        reverb.loadConfig (withSpareNode);

        // Relies on the node appended last to the root also being numbered last.
        const auto spareNode = reverb.getNumNodes() - 1;
        // Alternating 0.25 and 0.75 gives every block a new target, so a ramp is started again
        // before each one.
        auto toggle = false;
        *output = effects_test::runInBlocks (reverb, input, blockSize, [&] (int)
        {
            // A ramp on the disabled node keeps the root in its program and changes nothing else.
            if (output == &result.program)
                reverb.setNodeParameter (spareNode, lyfx::AlgorithmicReverb::NodeField::inputGain, (toggle = ! toggle) ? 0.25f : 0.75f);
        });
        // Confirms that the program pass still had its one ramp pending at the end.
        jassert (output == &result.block || reverb.getNumPendingRamps() == 1);
    }
    return result;
}

juce::AudioBuffer<float> impulseResponse (lyfx::AlgorithmicReverb& reverb, double seconds, double sampleRate)
{
    const auto input = effects_test::impulse ((int) (seconds * sampleRate));
    return process (reverb, input, 512);
}

} // namespace reverb_test

namespace reverb_test
{
double channelCorrelation (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    // The sums run over start to end - 1 without removing the mean. Identical channels give 1,
    // inverted ones -1.
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (int i = start; i < end; ++i)
    {
        const double l = buffer.getSample (0, i), r = buffer.getSample (1, i);
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }
    // The floor turns the 0 / 0 of a silent channel into 0.
    return lr / std::sqrt (juce::jmax (ll * rr, 1.0e-300));
}
} // namespace reverb_test
