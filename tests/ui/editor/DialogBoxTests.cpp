// The dialog box: its parts, buttons placed in a row, and a message that never runs under the
// buttons however long the preset name in it.

#include "support/EditorTestSupport.h"

#include "ui/editor/presets/PresetDialogs.h"
#include "ui/kit/popups/DialogBox.h"

using namespace editor_testing;

namespace
{
// Puts a 289 x 144 panel inside a dialog the size of the editor's window, the geometry that the
// button and title positions below are worked out from. The look-and-feel is declared before the
// dialog, so it is built first and outlives it.
struct DialogBoxTest : ::testing::Test
{
    DialogBoxTest()
    {
        dialog.setBounds (0, 0, 1094, 660);
        dialog.getContent().setBounds (377, 62, 289, 144);
    }

    /** The lowest row of the message's columns that holds ink, in panel coordinates (the
        buttons taken away); -1 for none. */
    int lowestInkedRow()
    {
        auto& message = dialog.getMessageText();
        std::vector<bool> shown;
        for (int i = 0; i < dialog.getNumButtons(); ++i)
        {
            // The buttons would count as ink, so they are hidden for the paint. Each one's own
            // visibility is remembered and put back, leaving the dialog as the test had it.
            shown.push_back (dialog.getButton (i)->isVisible());
            dialog.getButton (i)->setVisible (false);
        }
        const auto image = paintAt (dialog.getContent());
        for (int i = 0; i < dialog.getNumButtons(); ++i)
            dialog.getButton (i)->setVisible (shown[(size_t) i]);
        // Goes from the bottom row upwards, so the first row with ink is the lowest one.
        for (int y = image.getHeight(); --y >= 0;)
            if (countInkedPixels (image, { message.getX(), y, message.getWidth(), 1 }) > 0)
                return y;
        return -1;
    }

    KitLookAndFeel lookAndFeel;
    DialogBox dialog;
};
} // namespace

TEST_F (DialogBoxTest, ButtonsStandInARowAndRunTheirCallbacks)
{
    int cancelled = 0, confirmed = 0;
    dialog.addButton ("cancel-button", [&] { ++cancelled; });
    // This callback removes the button whose click is still running, so the dialog has to cope
    // with losing its buttons during a callback.
    dialog.addButton ("delete-button", [&] { ++confirmed; dialog.clearButtons(); });
    ASSERT_EQ (dialog.getNumButtons(), 2);
    // The row starts at 18; 18 + 121 = 139, and a gap of 12 puts the second button at 151.
    EXPECT_EQ (dialog.getButton (0)->getBounds(), juce::Rectangle<int> (18, 86, 121, 40));
    EXPECT_EQ (dialog.getButton (1)->getBounds(), juce::Rectangle<int> (151, 86, 121, 40));

    click (*dialog.getButton (0));
    click (*dialog.getButton (1)); // clears the buttons, itself among them
    EXPECT_EQ (cancelled, 1);
    EXPECT_EQ (confirmed, 1);
    EXPECT_EQ (dialog.getNumButtons(), 0);

    // After clearing, the row starts again at the left instead of going on to the right of the
    // removed buttons.
    dialog.addButton ("ok-button", {});
    EXPECT_EQ (dialog.getButton (0)->getX(), 18);
}

TEST_F (DialogBoxTest, TheMessageStaysAboveTheButtonsAndShortensTheName)
{
    const juce::String before ("Are you sure you want to delete \""), after ("\"? This cannot be undone.");
    dialog.addButton ("cancel-button", {});
    EXPECT_LE (dialog.getMessageText().getBottom(), DialogBox::buttonY - DialogBox::messageGap);
    EXPECT_EQ (dialog.getTitleLabel().getBounds(), juce::Rectangle<int> (19, 18, 251, 20));

    dialog.setMessage (before, "Pad", after);
    EXPECT_EQ (dialog.getMessageText().getText(), before + "Pad" + after);

    // One name of 191 characters with spaces to break at, and one of 300 characters with none, so
    // both ways of wrapping are covered.
    for (const auto& name : { juce::String::repeatedString ("Evening Strings ", 12).trimEnd(),
                              juce::String::repeatedString ("X", 300) })
    {
        dialog.setMessage (before, name, after);
        const auto text = dialog.getMessageText().getText();
        EXPECT_TRUE (dialog.messageFits());
        EXPECT_TRUE (text.startsWith (before + name.substring (0, 5)));
        EXPECT_TRUE (text.endsWith (juce::String::fromUTF8 ("\xe2\x80\xa6") + after)) << text;
        // Five letters and the cut mark would satisfy the two checks above; this one asks for more
        // than ten characters between the fixed parts.
        EXPECT_GT (text.length(), before.length() + after.length() + 10); // as much of the name as fits
        const int lowest = lowestInkedRow();
        // The lower bound matters too: the -1 of a blank panel would pass the check against the
        // buttons.
        EXPECT_GT (lowest, DialogBox::messageY);
        EXPECT_LT (lowest, DialogBox::buttonY);
    }
}

TEST_F (DialogBoxTest, NoticesHaveTheirTitleSentenceAndOneOkButton)
{
    PresetDialogs::showNotice (dialog, PresetActions::loadFailedNotice ("Pad"));
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.getTitleLabel().getText(), "Preset Not Loaded");
    EXPECT_EQ (dialog.getMessageText().getText(), PresetActions::loadFailedNotice ("Pad").getText());
    ASSERT_EQ (dialog.getNumButtons(), 1);
    EXPECT_EQ (dialog.getButton (0)->getSpriteName(), "ok-button");
    click (*dialog.getButton (0));
    EXPECT_FALSE (dialog.isVisible());
}
