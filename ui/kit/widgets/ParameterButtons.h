#pragma once

#include "ui/kit/widgets/ComponentWithControlParameter.h"
#include "ui/kit/widgets/ParameterBinding.h"
#include "ui/kit/widgets/SpriteButton.h"

class TargetedUndoManagerReference;

/** A sprite button bound to a boolean parameter: on while the parameter's normalised value is
    at least 0.5; a click flips it as one undoable step ("Button change " and the parameter's
    ID) inside a change gesture. The toggle state only follows the parameter (also when the host
    automates it or an undo sets it), so following never sends a change back. */
class SpriteParamToggleButton : public SpriteButton,
                                public juce::AudioProcessorParameter::Listener,
                                public ComponentWithControlParameter
{
public:
    explicit SpriteParamToggleButton (const juce::String& name = {});
    ~SpriteParamToggleButton() override;

    /** Binds the button to a parameter (null unbinds) and an undo reference (may be null: the
        change is then made directly); the toggle state takes the parameter's value. */
    virtual void attachToParameter (juce::RangedAudioParameter* parameter, TargetedUndoManagerReference* undo);

    juce::RangedAudioParameter* getControlParameter() const override { return parameter; }

    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

protected:
    void clicked() override;

private:
    void refresh();

    TargetedUndoManagerReference* undo = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    ParameterBinding::MessageThreadRefresh follow { [this] { refresh(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteParamToggleButton)
};

/** A sprite button that stands for one value of a choice parameter (a group of them makes a
    radio group). It is on exactly when the parameter's value, snapped to a legal value, equals
    the button's value; clicking a button that is off selects its value as one undoable step
    ("Button change " and the parameter's ID) inside a change gesture. Clicking a button that is
    already on does nothing. */
class SpriteParamRadioButton : public SpriteButton,
                               public juce::AudioProcessorParameter::Listener,
                               public ComponentWithControlParameter
{
public:
    explicit SpriteParamRadioButton (const juce::String& name = {});
    ~SpriteParamRadioButton() override;

    /** Binds the button to a parameter and the plain value it stands for (a choice index for
        a choice parameter), with an undo reference (may be null). */
    virtual void attachToParameter (juce::RangedAudioParameter* parameter, float value, TargetedUndoManagerReference* undo);

    /** On, without notification, exactly when the parameter's value (clamped to 0..1, made
        plain and snapped to a legal value) equals this button's value; off without a parameter. */
    void updateToggleState();

    float getValue() const noexcept { return value; }
    juce::RangedAudioParameter* getControlParameter() const override { return parameter; }

    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

protected:
    void clicked() override;

private:
    TargetedUndoManagerReference* undo = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    float value = 0.0f;
    ParameterBinding::MessageThreadRefresh follow { [this] { updateToggleState(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteParamRadioButton)
};

/** A button for a flag that the processor raises and the user clears (the reverb's overload
    "mute" flag): visible exactly while the flag's value is at least 0.5; a click sets it to 0
    directly. The flag is a DSP node's setting, not a host parameter: no gesture, no undo step. */
class ResetButton : public SpriteButton,
                    public juce::AudioProcessorParameter::Listener
{
public:
    explicit ResetButton (const juce::String& name = {});
    ~ResetButton() override;

    /** Binds the flag (null unbinds) and shows or hides the button to match it. */
    void setParameter (juce::RangedAudioParameter* parameter);
    juce::RangedAudioParameter* getParameter() const noexcept { return parameter; }

    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

protected:
    void clicked() override;

private:
    void refresh();

    juce::RangedAudioParameter* parameter = nullptr;
    ParameterBinding::MessageThreadRefresh follow { [this] { refresh(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResetButton)
};
