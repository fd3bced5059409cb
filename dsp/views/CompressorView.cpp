/*
 * Plots a compressor's output level against its input level in a square, with one logarithmic axis
 * used for both directions. Each paint reads the parameters afresh and draws on the frame that
 * views::beginSquare sets up, so no curve is kept between paints. The view listens to the
 * compressor from construction to destruction, and those notifications ask for the repaints.
 */
#include "dsp/views/CompressorView.h"

#include "dsp/core/Parameters.h"
#include "dsp/effects/Compressor.h"

#include <cmath>

namespace lyfx
{
namespace
{
    const juce::Colour thresholdColour (0xFF9ACD32u);

    /** 10^(decibels / 20), and 0 at -100 dB or below. */
    float decibelsToLevel (float decibels) { return decibels > -100.0f ? std::pow (10.0f, decibels / 20.0f) : 0.0f; }
} // namespace

CompressorView::CompressorView (Compressor& c) : compressor (c)
{
    setSize (250, 250);
    compressor.addListener (this);
}

CompressorView::~CompressorView()
{
    compressor.removeListener (this);
}

juce::NormalisableRange<float> CompressorView::levelAxis()
{
    return logRange (0.0001f, std::pow (10.0f, 0.6f));
}

void CompressorView::paint (juce::Graphics& g)
{
    const auto side = views::beginSquare (g, *this);
    const auto s = (float) side;

    // A level's place along either axis, 0 for silence.
    const auto position = [this] (float level) { return level > 0.0f ? axis.convertTo0to1 (level) : 0.0f; };

    for (const auto level : { 0.0001f, 1.0f })
    {
        if (level < axis.start || level > axis.end)
            continue;
        const auto label = views::levelLabel (level);
        const auto b = position (level);
        // Screen y grows downwards, so the level is flipped: 0.0001 lies at the left and bottom
        // edges.
        const auto x = b * s, y = (1.0f - b) * s;
        g.drawVerticalLine (juce::roundToInt (x), 0.0f, s);
        g.drawText (label, juce::roundToInt (x + 2.0f), 0, 200, side - 2, juce::Justification::bottomLeft, false);
        g.drawHorizontalLine (juce::roundToInt (y), 0.0f, s);
        // The box starts at -100 and is y + 98 high, so its text ends 2 pixels above the line.
        g.drawText (label, 2, -100, 200, juce::roundToInt (y + 98.0f), juce::Justification::bottomLeft, false);
    }
    // The diagonal marks output equal to input.
    g.drawLine (0.0f, s, s, 0.0f, 1.0f);

    const auto detector = compressor.getStaticCurve();
    const auto makeup = decibelsToLevel (compressor.getGainParameter().get());
    const auto curve = views::columnCurve (g, s, [&] (float x)
    {
        const auto input = axis.convertFrom0to1 (x / s);
        // Clamped to the axis so that the curve stays inside the square, even when the make-up
        // gain is zero.
        const auto output = juce::jlimit (axis.start, axis.end, Compressor::getGainForLevel (detector, input) * input * makeup);
        return (1.0f - position (output)) * s;
    });
    g.setColour (views::curveColour);
    g.strokePath (curve, juce::PathStrokeType (1.0f));

    // A threshold of -100 dB or less becomes level 0 and lands on the left edge.
    const auto threshold = s * position (decibelsToLevel (compressor.getThresholdParameter().get()));
    const float dashes[] = { 8.0f, 8.0f };
    g.setColour (thresholdColour);
    g.drawDashedLine ({ threshold, 0.0f, threshold, s }, dashes, 2, 1.0f);
}
} // namespace lyfx
