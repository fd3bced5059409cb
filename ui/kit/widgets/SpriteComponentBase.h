#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The frame-drawing part shared by the knobs, the handle sliders, the sprite meter, the mode
    icons and `SpriteComponent`: one sheet of `GraphicsResource` and the cell currently shown.

    Frames are counted along the rows of a horizontal sheet and down the columns of a vertical
    one (a sheet with more rows than columns); one such row or column is a strip. Not a
    component: it draws for, resizes and repaints its owner. Message thread only. */
class SpriteComponentBase
{
public:
    explicit SpriteComponentBase (juce::Component& owner);
    virtual ~SpriteComponentBase() = default;

    /** Shows this sheet: takes its grid, resizes the owner at its position to one frame at 1x
        and repaints it. */
    virtual void setSprite (const juce::String& name);

    /** Shows frame `position` of strip `strip` (column = position, row = strip on a horizontal
        sheet; the other way round on a vertical one); repaints only when the cell changed. */
    void setFrame (int position, int strip);

    /** Draws the current cell of the sheet chosen for the context, stretched to `area`;
        nothing when the clip is empty. */
    void drawFrame (juce::Graphics& g, juce::Rectangle<float> area);

    /** Loads and cuts both the 1x and the @2x sheet now. */
    void preload();

    const juce::String& getSpriteName() const noexcept { return spriteName; }
    int getColumns() const noexcept { return columns; }
    int getRows() const noexcept { return rows; }
    bool isVerticalSheet() const noexcept { return vertical != 0; }
    /** Frames along one strip: rows of a vertical sheet, else columns. */
    int getFramesPerStrip() const noexcept { return isVerticalSheet() ? rows : columns; }
    int getCurrentColumn() const noexcept { return column; }
    int getCurrentRow() const noexcept { return row; }

protected:
    juce::Component& owner;

private:
    juce::String spriteName;
    int columns = 1, rows = 1;
    int vertical = 1;
    int column = 0, row = 0;
};

/** A plain frame display (mode icons, labels): paints its current cell over its whole bounds.
    It ignores mouse clicks itself (its children may take them) and is hidden from
    accessibility. */
class SpriteComponent : public juce::Component,
                        public SpriteComponentBase
{
public:
    SpriteComponent();

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteComponent)
};
