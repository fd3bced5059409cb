#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace lyfx::views
{
/** Grid lines, outlines and their labels. */
inline const juce::Colour gridColour { 0xFF808080u };
/** Transfer and gain curves. */
inline const juce::Colour curveColour { 0xFFFFC0CBu };

/** The largest square centred in `area`. */
juce::Rectangle<int> largestCentredSquare (juce::Rectangle<int> area);

/** A linear level as decibel text with one decimal ("+0.0 dB", "-80.0 dB"); levels at or
    below -100 dB (silence) read "-∞ dB". */
juce::String levelLabel (float level);

/** The curve y (x) drawn over the square of side `side` (the origin at its top left): one point
    per physical pixel column from x = 0 up to one column short of `side`, y given in the
    square's coordinates. */
juce::Path columnCurve (const juce::Graphics& g, float side, const std::function<float (float x)>& y);

/** Fills the component with the look-and-feel's window background. */
void fillBackground (juce::Graphics& g, juce::Component& component);

/** Starts a view drawn in its largest centred square: fills the background, moves the origin to
    the square's top left, outlines the square in the grid colour (1 pixel) and leaves the grid's
    colour and 8-pixel font set. Returns the square's side. */
int beginSquare (juce::Graphics& g, juce::Component& component);

/** Repaints a component for changes reported on any thread: at once on the message thread; from
    another thread (automation on the audio thread) it only raises a flag, without locking or
    allocating, and the message thread repaints within one poll interval. */
class RepaintRequest : private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 30;

    explicit RepaintRequest (juce::Component& componentToRepaint);
    ~RepaintRequest() override;

    /** Asks for a repaint; any thread. */
    void request() noexcept;

private:
    void timerCallback() override;

    juce::Component& component;
    std::atomic<bool> pending { false };
};
} // namespace lyfx::views
