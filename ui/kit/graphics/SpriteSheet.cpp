/*
 * Cuts the source image once, in the constructor, into separately stored frames, so that a later
 * lookup is only an array index. Frames are added row by row, and `getFrame` depends on that
 * order.
 */
#include "ui/kit/graphics/SpriteSheet.h"

SpriteSheet::SpriteSheet (juce::Image source, int numColumns, int numRows)
    : sourceImage (std::move (source)),
      columns (numColumns),
      rows (numRows)
{
    if (sourceImage.isNull() || columns < 1 || rows < 1)
    {
        columns = juce::jmax (0, columns);
        rows = juce::jmax (0, rows);
        // Fills a rejected sheet with null images, so an in-range request on a null 4 x 2 source
        // still finds one of eight entries.
        frames.insertMultiple (0, {}, columns * rows);
        return;
    }

    frameWidth = sourceImage.getWidth() / columns;
    frameHeight = sourceImage.getHeight() / rows;
    frames.ensureStorageAllocated (columns * rows);

    for (int row = 0; row < rows; ++row)
    {
        for (int column = 0; column < columns; ++column)
        {
            if (frameWidth < 1 || frameHeight < 1)
            {
                // A placeholder keeps later frames at their expected index.
                frames.add ({});
                continue;
            }

            juce::Image frame (juce::Image::ARGB, frameWidth, frameHeight, true);
            {
                juce::Graphics g (frame);
                const juce::Rectangle<int> cell (column * frameWidth, row * frameHeight, frameWidth, frameHeight);
                // The clipped image shares the sheet's pixels; drawing it gives the frame its own
                // copy.
                g.drawImageAt (sourceImage.getClippedImage (cell), 0, 0);
            }
            frames.add (std::move (frame));
        }
    }
}

const juce::Image& SpriteSheet::getFrame (int column, int row)
{
    if (juce::isPositiveAndBelow (column, columns) && juce::isPositiveAndBelow (row, rows))
        return frames.getReference (column + row * columns);

    if (errorFrame.isNull() && frameWidth > 0 && frameHeight > 0)
    {
        errorFrame = juce::Image (juce::Image::RGB, frameWidth, frameHeight, false);
        errorFrame.clear (errorFrame.getBounds(), juce::Colour (0xFFFF00FFu));
    }

    return errorFrame;
}
