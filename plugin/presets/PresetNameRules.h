#pragma once

#include <juce_core/juce_core.h>

/** Why a name typed for a user preset cannot become a preset file in the user preset folder,
    or an empty string when it can.

    A name is refused when it is empty or only white space, contains a path separator ("/" or
    "\"), "..", a drive or root prefix, a control character or one of the characters Windows
    refuses in file names (< > : " | ? *), ends with a dot or a space, is a reserved device
    name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension), or
    makes a file name longer than the file systems allow. The same rules hold on every
    platform, so a preset saved on one machine can be copied to another. */
juce::String whyPresetNameIsRefused (const juce::String& name);
