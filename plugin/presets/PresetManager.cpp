/*
 * Keeps the sorted preset list, the current preset and a flag telling whether the parameters have
 * moved away from it, and loads, saves and deletes the files behind the list. Files enter and
 * leave the list through filesChanged, fed by the directory watcher; saveUserPreset also adds its
 * own entry at once. A snapshot of parameter values is the baseline against which
 * audioProcessorParameterChanged detects edits, and timerCallback passes the news on. listLock
 * guards the list and the current record, and is released before listeners are called.
 */
#include "plugin/presets/PresetManager.h"

#include "plugin/presets/PresetException.h"
#include "plugin/presets/PresetNameRules.h"
#include "plugin/processor/QueltAudioProcessor.h"
#include "plugin/state/StateXml.h"

#include <algorithm>
#include <iostream>

namespace
{
constexpr int modifiedNoticeIntervalMs = 20;

/** Sets a flag for the life of a scope. */
struct ScopedFlag
{
    explicit ScopedFlag (std::atomic<bool>& f) : flag (f) { flag = true; }
    // Runs on an exception too, so a load that throws cannot leave the flag set. It clears the
    // flag rather than restoring it, so scopes on one flag must not be nested.
    ~ScopedFlag() { flag = false; }
    std::atomic<bool>& flag;
};

bool sameFile (const juce::String& path, const juce::File& file)
{
    // The built-in preset has an empty path and so matches no file. Comparing as juce::File
    // follows the platform's rule on letter case.
    return path.isNotEmpty() && juce::File (path) == file;
}

/** The file name without its folder and without the text from its last "." on, unless that
    "." is the name's first character. */
juce::String presetNameOf (const juce::File& file)
{
    const auto fileName = file.getFileName();
    const auto lastDot = fileName.lastIndexOfChar ('.');
    // "Big.Hall.Queltpr" gives "Big.Hall"; ".Queltpr" has its last dot at 0 and stays whole.
    return lastDot > 0 ? fileName.substring (0, lastDot) : fileName;
}
} // namespace

// The snapshot's size is fixed here, so the processor must already have all its parameters.
PresetManager::PresetManager (QueltAudioProcessor& p, ProductFolders f)
    : processor (p),
      folders (std::move (f)),
      numSnapshotValues (p.getParameters().size()),
      snapshot (std::make_unique<std::atomic<float>[]> ((size_t) numSnapshotValues))
{
    PresetInfo defaultPreset;
    defaultPreset.id = defaultPresetId;
    defaultPreset.group = "Factory Presets";
    defaultPreset.kind = PresetInfo::Kind::factory;
    defaultPreset.name = "Default";
    defaultPreset.builtIn = true;
    // This entry ranks first and filesChanged never removes built-in records, so the list is never
    // empty and getFirst() is always "Default".
    presets.add (defaultPreset);

    watcher = PresetDirectoryWatcher::getInstance (folders);
    if (auto* w = watcher.get())
    {
        w->scan();
        // Held across registration and reading, so that no scan can change the files between the
        // two and leave a change unheard.
        const juce::ScopedLock sl (w->getScanLock());
        w->addListenerWithoutCall (this);
        filesChanged (w->getFiles(), {});
    }

    current = presets.getFirst();
    takeSnapshot();
    modified = false;

    // Registered only after the snapshot is filled, so the first parameter change already has a
    // baseline.
    processor.addListener (this);
    startTimer (modifiedNoticeIntervalMs);
}

PresetManager::~PresetManager()
{
    // Timer, processor and watcher are cut off first; clearing the master reference then makes a
    // notice still queued by setCurrentPreset find no manager.
    stopTimer();
    processor.removeListener (this);
    if (auto* w = watcher.get())
        w->removeListener (this);
    masterReference.clear();
}

//==============================================================================
juce::Array<PresetInfo> PresetManager::getPresets() const
{
    const juce::ScopedLock sl (listLock);
    // Returns a copy, so callers can walk it without the lock.
    return presets;
}

int PresetManager::indexOfId (int id) const
{
    const juce::ScopedLock sl (listLock);
    for (int i = 0; i < presets.size(); ++i)
        if (presets.getReference (i).id == id)
            return i;
    return -1;
}

PresetInfo PresetManager::getPresetById (int id) const
{
    // Held over both steps because the index is only valid while the list cannot change; indexOfId
    // takes the same re-entrant lock again.
    const juce::ScopedLock sl (listLock);
    const auto index = indexOfId (id);
    return index >= 0 ? presets[index] : PresetInfo {};
}

PresetInfo PresetManager::findPreset (const juce::String& group, const juce::String& name) const
{
    const juce::ScopedLock sl (listLock);
    // An empty group matches any group. The first match wins, so a user preset is found before a
    // factory preset of the same name.
    for (const auto& p : presets)
        if (p.name.equalsIgnoreCase (name) && (group.isEmpty() || p.group.equalsIgnoreCase (group)))
            return p;
    return {};
}

PresetInfo PresetManager::findPresetByFile (const juce::File& file) const
{
    const juce::ScopedLock sl (listLock);
    for (const auto& p : presets)
        if (sameFile (p.file, file))
            return p;
    return {};
}

PresetInfo PresetManager::getAdjacentPreset (int delta) const
{
    const juce::ScopedLock sl (listLock);
    const auto position = indexOfId (current.id);
    // Happens when the current preset's file has left the list, since filesChanged does not touch
    // the current record.
    if (position < 0)
    {
        std::cout << "Preset not found" << std::flush;
        return presets.getFirst();
    }

    const auto size = (juce::int64) presets.size();
    // Wraps at both ends: with 5 presets, -1 from position 0 gives -1, then 4; +2 from position 4
    // gives 1. The 64-bit sum cannot overflow for any delta.
    auto index = ((juce::int64) position + delta) % size;
    if (index < 0)
        index += size;
    return presets[(int) index];
}

PresetInfo PresetManager::getCurrentPreset() const
{
    const juce::ScopedLock sl (listLock);
    return current;
}

//==============================================================================
juce::File PresetManager::getFactoryPresetDirectory() const
{
    return folders.getFactoryPresetDirectory();
}

juce::File PresetManager::getUserPresetDirectory() const
{
    const auto folder = folders.getUserPresetDirectory();
    if (! folder.isDirectory())
    {
        const auto result = folder.createDirectory();
        if (result.failed())
            throw PresetException ("Failed to create preset directory '" + folder.getFullPathName() + "' : " + result.getErrorMessage());
    }
    return folder;
}

juce::File PresetManager::getUserPresetFile (const juce::String& name) const
{
    // Checked before the folder is asked for, so a refused name creates nothing on disk.
    if (const auto reason = whyPresetNameIsRefused (name); reason.isNotEmpty())
        throw PresetException ("Invalid preset name '" + name + "': " + reason);

    return getUserPresetDirectory().getChildFile (name + fileExtension);
}

//==============================================================================
void PresetManager::takeSnapshot()
{
    const auto& parameters = processor.getParameters();
    // getValue() is normalised, the same scale as the newValue that audioProcessorParameterChanged
    // compares with it.
    for (int i = 0; i < juce::jmin (numSnapshotValues, parameters.size()); ++i)
        snapshot[(size_t) i] = parameters[i]->getValue();
}

void PresetManager::tellCurrentPreset()
{
    // Both values are read before any call, so a listener that switches presets does not alter
    // what the rest of this round reports.
    const auto preset = getCurrentPreset();
    const auto isNowModified = isModified();
    listeners.call ([&] (PresetChangeListener& l) { l.currentPresetChanged (preset); });
    listeners.call ([&] (PresetChangeListener& l) { l.presetModifiedChanged (isNowModified); });
}

void PresetManager::loadPreset (int id)
{
    const auto record = getPresetById (id);
    if (record.isEmpty())
        throw PresetException ("Invalid preset id");

    if (! record.builtIn)
    {
        std::cout << "Loading " << record.file << std::endl;

        // Every check comes before the first write: a failed load changes nothing.
        juce::String error;
        const auto root = StateXml::parseFile (juce::File (record.file), error);
        if (root == nullptr)
            throw PresetException ("Error when parsing '" + record.file + "': " + error);

        const ScopedFlag whileLoading (loading);
        processor.setStateFromXml (*root, true);
        // Taken while the loading flag is still set, so changes caused by the load are never
        // measured against the old baseline.
        takeSnapshot();
    }
    else if (record.name == "Default")
    {
        const ScopedFlag whileLoading (loading);
        const auto& parameters = processor.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
        {
            // Parameters skipped here keep both their value and their snapshot entry.
            if (! processor.isParameterLoadedFromPreset (i))
                continue;

            const auto value = parameters[i]->getDefaultValue();
            parameters[i]->setValueNotifyingHost (value);
            if (i < numSnapshotValues)
                snapshot[(size_t) i] = value;
        }
    }

    {
        const juce::ScopedLock sl (listLock);
        current = record;
    }
    // This also silences a notice still pending from before the load, since timerCallback checks
    // the flag again.
    modified = false;
    tellCurrentPreset();
}

// Names the current preset without touching any parameter, for values that are already in place.
void PresetManager::setCurrentPreset (int id, bool isModifiedNow)
{
    const auto record = getPresetById (id);
    if (record.isEmpty())
        throw PresetException ("Invalid preset id");

    {
        const juce::ScopedLock sl (listLock);
        current = record;
    }
    // Values that differ from the preset are no baseline for it. The old snapshot may stay, as it
    // is not consulted while modified is set.
    if (! isModifiedNow)
        takeSnapshot();
    modified = isModifiedNow;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        tellCurrentPreset();
        return;
    }

    // Listeners are told on the message thread. The lambda reads the state when it runs, so it
    // reports whatever preset is current by then.
    juce::MessageManager::callAsync ([weak = self]
    {
        if (auto* manager = weak.get())
            manager->tellCurrentPreset();
    });
}

void PresetManager::saveUserPreset (const juce::String& name)
{
    // Looked up three times: for the file to overwrite, for whether the list needs a new entry,
    // and for the record that becomes current.
    const auto userPresetNamed = [this, &name]
    {
        const juce::ScopedLock sl (listLock);
        for (const auto& p : presets)
            if (p.kind == PresetInfo::Kind::user && ! p.builtIn && p.name.equalsIgnoreCase (name))
                return p;
        return PresetInfo {};
    };

    // An existing user preset of this name in another letter case keeps its file, also where
    // the file system tells the two names apart.
    auto file = getUserPresetFile (name);
    if (const auto existing = userPresetNamed(); ! existing.isEmpty())
        file = juce::File (existing.file);

    std::cout << "Saving " << file.getFullPathName() << std::endl;

    auto xml = processor.createStateXml (true);
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("PRESET");
    xml->setTagName ("PRESET");

    // The list, the current preset and the snapshot change only after this succeeds, so a failed
    // write leaves them as they were.
    if (! StateXml::writeDocumentReplacing (*xml, file))
        throw PresetException ("Couldn't write to file '" + file.getFullPathName() + "'");

    auto listChanged = false;
    {
        const juce::ScopedLock sl (listLock);
        // Asked again under the lock, because the watcher may have listed the new file since it
        // was written; a second entry would duplicate it.
        if (userPresetNamed().isEmpty())
        {
            PresetInfo record;
            record.id = nextId++;
            record.group = userGroup;
            record.kind = PresetInfo::Kind::user;
            record.name = name;
            record.builtIn = false;
            record.file = file.getFullPathName();
            presets.insert ((int) (std::upper_bound (presets.begin(), presets.end(), record, PresetInfo::comesBefore) - presets.begin()), record);
            listChanged = true;
        }
        // Takes the listed record, not the typed name: saving "warm pad" over "Warm Pad" keeps the
        // old id and spelling.
        current = userPresetNamed();
    }
    if (listChanged)
        listeners.call ([] (PresetChangeListener& l) { l.presetListChanged(); });

    takeSnapshot();
    modified = false;
    tellCurrentPreset();
}

void PresetManager::deleteUserPreset (int id)
{
    const auto record = getPresetById (id);
    const juce::File file (record.file.isNotEmpty() ? juce::File (record.file) : juce::File());
    // The built-in preset, an unknown id and a file already gone end here silently, whereas
    // loadPreset throws for an unknown id.
    if (record.file.isEmpty() || ! file.existsAsFile())
        return;

    std::cout << "Deleting " << record.file << std::endl;
    file.deleteFile();

    // On the message thread this scan calls filesChanged before it returns, and the call below
    // then finds nothing left to remove.
    if (auto* w = watcher.get())
        w->scan();

    // The watcher's thread may have seen the deletion first and posted it; the entry leaves
    // the list now all the same.
    if (! file.exists())
        filesChanged ({}, { file });
}

//==============================================================================
void PresetManager::addListener (PresetChangeListener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void PresetManager::removeListener (PresetChangeListener* listener)
{
    listeners.remove (listener);
}

// Call with listLock held, because it advances nextId. Each call uses up an id, so a file that
// vanishes and returns gets a new one.
PresetInfo PresetManager::makeFileRecord (const juce::File& file)
{
    const auto factoryFolder = folders.getFactoryPresetDirectory();
    const auto userFolder = folders.getUserPresetDirectory();

    PresetInfo record;
    record.id = nextId++;
    record.name = presetNameOf (file);
    record.file = file.getFullPathName();
    record.builtIn = false;

    // Tested first, so a user folder lying inside the factory folder would yield factory presets.
    // A file in the subfolder "Halls" gets the group "Halls".
    if (file.isAChildOf (factoryFolder))
    {
        record.kind = PresetInfo::Kind::factory;
        record.group = file.getParentDirectory().getRelativePathFrom (factoryFolder);
    }
    else if (file.isAChildOf (userFolder))
    {
        record.kind = PresetInfo::Kind::user;
        record.group = userGroup;
    }
    else
    {
        record.kind = PresetInfo::Kind::factory;
    }
    return record;
}

void PresetManager::filesChanged (const juce::Array<juce::File>& added, const juce::Array<juce::File>& removed)
{
    // The user folder is made when missing; when it cannot be, its files are still told apart
    // by their paths, and the watcher tries again at its next scan.
    const auto userFolder = folders.getUserPresetDirectory();
    if (! userFolder.isDirectory())
        userFolder.createDirectory();

    auto changed = false;
    {
        const juce::ScopedLock sl (listLock);

        if (! removed.isEmpty())
        {
            // Runs backwards so that removing an entry does not shift those still to be checked.
            for (int i = presets.size(); --i >= 0;)
            {
                const auto& p = presets.getReference (i);
                if (! p.builtIn && std::any_of (removed.begin(), removed.end(), [&] (const juce::File& f) { return sameFile (p.file, f); }))
                {
                    presets.remove (i);
                    changed = true;
                }
            }
        }

        for (const auto& file : added)
        {
            // A file can be reported twice, or after saveUserPreset has listed it; skipping it
            // keeps the existing record and its id.
            if (std::any_of (presets.begin(), presets.end(), [&] (const PresetInfo& p) { return sameFile (p.file, file); }))
                continue;

            const auto record = makeFileRecord (file);
            // upper_bound needs the list already sorted and puts the record behind its equals, so
            // the order holds without a new sort.
            presets.insert ((int) (std::upper_bound (presets.begin(), presets.end(), record, PresetInfo::comesBefore) - presets.begin()), record);
            changed = true;
        }
    }

    if (changed)
        listeners.call ([] (PresetChangeListener& l) { l.presetListChanged(); });
}

//==============================================================================
void PresetManager::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    // This can run on the audio thread, so it takes no lock and works on atomics. Once modified is
    // set there is nothing more to find out: turning a parameter back does not clear it.
    if (loading.load() || modified.load())
        return;

    if (! processor.isParameterSavedInPreset (parameterIndex))
        return;

    // An index without a snapshot entry is compared with 0.
    const auto old = parameterIndex >= 0 && parameterIndex < numSnapshotValues ? snapshot[(size_t) parameterIndex].load() : 0.0f;
    if (std::abs ((double) newValue - (double) old) > modificationThreshold)
        if (! modified.exchange (true))
            modifiedNoticePending = true;
}

void PresetManager::timerCallback()
{
    // The audio thread only raises a flag; the listeners hear of it here, on the message
    // thread, if the preset is still modified.
    if (modifiedNoticePending.exchange (false) && modified.load())
        listeners.call ([] (PresetChangeListener& l) { l.presetModifiedChanged (true); });
}
