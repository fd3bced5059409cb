#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows one named picture of `GraphicsResource` (backgrounds, glows, labels, overlays,
    tooltip images) at the pixel density of the screen: the @2x copy where the context's
    physical pixel scale is 1.5 or more, else the 1x copy, stretched over the component.

    It ignores mouse clicks itself (its children may still take them) and is hidden from
    accessibility. Message thread only. */
class ImageComponent : public juce::Component
{
public:
    ImageComponent();

    /** Shows the named picture and resizes the component, keeping its position, to the
        picture's 1x size (read from the PNG header; nothing is decoded); repaints. */
    void setImage (const juce::String& name);

    const juce::String& getImageName() const noexcept { return imageName; }

    /** Draws the picture chosen for the context stretched to the bounds; nothing when the clip
        is empty or there is no such picture. */
    void paint (juce::Graphics&) override;

    /** Draws the named picture chosen for the context stretched to `area`; nothing when the
        clip is empty or there is no such picture. */
    static void drawImage (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area);

    /** Does nothing: the picture always fills the bounds. */
    void resized() override {}

private:
    juce::String imageName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageComponent)
};
