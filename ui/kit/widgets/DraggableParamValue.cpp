/*
 * Draws a parameter's value and unit as one line of text that can be dragged like a slider, and
 * swaps in a child text field when the user wants to type. The drawn text comes from valueText and
 * labelText, and painting stops while the field is visible, so the two do not overlap. Setters
 * that affect both views store the setting here and pass it on to the field. Mouse events go to
 * the base class first, and the resulting hover and press state is then pushed to an optional
 * partner slider.
 */
#include "ui/kit/widgets/DraggableParamValue.h"

DraggableParamValue::DraggableParamValue() : QueltSlider (RotaryHorizontalVerticalDrag)
{
    // Both fonts start out equal, which makes setFont change the label font too until setLabelFont
    // sets a different one.
    valueFont = labelFont = textField.getFont();

    textField.setColour (juce::TextEditor::textColourId, stateColours[downState]);
    textField.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xFF44C7FFu));
    textField.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xFF000000u));
    textField.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xFF44C7FFu));
    textField.setIndents (0, 0);
    textField.setJustification (justification);
    // Added without being shown; mouseDoubleClick makes it visible.
    addChildComponent (textField);
}

DraggableParamValue::~DraggableParamValue()
{
    // The partner would otherwise keep showing a hover or press that nothing clears any more. The
    // safe pointer reads as null if the partner was deleted first.
    if (hoverPartner != nullptr)
        hoverPartner->setPartnerState (false, false);
}

void DraggableParamValue::attachToParameter (juce::RangedAudioParameter* newParameter, TargetedUndoManagerReference* newUndo)
{
    QueltSlider::attachToParameter (newParameter, newUndo);
    textField.setParameter (newParameter, newUndo);
}

void DraggableParamValue::setFont (const juce::Font& font)
{
    // Compared before valueFont changes. With both fonts at 11 points, setting 14 moves both; once
    // the label font has been set to 9, it stays at 9.
    if (labelFont == valueFont)
        labelFont = font;
    valueFont = font;
    textField.setFont (font);
    textField.updateText();
    repaint();
}

void DraggableParamValue::setLabelFont (const juce::Font& font)
{
    labelFont = font;
    repaint();
}

void DraggableParamValue::setShowLabel (bool shouldShow)
{
    showLabel = shouldShow;
    textField.setShowLabel (shouldShow);
    repaint();
}

void DraggableParamValue::setSpaceBeforeLabel (bool shouldSpace)
{
    spaceBeforeLabel = shouldSpace;
    textField.setSpaceBeforeLabel (shouldSpace);
    repaint();
}

void DraggableParamValue::setJustification (juce::Justification j)
{
    justification = j;
    textField.setJustification (j);
    repaint();
}

void DraggableParamValue::setTextArea (juce::Rectangle<int> area)
{
    textArea = area;
    // Called directly because the component's own size has not changed, so the framework would not
    // lay out the field again.
    resized();
    repaint();
}

void DraggableParamValue::setDisplayParameter (juce::RangedAudioParameter* p)
{
    // Only the drawn text switches over: dragging and the text field stay with the bound
    // parameter.
    displayParameter = p;
    repaint();
}

void DraggableParamValue::setValueToText (EditableParamValue::ValueToText function)
{
    // The copy has to come before the move below, which may leave the argument empty.
    valueToText = function;
    textField.setValueToText (std::move (function));
    repaint();
}

void DraggableParamValue::setStateColour (int state, juce::Colour colour)
{
    // Other states are ignored, as they would index outside the four colours; getStateColour
    // clamps instead.
    if (state < 0 || state > 3)
        return;
    stateColours[(size_t) state] = colour;
    if (state == downState)
        textField.setColourAndRefresh (juce::TextEditor::textColourId, colour);
    repaint();
}

void DraggableParamValue::setColours (juce::Colour normal, juce::Colour over, juce::Colour down, juce::Colour disabled)
{
    setStateColour (normalState, normal);
    setStateColour (overState, over);
    setStateColour (downState, down);
    setStateColour (disabledState, disabled);
}

void DraggableParamValue::setHoverPartner (QueltSlider* partner)
{
    // The old partner is released before the pointer is replaced, or it would stay highlighted.
    // The new one then gets the present state at once, even if the mouse is already over this
    // widget.
    if (hoverPartner != nullptr)
        hoverPartner->setPartnerState (false, false);
    hoverPartner = partner;
    updatePartner();
}

int DraggableParamValue::getState() const
{
    // The order sets the priority: disabled beats pressed, and pressed beats hovered.
    if (! isEnabled())
        return disabledState;
    if (isPressed())
        return downState;
    return isHovered() ? overState : normalState;
}

juce::String DraggableParamValue::valueText() const
{
    auto* s = source();
    if (s == nullptr)
        return {};
    // The custom function takes a plain value while getText takes the normalised one. On a linear
    // 0 to 10 range, 0.25 reaches the function as 2.5.
    if (valueToText != nullptr)
        return valueToText (s->convertFrom0to1 (s->getValue()), 1000);
    return s->getText (s->getValue(), 1000);
}

juce::String DraggableParamValue::labelText() const
{
    auto* s = source();
    if (! showLabel || s == nullptr || s->getLabel().isEmpty())
        return {};
    return (spaceBeforeLabel ? " " : "") + s->getLabel();
}

juce::String DraggableParamValue::getDisplayedText() const
{
    // A display parameter alone is not enough: with no bound parameter nothing is shown, as in
    // paint.
    if (parameter == nullptr || textField.isVisible())
        return {};
    return valueText() + labelText();
}

void DraggableParamValue::paint (juce::Graphics& g)
{
    if (parameter == nullptr || textField.isVisible())
        return;

    const auto value = valueText();
    const auto label = labelText();
    const auto valueWidth = valueFont.getStringWidthFloat (value);
    const auto labelWidth = label.isEmpty() ? 0.0f : labelFont.getStringWidthFloat (label);

    // The label sits on the value's baseline: its top moves down by the difference of ascents.
    const auto labelTop = label.isEmpty() ? 0.0f : valueFont.getAscent() - labelFont.getAscent();
    // Heights are measured from the top of the value font, so a taller label gives a negative top.
    // With value ascent 9 and height 12, and label ascent 15 and height 20, labelTop is -6, bottom
    // is 14 and the block is 20 high.
    const auto top = juce::jmin (0.0f, labelTop);
    const auto bottom = juce::jmax (valueFont.getHeight(), label.isEmpty() ? 0.0f : labelTop + labelFont.getHeight());
    const auto blockWidth = valueWidth + labelWidth, blockHeight = bottom - top;

    const auto area = (textArea.getWidth() > 0 && textArea.getHeight() > 0 ? textArea : getLocalBounds()).toFloat();
    // Left and top apply when no other flag is set. For a block 40 wide in an area 100 wide,
    // centring adds 30 and right alignment starts at 60.
    auto x = area.getX();
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        x += (area.getWidth() - blockWidth) / 2.0f;
    else if (justification.testFlags (juce::Justification::right))
        x = area.getRight() - blockWidth;
    auto y = area.getY();
    if (justification.testFlags (juce::Justification::verticallyCentred))
        y += (area.getHeight() - blockHeight) / 2.0f;
    else if (justification.testFlags (juce::Justification::bottom))
        y = area.getBottom() - blockHeight;
    // Subtracting top makes room for a label that rises above the value: in the case above the
    // baseline is y + 6 + 9, exactly the label's ascent.
    const auto baseline = y - top + valueFont.getAscent();

    g.setColour (getStateColour (getState()));
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (valueFont, value, x, baseline);
    if (label.isNotEmpty())
        glyphs.addLineOfText (labelFont, label, x + valueWidth, baseline);
    glyphs.draw (g);
}

void DraggableParamValue::resized()
{
    if (textArea.getWidth() > 0 && textArea.getHeight() > 0)
        textField.setBounds (textArea);
    else
        textField.setBounds (0, 0, getWidth() + 2, getHeight());
}

void DraggableParamValue::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;
    // The field is filled first so that it opens on the present value, and it must be visible
    // before it can take the focus. Selecting everything last lets the first key typed replace the
    // old value.
    textField.updateText();
    textField.setVisible (true);
    textField.grabKeyboardFocus();
    textField.selectAll();
}

void DraggableParamValue::focusOfChildComponentChanged (FocusChangeType)
{
    // The check includes children, so the field stays open while it holds the focus itself. Once
    // hidden, paint draws the value again.
    if (! hasKeyboardFocus (true))
        textField.setVisible (false);
}

void DraggableParamValue::updatePartner()
{
    if (hoverPartner != nullptr)
        hoverPartner->setPartnerState (isHovered(), isPressed());
}

// In all four mouse handlers the base class runs first, so that updatePartner reads the hover and
// press state as it is after the event.
void DraggableParamValue::mouseEnter (const juce::MouseEvent& e)
{
    QueltSlider::mouseEnter (e);
    updatePartner();
}

void DraggableParamValue::mouseExit (const juce::MouseEvent& e)
{
    QueltSlider::mouseExit (e);
    updatePartner();
}

void DraggableParamValue::mouseDown (const juce::MouseEvent& e)
{
    QueltSlider::mouseDown (e);
    updatePartner();
}

void DraggableParamValue::mouseUp (const juce::MouseEvent& e)
{
    QueltSlider::mouseUp (e);
    updatePartner();
}
