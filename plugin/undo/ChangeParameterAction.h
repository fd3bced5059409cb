#pragma once

#include "plugin/undo/TargetedUndoableAction.h"

namespace juce
{
class AudioProcessorParameter;
}

/** One change of one parameter's normalised value, from `oldValue` to `newValue`.

    Host gestures: the first `perform` happens inside the change gesture of the widget that
    made the action (the widget begins the gesture before its transaction and ends it after
    its last change), so it only sets the value. Redo and undo come from the undo and redo
    buttons, outside any gesture, so they bracket the change with their own begin and end of
    the gesture; a host recording automation sees them as edits.

    Consecutive changes of the same parameter in one transaction coalesce into one action
    from the first old value to the last new value. Weighs 0 units, so parameter changes never
    count against the history's size limit. */
class ChangeParameterAction : public TargetedUndoableAction
{
public:
    ChangeParameterAction (QueltAudioProcessor* target, int parameterIndex, float oldValue, float newValue);

    bool performOn (QueltAudioProcessor& target) override;
    bool undoOn (QueltAudioProcessor& target) override;
    int getSizeInUnits() override { return 0; }
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override;

    int getParameterIndex() const noexcept { return parameterIndex; }
    float getOldValue() const noexcept { return oldValue; }
    float getNewValue() const noexcept { return newValue; }

    /** Sets a parameter and tells its listeners (the host among them), within a begin and end
        of its change gesture. */
    static void setAsGesture (juce::AudioProcessorParameter& parameter, float normalisedValue);

private:
    bool apply (QueltAudioProcessor& target, float value, bool asGesture);

    const int parameterIndex;
    const float oldValue;
    const float newValue;
    bool performedBefore = false;
};
