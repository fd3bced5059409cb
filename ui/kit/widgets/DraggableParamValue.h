#pragma once

#include "ui/kit/widgets/EditableParamValue.h"
#include "ui/kit/widgets/QueltSlider.h"

#include <array>

/** A value shown as text that is dragged like a knob (450 pixels for the full range, all of
    `QueltSlider`'s editing and undo) and typed into after a double-click, which opens an
    embedded `EditableParamValue` with all its text selected; the field hides when the focus
    leaves it.

    The value is drawn in the value font followed by the unit label in the label font on one
    baseline, placed in the text area (the whole bounds when it is empty) by the justification,
    in the colour of the state: normal, over, down or disabled. A hover partner (a knob) shows
    this widget's hover and press state as its own. */
class DraggableParamValue : public QueltSlider
{
public:
    enum State { normalState = 0, overState = 1, downState = 2, disabledState = 3 };

    DraggableParamValue();
    ~DraggableParamValue() override;

    /** As `QueltSlider`, and binds the embedded text field to the same. */
    void attachToParameter (juce::RangedAudioParameter* parameter, TargetedUndoManagerReference* undo) override;

    /** The value font (and the label font while it equals the value font) and the field's. */
    void setFont (const juce::Font& font);
    void setLabelFont (const juce::Font& font);
    void setShowLabel (bool shouldShow);
    void setSpaceBeforeLabel (bool shouldSpace);
    void setJustification (juce::Justification justification);
    /** Where the text is drawn (empty: the whole bounds). */
    void setTextArea (juce::Rectangle<int> area);
    /** Shows another parameter's value instead of the bound one. */
    void setDisplayParameter (juce::RangedAudioParameter* displayParameter);
    void setValueToText (EditableParamValue::ValueToText function);
    /** The colour of one state; the down colour also colours the text field's text. */
    void setStateColour (int state, juce::Colour colour);
    void setColours (juce::Colour normal, juce::Colour over, juce::Colour down, juce::Colour disabled);
    /** The widget that shows this one's hover and press state (null: none). */
    void setHoverPartner (QueltSlider* partner);

    juce::Colour getStateColour (int state) const { return stateColours[(size_t) juce::jlimit (0, 3, state)]; }
    int getState() const;
    const juce::Font& getValueFont() const noexcept { return valueFont; }
    EditableParamValue& getTextField() noexcept { return textField; }

    /** The value text and label as drawn now (empty while nothing is drawn). */
    juce::String getDisplayedText() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    juce::RangedAudioParameter* source() const { return displayParameter != nullptr ? displayParameter : parameter; }
    juce::String valueText() const;
    juce::String labelText() const;
    void updatePartner();

    juce::Rectangle<int> textArea;
    juce::Justification justification { juce::Justification::centred };
    juce::Font valueFont, labelFont;
    bool showLabel = true, spaceBeforeLabel = false;
    juce::RangedAudioParameter* displayParameter = nullptr;
    EditableParamValue::ValueToText valueToText;
    EditableParamValue textField;
    std::array<juce::Colour, 4> stateColours { juce::Colour (0x99FFFFFFu), juce::Colour (0xCCFFFFFFu),
                                               juce::Colour (0xF2FFFFFFu), juce::Colour (0x66FFFFFFu) };
    juce::Component::SafePointer<QueltSlider> hoverPartner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DraggableParamValue)
};
