// Knobs and sliders: frames for values and states, drags as one undo step inside one gesture,
// double-click to the default, fine drags and steps, the wheel, following automation, the
// handle slider's track and bar, the pop-up value editor.

#include "support/AllocationCounter.h"
#include "support/KitTestSupport.h"
#include "support/TestHelpers.h"

#include "ui/kit/widgets/DraggableParamValue.h"
#include "ui/kit/widgets/ParameterButtons.h"

#include "ui/kit/widgets/SpriteHandleSlider.h"
#include "ui/kit/widgets/SpriteSlider.h"
#include "ui/kit/widgets/ValueEditor.h"

#include <thread>

using namespace kit_testing;

namespace
{
// A cell of a sprite sheet, column first. The equality and stream operators below let EXPECT_EQ
// compare frames and print them when they differ.
struct Frame
{
    int column, row;
};

Frame frameOf (SpriteComponentBase& sprite)
{
    return { sprite.getCurrentColumn(), sprite.getCurrentRow() };
}

bool operator== (Frame a, Frame b) { return a.column == b.column && a.row == b.row; }
std::ostream& operator<< (std::ostream& out, Frame f) { return out << "(" << f.column << ", " << f.row << ")"; }

// Holds an unbound knob whose sheet has 128 frames, 32 to a row. Each test binds it as needed. As
// a member of the derived fixture, the knob is destroyed before the members of KitTest.
struct SliderTest : KitTest
{
    SliderTest()
    {
        knob.setSprite ("big-knob"); // 32 x 4, 4 x 4 frames
        knob.setVisible (true);
    }

    void enter (juce::Component& c) { c.mouseEnter (mouseEvent (c, { 1, 1 })); }
    void exit (juce::Component& c) { c.mouseExit (mouseEvent (c, { 1, 1 })); }

    SpriteKnob knob;
};
} // namespace

TEST_F (SliderTest, KnobFramesAtTheEndsAndTheMiddle)
{
    struct Case
    {
        const char* what;
        double value;
        bool reverse;
        int stripsPerState;
        Frame frame;
    };
    // The frame is the position times the last frame's index, plus a tiny amount that pushes
    // halves upwards, then rounded. With one strip, 0.5 x 31 gives 16. With two strips the range
    // has 64 frames, so 0.5 x 63 gives 32, which wraps to column 0 of row 1. Reversing counts from
    // the other end.
    const Case cases[] = {
        { "start", 0.0, false, 1, { 0, 0 } },
        { "end", 1.0, false, 1, { 31, 0 } },
        { "middle rounds up (15.5001)", 0.5, false, 1, { 16, 0 } },
        { "reversed start", 0.0, true, 1, { 31, 0 } },
        { "reversed end", 1.0, true, 1, { 0, 0 } },
        { "two strips, end", 1.0, false, 2, { 31, 1 } },
        { "two strips, middle (31.5001)", 0.5, false, 2, { 0, 1 } },
        { "four strips, 0.25 (31.7501)", 0.25, false, 4, { 0, 1 } },
    };
    for (const auto& c : cases)
    {
        knob.setReverse (c.reverse);
        knob.setStripsPerState (c.stripsPerState);
        knob.setValue (c.value, juce::dontSendNotification);
        // A juce::Slider reports no value change when set with dontSendNotification, so the frame
        // is brought up to date by hand.
        knob.updateFrame();
        EXPECT_EQ (frameOf (knob), c.frame) << c.what;
    }

    // The loop leaves four strips behind. Back on one strip, the painted cell must agree with the
    // computed frame at both scales.
    knob.setValue (0.5, juce::dontSendNotification);
    knob.setStripsPerState (1);
    knob.setReverse (false);
    EXPECT_EQ (cellAt (paintAt (knob, 1.0f), 2, 2), (SpriteCell { 16, 0, 1 }));
    EXPECT_EQ (cellAt (paintAt (knob, 2.0f), 4, 4), (SpriteCell { 16, 0, 2 }));
}

TEST_F (SliderTest, StateStripsForHoverPressAndDisabled)
{
    SpriteKnob tweak;
    tweak.setSprite ("tweak-knob"); // 32 x 8: rows 0-3 one 128-frame range, rows 4-7 disabled
    tweak.setVisible (true);
    tweak.setStripsPerState (4);
    tweak.setValue (1.0, juce::dontSendNotification);
    tweak.updateFrame();
    // The last of 128 frames: 127 = 3 x 32 + 31, so row 3, column 31.
    EXPECT_EQ (frameOf (tweak), (Frame { 31, 3 }));

    // Without a disabled strip, a disabled knob still shows its hover strip.
    tweak.setOverStrip (1);
    tweak.setValue (0.0, juce::dontSendNotification);
    tweak.setEnabled (false);
    enter (tweak);
    EXPECT_EQ (frameOf (tweak), (Frame { 0, 4 }));
    tweak.setDisabledStrip (1);
    EXPECT_EQ (frameOf (tweak), (Frame { 0, 4 }));
    // Hover and disabled both pointed at strip 1 until now. Moving the hover strip away shows
    // which of them a disabled knob under the mouse uses.
    tweak.setOverStrip (0);
    EXPECT_EQ (frameOf (tweak), (Frame { 0, 4 })); // the disabled strip, not the over strip
    // Enabled again with the mouse still over it, so it shows the hover strip, which is now strip
    // 0.
    tweak.setEnabled (true);
    EXPECT_EQ (frameOf (tweak), (Frame { 0, 0 }));
    exit (tweak);

    // A vertical sheet counts frames down its columns; a strip is a column.
    SpriteSlider footer;
    footer.setSprite ("footer-knob"); // 2 x 128
    footer.setVisible (true);
    footer.setOverStrip (1);
    footer.setValue (0.5, juce::dontSendNotification);
    footer.updateFrame();
    EXPECT_EQ (frameOf (footer), (Frame { 0, 64 }));
    enter (footer);
    EXPECT_EQ (frameOf (footer), (Frame { 1, 64 }));
    // Differs from the hover strip, so the press is seen to win over the hover. After the release
    // the mouse is still over the slider and the hover strip returns.
    footer.setDownStrip (0);
    footer.mouseDown (mouseEvent (footer, { 1, 1 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (frameOf (footer), (Frame { 0, 64 }));
    footer.mouseUp (mouseEvent (footer, { 1, 1 }));
    EXPECT_EQ (frameOf (footer), (Frame { 1, 64 }));
}

TEST_F (SliderTest, ADragIsOneUndoStepInsideOneGesture)
{
    auto& p = parameter ("paramLevel");
    p.setValueNotifyingHost (0.2f);
    knob.attachToParameter (&p, &undo);
    host.gestures.clear();

    // 450 pixels make the full range: right and up both increase.
    drag (knob, { { 0, 0 }, { 30, 0 }, { 60, -20 }, { 200, -25 }, { 180, -45 } });
    // Only the distance from the first to the last point counts: 180 px right plus 45 px up is 225
    // of 450, half the range, on top of 0.2.
    EXPECT_NEAR (p.getValue(), 0.7f, 1e-5f);
    EXPECT_EQ (frameOf (knob), (Frame { 22, 0 })); // 0.7 x 31 = 21.7
    EXPECT_EQ (host.gestures, juce::StringArray ({ "begin 0", "end 0" }));
    EXPECT_EQ (history().getUndoDescription(), "Slider change paramLevel");
    // The moves of the drag merge into a single action, so one undo goes all the way back to 0.2.
    EXPECT_EQ (history().getNumActionsInCurrentTransaction(), 1);

    ASSERT_TRUE (history().undo());
    EXPECT_NEAR (p.getValue(), 0.2f, 1e-6f);
    EXPECT_NEAR (knob.getValue(), 0.2, 1e-6);
    // The drag was the only step: neither setting the start value nor attaching the knob left one
    // in the history.
    EXPECT_FALSE (history().canUndo());
}

TEST_F (SliderTest, DoubleClickAndAltClickReturnToTheDefault)
{
    auto& p = parameter ("paramSteps"); // default 5 of 0..10
    knob.attachToParameter (&p, &undo);

    for (bool altClick : { false, true })
    {
        p.setValueNotifyingHost (0.9f);
        // Cleared after the start value is set, so that only the reset is counted below.
        history().clearUndoHistory();
        host.gestures.clear();
        if (altClick)
        {
            click (knob, { 2, 2 }, juce::ModifierKeys::altModifier);
        }
        else
        {
            // A double click is a complete first click followed by a press, the double-click call
            // and a release with a click count of 2. The first click must not add an undo step of
            // its own.
            click (knob, { 2, 2 });
            const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
            knob.mouseDown (mouseEvent (knob, { 2, 2 }, mods, 2));
            knob.mouseDoubleClick (mouseEvent (knob, { 2, 2 }, mods, 2));
            knob.mouseUp (mouseEvent (knob, { 2, 2 }, {}, 2));
        }
        EXPECT_FLOAT_EQ (p.getValue(), 0.5f) << altClick;
        EXPECT_EQ (history().getNumActionsInCurrentTransaction(), 1) << altClick;
        EXPECT_EQ (host.gestures.size() % 2, 0);
        // Any number of gestures will do as long as each "begin 1" is directly followed by its
        // "end 1": removing those pairs and the commas leaves nothing. Nested gestures would leave
        // "begin 1end 1".
        EXPECT_EQ (host.gestures.joinIntoString (",").replace ("begin 1,end 1", "").removeCharacters (","), "") << altClick;
        ASSERT_TRUE (history().undo());
        EXPECT_FLOAT_EQ (p.getValue(), 0.9f);
    }
}

TEST_F (SliderTest, FineDragsAndDragSteps)
{
    auto& p = parameter ("paramSteps"); // 0..10
    p.setValueNotifyingHost (0.0f);
    knob.attachToParameter (&p, &undo);

    drag (knob, { { 0, 0 }, { 90, 0 } }, juce::ModifierKeys::shiftModifier); // a tenth of 90 / 450
    EXPECT_NEAR (p.getValue(), 0.02f, 1e-5f);

    // Shift pressed mid-drag slows the rest of the drag without a jump.
    p.setValueNotifyingHost (0.0f);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    knob.mouseDown (mouseEvent (knob, { 0, 0 }, left));
    knob.mouseDrag (mouseEvent (knob, { 45, 0 }, left));
    knob.mouseDrag (mouseEvent (knob, { 135, 0 }, left.withFlags (juce::ModifierKeys::shiftModifier)));
    knob.mouseUp (mouseEvent (knob, { 135, 0 }, {}));
    // 45 px at full speed give 0.1 and the next 90 px at a tenth give 0.02. Slowing the whole
    // distance instead would make the knob jump back to 0.03.
    EXPECT_NEAR (p.getValue(), 0.12f, 1e-5f);

    // Steps are in the parameter's own units, 0 to 10, not in its normalised range.
    knob.setDragStep (1.0f);
    knob.setFineDragStep (0.25f);
    p.setValueNotifyingHost (0.0f);
    juce::Array<float> seen;
    struct Watch : juce::AudioProcessorParameter::Listener
    {
        juce::Array<float>& values;
        explicit Watch (juce::Array<float>& v) : values (v) {}
        // Listeners receive the normalised value; times 10 it is in the units of the steps.
        void parameterValueChanged (int, float v) override { values.add (v * 10.0f); }
        void parameterGestureChanged (int, bool) override {}
    } watch (seen);
    p.addListener (&watch);
    // Every value on the way must be whole, not just the last: the moves stand for 0.38, 1.36,
    // 2.22 and 3.56, which snap to 0, 1, 2 and 4.
    drag (knob, { { 0, 0 }, { 17, 0 }, { 61, 0 }, { 100, 0 }, { 160, 0 } });
    for (auto v : seen)
        EXPECT_NEAR (v, std::round (v), 1e-4f);
    EXPECT_NEAR (p.getValue() * 10.0f, 4.0f, 1e-4f); // 160 / 450 x 10 = 3.6 -> 4

    seen.clear();
    p.setValueNotifyingHost (0.0f);
    seen.clear();
    drag (knob, { { 0, 0 }, { 300, 0 } }, juce::ModifierKeys::shiftModifier); // 0.667 -> 0.75
    EXPECT_NEAR (p.getValue() * 10.0f, 0.75f, 1e-4f);
    // The parameter outlives this local listener and would otherwise keep a dangling pointer to
    // it.
    p.removeListener (&watch);
}

TEST_F (SliderTest, EachWheelStepIsOneUndoStepInsideAGesture)
{
    auto& p = parameter ("paramLevel");
    p.setValueNotifyingHost (0.5f);
    knob.attachToParameter (&p, &undo);
    host.gestures.clear();

    // The braces zero the fields that are not set here, such as deltaX and the reversed and
    // inertial flags.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.1f;
    knob.mouseWheelMove (mouseEvent (knob, { 2, 2 }), wheel);
    knob.mouseWheelMove (mouseEvent (knob, { 2, 2 }), wheel);
    EXPECT_NEAR (p.getValue(), 0.53f, 1e-5f); // 0.15 of the range per unit
    EXPECT_EQ (host.gestures, juce::StringArray ({ "begin 0", "end 0", "begin 0", "end 0" }));
    // Takes back the second wheel step only: each step is worth 0.1 x 0.15 = 0.015, so 0.53
    // becomes 0.515.
    ASSERT_TRUE (history().undo());
    EXPECT_NEAR (p.getValue(), 0.515f, 1e-5f);
}

TEST_F (SliderTest, FollowsAutomationFromTheAudioThreadWithoutWritingBack)
{
    auto& p = parameter ("paramLevel");
    knob.attachToParameter (&p, &undo);
    host.changes = 0;

    automateFromAudioThread ("paramLevel", 1.0f);
    // The write came from another thread and reaches the knob through the message loop, so the
    // test has to pump for it.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return knob.getValue() == 1.0; }));
    EXPECT_EQ (frameOf (knob), (Frame { 31, 0 }));
    // The one change is the automation itself. A knob that wrote the value back would make it two.
    EXPECT_EQ (host.changes.load(), 1);
    EXPECT_TRUE (host.gestures.isEmpty());
    EXPECT_FALSE (history().canUndo());

    // An undo, too, moves the knob without a new step.
    knob.attachToParameter (&p, &undo);
    drag (knob, { { 0, 0 }, { -450, 0 } });
    history().undo();
    EXPECT_EQ (knob.getValue(), 1.0);
    EXPECT_FALSE (history().canUndo());
    // A new step would have discarded the redo, so this also shows that following the undo
    // recorded nothing.
    EXPECT_TRUE (history().canRedo());
}

TEST_F (SliderTest, FollowingAutomationAllocatesNothingOnTheAudioThread)
{
    SpriteParamToggleButton toggle;
    SpriteParamRadioButton radio;
    DraggableParamValue value;
    EditableParamValue field;
    knob.attachToParameter (&parameter ("paramLevel"), &undo);
    toggle.attachToParameter (&parameter ("paramSwitch"), &undo);
    radio.attachToParameter (&parameter ("paramRouting"), 1.0f, &undo);
    value.attachToParameter (&parameter ("paramGain"), &undo);
    field.setParameter (&parameter ("paramTime"), &undo);
    juce::Array<juce::RangedAudioParameter*> automated;
    for (const auto* id : { "paramLevel", "paramSwitch", "paramRouting", "paramGain", "paramTime" })
        automated.add (&parameter (id));

    std::size_t allocations = 0;
    for (int burst = 0; burst < 3; ++burst)
    {
        std::thread audio ([&] {
            // Created inside the thread, so the cost of starting the thread is not counted.
            const testing_support::ScopedAllocationCounter counter;
            for (int block = 0; block < 50; ++block)
                for (auto* p : automated)
                    p->setValueNotifyingHost ((float) ((block + burst) % 3) / 2.0f);
            if (burst > 0) // the first burst sizes the message queue
                allocations += counter.count();
        });
        // Joining first makes the count written by the thread readable here without an atomic.
        // Pumping then lets the widgets catch up before the next burst.
        audio.join();
        testing_support::pumpMessages (20);
    }
    EXPECT_EQ (allocations, 0u);
    // Shows that the updates did arrive: a widget that ignored its parameter would allocate
    // nothing either.
    EXPECT_EQ (knob.getValue(), parameter ("paramLevel").getValue());
    EXPECT_EQ (field.getText(), parameter ("paramTime").getCurrentValueAsText() + "ms");
}

TEST_F (SliderTest, UnboundAndRebound)
{
    drag (knob, { { 0, 0 }, { 225, 0 } }); // moves freely, touches nothing
    EXPECT_NEAR (knob.getValue(), 0.5, 1e-9);
    EXPECT_EQ (host.changes.load(), 0);

    auto& a = parameter ("paramLevel");
    auto& b = parameter ("paramMix");
    knob.attachToParameter (&a, &undo);
    EXPECT_EQ (knob.getControlParameter(), &a);
    knob.attachToParameter (&b, &undo);
    // Binding takes over the new parameter's current value at once, without waiting for a change.
    EXPECT_EQ (knob.getValue(), 1.0);
    host.changes = 0;
    a.setValueNotifyingHost (0.1f); // the old parameter no longer moves it
    EXPECT_EQ (knob.getValue(), 1.0);

    // Without an undo reference the change is made directly, still inside a gesture.
    knob.attachToParameter (&b, nullptr);
    host.gestures.clear();
    drag (knob, { { 0, 0 }, { -225, 0 } });
    EXPECT_NEAR (b.getValue(), 0.5f, 1e-5f);
    EXPECT_EQ (host.gestures, juce::StringArray ({ "begin 5", "end 5" }));
    EXPECT_FALSE (history().canUndo());
}

TEST_F (SliderTest, HandleSliderTrackBarAndHits)
{
    juce::Component parent;
    parent.setSize (400, 100);
    SpriteHandleHorizontalSlider handle;
    parent.addAndMakeVisible (handle);
    handle.setTopLeftPosition (0, 40);
    handle.setSprite ("filter-slider-handle"); // 20 x 10
    // The track is given in the parent's coordinates and holds the handle's left edge. The
    // component is one handle longer than the 200 px of travel, hence 220, and keeps the y set
    // before.
    handle.setTrack (100, 300);
    EXPECT_EQ (handle.getBounds(), juce::Rectangle<int> (100, 40, 220, 10));
    EXPECT_EQ (handle.getThumbRadius(), 20);

    auto& p = parameter ("paramLevel");
    p.setValueNotifyingHost (0.0f);
    handle.attachToParameter (&p, &undo);
    EXPECT_EQ (handle.getHandleRectangle(), juce::Rectangle<float> (0, 0, 20, 10));
    // Only the handle reacts to the mouse: it covers x 0 to 20, the right edge excluded.
    EXPECT_TRUE (handle.hitTest (19, 5));
    EXPECT_FALSE (handle.hitTest (20, 5));

    drag (handle, { { 10, 5 }, { 110, 5 } }); // half the track: half the range
    EXPECT_NEAR (p.getValue(), 0.5f, 1e-5f);
    // 200 px from the middle would lead to 1.5 times the range; the value stops at 1.
    drag (handle, { { 110, 5 }, { 310, 5 } });
    EXPECT_FLOAT_EQ (p.getValue(), 1.0f);
    EXPECT_EQ (history().getNumActionsInCurrentTransaction(), 1);

    // The value bar runs from its origin to the handle's centre, in the fill colour.
    handle.setColour (QueltLookAndFeel::sliderFillColourId, juce::Colours::white);
    // Also in the parent's coordinates: with the handle component at (100, 40), the bar starts at
    // (10, 4) inside it. Its origin at 0.5 lies at 10 + 100 = 110, so at value 0.25 the filled
    // part runs from 60 to 110, and x 115 stays empty.
    handle.setValueBar ({ 110, 44, 200, 2 });
    handle.setBarOrigin (0.5f);
    p.setValueNotifyingHost (0.25f); // handle at x 50, centre 60
    EXPECT_EQ (handle.getFilledBar(), juce::Rectangle<float> (60, 4, 50, 2));
    const auto image = paintAt (handle);
    EXPECT_EQ (image.getPixelAt (80, 4), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (115, 4).getAlpha(), 0);
    EXPECT_EQ (cellAt (image, 55, 5), (SpriteCell { 0, 0, 1 }));
    handle.setEnabled (false);
    EXPECT_TRUE (handle.getFilledBar().isEmpty());
}

TEST_F (SliderTest, VerticalHandleRunsUpwardsAsItsDragDoes)
{
    SpriteHandleSlider handle; // linear vertical
    handle.setSprite ("filter-slider-handle");
    handle.setTrack (0, 100);
    handle.setVisible (true);
    EXPECT_EQ (handle.getBounds(), juce::Rectangle<int> (0, 0, 20, 110));
    EXPECT_EQ (handle.getThumbRadius(), 10);

    auto& p = parameter ("paramLevel");
    p.setValueNotifyingHost (0.0f);
    handle.attachToParameter (&p, &undo);
    // Zero is at the bottom, so y falls as the value rises: 75 px up of 100 give 0.75 and leave
    // the handle at y 25.
    EXPECT_EQ (handle.getHandleRectangle().getY(), 100.0f);
    drag (handle, { { 5, 105 }, { 5, 30 } });
    EXPECT_NEAR (p.getValue(), 0.75f, 1e-5f);
    EXPECT_EQ (handle.getHandleRectangle().getY(), 25.0f);
}

TEST_F (SliderTest, ValueEditorShowsOnTouchAndHidesAfterRelease)
{
    juce::Component parent;
    parent.setSize (300, 200);
    // The knob needs its parent first, because the editor is added next to it and not inside it.
    parent.addAndMakeVisible (knob);
    auto& p = parameter ("paramTime");
    knob.attachToParameter (&p, &undo);

    knob.createValueEditor (40, 60, "value-editor-large");
    auto* editor = knob.getValueEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getParentComponent(), &parent);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (40, 60, 60, 30));
    EXPECT_EQ (editor->getControlParameter(), &p);
    EXPECT_EQ (editor->getTextField().getText(), "250ms");
    EXPECT_FALSE (editor->isVisible());

    knob.mouseDown (mouseEvent (knob, { 1, 1 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (editor->isVisible());
    // The countdown to hiding starts on release, so the editor cannot vanish while the knob is
    // held.
    EXPECT_FALSE (editor->isTimerRunning());
    knob.mouseUp (mouseEvent (knob, { 1, 1 }));
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 1500);
    // Called by hand instead of waiting out the 1500 ms.
    editor->timerCallback(); // the delay has passed with the focus elsewhere
    EXPECT_FALSE (editor->isVisible());

    juce::Component other;
    // Moving the knob to another parent takes its editor along.
    other.addAndMakeVisible (knob);
    EXPECT_EQ (editor->getParentComponent(), &other);
    // A SafePointer becomes null when its component is deleted; the plain `editor` pointer would
    // dangle after the next call.
    juce::Component::SafePointer<ValueEditor> first (editor);
    knob.createValueEditor (0, 0, "value-editor");
    EXPECT_EQ (first.getComponent(), nullptr); // replaced and deleted
    // The knob and the new editor; the old one is gone.
    EXPECT_EQ (other.getNumChildComponents(), 2);
}
