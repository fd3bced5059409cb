/*
 * Turns a slider's value and its enabled, pressed and hovered state into one cell of a sprite
 * sheet. The setters for strips and direction, a new sprite and each value change go through
 * updateFrame, which recomputes the cell from scratch. With no frames per strip, it leaves the
 * current cell alone.
 */
#include "ui/kit/widgets/SpriteSlider.h"

#include <cmath>

SpriteSlider::SpriteSlider (SliderStyle style)
    : QueltSlider (style), SpriteComponentBase (static_cast<juce::Component&> (*this))
{
}

void SpriteSlider::setSprite (const juce::String& name)
{
    SpriteComponentBase::setSprite (name);
    updateFrame();
}

void SpriteSlider::updateFrame()
{
    const int framesPerStrip = getFramesPerStrip();
    if (framesPerStrip <= 0)
        return;

    const int count = framesPerStrip * juce::jmax (1, stripsPerState);
    const auto proportion = valueToProportionOfLength (getValue());
    // The small offset pushes ties upwards: with two frames, 0.5 becomes 0.5001 and picks frame 1,
    // where nearbyint would by default round to the even 0.
    auto index = (int) std::nearbyint (juce::jlimit (0.0, 1.0, proportion) * (count - 1) + 0.0001);
    index = juce::jlimit (0, count - 1, index);
    if (reverse)
        index = count - index - 1;

    int strip = normalStrip;
    if (! isEnabled() && disabledStrip >= 0)
        strip = disabledStrip;
    else if (isPressed())
        strip = downStrip;
    else if (isHovered())
        strip = overStrip;

    // Column, then row: with 32 frames per strip and 4 strips per state, index 64 in strip 1 is
    // column 0, row 2 + 4 = 6.
    setFrame (index % framesPerStrip, index / framesPerStrip + strip * juce::jmax (1, stripsPerState));
}

void SpriteSlider::setNormalStrip (int strip)   { normalStrip = strip; updateFrame(); }
void SpriteSlider::setOverStrip (int strip)     { overStrip = strip; updateFrame(); }
void SpriteSlider::setDownStrip (int strip)     { downStrip = strip; updateFrame(); }
void SpriteSlider::setDisabledStrip (int strip) { disabledStrip = strip; updateFrame(); }
void SpriteSlider::setReverse (bool r)          { reverse = r; updateFrame(); }
void SpriteSlider::setStripsPerState (int s)    { stripsPerState = s; updateFrame(); }

void SpriteSlider::setMargin (juce::BorderSize<int> m)
{
    margin = m;
    repaint();
}

void SpriteSlider::updateDisplay()
{
    updateFrame();
}

void SpriteSlider::valueChanged()
{
    QueltSlider::valueChanged();
    updateFrame();
}

void SpriteSlider::paint (juce::Graphics& g)
{
    drawFrame (g, margin.subtractedFrom (getLocalBounds()).toFloat());
    paintOverFrame (g);
}
