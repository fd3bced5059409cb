/*
 * Three sprite buttons that mirror a parameter and write to it when clicked. Control runs in a
 * loop: clicked() changes the parameter, the parameter calls parameterValueChanged(), and the
 * follow member then refreshes the toggle state or visibility from the parameter's value. The
 * click handlers therefore leave the button's own look alone. Each class holds a raw parameter
 * pointer, so a bound parameter must outlive the button or be unbound first.
 */
#include "ui/kit/widgets/ParameterButtons.h"

namespace
{
const juce::String buttonTransaction ("Button change ");
}

//==============================================================================
SpriteParamToggleButton::SpriteParamToggleButton (const juce::String& name) : SpriteButton (name)
{
}

SpriteParamToggleButton::~SpriteParamToggleButton()
{
    // Unregisters while the button is still whole, so the parameter cannot call a destroyed
    // listener.
    ParameterBinding::moveListener (*this, parameter, nullptr);
}

void SpriteParamToggleButton::attachToParameter (juce::RangedAudioParameter* newParameter, TargetedUndoManagerReference* newUndo)
{
    undo = newUndo;
    ParameterBinding::moveListener (*this, parameter, newParameter);
    parameter = newParameter;
    refresh();
    repaint();
}

void SpriteParamToggleButton::refresh()
{
    setToggleState (parameter != nullptr && parameter->getValue() >= 0.5f, juce::dontSendNotification);
}

void SpriteParamToggleButton::parameterValueChanged (int, float)
{
    // Parameter listeners may be called on the audio thread, so the component is not touched here.
    follow.request();
}

void SpriteParamToggleButton::clicked()
{
    // The new value is derived from the parameter, not from the toggle state, which can lag behind
    // it: 0.7 counts as on and becomes 0.
    if (parameter != nullptr)
        ParameterBinding::edit (*parameter, undo, buttonTransaction + parameter->paramID,
                                parameter->getValue() >= 0.5f ? 0.0f : 1.0f);
}

//==============================================================================
SpriteParamRadioButton::SpriteParamRadioButton (const juce::String& name) : SpriteButton (name)
{
}

SpriteParamRadioButton::~SpriteParamRadioButton()
{
    ParameterBinding::moveListener (*this, parameter, nullptr);
}

void SpriteParamRadioButton::attachToParameter (juce::RangedAudioParameter* newParameter, float newValue,
                                                TargetedUndoManagerReference* newUndo)
{
    value = newValue;
    undo = newUndo;
    ParameterBinding::moveListener (*this, parameter, newParameter);
    parameter = newParameter;
    updateToggleState();
    repaint();
}

void SpriteParamRadioButton::updateToggleState()
{
    bool on = false;
    if (parameter != nullptr)
    {
        const auto& range = parameter->getNormalisableRange();
        // With a linear range 0..3 in steps of 1, a normalised 0.34 becomes 1.02, snaps to 1 and
        // matches the button whose value is 1.
        const auto current = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getValue())));
        on = juce::approximatelyEqual (current, value);
    }
    setToggleState (on, juce::dontSendNotification);
}

void SpriteParamRadioButton::parameterValueChanged (int, float)
{
    follow.request();
}

void SpriteParamRadioButton::clicked()
{
    if (parameter == nullptr || getToggleState())
        return;

    const auto& range = parameter->getNormalisableRange();
    // With the same 0..3 range, value 2 is sent as about 0.667.
    ParameterBinding::edit (*parameter, undo, buttonTransaction + parameter->paramID,
                            range.convertTo0to1 (range.snapToLegalValue (value)));
}

//==============================================================================
ResetButton::ResetButton (const juce::String& name) : SpriteButton (name)
{
}

ResetButton::~ResetButton()
{
    ParameterBinding::moveListener (*this, parameter, nullptr);
}

void ResetButton::setParameter (juce::RangedAudioParameter* newParameter)
{
    ParameterBinding::moveListener (*this, parameter, newParameter);
    parameter = newParameter;
    refresh();
}

void ResetButton::refresh()
{
    setVisible (parameter != nullptr && parameter->getValue() >= 0.5f);
}

void ResetButton::parameterValueChanged (int, float)
{
    follow.request();
}

void ResetButton::clicked()
{
    // The flag is tested again because it may have dropped while the refresh that hides the button
    // is still pending.
    if (parameter != nullptr && parameter->getValue() >= 0.5f)
        parameter->setValueNotifyingHost (0.0f);
}
