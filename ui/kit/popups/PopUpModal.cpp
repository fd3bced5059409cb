/*
 * Handles the input and drawing shared by modal panels: a press outside the panel or the Escape
 * key becomes a call to the owner, and the panel's body is painted beneath `content`.
 */
#include "ui/kit/popups/PopUpModal.h"

PopUpModal::PopUpModal()
{
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (content);
}

void PopUpModal::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == this && onBackgroundClick != nullptr)
        onBackgroundClick();
}

bool PopUpModal::keyPressed (const juce::KeyPress& key)
{
    // The comparison covers modifier keys, so Escape with Shift held is not handled here.
    if (key != juce::KeyPress (juce::KeyPress::escapeKey))
        return false;

    if (onEscapeKey != nullptr)
        onEscapeKey();
    else if (onBackgroundClick != nullptr)
        onBackgroundClick();
    else
        return false;
    return true;
}

void PopUpModal::visibilityChanged()
{
    // Take the keys (Escape) unless something inside already has them.
    if (isShowing() && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
}

void PopUpModal::paint (juce::Graphics& g)
{
    const auto b = content.getBounds().toFloat();
    juce::Path body;
    // The half-pixel inset lets the 1 px outline fall on whole pixels: a panel from x = 419 to 708
    // has its line centred on 419.5 and 707.5.
    body.addRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                              juce::jmax (0.0f, b.getHeight() - 1.0f), 4.0f);
    shadow.drawForPath (g, body);
    g.setColour (juce::Colour (0xFF000000u));
    g.fillPath (body);
    g.setColour (juce::Colour (0xFF393A40u));
    g.strokePath (body, juce::PathStrokeType (1.0f));
}
