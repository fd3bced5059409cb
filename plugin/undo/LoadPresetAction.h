#pragma once

#include "plugin/undo/TargetedUndoableAction.h"

#include <functional>
#include <vector>

/** Loading one preset, undoably. The action remembers what it replaces: the preset that was
    current, its modified flag and every parameter's normalised value.

    `perform` loads the preset (a redo reads the file again). `undo` restores every parameter,
    including those presets do not carry, and makes the earlier preset current with its
    earlier modified flag.

    A load that fails (the file is gone, unreadable or not XML, or the id is no longer listed)
    makes `perform` return false, so nothing is recorded; an undo whose earlier preset is no
    longer listed returns false and changes nothing. No exception leaves either call; the
    optional failure report hears of each failure (the editor tells the user). Weighs 10 units
    and never coalesces. */
class LoadPresetAction : public TargetedUndoableAction
{
public:
    /** Which step failed. */
    enum class Step
    {
        load,   ///< perform or redo: the preset could not be loaded
        undo    ///< undo: the earlier preset is no longer listed
    };

    /** Hears a failed step with the preset store's reason; called on the message thread from
        inside `perform` or `undo`, after everything has been left as it was. */
    using FailureReport = std::function<void (Step, const juce::String& reason)>;

    /** Records the target's current preset, modified flag and parameter values. */
    LoadPresetAction (QueltAudioProcessor* target, int presetId, FailureReport onFailure = {});

    bool performOn (QueltAudioProcessor& target) override;
    bool undoOn (QueltAudioProcessor& target) override;
    int getSizeInUnits() override { return 10; }

    int getPresetId() const noexcept { return presetId; }
    int getPreviousPresetId() const noexcept { return previousPresetId; }
    bool getPreviousModified() const noexcept { return previousModified; }
    const std::vector<float>& getPreviousValues() const noexcept { return previousValues; }

private:
    int previousPresetId = 0;
    int presetId;
    bool previousModified = false;
    std::vector<float> previousValues;
    FailureReport onFailure;
};
