/*
 * Forwards JUCE's perform and undo to the subclass, given a target.
 */
#include "plugin/undo/TargetedUndoableAction.h"

bool TargetedUndoableAction::perform()
{
    return target != nullptr && performOn (*target);
}

bool TargetedUndoableAction::undo()
{
    return target != nullptr && undoOn (*target);
}
