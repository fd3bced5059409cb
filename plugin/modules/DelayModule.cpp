/*
 * Creates the delay parameters and the node graph, and turns parameter changes into node settings.
 * createParameters has to run first, because it fills the note-value lists and the parameter
 * pointers that buildGraph reads. buildGraph makes the nodes and then pushes the current values
 * through parameterValueChanged, the same route later changes take. The two cutoffs share
 * updatePostFilters, which sets the filter nodes at once and raises cutoffDrag when they cross;
 * dragCutoffs later writes the host parameter that was left behind.
 */
#include "plugin/modules/DelayModule.h"

#include "dsp/core/Parameters.h"
#include "plugin/modules/AddNamedNode.h"
#include "plugin/modules/ModuleParameters.h"

namespace
{
// Cutoffs count as fully open slightly before the exact range ends: a low-pass at 19999.5 Hz or a
// high-pass at 20.05 Hz is already bypassed.
constexpr float lowPassOffAbove = 19999.0f;
constexpr float highPassOffBelow = 20.1f;

lyfx::Graph::NodeID idOf (const lyfx::Processor* node) { return lyfx::Graph::NodeID { node->getNodeId() }; }

/** Sets a node parameter from a plain value when the node exists. */
void setNodeValue (juce::RangedAudioParameter* parameter, float value)
{
    if (parameter != nullptr)
        lyfx::setParameterValue (*parameter, value);
}
} // namespace

DelayModule::~DelayModule()
{
    // The list skips null pointers, so this also works when createParameters never ran. Otherwise
    // the parameters must still exist here.
    for (auto* parameter : listenedParameters())
        parameter->removeListener (this);
}

juce::Array<juce::AudioProcessorParameter*> DelayModule::listenedParameters() const
{
    juce::Array<juce::AudioProcessorParameter*> list;
    // The order matters to buildGraph, which replays the list: the high-pass comes last and so
    // wins if the initial cutoffs cross. With low-pass 500 and high-pass 800, both filter nodes
    // end at 800 Hz.
    for (auto* parameter : std::initializer_list<juce::AudioProcessorParameter*> { rateSync, rateMs, rateBpm, rateType,
                                                                                   pingPong, lowPassCutoff, highPassCutoff })
        if (parameter != nullptr)
            list.add (parameter);
    return list;
}

void DelayModule::buildNoteValues()
{
    // Names and values are filled in step, because the choice index of rateSync also indexes
    // rateValues. Clearing both keeps a second call from appending duplicates.
    rateNames.clear();
    rateValues.clearQuick();

    constexpr float triplet = 0.6666667f;
    constexpr float dotted = 1.5f;

    // Four denominators with three variants each give 12 entries; the two whole-note entries after
    // the loop bring the total to numNoteValues.
    for (const auto denominator : { 16, 8, 4, 2 })
    {
        // Lengths count sixteenths: 1/8 gives 16 / 8 = 2, its triplet about 1.33 and its dotted
        // form 3.
        const auto straight = 16.0f / (float) denominator;
        const auto text = "1/" + juce::String (denominator);
        rateNames.add (text + "t");
        rateValues.add (straight * triplet);
        rateNames.add (text);
        rateValues.add (straight);
        rateNames.add (text + "d");
        rateValues.add (straight * dotted);
    }

    rateNames.add ("1/1");
    rateValues.add (16.0f);
    rateNames.add ("2/1");
    rateValues.add (32.0f);
}

void DelayModule::createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using namespace ModuleParameters;

    // Must come before rateSync is made, which takes its choices and its default from rateNames;
    // "1/8" is found at index 4.
    buildNoteValues();

    rateSync = addToLayout (layout, makeChoiceParameter ("delayRateSync", "Delay Rate", rateNames, rateNames.indexOf ("1/8"),
                                                         juce::AudioParameterChoiceAttributes().withLabel ("note")), this);
    rateMs = addToLayout (layout, makeHostParameter ("delayRateMS", "Delay Rate (ms mode)", { 0.0f, 2000.0f }, 500.0f,
                                                     integerAttributes ("ms")), this);
    rateBpm = addToLayout (layout, makeHostParameter ("delayRateBPM", "Delay Rate Custom BPM", { 10.0f, 500.0f }, 120.0f,
                                                      integerAttributes ("BPM")), this);
    rateType = addToLayout (layout, makeChoiceParameter ("delayRateType", "Delay Rate Type",
                                                         { "Host Sync", "Custom BPM", "ms" }, 0), this);
    feedback = addToLayout (layout, makePercentParameter ("delayFeedback", "Delay Feedback", 0.0f, 1.0f, 0.4f));
    pingPong = addToLayout (layout, makeSwitchParameter ("delayPingPong", "Delay Ping-Pong", true), this);
    lowPassCutoff = addToLayout (layout, makeHostParameter ("delayLPFCutoff", "Delay LPF Cutoff", lyfx::logRange (20.0f, 20000.0f),
                                                            20000.0f, lyfx::frequencyAttributes()), this);
    highPassCutoff = addToLayout (layout, makeHostParameter ("delayHPFCutoff", "Delay HPF Cutoff", lyfx::logRange (20.0f, 20000.0f),
                                                             20.0f, lyfx::frequencyAttributes()), this);

    mappableParameters = { feedback, lowPassCutoff, highPassCutoff };
}

void DelayModule::buildWidener()
{
    auto& g = *widenerGraph;
    widenerLevel = addNamed (g, std::make_unique<lyfx::Gain>(), "widenerLevel");
    widenerPitch1 = addNamed (g, std::make_unique<lyfx::PitchShifter>(), "widenerPitch1");
    widenerGain1 = addNamed (g, std::make_unique<lyfx::StereoGain>(), "widenerGain1");
    widenerPitch2 = addNamed (g, std::make_unique<lyfx::PitchShifter>(), "widenerPitch2");
    widenerGain2 = addNamed (g, std::make_unique<lyfx::StereoGain>(), "widenerGain2");
    widenerLowPass = addNamed (g, std::make_unique<lyfx::IIRFilter> ((int) lyfx::IIRFilterType::lowPassButterworth), "widenerLPF");

    g.connectChain ({ g.getInputNodeId(), widenerLevel, widenerPitch1, widenerGain1, widenerLowPass, g.getOutputNodeId() });
    // Second branch of the widener: widenerLevel feeds both pitch shifters, each with its own
    // stereo gain, and the branches meet again at widenerLowPass.
    g.connectChain ({ widenerLevel, widenerPitch2, widenerGain2, widenerLowPass });
}

void DelayModule::buildEffects()
{
    auto& g = *effectsGraph;
    saturation = addNamed (g, std::make_unique<lyfx::Waveshaper>(), "delaySaturation");
    postLowPass = addNamed (g, std::make_unique<lyfx::IIRFilter> ((int) lyfx::IIRFilterType::lowPassButterworth), "delayPostLPF");
    postHighPass = addNamed (g, std::make_unique<lyfx::IIRFilter> ((int) lyfx::IIRFilterType::highPassButterworth), "delayPostHPF");

    // All three bands receive the same list of filter types, so no band is tied to one shape by
    // its position.
    const juce::Array<int> bandTypes { (int) lyfx::IIRFilterType::peak, (int) lyfx::IIRFilterType::lowShelf,
                                       (int) lyfx::IIRFilterType::highShelf };
    for (int band = 0; band < 3; ++band)
        equaliserBands[band] = addNamed (g, std::make_unique<lyfx::IIRFilter> (bandTypes), "delayEQBand[" + juce::String (band) + "]");

    chorus = addNamed (g, std::make_unique<lyfx::Chorus>(), "delayChorus");
    phaser = addNamed (g, std::make_unique<lyfx::Phaser>(), "delayPhaser");
    downsampler = addNamed (g, std::make_unique<lyfx::Downsampler>(), "downsampler");
    widenerGraph = addNamed (g, std::make_unique<lyfx::Graph> (1), "widenerGraph");
    // Needs widenerGraph to be assigned already, since it adds its nodes to that graph.
    buildWidener();

    g.connectChain ({ g.getInputNodeId(), saturation, postLowPass, postHighPass, equaliserBands[0], equaliserBands[1],
                      equaliserBands[2], chorus, phaser, downsampler, widenerGraph, g.getOutputNodeId() });
}

std::unique_ptr<lyfx::Graph> DelayModule::buildGraph()
{
    auto newGraph = std::make_unique<lyfx::Graph> (1);
    // Ownership goes to the caller. This pointer and the node pointers are plain references into
    // the returned graph and are valid only while it lives.
    graph = newGraph.get();
    graph->setName ("DelayModule.graph");
    auto& g = *graph;

    delay = addNamed (g, std::make_unique<lyfx::Delay>(), "delay");
    reverser = addNamed (g, std::make_unique<lyfx::Reverser>(), "reverser");
    forwardGain = addNamed (g, std::make_unique<lyfx::Gain>(), "forwardGain");
    reverseGain = addNamed (g, std::make_unique<lyfx::Gain>(), "reverseGain");
    effectsGraph = addNamed (g, std::make_unique<lyfx::Graph> (1), "delayFXGraph");
    buildEffects();
    delayGain = addNamed (g, std::make_unique<lyfx::Gain>(), "delayGain");

    g.connectChain ({ g.getInputNodeId(), forwardGain, delay, effectsGraph, delayGain, g.getOutputNodeId() });
    g.connectChain ({ g.getInputNodeId(), reverser, reverseGain, delay });
    // The reversed signal takes two routes: through the delay, where it is echoed like the forward
    // signal, and straight into the effects, where it arrives without a further delay time.
    g.connect (idOf (reverseGain), idOf (effectsGraph));

    // Runs after all nodes exist, because the handler uses the reverser and post filters without
    // checking them. The -1 is a filler, as the handler reads the parameter itself. The parameters
    // must already belong to the processor: JUCE reports index -1 until then, and each of them
    // would match the rateSync branch.
    for (auto* parameter : listenedParameters())
        parameterValueChanged (parameter->getParameterIndex(), -1.0f);

    return newGraph;
}

void DelayModule::parameterValueChanged (int parameterIndex, float)
{
    // A change that arrives before buildGraph can be dropped, because buildGraph ends by replaying
    // the current values.
    if (delay == nullptr)
        return;

    const auto& delayTime = delay->getTimeParameters();
    const auto& reverseTime = reverser->getTimeParameters();

    if (rateSync != nullptr && parameterIndex == rateSync->getParameterIndex())
    {
        const auto i = rateSync->getIndex();
        if (juce::isPositiveAndBelow (i, rateValues.size()))
        {
            setNodeValue (delayTime.delayTime, rateValues[i]);
            setNodeValue (reverseTime.delayTime, rateValues[i]);
        }
    }
    else if (rateMs != nullptr && parameterIndex == rateMs->getParameterIndex())
    {
        // The host range starts at 0 ms, so both nodes get a floor: at 0 the delay receives 0.1 ms
        // and the reverser 1 ms.
        setNodeValue (delayTime.delayTimeMS, juce::jmax (0.1f, rateMs->get()));
        setNodeValue (reverseTime.delayTimeMS, juce::jmax (1.0f, rateMs->get()));
    }
    else if (rateBpm != nullptr && parameterIndex == rateBpm->getParameterIndex())
    {
        setNodeValue (delayTime.delayTimeBPM, rateBpm->get());
        setNodeValue (reverseTime.delayTimeBPM, rateBpm->get());
    }
    else if (rateType != nullptr && parameterIndex == rateType->getParameterIndex())
    {
        // The choice index is passed on as the nodes' mode number, so the order of the rateType
        // choices must agree with the nodes' numbering.
        setNodeValue (delayTime.delayTimeMode, (float) rateType->getIndex());
        setNodeValue (reverseTime.delayTimeMode, (float) rateType->getIndex());
    }
    else if (pingPong != nullptr && parameterIndex == pingPong->getParameterIndex())
    {
        setNodeValue (&delay->getPingPongParameter(), pingPong->get() ? 1.0f : 0.0f);
    }
    else if (lowPassCutoff != nullptr && parameterIndex == lowPassCutoff->getParameterIndex())
    {
        // Set before the update, which uses the flag to decide which cutoff gives way.
        lowPassMovedLast = true;
        updatePostFilters();
    }
    else if (highPassCutoff != nullptr && parameterIndex == highPassCutoff->getParameterIndex())
    {
        lowPassMovedLast = false;
        updatePostFilters();
    }
}

void DelayModule::updatePostFilters()
{
    auto lowPass = lowPassCutoff->get();
    auto highPass = highPassCutoff->get();

    // A cutoff moved past the other drags it along: the nodes at once, the host parameter on
    // the message thread.
    if (lowPass < highPass)
    {
        // With the low-pass at 8000 Hz and the high-pass just moved to 9000, the flag is false and
        // the local lowPass becomes 9000. Both nodes get 9000 now, while the low-pass host
        // parameter still reads 8000 until dragCutoffs runs.
        if (lowPassMovedLast)
            highPass = lowPass;
        else
            lowPass = highPass;
        cutoffDrag.raise();
    }

    // A low-pass at its top end and a high-pass at its bottom end are switched out.
    setNodeValue (&postLowPass->getBypassParameter(), lowPass > lowPassOffAbove ? 1.0f : 0.0f);
    // The cutoff is written even while the filter is bypassed, so it already holds the current
    // frequency when it is switched back in.
    setNodeValue (&postLowPass->getCutoffParameter(), lowPass);
    setNodeValue (&postHighPass->getBypassParameter(), highPass < highPassOffBelow ? 1.0f : 0.0f);
    setNodeValue (&postHighPass->getCutoffParameter(), highPass);
}

void DelayModule::dragCutoffs()
{
    if (lowPassCutoff == nullptr || highPassCutoff == nullptr)
        return;

    // Both values are read again because they may have moved since the signal was raised; if they
    // no longer cross, there is nothing to drag.
    const auto lowPass = lowPassCutoff->get();
    const auto highPass = highPassCutoff->get();
    if (lowPass >= highPass)
        return;

    // This write re-enters parameterValueChanged, which flips lowPassMovedLast to the dragged
    // cutoff. Once the two read back equal, updatePostFilters raises no further signal and the
    // exchange ends.
    if (lowPassMovedLast)
        setNodeValue (highPassCutoff, lowPass);
    else
        setNodeValue (lowPassCutoff, highPass);
}
