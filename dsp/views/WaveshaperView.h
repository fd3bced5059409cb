#pragma once

#include "dsp/views/ViewSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace lyfx
{
class Waveshaper;

/** A developer view of a `Waveshaper`: its transfer curve over inputs from -1.5 to +1.5 (before
    the pre-gain) on a grid at -1, 0 and +1, in the largest centred square. Repaints when a
    parameter changes, on any thread (see `views::RepaintRequest`). Reads only parameter values,
    so it never holds up the audio thread. The node must outlive the view. */
class WaveshaperView : public juce::Component,
                       public juce::AudioProcessorListener
{
public:
    explicit WaveshaperView (Waveshaper& waveshaper);
    ~WaveshaperView() override;

    void paint (juce::Graphics& g) override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { repaintRequest.request(); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { repaintRequest.request(); }

private:
    Waveshaper& waveshaper;
    views::RepaintRequest repaintRequest { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveshaperView)
};
} // namespace lyfx
