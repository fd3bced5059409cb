/*
 * Keeps track of one cell of a sprite sheet and draws it on behalf of an owning component.
 * setSprite() reads the grid and decides the sheet's direction, which setFrame() then uses to turn
 * a position and strip into a column and row. Call setSprite() first, because its result governs
 * that mapping.
 */
#include "ui/kit/widgets/SpriteComponentBase.h"

#include "ui/kit/graphics/GraphicsResource.h"

SpriteComponentBase::SpriteComponentBase (juce::Component& o) : owner (o)
{
}

void SpriteComponentBase::setSprite (const juce::String& name)
{
    auto& store = *GraphicsResource::getInstance();
    spriteName = name;
    const auto grid = store.getSpriteGrid (name);
    columns = grid.columns;
    rows = grid.rows;
    // A square grid, even a single frame, counts as horizontal.
    vertical = columns < rows ? 1 : 0;
    const auto frame = store.getFrameSize (name);
    owner.setBounds (owner.getX(), owner.getY(), frame.getWidth(), frame.getHeight());
    owner.repaint();
}

void SpriteComponentBase::setFrame (int position, int strip)
{
    // On a sheet of 1 column and 64 rows, position 10 of strip 0 is column 0, row 10.
    const int newColumn = isVerticalSheet() ? strip : position;
    const int newRow = isVerticalSheet() ? position : strip;
    if (newColumn == column && newRow == row)
        return;
    column = newColumn;
    row = newRow;
    owner.repaint();
}

void SpriteComponentBase::drawFrame (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (g.getClipBounds().isEmpty())
        return;
    if (auto* sheet = GraphicsResource::getInstance()->getSpriteSheetForGraphics (g, spriteName))
        g.drawImage (sheet->getFrame (column, row), area);
}

void SpriteComponentBase::preload()
{
    // Uses the current sprite name, so it belongs after setSprite().
    auto& store = *GraphicsResource::getInstance();
    store.getSpriteSheet (spriteName, 0);
    store.getSpriteSheet (spriteName, 1);
}

//==============================================================================
SpriteComponent::SpriteComponent() : SpriteComponentBase (static_cast<juce::Component&> (*this))
{
    setInterceptsMouseClicks (false, true);
    setAccessible (false);
}

void SpriteComponent::paint (juce::Graphics& g)
{
    drawFrame (g, getLocalBounds().toFloat());
}
