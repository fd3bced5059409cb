/*
 * Captures the current preset and all parameter values on construction, so that undoOn can restore
 * them after performOn has loaded another preset. Both catch PresetException and turn it into a
 * false result plus an optional report. Undo works in two stages, values first and current preset
 * second, and rolls the first back when the second throws.
 */
#include "plugin/undo/LoadPresetAction.h"

#include "plugin/presets/PresetException.h"
#include "plugin/presets/PresetManager.h"
#include "plugin/processor/QueltAudioProcessor.h"

LoadPresetAction::LoadPresetAction (QueltAudioProcessor* t, int id, FailureReport report)
    : TargetedUndoableAction (t), presetId (id), onFailure (std::move (report))
{
    // Without a target the record stays empty; the base class then refuses perform and undo, so it
    // is not used.
    if (target == nullptr)
        return;

    if (auto* manager = target->getPresetManager())
    {
        previousPresetId = manager->getCurrentPreset().id;
        previousModified = manager->isModified();
    }

    for (auto* parameter : target->getParameters())
        previousValues.push_back (parameter->getValue());
}

bool LoadPresetAction::performOn (QueltAudioProcessor& t)
{
    auto* manager = t.getPresetManager();
    if (manager == nullptr)
        return false;

    try
    {
        manager->loadPreset (presetId);
        return true;
    }
    catch (const PresetException& e)
    {
        // Nothing was changed: the manager checks before it writes.
        if (onFailure != nullptr)
            onFailure (Step::load, e.getMessage());
        return false;
    }
}

bool LoadPresetAction::undoOn (QueltAudioProcessor& t)
{
    auto* manager = t.getPresetManager();
    if (manager == nullptr)
        return false;

    // Checked before any parameter is written, so this failure needs no rollback.
    if (manager->getPresetById (previousPresetId).isEmpty())
    {
        if (onFailure != nullptr)
            onFailure (Step::undo, "Invalid preset id");
        return false;
    }

    // A second snapshot, of the values undo is about to overwrite; only the catch block below uses
    // it.
    const auto& parameters = t.getParameters();
    std::vector<float> valuesBefore;
    valuesBefore.reserve ((size_t) parameters.size());
    for (auto* parameter : parameters)
        valuesBefore.push_back (parameter->getValue());

    const auto setAll = [&parameters] (const std::vector<float>& values)
    {
        // Values pair with parameters by index. With 3 values and 5 parameters, the last two are
        // set to 0; surplus values are ignored.
        for (int i = 0; i < parameters.size(); ++i)
            parameters[i]->setValueNotifyingHost (i < (int) values.size() ? values[(size_t) i] : 0.0f);
    };
    setAll (previousValues);

    try
    {
        manager->setCurrentPreset (previousPresetId, previousModified);
        return true;
    }
    catch (const PresetException& e)
    {
        // The preset left the list between the check and here: an undo that fails half-way
        // puts the values back, so the preset and its values still belong together.
        setAll (valuesBefore);
        if (onFailure != nullptr)
            onFailure (Step::undo, e.getMessage());
        return false;
    }
}
