// The product's pictures as the full edition embeds them: every image name at both scales, the
// @2x copy exactly twice the 1x size, every sheet divisible by its grid, and every picture
// that the layout places inside the 1094 x 660 design without overlapping its neighbours.

#include "plugin/resources/EmbeddedResources.h"
#include "ui/kit/graphics/GraphicsResource.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// The 72 pictures for which the store itself knows a sprite grid; the grid test fails on a name
// here that has no columns. With the 48 names in modeIcons and the 33 in otherImages they make up
// the 153 that the first test expects, so a new picture goes into exactly one of the three lists
// and raises that number.
const char* const gridImages[] = {
    "background", "credit-screen", "reverb-glow", "reverb-delay-glow", "plugin-logo", "undo-button",
    "redo-button", "prev-preset-button", "next-preset-button", "save-button", "tooltip-button",
    "bypass-button", "reverb-bypass", "reverb-label", "ind-prev-mode", "ind-next-mode", "mode-icon-01",
    "mode-icon-02", "mode-icon-03", "mode-icon-04", "hamburger-icon", "delay-bypass", "delay-label",
    "mode-icon-05", "mode-icon-06", "mode-icon-07", "mode-icon-08", "reverb-depth-display", "big-knob",
    "mid-knob", "tweak-knob-bipolar", "tweak-knob", "pre-delay-sync-button", "sm-knob", "mix-lock-button",
    "pong-button", "sync-bpm", "sync-sync", "sync-ms", "tap-tempo-button", "routing-01", "routing-02",
    "routing-03", "duck-shape", "filter-slider-handle", "blend-slider-handle", "blend-slider-cover",
    "overload-reset-button", "footer-knob", "meter", "pdf-button", "update-button", "support-button",
    "gui-size-xs", "gui-size-s", "gui-size-default", "gui-size-l", "gui-size-xl", "close-button",
    "delete-button", "cancel-button", "preset-collapse", "trash-button", "bypass-overlay",
    "reverb-bypass-overlay", "delay-bypass-overlay", "glare", "illegal-character-error", "save-new-button",
    "overwrite-button", "overwrite-tooltip", "ok-button",
};

// These have no grid of their own: the grid test first checks that each reports 0 rows and then
// gives it two. A picture that the store already cuts into frames belongs in gridImages instead.
const char* const modeIcons[] = {
    "delay-analogchorus", "delay-brightdigital", "delay-colorfulmod", "delay-crunchy", "delay-deepphase",
    "delay-detuned", "delay-dirty", "delay-downsamplex2", "delay-downsamplex4", "delay-hifi", "delay-lofi",
    "delay-mellowdigital", "delay-microshifter", "delay-moderndigital", "delay-moderntape", "delay-oldradio",
    "delay-oldtape", "delay-reverse", "delay-scrambler", "delay-spinphase", "delay-tape", "delay-telephone",
    "delay-timetravel", "delay-walkietalkie", "verb-ambiance", "verb-arena", "verb-bathroom", "verb-bloom",
    "verb-cathedral", "verb-choralchamber", "verb-diamond", "verb-digitalroom", "verb-dome", "verb-drumroom",
    "verb-echochamber", "verb-goldhall", "verb-hallway", "verb-hollywood", "verb-metallic", "verb-newyork",
    "verb-plate", "verb-purechamber", "verb-radial", "verb-room", "verb-studioroom", "verb-vintagehall",
    "verb-vintageplate", "verb-vocalplate",
};

// Checked for presence and for their sizes at both scales; the grid test does not read this list.
const char* const otherImages[] = {
    "dev_menu", "delay-glow", "ind-delay-glow", "value-editor-flip", "value-editor-large-top",
    "value-editor-large", "value-editor", "tooltip-blend", "tooltip-bypass", "tooltip-color",
    "tooltip-delay-bypass", "tooltip-delay-feedback", "tooltip-delay-filters", "tooltip-delay-mode",
    "tooltip-delay-rate", "tooltip-delay-sync", "tooltip-ducking", "tooltip-global-mix", "tooltip-history",
    "tooltip-input", "tooltip-low-color", "tooltip-mod", "tooltip-output", "tooltip-pre", "tooltip-preset",
    "tooltip-reverb-bypass", "tooltip-reverb-depth", "tooltip-reverb-mode", "tooltip-reverb-time",
    "tooltip-routing", "tooltip-save-new", "tooltip-tap-tempo", "tooltip-toggle",
};

GraphicsResource& store() { return *GraphicsResource::getInstance(); }

/** Width and height from a slot's PNG header. */
juce::Rectangle<int> headerSize (const juce::String& name, int slot)
{
    // 24 bytes reach just far enough into a PNG: 8 of signature, 4 of chunk length and 4 of chunk
    // type, then the width at byte 16 and the height at byte 20, both big-endian. The block starts
    // zeroed, so a read that fills nothing yields 0 x 0, which the size test rejects.
    juce::MemoryBlock header (24, true);
    // Slot 0 is the 1x picture and slot 1 the @2x one. The lookup result is dereferenced directly,
    // so a caller must have established that the name exists.
    store().getImage (name)->loader->readHeader (slot, header);
    const auto* bytes = static_cast<const uint8_t*> (header.getData());
    return { 0, 0, (int) juce::ByteOrder::bigEndianInt (bytes + 16), (int) juce::ByteOrder::bigEndianInt (bytes + 20) };
}

// The file is parsed on the first call and kept for the rest of the run, so references into it
// stay valid across tests. Unreadable or malformed JSON gives a var that is not an object, which
// the first layout test asserts before it walks the arrays.
const juce::var& layout()
{
    static const juce::var parsed = juce::JSON::parse (juce::File (HALVANE_UI_LAYOUT_FILE));
    return parsed;
}

/** Where a widget row of the layout sits: its given size, or one frame of its picture. */
juce::Rectangle<int> placed (const juce::var& row)
{
    const juce::Point<int> at ((int) row["x"], (int) row["y"]);
    // A given width means that the height comes from the row as well. Otherwise the size is that
    // of one frame, not of the sheet: a 1 x 4 sheet of 10 x 40 pixels places a 10 x 10 widget.
    if (row.hasProperty ("width"))
        return { at.x, at.y, (int) row["width"], (int) row["height"] };
    return store().getFrameSize (row["image"].toString()).withPosition (at);
}

// Matches exact widget names, so a layer renamed in the layout counts as an ordinary widget until
// the set below is changed too.
bool isPlacedWidget (const juce::var& row)
{
    // Full-size pictures (backgrounds, glows, overlays, the glare) lie under or over the
    // widgets by design; the cover hides the blend slider in the serial routings.
    static const std::set<juce::String> layers = { "backgroundImage", "creditScreenBackground",
                                                   "reverbModuleDisplay->glow", "delayModuleDisplay->glow",
                                                   "centreGlow", "bypassImage", "reverbBypassOverlay",
                                                   "delayBypassOverlay", "glareImage", "blendSliderCover" };
    return layers.count (row["widget"].toString()) == 0;
}
} // namespace

TEST (Artwork, EveryImageNameHasBothScales)
{
    std::set<juce::String> expected;
    for (const auto* name : gridImages) expected.insert (name);
    for (const auto* name : modeIcons) expected.insert (name);
    for (const auto* name : otherImages) expected.insert (name);
    // The set drops duplicates, so a name entered twice, or in two lists, shows up here as a count
    // that is too low.
    ASSERT_EQ (expected.size(), 153u);

    const auto names = store().getImageNames();
    // Catches the opposite mistake to the loop below: a picture added to the store but to none of
    // the lists.
    EXPECT_EQ (names.size(), 153);

    for (const auto& name : expected)
    {
        SCOPED_TRACE (name);
        // Must be an ASSERT: headerSize dereferences the same lookup, so the test has to stop at a
        // missing name instead of going on to the next check.
        ASSERT_NE (store().getImage (name), nullptr);
        const auto one = headerSize (name, 0);
        const auto two = headerSize (name, 1);
        EXPECT_GT (one.getWidth(), 0);
        EXPECT_GT (one.getHeight(), 0);
        EXPECT_EQ (two.getWidth(), 2 * one.getWidth());
        EXPECT_EQ (two.getHeight(), 2 * one.getHeight());
        // The store's own bounds are in 1x pixels, whichever scale is drawn later.
        EXPECT_EQ (store().getImageBounds (name), one);
    }
}

TEST (Artwork, SheetsDivideByTheirGrids)
{
    for (const auto* name : gridImages)
    {
        SCOPED_TRACE (name);
        const auto grid = store().getSpriteGrid (name);
        // Stops before the divisions below, where a grid of 0 columns would divide by zero.
        ASSERT_GT (grid.columns, 0);
        const auto size = store().getImageBounds (name);
        EXPECT_EQ (size.getWidth() % grid.columns, 0);
        EXPECT_EQ (size.getHeight() % grid.rows, 0);
    }

    // Mode icons are given a 1 x 2 grid by the module displays: normal and highlighted rows.
    const auto iconSize = store().getFrameSize ("mode-icon-01");
    for (const auto* name : modeIcons)
    {
        SCOPED_TRACE (name);
        // Has to come before setTwoRowGrid, which changes the entry in the shared store.
        EXPECT_EQ (store().getSpriteGrid (name).rows, 0);
        store().setTwoRowGrid (name);
        EXPECT_EQ (store().getImageBounds (name).getHeight() % 2, 0);
        EXPECT_EQ (store().getFrameSize (name), iconSize);
    }
}

TEST (Artwork, DecodedSlotsMatchTheirHeaders)
{
    // A sample of knob, meter, tooltip and background sheets, since decoding takes far longer than
    // reading a header.
    for (const auto* name : { "big-knob", "footer-knob", "meter", "tooltip-delay-rate", "background" })
    {
        SCOPED_TRACE (name);
        auto* one = store().getSpriteSheet (name, 0);
        auto* two = store().getSpriteSheet (name, 1);
        ASSERT_NE (one, nullptr);
        ASSERT_NE (two, nullptr);
        EXPECT_EQ (one->getSourceImage().getBounds(), headerSize (name, 0));
        // Equal frame proportions show that both slots are cut by the same grid: a 20 pixel frame
        // at 1x must be 40 pixels at 2x.
        EXPECT_EQ (two->getFrameWidth(), 2 * one->getFrameWidth());
        EXPECT_EQ (two->getFrameHeight(), 2 * one->getFrameHeight());
    }
}

TEST (ArtworkLayout, EveryPlacedPictureLiesInsideTheDesign)
{
    const juce::Rectangle<int> design (0, 0, 1094, 660);
    const auto& root = layout();
    // Without an object the array lookups below would give null pointers, so the test ends here
    // and prints the path it tried.
    ASSERT_TRUE (root.isObject()) << HALVANE_UI_LAYOUT_FILE;

    for (const auto& row : *root["widgets"].getArray())
    {
        SCOPED_TRACE (row["widget"].toString());
        if (row.hasProperty ("image"))
        {
            ASSERT_NE (store().getImage (row["image"].toString()), nullptr);
        }
        // The whole rectangle must lie inside; touching the edge is allowed. A widget at x = 1000
        // may be 94 wide, as its right edge is then 1094, but not 95.
        EXPECT_TRUE (design.contains (placed (row))) << placed (row).toString();
    }

    for (const char* list : { "tooltips", "valueEditors" })
        for (const auto& row : *root[list].getArray())
        {
            SCOPED_TRACE (row["image"].toString());
            // Tooltips and value editors are drawn whole, so the full picture size counts here and
            // not a frame.
            const auto size = store().getImageBounds (row["image"].toString());
            EXPECT_TRUE (design.contains (size.withPosition ((int) row["x"], (int) row["y"])));
        }

    // The handle sliders once their tracks are set: x = start, width = handle + end - start.
    for (const auto& track : *root["tracks"].getArray())
    {
        SCOPED_TRACE (track["slider"].toString());
        for (const auto& row : *root["widgets"].getArray())
        {
            if (row["widget"] != track["slider"])
                continue;
            const auto handle = placed (row);
            // The handle's left edge travels from start to end, so the right edge of the area is
            // end plus one handle width. With start 100, end 200 and a handle 16 wide, the slider
            // covers x = 100 to 216.
            const juce::Rectangle<int> slider ((int) track["start"], handle.getY(),
                                               handle.getWidth() + (int) track["end"] - (int) track["start"],
                                               handle.getHeight());
            EXPECT_TRUE (design.contains (slider)) << slider.toString();
        }
    }
}

TEST (ArtworkLayout, WidgetsSideBySideDoNotOverlap)
{
    // Pairs that overlap by design: value texts inside their knobs, the ping-pong switch inside
    // the rate knob, the two filter handles sharing one track, and the output field and knob
    // whose positions the layout fixes 7 px into each other.
    const std::set<std::pair<juce::String, juce::String>> intended = {
        { "reverbTimeKnob", "reverbTimeValue" },     { "reverbDepthKnob", "reverbDepthValue" },
        { "globalMixKnob", "globalMixValue" },       { "delayFeedbackKnob", "delayFeedbackValue" },
        { "delayRateKnob", "delayRateValue" },       { "delayRateKnob", "delayPingPongButton" },
        { "delayLpfSlider", "delayHpfSlider" },      { "outputKnob", "outputGainEditor" },
    };

    std::vector<std::pair<juce::String, juce::var>> rows;
    for (const auto& row : *layout()["widgets"].getArray())
        if (isPlacedWidget (row))
            rows.emplace_back (row["widget"].toString(), row);

    // Starting j after i compares each pair once and no widget with itself.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
        {
            const auto& [a, rowA] = rows[i];
            const auto& [b, rowB] = rows[j];
            // The pair's order follows the order of rows in the layout, so the exceptions are
            // looked up both ways round. Widgets with different parents are not compared.
            if (rowA["parent"] != rowB["parent"] || intended.count ({ a, b }) > 0 || intended.count ({ b, a }) > 0)
                continue;
            // Rectangles that merely share an edge do not intersect: x 0 to 10 beside x 10 to 20
            // passes.
            EXPECT_FALSE (placed (rowA).intersects (placed (rowB)))
                << a << " " << placed (rowA).toString() << " and " << b << " " << placed (rowB).toString();
        }
}

TEST (Artwork, FooterKnobUnderTheMouseIsVisiblyBrighter)
{
    // Column 0 is the knob at rest, column 1 the same frame under the mouse: a hover state
    // that can hardly be seen is no state at all.
    const auto& sheet = store().getSpriteSheet ("footer-knob", 0)->getSourceImage();
    const int frameWidth = sheet.getWidth() / 2;
    const int frameHeight = sheet.getHeight() / 128;
    // Maps the pixels once for the whole loop instead of once for each pixel read.
    const juce::Image::BitmapData pixels (sheet, juce::Image::BitmapData::readOnly);
    // The first, the middle and the last of the 128 positions.
    for (int frame : { 0, 64, 127 })
    {
        SCOPED_TRACE (frame);
        double difference = 0.0, brightness[2] = {};
        for (int y = frame * frameHeight; y < (frame + 1) * frameHeight; ++y)
            for (int x = 0; x < frameWidth; ++x)
            {
                const auto rest = pixels.getPixelColour (x, y);
                const auto hover = pixels.getPixelColour (x + frameWidth, y);
                // Weighting by alpha keeps the colour hidden in transparent pixels out of the
                // result.
                difference += std::abs (rest.getBrightness() - hover.getBrightness()) * rest.getFloatAlpha();
                brightness[0] += rest.getBrightness() * rest.getFloatAlpha();
                brightness[1] += hover.getBrightness() * hover.getFloatAlpha();
            }
        const double count = frameWidth * frameHeight;
        // The absolute difference has no sign, so this separate check makes sure that the change
        // is towards brighter.
        EXPECT_GT (brightness[1], brightness[0]);
        // The mean is taken over the full frame, transparent corners included, on a brightness
        // scale of 0 to 1.
        EXPECT_GT (difference / count, 0.012);
    }
}
