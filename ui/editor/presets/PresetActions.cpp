/*
 * Turns a preset choice into one named step of the undo history and reports failures as ready-made
 * notices. select() and loadAdjacent() settle the preset and the step's name; load() opens the
 * transaction and performs the action. An action can fail on a later undo, so it holds only a weak
 * link to the reporter, which passes the notice to onFailure.
 */
#include "ui/editor/presets/PresetActions.h"

#include "plugin/presets/PresetManager.h"
#include "plugin/processor/QueltAudioProcessor.h"
#include "plugin/undo/LoadPresetAction.h"
#include "plugin/undo/TargetedUndoManager.h"

PresetActions::PresetActions (QueltAudioProcessor& p, TargetedUndoManagerReference& u)
    : processor (p), undo (u)
{
    // Reads onFailure at each report, so it can be set after construction; the copy keeps the
    // function alive if it replaces onFailure while running.
    reporter = std::make_shared<std::function<void (const PresetNotice&)>> ([this] (const PresetNotice& notice)
    {
        if (auto callback = onFailure)
            callback (notice);
    });
}

PresetActions::~PresetActions() = default;

juce::String PresetActions::adjacentTransactionName (int step, const juce::String& presetName)
{
    return (step < 0 ? "Load prev preset: " : "Load next preset: ") + presetName;
}

PresetNotice PresetActions::loadFailedNotice (const juce::String& presetName)
{
    return { "Preset Not Loaded", "\"", presetName, "\" could not be read: its file is missing or damaged. Nothing was changed." };
}

PresetNotice PresetActions::undoFailedNotice (const juce::String& presetName)
{
    return { "Undo Not Possible", "\"", presetName, "\" is no longer in the preset list, so this step cannot be undone." };
}

bool PresetActions::select (const PresetInfo& preset)
{
    return load (preset, "Select preset " + preset.name);
}

bool PresetActions::loadAdjacent (int step)
{
    auto* presets = processor.getPresetManager();
    if (presets == nullptr)
        return false;

    const auto target = presets->getAdjacentPreset (step);
    // Leaving before load() matters, as load() begins a transaction even for a preset that is
    // already current.
    if (target.isEmpty() || target.id == presets->getCurrentPreset().id)
        return false;

    return load (target, adjacentTransactionName (step, target.name));
}

bool PresetActions::load (const PresetInfo& preset, const juce::String& transactionName)
{
    auto* presets = processor.getPresetManager();
    auto* history = undo.getUndoManager();
    if (presets == nullptr || history == nullptr)
        return false;

    // Read before the load makes another preset current: going from A to B, a failed load names B
    // and a failed undo names A.
    const auto previousName = presets->getCurrentPreset().name;
    auto report = [weakReporter = std::weak_ptr<std::function<void (const PresetNotice&)>> (reporter),
                   loadedName = preset.name, previousName] (LoadPresetAction::Step step, const juce::String&)
    {
        if (auto sink = weakReporter.lock())
            (*sink) (step == LoadPresetAction::Step::load ? loadFailedNotice (loadedName) : undoFailedNotice (previousName));
    };

    history->beginNewTransaction (transactionName);
    return history->perform (new LoadPresetAction (history->getTarget(), preset.id, std::move (report)));
}
