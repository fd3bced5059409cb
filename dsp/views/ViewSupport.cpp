/*
 * Gives views a common square frame, decibel labels, a sampled curve and a repaint trigger for any
 * thread. beginSquare has to come before a view's own drawing, because it moves the origin and
 * sets the colour and font that follow.
 */
#include "dsp/views/ViewSupport.h"

#include "dsp/core/Parameters.h"

#include <cmath>

namespace lyfx::views
{
juce::Rectangle<int> largestCentredSquare (juce::Rectangle<int> area)
{
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    return area.withSizeKeepingCentre (side, side);
}

juce::String levelLabel (float level)
{
    // The sign of the level is dropped, so -0.5 and 0.5 both read "-6.0 dB".
    const auto decibels = juce::Decibels::gainToDecibels (std::abs (level), -100.0f);
    if (decibels <= -100.0f)
        return "-" + infinitySign + " dB";
    return (decibels >= 0.0f ? "+" : "") + juce::String (decibels, 1) + " dB";
}

juce::Path columnCurve (const juce::Graphics& g, float side, const std::function<float (float x)>& y)
{
    // Sampled at the density of the display, so the curve is as smooth at 2x as at 1x.
    const auto scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // A side of 250 at scale 2 gives 500 points spaced 0.5 apart, the last at 249.5. The minimum
    // of 1 still yields a starting point when the side is 0.
    const auto columns = juce::jmax (1, juce::roundToInt (side * scale));

    juce::Path path;
    for (int i = 0; i < columns; ++i)
    {
        const auto x = (float) i / scale;
        if (i == 0)
            path.startNewSubPath (x, y (x));
        else
            path.lineTo (x, y (x));
    }
    return path;
}

void fillBackground (juce::Graphics& g, juce::Component& component)
{
    g.fillAll (component.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

int beginSquare (juce::Graphics& g, juce::Component& component)
{
    fillBackground (g, component);
    const auto square = largestCentredSquare (component.getLocalBounds());
    g.setOrigin (square.getPosition());
    g.setColour (gridColour);
    g.setFont (8.0f);
    g.drawRect (0, 0, square.getWidth(), square.getWidth(), 1);
    return square.getWidth();
}

//==============================================================================
RepaintRequest::RepaintRequest (juce::Component& componentToRepaint) : component (componentToRepaint)
{
    startTimer (pollIntervalMs);
}

RepaintRequest::~RepaintRequest()
{
    stopTimer();
}

void RepaintRequest::request() noexcept
{
    // Only the message thread may touch the component, so other threads leave a flag for the
    // timer.
    if (juce::MessageManager::existsAndIsCurrentThread())
        component.repaint();
    else
        pending.store (true, std::memory_order_relaxed);
}

void RepaintRequest::timerCallback()
{
    // Reading and clearing in one step keeps a request that arrives during the repaint for the
    // next poll, and several requests between polls cause one repaint. Relaxed order is enough,
    // since the flag guards no other data.
    if (pending.exchange (false, std::memory_order_relaxed))
        component.repaint();
}
} // namespace lyfx::views
