/*
 * Runs a dry path beside a wet path, in which a reverb and a delay work one after the other or
 * side by side and then feed a ducker. The constructor reads the mode lists, createParameters
 * declares the parameters and buildGraph creates and wires the nodes. Later parameter changes
 * arrive in parameterValueChanged, which queues a rewiring, flips mute and bypass switches or
 * raises tempoChanged. The reported tail length is worked out from the current settings of both
 * modules. The rewiring and the switches are handled under the processor lock.
 */
#include "plugin/processor/PondraPluginProcessor.h"

#include "plugin/modes/BackgroundPresetLoaders.h"
#include "plugin/modules/AddNamedNode.h"
#include "plugin/modules/ModuleParameters.h"
#include "plugin/resources/EmbeddedArchive.h"

#include <cmath>
#include <limits>

#ifndef HALVANE_EDITION_NAME
 #error "HALVANE_EDITION_NAME must name the edition (the build defines it)"
#endif

namespace
{
constexpr const char* globalPresetKey = "Global/halvane_global.xml";
constexpr const char* duckerPresetKey = "Ducker/halvane_ducker.xml";
// Halfway along the blend's range of -1 to 1: (0 + 1) / 2 = 0.5.
constexpr float blendCentre = 0.5f;

/** The tail of an echo is counted until it fell by this factor (90 dB). */
constexpr double tailFloor = 3.1622776601683795e-5;
/** Feedback at or above this never dies away. */
constexpr float endlessFeedback = 0.999f;
/** Room for the short tails of filters, chorus, pitch shifter and ramps. */
constexpr double tailMargin = 0.1;
/** An algorithmic tail is counted over this many decay times (60 dB each). */
constexpr double decayTimesInTail = 1.5;

lyfx::Graph::NodeID idOf (const lyfx::Processor* node) { return lyfx::Graph::NodeID { node->getNodeId() }; }

/** Sets a switch to a state, notifying its listeners, only when it differs. */
void setSwitch (juce::AudioParameterBool& parameter, bool on)
{
    if (parameter.get() != on)
        parameter.setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// A missing node counts as silent, so the tail methods can ask before the graph is built.
bool isAudible (const lyfx::Gain* gain) { return gain != nullptr && gain->getGainParam().get() > 0.0f; }

/** An archive without entries, for a build without impulse responses. */
std::unique_ptr<juce::ZipFile> emptyArchive()
{
    // The final true hands the stream to the ZipFile, which deletes it.
    return std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (nullptr, 0, false), true);
}
} // namespace

PondraPluginProcessor::PondraPluginProcessor()
    : PondraPluginProcessor ([] { return EmbeddedArchive::open (EmbeddedArchive::modeArchiveName); },
                             [] { return EmbeddedArchive::open (EmbeddedArchive::impulseResponseArchiveName); })
{
}

PondraPluginProcessor::PondraPluginProcessor (ArchiveOpener modeArchive, ArchiveOpener impulseResponseArchive)
    : openModeArchive (std::move (modeArchive)), openImpulseResponses (std::move (impulseResponseArchive))
{
    juce::Array<ModeInfo> reverbList, delayList;
    // Without an opener or an archive both lists stay empty, and the managers are still made.
    if (auto archive = openModeArchive != nullptr ? openModeArchive() : nullptr)
    {
        reverbList = loadModeIndex (*archive, "Reverb");
        delayList = loadModeIndex (*archive, "Delay");
    }

    // Both managers must exist before createParameters runs, because it asks them for their mode
    // parameters without a null check.
    reverbModes = std::make_unique<ModeManager> (*this, std::move (reverbList));
    delayModes = std::make_unique<ModeManager> (*this, std::move (delayList));

    relaySignal (tempoChanged);
    relaySignal (delayModule.getCutoffDragSignal());
}

PondraPluginProcessor::~PondraPluginProcessor()
{
    // The body of a destructor runs before the members are destroyed, so relaying ends while the
    // signal of delayModule still exists.
    stopRelaying();
}

const juce::String PondraPluginProcessor::getName() const
{
    return HALVANE_EDITION_NAME;
}

juce::AudioProcessorEditor* PondraPluginProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
void PondraPluginProcessor::createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using namespace ModuleParameters;

    inOutGain.createParameters (layout);

    globalMix = addToLayout (layout, makePercentParameter ("paramGlobalMix", "Global Mix", 0.0f, 1.0f, 1.0f));
    addSource (*globalMix);
    globalMixLock = addToLayout (layout, makeSwitchParameter ("paramGlobalMixLock", "Global Mix Lock", false,
                                                              juce::AudioParameterBoolAttributes().withAutomatable (false)));
    reverbEnable = addToLayout (layout, makeSwitchParameter ("paramReverbEnable", "Reverb Enable", true));
    delayEnable = addToLayout (layout, makeSwitchParameter ("paramDelayEnable", "Delay Enable", true));
    // applyRouting compares the index of this choice with reverbThenDelay, delayThenReverb and
    // parallel, so the order of the names must match those constants.
    routingMode = addToLayout (layout, makeChoiceParameter ("paramRoutingMode", "Routing Mode",
                                                            { "Reverb > Delay", "Delay > Reverb", "Parallel" }, parallel));
    blend = addToLayout (layout, makePercentParameter ("paramBlend", "Reverb / Delay Blend", -1.0f, 1.0f, 0.0f));
    // The cast gives null for another kind of source; applyRouting then leaves the blend alone.
    blendSource = dynamic_cast<lyfx::RangedAudioParamMapperSource*> (addSource (*blend));

    layout.add (reverbModes->createModeParameter ("reverbMode", "Reverb Mode"));
    reverbModule.createParameters (layout);
    addSources (reverbModule.getMappableParameters());

    layout.add (delayModes->createModeParameter ("delayMode", "Delay Mode"));
    delayModule.createParameters (layout);
    addSources (delayModule.getMappableParameters());

    duckerModule.createParameters (layout);
    addSources (duckerModule.getMappableParameters());
}

void PondraPluginProcessor::buildGraph()
{
    // The message manager lock comes before the processor lock. In the reverse order this thread
    // could hold the processor lock while waiting for a message thread that is itself waiting for
    // the processor lock.
    const juce::MessageManagerLock messageManagerLock;
    const juce::ScopedLock sl (getProcessorLock());

    auto& root = getRootGraph();
    root.setName ("graph");

    inOutGain.buildGraph (root);

    {
        // The archive closes at the end of this block, so the reverb module may use the reference
        // only during its buildGraph call.
        auto impulseResponses = openImpulseResponses != nullptr ? openImpulseResponses() : nullptr;
        if (impulseResponses == nullptr)
            impulseResponses = emptyArchive();
        root.addProcessor (reverbModule.buildGraph (*impulseResponses));
    }
    root.addProcessor (delayModule.buildGraph());
    root.addProcessor (duckerModule.buildGraph());

    dryGain = addNamed (root, std::make_unique<lyfx::Gain>(), "dryGain");
    wetGain = addNamed (root, std::make_unique<lyfx::Gain>(), "wetGain");

    auto* inputMeter = inOutGain.getInputMeter();
    auto* ducker = duckerModule.getGraph();
    // The dry and wet paths meet at the output gain node. These connections do not depend on the
    // routing mode and are made once.
    root.connectChain ({ inputMeter, dryGain, inOutGain.getOutputGainNode() });
    root.connectChain ({ ducker, wetGain, inOutGain.getOutputGainNode() });
    // The ducker also gets the input directly, besides the wet signal that applyRouting brings to
    // it. applyRouting disconnects neither of these two nodes as a whole, so this link survives
    // each rewiring.
    root.connect (idOf (inputMeter), idOf (ducker), 0, 2);

    // One gain per routing mode; applyRouting connects the one in use and leaves the other two
    // unconnected.
    routingGainReverbDelay = addNamed (root, std::make_unique<lyfx::Gain> (true), "routingGainReverbDelay");
    routingGainDelayReverb = addNamed (root, std::make_unique<lyfx::Gain> (true), "routingGainDelayReverb");
    routingGainParallel = addNamed (root, std::make_unique<lyfx::Gain>(), "routingGainParallel");

    // Has to follow the creation of the three routing gains and the module graphs, since it reads
    // their node ids.
    applyRouting();

    root.setTag ("Global");
    reverbModule.getGraph()->setTag ("Reverb");
    delayModule.getGraph()->setTag ("Delay");
    ducker->setTag ("Ducker");
}

void PondraPluginProcessor::loadBackgroundPresets()
{
    QueltAudioProcessor::loadBackgroundPresets();

    if (auto archive = openModeArchive != nullptr ? openModeArchive() : nullptr)
        loadArchiveBackgroundPresets (getBackgroundPresets(), *archive);
}

void PondraPluginProcessor::loadGlobalMappings()
{
    // The global and ducker presets are applied first, then the current modes, and the parameter
    // reactions run last, on the settings that result.
    applyBackgroundPreset (globalPresetKey);
    applyBackgroundPreset (duckerPresetKey);

    reverbModes->applyCurrentMode();
    delayModes->applyCurrentMode();

    const auto numParameters = getParameters().size();
    for (int i = 0; i < numParameters; ++i)
    {
        // Replays the reaction to every parameter once, so that routing, switches and tempo match
        // the current values. The -1 is a placeholder: this class's parameterValueChanged ignores
        // the value and reads the parameters themselves.
        parameterValueChanged (i, -1.0f);
        reverbModule.parameterValueChanged (i, -1.0f);
        delayModule.parameterValueChanged (i, -1.0f);
    }
}

// The base class handles the mode for either manager. Only a reverb mode whose description holds a
// "Node" element goes on to reconfigure the algorithmic reverb; a delay mode ends with the base
// call.
void PondraPluginProcessor::applyMode (ModeManager* manager, const ModeInfo& mode)
{
    QueltAudioProcessor::applyMode (manager, mode);

    // A description without a network would leave the reverb silent: keep the last good one.
    if (manager == reverbModes.get() && mode.algorithm != nullptr && mode.algorithm->getChildByName ("Node") != nullptr)
        if (auto* reverb = reverbModule.getAlgorithmicReverb())
            reverb->loadConfig (*mode.algorithm);
}

bool PondraPluginProcessor::isParameterSavedInPreset (int parameterIndex)
{
    // The mix lock is the one parameter left out, so switching it does not mark a preset as
    // modified.
    return getParameters()[parameterIndex] != globalMixLock;
}

bool PondraPluginProcessor::isParameterLoadedFromPreset (int parameterIndex)
{
    // While the lock is on, loading a preset keeps the user's global mix, although the mix is
    // still saved. If the lock parameter does not exist, the mix counts as unlocked.
    if (globalMix != nullptr && getParameters()[parameterIndex] == globalMix)
        return globalMixLock == nullptr || ! globalMixLock->get();
    return isParameterSavedInPreset (parameterIndex);
}

//==============================================================================
void PondraPluginProcessor::hostPositionRead (const juce::AudioPlayHead::PositionInfo& position)
{
    // Tempos a host cannot mean (0, negative, NaN, infinite) are ignored.
    if (const auto bpm = position.getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0
                                             && ! juce::approximatelyEqual (*bpm, hostTempo.load()))
    {
        // Stored before the signal is raised, so whoever reacts to it reads the new tempo.
        hostTempo = *bpm;
        tempoChanged.raise();
    }
}

void PondraPluginProcessor::parameterValueChanged (int parameterIndex, float)
{
    // The reactions take the processor lock themselves where they touch nodes; a routing
    // request that is already queued takes none, so automation never waits for a rewiring.
    const auto is = [parameterIndex] (const juce::AudioProcessorParameter* p)
    {
        return p != nullptr && p->getParameterIndex() == parameterIndex;
    };

    if (is (routingMode))
    {
        // Rewiring goes through the folded request, which runs it muted; several quick changes of
        // mode can end in a single rewiring that reads the latest value.
        routingChange.request();
    }
    else if (is (reverbEnable) || is (delayEnable))
    {
        // Enabling a module only flips switches on existing nodes, so it is done at once and needs
        // no rewiring.
        updateRoutingEnables();
    }
    else if (is (delayModule.getRateTypeParameter()) || is (delayModule.getRateBpmParameter()))
    {
        tempoChanged.raise();
    }

    // Turning sync on or off moves tempoUnitMs between 0 and a real length, so it has to be read
    // again just as after a change of tempo.
    if (is (reverbModule.getPreDelaySyncParameter()))
        tempoChanged.raise();
}

//==============================================================================
void PondraPluginProcessor::applyRouting()
{
    auto* reverbGraph = reverbModule.getGraph();
    auto* delayGraph = delayModule.getGraph();
    auto* ducker = duckerModule.getGraph();
    auto* inputMeter = inOutGain.getInputMeter();
    // Until all three graphs exist there is nothing to wire, and the call does nothing.
    if (reverbGraph == nullptr || delayGraph == nullptr || ducker == nullptr)
        return;

    // The whole rewiring holds the processor lock, so the audio thread never runs a half-wired
    // graph (it outputs silence instead of waiting while the change runs, and the output is
    // faded out anyway); the new render sequence is sized here, not in the next audio block.
    auto& root = getRootGraph();
    {
        const juce::ScopedLock sl (getProcessorLock());
        auto& inner = root.getInnerGraph();
        // Removes each connection of both modules and of all three routing gains, so nothing of
        // the previous route remains. The dry path and the direct link from input to ducker are
        // not touched.
        for (const auto* node : std::initializer_list<const lyfx::Processor*> { reverbGraph, delayGraph, routingGainReverbDelay,
                                                                                routingGainDelayReverb, routingGainParallel })
            inner.disconnectNode (idOf (node));

        switch (routingMode != nullptr ? routingMode->getIndex() : (int) parallel)
        {
            case reverbThenDelay:
                root.connectChain ({ inputMeter, reverbGraph, delayGraph, routingGainReverbDelay, ducker });
                break;
            case delayThenReverb:
                root.connectChain ({ inputMeter, delayGraph, reverbGraph, routingGainDelayReverb, ducker });
                break;
            default:
                root.connectChain ({ inputMeter, delayGraph, routingGainParallel, ducker });
                // Ends at the parallel gain, because the chain above has already connected that
                // gain to the ducker. Both branches are summed there.
                root.connectChain ({ inputMeter, reverbGraph, routingGainParallel });
                break;
        }

        // Follows the wiring because the choice between mute and bypass depends on the routing
        // mode. It takes the processor lock a second time, which works because a JUCE
        // CriticalSection is re-entrant.
        updateRoutingEnables();
        warmUpRendering();
    }

    if (blendSource != nullptr)
    {
        // A blend between the modules applies only when they run in parallel. In series the source
        // is pinned to the centre, and the user's own setting returns when the override is
        // cleared.
        if (routingMode == nullptr || routingMode->getIndex() == parallel)
            blendSource->clearOverride();
        else
            blendSource->setOverride (blendCentre);
        // Sent after clearing as well as after setting, so that the targets pick up the value now
        // in force.
        blendSource->notifyValueChanged();
    }
}

void PondraPluginProcessor::updateRoutingEnables()
{
    auto* reverbGraph = reverbModule.getGraph();
    auto* delayGraph = delayModule.getGraph();
    if (reverbGraph == nullptr || delayGraph == nullptr || reverbEnable == nullptr || delayEnable == nullptr)
        return;

    const juce::ScopedLock sl (getProcessorLock());

    const auto reverbOff = ! reverbEnable->get();
    const auto delayOff = ! delayEnable->get();

    // Both series gains are set whatever the mode, so they are already right when the routing
    // changes to one of them.
    for (auto* gain : { routingGainReverbDelay, routingGainDelayReverb })
        if (gain != nullptr && gain->getBypassParam() != nullptr)
            setSwitch (*gain->getBypassParam(), reverbOff || delayOff);

    const auto parallelRouting = routingMode == nullptr || routingMode->getIndex() == parallel;
    // In series a disabled module is bypassed so that the signal still reaches the other one; a
    // mute would silence the whole chain. In parallel it is muted, since a bypass would let
    // unprocessed input into the wet path. With both off in series both are muted for the same
    // reason. Example: Reverb > Delay with only the reverb off gives the reverb bypass on and mute
    // off, and the delay neither.
    const auto muteDisabled = parallelRouting || (reverbOff && delayOff);

    for (const auto& [graph, off] : { std::pair { reverbGraph, reverbOff }, std::pair { delayGraph, delayOff } })
    {
        // Both switches are written each time, so the one used under the previous routing is
        // cleared.
        setSwitch (graph->getMuteParam(), muteDisabled && off);
        setSwitch (graph->getBypassParam(), ! muteDisabled && off);
    }
}

//==============================================================================
float PondraPluginProcessor::tempoUnitMs() const
{
    // A result of 0 means that the pre-delay is not synchronised.
    const auto* sync = reverbModule.getPreDelaySyncParameter();
    if (sync == nullptr || ! sync->get())
        return 0.0f;

    const auto* type = delayModule.getRateTypeParameter();
    const auto* customTempo = delayModule.getRateBpmParameter();
    // The custom tempo counts only while the rate type has index 1; otherwise the host's last
    // valid tempo is used.
    const double bpm = (type != nullptr && type->getIndex() == 1 && customTempo != nullptr) ? (double) customTempo->get()
                                                                                            : hostTempo.load();
    // One sixteenth of a beat: at 120 bpm there are 120 / 60 * 16 = 32 units a second, so one
    // lasts 1000 / 32 = 31.25 ms.
    return (float) (1000.0 / (bpm / 60.0 * 16.0));
}

double PondraPluginProcessor::reverbTailSeconds() const
{
    if (reverbEnable == nullptr || ! reverbEnable->get() || ! isAudible (reverbModule.getReverbGain()))
        return 0.0;

    double engines = 0.0;
    // The length of the impulse response is the tail of the convolution: 96000 samples at 48000 Hz
    // last 2 s. No response, or one without a sample rate, adds nothing.
    if (isAudible (reverbModule.getConvolutionGain()))
        if (const auto* response = reverbModule.getConvolution()->getCurrentImpulseResponse())
            if (response->getSampleRate() > 0.0)
                engines = response->getSamples().getNumSamples() / response->getSampleRate();

    // The longer engine decides, as the two tails overlap instead of following each other.
    if (isAudible (reverbModule.getAlgorithmicGain()))
        engines = juce::jmax (engines, decayTimesInTail * reverbModule.getDecayTimeParameter()->get());

    // The pre-delay is in milliseconds. With 20 ms, a decay time of 2 s and no convolution this
    // gives 0.02 + 3 + 0.1 = 3.12 s.
    return reverbModule.getPreDelay()->getDelayTimeParameter().get() / 1000.0 + engines + tailMargin;
}

double PondraPluginProcessor::delayTailSeconds() const
{
    auto* delay = delayModule.getDelay();
    if (delayEnable == nullptr || ! delayEnable->get() || delay == nullptr || ! isAudible (delayModule.getDelayGain()))
        return 0.0;

    const auto feedback = delay->getFeedbackParameter().get();
    // Near 1 the logarithm below approaches 0 and the number of repeats grows without limit, so
    // the tail is reported as infinite.
    if (feedback >= endlessFeedback)
        return std::numeric_limits<double>::infinity();

    auto tempo = hostTempo.load();
    const double echo = delay->getTimeParameters().getSeconds (tempo);
    // The number of passes until the echo has fallen to tailFloor. Feedback 0.5 gives 14.95,
    // rounded up to 15, so an echo of 0.5 s has a tail of 0.5 * 17 + 0.1 = 8.6 s. Zero feedback
    // has no repeats and skips the logarithm.
    const double repeats = feedback > 0.0f ? std::ceil (std::log (tailFloor) / std::log ((double) feedback)) : 0.0;

    // The first echo, the repeats, and one more echo length for the reverser's chunk.
    return echo * (repeats + 2.0) + tailMargin;
}

double PondraPluginProcessor::getTailLengthSeconds() const
{
    const auto* enable = getGlobalEnableParameter();
    // With the plug-in disabled or the wet gain at zero no tail can be heard, whatever the modules
    // are set to.
    if ((enable != nullptr && ! enable->get()) || ! isAudible (wetGain))
        return 0.0;

    const auto reverb = reverbTailSeconds();
    const auto delay = delayTailSeconds();
    const auto series = routingMode != nullptr && routingMode->getIndex() != parallel;
    // In series the second module goes on processing the tail of the first, so the lengths add up;
    // in parallel the longer one decides. An infinite delay tail stays infinite either way.
    return series ? reverb + delay : juce::jmax (reverb, delay);
}
