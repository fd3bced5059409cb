#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The geometry and drawing of the two-channel meter's bars. */
namespace MeterBars
{
/** Directions a bar grows in. */
enum Direction { fromLeft = 0, fromRight = 1, fromTop = 2, fromBottom = 3 };

/** The lit part of `bar` at `level` (0..1) for a direction; any other direction: the whole
    bar. */
juce::Rectangle<float> litPart (juce::Rectangle<int> bar, int direction, float level);

/** Draws the lit part as a pill (corner half its thickness); nothing when it is shorter than
    it is thick. Horizontal directions (0, 1) are thick across their height, the others across
    their width. */
void drawLitPart (juce::Graphics& g, juce::Rectangle<float> lit, int direction);
} // namespace MeterBars
