#include "ViewTestSupport.h"

#include <cstdlib>

namespace view_testing
{
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += test (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

std::vector<int> rowsWhere (const juce::Image& image, int x, const std::function<bool (juce::Colour)>& test)
{
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (test (image.getPixelAt (x, y)))
            rows.push_back (y);
    return rows;
}

bool isPinkish (juce::Colour c)
{
    // Grey grid and labels have red = green, the threshold's yellow-green less red than green.
    return c.getRed() > 140 && c.getRed() > c.getGreen() + 15;
}

std::vector<int> curveRows (const juce::Image& image, int x)
{
    // How far a pixel leans to pink: red over green (0 for the grey grid, 19 for the fill over
    // the background, 26 to 42 for half a stroke, 63 for a whole one).
    const auto pinkness = [] (juce::Colour c) { return (int) c.getRed() - (int) c.getGreen(); };
    int most = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        most = juce::jmax (most, pinkness (image.getPixelAt (x, y)));

    return rowsWhere (image, x, [&] (juce::Colour c) { return pinkness (c) >= juce::jmax (24, most * 4 / 5); });
}

bool RepaintCounter::note()
{
    ++count;
    if (! juce::MessageManager::existsAndIsCurrentThread())
        offMessageThread = true;
    return false;
}

RepaintCounter& countRepaints (juce::Component& component)
{
    auto* counter = new RepaintCounter();
    component.setVisible (true);
    component.setCachedComponentImage (counter); // owned by the component from here on
    counter->count = 0;
    return *counter;
}
} // namespace view_testing
