/*
 * Polls a meter node on a timer, storing its validity for painting and passing changed levels to
 * the subclass's `setLevel`.
 */
#include "ui/kit/meters/VolumeMeterBase.h"

#include "dsp/effects/VolumeMeter.h"

#include <cmath>

VolumeMeterBase::VolumeMeterBase (juce::Component& o) : owner (o)
{
    startTimer (pollInterval);
}

VolumeMeterBase::~VolumeMeterBase()
{
    stopTimer();
}

void VolumeMeterBase::setMeter (lyfx::VolumeMeter* newMeter, int newChannel)
{
    meter = newMeter;
    channel = newChannel;
    // No clamped level can match -1, so the first poll after this hands its level on, even a
    // silent 0.
    lastLevel = -1.0f;
    meterInvalid = false;
    owner.repaint();
}

void VolumeMeterBase::timerCallback()
{
    if (meter == nullptr)
        return;

    const auto invalid = meter->hasInvalidRange();
    if (invalid != meterInvalid)
    {
        meterInvalid = invalid;
        owner.repaint();
    }

    auto level = meter->getDisplayLevel (channel);
    level = std::isnan (level) ? 0.0f : juce::jlimit (0.0f, 1.0f, level);
    if (juce::approximatelyEqual (level, lastLevel))
        return;

    setLevel (level);
    lastLevel = level;
}
