#include "support/TemporaryProductFolders.h"

#include "plugin/presets/PresetDirectoryWatcher.h"

namespace testing_support
{
TemporaryProductFolders::TemporaryProductFolders (const juce::String& productWord)
    : word (productWord),
      root (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("halvane-folders", ""))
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
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}
} // namespace testing_support
