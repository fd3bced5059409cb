/*
 * A button that turns its state into a table index and paints the sprite frame stored there. The
 * setters fill the table and overlap on purpose, so for a shared state the last call wins. Size
 * and margin are tied as well: setSprite() sets the bounds to the bare frame, so a margin has to
 * be applied after it.
 */
#include "ui/kit/widgets/SpriteButton.h"

#include "ui/kit/graphics/GraphicsResource.h"

namespace
{
// Bits of the state index; the table is addressed by their sum.
constexpr int overFlag = 1, downFlag = 2, disabledFlag = 4, toggledFlag = 8;
}

SpriteButton::SpriteButton (const juce::String& name) : juce::Button (name)
{
    // The down frame is set last so that over-and-down, index 3, shows the pressed row.
    setNormalFrame (0);
    setOverFrame (1);
    setDownFrame (2);
}

void SpriteButton::setSprite (const juce::String& name)
{
    spriteName = name;
    const auto frame = GraphicsResource::getInstance()->getFrameSize (name);
    setBounds (getX(), getY(), frame.getWidth(), frame.getHeight());
    repaint();
}

void SpriteButton::setNormalFrame (int row)
{
    setFrameForStates (0, overFlag | downFlag, { 0, row });
}

void SpriteButton::setOverFrame (int row)
{
    setFrameForStates (overFlag, overFlag, { 0, row });
}

void SpriteButton::setDownFrame (int row)
{
    setFrameForStates (downFlag, downFlag, { 0, row });
}

void SpriteButton::setDisabledFrame (int row)
{
    setFrameForStates (disabledFlag, disabledFlag, { 0, row });
}

void SpriteButton::setFrames (int a, int b)
{
    // For example, (2, 3) gives rows 2, 5 and 8. Disabled cells 4 and 12 take the normal row, so
    // call setDisabledFrame() afterwards.
    setNormalFrame (a);
    setOverFrame (a + b);
    setDownFrame (a + 2 * b);
}

void SpriteButton::setFrameForStates (int state, int mask, Cell cell)
{
    // State 8 with mask 11 picks cells 8 and 12: toggled, neither over nor down, enabled or not. A
    // state bit outside the mask matches nothing.
    for (int i = 0; i < numStates; ++i)
        if ((i & mask) == state)
            cells[(size_t) i] = cell;
    repaint();
}

void SpriteButton::setToggleFrames (bool toggledFirst)
{
    for (int i = 0; i < numStates; ++i)
    {
        // Down outranks over. Index 9 (over and toggled) gives s = 1, so row 4, or row 1 with
        // toggledFirst. Disabled states have no rows of their own here.
        const int s = (i & downFlag) != 0 ? 2 : ((i & overFlag) != 0 ? 1 : 0);
        const bool toggled = (i & toggledFlag) != 0;
        cells[(size_t) i] = { 0, toggled == toggledFirst ? s : s + 3 };
    }
    repaint();
}

void SpriteButton::setMargin (juce::BorderSize<int> m)
{
    margin = m;
    // At (50, 40) and 20 x 20, a margin of 8 gives (42, 32) and 36 x 36.
    setBounds (getX() - m.getLeft(), getY() - m.getTop(), getWidth() + m.getLeftAndRight(), getHeight() + m.getTopAndBottom());
}

void SpriteButton::setMargin8()
{
    setMargin ({ 8, 8, 8, 8 });
}

void SpriteButton::setMargin10x8()
{
    // The order is top, left, bottom, right.
    setMargin ({ 10, 8, 10, 8 });
}

void SpriteButton::clearMargin()
{
    // Needs the stored margin, so it is zeroed only afterwards.
    setBounds (getX() + margin.getLeft(), getY() + margin.getTop(), getWidth() - margin.getLeftAndRight(),
               getHeight() - margin.getTopAndBottom());
    margin = {};
}

SpriteButton::Cell SpriteButton::getCell (int stateIndex) const
{
    return cells[(size_t) juce::jlimit (0, numStates - 1, stateIndex)];
}

int SpriteButton::getStateIndex (bool over, bool down) const
{
    const bool disabled = ! isEnabled();
    // Clearing both flags keeps the index at 12 or below, inside the table.
    if (disabled)
        over = down = false;
    return (over ? overFlag : 0) + (down ? downFlag : 0) + (disabled ? disabledFlag : 0)
           + (getToggleState() ? toggledFlag : 0);
}

bool SpriteButton::hitTest (int x, int y)
{
    if (hitRectangle.getWidth() >= 1 && hitRectangle.getHeight() >= 1)
        return hitRectangle.contains (x, y);
    return juce::Button::hitTest (x, y);
}

void SpriteButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    if (g.getClipBounds().isEmpty())
        return;

    const auto cell = getCell (getStateIndex (over, down));
    if (auto* sheet = GraphicsResource::getInstance()->getSpriteSheetForGraphics (g, spriteName))
        g.drawImage (sheet->getFrame (cell.column, cell.row), margin.subtractedFrom (getLocalBounds()).toFloat());
}
