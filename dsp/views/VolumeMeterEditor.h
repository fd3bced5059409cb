#pragma once

#include "dsp/views/VolumeMeterComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace lyfx
{
class VolumeMeter;

/** A developer view of a `VolumeMeter`: the bars of both channels, one above the other with a
    5-pixel gap (at the initial 200 x 55, two bars of 25 pixels). The node must outlive it. */
class VolumeMeterEditor : public juce::AudioProcessorEditor
{
public:
    explicit VolumeMeterEditor (VolumeMeter& meter);
    ~VolumeMeterEditor() override;

    /** The bar of channel 0 or 1. */
    VolumeMeterComponent& getMeterComponent (int channel) noexcept { return channel == 1 ? second : first; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    VolumeMeterComponent first, second;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeMeterEditor)
};
} // namespace lyfx
