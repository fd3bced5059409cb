#pragma once

#include "plugin/presets/PresetInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class QueltAudioProcessor;
class TargetedUndoManagerReference;

/** A short message for the user about a preset: a title and a sentence that names the
    preset, kept apart so a dialog can shorten a long name and still show the whole sentence. */
struct PresetNotice
{
    juce::String title;
    juce::String textBefore;
    juce::String presetName;
    juce::String textAfter;

    /** The whole sentence. */
    juce::String getText() const { return textBefore + presetName + textAfter; }
};

/** Preset loads as the editor makes them: each one undo step in the editor's history (the
    preset browser's rows and the previous and next buttons).

    A load that fails (the preset's file was moved, deleted or damaged since the last scan, or
    the preset left the list) changes nothing, records nothing and is told to `onFailure`; so
    is a later undo or redo of a load that can no longer be carried out. No exception leaves
    these calls. Message thread only. */
class PresetActions
{
public:
    PresetActions (QueltAudioProcessor& processor, TargetedUndoManagerReference& undo);
    ~PresetActions();

    /** Hears every failed load, undo or redo of a load made here, even after this object is
        gone as long as the history lives (it is then dropped). */
    std::function<void (const PresetNotice&)> onFailure;

    /** Loads a preset as the undo step "Select preset " + its name. Returns whether it loaded. */
    bool select (const PresetInfo& preset);

    /** Loads the preset `step` places from the current one (-1 previous, +1 next, wrapping) as
        the undo step `adjacentTransactionName`. Nothing happens, and no step is recorded,
        when that is the current preset itself. Returns whether a preset was loaded. */
    bool loadAdjacent (int step);

    /** "Load prev preset: " + name for steps back, "Load next preset: " + name forwards. */
    static juce::String adjacentTransactionName (int step, const juce::String& presetName);

    /** What the user is told when a preset cannot be loaded, and when undoing a load finds
        the earlier preset gone. */
    static PresetNotice loadFailedNotice (const juce::String& presetName);
    static PresetNotice undoFailedNotice (const juce::String& presetName);

private:
    bool load (const PresetInfo& preset, const juce::String& transactionName);

    QueltAudioProcessor& processor;
    TargetedUndoManagerReference& undo;
    // The actions in the history report through this, so they outlive no one they call.
    std::shared_ptr<std::function<void (const PresetNotice&)>> reporter;

    JUCE_DECLARE_NON_COPYABLE (PresetActions)
};
