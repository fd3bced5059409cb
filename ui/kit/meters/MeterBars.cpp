/*
 * Works out the lit part of a meter bar and paints it; both functions need the same direction,
 * which decides the fixed edge and the thickness.
 */
#include "ui/kit/meters/MeterBars.h"

namespace MeterBars
{
juce::Rectangle<float> litPart (juce::Rectangle<int> bar, int direction, float a)
{
    const auto r = bar.toFloat();
    switch (direction)
    {
        case fromLeft:   return { r.getX(), r.getY(), a * r.getWidth(), r.getHeight() };
        // The right edge stays fixed: a bar 100 wide at x = 0 and level 0.25 is lit from 75 to
        // 100.
        case fromRight:  return { r.getX() + (1.0f - a) * r.getWidth(), r.getY(), a * r.getWidth(), r.getHeight() };
        case fromTop:    return { r.getX(), r.getY(), r.getWidth(), a * r.getHeight() };
        case fromBottom: return { r.getX(), r.getY() + (1.0f - a) * r.getHeight(), r.getWidth(), a * r.getHeight() };
        default:         return r;
    }
}

void drawLitPart (juce::Graphics& g, juce::Rectangle<float> lit, int direction)
{
    const bool horizontal = direction == fromLeft || direction == fromRight;
    if (horizontal ? lit.getHeight() <= lit.getWidth() : lit.getHeight() >= lit.getWidth())
        g.fillRoundedRectangle (lit, (horizontal ? lit.getHeight() : lit.getWidth()) / 2.0f);
}
} // namespace MeterBars
