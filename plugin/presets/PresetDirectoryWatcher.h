#pragma once

#include <juce_events/juce_events.h>

#include "plugin/presets/ProductFolders.h"

/** Keeps the list of preset files (".Queltpr", any depth) in the factory and user preset
    folders up to date while the plug-in runs.

    One watcher exists per pair of preset folders in a loaded plug-in file (in the product:
    exactly one), shared by every preset manager of that file. Its low-priority thread
    "PresetDirectoryWatcher" rescans both folders every 2000 ms; a scan that finds files added
    or removed tells the listeners on the message thread. A scan made on the message thread
    (the preset manager asks for one when it is created and after deleting a preset) tells the
    listeners before it returns, still holding the scan lock.

    A user preset folder that is missing is created on construction and again before every
    scan; when it cannot be created the watcher carries on with the factory folder alone and
    tries again at the next scan. Nothing here throws.

    Deleted at shutdown (`juce::DeletedAtShutdown`): the thread is stopped with a 1000 ms limit
    and deliveries still queued are dropped. */
class PresetDirectoryWatcher : private juce::DeletedAtShutdown
{
public:
    /** Hears about preset files that appeared or disappeared. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called on the message thread with the files added and removed since last time. */
        virtual void filesChanged (const juce::Array<juce::File>& added, const juce::Array<juce::File>& removed) = 0;
    };

    /** The watcher of these folders, created (and started) on first use. Returns null only
        when called again while that watcher is being constructed. Safe from any thread. */
    static PresetDirectoryWatcher* getInstance (const ProductFolders& folders);

    /** Deletes the watcher of these folders, if there is one (tests; the product leaves it to
        the shutdown pass). No listener may be registered any more. */
    static void deleteInstance (const ProductFolders& folders);

    ~PresetDirectoryWatcher() override;

    /** One scan of both folders on the calling thread. */
    void scan();

    /** Registers a listener (once; null is ignored) and at once tells it every known file as
        added. */
    void addListener (Listener* listener);
    /** Unregisters a listener. */
    void removeListener (Listener* listener);

    /** The lock held for every scan and listener registration. */
    juce::CriticalSection& getScanLock() noexcept { return scanLock; }
    /** Registers without the initial call (the caller holds the scan lock and reads `getFiles`). */
    void addListenerWithoutCall (Listener* listener);
    /** The files the last scan that found a change saw, sorted. Hold the scan lock. */
    const juce::Array<juce::File>& getFiles() const noexcept { return files; }

    const ProductFolders& getFolders() const noexcept { return folders; }

    /** Pattern of preset file names. */
    static constexpr const char* presetFilePattern = "*.Queltpr";
    /** Milliseconds between the thread's scans. */
    static constexpr int scanIntervalMs = 2000;

private:
    explicit PresetDirectoryWatcher (const ProductFolders& folders);

    class Thread : public juce::Thread
    {
    public:
        explicit Thread (PresetDirectoryWatcher& w) : juce::Thread ("PresetDirectoryWatcher"), watcher (w) {}
        void run() override;

    private:
        PresetDirectoryWatcher& watcher;
    };

    void ensureUserFolder();
    void tellListeners (const juce::Array<juce::File>& added, const juce::Array<juce::File>& removed);

    juce::CriticalSection scanLock;
    juce::ListenerList<Listener> listeners;
    Thread thread { *this };
    const ProductFolders folders;
    juce::Array<juce::File> files;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetDirectoryWatcher)
    juce::WeakReference<PresetDirectoryWatcher> self { this };

    JUCE_DECLARE_NON_COPYABLE (PresetDirectoryWatcher)
};
