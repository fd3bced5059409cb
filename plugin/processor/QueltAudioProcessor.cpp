#include "plugin/processor/QueltAudioProcessor.h"

#include "plugin/modes/BackgroundPresetLoaders.h"
#include "plugin/presets/PresetManager.h"
#include "dsp/effects/FastMath.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
constexpr float maximumSampleMagnitude = 1.0e6f;
constexpr float silenceThreshold = 1.0e-5f;
constexpr int timerIntervalMs = 25;
constexpr double muteFadeSeconds = 0.1;
constexpr int preparedDelayMs = 100;
constexpr int relayIntervalMs = 5;

/** Leaves a lock that was entered before, at the end of the scope. */
struct ExitAtEnd
{
    juce::CriticalSection& lock;
    ~ExitAtEnd() { lock.exit(); }
};
} // namespace

QueltAudioProcessor::BusesProperties QueltAudioProcessor::createBusesProperties()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

QueltAudioProcessor::QueltAudioProcessor()
    : QueltAudioProcessor (juce::PluginHostType().type)
{
}

QueltAudioProcessor::QueltAudioProcessor (juce::PluginHostType::HostType host)
    : juce::AudioProcessor (createBusesProperties()),
      hostType (host)
{
    pendingChanges.ensureStorageAllocated (16);
    postedChanges.ensureStorageAllocated (16);
    relayTimer.startTimer (relayIntervalMs);
}

QueltAudioProcessor::~QueltAudioProcessor()
{
    {
        const juce::ScopedLock sl (processorLock);
        stopTimer();
        preparedTimer.stopTimer();
        relayTimer.stopTimer();
    }
    masterReference.clear();
    pendingChangesSignal.cancel();
    latencyReportSignal.cancel();
    latencyUpdateSignal.cancel();
    postedChangesSignal.cancel();
    presetManager.reset();

    for (auto* parameter : getParameters())
        parameter->removeListener (this);
    rootGraph.removeListener (this);

    pendingChanges.clear();
    postedChanges.clear();
    workBuffer.setSize (0, 0);
}

void QueltAudioProcessor::initialise()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto enable = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "globalEnable", 1 }, "Global Enable", true);
    globalEnable = enable.get();
    layout.add (std::move (enable));

    createParameters (layout);

    parameterState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Quelt", std::move (layout));

    loadBackgroundPresets();
    rootGraph.addListener (this);

    {
        const juce::ScopedLock sl (processorLock);
        buildGraph();
    }

    rootGraph.setOwner (this, true);
    loadGlobalMappings();
    updateLatency();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

    for (auto* parameter : getParameters())
        parameter->addListener (this);

    presetManager = std::make_unique<PresetManager> (*this, ProductFolders::forProduct (getName()));

    startTimer (timerIntervalMs);
}

//==============================================================================
bool QueltAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;

    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo()
           && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

int QueltAudioProcessor::idleThresholdFor (double sampleRate, int blockSize) noexcept
{
    if (sampleRate <= 0.0)
        return 4;
    const auto ticks = (int) std::ceil ((double) blockSize / sampleRate * 1000.0 / timerIntervalMs * 4.0);
    return juce::jmax (4, ticks);
}

void QueltAudioProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::ScopedLock sl (processorLock);

    idleTicks = 0;
    idleThreshold = idleThresholdFor (sampleRate, blockSize);

    fadeGain.reset ((int) std::floor (sampleRate * muteFadeSeconds));
    if (! pendingChanges.isEmpty())
    {
        fadeGain.setCurrentAndTargetValue (0.0f);
        pendingChangesSignal.raise();
    }
    else
    {
        fadeGain.setCurrentAndTargetValue (1.0f);
    }

    workBuffer.setSize (2, juce::jmax (1, blockSize), false, false, true);

    auto& bypass = rootGraph.getBypassParam();
    const auto wasBypassed = bypass.get();
    bypass.setValueNotifyingHost (1.0f);
    rootGraph.setRateAndBufferSizeDetails (sampleRate, blockSize);
    rootGraph.prepareToPlay (sampleRate, blockSize);
    bypass.setValueNotifyingHost (wasBypassed ? 1.0f : 0.0f);
    warmUpRendering();

    latencyUpdateSignal.raise();

    preparedTimer.startTimer (preparedDelayMs);
}

void QueltAudioProcessor::releaseResources()
{
    if (hostType == juce::PluginHostType::FruityLoops)
        return;

    const juce::ScopedLock sl (processorLock);
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    rootGraph.releaseResources();
}

void QueltAudioProcessor::reset()
{
    const juce::ScopedLock sl (processorLock);
    rootGraph.reset();
}

void QueltAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    const auto flag = hostType == juce::PluginHostType::AdobeAudition ? true : isNonRealtime;
    juce::AudioProcessor::setNonRealtime (flag);

    const juce::ScopedLock sl (processorLock);
    rootGraph.setNonRealtime (flag);
}

void QueltAudioProcessor::stopRelaying()
{
    const juce::ScopedLock sl (processorLock);
    relayTimer.stopTimer();
}

void QueltAudioProcessor::runRaisedSignals()
{
    // Changes first, then the latency they may have changed.
    for (auto* signal : { &postedChangesSignal, &pendingChangesSignal, &latencyUpdateSignal, &latencyReportSignal })
        signal->runIfRaised();
    for (auto* signal : relayedSignals)
        signal->runIfRaised();
}

void QueltAudioProcessor::timerCallback()
{
    if (isNonRealtime())
        idleTicks = 0;
    else
        ++idleTicks;
}

//==============================================================================
void QueltAudioProcessor::setRootBypass (bool shouldBypass)
{
    auto& bypass = rootGraph.getBypassParam();
    if ((bypass.get()) != shouldBypass)
        bypass.setValueNotifyingHost (shouldBypass ? 1.0f : 0.0f);
}

bool QueltAudioProcessor::enterLockForBlock (juce::AudioBuffer<float>& buffer)
{
    if (processorLock.tryEnter())
        return true;

    if (changesRunning.load())
    {
        buffer.clear();
        return false;
    }

    processorLock.enter();
    return true;
}

void QueltAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! enterLockForBlock (buffer))
        return;
    const ExitAtEnd exitAtEnd { processorLock };
    setRootBypass (globalEnable != nullptr && ! globalEnable->get());
    processBlockInternal (buffer, midi);
}

void QueltAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! enterLockForBlock (buffer))
        return;
    const ExitAtEnd exitAtEnd { processorLock };
    setRootBypass (true);
    processBlockInternal (buffer, midi);
}

bool QueltAudioProcessor::idleCheck()
{
    auto wasIdle = false;
    if (idleTicks.load() >= idleThreshold.load())
    {
        reset();
        wasIdle = true;
    }
    idleTicks.exchange (0);
    return wasIdle;
}

namespace
{
/** The largest magnitude at most the limit in a channel, four samples at a time. With
    `zeroing`, samples beyond it (NaN, infinite or too large) become 0; without, the scan only
    reads and gives -1 as soon as it meets one. */
template <bool zeroing>
float scanChannel (float* data, int numSamples) noexcept
{
    int i = 0;
    float largest = 0.0f;
   #if defined(__SSE2__) || defined(_M_X64)
    // A sample stays where its magnitude compares as at most the limit (NaN never does).
    const auto magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto limit = _mm_set1_ps (maximumSampleMagnitude);
    auto wide = _mm_setzero_ps();
    auto allKept = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (data + i);
        const auto magnitude = _mm_and_ps (x, magnitudeBits);
        const auto keep = _mm_cmple_ps (magnitude, limit);
        if constexpr (zeroing)
        {
            _mm_storeu_ps (data + i, _mm_and_ps (x, keep));
            wide = _mm_max_ps (wide, _mm_and_ps (magnitude, keep));
        }
        else
        {
            allKept = _mm_and_ps (allKept, keep);
            wide = _mm_max_ps (wide, magnitude);
        }
    }
    if (! zeroing && _mm_movemask_ps (allKept) != 15)
        return -1.0f;
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, wide);
    largest = juce::jmax (lanes[0], lanes[1], lanes[2], lanes[3]);
   #endif
    for (; i < numSamples; ++i)
    {
        // NaN fails every comparison, so it lands in the else branch too.
        if (std::abs (data[i]) <= maximumSampleMagnitude)
            largest = juce::jmax (largest, std::abs (data[i]));
        else if (zeroing)
            data[i] = 0.0f;
        else
            return -1.0f;
    }
    return largest;
}

#if HALVANE_FAST_MATH_AVX2
/** The read-only scan eight samples at a time, for processors with AVX2: the same answer. */
__attribute__ ((target ("avx2"))) float scanCleanChannelWide (float* data, int numSamples) noexcept
{
    int i = 0;
    const auto magnitudeBits = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const auto limit = _mm256_set1_ps (maximumSampleMagnitude);
    auto wide = _mm256_setzero_ps();
    auto allKept = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
    for (; i + 8 <= numSamples; i += 8)
    {
        const auto magnitude = _mm256_and_ps (_mm256_loadu_ps (data + i), magnitudeBits);
        allKept = _mm256_and_ps (allKept, _mm256_cmp_ps (magnitude, limit, _CMP_LE_OQ));
        wide = _mm256_max_ps (wide, magnitude);
    }
    if (_mm256_movemask_ps (allKept) != 0xff)
        return -1.0f;
    const auto half = _mm_max_ps (_mm256_castps256_ps128 (wide), _mm256_extractf128_ps (wide, 1));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, half);
    auto largest = juce::jmax (lanes[0], lanes[1], lanes[2], lanes[3]);
    for (; i < numSamples; ++i)
    {
        if (! (std::abs (data[i]) <= maximumSampleMagnitude))
            return -1.0f;
        largest = juce::jmax (largest, std::abs (data[i]));
    }
    return largest;
}
#endif

/** Zeroes every sample of a channel that is NaN, infinite or beyond the limit, and returns the
    largest magnitude that stays. Nearly every block has nothing to zero: it is then only read. */
float sanitiseChannel (float* data, int numSamples) noexcept
{
   #if HALVANE_FAST_MATH_AVX2
    const auto clean = lyfx::fastmath::useAvx2() ? scanCleanChannelWide (data, numSamples) : scanChannel<false> (data, numSamples);
   #else
    const auto clean = scanChannel<false> (data, numSamples);
   #endif
    return clean >= 0.0f ? clean : scanChannel<true> (data, numSamples);
}
} // namespace

void QueltAudioProcessor::sanitiseBuffer (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        sanitiseChannel (buffer.getWritePointer (ch), buffer.getNumSamples());
}

void QueltAudioProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedBlockInsideLock insideLock (*this);
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    // The input's peaks (of the first two main inputs) come from the same pass.
    const auto mainInputs = juce::jmin (getMainBusNumInputChannels(), buffer.getNumChannels());
    float peaks[2] = { 0.0f, 0.0f };
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto peak = sanitiseChannel (buffer.getWritePointer (ch), numSamples);
        if (ch < juce::jmin (2, mainInputs))
            peaks[ch] = peak;
    }

    const auto idleReset = idleCheck();

    if (auto* head = getPlayHead())
    {
        if (auto position = head->getPosition())
        {
            hostPositionRead (*position);
            rootGraph.setPositionInfo (*position);
        }
    }

    if (buffer.getNumChannels() == 2 && mainInputs == 2 && getMainBusNumOutputChannels() >= 2)
    {
        // Stereo in and out: the graph works on the host's block itself.
        rootGraph.processBlock (buffer, midi);
    }
    else
    {
        if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != numSamples)
            workBuffer.setSize (2, numSamples, false, false, true);

        if (mainInputs > 0)
        {
            workBuffer.copyFrom (0, 0, buffer, 0, 0, numSamples);
            workBuffer.copyFrom (1, 0, buffer, mainInputs > 1 ? 1 : 0, 0, numSamples);
        }
        else
        {
            workBuffer.clear();
        }

        rootGraph.processBlock (workBuffer, midi);

        const auto mainOutputs = juce::jmin (2, getMainBusNumOutputChannels(), buffer.getNumChannels());
        for (int ch = 0; ch < mainOutputs; ++ch)
            buffer.copyFrom (ch, 0, workBuffer, ch, 0, numSamples);
        for (int ch = mainOutputs; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, 0, numSamples);
    }

    applyMuteFade (buffer);

    if (idleReset && peaks[0] < silenceThreshold && peaks[1] < silenceThreshold)
        buffer.clear();

    sanitiseBuffer (buffer);
}

//==============================================================================
void QueltAudioProcessor::applyMuteFade (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    const auto applyRamp = [&]
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto gain = fadeGain.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.getWritePointer (ch)[i] *= gain;
        }
    };

    switch (fadeState)
    {
        case fadingOut:
            applyRamp();
            if (! fadeGain.isSmoothing())
            {
                fadeState = silentWaiting;
                pendingChangesSignal.raise();
            }
            break;

        case silentWaiting:
            buffer.clear();
            break;

        case silentForLatency:
            buffer.clear();
            silenceLeft -= numSamples;
            if (silenceLeft <= 0)
            {
                fadeGain.setCurrentAndTargetValue (0.0f);
                fadeGain.setTargetValue (1.0f);
                fadeState = fadingIn;
            }
            break;

        case fadingIn:
            applyRamp();
            if (! fadeGain.isSmoothing())
                fadeState = fadeIdle;
            break;

        default:
            break;
    }
}

void QueltAudioProcessor::runWhileMuted (std::function<void()> change)
{
    const juce::ScopedLock sl (processorLock);

    const auto wasIdle = idleCheck();

    if (! prepared.load() || wasIdle)
    {
        // Posted at once, through a queue and a message made in advance, so that the audio
        // thread (automation in the first block after a pause) allocates nothing here.
        postedChanges.add (std::move (change));
        postedChangesSignal.raise();
        return;
    }

    pendingChanges.add (std::move (change));

    if (fadeState == fadeIdle || fadeState == silentForLatency || fadeState == fadingIn)
    {
        const auto current = fadeGain.getCurrentValue();
        fadeGain.setCurrentAndTargetValue (current);
        fadeGain.setTargetValue (0.0f);
        fadeState = fadingOut;
    }
}

juce::Array<std::function<void()>> QueltAudioProcessor::takeChanges (juce::Array<std::function<void()>>& queue)
{
    juce::Array<std::function<void()>> changes;
    const juce::ScopedLock sl (processorLock);
    for (auto& change : queue)
        changes.add (std::move (change));
    // The storage is kept so that queueing a change from the audio thread does not allocate.
    queue.clearQuick();
    return changes;
}

void QueltAudioProcessor::runPostedChanges()
{
    changesRunning = true;
    for (auto& change : takeChanges (postedChanges))
        if (change)
            change();
    changesRunning = false;
}

void QueltAudioProcessor::runPendingChanges()
{
    // The changes run without the processor lock held: a change may reload a reverb network or
    // prepare an impulse response, and holding the lock meanwhile would stall the host's audio
    // thread (and every other track with it). The output stays silent (fade state 2) while
    // they run; changes queued meanwhile run in the next round. Until the graph has been reset
    // as well, an audio block that finds the lock taken is output as silence instead of
    // waiting (`enterLockForBlock`): clearing echo buffers of 25 s takes milliseconds.
    changesRunning = true;
    for (;;)
    {
        auto changes = takeChanges (pendingChanges);
        if (changes.isEmpty())
            break;

        for (auto& change : changes)
            if (change)
                change();
    }

    const juce::ScopedLock sl (processorLock);
    if (! pendingChanges.isEmpty())
    {
        changesRunning = false;
        pendingChangesSignal.raise();
        return;
    }

    reset();
    updateLatency();
    silenceLeft = getLatencySamples();
    fadeState = silentForLatency;
    changesRunning = false;
}

//==============================================================================
void QueltAudioProcessor::updateLatency()
{
    const juce::ScopedLock sl (processorLock);

    rootGraph.updateLatency (true);
    const auto newLatency = rootGraph.getLatencySamples();
    const auto compared = pendingLatency.has_value() ? *pendingLatency : getLatencySamples();
    if (newLatency == compared)
        return;

    pendingLatency = newLatency;
    if (prepared.load())
        latencyReportSignal.raise();
}

void QueltAudioProcessor::applyPendingLatency()
{
    std::optional<int> pending;
    {
        const juce::ScopedLock sl (processorLock);
        pending = pendingLatency;
        pendingLatency.reset();
    }

    if (! pending.has_value())
        return;

    // Hosts see a change away from a non-zero latency as a step to 0, then the new value.
    if (getLatencySamples() != 0)
        setLatencySamples (0);
    if (*pending != getLatencySamples())
        setLatencySamples (*pending);
}

void QueltAudioProcessor::audioProcessorChanged (juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (processor == &rootGraph && details.latencyChanged)
        updateLatency();
}

void QueltAudioProcessor::warmUpRendering()
{
    const juce::ScopedLock sl (processorLock);

    const auto length = workBuffer.getNumSamples();
    if (length <= 0)
        return;

    // Every graph of the tree, muted and bypassed ones too (they render later, when a mode
    // switches them on), then a reset so that the silent block leaves no trace.
    std::function<void (lyfx::Processor&)> visit = [&] (lyfx::Processor& processor)
    {
        if (auto* graph = dynamic_cast<lyfx::Graph*> (&processor))
        {
            auto& inner = graph->getInnerGraph();
            juce::AudioBuffer<float> silence (juce::jmax (2, inner.getTotalNumInputChannels(), inner.getTotalNumOutputChannels()), length);
            silence.clear();
            juce::MidiBuffer midi;
            inner.processBlock (silence, midi);
        }
        for (auto* child : processor.getChildren())
            visit (*child);
    };
    visit (rootGraph);
    rootGraph.reset();
}

//==============================================================================
void QueltAudioProcessor::loadBackgroundPresets()
{
    loadEmbeddedBackgroundPresets (backgroundPresets);
}

void QueltAudioProcessor::applyMode (ModeManager*, const ModeInfo& mode)
{
    if (mode.backgroundPreset.isNotEmpty())
        applyBackgroundPreset (mode.backgroundPreset);
}

void QueltAudioProcessor::applyBackgroundPreset (const juce::String& name)
{
    const auto* preset = backgroundPresets.find (name);
    if (preset == nullptr)
        return;

    // Lock order: parameter listener locks of host parameters, then the processor lock, then
    // the listener locks of node parameters. Holding the processor lock for the whole walk keeps
    // that order for the node parameters the preset sets, which automation may drive through
    // mappings and module reactions at the same time.
    const juce::ScopedLock sl (processorLock);

    const auto presetTag = preset->getStringAttribute ("tag");

    std::function<void (lyfx::Processor&)> visit = [&] (lyfx::Processor& processor)
    {
        if (processor.getTag() == presetTag)
        {
            for (auto* element : preset->getChildIterator())
            {
                if (element->hasAttribute ("name") && element->getStringAttribute ("name") == processor.getName())
                {
                    processor.loadFromXml (*element);
                    break;
                }
            }
        }

        for (auto* child : processor.getChildren())
            visit (*child);
    };

    visit (rootGraph);
}
