/*
 * Plots the waveshaper's output over its input and asks for a redraw when the processor reports a
 * change. The view listens to the processor for its whole life; a report only requests a repaint,
 * and paint reads type, gains and shape anew before it samples the transfer function.
 */
#include "dsp/views/WaveshaperView.h"

#include "dsp/effects/Waveshaper.h"

namespace lyfx
{
WaveshaperView::WaveshaperView (Waveshaper& w) : waveshaper (w)
{
    setSize (200, 200);
    waveshaper.addListener (this);
}

WaveshaperView::~WaveshaperView()
{
    // Unregistered before the members are destroyed, because the callbacks use repaintRequest.
    waveshaper.removeListener (this);
}

void WaveshaperView::paint (juce::Graphics& g)
{
    const auto side = views::beginSquare (g, *this);
    const auto s = (float) side;

    // Grid at the levels -1, 0 and +1: the input on x, the output on y.
    for (const auto level : { -1.0f, 0.0f, 1.0f })
    {
        const auto label = views::levelLabel (level);
        const auto at = (level + 1.5f) * s / 3.0f;
        g.drawVerticalLine (juce::roundToInt (at), 0.0f, s);
        g.drawText (label, juce::roundToInt (at + 2.0f), 0, 200, side - 2, juce::Justification::bottomLeft, false);
        g.drawHorizontalLine (juce::roundToInt (at), 0.0f, s);
        g.drawText (label, 2, 0, 200, juce::roundToInt (at - 2.0f), juce::Justification::bottomLeft, false);
    }
    // On this diagonal output equals input, so the curve's distance from it shows how much the
    // signal is changed.
    g.drawLine (0.0f, s, s, 0.0f, 1.0f);

    // "Off" passes the signal through both gains untouched.
    const auto type = waveshaper.getType();
    const auto active = type != Waveshaper::Type::off;
    const auto preGain = active ? waveshaper.getPreGainParameter().get() : 1.0f;
    const auto postGain = active ? waveshaper.getPostGainParameter().get() : 1.0f;
    const auto shape = waveshaper.getShapeParameter().get();

    auto curve = views::columnCurve (g, s, [&] (float x)
    {
        // With a side of 200, column 150 stands for 2.25 - 1.5 = 0.75 before the pre-gain.
        const auto input = (3.0f * x / s - 1.5f) * preGain;
        const auto output = Waveshaper::transfer (type, shape, input);
        // Pixel rows grow downwards, so the output is subtracted: with a side of 200, an output of
        // 1 lands at 33.3. Values beyond 1.5 either way stay on the edge.
        return juce::jlimit (0.0f, s, (1.5f - output * postGain) * s / 3.0f);
    });
    // Stroked before the path is extended, or the closing lines along the centre would be drawn as
    // part of the curve.
    g.setColour (views::curveColour);
    g.strokePath (curve, juce::PathStrokeType (1.0f));

    // The area between the curve and the centre line.
    curve.lineTo (s, s / 2.0f);
    curve.lineTo (0.0f, s / 2.0f);
    curve.closeSubPath();
    g.setColour (views::curveColour.withAlpha ((juce::uint8) 0x66));
    g.fillPath (curve);
}
} // namespace lyfx
