#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <vector>

namespace view_testing
{
/** The display densities every view is painted at. */
inline constexpr float scales[] = { 1.0f, 2.0f };

/** Whether two colours differ by at most `tolerance` in each of red, green and blue. */
bool near (juce::Colour a, juce::Colour b, int tolerance = 8);

/** The pixels of `area` (image coordinates) for which `test` holds. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test);

/** The rows of column `x` for which `test` holds. */
std::vector<int> rowsWhere (const juce::Image& image, int x, const std::function<bool (juce::Colour)>& test);

/** Pixels with some of the views' curve colour (pink) in them. */
bool isPinkish (juce::Colour c);

/** The rows of column `x` that the curve's stroke covers most: the pinkest ones (a 1-pixel
    stroke between two rows covers each at least half, a translucent fill under it far less). */
std::vector<int> curveRows (const juce::Image& image, int x);

/** Counts the repaint requests a component gets, and whether any came off the message thread.
    Install it with `countRepaints`: it becomes the component's cached image, so the component
    must be visible and is no longer painted itself. */
class RepaintCounter : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return note(); }
    bool invalidate (const juce::Rectangle<int>&) override { return note(); }
    void releaseResources() override {}

    std::atomic<int> count { 0 };
    std::atomic<bool> offMessageThread { false };

private:
    bool note();
};

/** Installs a `RepaintCounter` on a visible component (which owns it) and returns it. */
RepaintCounter& countRepaints (juce::Component& component);
} // namespace view_testing
