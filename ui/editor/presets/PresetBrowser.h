#pragma once

#include "plugin/presets/PresetChangeListener.h"
#include "ui/editor/presets/PresetActions.h"
#include "ui/kit/popups/PopUpBrowser.h"

class PresetManager;
class QueltAudioProcessor;
class TargetedUndoManagerReference;

/** The pop-up list of every preset, opened by clicking the preset name: one collapsible group
    per preset group in the order of the sorted preset list ("Factory Presets" with "Default"
    first, then "User Presets", then the factory folders), the current preset marked.

    Clicking a row loads that preset as one undo step ("Select preset " + name) and hides the
    browser; a preset that cannot be loaded changes nothing and is told to the actions'
    `onFailure`. User presets have a delete button, which calls `onDeletePreset` (the editor
    asks for confirmation) and hides the browser. A click outside the list or Escape hides it.
    The browser follows the preset manager by
    itself: a list change rebuilds the rows, keeping each group's expanded or collapsed state
    (new groups start collapsed); a new current preset moves the mark. Message thread only. */
class PresetBrowser : public PopUpBrowser,
                      private PresetChangeListener
{
public:
    /** Fills the list and starts following the processor's preset manager. */
    PresetBrowser (QueltAudioProcessor& processor, TargetedUndoManagerReference& undo);
    ~PresetBrowser() override;

    /** A user preset row's delete button was clicked (argument: the preset id). */
    std::function<void (int)> onDeletePreset;

    /** The loads this browser makes; the editor's previous and next buttons use them too and
        the editor sets their `onFailure`. */
    PresetActions& getActions() noexcept { return actions; }

    /** Rebuilds every group and row from the preset list, keeping the groups' states. */
    void populate();

    /** Scrolls the current preset's row into the middle (when its group is expanded) and
        shows the browser, as a click on the preset name does. */
    void open();

private:
    void currentPresetChanged (PresetInfo current) override;
    void presetListChanged() override;

    void selectPreset (const PresetInfo& preset);
    void deletePreset (const PresetInfo& preset);

    QueltAudioProcessor& processor;
    PresetManager& presets;
    TargetedUndoManagerReference& undo;
    PresetActions actions { processor, undo };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
