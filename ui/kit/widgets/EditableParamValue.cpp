/*
 * Keeps a text field in step with a parameter and turns typed text back into a normalised value.
 * updateText writes the parameter into the field; commitText goes the other way, using
 * valueForText to read the text and ParameterBinding::edit to apply it. Parameter notifications
 * only request a refresh, which is skipped while the field has the focus. The hovered and focused
 * flags, with the enabled state, choose the field's alpha, while cancelling keeps focusLost from
 * committing when Return or Escape gives the focus away.
 */
#include "ui/kit/widgets/EditableParamValue.h"

#include "dsp/core/ParamMapping.h"
#include "ui/kit/graphics/GraphicsResource.h"
#include "ui/kit/widgets/TypedValue.h"

#include <cmath>

namespace
{
const juce::String typedTransaction ("EditableParamValue change ");
}

EditableParamValue::EditableParamValue()
{
    setMultiLine (false);
    // Return has to reach returnPressed, which commits, instead of inserting a line break.
    setReturnKeyStartsNewLine (false);
    setSelectAllWhenFocused (true);
    setText ({}, false);
    setBorder (juce::BorderSize<int> (0));
    setJustification (juce::Justification::centredTop);

    setColour (backgroundColourId, juce::Colour (0x00000000u));
    setColour (textColourId, juce::Colour (0xFFA3A6B5u));
    setColour (highlightColourId, juce::Colour (0xFF4A4D61u));
    setColour (highlightedTextColourId, juce::Colour (0xFFA3A6B5u));
    setColour (juce::CaretComponent::caretColourId, juce::Colour (0xFF4A4D61u));
    setColour (outlineColourId, juce::Colour (0x00000000u));
    setColour (focusedOutlineColourId, juce::Colour (0x00000000u));
    setColour (shadowColourId, juce::Colour (0x00000000u));

    setFont (GraphicsResource::getInstance()->getFont (2).withPointHeight (11.0f).withExtraKerningFactor (0.07f));
}

EditableParamValue::~EditableParamValue()
{
    // The parameters hold a plain pointer to this listener and may notify from another thread, so
    // it must be removed before followRefresh and the other members are destroyed.
    listen (false);
}

// Call this with false before either parameter pointer changes and with true afterwards; otherwise
// the old parameter would go on notifying this field.
void EditableParamValue::listen (bool shouldListen)
{
    for (auto* p : { parameter, displayParameter })
        if (p != nullptr)
        {
            if (shouldListen)
                p->addListener (this); // once per parameter, also when both are the same
            else
                p->removeListener (this);
        }
}

void EditableParamValue::setParameter (juce::RangedAudioParameter* newParameter, TargetedUndoManagerReference* newUndo)
{
    listen (false);
    parameter = newParameter;
    undo = newUndo;
    listen (true);
    updateText();
}

void EditableParamValue::setDisplayParameter (juce::RangedAudioParameter* newDisplay, lyfx::ConfigurableParamMapper* newMapper)
{
    listen (false);
    displayParameter = newDisplay;
    mapper = newMapper;
    listen (true);
    updateText();
}

void EditableParamValue::setValueToText (ValueToText function)
{
    valueToText = std::move (function);
    updateText();
}

void EditableParamValue::setTextToValue (TextToValue function)
{
    textToValue = std::move (function);
}

void EditableParamValue::setShowLabel (bool shouldShow)
{
    showLabel = shouldShow;
    updateText();
}

void EditableParamValue::setSpaceBeforeLabel (bool shouldSpace)
{
    spaceBeforeLabel = shouldSpace;
    updateText();
}

void EditableParamValue::updateText()
{
    auto* source = displayParameter != nullptr ? displayParameter : parameter;
    if (source == nullptr)
    {
        setText ({}, true);
        return;
    }

    const auto valueText = valueToText != nullptr ? valueToText (source->convertFrom0to1 (source->getValue()), 1000)
                                                  : source->getCurrentValueAsText();
    auto text = valueText;
    // An empty value text leaves the label alone, without a leading space. Otherwise "3.5" and
    // "dB" give "3.5dB", or "3.5 dB" with the space turned on.
    if (showLabel && source->getLabel().isNotEmpty())
        text = valueText.isEmpty() ? source->getLabel()
                                   : valueText + (spaceBeforeLabel ? " " : "") + source->getLabel();
    setText (text, true);
}

void EditableParamValue::setColourAndRefresh (int colourId, juce::Colour colour)
{
    setColour (colourId, colour);
    // Existing text keeps the colour it was inserted with, and setText ignores text equal to the
    // present one, so the field is emptied first. Anything being typed is replaced by the
    // parameter's value.
    clear();
    updateText();
}

void EditableParamValue::setStateAlpha (int state, float alpha)
{
    if (state < 0 || state > 3)
        return;
    // The alpha is stored as given; clamping to 0 to 1 and rounding to steps of 1/255 happen when
    // it is applied. For example, 0.55 becomes 140/255, about 0.549.
    stateAlphas[(size_t) state] = alpha;
    if (state == currentState)
        setAlpha ((float) juce::roundToInt (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f) / 255.0f);
}

void EditableParamValue::updateState()
{
    // Disabled wins over focused, and focused over hovered, so moving the mouse over a field being
    // edited does not change its alpha.
    currentState = ! isEnabled() ? disabledState : (focused ? focusedState : (hovered ? overState : normalState));
    setAlpha ((float) juce::roundToInt (juce::jlimit (0.0f, 1.0f, stateAlphas[(size_t) currentState]) * 255.0f) / 255.0f);
}

// Returns the parameter's new normalised value, or nothing when the text should change nothing.
// The bound parameter must not be null; commitText checks that first.
std::optional<float> EditableParamValue::valueForText (const juce::String& text) const
{
    // The typed text belongs to the display parameter here, so it is read in that parameter's
    // units and then mapped. Without a mapper there is no way back to the bound parameter, and the
    // text is refused.
    if (displayParameter != nullptr && displayParameter != parameter)
    {
        if (mapper == nullptr)
            return {};

        float displayPlain;
        if (textToValue != nullptr)
        {
            displayPlain = textToValue (text, *displayParameter);
        }
        else
        {
            const auto normalised = TypedValue::parse (*displayParameter, text);
            if (! normalised)
                return {};
            displayPlain = displayParameter->convertFrom0to1 (*normalised);
        }
        // A custom conversion can refuse text by returning NaN or infinity.
        if (! std::isfinite (displayPlain))
            return {};

        const auto& range = parameter->getNormalisableRange();
        const auto mapped = (float) mapper->map (displayParameter->convertTo0to1 (displayPlain));
        // The mapped value is clamped, made plain, snapped and normalised again. On a linear 0 to
        // 10 range with steps of 0.5, a mapped 0.537 becomes 5.37, snaps to 5.5 and returns 0.55;
        // a mapped 1.2 is first limited to 1.
        return range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, mapped))));
    }

    if (textToValue != nullptr)
    {
        // Blank text is refused before the conversion sees it, so a function that reads it as 0
        // cannot set the parameter to 0.
        if (text.trim().isEmpty())
            return {};
        const auto plain = textToValue (text, *parameter);
        if (! std::isfinite (plain))
            return {};
        const auto& range = parameter->getNormalisableRange();
        return range.convertTo0to1 (range.snapToLegalValue (plain));
    }

    return TypedValue::parse (*parameter, text);
}

void EditableParamValue::commitText()
{
    if (parameter == nullptr)
        return;

    const auto newValue = valueForText (getText());
    // Both sides are normalised values. When they are approximately equal, no change gesture or
    // undo step is started.
    if (! newValue || juce::approximatelyEqual (*newValue, parameter->getValue()))
    {
        updateText(); // the present value again
        return;
    }

    ParameterBinding::edit (*parameter, undo, typedTransaction + parameter->getName (1000), *newValue);
    // Needed after Return: the field still has the focus then, so the refresh caused by the edit
    // is skipped. This also shows the value as the parameter took it, for example after snapping.
    updateText();
}

//==============================================================================
void EditableParamValue::parameterValueChanged (int, float)
{
    // This may run on the audio thread, so the text is not touched here; the request refreshes at
    // once only on the message thread and otherwise waits for the next poll.
    followRefresh.request();
}

void EditableParamValue::returnPressed()
{
    // The commit comes before the focus is given away, and the flag then stops focusLost from
    // committing a second time.
    commitText();
    cancelling = true; // already committed
    giveAwayKeyboardFocus();
    cancelling = false;
    // Asked of the framework instead of assumed, so the flag is right whether or not the focus
    // really moved.
    focused = hasKeyboardFocus (false);
    updateState();
}

void EditableParamValue::escapePressed()
{
    cancelling = true;
    giveAwayKeyboardFocus();
    cancelling = false;
    focused = hasKeyboardFocus (false);
    updateState();
    // Replaces the dropped typing with the parameter's present value, including changes that were
    // held back while the field had the focus.
    updateText();
}

void EditableParamValue::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);
    // From here on the refresh leaves the text alone, which protects the typing from automation.
    focused = true;
    updateState();
}

void EditableParamValue::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    // Cleared before updateState, which would otherwise still choose the focused alpha.
    focused = false;
    updateState();
    if (! cancelling)
        commitText();
}

void EditableParamValue::mouseEnter (const juce::MouseEvent& e)
{
    juce::TextEditor::mouseEnter (e);
    // Recorded even while the field is focused, so that it returns to the over state if the focus
    // leaves with the mouse still on it.
    hovered = true;
    updateState();
}

void EditableParamValue::mouseExit (const juce::MouseEvent& e)
{
    juce::TextEditor::mouseExit (e);
    hovered = false;
    updateState();
}

void EditableParamValue::enablementChanged()
{
    juce::TextEditor::enablementChanged();
    // The hovered and focused flags are kept while disabled, so enabling the field again restores
    // the state they describe.
    updateState();
}
