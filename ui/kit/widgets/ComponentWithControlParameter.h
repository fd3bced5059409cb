#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A widget bound to one plug-in parameter. The editor wrapper asks the widget under the mouse
    for its parameter (so a host can offer that parameter's automation). */
class ComponentWithControlParameter
{
public:
    virtual ~ComponentWithControlParameter() = default;

    /** The parameter this widget controls, or null while it is unbound. */
    virtual juce::RangedAudioParameter* getControlParameter() const = 0;
};
