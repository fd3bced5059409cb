#pragma once

#include "ui/kit/widgets/QueltSlider.h"
#include "ui/kit/widgets/SpriteComponentBase.h"

/** A linear slider: a handle sprite moved along a track, with an optional value bar in the
    colour `QueltLookAndFeel::sliderFillColourId` from the bar origin to the handle's centre.

    `setTrack` sizes the slider to the track so that the handle follows the mouse one to one;
    a click does not make the value jump, and only the handle takes clicks. The vertical styles
    run upwards (value 1 at the top), as their drags do. */
class SpriteHandleSlider : public QueltSlider,
                           public SpriteComponentBase
{
public:
    explicit SpriteHandleSlider (SliderStyle style = LinearVertical);

    /** Shows this handle sheet and takes the handle size from its one frame. */
    void setSprite (const juce::String& name) override;

    /** Spreads the slider over a track from `start` to `end` (x for the horizontal styles, y
        for the vertical ones, in the parent's coordinates): the bounds become the handle plus
        end - start pixels along the track, and a full drag takes end - start pixels. */
    void setTrack (int start, int end);

    /** The value bar, in the parent's coordinates (nothing is drawn while it is empty). */
    void setValueBar (juce::Rectangle<int> bar);
    /** Where the value bar starts, as a fraction of its length (0 the start, 0.5 bipolar). */
    void setBarOrigin (float origin);
    const juce::Rectangle<int>& getValueBar() const noexcept { return valueBar; }
    float getBarOrigin() const noexcept { return barOrigin; }

    int getHandleWidth() const noexcept { return handleWidth; }
    int getHandleHeight() const noexcept { return handleHeight; }
    /** Where the handle is drawn for the present value, in local coordinates. */
    juce::Rectangle<float> getHandleRectangle();
    /** The value bar's filled part for the present value, in local coordinates (empty when
        nothing is drawn). */
    juce::Rectangle<float> getFilledBar();

    /** The handle height for the vertical styles, else its width. */
    int getThumbRadius() const override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;

private:
    bool hasVerticalStyle() const;

    juce::Rectangle<int> valueBar;
    int handleWidth = -1, handleHeight = -1;
    float barOrigin = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteHandleSlider)
};

/** A `SpriteHandleSlider` in the horizontal style. */
class SpriteHandleHorizontalSlider : public SpriteHandleSlider
{
public:
    SpriteHandleHorizontalSlider() : SpriteHandleSlider (LinearHorizontal) {}
};
