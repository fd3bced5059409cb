#pragma once

#include "ui/editor/presets/PresetActions.h"

class DialogBox;
class PresetManager;

/** The editor's preset dialogs, assembled on its one `DialogBox`. Message thread only. */
namespace PresetDialogs
{
/** Fills `dialog` with the confirmation "Delete User Preset" for the preset with this id
    ("Are you sure you want to delete "<name>"? This cannot be undone.", the name shortened
    when the sentence would not fit), a "cancel-button" that hides it and a "delete-button"
    that deletes the preset's file (the preset leaves the list at once) and hides it; then
    shows it. Escape cancels; a click outside the panel does nothing. A preset whose file is already gone is not deleted; the dialog just closes. */
void showDeleteConfirmation (DialogBox& dialog, PresetManager& presets, int presetId);

/** Fills `dialog` with a notice (its title and sentence, a long preset name shortened) and an
    "ok-button" that hides it (as Escape does); then shows it. */
void showNotice (DialogBox& dialog, const PresetNotice& notice);

/** The title of the delete confirmation. */
inline constexpr const char* deleteTitle = "Delete User Preset";
} // namespace PresetDialogs
