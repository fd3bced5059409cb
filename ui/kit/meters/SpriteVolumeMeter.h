#pragma once

#include "ui/kit/meters/VolumeMeterBase.h"
#include "ui/kit/widgets/SpriteComponentBase.h"

/** One meter channel drawn as a frame of a level strip ("meter": 128 frames, silence first).
    The level picks frame round((L - 1) x level) (halves to even) of the L frames; it repaints
    only when the frame changes. Without a meter, or while the meter's scale is invalid, it is
    filled opaque red. */
class SpriteVolumeMeter : public juce::Component,
                          public SpriteComponentBase,
                          public VolumeMeterBase
{
public:
    SpriteVolumeMeter();

    void setLevel (float level) override;
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteVolumeMeter)
};
