/*
 * Shows the presets in collapsible groups and passes clicks on to the preset actions or the delete
 * callback. It listens to the preset manager: a changed list runs populate(), while a new current
 * preset only moves the mark.
 */
#include "ui/editor/presets/PresetBrowser.h"

#include "plugin/presets/PresetManager.h"
#include "plugin/processor/QueltAudioProcessor.h"

PresetBrowser::PresetBrowser (QueltAudioProcessor& p, TargetedUndoManagerReference& u)
    : PopUpBrowser (true), processor (p), presets (*p.getPresetManager()), undo (u)
{
    populate();
    presets.addListener (this);
    // A click outside the list (and Escape) closes it; the editor may set its own.
    onBackgroundClick = [this] { setVisible (false); };
}

PresetBrowser::~PresetBrowser()
{
    presets.removeListener (this);
}

void PresetBrowser::populate()
{
    // Read before clear() discards the groups, and put back once the new rows exist.
    const auto states = getGroupStates();
    clear();

    const auto currentId = presets.getCurrentPreset().id;
    for (const auto& preset : presets.getPresets())
    {
        auto& group = getOrCreateGroup (preset.group);
        auto row = std::make_unique<Item> (preset.id, preset.name, preset.kind == PresetInfo::Kind::user);
        row->setSelected (preset.id == currentId);
        // Each handler captures its own copy of the preset, as the list it came from may change
        // while the row lives.
        row->onClick = [this, preset] (const juce::MouseEvent&) { selectPreset (preset); };
        row->onDelete = [this, preset] { deletePreset (preset); };
        group.addItem (std::move (row));
    }

    // Groups seen before keep their state; new ones (all of them at the first fill) start
    // collapsed.
    setGroupStates (states);
}

void PresetBrowser::open()
{
    scrollToItem (presets.getCurrentPreset().id);
    setVisible (true);
}

// Hides the browser whether or not the load succeeded.
void PresetBrowser::selectPreset (const PresetInfo& preset)
{
    actions.select (preset);
    setVisible (false);
}

// Only passes the id on; the rows are rebuilt when the manager reports a changed list.
void PresetBrowser::deletePreset (const PresetInfo& preset)
{
    if (auto callback = onDeletePreset)
        callback (preset.id);
    setVisible (false);
}

void PresetBrowser::currentPresetChanged (PresetInfo current)
{
    setSelected (current.id);
}

void PresetBrowser::presetListChanged()
{
    populate();
}
