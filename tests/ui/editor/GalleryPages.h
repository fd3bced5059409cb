#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Renders the gallery's pages of the preset browser, the mode browsers and labels, the preset
    name, the save dialog, the delete confirmation and a notice, each over the editor that
    `paintEditor` draws (without its own preset name and mode labels), as
    browser-*-1x.png / -2x.png and dialog-*-1x.png / -2x.png in `folder`. Returns the number of
    files written. */
int writeEditorComponentPages (const juce::File& folder, const std::function<void (juce::Graphics&)>& paintEditor);
