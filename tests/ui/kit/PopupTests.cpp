// Tooltips (hover, enablement, disabled targets, composite targets, fade times) and the pop-up
// modal (outside clicks, Escape, its body).

#include "support/KitTestSupport.h"
#include "support/TestHelpers.h"

#include "ui/kit/popups/PopUpModal.h"
#include "ui/kit/popups/Tooltip.h"

using namespace kit_testing;

namespace
{
// Sets up an editor with a plain target, a composite target whose child `inner` is not registered
// itself, and a tooltip that starts hidden. Hovering is played by calling the tooltip's mouse
// listener directly, so no real mouse or window is involved.
struct TooltipTest : KitTest
{
    TooltipTest()
    {
        editor.setSize (300, 200);
        editor.addAndMakeVisible (knob);
        knob.setBounds (10, 10, 40, 40);
        editor.addAndMakeVisible (composite);
        composite.setBounds (100, 10, 80, 40);
        composite.addAndMakeVisible (inner);
        inner.setBounds (5, 5, 20, 20);
        editor.addChildComponent (tooltip);
        tooltip.setImage ("tooltip-bypass");
        tooltip.setTopLeftPosition (50, 100);
        tooltip.addTarget (&knob);
        tooltip.addTarget (&composite);
        // A null target is ignored: the count stays at 2.
        tooltip.addTarget (nullptr);
    }

    void enter (juce::Component& c) { tooltip.getMouseListener().mouseEnter (mouseEvent (c, { 1, 1 })); }
    void leave (juce::Component& c) { tooltip.getMouseListener().mouseExit (mouseEvent (c, { 1, 1 })); }
    bool fullyShown() { return tooltip.isVisible() && tooltip.getAlpha() == 1.0f; }

    juce::Component editor, knob, composite, inner;
    // Declared last and so destroyed first, while the targets it listens to still exist.
    Tooltip tooltip;
};
} // namespace

TEST_F (TooltipTest, HoveringATargetShowsTheTooltipPicture)
{
    EXPECT_EQ (tooltip.getNumTargets(), 2);
    enter (knob);
    EXPECT_TRUE (tooltip.isVisible());
    // The fade takes time and runs on the message loop, so the test has to pump messages until it
    // has finished.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return fullyShown(); }));
    EXPECT_EQ (cellAt (paintAt (tooltip), 20, 10), (SpriteCell { 0, 0, 1 }));
    // The same point of the picture as above: (20, 10) at scale 1 is (40, 20) at scale 2, where
    // the cell must come from the 2x sheet.
    EXPECT_EQ (cellAt (paintAt (tooltip, 2.0f), 40, 20), (SpriteCell { 0, 0, 2 }));

    leave (knob);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return tooltip.getAlpha() == 0.0f; }));
    EXPECT_TRUE (tooltip.isVisible()); // faded out, still visible at alpha 0

    enter (inner); // a child of a composite target
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return fullyShown(); }));
}

TEST_F (TooltipTest, FadesTurnAroundInProportion)
{
    // A full fade takes 200 ms and a partial one only its share of the way left: from 0.25 up to 1
    // is 0.75 x 200 = 150 ms, from 0.5 down to 0 is 100 ms. At the goal already, it takes 0.
    EXPECT_EQ (Tooltip::fadeMilliseconds (0.0f, true), 200);
    EXPECT_EQ (Tooltip::fadeMilliseconds (0.5f, false), 100);
    EXPECT_EQ (Tooltip::fadeMilliseconds (1.0f, false), 200);
    EXPECT_EQ (Tooltip::fadeMilliseconds (0.25f, true), 150);
    EXPECT_EQ (Tooltip::fadeMilliseconds (0.0f, false), 0);
}

TEST_F (TooltipTest, SwitchedOffTooltipsAndDisabledTargetsShowNothing)
{
    tooltip.setEnabled (false);
    enter (knob);
    // Nothing is expected to happen, so there is no condition to wait for; 50 ms give a fade
    // started by mistake the time to show.
    testing_support::pumpMessages (50);
    EXPECT_FALSE (tooltip.isVisible());

    tooltip.setEnabled (true); // switched on while the mouse rests on the knob
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return fullyShown(); }));
    leave (knob);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return tooltip.getAlpha() == 0.0f; }));

    knob.setEnabled (false);
    enter (knob);
    testing_support::pumpMessages (50);
    // Checks the alpha and not isVisible(), because the tooltip stays visible at alpha 0 after the
    // fade-out above.
    EXPECT_EQ (tooltip.getAlpha(), 0.0f);
    leave (knob);
    tooltip.setShowOverDisabledTargets (true);
    enter (knob);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return fullyShown(); }));
}

// The tooltip does not own its targets. One that is deleted while still registered must not upset
// a later switch off and on, and with no target hovered the tooltip stays hidden.
TEST_F (TooltipTest, TargetsMayGoFirst)
{
    auto target = std::make_unique<juce::Component>();
    tooltip.addTarget (target.get());
    target.reset();
    tooltip.setEnabled (false);
    tooltip.setEnabled (true);
    EXPECT_FALSE (tooltip.isVisible());
}

TEST_F (KitTest, ModalClosesOnOutsideClickAndEscapeButNotForClicksInside)
{
    PopUpModal modal;
    modal.setVisible (true);
    modal.setSize (300, 200);
    modal.getContent().setBounds (50, 40, 200, 120);
    juce::TextButton inside;
    modal.getContent().addAndMakeVisible (inside);
    inside.setBounds (10, 10, 60, 20);
    int closed = 0;

    // A click lands on whatever component is under it.
    auto clickAt = [&] (int x, int y) {
        // getComponentAt() finds the deepest visible component at the point, which is why the
        // modal is made visible first. The ASSERT leaves only this lambda, not the test.
        auto* target = modal.getComponentAt (x, y);
        ASSERT_NE (target, nullptr);
        const auto local = target->getLocalPoint (&modal, juce::Point<float> ((float) x, (float) y));
        click (*target, local);
    };
    clickAt (10, 10); // no callback: nothing
    modal.onBackgroundClick = [&] { ++closed; };
    clickAt (10, 10);
    EXPECT_EQ (closed, 1);
    // The button covers x 60 to 120 and y 50 to 70 of the modal: the content's (50, 40) plus its
    // own (10, 10).
    clickAt (65, 55); // the button inside
    clickAt (200, 150); // the panel itself
    EXPECT_EQ (closed, 1);

    // Without an onEscapeKey callback, Escape falls back on onBackgroundClick. Other keys return
    // false, so they remain free for other handlers.
    EXPECT_TRUE (modal.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (closed, 2);
    EXPECT_FALSE (modal.keyPressed (juce::KeyPress ('a')));
    int escaped = 0;
    // Once set, this callback replaces the fallback instead of adding to it: `closed` stays at 2.
    modal.onEscapeKey = [&] { ++escaped; };
    modal.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (escaped, 1);
    EXPECT_EQ (closed, 2);
}

TEST (PopUpModal, DrawsABlackBodyWithOutlineAndShadow)
{
    PopUpModal modal;
    modal.setSize (200, 150);
    // The body covers x 20 to 120 and y 20 to 100. That puts (70, 60) at its centre, (123, 103) 3
    // px past its lower right corner, where the shadow falls, and (5, 5) on the side the shadow is
    // moved away from.
    modal.getContent().setBounds (20, 20, 100, 80);
    EXPECT_EQ (modal.getShadow().colour, juce::Colour (0x59000000u));
    EXPECT_EQ (modal.getShadow().radius, 8);
    EXPECT_EQ (modal.getShadow().offset, juce::Point<int> (7, 5));

    const auto image = paintAt (modal);
    EXPECT_EQ (image.getPixelAt (70, 60), juce::Colour (0xFF000000u));
    const auto edge = image.getPixelAt (70, 20); // the outline's row (x + 0.5 inset)
    EXPECT_GT (edge.getRed(), 0x10);
    const auto shadow = image.getPixelAt (123, 103); // beyond the body, towards the offset
    EXPECT_GT (shadow.getAlpha(), 0);
    EXPECT_EQ (shadow.getRed(), 0);
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);
}
