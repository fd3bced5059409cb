#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** The global user-interface settings ("uiScale" and "FirstRun"), one file per user shared by
    every edition and format: "Velk Audio/Halvane/Halvane.settings" in the user's
    application-data folder (see `ProductFolders::settingsFile`), stored as compressed binary.

    One instance per loaded plug-in file, created on first use and deleted by the framework's
    shutdown pass. Every change is written at once and broadcast as a change message on the
    message thread. A missing or unreadable file reads as an empty set, so every key reads as
    its default; a failed write is not reported and the values stay in memory. */
class SettingsFile : public juce::PropertiesFile,
                     private juce::DeletedAtShutdown
{
public:
    /** The instance, created on first use. Returns null when called again while it is being
        constructed. Safe from any thread. */
    static SettingsFile* getInstance();

    /** The options the file is opened with. */
    static juce::PropertiesFile::Options getOptions();

    ~SettingsFile() override;

    /** Editor window scale in percent; 0 or below lets the host resize the window. */
    static constexpr const char* uiScaleKey = "uiScale";
    /** True until the first editor has started; it then stores the key empty. */
    static constexpr const char* firstRunKey = "FirstRun";

private:
    SettingsFile();

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
