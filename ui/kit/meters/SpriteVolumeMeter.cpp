/*
 * Turns each level handed on by the polling base into a strip frame, and paints either that frame
 * or the error fill.
 */
#include "ui/kit/meters/SpriteVolumeMeter.h"

#include <cmath>

SpriteVolumeMeter::SpriteVolumeMeter()
    : SpriteComponentBase (static_cast<juce::Component&> (*this)), VolumeMeterBase (static_cast<juce::Component&> (*this))
{
    setInterceptsMouseClicks (false, false);
}

void SpriteVolumeMeter::setLevel (float level)
{
    const int frames = getFramesPerStrip();
    if (frames <= 0)
        return;
    // With 128 frames, level 0.5 gives 63.5, which rounds to frame 64.
    const auto frame = (int) std::nearbyint ((float) (frames - 1) * juce::jlimit (0.0f, 1.0f, level));
    setFrame (frame, 0);
}

void SpriteVolumeMeter::paint (juce::Graphics& g)
{
    if (showsError())
        g.fillAll (juce::Colour (0xFFFF0000u));
    else
        drawFrame (g, getLocalBounds().toFloat());
}
