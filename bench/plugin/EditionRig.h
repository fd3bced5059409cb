// A started and prepared full edition driven with noise, shared by the plug-in benchmark and the
// profiling driver.

#pragma once

#include "support/BenchSignals.h"

#include "plugin/processor/PondraPluginProcessor.h"

#include <utility>
#include <vector>

namespace plugin_bench
{
constexpr double sampleRate = 48000.0;

/** A host position at 120 BPM, playing, whose time moves on with every block as a host's does
    (effects that follow the timeline, such as the reverser, then run as they do in a host). */
struct BenchPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        info.setTimeInSamples (samplesPlayed);
        info.setTimeInSeconds ((double) samplesPlayed / sampleRate);
        info.setPpqPosition ((double) samplesPlayed / sampleRate * 2.0);
        return info;
    }

    juce::int64 samplesPlayed = 0;
};

/** Sets a host parameter from a plain value. */
inline void setPlain (juce::AudioProcessor& processor, const juce::String& id, float value)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
}

/** Runs the message loop for a while. */
inline void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

using Settings = std::vector<std::pair<juce::String, float>>;

/** The settings of the densest configuration: the given modes, parallel routing, the ducker at
    50 %, half dry and half wet, each path on or off. */
inline Settings fullSettings (int reverbMode, int delayMode, bool reverbOn, bool delayOn)
{
    return { { "reverbMode", (float) reverbMode }, { "delayMode", (float) delayMode }, { "paramRoutingMode", 2.0f },
             { "paramReverbEnable", reverbOn ? 1.0f : 0.0f }, { "paramDelayEnable", delayOn ? 1.0f : 0.0f },
             { "duckAmount", 0.5f }, { "paramGlobalMix", 0.5f } };
}

/** A started and prepared edition with the given parameter values applied. */
struct Edition
{
    Edition (int blockSizeToUse, const Settings& settings) : blockSize (blockSizeToUse)
    {
        processor = std::make_unique<PondraPluginProcessor>();
        processor->initialise();
        processor->setPlayHead (&playHead);
        for (const auto& [id, value] : settings)
            setPlain (*processor, id, value);
        pump (20); // changes made before the processor counts as prepared run at once
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        while (! processor->isPrepared())
            pump (5);
        pump (20);
    }

    ~Edition() { processor->releaseResources(); }

    void run (int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
            processBlock();
    }

    void processBlock()
    {
        buffer.makeCopyOf (input, true);
        processBuffer();
    }

    /** Processes `buffer` as it stands and moves the host time on. */
    void processBuffer()
    {
        processor->processBlock (buffer, midi);
        playHead.samplesPlayed += buffer.getNumSamples();
    }

    const int blockSize;
    BenchPlayHead playHead;
    std::unique_ptr<PondraPluginProcessor> processor;
    juce::AudioBuffer<float> input { bench_support::noiseBlock (blockSize) };
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

/** The index of the mode with the given name, or -1. */
inline int modeIndex (const ModeManager& modes, const juce::String& name)
{
    const auto& list = modes.getModes();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].name == name)
            return i;
    return -1;
}
} // namespace plugin_bench
