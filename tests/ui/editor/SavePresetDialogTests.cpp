// The save dialog bound to the full edition's preset manager: proposed names, the buttons on
// offer for each kind of name, saving, overwriting in another letter case, errors, keys.

#include "support/EditorTestSupport.h"
#include "support/TestHelpers.h"

#include "plugin/presets/PresetException.h"
#include "ui/editor/presets/SavePresetDialog.h"

using namespace editor_testing;
using testing_support::pumpMessages;

namespace
{
// The dialog is a member built from presets(), which works because the base constructor has
// already made the processor. It is likewise destroyed before the base class releases that
// processor.
struct SavePresetDialogTest : EditorComponentTest
{
    SavePresetDialogTest()
    {
        dialog.setBounds (0, 0, 1094, 660);
        dialog.layoutComponents();
        // Messages pile up in order, so a test with several failures can address each one by its
        // index.
        dialog.onError = [this] (const juce::String& text) { errors.add (text); };
    }

    /** Types a name as the user does (the change notice arrives through the message loop). */
    void type (const juce::String& name)
    {
        // The second argument asks the editor to send its change notice, as typing would. Without
        // it, or without the pumping below, the buttons would still reflect the previous name.
        dialog.getNameEditor().setText (name, true);
        pumpMessages (10);
    }

    bool offersSaveNew() { return dialog.getSaveNewButton().isEnabled(); }
    bool offersOverwrite() { return dialog.getOverwriteButton().isEnabled(); }

    // Lists the files really on disk, extensions included, and not what the manager believes is
    // there. They are sorted because a directory search promises no order; the sort is
    // case-sensitive.
    juce::StringArray userFiles() const
    {
        juce::StringArray names;
        for (const auto& f : folders.userFolder().findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    SavePresetDialog dialog { presets() };
    juce::StringArray errors;
};
} // namespace

TEST_F (SavePresetDialogTest, ProposesTheCurrentNameAsAUserPresetName)
{
    dialog.show();
    EXPECT_TRUE (dialog.isVisible());
    // The default is not a user preset, so " - User" is added to its name, which gives a name that
    // is free to save under.
    EXPECT_EQ (dialog.getNameEditor().getText(), "Default - User");
    EXPECT_TRUE (offersSaveNew());
    EXPECT_FALSE (offersOverwrite());
    EXPECT_FALSE (dialog.getOverwriteTooltip().isVisible());

    writeUserPreset ("Pad", 0.3f);
    rescan();
    presets().loadPreset (idOf ("Pad"));
    // The dialog is still open here. Showing it again must replace the proposed name with that of
    // the preset loaded since.
    dialog.show();
    EXPECT_EQ (dialog.getNameEditor().getText(), "Pad");
    EXPECT_FALSE (offersSaveNew());
    EXPECT_TRUE (offersOverwrite());
    // Names match whatever their letter case, so "pad" still means the existing "Pad".
    type ("pad");
    EXPECT_TRUE (offersOverwrite());
}

TEST_F (SavePresetDialogTest, TheButtonsOnOfferFollowTheTypedName)
{
    writeUserPreset ("Pad", 0.3f);
    writeFactoryPreset ("Leads/Bright Lead", 0.2f);
    rescan();

    // The expected outcome for one typed name: the two buttons, the overwrite tooltip, the
    // forbidden character message and the refusal text.
    struct Case
    {
        const char* name;
        bool saveNew, overwrite, tooltip, forbidden;
        const char* refusal;
    };
    // Each row sets at most one of the four flags, and a refusal text appears only where all four
    // are false. "PAD" matches the user preset, so it offers overwriting; "bright lead" and
    // "Default" belong to presets that are not the user's, so they offer only the tooltip. In
    // "Tab\there" the escape is a tab character followed by "here".
    const Case cases[] = {
        { "", false, false, false, false, "" },
        { "   ", false, false, false, false, "" },
        { "New Pad", true, false, false, false, "" },
        { "PAD", false, true, false, false, "" },
        { "bright lead", false, false, true, false, "" },
        { "Default", false, false, true, false, "" },
        { "Drums/Loops", false, false, false, true, "" },
        { "a#b", false, false, false, true, "" },
        { "Dot at the end.", false, false, false, false, "The name ends with a dot or a space." },
        { "a..b", false, false, false, false, "The name contains \"..\"." },
        { "con", false, false, false, false, "The name is reserved by the system." },
        { "Tab\there", false, false, false, false, "The name contains a control character." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        type (juce::CharPointer_UTF8 (c.name));
        EXPECT_EQ (offersSaveNew(), c.saveNew);
        EXPECT_EQ (offersOverwrite(), c.overwrite);
        EXPECT_EQ (dialog.getOverwriteTooltip().isEnabled(), c.tooltip);
        EXPECT_EQ (dialog.getIllegalCharacterError().isVisible(), c.forbidden);
        EXPECT_EQ (dialog.getRefusalText(), juce::String (c.refusal));

        // A disabled button shows row 3 of its sheet; an enabled one rows 0 / 1 / 2.
        for (auto* button : { &dialog.getSaveNewButton(), &dialog.getOverwriteButton() })
        {
            // Checked for both buttons after each name, so a button that changes its enabled state
            // without changing its picture is caught.
            EXPECT_EQ (button->getCell (button->getStateIndex (false, false)).row, button->isEnabled() ? 0 : 3);
            if (button->isEnabled())
            {
                EXPECT_EQ (button->getCell (button->getStateIndex (false, true)).row, 2);
            }
        }
    }
}

TEST_F (SavePresetDialogTest, SavingANewNameWritesTheFileAndSelectsIt)
{
    // A mix that the saved file must contain, which shows that saving takes the current parameter
    // values.
    parameter ("paramGlobalMix").setValueNotifyingHost (0.35f);
    dialog.show();
    type ("Wide Room");
    // Return is pressed in the text field, and the save it starts is complete only after messages
    // have run.
    EXPECT_TRUE (dialog.getNameEditor().keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    pumpMessages (30);

    EXPECT_FALSE (dialog.isVisible());
    // Compares the whole folder, so a leftover temporary file would fail the test too.
    EXPECT_EQ (userFiles(), juce::StringArray ({ "Wide Room.Queltpr" }));
    EXPECT_EQ (presets().getCurrentPreset().name, "Wide Room");
    EXPECT_EQ (presets().getCurrentPreset().kind, PresetInfo::Kind::user);
    EXPECT_FALSE (presets().isModified());
    const auto saved = juce::parseXML (folders.userFolder().getChildFile ("Wide Room.Queltpr"));
    ASSERT_NE (saved, nullptr);
    EXPECT_NEAR (saved->getChildByAttribute ("id", "paramGlobalMix")->getDoubleAttribute ("value"), 0.35, 1.0e-6);
    EXPECT_TRUE (errors.isEmpty());
}

TEST_F (SavePresetDialogTest, OverwriteInAnotherLetterCaseWritesThatPresetsOwnFile)
{
    writeUserPreset ("Pad", 0.3f);
    rescan();
    presets().loadPreset (idOf ("Pad"));
    // Differs from the 0.3 already in the file, so the value read back at the end proves that the
    // file was rewritten.
    parameter ("paramGlobalMix").setValueNotifyingHost (0.8f);
    EXPECT_TRUE (presets().isModified());

    dialog.show();
    type ("pad");
    ASSERT_TRUE (offersOverwrite());
    const auto key = juce::KeyPress (juce::KeyPress::returnKey);
    // Here Return goes to the dialog itself and not to the text field; both routes must reach the
    // button on offer.
    EXPECT_TRUE (dialog.keyPressed (key));
    pumpMessages (20);

    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (userFiles(), juce::StringArray ({ "Pad.Queltpr" })); // no second file "pad"
    const auto saved = juce::parseXML (folders.userFolder().getChildFile ("Pad.Queltpr"));
    EXPECT_NEAR (saved->getChildByAttribute ("id", "paramGlobalMix")->getDoubleAttribute ("value"), 0.8, 1.0e-6);
    EXPECT_EQ (presets().getCurrentPreset().name, "Pad");
    EXPECT_FALSE (presets().isModified());
    // The default and "Pad": the overwrite must not add an entry.
    EXPECT_EQ (presets().getPresets().size(), 2);
}

TEST_F (SavePresetDialogTest, FailuresKeepTheDialogOpenAndShowTheStoresMessage)
{
    dialog.show();

    // Reached although the buttons are off (a forbidden character).
    type ("A/B");
    // Calls the save directly, since the button is disabled for this name. The save must therefore
    // check the name by itself.
    dialog.saveNew();
    EXPECT_EQ (errors, juce::StringArray ({ "Preset name cannot contain any of the following characters:\n\"#@,;:<>*^|?\\/" }));

    // Saved by another instance a moment ago, not listed yet.
    writeUserPreset ("Twin", 0.5f);
    type ("Twin");
    dialog.saveNew();
    EXPECT_EQ (errors[1], "User preset named 'Twin' already exists");

    // A name only the store refuses never reaches the file system.
    type ("Trailing.");
    dialog.saveNew();
    EXPECT_TRUE (errors[2].startsWith ("Invalid preset name 'Trailing.'"));

    // The user folder cannot be made (a file stands where it belongs).
    type ("Locked");
    const auto userFolder = folders.userFolder();
    userFolder.deleteRecursively();
    // With a plain file under the folder's name, the directory cannot be created, which makes the
    // save fail at that point.
    userFolder.replaceWithText ("not a folder");
    dialog.saveNew();
    EXPECT_TRUE (errors[3].startsWith ("Failed to create preset directory '"));
    userFolder.deleteFile();

    EXPECT_EQ (errors.size(), 4);
    // The dialog was shown once at the top, so it has stayed open through all four failures, and
    // the last typed name is still there to be corrected.
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.getNameEditor().getText(), "Locked");
    EXPECT_EQ (presets().getCurrentPreset().name, "Default");
    EXPECT_TRUE (presets().findPreset ({}, "Locked").isEmpty());
}

TEST_F (SavePresetDialogTest, ReturnWithNothingOnOfferDoesNothingAndEscapeCancelAndOutsideClose)
{
    dialog.show();
    // "Default" offers neither saving nor overwriting, so the default button has nothing to
    // trigger.
    type ("Default");
    dialog.triggerDefaultButton();
    pumpMessages (20);
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (userFiles(), juce::StringArray());

    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (dialog.isVisible());

    dialog.show(); // Escape while typing
    // Escape reaches the text field first and closes the dialog through the message loop, hence
    // the pumping. Pressed on the dialog itself, as above, it closes at once.
    dialog.getNameEditor().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages (20);
    EXPECT_FALSE (dialog.isVisible());

    dialog.show();
    click (dialog.getCancelButton());
    EXPECT_FALSE (dialog.isVisible());

    dialog.show();
    // The panel starts at x 377, y 67, so (5, 5) in the dialog is outside it. The same numbers in
    // the last click are local to the panel and so lie inside it.
    click (dialog, { 5.0f, 5.0f }); // the backdrop
    EXPECT_FALSE (dialog.isVisible());
    dialog.show();
    click (dialog.getContent(), { 5.0f, 5.0f }); // the panel itself
    EXPECT_TRUE (dialog.isVisible());
}

// The fixture's constructor has already laid out the parts, so the positions hold without showing
// the dialog.
TEST_F (SavePresetDialogTest, PartsArePlacedOnThePanel)
{
    EXPECT_EQ (dialog.getContent().getBounds(), juce::Rectangle<int> (377, 67, 418, 200));
    EXPECT_EQ (dialog.getTitleLabel().getText(), "Save User Preset");
    EXPECT_EQ (dialog.getTitleLabel().getBounds(), juce::Rectangle<int> (15, 18, 388, 20));
    EXPECT_EQ (dialog.getNameEditor().getBounds(), juce::Rectangle<int> (19, 69, 377, 35));
    EXPECT_EQ (dialog.getIllegalCharacterError().getBounds(), juce::Rectangle<int> (19, 42, 377, 22));
    EXPECT_EQ (dialog.getCancelButton().getBounds(), juce::Rectangle<int> (18, 138, 121, 40));
    EXPECT_EQ (dialog.getSaveNewButton().getBounds(), juce::Rectangle<int> (151, 138, 121, 40));
    EXPECT_EQ (dialog.getOverwriteButton().getBounds(), juce::Rectangle<int> (279, 138, 121, 40));
    // Read in the dialog's coordinates, the overwrite button spans x 656 (377 + 279) and y 205 to
    // 245 (67 + 138, plus 40). The tooltip then starts 5 pixels to its left and 3 below it.
    EXPECT_EQ (dialog.getOverwriteTooltip().getPosition(), juce::Point<int> (651, 248));
    EXPECT_EQ (dialog.getOverwriteTooltip().getName(), "overwriteLibraryTooltip");
    // Needed because the tooltip is enabled for names whose overwrite button is disabled.
    EXPECT_TRUE (dialog.getOverwriteTooltip().getShowOverDisabledTargets());
    EXPECT_EQ (dialog.getSaveNewButton().getName(), "saveNewButton");
}
