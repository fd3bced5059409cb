/*
 * Checks that the settings live in one properties file under the user's application data, that a
 * change reaches both disk and listeners, and that a damaged file behaves like a missing one. The
 * fixture redirects the product folders to temporary roots first, so the shared instance reads and
 * writes there. Deleting that instance is how the tests force a reload: the next getInstance()
 * builds a new one from whatever is on disk.
 */
#include <gtest/gtest.h>

#include "plugin/presets/ProductFolders.h"
#include "plugin/state/SettingsFile.h"
#include "support/TemporaryProductFolders.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
struct SettingsFixture : ::testing::Test
{
    // Runs before the members are destroyed, so the shared instance goes while its temporary
    // folders still exist, and the next test does not inherit it.
    void TearDown() override { delete SettingsFile::getInstance(); }

    TemporaryProductFolders folders;
    const juce::File file = folders.userRoot().getChildFile ("Velk Audio/Halvane/Halvane.settings");
};

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

TEST_F (SettingsFixture, OneSharedFileInTheUsersApplicationDataFolder)
{
    EXPECT_EQ (ProductFolders::settingsFile(), file);
    const auto options = SettingsFile::getOptions();
    EXPECT_EQ (options.applicationName, "Halvane");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.folderName, "Velk Audio/Halvane");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    // Zero makes a juce::PropertiesFile save within the call that changes a value, without a
    // timer.
    EXPECT_EQ (options.millisecondsBeforeSaving, 0);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsCompressedBinary);
    EXPECT_EQ (options.processLock, nullptr);

    auto* settings = SettingsFile::getInstance();
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (SettingsFile::getInstance(), settings);
    EXPECT_EQ (settings->getFile(), file);
}

TEST_F (SettingsFixture, EveryChangeIsWrittenAtOnceAndBroadcast)
{
    auto* settings = SettingsFile::getInstance();
    ChangeCounter counter;
    settings->addChangeListener (&counter);

    settings->setValue (SettingsFile::uiScaleKey, 150);
    // Checked before any message is pumped, so the write must have happened inside setValue().
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (pumpUntil ([&] { return counter.count == 1; }));
    settings->setValue (SettingsFile::firstRunKey, juce::String());
    settings->removeChangeListener (&counter);

    // A later instance reads what was stored.
    delete settings;
    auto* again = SettingsFile::getInstance();
    EXPECT_EQ (again->getIntValue (SettingsFile::uiScaleKey, 100), 150);
    EXPECT_FALSE (again->getBoolValue (SettingsFile::firstRunKey, true));
}

TEST_F (SettingsFixture, MissingCorruptOrUnreadableFilesReadAsDefaults)
{
    const std::vector<std::pair<const char*, std::function<void()>>> cases {
        { "missing", [] {} },
        { "empty", [&] { TemporaryProductFolders::write (file, {}); } },
        { "text", [&] { TemporaryProductFolders::write (file, "uiScale=80"); } },
        { "random bytes", [&] {
              juce::MemoryBlock bytes (4096);
              juce::Random (7).fillBitsRandomly (bytes.getData(), bytes.getSize());
              file.getParentDirectory().createDirectory();
              file.replaceWithData (bytes.getData(), bytes.getSize()); } },
        { "compressed header, garbage after it", [&] {
              const char bytes[] = { 'C', 'P', 'b', 'X', 1, 2, 3, 4, 5, 6, 7 };
              file.getParentDirectory().createDirectory();
              file.replaceWithData (bytes, sizeof (bytes)); } },
        { "a folder in its place", [&] { file.createDirectory(); } },
    };

    for (const auto& [name, make] : cases)
    {
        // Dropped before the disk changes, so nothing it still holds can overwrite the case that
        // make() sets up.
        delete SettingsFile::getInstance();
        // The previous round may have saved 80 here, and a file left in place would keep the last
        // case from creating its folder.
        file.deleteRecursively();
        make();

        auto* settings = SettingsFile::getInstance();
        ASSERT_NE (settings, nullptr) << name;
        // The "text" case holds uiScale=80, yet the fallback 100 must come back: plain text is not
        // parsed as settings.
        EXPECT_EQ (settings->getIntValue (SettingsFile::uiScaleKey, 100), 100) << name;
        EXPECT_TRUE (settings->getBoolValue (SettingsFile::firstRunKey, true)) << name;

        // A write that cannot reach the disk keeps the value in memory.
        settings->setValue (SettingsFile::uiScaleKey, 80);
        EXPECT_EQ (settings->getIntValue (SettingsFile::uiScaleKey, 100), 80) << name;
    }
}
