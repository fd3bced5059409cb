#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace lyfx
{
class VolumeMeter;

/** A developer view of one level of a `VolumeMeter`: a dark green bar over black up to the
    level's display position, with the 6 dB ticks when the meter's "show6dB" is on, the custom
    curve's points as yellow markers, and the decibel value under the mouse. A meter whose
    scale is invalid shows a red field instead.

    Every 16 ms it reads the level (the node's own read, `VolumeMeter::getDisplayLevel`) and
    repaints only when the level, the scale's validity or a scale parameter changed. The node
    must outlive the component. */
class VolumeMeterComponent : public juce::Component,
                             public juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 16;

    /** Shows level `levelIndex` (0 or 1; other indices read 0) of `meter`. */
    VolumeMeterComponent (VolumeMeter& meter, int levelIndex);
    ~VolumeMeterComponent() override;

    /** Reads the level now and repaints when anything shown changed; the timer calls it. */
    void refresh();

    /** The display position (0..1) read last. */
    float getShownLevel() const noexcept { return shownLevel; }

    /** The position (0..1 of the width) whose decibel value is shown; -1: none. */
    float getHoverPosition() const noexcept { return hoverPosition; }
    void setHoverPosition (float position);

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void timerCallback() override { refresh(); }

private:
    /** The raw values of the parameters that change what the scale shows. */
    using ScaleSettings = std::array<float, 5>;
    ScaleSettings readScaleSettings() const;

    /** 20 log10 of the level shown at a display position; -100 for silence and as a floor. */
    float decibelsAt (float position) const;
    void paintTicks (juce::Graphics& g, float width, float height) const;

    VolumeMeter& meter;
    const int levelIndex;
    float hoverPosition = -1.0f;
    float shownLevel = 0.0f;
    bool shownInvalid = false;
    ScaleSettings shownScale {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeMeterComponent)
};
} // namespace lyfx
