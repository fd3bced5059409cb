#include "support/TemporaryProductFolders.h"

#include "plugin/presets/PresetDirectoryWatcher.h"

namespace testing_support
{
TemporaryProductFolders::TemporaryProductFolders (const juce::String& productWord)
    : word (productWord),
      root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("halvane-folders-" + juce::String::toHexString (juce::Random().nextInt64())))
{
    commonRoot().createDirectory();
    userRoot().createDirectory();
    ProductFolders::redirectRoots (commonRoot(), userRoot());
}

TemporaryProductFolders::~TemporaryProductFolders()
{
    PresetDirectoryWatcher::deleteInstance (folders());
    ProductFolders::redirectRoots ({}, {});
    root.setReadOnly (false, true);
    root.deleteRecursively();
}

juce::File TemporaryProductFolders::write (const juce::File& file, const juce::String& text)
{
    // Written in place: JUCE's replaceWithText goes through a temporary file with the same
    // extension, which a folder watcher could list for a moment.
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
    out << text;
    return file;
}
} // namespace testing_support
