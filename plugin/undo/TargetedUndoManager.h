#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

class QueltAudioProcessor;

/** The editor's undo history, aimed at one processor. Every parameter widget, mode step,
    module switch, preset load and tap tempo of the editor records its change here; host
    automation never does. Message thread only.

    How a widget records an edit (through the editor's `TargetedUndoManagerReference`):
    1. at the start of the gesture (mouse down, click, committed text): the parameter's
       `beginChangeGesture`, then `beginNewTransaction` with the widget's transaction name
       ("Slider change " + parameter ID and the like);
    2. for each value of the gesture: `changeParameter` (new normalised value); the change is
       applied at once and, within the transaction, coalesces with the previous change of the
       same parameter, so a drag becomes one step from its first to its last value;
    3. at the end of the gesture: the parameter's `endChangeGesture`.
    A preset load is `beginNewTransaction ("Select preset " + name)` followed by
    `perform (new LoadPresetAction (target, id))`; it returns false (and records nothing) when
    the preset cannot be loaded. Undo and redo act on whole transactions and tell the host of
    each parameter they change within a gesture of their own. */
class TargetedUndoManager : public juce::UndoManager
{
public:
    /** A history for `target` keeping at most `maxUnits` units and at least
        `minTransactions` transactions (the editor uses 1000000 and 200). */
    explicit TargetedUndoManager (QueltAudioProcessor* target, int maxUnits = 1000000, int minTransactions = 200);

    /** Performs a change of `parameter` from its current normalised value to `newValue` as a
        `ChangeParameterAction`; returns whether it was performed (and so recorded). */
    bool changeParameter (juce::AudioProcessorParameter& parameter, float newValue);

    QueltAudioProcessor* getTarget() const noexcept { return target; }

private:
    QueltAudioProcessor* target;
};

/** The one handle through which the editor's widgets reach its undo history, so the history
    behind it can be replaced. It forwards every change of the referenced history (perform,
    undo, redo, clearing) to its own change listeners at once; replacing the history sends one
    asynchronous change message. Message thread only. */
class TargetedUndoManagerReference : public juce::ChangeBroadcaster,
                                     private juce::ChangeListener
{
public:
    TargetedUndoManagerReference() = default;
    /** Lets go of the history (deleting it when owned). */
    ~TargetedUndoManagerReference() override;

    /** Replaces the referenced history; the old one is deleted when it was owned. */
    void setUndoManager (TargetedUndoManager* manager, bool owned);
    /** The referenced history, or null. */
    TargetedUndoManager* getUndoManager() const noexcept { return manager; }

    /** `TargetedUndoManager::changeParameter` on the referenced history; false without one. */
    bool changeParameter (juce::AudioProcessorParameter& parameter, float newValue);
    /** Starts a new transaction with this name in the referenced history. */
    void beginNewTransaction (const juce::String& name);

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    TargetedUndoManager* manager = nullptr;
    bool owned = false;

    JUCE_DECLARE_NON_COPYABLE (TargetedUndoManagerReference)
};
