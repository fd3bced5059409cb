#pragma once

#include <gtest/gtest.h>

#include "plugin/presets/PresetDirectoryWatcher.h"
#include "plugin/presets/PresetManager.h"
#include "support/StateTestProcessor.h"
#include "support/TemporaryProductFolders.h"
#include "support/TestHelpers.h"

namespace testing_support
{
/** Records every preset notification as a line of text, in order. */
struct PresetEventLog : PresetChangeListener
{
    void currentPresetChanged (PresetInfo p) override { events.add ("current " + p.name); }
    void presetModifiedChanged (bool m) override { events.add (m ? "modified" : "not modified"); }
    void presetListChanged() override { events.add ("list"); }
    juce::StringArray events;
};

/** A test processor over temporary preset folders, with helpers to write preset files. */
struct PresetFixture : ::testing::Test
{
    TemporaryProductFolders folders;
    std::unique_ptr<StateTestProcessor> processor = makeStateTestProcessor();

    PresetManager& presets() { return *processor->getPresetManager(); }

    /** A scan on the message thread, then the deliveries of any scan the watcher's thread made
        meanwhile: files written by the test are listed afterwards. */
    void rescan()
    {
        PresetDirectoryWatcher::getInstance (folders.folders())->scan();
        pumpMessages (20);
    }

    /** A preset file holding these PARAM elements. */
    static juce::String presetText (const juce::String& params) { return "<?xml version=\"1.0\"?>\n<PRESET>" + params + "</PRESET>"; }
    static juce::String levelPreset (float level)
    {
        return presetText ("<PARAM id=\"paramLevel\" value=\"" + juce::String (level) + "\"/>");
    }

    juce::File writeFactory (const juce::String& relativePath, const juce::String& text)
    {
        return TemporaryProductFolders::write (folders.factoryFolder().getChildFile (relativePath), text);
    }
    juce::File writeUser (const juce::String& fileName, const juce::String& text)
    {
        return TemporaryProductFolders::write (folders.userFolder().getChildFile (fileName), text);
    }

    /** Names of the listed presets, as "group/name" (just "name" for the built-in). */
    juce::StringArray listed()
    {
        juce::StringArray names;
        for (const auto& p : presets().getPresets())
            names.add (p.builtIn ? p.name : p.group + "|" + p.name);
        return names;
    }

    int idOf (const juce::String& group, const juce::String& name) { return presets().findPreset (group, name).id; }
};
} // namespace testing_support
