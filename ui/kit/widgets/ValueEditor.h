#pragma once

#include "ui/kit/widgets/ComponentWithControlParameter.h"
#include "ui/kit/widgets/EditableParamValue.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TargetedUndoManagerReference;

/** The small pop-up a knob or slider shows while it is touched: a background picture (its
    style) with an `EditableParamValue` on it.

    It fades in over 100 ms on mouse down and fades out over 100 ms, `hideDelay` after the
    mouse is released, unless the keyboard focus is inside it (the user clicked into the text
    to type); when the focus leaves, the delay starts again. Styles may move the text by an
    offset registered for the style's picture. Message thread only. */
class ValueEditor : public juce::Component,
                    public juce::Timer,
                    public ComponentWithControlParameter
{
public:
    static constexpr int hideDelay = 1500;
    static constexpr int fadeTime = 100;

    ValueEditor();

    /** Registers a text offset for a style (shared by every value editor). */
    static void setStyleOffset (const juce::String& style, juce::Point<int> offset);
    /** The registered offset, or (0, 0). */
    static juce::Point<int> getStyleOffset (const juce::String& style);

    /** Shows this background picture: the editor takes its 1x size at its position, and the text
        field sits at (4, 3) plus the style's offset, 10 pixels narrower than the picture and 18
        high. */
    void setStyle (const juce::String& style);
    const juce::String& getStyle() const noexcept { return style; }

    /** Binds the text field. */
    void setParameter (juce::RangedAudioParameter* parameter, TargetedUndoManagerReference* undo);

    /** Cancels a pending hide and fades in when hidden. */
    void show();
    /** Hides after `hideDelay`, unless the focus is inside by then. */
    void startHideTimer();

    EditableParamValue& getTextField() noexcept { return textField; }
    juce::RangedAudioParameter* getControlParameter() const override { return textField.getControlParameter(); }

    void timerCallback() override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void paint (juce::Graphics&) override;

private:
    juce::String style;
    EditableParamValue textField;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueEditor)
};
