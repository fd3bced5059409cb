/*
 * Exercises the preset manager through a real processor over temporary product folders. A typical
 * test writes preset files, rescans, acts through presets() and then checks four things together:
 * the list, the current preset, the modified flag and the parameter values. Standard output,
 * exception messages and listener events are compared as exact text where they matter, so wording
 * and event order are part of what is tested. Failure tests also check that files and parameters
 * stay as they were.
 */
#include "plugin/presets/PresetException.h"
#include "support/AllocationCounter.h"
#include "support/PresetTestSupport.h"
#include "support/TestHelpers.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

using namespace testing_support;

namespace
{
/** Runs `action`, returning what it wrote to standard output. */
std::string stdoutOf (const std::function<void()>& action)
{
    ::testing::internal::CaptureStdout();
    action();
    // Text still buffered in std::cout has to reach the redirected output before the capture ends,
    // or it would be missing from the result.
    std::cout << std::flush;
    return ::testing::internal::GetCapturedStdout();
}

/** The message of the `PresetException` that `action` throws, or "(nothing thrown)". */
juce::String exceptionOf (const std::function<void()>& action)
{
    // Other exception types pass through and fail the test, so a wrong type cannot be taken for
    // the expected refusal.
    try
    {
        action();
    }
    catch (const PresetException& e)
    {
        return e.getMessage();
    }
    return "(nothing thrown)";
}

/** Every file below a folder, as paths relative to it. */
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray paths;
    // The search is recursive and takes every file name, so a stray temporary file shows up as
    // well. Symbolic links are not followed, which keeps the walk inside the folder.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        paths.add (f.getRelativePathFrom (folder));
    // Directory order depends on the file system; sorting makes two listings comparable.
    paths.sort (false);
    return paths;
}
} // namespace

using PresetStore = PresetFixture;

TEST_F (PresetStore, FreshInstallationListsOnlyDefault)
{
    EXPECT_EQ (listed(), juce::StringArray ("Default"));
    const auto current = presets().getCurrentPreset();
    EXPECT_EQ (current.id, 1);
    EXPECT_EQ (current.group, "Factory Presets");
    EXPECT_TRUE (current.builtIn);
    EXPECT_FALSE (presets().isModified());
    EXPECT_TRUE (folders.userFolder().isDirectory());
    EXPECT_FALSE (folders.factoryFolder().exists()); // never created

    // An unknown id gives an empty record instead of an exception. Its id is 0 and it counts as
    // built in.
    const auto empty = presets().getPresetById (12345);
    EXPECT_EQ (empty.id, 0);
    EXPECT_TRUE (empty.builtIn);
    EXPECT_TRUE (empty.name.isEmpty() && empty.group.isEmpty() && empty.file.isEmpty());
}

TEST_F (PresetStore, ListsFilesByKindGroupAndNaturalName)
{
    writeFactory ("a/x.Queltpr", levelPreset (0.1f));
    writeFactory ("a/b/y.Queltpr", levelPreset (0.1f));
    writeFactory ("z.Queltpr", levelPreset (0.1f));
    writeFactory ("g/Chorus.old.Queltpr", levelPreset (0.1f));
    writeFactory ("g/.Queltpr", levelPreset (0.1f));
    writeFactory ("g/Pad 10.Queltpr", levelPreset (0.1f));
    writeFactory ("g/pad 9.Queltpr", levelPreset (0.1f));
    writeFactory ("g/notes.txt", "not a preset");
    writeFactory ("g/folder.Queltpr/inner.txt", "a folder named like a preset");
    writeUser ("Mine.Queltpr", levelPreset (0.1f));
    writeUser ("Another.Queltpr", levelPreset (0.1f));
    rescan();

    const auto sub = juce::String ("a") + juce::File::getSeparatorString() + "b";
    // Default comes first, then user presets, then factory folders, with "." for files directly in
    // the factory folder. Names sort by number and without regard to case, so "pad 9" precedes
    // "Pad 10". Just the last extension is cut, giving "Chorus.old", while a file called
    // ".Queltpr" keeps its whole name. The text file and the folder named like a preset are left
    // out.
    EXPECT_EQ (listed().joinIntoString (", "),
               "Default, User Presets|Another, User Presets|Mine, .|z, a|x, " + sub + "|y, "
               "g|.Queltpr, g|Chorus.old, g|pad 9, g|Pad 10");

    // Lookup ignores case in both the group and the name.
    const auto mine = presets().findPreset ("user presets", "MINE");
    EXPECT_EQ (mine.kind, PresetInfo::Kind::user);
    EXPECT_FALSE (mine.builtIn);
    EXPECT_EQ (juce::File (mine.file), folders.userFolder().getChildFile ("Mine.Queltpr"));
    EXPECT_EQ (presets().findPresetByFile (juce::File (mine.file)).id, mine.id);
    // An empty group still finds "z", which is listed under the group ".".
    EXPECT_EQ (presets().findPreset ("", "z").kind, PresetInfo::Kind::factory);
    // Ids of presets from files start at 1000, well clear of the built-in Default with id 1.
    EXPECT_GE (mine.id, 1000);
}

TEST_F (PresetStore, LoadingAFileAppliesItTellsListenersAndWritesALine)
{
    const auto file = writeFactory ("Warm.Queltpr", levelPreset (0.25f));
    rescan();
    PresetEventLog log;
    presets().addListener (&log);
    // Adding a listener twice must not double its events, and adding null must do no harm; the
    // event text checked below would show a repeat.
    presets().addListener (&log);
    presets().addListener (nullptr);
    processor->set ("paramSwitch", 1.0f);

    const auto out = stdoutOf ([&] { presets().loadPreset (idOf (".", "Warm")); });

    EXPECT_EQ (out, "Loading " + file.getFullPathName().toStdString() + "\n");
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.25f);
    EXPECT_FLOAT_EQ (processor->value ("paramSwitch"), 1.0f); // not in the file: kept
    EXPECT_EQ (presets().getCurrentPreset().name, "Warm");
    EXPECT_FALSE (presets().isModified());
    EXPECT_EQ (log.events.joinIntoString (", "), "current Warm, not modified");
    presets().removeListener (&log);
}

// With the lock on, loading Default resets the level to 0.5 but leaves the mix at 0.2. With the
// lock off, the same load takes the mix back to 1.0. The lock itself is not reset by a load.
TEST_F (PresetStore, LoadingDefaultResetsOnlyWhatPresetsLoad)
{
    processor->set ("paramLevel", 0.9f);
    processor->set ("paramMix", 0.2f);
    processor->lock->setValueNotifyingHost (1.0f);

    const auto out = stdoutOf ([&] { presets().loadPreset (PresetManager::defaultPresetId); });
    EXPECT_EQ (out, "");
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.5f);
    EXPECT_FLOAT_EQ (processor->value ("paramMix"), 0.2f);
    EXPECT_FLOAT_EQ (processor->value ("paramMixLock"), 1.0f);
    EXPECT_FALSE (presets().isModified());

    processor->lock->setValueNotifyingHost (0.0f);
    presets().loadPreset (PresetManager::defaultPresetId);
    EXPECT_FLOAT_EQ (processor->value ("paramMix"), 1.0f);
}

TEST_F (PresetStore, ModifiedBeyondTheThresholdOnlyAndToldOnce)
{
    processor->set ("paramLevel", 0.25f);
    // Making the preset current takes 0.25 as the value that later changes are measured against,
    // although no parameter is loaded.
    presets().setCurrentPreset (PresetManager::defaultPresetId, false);
    PresetEventLog log;
    presets().addListener (&log);

    processor->set ("paramLevel", 0.25f + 0.5e-5f);
    processor->set ("paramMixLock", 1.0f); // not saved in presets
    EXPECT_FALSE (presets().isModified());

    // A change of 0.5e-5 was ignored and one of 1.1e-5 counts, so the threshold lies between the
    // two.
    processor->set ("paramLevel", 0.25f + 1.1e-5f);
    EXPECT_TRUE (presets().isModified());
    processor->set ("paramLevel", 0.8f);
    processor->set ("paramLevel", 0.25f); // moving back does not clear it
    EXPECT_TRUE (presets().isModified());
    // The "modified" event arrives through the message loop, so the test waits for it. The further
    // pumping gives a second, unwanted event time to appear.
    pumpUntil ([&] { return log.events.size() > 0; });
    pumpMessages (60);
    EXPECT_EQ (log.events.joinIntoString (", "), "modified");

    presets().setCurrentPreset (PresetManager::defaultPresetId, false);
    EXPECT_FALSE (presets().isModified());
    // The events from setCurrentPreset are already in the log when it returns; no messages are
    // pumped in between.
    EXPECT_EQ (log.events.joinIntoString (", "), "modified, current Default, not modified");
    EXPECT_THROW (presets().setCurrentPreset (999, false), PresetException);
    presets().removeListener (&log);
}

// Parameter changes can arrive on the audio thread, where an allocation could block. The calls go
// straight to the listener method, so the cost of the processor's own notification is not counted.
TEST_F (PresetStore, DetectingAModificationAllocatesNothing)
{
    ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        presets().audioProcessorParameterChanged (processor.get(), 1, (float) i / 100.0f);
    // An index past the end of the snapshot has to be ignored, not read.
    presets().audioProcessorParameterChanged (processor.get(), 1000, 1.0f); // beyond the snapshot
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (presets().isModified());
}

TEST_F (PresetStore, SavingWritesThePresetFormAndMakesItCurrent)
{
    processor->set ("paramLevel", 0.7f);
    PresetEventLog log;
    presets().addListener (&log);

    const auto file = folders.userFolder().getChildFile ("Bright.Queltpr");
    const auto out = stdoutOf ([&] { presets().saveUserPreset ("Bright"); });

    EXPECT_EQ (out, "Saving " + file.getFullPathName().toStdString() + "\n");
    const auto text = file.loadFileAsString();
    // The saved form uses CRLF line ends and has an empty line between the XML declaration and the
    // root.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PRESET>\r\n")) << text;
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PRESET");
    // A preset file leaves out the lock, which presets do not load, and the nested PRESET element
    // that a host state carries.
    EXPECT_EQ (xml->getChildByAttribute ("id", "paramMixLock"), nullptr);
    EXPECT_EQ (xml->getChildByName ("PRESET"), nullptr);
    // The value passes through a float, and 0.7f is about 0.69999999, so an exact comparison with
    // the double 0.7 would fail.
    EXPECT_NEAR (xml->getChildByAttribute ("id", "paramLevel")->getDoubleAttribute ("value"), 0.7, 1.0e-6);

    EXPECT_EQ (listed().joinIntoString (", "), "Default, User Presets|Bright");
    EXPECT_EQ (presets().getCurrentPreset().name, "Bright");
    EXPECT_EQ (presets().getCurrentPreset().kind, PresetInfo::Kind::user);
    EXPECT_FALSE (presets().isModified());
    // The list event comes first, so a listener told of the new current preset can already find it
    // in the list.
    EXPECT_EQ (log.events.joinIntoString (", "), "list, current Bright, not modified");

    // The next scan finds the file already listed.
    rescan();
    // Default and Bright make two; a scan that added the saved file again would give three.
    EXPECT_EQ (listed().size(), 2);
    presets().removeListener (&log);
}

// Saving as "pad" finds "Pad" and writes to its file. The id, the spelling of the name and the
// file name all stay, so no second file differing just in case appears.
TEST_F (PresetStore, SavingUnderAnExistingNameInAnotherCaseOverwritesThatPreset)
{
    const auto file = writeUser ("Pad.Queltpr", levelPreset (0.1f));
    rescan();
    const auto id = idOf ("User Presets", "Pad");
    processor->set ("paramLevel", 0.6f);

    presets().saveUserPreset ("pad");

    EXPECT_EQ (listed().joinIntoString (", "), "Default, User Presets|Pad");
    EXPECT_EQ (presets().getCurrentPreset().id, id);
    EXPECT_EQ (presets().getCurrentPreset().name, "Pad");
    EXPECT_EQ (filesBelow (folders.userFolder()), juce::StringArray ("Pad.Queltpr"));
    EXPECT_NEAR (juce::parseXML (file)->getChildByAttribute ("id", "paramLevel")->getDoubleAttribute ("value"), 0.6, 1.0e-6);
}

TEST_F (PresetStore, NamesThatCouldLeaveTheUserFolderAreRefused)
{
    // Each name is paired with a part of the reason expected in the message. Some pairs mark a
    // boundary: "C:Drive" is a drive prefix because a single letter stands before the colon, while
    // "Colon:Name" fails on the character itself. A reserved device name is refused even with an
    // extension, as in "lpt1.txt".
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "../Escaped", "path separator" },
        { "..\\Escaped", "path separator" },
        { "..", "\"..\"" },
        { "a..b", "\"..\"" },
        { "Sub/Name", "path separator" },
        { "/tmp/Absolute", "path separator" },
        { "\\\\server\\share", "path separator" },
        { "C:Drive", "drive prefix" },
        { "Colon:Name", "character ':'" },
        { "Star*", "character '*'" },
        { "Question?", "character '?'" },
        { "Quote\"", "character '\"'" },
        { "Pipe|", "character '|'" },
        { "Angle<", "character '<'" },
        { "Tab\tName", "control character" },
        { "", "empty" },
        { "   ", "empty" },
        { "Dot.", "ends with a dot" },
        { "Space ", "ends with a dot or a space" },
        { "CON", "reserved" },
        { "lpt1.txt", "reserved" },
        { juce::String::repeatedString ("x", 300), "too long" },
    };

    // The listing starts one level above the user root, so a file that "../Escaped" placed outside
    // the preset folder would be noticed.
    const auto before = filesBelow (folders.userRoot().getParentDirectory());
    for (const auto& [name, reason] : cases)
    {
        const auto message = exceptionOf ([&] { presets().saveUserPreset (name); });
        EXPECT_TRUE (message.startsWith ("Invalid preset name '" + name + "': ")) << message;
        EXPECT_TRUE (message.contains (reason)) << message;
    }
    EXPECT_EQ (filesBelow (folders.userRoot().getParentDirectory()), before);
    EXPECT_EQ (listed(), juce::StringArray ("Default"));

    // Names that merely look unusual are fine.
    for (const auto* name : { "Pad (soft) #2", "Ambient, wide", "Größe & Weite", ".hidden", "COM0", "Console" })
        EXPECT_NO_THROW (presets().saveUserPreset (name)) << name;
    // Six accepted names and Default make seven.
    EXPECT_EQ (listed().size(), 7);
}

TEST_F (PresetStore, AFailedSaveLeavesTheEarlierFileWholeAndChangesNothing)
{
    const auto file = writeUser ("Keep.Queltpr", levelPreset (0.1f));
    rescan();
    const auto original = file.loadFileAsString();
    presets().loadPreset (idOf ("User Presets", "Keep"));
    processor->set ("paramLevel", 0.9f);

    // Every file write beyond a few bytes fails, as on a full disk.
    struct rlimit previous {};
    getrlimit (RLIMIT_FSIZE, &previous);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that the save can report.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit tiny = previous;
    // Lowering just the soft limit lets the process raise it again afterwards; 64 bytes is too
    // little for a whole preset.
    tiny.rlim_cur = 64;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &tiny), 0);

    const auto message = exceptionOf ([&] { presets().saveUserPreset ("Keep"); });

    // The limit is lifted before the checks, since a test report written to a file would be cut
    // off by it too.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);
    std::cout.clear(); // standard output into a file failed meanwhile too

    EXPECT_EQ (message, "Couldn't write to file '" + file.getFullPathName() + "'");
    EXPECT_EQ (file.loadFileAsString(), original);
    EXPECT_EQ (filesBelow (folders.userFolder()), juce::StringArray ("Keep.Queltpr")); // no temporary left
    // The failed save must not count as a save: the edit to 0.9 is still pending and "Keep" is
    // still current.
    EXPECT_TRUE (presets().isModified());
    EXPECT_EQ (presets().getCurrentPreset().name, "Keep");

    // With room again the save goes through.
    presets().saveUserPreset ("Keep");
    EXPECT_NEAR (juce::parseXML (file)->getChildByAttribute ("id", "paramLevel")->getDoubleAttribute ("value"), 0.9, 1.0e-6);
}

TEST_F (PresetStore, DeletingRemovesFileAndEntryBeforeReturningAndKeepsTheCurrentPreset)
{
    const auto file = writeUser ("Gone.Queltpr", levelPreset (0.3f));
    writeUser ("Stays.Queltpr", levelPreset (0.3f));
    rescan();
    presets().loadPreset (idOf ("User Presets", "Gone"));
    PresetEventLog log;
    // The listener joins after the load, so the log holds just what the deletion causes.
    presets().addListener (&log);

    const auto out = stdoutOf ([&] { presets().deleteUserPreset (idOf ("User Presets", "Gone")); });

    EXPECT_EQ (out, "Deleting " + file.getFullPathName().toStdString() + "\n");
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (listed().joinIntoString (", "), "Default, User Presets|Stays");
    EXPECT_EQ (log.events.joinIntoString (", "), "list");
    // Deleting the current preset loads nothing else; its record stays current although its list
    // entry is gone.
    EXPECT_EQ (presets().getCurrentPreset().name, "Gone");

    // The current preset is no longer listed: stepping starts again from the first entry.
    PresetInfo next;
    EXPECT_EQ (stdoutOf ([&] { next = presets().getAdjacentPreset (1); }), "Preset not found");
    EXPECT_EQ (next.name, "Default");

    // Built-in or unknown records delete nothing.
    EXPECT_EQ (stdoutOf ([&] { presets().deleteUserPreset (PresetManager::defaultPresetId); presets().deleteUserPreset (4711); }), "");
    presets().removeListener (&log);
}

// The list is Default, A, B with Default current at index 0. Step 3 comes back to 0, and step -4
// gives -4 + 6 = 2, which is B. The C++ remainder of -4 by 3 is -1, so a plain % would not do.
TEST_F (PresetStore, StepsWrapAroundInBothDirections)
{
    writeUser ("A.Queltpr", levelPreset (0.1f));
    writeFactory ("B.Queltpr", levelPreset (0.2f));
    rescan();
    EXPECT_EQ (presets().getAdjacentPreset (1).name, "A");
    EXPECT_EQ (presets().getAdjacentPreset (2).name, "B");
    EXPECT_EQ (presets().getAdjacentPreset (3).name, "Default");
    EXPECT_EQ (presets().getAdjacentPreset (-1).name, "B");
    EXPECT_EQ (presets().getAdjacentPreset (-4).name, "B");
    // The largest int leaves 1 when divided by 3, so the result is A; adding it to a nonzero index
    // without care would overflow.
    EXPECT_EQ (presets().getAdjacentPreset (std::numeric_limits<int>::max()).name, presets().getPresets()[(int) (std::numeric_limits<int>::max() % 3)].name);
}

TEST_F (PresetStore, FilesThatCannotBeLoadedChangeNothing)
{
    const auto setUp = [&] (const char* name, const std::function<void (const juce::File&)>& make)
    {
        const auto file = folders.factoryFolder().getChildFile (juce::String (name) + ".Queltpr");
        // A fresh installation has no factory folder, so it is made here before the file.
        file.getParentDirectory().createDirectory();
        make (file);
        return file;
    };

    // Each case gives a name, a way to make the file and a part of the expected error. The huge
    // file is resized to 11 MB without writing its content, just over the limit of 10 MB. The
    // 200000 open tags would exhaust the stack of a parser that recurses without a bound.
    const std::vector<std::tuple<const char*, std::function<void (const juce::File&)>, const char*>> cases {
        { "empty", [] (const juce::File& f) { f.create(); }, "not enough input" },
        { "binary", [] (const juce::File& f) { const char bytes[] = { 0, 1, 2, (char) 0xff, (char) 0xfe, 3 }; juce::FileOutputStream (f).write (bytes, sizeof (bytes)); }, "" },
        { "truncated", [] (const juce::File& f) { TemporaryProductFolders::write (f, "<?xml version=\"1.0\"?>\n<PRESET><PARAM id=\"paramLevel\" val"); }, "" },
        { "huge", [] (const juce::File& f) { f.create(); std::filesystem::resize_file (f.getFullPathName().toStdString(), 11 * 1024 * 1024); }, "larger than 10 MB" },
        { "deeply nested", [] (const juce::File& f) { TemporaryProductFolders::write (f, "<PRESET>" + juce::String::repeatedString ("<a>", 200000)); }, "tags" },
        { "entities", [] (const juce::File& f) { TemporaryProductFolders::write (f, "<!DOCTYPE PRESET [<!ENTITY x SYSTEM \"/etc/passwd\">]><PRESET>&x;</PRESET>"); }, "document type" },
        { "dangling link", [] (const juce::File& f) { f.getSiblingFile ("nowhere").createSymbolicLink (f, true); }, "not enough input" },
        { "removed since the scan", [] (const juce::File& f) { TemporaryProductFolders::write (f, "<PRESET/>"); }, "not enough input" },
    };

    for (const auto& [name, make, error] : cases)
        setUp (name, make);
    rescan();
    // The file goes after the scan, so its record is still listed and the load meets a missing
    // file.
    folders.factoryFolder().getChildFile ("removed since the scan.Queltpr").deleteFile();

    processor->set ("paramLevel", 0.3f);
    // All values are kept for comparison, so a load that applied some parameters before failing
    // would be caught.
    const auto before = processor->values();
    for (const auto& [name, make, error] : cases)
    {
        const auto record = presets().findPreset (".", name);
        ASSERT_FALSE (record.isEmpty()) << name;
        const auto message = exceptionOf ([&] { presets().loadPreset (record.id); });
        EXPECT_TRUE (message.startsWith ("Error when parsing '" + record.file + "': ")) << name << ": " << message;
        EXPECT_TRUE (message.contains (error)) << name << ": " << message;
        EXPECT_EQ (processor->values(), before) << name;
        EXPECT_EQ (presets().getCurrentPreset().name, "Default") << name;
        // The change to 0.3 set the flag before the loop, and a failed load must not clear it.
        EXPECT_TRUE (presets().isModified()) << name;
    }
    EXPECT_EQ (exceptionOf ([&] { presets().loadPreset (0); }), "Invalid preset id");
    EXPECT_EQ (exceptionOf ([&] { presets().loadPreset (987654); }), "Invalid preset id");
}

TEST_F (PresetStore, WellFormedOddFilesLoadWhatTheyHold)
{
    // The name of the root element is not checked; its PARAM children are applied all the same.
    writeFactory ("Other root.Queltpr", "<SOMETHING><PARAM id=\"paramLevel\" value=\"0.4\"/></SOMETHING>");
    writeFactory ("Names a preset.Queltpr",
                  "<PRESET><PARAM id=\"paramLevel\" value=\"0.6\"/><PRESET group=\"Factory Presets\" name=\"Default\" modified=\"1\"/></PRESET>");
    writeFactory ("Only unknown.Queltpr", "<PRESET><PARAM id=\"elsewhere\" value=\"1\"/></PRESET>");
    rescan();

    presets().loadPreset (idOf (".", "Other root"));
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.4f);

    presets().loadPreset (idOf (".", "Names a preset"));
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.6f);
    // A PRESET element inside the file claims to be a modified Default. The loaded file's own
    // record wins, and the element does not end up in the parameter state either.
    EXPECT_EQ (presets().getCurrentPreset().name, "Names a preset");
    EXPECT_FALSE (presets().isModified());
    EXPECT_FALSE (processor->getParameterState()->copyState().getChildWithName ("PRESET").isValid());

    presets().loadPreset (idOf (".", "Only unknown"));
    // An unknown parameter id is skipped, so the level keeps the 0.6 of the load before.
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.6f);
}

TEST_F (PresetStore, UserFolderThatCannotBeCreatedLeavesTheFactoryPresetsAndIsTriedAgain)
{
    // The processor goes first, then the shared watcher, which could otherwise make the user
    // folder again before the blocking file is in place.
    processor.reset();
    PresetDirectoryWatcher::deleteInstance (folders.folders());
    folders.userFolder().deleteRecursively();
    writeFactory ("Factory.Queltpr", levelPreset (0.2f));
    // A file where the user preset folder belongs.
    TemporaryProductFolders::write (folders.userFolder(), "in the way");

    ASSERT_NO_THROW (processor = makeStateTestProcessor());
    EXPECT_EQ (listed().joinIntoString (", "), "Default, .|Factory");

    const auto message = exceptionOf ([&] { presets().saveUserPreset ("Mine"); });
    EXPECT_TRUE (message.startsWith ("Failed to create preset directory '" + folders.userFolder().getFullPathName() + "' : ")) << message;
    // A longer message than the fixed beginning shows that a cause follows it.
    EXPECT_GT (message.length(), ("Failed to create preset directory '" + folders.userFolder().getFullPathName() + "' : ").length());
    EXPECT_THROW (presets().getUserPresetDirectory(), PresetException);
    EXPECT_NO_THROW (rescan());
    // A change notice for the blocked folder must be tolerated just like a rescan.
    EXPECT_NO_THROW (presets().filesChanged ({ folders.userFolder().getChildFile ("x.Queltpr") }, {}));

    // Once the way is clear, the watcher makes the folder at its next scan.
    folders.userFolder().deleteFile();
    EXPECT_TRUE (pumpUntil ([&] { return folders.userFolder().isDirectory(); }, 3000));
    // The same processor can save now, so the earlier failure was not remembered for good.
    EXPECT_NO_THROW (presets().saveUserPreset ("Mine"));
}
