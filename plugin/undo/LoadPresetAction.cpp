#include "plugin/undo/LoadPresetAction.h"

#include "plugin/presets/PresetException.h"
#include "plugin/presets/PresetManager.h"
#include "plugin/processor/QueltAudioProcessor.h"

LoadPresetAction::LoadPresetAction (QueltAudioProcessor* t, int id)
    : TargetedUndoableAction (t), presetId (id)
{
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
    catch (const PresetException&)
    {
        return false; // nothing was changed: the manager checks before it writes
    }
}

bool LoadPresetAction::undoOn (QueltAudioProcessor& t)
{
    auto* manager = t.getPresetManager();
    if (manager == nullptr || manager->getPresetById (previousPresetId).isEmpty())
        return false;

    const auto& parameters = t.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost (i < (int) previousValues.size() ? previousValues[(size_t) i] : 0.0f);

    try
    {
        manager->setCurrentPreset (previousPresetId, previousModified);
        return true;
    }
    catch (const PresetException&)
    {
        // The preset left the list between the check and here (a folder change on the
        // message thread cannot interleave, so only another thread's doing): keep the values.
        return false;
    }
}
