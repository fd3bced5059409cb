// The picture and font store over a small crafted resource table (data/): image-name rules,
// header sizes without decoding, slot choice by pixel scale, frame cutting, the error frame,
// fonts by index and the singleton's life.

#include "ui/kit/graphics/GraphicsResource.h"

#include <gtest/gtest.h>

namespace
{
// The tests share one store, so decoded slots, cut sheets and added grids stay in place for the
// tests that run after them.
GraphicsResource& store()
{
    auto* resource = GraphicsResource::getInstance();
    EXPECT_NE (resource, nullptr);
    return *resource;
}

/** A context over a small image, scaled by `scale` as a display of that density would be. */
struct ScaledContext
{
    explicit ScaledContext (float scale) : image (juce::Image::ARGB, 8, 8, true), g (image)
    {
        // Only the transform carries the density; the image stays 8 x 8 because these tests ask
        // which slot is chosen and draw nothing.
        g.addTransform (juce::AffineTransform::scale (scale));
    }

    // Must stay above g: members are built in declaration order, and g is constructed over this
    // image.
    juce::Image image;
    juce::Graphics g;
};

/** The fixture colour of frame cell (column, row) at a scale (see data/make_fixtures.py). */
juce::Colour cellColour (int column, int row, int scale)
{
    // Red tells the column, green the row and blue the scale, so a wrong cell or a wrong slot
    // shows up as a different colour. Column 31, row 3 at 2x gives (227, 130, 200), still within a
    // byte.
    return juce::Colour ((juce::uint8) (7 * column + 10), (juce::uint8) (40 * row + 10), (juce::uint8) (scale * 100));
}
} // namespace

TEST (GraphicsResourceNames, FileNamesGiveImageNameAndSlot)
{
    struct Case
    {
        const char* file;
        const char* name;
        int slot;
    };
    // The "@2x" mark is taken out where it stands, and text after it stays in the name:
    // "mode-icon-01@2x-1.png" becomes "mode-icon-01-1" in slot 1 and so pairs with
    // "mode-icon-01-1.png" in slot 0. A file that is nothing but the mark still parses, with an
    // empty name.
    const Case cases[] = {
        { "big-knob.png", "big-knob", 0 },
        { "big-knob@2x.png", "big-knob", 1 },
        { "mode-icon-01@2x-1.png", "mode-icon-01-1", 1 },
        { "mode-icon-01-1.png", "mode-icon-01-1", 0 },
        { "dev_menu.png", "dev_menu", 0 },
        { "@2x.png", "", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto parsed = GraphicsResource::parseImageFileName (c.file);
        // Stops the test here on a rejected name, since the next lines dereference the optional.
        ASSERT_TRUE (parsed.has_value());
        EXPECT_EQ (parsed->imageName, c.name);
        EXPECT_EQ (parsed->scaleIndex, c.slot);
    }

    // The extension is matched with its dot and in lower case, so both "png" and "big-knob.PNG"
    // are turned down.
    for (const char* other : { "Inter-Bold.otf", "xml.dat", "png", "notes.txt", "big-knob.PNG" })
        EXPECT_FALSE (GraphicsResource::parseImageFileName (other).has_value()) << other;
}

TEST (GraphicsResourceNames, TableFilesPairIntoEntries)
{
    // The comparison depends on order: names come back sorted, a 1x and 2x pair gives one entry,
    // and table files that are no pictures give none.
    EXPECT_EQ (store().getImageNames(),
               juce::StringArray ({ "background", "big-knob", "mode-icon-01-1", "only-1x", "undo-button", "verb-room" }));

    auto* pair = dynamic_cast<GraphicsResource::BinaryResourceLoader*> (store().getImage ("mode-icon-01-1")->loader.get());
    ASSERT_NE (pair, nullptr);
    // Identifiers are the file names with hyphens and "@" dropped and the dot turned into an
    // underscore. The 2x file therefore keeps "2x" in the middle of its identifier, although the
    // image name has lost it.
    EXPECT_EQ (pair->getIdentifier (0), "modeicon011_png");
    EXPECT_EQ (pair->getIdentifier (1), "modeicon012x1_png");

    auto* single = dynamic_cast<GraphicsResource::BinaryResourceLoader*> (store().getImage ("only-1x")->loader.get());
    ASSERT_NE (single, nullptr);
    // A picture without a 2x file keeps an empty identifier for slot 1.
    EXPECT_EQ (single->getIdentifier (1), "");
    EXPECT_EQ (store().getImage ("notes"), nullptr);
    EXPECT_EQ (store().getImage ("unknown"), nullptr);
}

TEST (GraphicsResourceSizes, BoundsComeFromTheHeaderWithoutDecoding)
{
    auto* entry = store().getImage ("background");
    ASSERT_NE (entry, nullptr);

    EXPECT_EQ (store().getImageBounds ("background"), juce::Rectangle<int> (0, 0, 200, 100));
    // Both slots are still null after the size was asked for, so the size came from somewhere
    // other than a decoded image. This holds only while no earlier test has drawn "background"
    // from the same store, as ForcedSlotWinsAndMissingSlotIsNull does later.
    EXPECT_TRUE (entry->slots[0].image.isNull());
    EXPECT_TRUE (entry->slots[1].image.isNull());
}

TEST (GraphicsResourceSizes, FrameSizeDividesByTheGrid)
{
    struct Case
    {
        const char* name;
        int columns, rows, frameWidth, frameHeight;
    };
    // A missing grid is reported as 0 x 0, so the frame size must not be divided by it; the whole
    // picture counts as one frame instead. An unknown name gives an empty rectangle.
    const Case cases[] = {
        { "big-knob", 32, 4, 2, 2 },     // 64 x 8 at 1x
        { "undo-button", 1, 4, 6, 4 },   // 6 x 16
        { "background", 1, 1, 200, 100 },
        { "only-1x", 0, 0, 5, 7 },       // no grid row: the whole picture
        { "unknown", 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto grid = store().getSpriteGrid (c.name);
        EXPECT_EQ (grid.columns, c.columns);
        EXPECT_EQ (grid.rows, c.rows);
        EXPECT_EQ (store().getFrameSize (c.name), juce::Rectangle<int> (0, 0, c.frameWidth, c.frameHeight));
    }
}

TEST (GraphicsResourceSizes, TwoRowGridOnlyForImagesWithoutOne)
{
    // Gives one column and two rows, so the 4 x 8 picture yields 4 x 4 frames. The grid stays in
    // the shared store after this test.
    store().setTwoRowGrid ("verb-room");
    EXPECT_EQ (store().getSpriteGrid ("verb-room").columns, 1);
    EXPECT_EQ (store().getSpriteGrid ("verb-room").rows, 2);
    EXPECT_EQ (store().getFrameSize ("verb-room"), juce::Rectangle<int> (0, 0, 4, 4));

    // A picture that already has a grid keeps it; otherwise the 32 x 4 knob would be cut into two
    // halves.
    store().setTwoRowGrid ("big-knob");
    EXPECT_EQ (store().getSpriteGrid ("big-knob").columns, 32);
    EXPECT_EQ (store().getSpriteGrid ("big-knob").rows, 4);

    auto* sheet = store().getSpriteSheet ("verb-room", 1);
    ASSERT_NE (sheet, nullptr);
    EXPECT_EQ (sheet->getRows(), 2);
    // The grid set by name also holds for the 2x slot: the second row there has the colour (10,
    // 50, 200).
    EXPECT_EQ (sheet->getFrame (0, 1).getPixelAt (3, 3), cellColour (0, 1, 2));
}

TEST (GraphicsResourceSlots, PixelScaleOfOneAndAHalfDrawsTheDoubleResolutionSlot)
{
    struct Case
    {
        float scale;
        int slot;
        int width;
    };
    // The switch lies at exactly 1.5, which already belongs to slot 1, while 1.49 still draws the
    // 1x picture.
    const Case cases[] = { { 1.0f, 0, 64 }, { 1.25f, 0, 64 }, { 1.49f, 0, 64 }, { 1.5f, 1, 128 }, { 2.0f, 1, 128 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        ScaledContext context (c.scale);
        EXPECT_EQ (store().getScaleIndexFor (context.g), c.slot);
        EXPECT_EQ (store().getImageForGraphics (context.g, "big-knob").getWidth(), c.width);
        // Both slots share the 32 columns, so frames are 64 / 32 = 2 or 128 / 32 = 4 pixels wide.
        EXPECT_EQ (store().getSpriteSheetForGraphics (context.g, "big-knob")->getFrameWidth(), c.width / 32);
    }

    auto* entry = store().getImage ("big-knob");
    // By now both slots are decoded. Slot 1 keeps its own pixel size, while getImageBounds goes on
    // reporting the 1x size, so layout does not change with the display density.
    EXPECT_EQ (entry->slots[1].bounds, juce::Rectangle<int> (0, 0, 128, 16));
    EXPECT_EQ (store().getImageBounds ("big-knob"), juce::Rectangle<int> (0, 0, 64, 8));
}

TEST (GraphicsResourceSlots, ForcedSlotWinsAndMissingSlotIsNull)
{
    ScaledContext dense (2.0f);
    // The field belongs to the shared store and overrides the context's scale. It has to go back
    // to -1, which means choice by scale, or later tests would keep drawing slot 0.
    store().forcedScaleIndex = 0;
    EXPECT_EQ (store().getImageForGraphics (dense.g, "background").getWidth(), 200);
    store().forcedScaleIndex = -1;
    EXPECT_EQ (store().getImageForGraphics (dense.g, "background").getWidth(), 400);

    // There is no fall back to the 1x picture: at 2x a missing slot gives a null image, though the
    // same name draws at 1x.
    EXPECT_TRUE (store().getImageForGraphics (dense.g, "only-1x").isNull());
    ScaledContext plain (1.0f);
    EXPECT_EQ (store().getImageForGraphics (plain.g, "only-1x").getHeight(), 7);
    EXPECT_TRUE (store().getImageForGraphics (plain.g, "unknown").isNull());
    EXPECT_EQ (store().getSpriteSheet ("unknown", 0), nullptr);
    EXPECT_EQ (store().getSpriteSheet ("big-knob", 2), nullptr);
}

TEST (SpriteSheets, FramesAreTheCellsOfTheSource)
{
    for (int slot : { 0, 1 })
    {
        auto* sheet = store().getSpriteSheet ("big-knob", slot);
        ASSERT_NE (sheet, nullptr);
        EXPECT_EQ (sheet, store().getSpriteSheet ("big-knob", slot)); // cut once
        EXPECT_EQ (sheet->getColumns(), 32);
        EXPECT_EQ (sheet->getRows(), 4);

        // Takes both ends of the first row, a cell inside the sheet and the very last cell, so
        // swapped or shifted indices are caught.
        for (const auto& [column, row] : { std::pair { 0, 0 }, { 31, 0 }, { 5, 2 }, { 31, 3 } })
        {
            const auto& frame = sheet->getFrame (column, row);
            ASSERT_EQ (frame.getWidth(), 2 * (slot + 1));
            EXPECT_EQ (frame.getFormat(), juce::Image::ARGB);
            for (int y = 0; y < frame.getHeight(); ++y)
                for (int x = 0; x < frame.getWidth(); ++x)
                    ASSERT_EQ (frame.getPixelAt (x, y), cellColour (column, row, slot + 1)) << column << "," << row;
        }
    }
}

TEST (SpriteSheets, OutOfRangeFramesAreOneMagentaBlock)
{
    auto* sheet = store().getSpriteSheet ("undo-button", 0);
    ASSERT_NE (sheet, nullptr);

    // The sheet has rows 0 to 3, so row 4 is the first one outside. The error block takes the size
    // of a normal frame, 6 x 4.
    const auto& error = sheet->getFrame (0, 4);
    EXPECT_EQ (error.getBounds(), juce::Rectangle<int> (0, 0, 6, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ (error.getPixelAt (x, y), juce::Colour (0xFFFF00FFu));

    // Addresses are compared, not pixels: indices that are too high or negative, in row or column,
    // return the same image object.
    EXPECT_EQ (&sheet->getFrame (0, 4), &error);
    EXPECT_EQ (&sheet->getFrame (-1, 0), &error);
    EXPECT_EQ (&sheet->getFrame (1, 0), &error);
    EXPECT_NE (sheet->getFrame (0, 3).getPixelAt (0, 0), juce::Colour (0xFFFF00FFu));
}

TEST (SpriteSheets, NullSourceGivesNullFrames)
{
    // With no picture there is no frame size to build the magenta block from, so row 9, outside
    // the three rows, is null just like row 1.
    SpriteSheet sheet ({}, 1, 3);
    EXPECT_TRUE (sheet.getFrame (0, 1).isNull());
    EXPECT_TRUE (sheet.getFrame (0, 9).isNull());
}

TEST (GraphicsResourceFonts, IndicesGiveTheFiveWeights)
{
    // The position in this list is the font index that callers pass, so reordering would change
    // text wherever a number is used. Index 3 is an italic.
    const char* styles[] = { "Bold", "Semi Bold", "Medium", "Medium Italic", "Regular" };

    for (int index = 0; index < 5; ++index)
    {
        SCOPED_TRACE (index);
        const auto font = store().getFont (index);
        EXPECT_EQ (font.getTypefaceName(), "Inter");
        EXPECT_EQ (font.getTypefaceStyle(), styles[index]);
        EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
    }
}

TEST (GraphicsResourceLife, DeletingTheStoreLetsTheNextCallBuildANewOne)
{
    auto* first = GraphicsResource::getInstance();
    // The delete must also clear the singleton's pointer, or the next getInstance would hand out
    // freed memory.
    delete first;
    auto* second = GraphicsResource::getInstance();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second, GraphicsResource::getInstance());
    // The new store may land at the old address, so the pointers are not compared; an undecoded
    // slot shows that it is fresh.
    EXPECT_TRUE (second->getImage ("big-knob")->slots[0].image.isNull());
    EXPECT_EQ (second->getImageBounds ("big-knob"), juce::Rectangle<int> (0, 0, 64, 8));
}
