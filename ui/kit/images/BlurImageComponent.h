#pragma once

#include "plugin/processor/UIPropertiesSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

/** Shows a named picture blurred, for soft glows and the centre's depth picture.

    The component is larger than the sharp picture by the blur radius on every side: the
    picture's place is the image area (in the parent's coordinates). Painting renders the
    picture at the screen's pixel density onto a canvas of the component's size, blurs a copy
    with StackBlur (`applyStackBlur`) at r = round(scale x blur factor x radius property) device
    pixels and caches it per radius, so the glow looks the same at every display scale and a
    paint after the first is one image draw. The cache is dropped when the scale, radius,
    area or picture changes.

    UI properties: `radius` (20 at construction; the editor sets 6). The owner sets the blur
    factor (0 draws the sharp canvas). It ignores mouse clicks itself and is hidden from
    accessibility. Message thread only. */
class BlurImageComponent : public juce::Component,
                           public UIPropertiesSource,
                           private juce::Value::Listener
{
public:
    BlurImageComponent();
    ~BlurImageComponent() override;

    /** The blur radius property in design pixels; a change runs `updateBounds`. */
    juce::Value radius;

    /** Shows the named picture: resizes the component, keeping its position, to the picture's
        1x size, clears the cache and repaints. */
    void setImage (const juce::String& name);

    /** Takes the current bounds as the image area, then `updateBounds`. */
    void setAreaFromBounds();

    /** Clears the cache and sets the bounds to the image area grown by the radius property on
        every side (never below zero size). */
    void updateBounds();

    /** Empties the blur cache, drops the canvas and forgets the last scale. */
    void clearCache();

    /** Sets the blur factor (the owner's mix, 0..1) and repaints. */
    void setBlurFactor (float factor);
    float getBlurFactor() const noexcept { return blurFactor; }

    const juce::Rectangle<int>& getImageArea() const noexcept { return imageArea; }
    const juce::String& getImageName() const noexcept { return imageName; }

    /** The blurred images cached so far, by radius in device pixels (radius 0: the canvas). */
    const std::map<int, juce::Image>& getBlurCache() const noexcept { return blurCache; }

    void paint (juce::Graphics&) override;

    /** Does nothing: the component's size follows the image area. */
    void resized() override {}

private:
    void valueChanged (juce::Value&) override;
    void renderCanvas();

    juce::String imageName;
    juce::Rectangle<int> imageArea;
    float blurFactor = 0.0f;
    juce::Image sourceImage;
    juce::Image canvas;
    std::map<int, juce::Image> blurCache;
    float lastScale = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlurImageComponent)
};
