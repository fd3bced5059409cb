#pragma once

#include "ui/kit/widgets/ComponentWithControlParameter.h"
#include "ui/kit/widgets/ParameterBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>

class TargetedUndoManagerReference;

namespace lyfx
{
class ConfigurableParamMapper;
}

/** A text field showing a parameter's value with its unit label; typed text becomes the new
    value as one undoable step ("EditableParamValue change " and the parameter's name).

    Return commits and gives the focus away; losing the focus commits too; Escape restores the
    shown value without committing. While the field has the focus, changes of the parameter
    (automation) do not overwrite what is being typed. Text that does not read as a value of the parameter
    (`TypedValue`), or a value equal to the present one, changes nothing and shows the present
    value again. The commit is one change gesture, so a host records it.

    Optionally another parameter is shown and typed instead (the display parameter, a source
    of `mapper`, whose mapping gives the parameter's value), and owners may replace the text
    conversions. The field's alpha follows its state (normal, over, focused, disabled). */
class EditableParamValue : public juce::TextEditor,
                           public juce::AudioProcessorParameter::Listener,
                           public ComponentWithControlParameter
{
public:
    /** Plain value and maximum length to text. */
    using ValueToText = std::function<juce::String (float plainValue, int maximumLength)>;
    /** Text to a plain value of the given parameter. */
    using TextToValue = std::function<float (const juce::String& text, juce::RangedAudioParameter& parameter)>;

    enum State { normalState = 0, overState = 1, focusedState = 2, disabledState = 3 };

    EditableParamValue();
    ~EditableParamValue() override;

    /** Binds the field to a parameter (null unbinds) and an undo reference (may be null:
        commits are then made directly), and shows its value. */
    void setParameter (juce::RangedAudioParameter* parameter, TargetedUndoManagerReference* undo);

    /** Shows and types `displayParameter` instead, mapped onto the parameter by `mapper`
        (both null: the parameter itself). */
    void setDisplayParameter (juce::RangedAudioParameter* displayParameter, lyfx::ConfigurableParamMapper* mapper);
    void setValueToText (ValueToText function);
    void setTextToValue (TextToValue function);

    void setShowLabel (bool shouldShow);
    /** One space between value and label. */
    void setSpaceBeforeLabel (bool shouldSpace);

    /** Writes the shown value: the value text, then the unit label when shown. */
    void updateText();
    /** Sets a colour and rewrites the text, so a new text colour shows at once. */
    void setColourAndRefresh (int colourId, juce::Colour colour);
    /** The alpha for one state, applied at once when that state is current. */
    void setStateAlpha (int state, float alpha);
    float getStateAlpha (int state) const { return stateAlphas[(size_t) juce::jlimit (0, 3, state)]; }
    int getState() const noexcept { return currentState; }

    /** Makes the typed text the parameter's value (see the class notes). */
    void commitText();

    juce::RangedAudioParameter* getControlParameter() const override { return parameter; }

    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    void returnPressed() override;
    void escapePressed() override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void enablementChanged() override;

private:
    std::optional<float> valueForText (const juce::String& text) const;
    void updateState();
    void listen (bool shouldListen);

    juce::RangedAudioParameter* parameter = nullptr;
    lyfx::ConfigurableParamMapper* mapper = nullptr;
    juce::RangedAudioParameter* displayParameter = nullptr;
    ValueToText valueToText;
    TextToValue textToValue;
    TargetedUndoManagerReference* undo = nullptr;
    std::array<float, 4> stateAlphas { 1.0f, 1.0f, 1.0f, 1.0f };
    int currentState = normalState;
    bool showLabel = true, spaceBeforeLabel = false;
    bool hovered = false, focused = false, cancelling = false;
    // While the user types, a moving parameter does not overwrite the typing; the text is
    // rewritten when the typing is committed or dropped.
    ParameterBinding::MessageThreadRefresh followRefresh { [this] { if (! focused) updateText(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditableParamValue)
};
