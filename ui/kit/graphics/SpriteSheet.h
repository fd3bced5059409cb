#pragma once

#include <juce_graphics/juce_graphics.h>

/** One image cut into a grid of equally sized frames, addressed by column and row.

    The frames are cut once, when the sheet is made, into separate images, so drawing a knob
    position or a button state is one unscaled image draw. A frame asked for outside the grid
    is a frame-sized block of opaque magenta (0xFFFF00FF), made on first use and kept, so a
    widget that asks for a state its sheet lacks shows a visible error instead of failing.

    Message thread only, like the store that owns the sheets (`GraphicsResource`). */
class SpriteSheet
{
public:
    /** Cuts `source` into `columns` x `rows` frames. The frame size is the image size divided by
        the grid (remainders dropped); frame (column, row) holds the source cell at
        (column x frameWidth, row x frameHeight). A null source, or a grid below 1 x 1, gives a
        sheet whose frames are null images. */
    SpriteSheet (juce::Image source, int columns, int rows);

    /** The frame at (column, row), or the magenta error frame when either is out of range. The
        error frame is a null image when the frame size is empty. */
    const juce::Image& getFrame (int column, int row);

    /** The image the frames were cut from (shared with the store's slot). */
    const juce::Image& getSourceImage() const noexcept { return sourceImage; }

    int getColumns() const noexcept { return columns; }
    int getRows() const noexcept { return rows; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }

private:
    juce::Image sourceImage;
    int columns = 0, rows = 0;
    int frameWidth = 0, frameHeight = 0;
    juce::Array<juce::Image> frames;
    juce::Image errorFrame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteSheet)
};
