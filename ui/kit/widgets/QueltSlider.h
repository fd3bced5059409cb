#pragma once

#include "plugin/processor/UIPropertiesSource.h"
#include "ui/kit/graphics/QueltLookAndFeel.h"
#include "ui/kit/widgets/ComponentWithControlParameter.h"
#include "ui/kit/widgets/ParameterBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TargetedUndoManagerReference;
class ValueEditor;

/** The editor's continuous control: a slider whose value is the normalised value (0..1) of one
    plug-in parameter.

    Editing. Every user gesture (a drag, a double-click or Alt-click back to the parameter's
    default, a mouse-wheel step) begins the parameter's change gesture, opens one undo
    transaction "Slider change " and the parameter's ID, and changes the parameter through the
    editor's history; all values of one drag merge into one undo step. Shift makes a drag ten
    times finer and snaps to the fine drag step (when set) instead of the drag step; Ctrl swaps
    to velocity mode. A value set with notification outside a gesture is one edit of its own.

    Following. When the host automates the parameter, or an undo sets it, the slider takes the
    new value without notification (from the audio thread through one pre-allocated message),
    so following never writes to the parameter or the history.

    A slider may own a pop-up `ValueEditor`, shown while it is touched. UI properties: the six
    `juce::Value`s below apply to the slider when they change. Message thread only, except the
    parameter notifications. */
class QueltSlider : public juce::Slider,
                    public juce::AudioProcessorParameter::Listener,
                    public juce::Value::Listener,
                    public UIPropertiesSource,
                    public ComponentWithControlParameter,
                    public QueltLookAndFeel::SliderGeometry
{
public:
    /** How much finer a drag with Shift held moves the value. */
    static constexpr float fineDragFactor = 0.1f;

    /** Range 0..1 without interval, no text box; the rotary styles need 450 pixels for the
        full range; velocity mode (off) with sensitivity 0.339, threshold 1, offset 0.036,
        swapped in with Ctrl. */
    explicit QueltSlider (SliderStyle style = RotaryHorizontalVerticalDrag);
    ~QueltSlider() override;

    /** Binds the slider to a parameter (null unbinds) and an undo reference (may be null: then
        changes are made directly). The slider takes the parameter's value and double-click (or
        Alt-click) returns to its default; a value editor is bound to the same. */
    virtual void attachToParameter (juce::RangedAudioParameter* parameter, TargetedUndoManagerReference* undo);

    /** Thumb radius for the look-and-feel: 12. */
    int getThumbRadius() const override { return 12; }
    /** The slider area: the whole local bounds. */
    juce::Rectangle<int> getSliderBounds() const override { return getLocalBounds(); }
    /** Shows the present value and state (repaints; sprite sliders pick their frame). */
    virtual void updateDisplay();

    /** Creates the pop-up value editor with the style "value-editor" and then `style`, at
        (x, y) in the slider's parent (replacing an earlier one), bound like the slider. It
        follows the slider into a new parent. */
    void createValueEditor (int x, int y, const juce::String& style);
    ValueEditor* getValueEditor() const noexcept { return valueEditor.get(); }

    /** Drag step in the parameter's plain units (0: dragged values are not snapped). */
    void setDragStep (float step) noexcept { dragStep = step; }
    /** The step used instead while Shift is held. */
    void setFineDragStep (float step) noexcept { fineDragStep = step; }
    float getDragStep() const noexcept { return dragStep; }
    float getFineDragStep() const noexcept { return fineDragStep; }

    /** Makes the slider show another widget's hover and press state as its own (the value
        text under a knob); cleared with false, false. */
    void setPartnerState (bool over, bool down);

    /** The mouse is over the slider (or over its partner). */
    bool isHovered() const noexcept { return hovered || partnerOver; }
    /** A mouse button is held on the slider (or on its partner). */
    bool isPressed() const noexcept { return pressed || partnerDown; }

    juce::RangedAudioParameter* getControlParameter() const override { return parameter; }
    TargetedUndoManagerReference* getUndoReference() const noexcept { return undo; }

    //==============================================================================
    /** UI properties; each applies itself when changed. */
    juce::Value sliderStyle;         ///< a `juce::Slider::SliderStyle`
    juce::Value skewFactor;          ///< the range's skew (1: linear)
    juce::Value symmetricSkew;       ///< skew from the middle outwards
    juce::Value dragSensitivity;     ///< pixels for a full drag
    juce::Value velocitySensitivity; ///< velocity mode sensitivity
    juce::Value velocityOffset;      ///< velocity mode offset

    //==============================================================================
    void startedDragging() override;
    void stoppedDragging() override;
    void valueChanged() override;
    double snapValue (double attemptedValue, DragMode dragMode) override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void parentHierarchyChanged() override;

    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    /** A UI property changed. */
    void valueChanged (juce::Value&) override;

protected:
    juce::RangedAudioParameter* parameter = nullptr;
    TargetedUndoManagerReference* undo = nullptr;

private:
    void follow();

    std::unique_ptr<ValueEditor> valueEditor;
    float dragStep = 0.0f, fineDragStep = 0.0f;
    juce::RangedAudioParameter* gestureParameter = nullptr; // the parameter of the gesture under way
    juce::ModifierKeys dragModifiers;
    juce::Point<float> lastMousePosition, effectiveMousePosition;
    bool hovered = false, pressed = false, partnerOver = false, partnerDown = false;
    ParameterBinding::MessageThreadRefresh followRefresh { [this] { follow(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QueltSlider)
};
