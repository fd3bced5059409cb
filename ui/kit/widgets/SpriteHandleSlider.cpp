/*
 * Moves a handle sprite within the component's own bounds and draws a bar from a chosen origin to
 * the handle's centre. Call setSprite before setTrack, because the track's bounds are built from
 * the measured handle size. getHandleRectangle turns the value into a position, and hit testing,
 * the filled bar and painting share its result, so clicks and drawing agree.
 */
#include "ui/kit/widgets/SpriteHandleSlider.h"

SpriteHandleSlider::SpriteHandleSlider (SliderStyle style)
    : QueltSlider (style), SpriteComponentBase (static_cast<juce::Component&> (*this))
{
    setSliderSnapsToMousePosition (false);
}

bool SpriteHandleSlider::hasVerticalStyle() const
{
    const auto style = getSliderStyle();
    return style == LinearVertical || style == LinearBarVertical || style == TwoValueVertical || style == ThreeValueVertical;
}

void SpriteHandleSlider::setSprite (const juce::String& name)
{
    SpriteComponentBase::setSprite (name);
    // Read straight after the base call, before setTrack stretches the bounds beyond one frame.
    handleWidth = getWidth();
    handleHeight = getHeight();
}

void SpriteHandleSlider::setTrack (int start, int end)
{
    // A handle 20 wide on a track from 10 to 110 gets a width of 120, which leaves 100 pixels of
    // travel.
    if (hasVerticalStyle())
        setBounds (getX(), start, handleWidth, handleHeight + end - start);
    else
        setBounds (start, getY(), handleWidth + end - start, handleHeight);
    if (end > start)
        setMouseDragSensitivity (end - start);
}

void SpriteHandleSlider::setValueBar (juce::Rectangle<int> bar)
{
    valueBar = bar;
    repaint();
}

void SpriteHandleSlider::setBarOrigin (float origin)
{
    barOrigin = origin;
    repaint();
}

int SpriteHandleSlider::getThumbRadius() const
{
    return hasVerticalStyle() ? handleHeight : handleWidth;
}

juce::Rectangle<float> SpriteHandleSlider::getHandleRectangle()
{
    const auto p = (float) juce::jlimit (0.0, 1.0, valueToProportionOfLength (getValue()));
    const auto w = (float) handleWidth, h = (float) handleHeight;
    if (hasVerticalStyle())
        return { 0.0f, ((float) getHeight() - h) * (1.0f - p), w, h };
    return { ((float) getWidth() - w) * p, 0.0f, w, h };
}

juce::Rectangle<float> SpriteHandleSlider::getFilledBar()
{
    if (valueBar.getWidth() <= 0 || valueBar.getHeight() <= 0 || ! isEnabled())
        return {};

    const auto bar = valueBar.toFloat() - getPosition().toFloat();
    const auto handle = getHandleRectangle();
    if (hasVerticalStyle())
    {
        // Measured up from the bottom: bottom 100, height 80 and origin 0.5 give 60. With the
        // handle's centre at 30, the bar starts at 30 and is 30 high; jmin and abs keep it valid
        // on either side of the origin.
        const auto origin = bar.getBottom() - bar.getHeight() * barOrigin;
        const auto centre = handle.getCentreY();
        return { bar.getX(), juce::jmin (origin, centre), bar.getWidth(), std::abs (centre - origin) };
    }
    const auto origin = bar.getX() + bar.getWidth() * barOrigin;
    const auto centre = handle.getCentreX();
    return { juce::jmin (origin, centre), bar.getY(), std::abs (centre - origin), bar.getHeight() };
}

bool SpriteHandleSlider::hitTest (int x, int y)
{
    return getHandleRectangle().contains ((float) x, (float) y);
}

void SpriteHandleSlider::paint (juce::Graphics& g)
{
    const auto filled = getFilledBar();
    if (! filled.isEmpty())
    {
        const auto corner = hasVerticalStyle() ? filled.getWidth() / 2.0f : filled.getHeight() / 2.0f;
        g.setColour (findColour (QueltLookAndFeel::sliderFillColourId));
        g.fillRoundedRectangle (filled, corner);
    }
    drawFrame (g, getHandleRectangle());
}
