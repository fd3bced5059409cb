#include "plugin/state/SettingsFile.h"

#include "plugin/presets/ProductFolders.h"

#include <atomic>

namespace
{
std::atomic<SettingsFile*> instance { nullptr };
bool creating = false;

juce::CriticalSection& creationLock()
{
    static auto* lock = new juce::CriticalSection(); // outlives every instance
    return *lock;
}
} // namespace

SettingsFile* SettingsFile::getInstance()
{
    if (auto* existing = instance.load())
        return existing;

    const juce::ScopedLock sl (creationLock());
    if (auto* existing = instance.load())
        return existing;
    if (creating)
        return nullptr;

    creating = true;
    SettingsFile* created = nullptr;
    try
    {
        created = new SettingsFile();
    }
    catch (...)
    {
        creating = false;
        throw;
    }
    instance = created;
    creating = false;
    return created;
}

juce::PropertiesFile::Options SettingsFile::getOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Halvane";
    options.filenameSuffix = ".settings";
    options.folderName = "Velk Audio/Halvane";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    options.processLock = nullptr;
    return options;
}

// The file is placed explicitly rather than by the options' default, which on Linux would be a
// folder directly in the home folder: the settings live in the user's application-data folder
// on every platform.
SettingsFile::SettingsFile()
    : juce::PropertiesFile (ProductFolders::settingsFile(), getOptions())
{
}

SettingsFile::~SettingsFile()
{
    auto* self = this;
    instance.compare_exchange_strong (self, nullptr);
}
