/*
 * Fills one shared dialog box for each use: the old buttons are cleared, then title, message,
 * buttons and Escape handler are set before it is shown. The handlers keep references to the
 * dialog and, for a deletion, the preset manager, so both must outlive them.
 */
#include "ui/editor/presets/PresetDialogs.h"

#include "plugin/presets/PresetManager.h"
#include "ui/kit/popups/DialogBox.h"

namespace PresetDialogs
{
void showDeleteConfirmation (DialogBox& dialog, PresetManager& presets, int presetId)
{
    const auto preset = presets.getPresetById (presetId);

    dialog.clearButtons();
    dialog.setTitle (deleteTitle);
    dialog.setMessage ("Are you sure you want to delete \"", preset.name, "\"? This cannot be undone.");
    dialog.addButton ("cancel-button", [&dialog] { dialog.setVisible (false); });
    dialog.onEscapeKey = [&dialog] { dialog.setVisible (false); }; // Escape cancels
    // Captures the id, not the preset, so the deletion works on what the manager holds when the
    // button is clicked.
    dialog.addButton ("delete-button", [&dialog, &presets, presetId]
    {
        presets.deleteUserPreset (presetId);
        dialog.setVisible (false);
    });
    dialog.setVisible (true);
}

void showNotice (DialogBox& dialog, const PresetNotice& notice)
{
    dialog.clearButtons();
    dialog.setTitle (notice.title);
    dialog.setMessage (notice.textBefore, notice.presetName, notice.textAfter);
    dialog.addButton ("ok-button", [&dialog] { dialog.setVisible (false); });
    dialog.onEscapeKey = [&dialog] { dialog.setVisible (false); };
    dialog.setVisible (true);
}
} // namespace PresetDialogs
