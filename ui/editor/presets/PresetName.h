#pragma once

#include "plugin/presets/PresetChangeListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PresetManager;

/** The current preset's name in the editor's header, followed by " *" while the preset is
    modified; a click opens the preset browser (through `onClick`, set by the editor).

    A name too long for the strip is cut with an ellipsis and " *" still follows it. Repaints
    on every change of the preset manager. Message thread only. */
class PresetName : public juce::Component,
                   private PresetChangeListener
{
public:
    static constexpr juce::uint32 textColour = 0xffa3a6b5;

    explicit PresetName (PresetManager& presets);
    ~PresetName() override;

    std::function<void (const juce::MouseEvent&)> onClick;

    /** The name (and " *"), laid out as `paint` draws them. */
    juce::GlyphArrangement layoutText() const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void resized() override {}

private:
    void currentPresetChanged (PresetInfo) override { repaint(); }
    void presetModifiedChanged (bool) override { repaint(); }
    void presetListChanged() override { repaint(); }

    PresetManager& presets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetName)
};
