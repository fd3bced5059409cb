#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

#include "plugin/presets/PresetChangeListener.h"
#include "plugin/presets/PresetDirectoryWatcher.h"
#include "plugin/presets/PresetInfo.h"
#include "plugin/presets/ProductFolders.h"

class QueltAudioProcessor;

/** The presets a user sees: the built-in "Default" plus every ".Queltpr" file in the factory
    folder (any depth, grouped by sub-folder) and the user preset folder, kept sorted (see
    `PresetInfo::comesBefore`); the current preset and whether it has been modified since it
    was loaded or saved.

    It loads presets into its processor (the processor's state XML for a preset), saves the
    processor's state as user preset files, deletes them, looks presets up, steps through
    them, and tells `PresetChangeListener`s about every change on the message thread. It
    learns of files from the shared `PresetDirectoryWatcher`. Each processor owns one, made at
    the end of its initialisation.

    Threads: the list, loading, saving and deleting belong to the message thread. The current
    preset may also be declared from the host's state-restore thread (`setCurrentPreset`),
    and the list may be read from it (`findPreset`); both are guarded by a lock that the audio
    thread never takes. Modification detection runs on whichever thread changes a parameter,
    the audio thread for automation: it reads and writes only atomics, allocates nothing and
    takes no lock; a timer on the message thread then tells the listeners.

    Standard output: "Loading ", "Saving " and "Deleting " followed by the file's path and a
    line break; "Preset not found" without one. */
class PresetManager : public juce::AudioProcessorListener,
                      public PresetDirectoryWatcher::Listener,
                      private juce::Timer
{
public:
    /** Lists "Default" and every file the watcher knows, makes "Default" current and not
        modified, snapshots every parameter and starts listening to the processor. */
    PresetManager (QueltAudioProcessor& processor, ProductFolders folders);
    ~PresetManager() override;

    /** A copy of the sorted list. */
    juce::Array<PresetInfo> getPresets() const;
    /** The entry with this id, or the empty record. */
    PresetInfo getPresetById (int id) const;
    /** The first entry whose name and group equal these, ignoring case (an empty group matches
        every group), or the empty record. Safe from any thread. */
    PresetInfo findPreset (const juce::String& group, const juce::String& name) const;
    /** The first entry with this file, or the empty record. */
    PresetInfo findPresetByFile (const juce::File& file) const;
    /** The entry `delta` places after the current one (before it when negative), wrapping
        around; the first entry when the current one is no longer listed ("Preset not found"
        is written to standard output). */
    PresetInfo getAdjacentPreset (int delta) const;

    /** The current preset (a copy; it stays as it was when its entry leaves the list). */
    PresetInfo getCurrentPreset() const;
    /** Whether the current preset has been changed since it was loaded, saved or declared. */
    bool isModified() const noexcept { return modified.load(); }

    /** The factory preset folder (never created). */
    juce::File getFactoryPresetDirectory() const;
    /** The user preset folder, created when missing. Throws `PresetException` "Failed to
        create preset directory '<path>' : <error>" when that fails. */
    juce::File getUserPresetDirectory() const;
    /** The user preset file for this name (name + ".Queltpr" in the user folder). Throws
        `PresetException` for a name that could leave the folder or that the file systems
        refuse (see `whyPresetNameIsRefused`), and as `getUserPresetDirectory`. */
    juce::File getUserPresetFile (const juce::String& name) const;

    /** Loads a preset: a file is parsed and applied as preset state, "Default" resets every
        parameter loaded from presets to its default. Then the preset becomes current, not
        modified, and listeners hear `currentPresetChanged` and `presetModifiedChanged` (false).
        Throws `PresetException` "Invalid preset id" or "Error when parsing '<path>': <error>";
        a failed load changes nothing. Message thread. */
    void loadPreset (int id);

    /** Makes a listed preset current with this modified flag without changing any parameter
        (host state restore, undo of a load); when not modified, the snapshot is retaken.
        Listeners hear of it at once on the message thread, else through a posted call.
        Throws `PresetException` "Invalid preset id". Message thread or the host's thread. */
    void setCurrentPreset (int id, bool modified);

    /** Saves the processor's preset state as the user preset `name`, replacing the file of
        an existing user preset of that name (any letter case) safely. The preset is listed
        (if new) and becomes current, not modified. Throws `PresetException` for a refused
        name, a folder that cannot be created or "Couldn't write to file '<path>'"; a failed
        save changes nothing. Message thread. */
    void saveUserPreset (const juce::String& name);

    /** Deletes the file of this preset, if it has one, and rescans at once, so the entry has
        left the list when this returns. The current preset stays current. Message thread. */
    void deleteUserPreset (int id);

    /** Adds a listener (once; null is ignored). Message thread. */
    void addListener (PresetChangeListener* listener);
    /** Removes a listener. Message thread. */
    void removeListener (PresetChangeListener* listener);

    /** Takes added and removed preset files into the list. Never throws: a user folder that
        cannot be created leaves its files classified by path alone. */
    void filesChanged (const juce::Array<juce::File>& added, const juce::Array<juce::File>& removed) override;

    /** Marks the current preset modified when a parameter saved in presets moves more than
        1e-5 (normalised) from its snapshot. Any thread; lock-free and allocation-free. */
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    const ProductFolders& getFolders() const noexcept { return folders; }

    /** The extension of preset files. */
    static constexpr const char* fileExtension = ".Queltpr";
    /** The id of the built-in "Default". */
    static constexpr int defaultPresetId = 1;
    /** The group of user presets. */
    static constexpr const char* userGroup = "User Presets";
    /** How far (normalised) a parameter must move from its snapshot to modify the preset. */
    static constexpr double modificationThreshold = 1.0e-5;

private:
    void timerCallback() override;
    void takeSnapshot();
    void tellCurrentPreset();
    PresetInfo makeFileRecord (const juce::File& file);
    int indexOfId (int id) const;

    QueltAudioProcessor& processor;
    const ProductFolders folders;

    juce::CriticalSection listLock; // guards presets and current; never taken on the audio thread
    juce::Array<PresetInfo> presets;
    PresetInfo current;

    const int numSnapshotValues;
    std::unique_ptr<std::atomic<float>[]> snapshot;
    std::atomic<bool> modified { false };
    std::atomic<bool> modifiedNoticePending { false };
    std::atomic<bool> loading { false };

    juce::ListenerList<PresetChangeListener> listeners;
    int nextId = 1000;
    juce::WeakReference<PresetDirectoryWatcher> watcher;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetManager)
    juce::WeakReference<PresetManager> self { this };

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
