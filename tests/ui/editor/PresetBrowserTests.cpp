// The preset browser bound to the full edition's processor and its preset manager: groups and
// rows, loads as undo steps, loads that fail, previous and next, and deleting with confirmation.

#include "support/EditorTestSupport.h"
#include "support/TestHelpers.h"

#include "ui/editor/presets/PresetBrowser.h"
#include "ui/editor/presets/PresetDialogs.h"
#include "ui/editor/presets/PresetName.h"
#include "ui/kit/popups/DialogBox.h"

using namespace editor_testing;
using testing_support::pumpMessages;

namespace
{
// The browser is created by makeBrowser() and not in the constructor, so a test can write its
// preset files first. As a member of the derived fixture it is destroyed before the processor and
// undo history that it was given by reference.
struct PresetBrowserTest : EditorComponentTest
{
    /** The browser over the files written so far, placed as the editor places it. */
    PresetBrowser& makeBrowser()
    {
        // Comes before the browser is built, so that its first fill already finds the files a test
        // has written.
        rescan();
        browser = std::make_unique<PresetBrowser> (*processor, undo);
        browser->setBounds (0, 0, 1094, 660);
        browser->getContent().setBounds (377, 62, 289, 417);
        // Each failure is kept as one "title: text" string in order of arrival, so a test can
        // compare the exact sequence or check that nothing was reported.
        browser->getActions().onFailure = [this] (const PresetNotice& notice) { notices.add (notice.title + ": " + notice.getText()); };
        pumpMessages (20);
        return *browser;
    }

    juce::StringArray groupNames() const
    {
        // Names are taken in index order, so comparing the result with an array checks the number
        // and order of the groups as well as their names.
        juce::StringArray names;
        for (int i = 0; i < browser->getNumGroups(); ++i)
            names.add (browser->getGroup (i)->getName());
        return names;
    }

    /** Clicks the row of a preset, expanding its group first, as a user must. */
    void clickPreset (const juce::String& name)
    {
        auto* row = browser->findItem (idOf (name));
        // A fatal assertion in a helper leaves only the helper. The calling test carries on, so
        // the name is added to the message to show which click was missed.
        ASSERT_NE (row, nullptr) << name;
        // A row is a direct child of its group's component, which is how the group is reached from
        // the row.
        dynamic_cast<PopUpBrowser::GroupItem*> (row->getParentComponent())->setExpanded (true);
        click (*row, { 20.0f, 15.0f });
    }

    /** Hovers a user preset's row and clicks its delete button. */
    void clickDelete (const juce::String& name)
    {
        auto* row = browser->findItem (idOf (name));
        ASSERT_NE (row, nullptr) << name;
        // click() sends only mouse down and mouse up, so the hover has to be sent by hand before
        // the delete button is used.
        row->mouseEnter (mouseEvent (*row));
        click (*row->getDeleteButton());
    }

    // The normalised value, on the same 0 to 1 scale as the `mix` given to writeUserPreset(): a
    // preset written with 0.25 reads back here as 0.25.
    float mix() { return parameter ("paramGlobalMix").getValue(); }

    std::unique_ptr<PresetBrowser> browser;
    juce::StringArray notices;
};
} // namespace

// With no files written, the list holds just the default entry, found by its fixed id and not by a
// file. It is also the current preset, hence the selected row.
TEST_F (PresetBrowserTest, FreshInstallationShowsDefaultAloneWithoutDelete)
{
    auto& b = makeBrowser();
    EXPECT_EQ (groupNames(), juce::StringArray ({ "Factory Presets" }));
    auto* row = b.findItem (PresetManager::defaultPresetId);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getText(), "Default");
    EXPECT_TRUE (row->isSelected());
    EXPECT_FALSE (row->isDeletable());
    EXPECT_FALSE (b.findGroup ("Factory Presets")->isExpanded()); // the first fill starts collapsed
}

TEST_F (PresetBrowserTest, GroupsFollowTheListAndKeepTheirStates)
{
    writeFactoryPreset ("Bass/Deep", 0.1f);
    writeFactoryPreset ("Top", 0.2f);
    writeUserPreset ("Mine", 0.3f);
    auto& b = makeBrowser();

    // A factory preset is grouped by the folder in its relative path: "Bass/Deep" goes to "Bass",
    // while "Top" has no folder and goes to ".". "Factory Presets" is there as well because it
    // holds the default entry.
    EXPECT_EQ (groupNames(), juce::StringArray ({ "Factory Presets", "User Presets", ".", "Bass" }));
    EXPECT_TRUE (b.findItem (idOf ("Mine"))->isDeletable());
    EXPECT_FALSE (b.findItem (idOf ("Deep"))->isDeletable());
    EXPECT_FALSE (b.findItem (idOf ("Top"))->isDeletable());

    // A user preset saved while the browser is open shows at once; the groups keep their
    // states and a new group starts collapsed.
    b.findGroup ("User Presets")->setExpanded (true);
    // There is no rescan or message pumping between this save and the checks, so the new row must
    // exist and be selected by the time the call returns.
    presets().saveUserPreset ("Fresh");
    EXPECT_NE (b.findItem (idOf ("Fresh")), nullptr);
    EXPECT_TRUE (b.findItem (idOf ("Fresh"))->isSelected());
    EXPECT_TRUE (b.findGroup ("User Presets")->isExpanded());
    EXPECT_FALSE (b.findGroup ("Bass")->isExpanded());

    // This file is written behind the manager's back, unlike the save above, so it needs a scan
    // before its group can appear.
    writeFactoryPreset ("Keys/Soft", 0.4f);
    rescan();
    EXPECT_EQ (groupNames(), juce::StringArray ({ "Factory Presets", "User Presets", ".", "Bass", "Keys" }));
    EXPECT_FALSE (b.findGroup ("Keys")->isExpanded());
    EXPECT_TRUE (b.findGroup ("User Presets")->isExpanded());

    // Opening scrolls to the current preset's row (its group is expanded) and shows the list;
    // Escape and a click outside the list close it, a click on the list's own panel does not.
    b.open();
    EXPECT_TRUE (b.isVisible());
    // The click goes straight to the panel's own handlers, so this checks what they do and not
    // which component lies under the mouse.
    click (b.getContent());
    EXPECT_TRUE (b.isVisible());
    EXPECT_TRUE (b.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (b.isVisible());
    b.open();
    // The panel starts at x 377, y 62 in the browser, so (10, 10) is well outside it.
    click (b, { 10.0f, 10.0f });
    EXPECT_FALSE (b.isVisible());
}

TEST_F (PresetBrowserTest, ChoosingAPresetLoadsItAsOneUndoStep)
{
    writeUserPreset ("Quiet", 0.25f);
    auto& b = makeBrowser();
    // An edit before the load makes the starting point differ from the stored default. Undo must
    // then bring back the edited values and the modified mark, which reloading the default preset
    // alone would not do.
    parameter ("reverbDepth").setValueNotifyingHost (0.1f);
    const auto before = values();
    b.setVisible (true);

    clickPreset ("Quiet");
    EXPECT_NEAR (mix(), 0.25f, 1.0e-6f);
    EXPECT_EQ (presets().getCurrentPreset().name, "Quiet");
    EXPECT_FALSE (b.isVisible());
    EXPECT_TRUE (b.findItem (idOf ("Quiet"))->isSelected());
    EXPECT_FALSE (b.findItem (PresetManager::defaultPresetId)->isSelected());
    EXPECT_EQ (history().getUndoDescription(), "Select preset Quiet");
    // The whole load counts as a single action, however many parameters it changes.
    EXPECT_EQ (history().getNumActionsInCurrentTransaction(), 1);

    ASSERT_TRUE (history().undo());
    EXPECT_TRUE (sameValues (values(), before));
    EXPECT_EQ (presets().getCurrentPreset().name, "Default");
    EXPECT_TRUE (presets().isModified());
    EXPECT_TRUE (b.findItem (PresetManager::defaultPresetId)->isSelected());

    // Choosing the current preset again records a step and clears its modified mark.
    ASSERT_TRUE (history().redo());
    // Moves the mix away from the stored 0.25, so the check after the second click can tell a real
    // reload from a click that was ignored.
    parameter ("paramGlobalMix").setValueNotifyingHost (0.9f);
    EXPECT_TRUE (presets().isModified());
    clickPreset ("Quiet");
    EXPECT_FALSE (presets().isModified());
    EXPECT_NEAR (mix(), 0.25f, 1.0e-6f);
    EXPECT_EQ (history().getUndoDescription(), "Select preset Quiet");
    EXPECT_TRUE (notices.isEmpty());
}

TEST_F (PresetBrowserTest, APresetThatCannotBeReadChangesNothingAndTellsTheUser)
{
    const auto gone = writeUserPreset ("Gone", 0.2f);
    const auto damaged = writeUserPreset ("Damaged", 0.3f);
    makeBrowser();
    // Sets the modified mark and a mix of 0.6 beforehand, so a failed load that reset either of
    // them would be noticed.
    parameter ("paramGlobalMix").setValueNotifyingHost (0.6f);
    const auto before = values();

    gone.deleteFile(); // since the last scan
    // The text breaks off inside a tag, so it cannot be parsed as XML. No rescan follows, which
    // leaves both presets in the list with rows that can still be clicked.
    damaged.replaceWithText ("<PRESET><PARAM id=");
    for (const auto* name : { "Gone", "Damaged" })
    {
        clickPreset (name);
        EXPECT_TRUE (sameValues (values(), before));
        EXPECT_EQ (presets().getCurrentPreset().name, "Default");
        EXPECT_TRUE (presets().isModified());
        // Neither the failed load nor the parameter edit before it may leave a step in the
        // history.
        EXPECT_FALSE (history().canUndo());
    }
    // One notice for each attempt, in click order. The expected text comes from the same function
    // the browser's actions offer, so a change of wording does not break the test.
    EXPECT_EQ (notices, juce::StringArray ("Preset Not Loaded: " + PresetActions::loadFailedNotice ("Gone").getText(),
                                           "Preset Not Loaded: " + PresetActions::loadFailedNotice ("Damaged").getText()));
}

TEST_F (PresetBrowserTest, UndoAndRedoThatCannotBeCarriedOutLeaveEverythingAsItWas)
{
    const auto first = writeUserPreset ("First", 0.2f);
    const auto second = writeUserPreset ("Second", 0.7f);
    makeBrowser();

    clickPreset ("First");
    clickPreset ("Second");
    // The state after the second load. Undoing that load means going back to "First", so this
    // snapshot shows whether a refused undo moved anything.
    const auto loaded = values();

    // Undo back to "First", whose entry has left the list: nothing moves.
    first.deleteFile();
    rescan();
    // Id 0 stands for a name that is not in the list. Checking it here makes sure the undo fails
    // because the entry is missing, not because its file cannot be read.
    ASSERT_EQ (idOf ("First"), 0);
    history().undo();
    EXPECT_TRUE (sameValues (values(), loaded));
    EXPECT_EQ (presets().getCurrentPreset().name, "Second");
    EXPECT_FALSE (presets().isModified());
    EXPECT_EQ (notices, juce::StringArray (juce::String ("Undo Not Possible: ") + PresetActions::undoFailedNotice ("First").getText()));

    // Redo of a load whose file was damaged since.
    notices.clear();
    // Puts two fresh loads into the history: undo then lands on "Default", and the redo after it
    // has to load "Second".
    clickPreset ("Default");
    clickPreset ("Second");
    ASSERT_TRUE (history().undo());
    const auto undone = values();
    // The file stays in place and listed, so the redo gets as far as reading it. That is why the
    // notice is the one for a failed load, while the missing entry above gave the one for a failed
    // undo.
    second.replaceWithText ("not xml");
    history().redo();
    EXPECT_TRUE (sameValues (values(), undone));
    EXPECT_EQ (presets().getCurrentPreset().name, "Default");
    EXPECT_EQ (notices, juce::StringArray (juce::String ("Preset Not Loaded: ") + PresetActions::loadFailedNotice ("Second").getText()));
}

// The order is Default, A, B. Three steps forward go to A, B and back round to Default, and one
// step back from there wraps to B.
TEST_F (PresetBrowserTest, PreviousAndNextStepThroughTheListAsUndoSteps)
{
    writeUserPreset ("A", 0.1f);
    writeUserPreset ("B", 0.2f);
    auto& actions = makeBrowser().getActions();

    EXPECT_TRUE (actions.loadAdjacent (+1));
    EXPECT_EQ (presets().getCurrentPreset().name, "A");
    EXPECT_EQ (history().getUndoDescription(), "Load next preset: A");
    EXPECT_TRUE (actions.loadAdjacent (+1));
    EXPECT_TRUE (actions.loadAdjacent (+1)); // wraps round to the first entry
    EXPECT_EQ (presets().getCurrentPreset().name, "Default");
    EXPECT_TRUE (actions.loadAdjacent (-1));
    EXPECT_EQ (presets().getCurrentPreset().name, "B");
    EXPECT_EQ (history().getUndoDescription(), "Load prev preset: B");
    EXPECT_NEAR (mix(), 0.2f, 1.0e-6f);

    // Takes back only the last step, the wrap from Default to B.
    ASSERT_TRUE (history().undo());
    EXPECT_EQ (presets().getCurrentPreset().name, "Default");

    // A file that vanished: nothing changes and the user hears of it.
    folders.userFolder().getChildFile ("A.Queltpr").deleteFile();
    const auto before = values();
    // The next entry after Default is A, still listed because nothing has rescanned since its file
    // was deleted. The load is tried and fails, and the call returns false.
    EXPECT_FALSE (actions.loadAdjacent (+1));
    EXPECT_TRUE (sameValues (values(), before));
    // Counts notices over the whole test, so it also shows that the earlier steps raised none.
    EXPECT_EQ (notices.size(), 1);
}

// When the default is the sole entry, its neighbour in both directions is itself. The call then
// returns false and records no undo step instead of reloading it.
TEST_F (PresetBrowserTest, AListOfOneStepsNowhere)
{
    auto& actions = makeBrowser().getActions();
    EXPECT_FALSE (actions.loadAdjacent (+1));
    EXPECT_FALSE (actions.loadAdjacent (-1));
    EXPECT_FALSE (history().canUndo());
}

TEST_F (PresetBrowserTest, DeletingAUserPresetAsksFirst)
{
    const auto file = writeUserPreset ("Old Pad", 0.4f);
    auto& b = makeBrowser();
    DialogBox dialog;
    dialog.setBounds (0, 0, 1094, 660);
    dialog.getContent().setBounds (377, 62, 289, 144);
    // The browser only passes on the id; asking and deleting are left to the dialog. The callback
    // holds the local dialog by reference, so it may run only during this test.
    b.onDeletePreset = [&] (int id) { PresetDialogs::showDeleteConfirmation (dialog, presets(), id); };
    b.setVisible (true);

    clickDelete ("Old Pad");
    EXPECT_FALSE (b.isVisible());
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.getTitleLabel().getText(), "Delete User Preset");
    EXPECT_EQ (dialog.getMessageText().getText(), "Are you sure you want to delete \"Old Pad\"? This cannot be undone.");
    ASSERT_EQ (dialog.getNumButtons(), 2);
    EXPECT_EQ (dialog.getButton (0)->getSpriteName(), "cancel-button");
    EXPECT_EQ (dialog.getButton (1)->getSpriteName(), "delete-button");
    EXPECT_TRUE (dialog.onBackgroundClick == nullptr); // a click outside does nothing

    click (dialog, { 10.0f, 10.0f }); // outside the panel: nothing
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); // cancels
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_TRUE (file.existsAsFile());

    // The browser is still hidden from the first request. Its rows can be used all the same,
    // because the helpers call the handlers directly.
    clickDelete ("Old Pad");
    click (*dialog.getButton (0));
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_TRUE (file.existsAsFile());

    clickDelete ("Old Pad");
    click (*dialog.getButton (1));
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_FALSE (file.exists());
    // "Old Pad" was the only user preset, so its group goes with it.
    EXPECT_EQ (b.findGroup ("User Presets"), nullptr); // gone before the click returned

    // Deleting a preset whose file is already gone only closes the dialog.
    const auto other = writeUserPreset ("Other", 0.5f);
    rescan();
    // The id is taken while the file exists, and the file is removed only after the dialog has
    // opened, so the confirmation acts on an entry whose file has gone.
    const int id = idOf ("Other");
    PresetDialogs::showDeleteConfirmation (dialog, presets(), id);
    other.deleteFile();
    click (*dialog.getButton (1));
    EXPECT_FALSE (dialog.isVisible());
}

TEST_F (PresetBrowserTest, PresetNameShowsTheCurrentNameAndTheModifiedMarkAfterAnyCut)
{
    // Reads the text back from the laid-out glyphs, so it includes what the layout itself adds,
    // such as the "..." of a name that was cut.
    const auto textOf = [] (const PresetName& name)
    {
        auto glyphs = name.layoutText();
        juce::String text;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            text << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
        return text;
    };

    writeUserPreset ("Evening Strings Through A Long Corridor", 0.3f);
    rescan();
    presets().loadPreset (PresetManager::defaultPresetId);
    PresetName name (presets());
    // At 205 pixels wide, "Default *" fits in full while the long name has to be cut, so both
    // cases are covered by one size.
    name.setBounds (377, 17, 205, 42);
    int clicks = 0;
    name.onClick = [&] (const juce::MouseEvent&) { ++clicks; };

    EXPECT_EQ (textOf (name), "Default");
    parameter ("paramGlobalMix").setValueNotifyingHost (0.5f);
    pumpMessages (60); // the modified notice comes through the message loop
    EXPECT_EQ (textOf (name), "Default *");

    // A change of preset shows without pumping messages, unlike the modified mark.
    presets().loadPreset (idOf ("Evening Strings Through A Long Corridor"));
    EXPECT_TRUE (textOf (name).startsWith ("Evening Strings"));
    EXPECT_TRUE (textOf (name).endsWith ("..."));
    parameter ("paramGlobalMix").setValueNotifyingHost (0.9f);
    pumpMessages (60);
    // The mark follows the dots: it is added after the name has been cut, so a long name cannot
    // push it out of view.
    EXPECT_TRUE (textOf (name).endsWith ("... *"));

    click (name);
    EXPECT_EQ (clicks, 1);
}
