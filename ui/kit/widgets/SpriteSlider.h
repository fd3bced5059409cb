#pragma once

#include "ui/kit/widgets/QueltSlider.h"
#include "ui/kit/widgets/SpriteComponentBase.h"

/** A knob drawn from a grid of pre-rendered frames.

    The value picks frame round(p x (N - 1) + 0.0001) of N = frames per strip x strips per
    state (reversed with `setReverse`), and the state picks the strips: the disabled strip
    while disabled (when one is set), else the down strip while pressed, the over strip while
    hovered, or the normal strip. A state may span several consecutive strips when one strip is
    too short for all its frames ("big-knob": 4 rows of 32 frames make one 128-frame range).
    The frame is drawn inside the bounds less the margin. */
class SpriteSlider : public QueltSlider,
                     public SpriteComponentBase
{
public:
    explicit SpriteSlider (SliderStyle style = RotaryHorizontalVerticalDrag);

    /** Shows this sheet (resized to one frame at 1x) and picks the frame. */
    void setSprite (const juce::String& name) override;

    /** Picks the frame for the present value and state (after every value, hover, press,
        enablement or sprite change). */
    virtual void updateFrame();

    /** The strips of the normal, hover and pressed states (each picks the frame again). */
    void setNormalStrip (int strip);
    void setOverStrip (int strip);
    void setDownStrip (int strip);
    /** The strip shown while disabled; -1 (the default) keeps the other states' strips. */
    void setDisabledStrip (int strip);
    /** Counts the frames from the end (a knob turning the other way). */
    void setReverse (bool shouldReverse);
    /** How many consecutive strips one state spans (1 by default). */
    void setStripsPerState (int strips);
    /** The frame is drawn inside the bounds less this margin. */
    void setMargin (juce::BorderSize<int> margin);

    int getNormalStrip() const noexcept { return normalStrip; }
    int getOverStrip() const noexcept { return overStrip; }
    int getDownStrip() const noexcept { return downStrip; }
    int getDisabledStrip() const noexcept { return disabledStrip; }
    bool isReversed() const noexcept { return reverse; }
    int getStripsPerState() const noexcept { return stripsPerState; }
    const juce::BorderSize<int>& getMargin() const noexcept { return margin; }

    void updateDisplay() override;
    void valueChanged() override;
    using QueltSlider::valueChanged;
    void paint (juce::Graphics&) override;

protected:
    /** Called after the frame is painted; does nothing here. */
    virtual void paintOverFrame (juce::Graphics&) {}

private:
    int normalStrip = 0, downStrip = 0, overStrip = 0;
    int disabledStrip = -1;
    bool reverse = false;
    int stripsPerState = 1;
    juce::BorderSize<int> margin;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteSlider)
};

/** The editor's knob: a `SpriteSlider`. */
class SpriteKnob : public SpriteSlider
{
public:
    using SpriteSlider::SpriteSlider;
};
