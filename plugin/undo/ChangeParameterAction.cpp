/*
 * Applies, reverts and merges edits of single parameters. Both performOn and undoOn go through
 * apply, which looks the parameter up by index and then sets the value either bare or wrapped in a
 * gesture. For performOn, performedBefore makes that choice, and it turns true at the first
 * success.
 */
#include "plugin/undo/ChangeParameterAction.h"

#include "plugin/processor/QueltAudioProcessor.h"

ChangeParameterAction::ChangeParameterAction (QueltAudioProcessor* t, int index, float oldV, float newV)
    : TargetedUndoableAction (t), parameterIndex (index), oldValue (oldV), newValue (newV)
{
}

void ChangeParameterAction::setAsGesture (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

bool ChangeParameterAction::apply (QueltAudioProcessor& t, float value, bool asGesture)
{
    // JUCE's array gives null for an index outside its range, so such an index ends in false.
    auto* parameter = t.getParameters()[parameterIndex];
    if (parameter == nullptr)
        return false;

    if (asGesture)
        setAsGesture (*parameter, value);
    else
        parameter->setValueNotifyingHost (value);
    return true;
}

bool ChangeParameterAction::performOn (QueltAudioProcessor& t)
{
    // The first perform runs inside the calling widget's gesture; a redo runs in none.
    const auto ok = apply (t, newValue, performedBefore);
    performedBefore = performedBefore || ok;
    return ok;
}

bool ChangeParameterAction::undoOn (QueltAudioProcessor& t)
{
    return apply (t, oldValue, true);
}

juce::UndoableAction* ChangeParameterAction::createCoalescedAction (juce::UndoableAction* next)
{
    auto* nextChange = dynamic_cast<ChangeParameterAction*> (next);
    if (nextChange == nullptr || nextChange->parameterIndex != parameterIndex)
        return nullptr;

    // Merging 0.2 to 0.3 with 0.3 to 0.5 gives one action from 0.2 to 0.5; the undo manager takes
    // ownership of it.
    auto* coalesced = new ChangeParameterAction (target, parameterIndex, oldValue, nextChange->newValue);
    coalesced->performedBefore = true; // its change has been applied already
    return coalesced;
}
