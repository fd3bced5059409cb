#pragma once

#include "dsp/core/ParamMapping.h"
#include "dsp/core/Processor.h"

#include <vector>

namespace testing_support
{
/** A node that delays its input by a fixed number of samples and reports it as latency. */
class LatencyNode : public lyfx::Processor
{
public:
    explicit LatencyNode (int latencySamples) : lyfx::Processor (1, 1) { setLatency (latencySamples); }

    /** Changes the delay and reports the new latency to listeners. */
    void setLatency (int samples)
    {
        delay = samples;
        history.assign ((size_t) (2 * (delay + 1)), 0.0f);
        position = 0;
        setLatencySamples (delay);
    }

    void prepareToPlay (double, int) override {}
    void reset() override
    {
        std::fill (history.begin(), history.end(), 0.0f);
        ++resets;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        samplesProcessed += buffer.getNumSamples();
        maxBlock = juce::jmax (maxBlock, buffer.getNumSamples());
        const auto size = (int) history.size() / 2;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                auto& slot = history[(size_t) (ch * size + position)];
                const auto in = buffer.getSample (ch, i);
                const auto out = delay == 0 ? in : slot;
                slot = in;
                buffer.setSample (ch, i, out);
            }
            position = delay == 0 ? 0 : (position + 1) % delay;
        }
    }

    int delay = 0;
    int resets = 0;
    int samplesProcessed = 0;
    int maxBlock = 0;

private:
    std::vector<float> history;
    int position = 0;
};

/** A node with one float parameter "level" (0..1) that scales its input. */
class LevelNode : public lyfx::Processor
{
public:
    LevelNode() : lyfx::Processor (1, 1)
    {
        auto p = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level", 0.0f, 1.0f, 1.0f);
        level = p.get();
        addParameter (p.release());
    }

    void prepareToPlay (double, int) override {}
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (level->get()); }
    bool acceptsParameterControl() const override { return true; }

    juce::AudioParameterFloat* level = nullptr;
};

/** An owner for node tests: a re-entrant lock and a mapper source set. */
class TestOwner : public lyfx::ProcessorOwner, public lyfx::ParamMapperSourceSet
{
public:
    juce::CriticalSection& getProcessorLock() noexcept override { return lock; }
    lyfx::ParamMapperSourceSet* getMapperSourceSet() noexcept override { return this; }

    juce::CriticalSection lock;
};
} // namespace testing_support
