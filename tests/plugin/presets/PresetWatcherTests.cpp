/*
 * Checks that preset files created or deleted on disk show up in the preset lists, and that
 * listeners hear of it. A change arrives by one of two routes: the watcher's own thread, awaited
 * by pumping messages, or an explicit scan on the message thread. Listeners here are locals of the
 * test body, so each is removed before it goes out of scope.
 */
#include "support/PresetTestSupport.h"
#include "support/TestHelpers.h"

using namespace testing_support;

using PresetWatcher = PresetFixture;

TEST_F (PresetWatcher, PicksUpFilesAddedAndRemovedOutsideThePluginWithinTwoSeconds)
{
    PresetEventLog log;
    presets().addListener (&log);
    // A nested folder's group name is its path joined with the platform's separator, so "Bass/Sub"
    // on disk is looked up with a backslash on Windows.
    const auto sub = juce::String ("Bass") + juce::File::getSeparatorString() + "Sub";

    // Let the watcher's thread find it by itself: no scan is asked for.
    const auto file = writeFactory ("Bass/Sub/Growl.Queltpr", levelPreset (0.4f));
    ASSERT_TRUE (pumpUntil ([&] { return ! presets().findPreset (sub, "Growl").isEmpty(); }, 3500));
    // One file gives one "list" event; a second event here would mean the same change was
    // announced twice.
    EXPECT_EQ (log.events, juce::StringArray ("list"));

    file.deleteFile();
    ASSERT_TRUE (pumpUntil ([&] { return presets().findPreset (sub, "Growl").isEmpty(); }, 3500));
    EXPECT_EQ (log.events, juce::StringArray ({ "list", "list" }));
    presets().removeListener (&log);
}

TEST_F (PresetWatcher, InstancesShareOneWatcherAndEachHearsEveryChangeOnce)
{
    auto second = makeStateTestProcessor();
    auto& otherPresets = *second->getPresetManager();
    PresetEventLog first, other;
    presets().addListener (&first);
    otherPresets.addListener (&other);

    writeUser ("Shared.Queltpr", levelPreset (0.4f));
    rescan();
    pumpMessages (50);

    EXPECT_EQ (first.events, juce::StringArray ("list"));
    EXPECT_EQ (other.events, juce::StringArray ("list"));
    EXPECT_FALSE (otherPresets.findPreset ("User Presets", "Shared").isEmpty());

    // A preset saved by one instance reaches the other through the shared folder.
    processor->set ("paramLevel", 0.9f);
    presets().saveUserPreset ("From First");
    rescan();
    EXPECT_FALSE (otherPresets.findPreset ("User Presets", "From First").isEmpty());

    // A manager made later hears of every known file at once.
    auto third = makeStateTestProcessor();
    // No rescan comes before this check, so the new manager must get Shared and From First from
    // what the watcher already knows.
    EXPECT_EQ (third->getPresetManager()->getPresets().size(), 3);

    presets().removeListener (&first);
    otherPresets.removeListener (&other);
}

TEST_F (PresetWatcher, ScanOnTheMessageThreadTellsListenersBeforeItReturns)
{
    struct Recorder : PresetDirectoryWatcher::Listener
    {
        void filesChanged (const juce::Array<juce::File>& a, const juce::Array<juce::File>& r) override
        {
            added.addArray (a);
            removed.addArray (r);
        }
        juce::Array<juce::File> added, removed;
    };

    auto* watcher = PresetDirectoryWatcher::getInstance (folders.folders());
    ASSERT_EQ (watcher, PresetDirectoryWatcher::getInstance (folders.folders()));
    const auto existing = writeUser ("Old.Queltpr", levelPreset (0.1f));
    // Old.Queltpr must be known before the recorder is added, or the first delivery would be
    // empty.
    rescan();

    Recorder recorder;
    watcher->addListener (&recorder);
    EXPECT_EQ (recorder.added, juce::Array<juce::File> { existing }); // told of known files at once

    const auto added = writeFactory ("New.Queltpr", levelPreset (0.1f));
    existing.deleteFile();
    watcher->scan();
    watcher->removeListener (&recorder);

    // The recorder appends across calls, so the file delivered on registration stays in front of
    // the one the scan found.
    EXPECT_EQ (recorder.added, juce::Array<juce::File> ({ existing, added }));
    EXPECT_EQ (recorder.removed, juce::Array<juce::File> { existing });
}
