#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/** Blurs an image in place with StackBlur (Mario Klingemann's algorithm for 8-bit channels):
    a running sum over a window of 2r + 1 pixels whose weights rise linearly to the centre, so
    the cost per pixel is the same for every radius. Every channel of every pixel is blurred,
    first along each row, then along each column; pixels outside the image repeat the edge.
    The sum is divided by (r + 1)^2 with the algorithm's multiplier and shift for that radius.

    The radius is held to 2..254 (0 and 1 blur with 2, 255 and above with 254). Works on ARGB
    (premultiplied, as the framework stores it) and RGB images. */
void applyStackBlur (juce::Image& image, int radius);

/** The multiplier and shift that divide a StackBlur sum of radius r by (r + 1)^2:
    (sum * multiplier) >> shift. Defined for radii 0 to 254. */
struct StackBlurDivisor
{
    std::uint32_t multiplier;
    int shift;
};
StackBlurDivisor getStackBlurDivisor (int radius);
