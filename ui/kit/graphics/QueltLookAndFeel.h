#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's one look-and-feel. Almost everything is drawn from sprites, so it changes
    little of `juce::LookAndFeel_V4`: two colours of the kit, slider geometry taken from the
    kit's own sliders, slim scroll-bar thumbs and rounded text-editor boxes.

    The editor base creates one and sets it on its content before any widget exists, so every
    child inherits it; it holds no state. Widgets read the two colours with
    `juce::Component::findColour`, so a colour set on the widget itself wins. */
class QueltLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Colour of the two-channel meter's bars; default 0xFFA5DEFF. */
    static constexpr int meterColourId = 0x4001000;
    /** Colour of the sprite handle sliders' value bar; default 0xFFEEDFF2. */
    static constexpr int sliderFillColourId = 0x4002000;

    /** Implemented by the kit's sliders (`QueltSlider`): they decide their own slider area and
        thumb size, and the look-and-feel asks them through this interface. */
    class SliderGeometry
    {
    public:
        virtual ~SliderGeometry() = default;
        /** The slider area in local coordinates (the kit's sliders use their whole bounds). */
        virtual juce::Rectangle<int> getSliderBounds() const = 0;
        /** The thumb radius (12 for plain sliders, the handle size for sprite handles). */
        virtual int getThumbRadius() const = 0;
    };

    QueltLookAndFeel();

    /** The V4 layout; for the kit's sliders the slider area is their own, the text box stays. */
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    /** The kit slider's own radius; for other sliders min(12, half the height) in the
        horizontal styles and min(12, half the width) in the others. */
    int getSliderThumbRadius (juce::Slider&) override;

    /** A 4 px rounded thumb centred across the bar in its thumb colour at alpha 0x99, or 0xD9
        while the mouse is over or pressing it; no track and no buttons. */
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

    /** The background colour as a rounded box (corner 4) inset by half a pixel; nothing when
        the colour is fully transparent. */
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    /** A 1 px rounded outline (corner 4) in the outline colour, focused or not; nothing when
        the colour is fully transparent. */
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
};
