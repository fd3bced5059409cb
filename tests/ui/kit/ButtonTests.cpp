// Sprite buttons and the parameter buttons: frames per state, margins, clicks as undo steps,
// following the parameter from any thread.

#include "support/KitTestSupport.h"
#include "support/TestHelpers.h"

#include "ui/kit/widgets/ParameterButtons.h"

using namespace kit_testing;

namespace
{
// Bits of a button's state index; 4 stands for disabled and 8 for toggled. Toggled with the mouse
// over is 8 + 1 = 9, toggled and disabled is 12.
constexpr int over = 1, down = 2;

/** The row a state shows, read back from the painted pixels (1x) and from the cell table. */
int paintedRow (SpriteButton& button, bool isOver, bool isDown)
{
    // Down wins over over, as a pressed button normally has the mouse on it too.
    button.setState (isDown ? juce::Button::buttonDown : (isOver ? juce::Button::buttonOver : juce::Button::buttonNormal));
    const auto image = paintAt (button);
    // The sprite starts inside the margin, so the sample is taken one pixel in from the sprite's
    // own corner and not from the component's.
    const auto m = button.getMargin();
    return cellAt (image, m.getLeft() + 1, m.getTop() + 1).row;
}

// Supplies two visible buttons with 20 x 20 frames that are not bound to a parameter; a test that
// needs a binding attaches one itself.
struct ButtonTest : KitTest
{
    ButtonTest()
    {
        for (auto* b : std::initializer_list<SpriteButton*> { &toggle, &radio })
        {
            b->setSprite ("bypass-button");
            b->setVisible (true);
        }
    }

    // As members of the derived fixture the buttons are destroyed before anything that KitTest
    // holds.
    SpriteParamToggleButton toggle;
    SpriteParamRadioButton radio;
};
} // namespace

TEST_F (ButtonTest, AFreshButtonShowsRowsZeroToTwoAndRowZeroWhenDisabled)
{
    SpriteButton button;
    button.setSprite ("sync-bpm"); // 1 x 4, 10 x 10 frames
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (0, 0, 10, 10));

    struct Case { bool enabled, isOver, isDown; int row; };
    // Each case is enabled, over, down and the expected row. Over and down together give the down
    // row, and a disabled button ignores both.
    for (const auto& c : { Case { true, false, false, 0 }, Case { true, true, false, 1 }, Case { true, true, true, 2 },
                           Case { false, true, true, 0 }, Case { false, false, false, 0 } })
    {
        button.setEnabled (c.enabled);
        EXPECT_EQ (paintedRow (button, c.isOver, c.isDown), c.row) << c.enabled << c.isOver << c.isDown;
    }
}

TEST_F (ButtonTest, FrameSettersFillTheirCells)
{
    SpriteButton button;
    button.setSprite ("bypass-button");
    auto rowOf = [&] (int state) { return button.getCell (state).row; };

    // With false, rows 0 to 2 serve the untoggled states and 3 to 5 the toggled ones; true swaps
    // the two halves, for sheets that show the lit button first.
    button.setToggleFrames (false);
    EXPECT_EQ (rowOf (over), 1);
    EXPECT_EQ (rowOf (8 + over), 4);
    EXPECT_EQ (rowOf (8 + over + down), 5);
    EXPECT_EQ (rowOf (4), 0);
    button.setToggleFrames (true);
    EXPECT_EQ (rowOf (over), 4);
    EXPECT_EQ (rowOf (8 + over), 1);
    EXPECT_EQ (rowOf (8 + down), 2);

    // Counts up from row 3: normal 3, over 4, down 5. The toggled states are filled as well, which
    // is why state 8 still gives 3 further down.
    button.setFrames (3, 1);
    EXPECT_EQ (rowOf (0), 3);
    EXPECT_EQ (rowOf (over), 4);
    EXPECT_EQ (rowOf (over + down), 5);

    // Replaces the states that contain bit 4, toggled or not, and leaves the enabled ones alone.
    button.setDisabledFrame (5);
    for (int state : { 4, 5, 6, 7, 12, 13, 14 })
        EXPECT_EQ (rowOf (state), 5) << state;
    EXPECT_EQ (rowOf (8), 3);

    // The first number is the wanted bits and the second the mask. States 8 to 11 match because
    // state & 12 is 8; state 12 gives 12 and keeps the disabled row.
    button.setFrameForStates (8, 8 + 4, { 0, 1 }); // toggled and enabled
    for (int state : { 8, 9, 10, 11 })
        EXPECT_EQ (rowOf (state), 1) << state;
    EXPECT_EQ (rowOf (12), 5);

    // A disabled button is never over or down.
    button.setEnabled (false);
    EXPECT_EQ (button.getStateIndex (true, true), 4);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (button.getStateIndex (true, false), 12);
}

TEST_F (ButtonTest, ToggledRowsAndTheDoubleResolutionSheet)
{
    toggle.setToggleFrames (false);
    toggle.setToggleState (true, juce::dontSendNotification);
    toggle.setState (juce::Button::buttonOver);
    // Toggled and over is state 9, hence row 4. Both samples hit the middle of the frame, (10, 10)
    // at 1x and (20, 20) at 2x, and the last value shows which sheet was used.
    EXPECT_EQ (cellAt (paintAt (toggle, 1.0f), 10, 10), (SpriteCell { 0, 4, 1 }));
    EXPECT_EQ (cellAt (paintAt (toggle, 2.0f), 20, 20), (SpriteCell { 0, 4, 2 }));

    toggle.setFrameForStates (0, 0, { 0, 9 }); // beyond the sheet: the magenta error frame
    EXPECT_EQ (paintAt (toggle).getPixelAt (10, 10), juce::Colour (0xFFFF00FFu));
}

TEST_F (ButtonTest, MarginGrowsTheClickableAreaAroundTheSprite)
{
    juce::Component parent;
    parent.setBounds (0, 0, 200, 200);
    parent.setVisible (true);
    SpriteButton button;
    parent.addAndMakeVisible (button);
    // The position is set before the sprite: setSprite takes over the size and must keep the
    // corner at (100, 100).
    button.setTopLeftPosition (100, 100);
    button.setSprite ("bypass-button");

    button.setMargin8();
    // The sprite stays where it was and the component grows around it: 100 - 8 = 92, and 20 + 2 *
    // 8 = 36.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (92, 92, 36, 36));
    const auto image = paintAt (parent);
    EXPECT_EQ (cellAt (image, 100, 100), (SpriteCell { 0, 0, 1 }));
    EXPECT_EQ (cellAt (image, 119, 119), (SpriteCell { 0, 0, 1 }));
    // The margin paints nothing but still catches the mouse, as the next check shows.
    EXPECT_EQ (image.getPixelAt (95, 95).getAlpha(), 0);
    EXPECT_EQ (parent.getComponentAt (94, 94), &button);

    button.clearMargin();
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (100, 100, 20, 20));
    button.setMargin10x8();
    // 8 at the left and right, 10 at the top and bottom: 100 - 8 = 92, 100 - 10 = 90, and a size
    // of 36 x 40.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (92, 90, 36, 40));

    // In the button's own coordinates this is the sprite without its margin. The right edge is
    // exclusive: x = 28 is 8 + 20 and misses, while y = 29 is still inside.
    button.setHitRectangle ({ 8, 10, 20, 20 });
    EXPECT_TRUE (button.hitTest (8, 10));
    EXPECT_FALSE (button.hitTest (7, 10));
    EXPECT_FALSE (button.hitTest (28, 29));
}

TEST_F (ButtonTest, ToggleClickIsOneUndoStepInsideAGesture)
{
    auto& p = parameter ("paramSwitch");
    // A value that is on but not 1 lets the undo below show that the old value itself comes back,
    // not just the on state.
    p.setValueNotifyingHost (0.7f);
    toggle.attachToParameter (&p, &undo);
    EXPECT_TRUE (toggle.getToggleState());
    host.gestures.clear();

    click (toggle, { 5, 5 });
    EXPECT_FLOAT_EQ (p.getValue(), 0.0f);
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (history().getUndoDescription(), "Button change paramSwitch");
    EXPECT_EQ (host.gestures, juce::StringArray ({ "begin 6", "end 6" }));

    ASSERT_TRUE (history().undo());
    EXPECT_FLOAT_EQ (p.getValue(), 0.7f);
    EXPECT_TRUE (toggle.getToggleState());
    // One undo has emptied the history, so the click made a single step.
    EXPECT_FALSE (history().canUndo());
}

TEST_F (ButtonTest, RadioButtonIsOnForItsValueAndClicksOnlyWhenOff)
{
    auto& p = parameter ("paramRouting"); // "A", "B", "C"
    // The button stands for the third choice. Three choices lie at 0, 0.5 and 1 in normalised
    // form, so index 2 is on at 1.0 and off at 0.5.
    radio.attachToParameter (&p, 2.0f, &undo);

    p.setValueNotifyingHost (1.0f);
    EXPECT_TRUE (radio.getToggleState());
    p.setValueNotifyingHost (0.5f);
    EXPECT_FALSE (radio.getToggleState());

    click (radio, { 5, 5 });
    EXPECT_FLOAT_EQ (p.getValue(), 1.0f);
    EXPECT_TRUE (radio.getToggleState());
    EXPECT_EQ (history().getUndoDescription(), "Button change paramRouting");

    // Wipes what the first click left, so that anything found afterwards comes from the second
    // one.
    history().clearUndoHistory();
    host.gestures.clear();
    click (radio, { 5, 5 }); // already on
    EXPECT_FALSE (history().canUndo());
    EXPECT_TRUE (host.gestures.isEmpty());
}

TEST_F (ButtonTest, ButtonsFollowAutomationFromTheAudioThreadWithoutFeedingItBack)
{
    auto& s = parameter ("paramSwitch");
    auto& r = parameter ("paramRouting");
    toggle.attachToParameter (&s, &undo);
    radio.attachToParameter (&r, 1.0f, &undo);
    // From here on the count holds just the two automated changes; a button that wrote its new
    // state back would raise it above 2.
    host.changes = 0;

    automateFromAudioThread ("paramSwitch", 1.0f);
    automateFromAudioThread ("paramRouting", 0.5f);
    EXPECT_FALSE (toggle.getToggleState()); // posted, not yet run
    // The toggle states change on the message thread, so the queue has to run before they can be
    // seen.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return toggle.getToggleState() && radio.getToggleState(); }));

    EXPECT_EQ (host.changes.load(), 2);
    EXPECT_TRUE (host.gestures.isEmpty());
    EXPECT_FALSE (history().canUndo());
}

TEST_F (ButtonTest, UnboundButtonsIgnoreClicks)
{
    click (toggle, { 5, 5 });
    click (radio, { 5, 5 });
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_FALSE (radio.getToggleState());
    EXPECT_FALSE (history().canUndo());
    EXPECT_EQ (host.changes.load(), 0);
}

TEST_F (ButtonTest, ResetButtonShowsWhileTheFlagIsRaisedAndClearsIt)
{
    auto& flag = parameter ("paramFlag");
    ResetButton reset;
    reset.setSprite ("overload-reset-button");
    reset.setVisible (true);
    reset.setParameter (&flag);
    // The button was made visible above, so it is the binding to a lowered flag that hides it.
    EXPECT_FALSE (reset.isVisible());

    automateFromAudioThread ("paramFlag", 1.0f); // the processor raises it while audio runs
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return reset.isVisible(); }));

    click (reset, { 5, 5 });
    EXPECT_FLOAT_EQ (flag.getValue(), 0.0f);
    // Checked without pumping messages: the click hides the button at once.
    EXPECT_FALSE (reset.isVisible());
    EXPECT_FALSE (history().canUndo());
}

TEST_F (ButtonTest, APostedUpdateForADestroyedButtonDoesNothing)
{
    auto& s = parameter ("paramSwitch");
    {
        SpriteParamToggleButton doomed;
        doomed.attachToParameter (&s, &undo);
        // Leaves an update in the queue while the button goes out of scope at the closing brace.
        automateFromAudioThread ("paramSwitch", 1.0f);
    }
    testing_support::pumpMessages (30); // the posted update must not touch the gone button
    // A second change shows that the parameter no longer calls the destroyed button either.
    automateFromAudioThread ("paramSwitch", 0.0f);
    testing_support::pumpMessages (30);
    SUCCEED();
}
