#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyfx
{
class VolumeMeter;
}

/** The polling part of a meter widget: every 16 ms on the message thread it reads one channel's
    display level from a `lyfx::VolumeMeter` node and hands it on only when it changed.

    The node's read (`lyfx::VolumeMeter::getDisplayLevel`) holds the processor lock for a
    short, fixed amount of work, so the audio thread never waits long for it; a silent or steady
    signal costs no painting. The poll also notes whether the node's scale is invalid, so
    painting uses only stored values and takes no lock. The node must outlive the widget (the
    processor's graph outlives the editor). */
class VolumeMeterBase : public juce::Timer
{
public:
    static constexpr int pollInterval = 16;

    /** Starts polling (nothing is read until a meter is set). */
    explicit VolumeMeterBase (juce::Component& owner);
    ~VolumeMeterBase() override;

    /** Reads `channel` of `meter` from the next poll on (null: no meter); repaints the owner. */
    void setMeter (lyfx::VolumeMeter* meter, int channel);
    lyfx::VolumeMeter* getMeter() const noexcept { return meter; }
    int getChannel() const noexcept { return channel; }

    /** The level last handed on (-1 before the first). */
    float getLastLevel() const noexcept { return lastLevel; }
    /** Whether the widget should show its error look: no meter, or an invalid scale at the
        last poll. */
    bool showsError() const noexcept { return meter == nullptr || meterInvalid; }

    /** One poll: reads the level (clamped to 0..1; a non-number reads 0) and calls `setLevel`
        when it differs from the last one beyond the float tolerance. */
    void timerCallback() override;

    /** Shows a new level (0..1). */
    virtual void setLevel (float level) = 0;

protected:
    juce::Component& owner;

private:
    lyfx::VolumeMeter* meter = nullptr;
    int channel = 0;
    float lastLevel = -1.0f;
    bool meterInvalid = false;
};
