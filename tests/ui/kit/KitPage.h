#pragma once

#include <juce_core/juce_core.h>

/** Renders the gallery's kit page: one of each widget of the kit bound to a parameter of a
    test processor, in the columns normal, hover, pressed and disabled, with a pop-up modal
    below, as kit-1x.png and kit-2x.png in `folder`. Returns the number of files written. */
int writeKitPages (const juce::File& folder);
