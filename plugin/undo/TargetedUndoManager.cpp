/*
 * Turns parameter edits into actions on a JUCE undo history, and relays that history's change
 * messages through a handle whose history can be swapped. Widgets' calls pass from the handle to
 * the manager, and change messages travel back the other way.
 */
#include "plugin/undo/TargetedUndoManager.h"

#include "plugin/undo/ChangeParameterAction.h"

TargetedUndoManager::TargetedUndoManager (QueltAudioProcessor* t, int maxUnits, int minTransactions)
    : juce::UndoManager (maxUnits, minTransactions), target (t)
{
}

bool TargetedUndoManager::changeParameter (juce::AudioProcessorParameter& parameter, float newValue)
{
    // The old value is read here, before the action runs, and the undo manager takes ownership of
    // the new action.
    return perform (new ChangeParameterAction (target, parameter.getParameterIndex(), parameter.getValue(), newValue));
}

//==============================================================================
TargetedUndoManagerReference::~TargetedUndoManagerReference()
{
    setUndoManager (nullptr, false);
}

void TargetedUndoManagerReference::setUndoManager (TargetedUndoManager* newManager, bool shouldOwn)
{
    if (manager != nullptr)
    {
        // Unsubscribing comes first, while the old history surely still exists.
        manager->removeChangeListener (this);
        if (owned)
            delete manager;
    }

    manager = newManager;
    owned = shouldOwn;

    if (manager != nullptr)
        manager->addChangeListener (this);

    // Sent even when the new history is null, so listeners can refresh for that case too.
    sendChangeMessage();
}

bool TargetedUndoManagerReference::changeParameter (juce::AudioProcessorParameter& parameter, float newValue)
{
    return manager != nullptr && manager->changeParameter (parameter, newValue);
}

void TargetedUndoManagerReference::beginNewTransaction (const juce::String& name)
{
    if (manager != nullptr)
        manager->beginNewTransaction (name);
}

void TargetedUndoManagerReference::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == manager)
        sendSynchronousChangeMessage();
}
