// QueltLookAndFeel: kit colours, slider geometry, scroll-bar thumbs and text-editor boxes,
// drawn headless into images.

#include "ui/kit/graphics/QueltLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
/** A slider that decides its own geometry, as the kit's sliders do. */
struct KitSlider : juce::Slider, QueltLookAndFeel::SliderGeometry
{
    // Covers the whole component, without the insets a plain slider gets. The radius of 7 differs
    // from the 12 that a plain slider 30 px high gives, so a test can tell which of the two
    // answered.
    juce::Rectangle<int> getSliderBounds() const override { return getLocalBounds(); }
    int getThumbRadius() const override { return 7; }
};

juce::Image draw (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    // Cleared to transparent, so a pixel that `paint` leaves alone keeps alpha 0. The alpha checks
    // below rely on that.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}

// Counts by alpha and not by colour, so black and the faintest antialiased edge count as drawn
// too.
int countDrawnPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}
} // namespace

TEST (QueltLookAndFeel, DefinesTheKitColours)
{
    QueltLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (QueltLookAndFeel::meterColourId), juce::Colour (0xFFA5DEFFu));
    EXPECT_EQ (lookAndFeel.findColour (QueltLookAndFeel::sliderFillColourId), juce::Colour (0xFFEEDFF2u));

    // A widget falls back on its look and feel for a colour id it has not set, and its own colour
    // wins once it is set.
    juce::Component widget;
    widget.setLookAndFeel (&lookAndFeel);
    EXPECT_EQ (widget.findColour (QueltLookAndFeel::meterColourId), juce::Colour (0xFFA5DEFFu));
    widget.setColour (QueltLookAndFeel::meterColourId, juce::Colours::white);
    EXPECT_EQ (widget.findColour (QueltLookAndFeel::meterColourId), juce::Colours::white);
    // Detached while both objects still live: JUCE asserts in debug builds when a LookAndFeel is
    // destroyed while a component still refers to it.
    widget.setLookAndFeel (nullptr);
}

TEST (QueltLookAndFeel, ThumbRadiusOfPlainAndKitSliders)
{
    QueltLookAndFeel lookAndFeel;
    struct Case
    {
        juce::Slider::SliderStyle style;
        int width, height, radius;
    };
    // The radius is half the thickness, rounded down and at most 12: a height of 30 gives 15, cut
    // to 12, and a height of 9 gives 4. Styles that are not horizontal go by their width: the
    // rotary slider, 30 wide, gets 12, where its height of 16 would give 8.
    const Case cases[] = {
        { juce::Slider::LinearHorizontal, 200, 30, 12 },
        { juce::Slider::LinearHorizontal, 200, 16, 8 },
        { juce::Slider::LinearBar, 200, 9, 4 },
        { juce::Slider::ThreeValueHorizontal, 200, 40, 12 },
        { juce::Slider::LinearVertical, 10, 200, 5 },
        { juce::Slider::RotaryHorizontalVerticalDrag, 30, 16, 12 },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider (c.style, juce::Slider::NoTextBox);
        slider.setSize (c.width, c.height);
        EXPECT_EQ (lookAndFeel.getSliderThumbRadius (slider), c.radius) << c.width << "x" << c.height;
    }

    KitSlider kit;
    kit.setSliderStyle (juce::Slider::LinearHorizontal);
    kit.setSize (120, 30);
    EXPECT_EQ (lookAndFeel.getSliderThumbRadius (kit), 7);
}

TEST (QueltLookAndFeel, KitSlidersUseTheirWholeBoundsAsSliderArea)
{
    QueltLookAndFeel lookAndFeel;
    KitSlider kit;
    kit.setSliderStyle (juce::Slider::LinearHorizontal);
    kit.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    kit.setSize (120, 30);
    EXPECT_EQ (lookAndFeel.getSliderLayout (kit).sliderBounds, juce::Rectangle<int> (0, 0, 120, 30));

    // The counter-check: same size, same style and no text box, but no SliderGeometry, so the
    // layout must come out different.
    juce::Slider plain (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    plain.setSize (120, 30);
    EXPECT_NE (lookAndFeel.getSliderLayout (plain).sliderBounds, juce::Rectangle<int> (0, 0, 120, 30));
}

TEST (QueltLookAndFeel, ScrollBarThumbIsSlimAndBrightensUnderTheMouse)
{
    QueltLookAndFeel lookAndFeel;
    juce::ScrollBar bar (true);
    // The alpha of 0x10 is nearly invisible on purpose: the thumb must take only the hue from this
    // colour and set its own alpha, 0x99 at rest and 0xD9 when hovered or pressed.
    bar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0x10A3A6B5u));

    for (const auto& [over, down, alpha] : { std::tuple { false, false, 0x99 }, { true, false, 0xD9 }, { false, true, 0xD9 } })
    {
        // `over` and `down` are copied by name because C++17 lambdas cannot capture structured
        // bindings.
        const auto image = draw (12, 100, [&, over = over, down = down] (juce::Graphics& g) {
            // The thumb starts at 20 and is 50 long, so it covers y 20 to 70: row 45 is its middle
            // and row 10 lies above it.
            lookAndFeel.drawScrollbar (g, bar, 0, 0, 12, 100, true, 20, 50, over, down);
        });
        EXPECT_EQ (image.getPixelAt (5, 45).getAlpha(), alpha);
        EXPECT_EQ (image.getPixelAt (6, 45).getAlpha(), alpha);
        EXPECT_EQ (image.getPixelAt (3, 45).getAlpha(), 0); // 4 px wide, centred: x 4 to 8
        EXPECT_EQ (image.getPixelAt (5, 10).getAlpha(), 0); // above the thumb
    }

    // The same vertical bar drawn as a horizontal one: the direction comes from the argument, not
    // from the component. The thumb covers x 30 to 70 and y 4 to 8, so (50, 2) lies above it and
    // (20, 5) to its left.
    const auto horizontal = draw (100, 12, [&] (juce::Graphics& g) {
        lookAndFeel.drawScrollbar (g, bar, 0, 0, 100, 12, false, 30, 40, false, false);
    });
    EXPECT_EQ (horizontal.getPixelAt (50, 5).getAlpha(), 0x99);
    EXPECT_EQ (horizontal.getPixelAt (50, 2).getAlpha(), 0);
    EXPECT_EQ (horizontal.getPixelAt (20, 5).getAlpha(), 0);
}

TEST (QueltLookAndFeel, TextEditorBoxesOnlyWithVisibleColours)
{
    QueltLookAndFeel lookAndFeel;
    juce::TextEditor editor;

    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    EXPECT_EQ (countDrawnPixels (draw (40, 20, [&] (juce::Graphics& g) {
                   lookAndFeel.fillTextEditorBackground (g, 40, 20, editor);
                   lookAndFeel.drawTextEditorOutline (g, 40, 20, editor);
               })), 0);

    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    const auto filled = draw (40, 20, [&] (juce::Graphics& g) { lookAndFeel.fillTextEditorBackground (g, 40, 20, editor); });
    EXPECT_EQ (filled.getPixelAt (20, 10).getAlpha(), 255);
    EXPECT_LT (filled.getPixelAt (0, 0).getAlpha(), 255); // rounded corner

    // A 1 x 1 editor fills a 0 x 0 box: nothing.
    EXPECT_EQ (countDrawnPixels (draw (1, 1, [&] (juce::Graphics& g) { lookAndFeel.fillTextEditorBackground (g, 1, 1, editor); })), 0);

    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::white);
    // The background colour is still opaque black here, so the empty centre shows that the outline
    // call draws the frame alone.
    const auto outlined = draw (40, 20, [&] (juce::Graphics& g) { lookAndFeel.drawTextEditorOutline (g, 40, 20, editor); });
    EXPECT_GT (outlined.getPixelAt (20, 0).getAlpha(), 0);
    EXPECT_EQ (outlined.getPixelAt (20, 10).getAlpha(), 0);
}
