#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** A button drawn entirely from one frame of a sprite sheet of `GraphicsResource`.

    The frame comes from a table of fifteen cells indexed by the button's state:
    over + 2 x down + 4 x disabled + 8 x toggled, where disabled means not enabled (itself or
    through a parent) and a disabled button is never over or down (so index 15 does not exist).
    A fresh button shows row 0 normally, row 1 under the mouse and row 2 while pressed, so a
    three-row sheet works without set-up; the frame setters map other sheets. A cell outside
    the sheet draws the sheet's magenta error frame.

    A margin makes the clickable area larger than the picture: the frame is drawn inside the
    bounds less the margin. A hit rectangle (when both sides are at least 1) limits clicks to
    that rectangle. Message thread only. */
class SpriteButton : public juce::Button
{
public:
    /** One frame of the sheet. */
    struct Cell
    {
        int column = 0;
        int row = 0;
        bool operator== (const Cell& other) const noexcept { return column == other.column && row == other.row; }
    };

    static constexpr int numStates = 15;

    explicit SpriteButton (const juce::String& name = {});

    /** Shows this sheet and resizes the button, keeping its position, to one frame at 1x;
        repaints. */
    void setSprite (const juce::String& name);
    const juce::String& getSpriteName() const noexcept { return spriteName; }

    /** Row r (column 0) for the states without over and down: cells 0, 4, 8, 12. */
    void setNormalFrame (int row);
    /** Row r for every state with over: cells 1, 3, 5, 7, 9, 11, 13. */
    void setOverFrame (int row);
    /** Row r for every state with down: cells 2, 3, 6, 7, 10, 11, 14. */
    void setDownFrame (int row);
    /** Row r for every disabled state: cells 4, 5, 6, 7, 12, 13, 14. */
    void setDisabledFrame (int row);
    /** Normal a, then over a + b, then down a + 2b (so over-and-down ends with a + 2b). */
    void setFrames (int a, int b);
    /** `cell` for every state index i with (i AND mask) == state. */
    void setFrameForStates (int state, int mask, Cell cell);
    /** Rows 0 to 2 (normal, over, down) for the untoggled states and 3 to 5 for the toggled
        ones; with `toggledFirst`, rows 0 to 2 for the toggled states and 3 to 5 for the others. */
    void setToggleFrames (bool toggledFirst);

    /** Stores the margin and grows the bounds outwards by it, so the picture stays where it was
        and the clickable area grows. */
    void setMargin (juce::BorderSize<int> margin);
    /** Margin 8 on every side. */
    void setMargin8();
    /** Margin 10 above and below, 8 left and right. */
    void setMargin10x8();
    /** Shrinks the bounds back by the margin and sets it to zero. */
    void clearMargin();
    const juce::BorderSize<int>& getMargin() const noexcept { return margin; }

    /** Only points inside this rectangle hit the button (when both sides are at least 1). */
    void setHitRectangle (juce::Rectangle<int> r) { hitRectangle = r; }
    const juce::Rectangle<int>& getHitRectangle() const noexcept { return hitRectangle; }

    /** The cell of a state index (0 to 14). */
    Cell getCell (int stateIndex) const;
    /** The state index for these highlight and pressed flags in the button's present
        enablement and toggle state. */
    int getStateIndex (bool over, bool down) const;

    bool hitTest (int x, int y) override;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::String spriteName;
    std::array<Cell, numStates> cells {};
    juce::BorderSize<int> margin;
    juce::Rectangle<int> hitRectangle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteButton)
};
