/*
 * Lays out sliders and draws scroll bar thumbs and text editor frames, building on
 * juce::LookAndFeel_V4. A slider that also implements SliderGeometry supplies its own bounds and
 * thumb radius; other sliders get the stock layout and a radius worked out from their size. The
 * drawing methods take their colours from the component being drawn.
 */
#include "ui/kit/graphics/QueltLookAndFeel.h"

QueltLookAndFeel::QueltLookAndFeel()
{
    setColour (meterColourId, juce::Colour (0xFFA5DEFFu));
    setColour (sliderFillColourId, juce::Colour (0xFFEEDFF2u));
}

juce::Slider::SliderLayout QueltLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = juce::LookAndFeel_V4::getSliderLayout (slider);

    // Just the slider area is replaced; the text box position from the stock layout stays.
    if (const auto* geometry = dynamic_cast<const SliderGeometry*> (&slider))
        layout.sliderBounds = geometry->getSliderBounds();

    return layout;
}

int QueltLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    if (const auto* geometry = dynamic_cast<const SliderGeometry*> (&slider))
        return geometry->getThumbRadius();

    // Half the slider's thickness, at most 12: a horizontal slider 20 high gets 10, one 40 high
    // gets 12.
    switch (slider.getSliderStyle())
    {
        case juce::Slider::LinearHorizontal:
        case juce::Slider::LinearBar:
        case juce::Slider::TwoValueHorizontal:
        case juce::Slider::ThreeValueHorizontal:
            return juce::jmin (12, slider.getHeight() / 2);
        default:
            return juce::jmin (12, slider.getWidth() / 2);
    }
}

void QueltLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollBar, int x, int y, int width,
                                      int height, bool isScrollbarVertical, int thumbStartPosition,
                                      int thumbSize, bool isMouseOver, bool isMouseDown)
{
    const auto alpha = (juce::uint8) (isMouseOver || isMouseDown ? 0xD9 : 0x99);
    g.setColour (scrollBar.findColour (juce::ScrollBar::thumbColourId).withAlpha (alpha));

    // A strip 4 thick, centred across the bar: a vertical bar 10 wide at x = 0 puts its left edge
    // at 3.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<float> ((float) x + (float) (width - 4) / 2.0f, (float) thumbStartPosition,
                                                     4.0f, (float) thumbSize)
                           : juce::Rectangle<float> ((float) thumbStartPosition, (float) y + (float) (height - 4) / 2.0f,
                                                     (float) thumbSize, 4.0f);
    g.fillRoundedRectangle (thumb, 2.0f);
}

void QueltLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto colour = editor.findColour (juce::TextEditor::backgroundColourId);

    if (colour.getAlpha() == 0)
        return;

    g.setColour (colour);
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 4.0f);
}

void QueltLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto colour = editor.findColour (juce::TextEditor::outlineColourId);

    if (colour.getAlpha() == 0)
        return;

    g.setColour (colour);
    // A stroke straddles its path, so the path is inset by half a pixel: at width 100 it runs from
    // 0.5 to 99.5 and the stroke covers 0 to 100. The background fill uses the same rectangle and
    // corner radius, so the two line up.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 4.0f, 1.0f);
}
