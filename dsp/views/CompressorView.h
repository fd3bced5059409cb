#pragma once

#include "dsp/views/ViewSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace lyfx
{
class Compressor;

/** A developer view of a `Compressor`: its static curve (output level over input level, make-up
    gain included) on logarithmic axes from -80 dB to about +12 dB, with the threshold as a
    dashed line, in the largest centred square. Repaints when a parameter changes, on any thread
    (see `views::RepaintRequest`). Reads only parameter values, so it never holds up the audio
    thread. The node must outlive the view. */
class CompressorView : public juce::Component,
                       public juce::AudioProcessorListener
{
public:
    explicit CompressorView (Compressor& compressor);
    ~CompressorView() override;

    /** The level axis of both directions: 0.0001 (-80 dB) to 10^0.6 (about +12 dB), logarithmic. */
    static juce::NormalisableRange<float> levelAxis();

    void paint (juce::Graphics& g) override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { repaintRequest.request(); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { repaintRequest.request(); }

private:
    Compressor& compressor;
    const juce::NormalisableRange<float> axis = levelAxis();
    views::RepaintRequest repaintRequest { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorView)
};
} // namespace lyfx
