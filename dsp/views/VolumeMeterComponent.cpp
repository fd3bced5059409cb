/*
 * Draws one level of the meter as a bar and keeps it current by polling. The timer calls refresh,
 * which reads the level, the validity and the raw scale settings, stores them in the shown fields
 * and asks for a repaint only when one of them differs. paint then draws the bar from the stored
 * level but asks the meter afresh for validity, ticks and curve points. Mouse events pass through
 * setHoverPosition, which stores a fraction of the width that paint turns into a decibel text.
 */
#include "dsp/views/VolumeMeterComponent.h"

#include "dsp/effects/VolumeMeter.h"

#include <cmath>

namespace lyfx
{
namespace
{
    const juce::Colour invalidColour (0xFF8B0000u), levelColour (0xFF006400u), markerColour (0xFFFFFF00u);
    // Stands in for the logarithm of silence, which would be minus infinity and could not be
    // converted to an int for the first tick.
    constexpr float floorDecibels = -100.0f;
    constexpr int tickStep = 6;
    constexpr int maximumTicks = 100; // 6 dB apart, more than any scale of the meter spans
    constexpr float labelGap = 3.0f;

    /** Clamped to 0..1; NaN gives 0. */
    float unitClamp (float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
} // namespace

VolumeMeterComponent::VolumeMeterComponent (VolumeMeter& m, int index) : meter (m), levelIndex (index)
{
    setSize (300, 50);
    // The shown fields are filled before the timer starts, so the first refresh compares against
    // real readings.
    shownLevel = unitClamp (meter.getDisplayLevel (levelIndex));
    shownInvalid = meter.hasInvalidRange();
    shownScale = readScaleSettings();
    startTimer (refreshIntervalMs);
}

VolumeMeterComponent::~VolumeMeterComponent()
{
    // Stopped while the members that refresh uses still exist; the Timer base is destroyed only
    // after them.
    stopTimer();
}

VolumeMeterComponent::ScaleSettings VolumeMeterComponent::readScaleSettings() const
{
    // Going through the base class gives each parameter's normalised value, whatever its own type,
    // so all five fit one float array.
    const auto value = [] (const juce::AudioProcessorParameter& parameter) { return parameter.getValue(); };
    return { value (meter.getShowMarkersParameter()), value (meter.getScaleParameter()), value (meter.getMinimumParameter()),
             value (meter.getMaximumParameter()), value (meter.getSkewParameter()) };
}

void VolumeMeterComponent::refresh()
{
    const auto level = unitClamp (meter.getDisplayLevel (levelIndex));
    const auto invalid = meter.hasInvalidRange();
    const auto scale = readScaleSettings();
    // Exact comparison is enough, since only a change since the last reading matters. unitClamp
    // has already made a NaN level 0; a NaN would differ from itself and force a repaint on every
    // tick.
    if (level == shownLevel && invalid == shownInvalid && scale == shownScale)
        return;

    shownLevel = level;
    shownInvalid = invalid;
    shownScale = scale;
    repaint();
}

void VolumeMeterComponent::setHoverPosition (float position)
{
    // A negative position or NaN becomes -1, the mark for no hover, and anything above 1 is cut:
    // -0.3 gives -1 and 1.2 gives 1.
    const auto p = position >= 0.0f ? unitClamp (position) : -1.0f;
    if (p != hoverPosition)
    {
        hoverPosition = p;
        repaint();
    }
}

void VolumeMeterComponent::mouseMove (const juce::MouseEvent& event)
{
    if (getWidth() > 0)
        setHoverPosition (event.position.x / (float) getWidth());
}

void VolumeMeterComponent::mouseExit (const juce::MouseEvent&)
{
    setHoverPosition (-1.0f);
}

float VolumeMeterComponent::decibelsAt (float position) const
{
    const auto level = meter.displayToLevel (position);
    // A level of 0.5 gives about -6.02 dB; 0.000001 would give -120 and is raised to -100.
    return level > 0.0f ? juce::jmax (floorDecibels, 20.0f * std::log10 (level)) : floorDecibels;
}

//==============================================================================
void VolumeMeterComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (meter.hasInvalidRange())
    {
        g.fillAll (invalidColour);
        g.setColour (juce::Colours::white);
        g.drawText ("Invalid parameter values!", getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    g.fillAll (juce::Colours::black);
    g.setColour (levelColour);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w * shownLevel, h));

    if (meter.getShowMarkersParameter().get())
        paintTicks (g, w, h);

    // The custom curve's points are the levels the meter's artwork marks; the one at the top
    // of the scale stays inside the bar.
    g.setColour (markerColour);
    for (const auto& point : meter.getCustomCurve())
    {
        // Curve points are in decibels while levelToDisplay takes a linear level: -20 dB becomes
        // 0.1 before it is mapped and scaled to pixels.
        const auto x = juce::roundToInt (w * meter.levelToDisplay (std::pow (10.0f, point.decibels / 20.0f)));
        g.fillRect (juce::jmin (x, getWidth() - 1), 0, 1, getHeight());
    }

    if (hoverPosition >= 0.0f)
    {
        const auto p = hoverPosition;
        g.setColour (juce::Colours::white);
        g.setFont (12.0f);
        const auto text = juce::String::formatted ("%.2f dB", (double) decibelsAt (p));
        // The text goes on the side with more room. On a 300-pixel bar, position 0.8 makes it end
        // at 236 and position 0.2 makes it start at 64.
        if (p > 0.5f)
            g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, w * p - 4.0f, h), juce::Justification::centredRight, false);
        else
            g.drawText (text, juce::Rectangle<float> (w * p + 4.0f, 0.0f, w - (w * p + 4.0f), h),
                        juce::Justification::centredLeft, false);
    }
}

void VolumeMeterComponent::paintTicks (juce::Graphics& g, float w, float h) const
{
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x66));
    const juce::Font font (8.0f);
    g.setFont (font);

    // Every tick gets its line; a label only where it fits whole left of its tick, clear of the
    // label before it (on a short bar, or at the crowded end of a linear scale, some are left out).
    const auto low = decibelsAt (0.0f), high = decibelsAt (1.0f);
    // The first multiple of 6 at or above the low end: -50 gives ceil(-8.33) * 6 = -48.
    auto m = (int) std::ceil (low / (float) tickStep) * tickStep;
    auto labelledUpTo = -1.0f;
    // The strict test leaves out a tick exactly at the upper end, and the tick limit ends the loop
    // even if that end is infinite.
    for (int tick = 0; tick < maximumTicks && high > (float) m; ++tick, m += tickStep)
    {
        const auto x = m <= floorDecibels ? 0.0f : w * meter.levelToDisplay (std::pow (10.0f, (float) m / 20.0f));
        g.drawVerticalLine (juce::roundToInt (x), 0.0f, h);

        const auto label = juce::String (m) + "dB";
        // A label 24 pixels wide at x = 60 begins at 36, so the last labelled tick may be at 33 at
        // most. Ticks without a label do not move that limit.
        if (x - font.getStringWidthFloat (label) >= labelledUpTo + labelGap)
        {
            g.drawText (label, juce::Rectangle<float> (0.0f, 0.0f, x, h), juce::Justification::bottomRight, false);
            labelledUpTo = x;
        }
    }
}
} // namespace lyfx
