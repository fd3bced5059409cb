/*
 * Connects a JUCE slider running from 0 to 1 with one parameter, in both directions. User input
 * passes through snapValue() and valueChanged() to the parameter, between startedDragging() and
 * stoppedDragging(), which open and close the gesture and its undo transaction. Changes from
 * elsewhere come in through parameterValueChanged() and follow(), which set the slider silently so
 * that nothing is written back. The mouse handlers keep the modifier keys and a scaled mouse
 * position for fine drags, and they drive the pop-up editor. The juce::Value properties are a
 * separate input that only configures the slider.
 */
#include "ui/kit/widgets/QueltSlider.h"

#include "ui/kit/widgets/ValueEditor.h"

#include <cmath>

namespace
{
const juce::String sliderTransaction ("Slider change ");

bool isRotaryStyle (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::Rotary || style == juce::Slider::RotaryHorizontalDrag
           || style == juce::Slider::RotaryVerticalDrag || style == juce::Slider::RotaryHorizontalVerticalDrag;
}

// Shared by the constructor and the property handler, because setVelocityModeParameters() takes
// all its settings at once and the threshold has no property of its own.
constexpr double velocityThreshold = 1.0;
} // namespace

QueltSlider::QueltSlider (SliderStyle style)
{
    setSliderStyle (style);
    setRange (0.0, 1.0, 0.0);
    setTextBoxStyle (NoTextBox, true, 0, 0);
    if (isRotaryStyle (style))
        setMouseDragSensitivity (450);
    setVelocityBasedMode (false);
    setVelocityModeParameters (0.339, (int) velocityThreshold, 0.036, true, juce::ModifierKeys::ctrlModifier);

    // The properties copy the settings made above. They are filled before the listeners are added,
    // so these first values cause no callbacks.
    sliderStyle = (int) style;
    skewFactor = 1.0;
    symmetricSkew = false;
    dragSensitivity = getMouseDragSensitivity();
    velocitySensitivity = 0.339;
    velocityOffset = 0.036;
    for (auto* property : { &sliderStyle, &skewFactor, &symmetricSkew, &dragSensitivity, &velocitySensitivity, &velocityOffset })
        property->addListener (this);
}

QueltSlider::~QueltSlider()
{
    ParameterBinding::moveListener (*this, parameter, nullptr);
    // A slider destroyed in mid-drag still has to close its gesture, or the host would see one
    // that never ends.
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
    for (auto* property : { &sliderStyle, &skewFactor, &symmetricSkew, &dragSensitivity, &velocitySensitivity, &velocityOffset })
        property->removeListener (this);
}

void QueltSlider::attachToParameter (juce::RangedAudioParameter* newParameter, TargetedUndoManagerReference* newUndo)
{
    undo = newUndo;
    // Drops the old parameter's default, so that a double-click does nothing if the new parameter
    // is null.
    if (parameter != nullptr)
        setDoubleClickReturnValue (false, 0.5, juce::ModifierKeys::altModifier);

    ParameterBinding::moveListener (*this, parameter, newParameter);
    parameter = newParameter;

    if (parameter != nullptr)
    {
        // Without notification: a posted notice could arrive after host automation moved the
        // parameter and would write the stale value back.
        setValue (parameter->getValue(), juce::dontSendNotification);
        setDoubleClickReturnValue (true, parameter->getDefaultValue(), juce::ModifierKeys::altModifier);
    }

    if (valueEditor != nullptr)
        valueEditor->setParameter (parameter, undo);

    // updateDisplay() is virtual, so the explicit repaint holds whatever an override does.
    updateDisplay();
    repaint();
}

void QueltSlider::updateDisplay()
{
    repaint();
}

void QueltSlider::createValueEditor (int x, int y, const juce::String& style)
{
    // The old editor is destroyed first, which also takes it out of its parent.
    valueEditor.reset();
    valueEditor = std::make_unique<ValueEditor>();
    valueEditor->setStyle ("value-editor");
    valueEditor->setStyle (style);
    valueEditor->setTopLeftPosition (x, y);
    if (parameter != nullptr)
        valueEditor->setParameter (parameter, undo);
    // Added without being made visible; mouseDown() shows it. Without a parent yet,
    // parentHierarchyChanged() adds it later.
    if (auto* parent = getParentComponent())
        parent->addChildComponent (*valueEditor);
}

void QueltSlider::setPartnerState (bool over, bool down)
{
    if (over == partnerOver && down == partnerDown)
        return;
    partnerOver = over;
    partnerDown = down;
    updateDisplay();
}

//==============================================================================
void QueltSlider::startedDragging()
{
    // A second start during a gesture is ignored, which keeps the begin and end calls paired.
    if (parameter == nullptr || gestureParameter != nullptr)
        return;
    // Remembered separately because attachToParameter() may change the bound parameter mid-drag;
    // the gesture must end on the parameter where it began.
    gestureParameter = parameter;
    gestureParameter->beginChangeGesture();
    ParameterBinding::beginTransaction (undo, sliderTransaction + parameter->paramID);
}

void QueltSlider::stoppedDragging()
{
    if (gestureParameter == nullptr)
        return;
    gestureParameter->endChangeGesture();
    gestureParameter = nullptr;
}

void QueltSlider::valueChanged()
{
    if (parameter == nullptr)
        return;

    const auto value = (float) getValue();
    // Skips values the parameter already has, so they make no undo step.
    if (juce::approximatelyEqual (value, parameter->getValue()))
        return;

    // During a gesture the transaction is already open, so only the value is set. Outside one, or
    // after rebinding in mid-drag, the change needs a complete edit of its own.
    if (gestureParameter == parameter)
        ParameterBinding::setValue (*parameter, undo, value);
    else
        ParameterBinding::edit (*parameter, undo, sliderTransaction + parameter->paramID, value);
}

double QueltSlider::snapValue (double attemptedValue, DragMode dragMode)
{
    if (parameter == nullptr || dragMode == notDragging)
        return attemptedValue;

    const auto step = dragModifiers.isShiftDown() ? fineDragStep : dragStep;
    // Written as a negation so that a NaN step is turned away along with zero and negative ones.
    if (! (step > 0.0f))
        return attemptedValue;

    const auto& range = parameter->getNormalisableRange();
    auto plain = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, (float) attemptedValue));
    // Rounding happens in plain units. On a linear range 0..10 with step 0.5, an attempted 0.63 is
    // 6.3 plain, rounds to 6.5 and returns 0.65. With step 4, an attempted 1.0 rounds to 12, and
    // the legal-value snap below brings it back to 10.
    plain = std::round (plain / step) * step;
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}

//==============================================================================
void QueltSlider::mouseDown (const juce::MouseEvent& e)
{
    // Stored before the base call, which may already ask snapValue() for a value, and that reads
    // the Shift state from here.
    dragModifiers = e.mods;
    lastMousePosition = effectiveMousePosition = e.position;
    pressed = true;
    juce::Slider::mouseDown (e);
    if (valueEditor != nullptr)
        valueEditor->show();
    updateDisplay();
}

void QueltSlider::mouseDrag (const juce::MouseEvent& e)
{
    // The framework measures a drag from where it started; a fine drag moves an effective
    // mouse position by a tenth of the real movement, so Shift can come and go mid-drag
    // without the value jumping.
    // (The angle-following Rotary style keeps the real position.)
    dragModifiers = e.mods;
    const bool fine = e.mods.isShiftDown() && getSliderStyle() != Rotary;
    // Only the movement since the last event is scaled. After 20 pixels plain, 20 with Shift and
    // 10 plain, the effective distance is 20 + 2 + 10 = 32 pixels.
    effectiveMousePosition += (e.position - lastMousePosition) * (fine ? fineDragFactor : 1.0f);
    lastMousePosition = e.position;
    juce::Slider::mouseDrag (e.withNewPosition (effectiveMousePosition));
}

void QueltSlider::mouseUp (const juce::MouseEvent& e)
{
    // The base class goes first so that the drag ends, through stoppedDragging(), before the
    // pressed look is cleared.
    juce::Slider::mouseUp (e);
    pressed = false;
    if (valueEditor != nullptr)
        valueEditor->startHideTimer();
    updateDisplay();
}

void QueltSlider::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    hovered = true;
    updateDisplay();
}

void QueltSlider::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    hovered = false;
    updateDisplay();
}

void QueltSlider::enablementChanged()
{
    juce::Slider::enablementChanged();
    updateDisplay();
    repaint();
}

void QueltSlider::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();
    auto* parent = getParentComponent();
    // Adding the editor to the new parent also removes it from the old one. While the slider has
    // no parent, the editor stays where it is.
    if (valueEditor != nullptr && parent != nullptr && valueEditor->getParentComponent() != parent)
        parent->addChildComponent (*valueEditor);
}

//==============================================================================
void QueltSlider::parameterValueChanged (int, float)
{
    // This may run on the audio thread, so the slider itself is updated later in follow().
    followRefresh.request();
}

void QueltSlider::follow()
{
    // The parameter may have been unbound between the request and this call.
    if (parameter == nullptr)
        return;
    setValue (parameter->getValue(), juce::dontSendNotification);
    updateDisplay();
}

void QueltSlider::valueChanged (juce::Value& property)
{
    // JUCE hands listeners a copy of the Value, so properties are told apart by their shared
    // source, not by address.
    if (property.refersToSameSourceAs (sliderStyle))
    {
        setSliderStyle ((SliderStyle) (int) sliderStyle.getValue());
    }
    else if (property.refersToSameSourceAs (skewFactor) || property.refersToSameSourceAs (symmetricSkew))
    {
        // Both skew properties are applied together, whichever changed. A zero, negative or
        // non-finite skew is ignored and the previous one stays in force.
        const auto skew = (double) skewFactor.getValue();
        if (skew > 0.0 && std::isfinite (skew))
            setSkewFactor (skew, (bool) symmetricSkew.getValue());
        repaint();
    }
    else if (property.refersToSameSourceAs (dragSensitivity))
    {
        // At least one pixel, since the drag distance is divided by this number.
        setMouseDragSensitivity (juce::jmax (1, (int) dragSensitivity.getValue()));
    }
    else if (property.refersToSameSourceAs (velocitySensitivity) || property.refersToSameSourceAs (velocityOffset))
    {
        setVelocityModeParameters ((double) velocitySensitivity.getValue(), (int) velocityThreshold,
                                   (double) velocityOffset.getValue(), true, juce::ModifierKeys::ctrlModifier);
    }
}
