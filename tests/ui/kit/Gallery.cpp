// The artwork gallery: renders every picture and every sprite frame onto contact sheets, and the
// full edition's editor composed from the layout table, each at 1x and at 2x (where the store
// picks the @2x pictures), as PNG files in the folder given on the command line.
//
//   ui_gallery <folder>
//
// Files: contact-<group>-1x.png / -2x.png for the groups "pictures", "buttons", "icons",
// "tooltips" and one per knob sheet ("knob-big-knob", ...); editor-<state>-1x.png / -2x.png for
// the states "on", "power-off", "reverb-off", "serial" and "credits"; kit-1x.png / kit-2x.png, every
// widget of the kit bound to a test parameter in its normal, hover, pressed and disabled states
// (KitPage.cpp); browser-*.png and dialog-*.png, the preset and mode browsers, the preset name,
// the save dialog, the delete confirmation and a notice over the editor (tests/ui/editor,
// GalleryPages.cpp). Runs headless (software renderer).

#include "GalleryPages.h"
#include "KitPage.h"

#include "ui/kit/graphics/GraphicsResource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace
{
GraphicsResource& store() { return *GraphicsResource::getInstance(); }

// Besides the numbered icons this takes verb- and delay- pictures without a grid, which leaves out
// names such as delay-label that have one. The answer depends on the grids as the store first
// knows them: once main has given the icons two rows, they would no longer be recognised, so the
// grouping has to be finished before that.
bool isModeIcon (const juce::String& name)
{
    return name.startsWith ("mode-icon-") || ((name.startsWith ("verb-") || name.startsWith ("delay-"))
                                              && store().getSpriteGrid (name).rows == 0 && name != "delay-glow");
}

// Goes by the number of frames, not by the name, so any sheet with 32 cells or more gets a page of
// its own. A picture without a grid counts as 0 cells.
bool isKnob (const juce::String& name)
{
    const auto grid = store().getSpriteGrid (name);
    return grid.columns * grid.rows >= 32;
}

// The order of the tests matters: a picture with several frames goes to the buttons even when its
// name starts with "tooltip", because the names are looked at only after the grids.
juce::String groupOf (const juce::String& name)
{
    if (isModeIcon (name))
        return "icons";
    if (isKnob (name))
        return "knob-" + name;
    const auto grid = store().getSpriteGrid (name);
    if (grid.columns * grid.rows > 1)
        return "buttons";
    // These last two belong with the tooltips by use, but their names do not start that way, so
    // they are listed one by one.
    if (name.startsWith ("tooltip") || name.startsWith ("value-editor") || name == "overwrite-tooltip"
        || name == "illegal-character-error")
        return "tooltips";
    return "pictures";
}

/** Draws onto an image of `size` design pixels at `scale`, through a context scaled as a display
    of that density would be, and writes it as PNG. */
void renderTo (const juce::File& file, juce::Rectangle<int> size, float scale,
               const std::function<void (juce::Graphics&)>& paint)
{
    // Only the pixel size grows with the scale: a sheet 1400 wide becomes an image of 2800 pixels
    // at 2x, while the paint callback goes on working in design pixels. The image starts fully
    // transparent.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) size.getWidth() * scale),
                       juce::roundToInt ((float) size.getHeight() * scale), true);
    {
        // The inner block ends the drawing context before the image is encoded, so that pending
        // drawing has reached the pixels.
        juce::Graphics g (image);
        // The scale is put into the context and not applied to a finished picture, because
        // getSpriteSheetForGraphics chooses between the two slots by the context it is given.
        g.addTransform (juce::AffineTransform::scale (scale));
        paint (g);
    }
    // A FileOutputStream opened on an existing file continues at its end, so a picture from an
    // earlier run has to be removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

void drawFrame (juce::Graphics& g, const juce::String& name, int column, int row, juce::Rectangle<float> where)
{
    // The target rectangle is in design pixels, so a frame of the @2x sheet covers the same area
    // as its 1x counterpart. If the store returns no sheet, nothing is drawn.
    if (auto* sheet = store().getSpriteSheetForGraphics (g, name))
        g.drawImage (sheet->getFrame (column, row), where);
}

//==============================================================================
/** One contact sheet: each picture is a block (its caption above its frames), and blocks flow
    left to right in lines at most `width` design pixels wide. */
struct ContactSheet
{
    static constexpr int width = 1400;
    static constexpr int gap = 10;
    static constexpr int captionHeight = 18;

    // Positions are fixed while pictures are added, so paint only walks the list. A caption and
    // each frame are separate items.
    struct Item
    {
        juce::String caption;
        juce::String name;
        int column = -1, row = -1; // -1: the caption
        juce::Rectangle<int> bounds;
    };

    juce::Array<Item> items;
    // The top of the line being filled, not the height of the sheet; getHeight adds the open line.
    // lineX is where the next block starts, and lineHeight is the tallest block in the line so
    // far.
    int height = gap;
    int lineX = gap, lineHeight = 0;

    // Reads grid and frame size straight from the store, so the mode icons must have their two-row
    // grid before they are added; otherwise both rows would appear as one frame.
    void add (const juce::String& name)
    {
        const auto grid = store().getSpriteGrid (name);
        // A picture without a grid reports 0 x 0 and is laid out as a single frame.
        const int columns = juce::jmax (1, grid.columns), rows = juce::jmax (1, grid.rows);
        const auto frame = store().getFrameSize (name);
        const auto full = store().getImageBounds (name);
        // The full sheet size, then the grid if there is more than one frame: a 1 x 4 sheet with
        // frames of 10 x 10 reads "sync-bpm  10x40  1x4".
        const auto caption = name + "  " + juce::String (full.getWidth()) + "x" + juce::String (full.getHeight())
                             + (columns * rows > 1 ? "  " + juce::String (columns) + "x" + juce::String (rows) : juce::String());

        // Frames in strips: along the rows of a wide sheet, down the columns of a tall one.
        const bool framesDown = rows > columns;
        // A strip is a run of frames that belong together. The footer knob with 2 columns and 128
        // rows gives 2 strips of 128, so the resting and the hover frames stay apart.
        const int strips = framesDown ? columns : rows, perStrip = framesDown ? rows : columns;
        const int maxWidth = width - 2 * gap;
        // Frames are 2 pixels apart with no gap after the last one, hence the + 2 on both sides of
        // the division. With frames 40 wide, 1382 / 42 gives 32 in a line, which take 32 * 42 - 2
        // = 1342 pixels. At least one frame is placed even if it is wider than the line.
        const int perLine = juce::jmax (1, juce::jmin (perStrip, (maxWidth + 2) / (frame.getWidth() + 2)));
        // Rounds up: 128 frames at 32 in a line need 4 lines, 129 need 5.
        const int linesPerStrip = (perStrip + perLine - 1) / perLine;
        // Seven pixels for each character is an estimate of the caption's width. It keeps a long
        // caption over a narrow picture from running into the next block, and is capped at the
        // usable line width.
        const int blockWidth = juce::jmax (juce::jmin (maxWidth, 7 * caption.length()), perLine * (frame.getWidth() + 2) - 2);
        const int blockHeight = captionHeight + strips * linesPerStrip * (frame.getHeight() + 2);

        // Starts a new line when the block would cross the right margin. The second condition
        // keeps a block that is too wide for any line from leaving an empty line above it.
        if (lineX + blockWidth > width - gap && lineX > gap)
        {
            height += lineHeight + gap;
            lineX = gap;
            lineHeight = 0;
        }

        items.add ({ caption, name, -1, -1, { lineX, height, blockWidth, captionHeight } });
        for (int strip = 0; strip < strips; ++strip)
            for (int i = 0; i < perStrip; ++i)
            {
                const int line = strip * linesPerStrip + i / perLine;
                const juce::Rectangle<int> where (lineX + (i % perLine) * (frame.getWidth() + 2),
                                                  height + captionHeight + line * (frame.getHeight() + 2),
                                                  frame.getWidth(), frame.getHeight());
                // i runs along the strip, so it is the row of a tall sheet and the column of a
                // wide one.
                items.add ({ {}, name, framesDown ? strip : i, framesDown ? i : strip, where });
            }

        lineX += blockWidth + gap;
        lineHeight = juce::jmax (lineHeight, blockHeight);
    }

    // Counts the last, still open line, so it is valid at any time but final only after the last
    // add.
    int getHeight() const { return height + lineHeight + gap; }

    void paint (juce::Graphics& g) const
    {
        g.fillAll (juce::Colour (0xFF0B0A0E));
        const auto font = store().getFont (2).withHeight (11.0f);
        for (const auto& item : items)
        {
            if (item.column < 0)
            {
                g.setColour (juce::Colour (0xFFCFC6DA));
                g.setFont (font);
                // The 4 pixels cut off at the bottom separate the caption from the frames beneath
                // it.
                g.drawText (item.caption, item.bounds.withTrimmedBottom (4), juce::Justification::bottomLeft, true);
                continue;
            }
            // A checkerboard under each frame shows its transparency.
            for (int y = 0; y < item.bounds.getHeight(); y += 8)
                for (int x = 0; x < item.bounds.getWidth(); x += 8)
                {
                    // x and y go up in steps of 8, so the parity of (x + y) / 8 alternates along
                    // both axes: (0, 0) is dark, (8, 0) light, (8, 8) dark again.
                    g.setColour (((x + y) / 8) % 2 == 0 ? juce::Colour (0xFF1A1720) : juce::Colour (0xFF221E29));
                    // The squares at the right and bottom edges are clipped to the frame;
                    // otherwise they would spill into the gaps.
                    g.fillRect (juce::Rectangle<int> (item.bounds.getX() + x, item.bounds.getY() + y, 8, 8)
                                    .getIntersection (item.bounds));
                }
            drawFrame (g, item.name, item.column, item.row, item.bounds.toFloat());
        }
    }
};

//==============================================================================
/** The full edition's editor composed from the layout table with representative states. */
struct EditorPreview
{
    // The previews are built as aggregates in the form { layout, state, names }, so the order of
    // these first three members is part of how the type is used.
    juce::var layout;
    juce::String state; // "on", "power-off", "reverb-off", "serial", "credits"
    bool withPresetAndModeNames = true; // false: the real components draw them

    // Column and row for each widget in the normal states; a widget that is not listed shows its
    // first frame. frameOf changes these cells for the switched-off states.
    std::map<juce::String, std::pair<int, int>> frames {
        { "reverbTimeKnob", { 12, 1 } },        { "reverbDepthKnob", { 31, 3 } },      { "globalMixKnob", { 31, 3 } },
        { "delayFeedbackKnob", { 10, 1 } },     { "delayRateKnob", { 20, 2 } },        { "reverbModKnob", { 8, 1 } },
        { "reverbPreDelayKnob", { 10, 0 } },    { "reverbColorKnob", { 24, 2 } },      { "inputKnob", { 0, 64 } },
        { "outputKnob", { 0, 58 } },            { "inputMeter[0]", { 0, 96 } },        { "inputMeter[1]", { 0, 88 } },
        { "outputMeter[0]", { 0, 80 } },        { "outputMeter[1]", { 0, 74 } },       { "bypassButton", { 0, 3 } },
        { "pluginLogoButton", { 0, 0 } },       { "presetSaveButton", { 0, 1 } },      { "routingModeButton[0]", { 0, 1 } },
        { "routingModeButton[1]", { 0, 1 } },   { "routingModeButton[2]", { 0, 0 } },  { "delayRateTypeButton[0]", { 0, 0 } },
        { "delayRateTypeButton[1]", { 0, 1 } }, { "delayRateTypeButton[2]", { 0, 1 } }, { "duckingShapeKnob", { 0, 12 } },
        { "delayPingPongButton", { 0, 0 } },    { "reverbPreDelaySyncButton", { 0, 0 } }, { "globalMixLockButton", { 0, 0 } },
        { "tooltipToggleButton", { 0, 3 } },    { "uiScaleButtons[2]", { 0, 1 } },
    };

    // Decides by state whether a row is painted at all. The credits test comes first because it
    // settles the matter for every row; later rules apply to the other states and can assume that
    // no credits row gets that far.
    bool shows (const juce::var& row) const
    {
        const auto widget = row["widget"].toString();
        const bool credits = row["parent"].toString() == "creditScreen";
        if (state == "credits")
            return credits || widget == "backgroundImage";
        if (credits || widget == "reverbResetButton")
            return false;
        if (widget == "bypassImage" || widget == "delayBypassOverlay")
            return state == "power-off";
        if (widget == "reverbBypassOverlay")
            return state == "power-off" || state == "reverb-off";
        // The two large reverb knobs and the glow go away when the reverb is off; the small knobs
        // stay and get dimmed frames from frameOf.
        if (state == "reverb-off" && (widget == "reverbTimeKnob" || widget == "reverbDepthKnob"
                                      || widget == "reverbModuleDisplay->glow"))
            return false;
        // The cover lies over the blend slider, so showing it in another state would hide the
        // slider there.
        if (widget == "blendSliderCover")
            return state == "serial";
        if (state == "power-off" && (widget.endsWith ("TimeKnob") || widget.endsWith ("DepthKnob")
                                     || widget == "delayRateKnob" || widget == "delayFeedbackKnob"))
            return false;
        return true;
    }

    // Starts from the table and lets the switched-off states override it. The tests are
    // independent, so where two apply, the later one wins.
    std::pair<int, int> frameOf (const juce::String& widget, const juce::String& image) const
    {
        auto found = frames.find (widget);
        auto cell = found != frames.end() ? found->second : std::pair<int, int> { 0, 0 };
        if (state == "power-off")
        {
            if (widget == "bypassButton") cell = { 0, 0 };
            if (widget == "pluginLogoButton") cell = { 0, 3 };
            // Meets the bypass pictures of the two modules. The main bypass button is not
            // affected, since its picture is called bypass-button, and keeps the cell set above.
            if (image.endsWith ("-bypass")) cell = { 0, 3 };
            if (image.endsWith ("-label") || image.startsWith ("mode-icon")) cell = { 0, 1 };
            // Moves to the same place in the second group of four rows and keeps the column: the
            // colour knob at { 24, 2 } becomes { 24, 6 }. The remainder keeps a row that is
            // already in that group from going past it.
            if (image.startsWith ("tweak-knob")) cell.second = 4 + cell.second % 4;
        }
        // The widget name limits this to the reverb side, so that the delay's mode icons and small
        // knobs keep their normal look.
        if (state == "reverb-off" && widget.startsWith ("reverb"))
        {
            if (image == "reverb-bypass") cell = { 0, 3 };
            if (image == "reverb-label" || image.startsWith ("mode-icon")) cell = { 0, 1 };
            if (image.startsWith ("tweak-knob")) cell.second = 4 + cell.second % 4;
        }
        return cell;
    }

    juce::Point<int> positionOf (const juce::var& row) const
    {
        // For the three sliders the layout supplies only the height on the page; x is the start of
        // the track plus an offset, for example 802 + 30 = 832 for the high-pass handle.
        const auto widget = row["widget"].toString();
        // The handle sliders after their tracks are set, at representative values.
        if (widget == "delayHpfSlider") return { 802 + 30, (int) row["y"] };
        if (widget == "delayLpfSlider") return { 835 + 150, (int) row["y"] };
        if (widget == "blendSlider") return { 426 + 99, (int) row["y"] };
        return { (int) row["x"], (int) row["y"] };
    }

    void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<int> area, int font, float points,
               juce::Colour colour, juce::Justification justification = juce::Justification::centred) const
    {
        g.setFont (store().getFont (font).withPointHeight (points));
        g.setColour (colour);
        g.drawText (s, area, justification, false);
    }

    // Takes the first row with that name. An unknown widget gives an empty rectangle, and its text
    // then does not appear.
    juce::Rectangle<int> boundsOf (const juce::String& widget) const
    {
        for (const auto& row : *layout["widgets"].getArray())
            if (row["widget"] == widget)
                return { (int) row["x"], (int) row["y"], (int) row["width"], (int) row["height"] };
        return {};
    }

    void paintValues (juce::Graphics& g) const
    {
        const juce::Colour value (0xFFDFC7E6);
        const float dim = state == "power-off" ? 0.4f : 1.0f;
        // Falls back to dim, so switching the power off fades the reverb values as well, while
        // switching off the reverb leaves the delay values at full strength.
        const float reverbDim = state == "reverb-off" ? 0.4f : dim;
        text (g, "2.40 s", boundsOf ("reverbTimeValue"), 1, 24.0f, value.withMultipliedAlpha (reverbDim));
        text (g, "100 %", boundsOf ("reverbDepthValue"), 1, 18.0f, value.withMultipliedAlpha (reverbDim));
        text (g, "1/8", boundsOf ("delayRateValue"), 1, 24.0f, value.withMultipliedAlpha (dim));
        text (g, "40 %", boundsOf ("delayFeedbackValue"), 1, 18.0f, value.withMultipliedAlpha (dim));
        text (g, "100 %", boundsOf ("globalMixValue"), 1, 16.0f, value.withMultipliedAlpha (dim));
        // This colour is already translucent, and the dimming multiplies its alpha: 0.6 * 0.4 =
        // 0.24 with the power off.
        text (g, "20 %", boundsOf ("duckingAmountValue"), 2, 11.0f, juce::Colour (0x99FFFFFFu).withMultipliedAlpha (dim));
        const juce::Colour gain = juce::Colour (0xFF9298BDu).withAlpha (0.6f);
        text (g, "0.0 dB", boundsOf ("inputGainEditor"), 2, 14.0f, gain, juce::Justification::centredTop);
        text (g, "-1.5 dB", boundsOf ("outputGainEditor"), 2, 14.0f, gain, juce::Justification::centredTop);
        // What follows would be drawn twice when the real components are placed on top.
        if (! withPresetAndModeNames)
            return;
        const auto preset = boundsOf ("presetName");
        text (g, "Default", preset.withTrimmedLeft (12), 4, 16.0f, juce::Colour (0xFFA3A6B5u),
              juce::Justification::centredLeft);
        for (const auto& [label, mode] : { std::pair { "reverbModuleDisplay->modeLabel", "Large Hall" },
                                           std::pair { "delayModuleDisplay->modeLabel", "Tape" } })
        {
            const auto area = boundsOf (label);
            const auto font = store().getFont (4).withPointHeight (15.0f).withExtraKerningFactor (0.05f);
            const auto icon = store().getFrameSize ("hamburger-icon");
            const float textWidth = font.getStringWidthFloat (mode);
            // Reserves room for the icon and an 8 pixel gap, then centres the text in what is
            // left. For an area from x = 100 to 300, an icon 12 wide and a text of 80, left is
            // 120, textX is 170 and the icon starts at 150.
            const float left = (float) area.getX() + (float) icon.getWidth() + 8.0f;
            const float textX = left + ((float) area.getRight() - left - textWidth) / 2.0f;
            const float alpha = state == "power-off" ? 0.2f : 0.4f;
            // Images are drawn with the opacity of the current colour, and the text before this
            // was translucent, so without the reset the icon would fade too.
            g.setOpacity (1.0f);
            drawFrame (g, "hamburger-icon", 0, state == "power-off" ? 3 : 0,
                       { textX - 8.0f - (float) icon.getWidth(), (float) area.getY() + (float) (area.getHeight() - icon.getHeight()) / 2.0f,
                         (float) icon.getWidth(), (float) icon.getHeight() });
            g.setFont (font);
            g.setColour (juce::Colour (0xFFCACDDCu).withAlpha (alpha));
            // The 2 extra pixels keep the last letter from being cut off when the measured width
            // is rounded.
            g.drawText (mode, juce::Rectangle<float> (textX, (float) area.getY(), textWidth + 2.0f, (float) area.getHeight()),
                        juce::Justification::centredLeft, false);
        }
    }

    // Rows are painted in the order of the layout table, later ones over earlier ones, so the
    // order of the file is the stacking order.
    void paint (juce::Graphics& g) const
    {
        for (const auto& row : *layout["widgets"].getArray())
        {
            const auto widget = row["widget"].toString();

            // The texts the widgets draw themselves lie under the overlays.
            if (widget == "bypassImage" && state != "credits")
                paintValues (g);

            // Comes after the values on purpose: the bypassImage row marks their place in the
            // stack even in the states where that picture itself is hidden.
            if (! shows (row))
                continue;

            // This row is all text, so it is handled before rows without a picture are skipped.
            if (widget == "creditVersionLabel")
            {
                text (g, "Version 1.0.1", boundsOf (widget), 2, 16.0f, juce::Colour (0x80A3A6B5u), juce::Justification::centredTop);
                continue;
            }
            if (! row.hasProperty ("image"))
                continue;

            const auto image = row["image"].toString();
            const auto size = store().getFrameSize (image);
            const auto at = positionOf (row);
            const auto [column, frameRow] = frameOf (widget, image);
            // The handles are held back here and drawn further down, so that each can lie on top
            // of its value bar.
            const bool handle = widget == "blendSlider" || widget == "delayLpfSlider" || widget == "delayHpfSlider";
            if (widget == "centreGlow")
                g.setOpacity (0.7f);
            if (! handle)
                drawFrame (g, image, column, frameRow, size.withPosition (at).toFloat());
            // Undoes the glow's 0.7, which would otherwise carry over to the pictures that follow.
            g.setOpacity (1.0f);

            // The handle moves 18 pixels from its resting place, from x = 525 to 543, and the bar
            // from the middle is as long as that move. In the serial state it rests, without a
            // bar.
            if (widget == "blendSlider" && state != "serial")
            {
                // The value bar the slider draws from its origin (the middle) to the handle.
                g.setColour (juce::Colour (0xFFEEDFF2u));
                g.fillRoundedRectangle ({ 546.0f, 582.0f, 18.0f, 4.0f }, 2.0f);
                drawFrame (g, image, 0, 0, size.withPosition (at.translated (18, 0)).toFloat());
            }
            if (widget == "blendSlider" && state == "serial")
            {
                drawFrame (g, image, 0, 0, size.withPosition (at).toFloat());
            }
            if (widget == "delayLpfSlider" || widget == "delayHpfSlider")
            {
                // Value bars: from the track's start to the high-pass handle, from the low-pass
                // handle to the track's end.
                g.setColour (juce::Colour (0xFFEEDFF2u).withMultipliedAlpha (state == "power-off" ? 0.0f : 1.0f));
                // The bars end at the middle of the handle. With a handle 20 wide, the high-pass
                // one at 832 gives a bar of 832 + 10 - 831 = 11 pixels, and the low-pass one at
                // 985 gives one from 995 to 1041, 46 long.
                if (widget == "delayHpfSlider")
                    g.fillRoundedRectangle ({ 831.0f, 547.0f, (float) (at.x + size.getWidth() / 2 - 831), 4.0f }, 2.0f);
                else
                    g.fillRoundedRectangle ({ (float) (at.x + size.getWidth() / 2), 547.0f,
                                              (float) (1041 - at.x - size.getWidth() / 2), 4.0f }, 2.0f);
                drawFrame (g, image, 0, 0, size.withPosition (at).toFloat());
            }
        }

        if (state == "credits")
            return;

        // The two small meters in the centre (the editor draws them as bars).
        g.setColour (juce::Colours::white);
        // Each entry is a rectangle's name, the level as a part of its width, and whether the bar
        // grows from the right.
        for (const auto& [name, level, fromRight] : { std::tuple { "routingInMeter[0]", 0.7f, false },
                                                      { "routingInMeter[1]", 0.6f, false },
                                                      { "duckingMeter[0]", 0.3f, true },
                                                      { "duckingMeter[1]", 0.25f, true } })
            for (const auto& rect : *layout["rectangles"].getArray())
                if (rect["name"] == juce::String (name))
                {
                    // A bar from the right keeps its right edge in place: at level 0.3 in a
                    // rectangle 50 wide it is 15 long and starts 35 pixels in.
                    const float w = (float) (int) rect["width"] * level;
                    const float x = fromRight ? (float) (int) rect["x"] + (float) (int) rect["width"] - w : (float) (int) rect["x"];
                    g.fillRoundedRectangle ({ x, (float) (int) rect["y"], w, (float) (int) rect["height"] }, 1.0f);
                }

        if (state == "on" && withPresetAndModeNames)
        {
            // One tooltip and one value editor, as they show while hovering and dragging.
            for (const auto& [image, x, y] : { std::tuple { "tooltip-reverb-time", 194, 291 },
                                               { "value-editor-large-top", 175, 485 } })
                drawFrame (g, image, 0, 0, store().getImageBounds (image).withPosition (x, y).toFloat());
            text (g, "+24 %", { 179, 488, 54, 18 }, 2, 11.0f, juce::Colour (0xFFA3A6B5u), juce::Justification::centredTop);
        }
    }
};
} // namespace

int main (int argc, char** argv)
{
    // Must outlive all use of fonts, images and components, so it is the first object in main and
    // is destroyed last of the locals.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative path is taken from the working directory, and an absolute one replaces it.
    // Without an argument the folder is "gallery".
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "gallery");
    folder.createDirectory();

    std::map<juce::String, juce::String> groups;
    // The groups are settled for all names before any grid is changed, because groupOf tells mode
    // icons by their missing grid.
    for (const auto& name : store().getImageNames())
        groups[name] = groupOf (name);

    // Has to lie between grouping and layout: from here on each icon counts as two frames, normal
    // and highlighted.
    for (const auto& [name, group] : groups)
        if (group == "icons")
            store().setTwoRowGrid (name);

    std::map<juce::String, ContactSheet> sheets;
    // The map is sorted, so the pictures on a sheet are in order of their names and the output is
    // the same from run to run.
    for (const auto& [name, group] : groups)
        sheets[group].add (name);

    int written = 0;
    for (const auto& [group, sheet] : sheets)
        for (const float scale : { 1.0f, 2.0f })
        {
            renderTo (folder.getChildFile ("contact-" + group + "-" + juce::String ((int) scale) + "x.png"),
                      { ContactSheet::width, sheet.getHeight() }, scale, [&sheet] (juce::Graphics& g) { sheet.paint (g); });
            ++written;
        }

    const auto layout = juce::JSON::parse (juce::File (HALVANE_UI_LAYOUT_FILE));
    // The contact sheets do not need the layout and are already written at this point; only the
    // editor views and the pages after them are lost.
    if (! layout.isObject())
    {
        std::fprintf (stderr, "ui_gallery: cannot read %s\n", HALVANE_UI_LAYOUT_FILE);
        return 1;
    }

    for (const auto* state : { "on", "power-off", "reverb-off", "serial", "credits" })
        for (const float scale : { 1.0f, 2.0f })
        {
            const EditorPreview preview { layout, state };
            renderTo (folder.getChildFile ("editor-" + juce::String (state) + "-" + juce::String ((int) scale) + "x.png"),
                      { 1094, 660 }, scale, [&preview] (juce::Graphics& g) { preview.paint (g); });
            ++written;
        }

    // Both page writers return how many files they wrote, so the total printed at the end covers
    // them too.
    written += writeKitPages (folder);
    written += writeEditorComponentPages (folder, [&layout] (juce::Graphics& g)
    {
        // Serves as the backdrop for the real components, which is why the preset and mode names
        // are turned off.
        EditorPreview { layout, "on", false }.paint (g);
    });

    std::printf ("ui_gallery: %d contact sheets, editor views and kit pages in %s\n", written, folder.getFullPathName().toRawUTF8());
    return 0;
}
