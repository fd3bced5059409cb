#pragma once

#include "dsp/core/Processor.h"

namespace lyfx
{
/** Flips the polarity of every channel. */
class PhaseInverter : public Processor
{
public:
    PhaseInverter() : Processor (1, 1) {}

    void prepareToPlay (double, int) override {}
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
};
} // namespace lyfx
