/*
 * Puts two meter components, for levels 0 and 1, into one plug-in editor and stacks them. Each bar
 * polls the meter itself, so the editor only paints the background and does the layout.
 */
#include "dsp/views/VolumeMeterEditor.h"

#include "dsp/effects/VolumeMeter.h"
#include "dsp/views/ViewSupport.h"

namespace lyfx
{
VolumeMeterEditor::VolumeMeterEditor (VolumeMeter& meter)
    : juce::AudioProcessorEditor (meter), first (meter, 0), second (meter, 1)
{
    addAndMakeVisible (first);
    addAndMakeVisible (second);
    setSize (200, 55);
}

VolumeMeterEditor::~VolumeMeterEditor() = default;

void VolumeMeterEditor::paint (juce::Graphics& g)
{
    views::fillBackground (g, *this);
}

void VolumeMeterEditor::resized()
{
    // Two bars of at most (h - 5) / 2 pixels, at the top and at the bottom.
    const auto w = getWidth(), h = getHeight();
    // A height of 55 gives bars of 25 pixels starting at 0 and 30; below a height of 7 both bars
    // are empty.
    const auto most = juce::jmax (0, (h - 5) / 2);
    const auto top = juce::jmin (h, most);
    const auto bottom = juce::jmin (h - top, most);
    first.setBounds (0, 0, w, top);
    second.setBounds (0, h - bottom, w, bottom);
}
} // namespace lyfx
