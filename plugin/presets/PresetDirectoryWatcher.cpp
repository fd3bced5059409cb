/*
 * Finds preset files that appear or vanish by comparing each scan's sorted list of paths with the
 * previous one. Scans come from the watcher's own thread or from a direct call; tellListeners
 * reports a difference at once on the message thread and posts it there from any other. The scan
 * lock covers the file list and the listeners, while the registry has its own lock for creating,
 * finding and removing watchers.
 */
#include "plugin/presets/PresetDirectoryWatcher.h"

#include <algorithm>

namespace
{
/** The watchers of this loaded plug-in file, one per pair of folders. Never destroyed, so a
    watcher deleted late in shutdown can still unregister. */
struct Registry
{
    juce::CriticalSection lock;
    juce::Array<PresetDirectoryWatcher*> watchers;
    bool creating = false;
};

Registry& registry()
{
    static auto* instance = new Registry();
    return *instance;
}

bool contains (const juce::Array<juce::File>& sorted, const juce::File& file)
{
    // A binary search, so the array must be in juce::File order; scan sorts its list before
    // storing it.
    return std::binary_search (sorted.begin(), sorted.end(), file);
}
} // namespace

PresetDirectoryWatcher* PresetDirectoryWatcher::getInstance (const ProductFolders& folders)
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);

    for (auto* w : r.watchers)
        if (w->folders == folders)
            return w;

    // The lock is re-entrant and other threads wait for it, so only a call from inside the
    // constructor below gets here with the flag set.
    if (r.creating)
        return nullptr;

    r.creating = true;
    PresetDirectoryWatcher* created = nullptr;
    try
    {
        created = new PresetDirectoryWatcher (folders);
    }
    catch (...)
    {
        // Left set, the flag would make each later request for a new watcher return null.
        r.creating = false;
        throw;
    }
    r.creating = false;
    r.watchers.add (created);
    return created;
}

void PresetDirectoryWatcher::deleteInstance (const ProductFolders& folders)
{
    PresetDirectoryWatcher* found = nullptr;
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);
        for (auto* w : r.watchers)
            if (w->folders == folders)
                found = w;
    }
    // Deleted after the registry lock is released, so other threads are not held up while the
    // destructor waits for its thread.
    delete found;
}

PresetDirectoryWatcher::PresetDirectoryWatcher (const ProductFolders& f)
    : folders (f)
{
    ensureUserFolder();
    // Started in the body because folders and files, which a scan reads, are constructed after the
    // thread member.
    if (! thread.isThreadRunning())
        thread.startThread (juce::Thread::Priority::low);
}

PresetDirectoryWatcher::~PresetDirectoryWatcher()
{
    // The thread goes first, since its scans use the members; stopThread also wakes it from its
    // wait.
    thread.stopThread (1000);

    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);
        r.watchers.removeFirstMatchingValue (this);
    }

    masterReference.clear();
}

void PresetDirectoryWatcher::Thread::run()
{
    while (! threadShouldExit())
    {
        watcher.scan();
        wait (scanIntervalMs);
    }
}

void PresetDirectoryWatcher::ensureUserFolder()
{
    // A folder that cannot be created (read-only home, a file in its place) is tried again at
    // the next scan; meanwhile the factory folder is watched alone.
    const auto userFolder = folders.getUserPresetDirectory();
    if (! userFolder.isDirectory())
        userFolder.createDirectory();
}

void PresetDirectoryWatcher::scan()
{
    const juce::ScopedLock sl (scanLock);

    ensureUserFolder();

    juce::Array<juce::File> found;
    // A missing folder contributes nothing, so the files it held before are reported as removed.
    for (const auto& folder : { folders.getFactoryPresetDirectory(), folders.getUserPresetDirectory() })
        if (folder.isDirectory())
            folder.findChildFiles (found, juce::File::findFiles, true, presetFilePattern, juce::File::FollowSymlinks::noCycles);

    if (found.size() > 1)
    {
        found.sort();
        // One folder inside the other would list a file twice.
        found.removeIf ([&found, previous = juce::File()] (const juce::File& f) mutable
        {
            const auto duplicate = f == previous;
            previous = f;
            return duplicate;
        });
    }

    // With A and B known and B and C found, A is removed and C added. Only paths are compared: a
    // rename counts as both, an edited file as neither.
    juce::Array<juce::File> added, removed;
    for (const auto& f : files)
        if (! contains (found, f))
            removed.add (f);
    for (const auto& f : found)
        if (! contains (files, f))
            added.add (f);

    if (added.isEmpty() && removed.isEmpty())
        return;

    files = std::move (found);
    tellListeners (added, removed);
}

void PresetDirectoryWatcher::tellListeners (const juce::Array<juce::File>& added, const juce::Array<juce::File>& removed)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        listeners.call ([&] (Listener& l) { l.filesChanged (added, removed); });
        return;
    }

    juce::MessageManager::callAsync ([weak = self, added, removed]
    {
        if (auto* watcher = weak.get())
        {
            // Listeners may register from other threads, so the delivery holds the scan lock.
            const juce::ScopedLock sl (watcher->scanLock);
            watcher->listeners.call ([&] (Listener& l) { l.filesChanged (added, removed); });
        }
    });
}

void PresetDirectoryWatcher::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    const juce::ScopedLock sl (scanLock);
    listeners.add (listener); // once: a listener already registered stays registered once
    // Called under the scan lock, so no scan falls between registration and this list. A delivery
    // posted earlier may still follow and repeat files, which listeners must tolerate.
    listener->filesChanged (files, {});
}

void PresetDirectoryWatcher::addListenerWithoutCall (Listener* listener)
{
    const juce::ScopedLock sl (scanLock);
    listeners.add (listener);
}

void PresetDirectoryWatcher::removeListener (Listener* listener)
{
    // Deliveries hold this lock too, so after the return no callback is still running on another
    // thread.
    const juce::ScopedLock sl (scanLock);
    listeners.remove (listener);
}
