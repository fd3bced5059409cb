#pragma once

#include <juce_data_structures/juce_data_structures.h>

class QueltAudioProcessor;

/** An undoable action aimed at one plug-in processor. `perform` and `undo` hand the target to
    `performOn` and `undoOn`; an action without a target does nothing and reports failure.
    Actions hold a plain pointer: the processor outlives every editor and so every history. */
class TargetedUndoableAction : public juce::UndoableAction
{
public:
    explicit TargetedUndoableAction (QueltAudioProcessor* target) : target (target) {}
    ~TargetedUndoableAction() override = default;

    /** `performOn` the target; true when it succeeded. */
    bool perform() override;
    /** `undoOn` the target; true when it succeeded. */
    bool undo() override;
    /** 10 units unless a subclass says otherwise. */
    int getSizeInUnits() override { return 10; }
    /** No coalescing unless a subclass says otherwise. */
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction*) override { return nullptr; }

    /** Applies the action to the target; returns false when it could not (nothing changed). */
    virtual bool performOn (QueltAudioProcessor& target) = 0;
    /** Reverts the action on the target; returns false when it could not (nothing changed). */
    virtual bool undoOn (QueltAudioProcessor& target) = 0;

    QueltAudioProcessor* getTarget() const noexcept { return target; }

protected:
    QueltAudioProcessor* target;
};
