// The mode browser and the mode label over the full edition's mode managers: rows by
// category, a choice as one undo step, following automation, the label's layout, its
// cross-fade and its timer, its states.

#include "support/EditorTestSupport.h"
#include "support/TestHelpers.h"

#include "plugin/modes/ModeManager.h"
#include "ui/kit/graphics/GraphicsResource.h"
#include "ui/editor/modes/ModeBrowser.h"
#include "ui/editor/modes/ModeLabel.h"

#include <thread>

using namespace editor_testing;
using testing_support::pumpMessages;
using testing_support::pumpUntil;

namespace
{
// Reads the name back from the characters actually laid out, so a shortened name shows up as
// shortened.
juce::String textOf (juce::GlyphArrangement glyphs)
{
    juce::String text;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        text << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    return text;
}

// Stands in for the editor: both browsers lie hidden over the whole window, and a reverb label
// opens the reverb browser. The base class is built first, so its processor and undo objects exist
// when the browsers and label are initialised from them.
struct ModeTest : EditorComponentTest
{
    ModeTest()
    {
        editor.setSize (1094, 660);
        for (auto* b : { &reverbBrowser, &delayBrowser })
        {
            b->setBounds (editor.getLocalBounds());
            editor.addChildComponent (*b);
        }
        reverbBrowser.getContent().setBounds (77, 226, 200, 280);
        delayBrowser.getContent().setBounds (803, 226, 200, 280);
        editor.addAndMakeVisible (label);
        label.setBrowser (&reverbBrowser);
        label.setBounds (82, 193, 190, 25);
        // Lets posted layouts run, so rows and groups have their final places before a test looks
        // at them.
        pumpMessages (20);
    }

    ModeManager& reverbModes() { return processor->getReverbModes(); }
    juce::AudioParameterChoice& reverbMode() { return *reverbModes().getModeParameter(); }

    /** Sets the reverb mode as automation does, from another thread. */
    void automate (int index)
    {
        // The parameter takes a normalised value, so the index is converted first; with five
        // choices, index 2 becomes 0.5. Joining the thread means the value is set on return, but
        // the components may follow only once messages are pumped.
        auto& p = reverbMode();
        std::thread ([&p, index] { p.setValueNotifyingHost (p.convertTo0to1 ((float) index)); }).join();
    }

    // Declared before the browsers and the label, so these children are destroyed before their
    // parent.
    juce::Component editor;
    ModeBrowser reverbBrowser { processor->getReverbModes(), undo };
    ModeBrowser delayBrowser { processor->getDelayModes(), undo };
    ModeLabel label { processor->getReverbModes() };
};
} // namespace

TEST_F (ModeTest, EveryModeIsARowUnderItsCategoryWithTheCurrentOneMarked)
{
    for (const auto& [browserPointer, manager] : { std::pair { &reverbBrowser, &processor->getReverbModes() },
                                                   std::pair { &delayBrowser, &processor->getDelayModes() } })
    {
        auto& browser = *browserPointer;
        const auto& modes = manager->getModes();
        ASSERT_GT (modes.size(), 1);

        // Categories are collected in order of first appearance, and the groups must come in that
        // same order: modes in A, A, B give the groups A, B.
        juce::StringArray categories;
        for (const auto& mode : modes)
            categories.addIfNotAlreadyThere (mode.category);
        ASSERT_EQ (browser.getNumGroups(), categories.size());
        for (int g = 0; g < categories.size(); ++g)
        {
            EXPECT_EQ (browser.getGroup (g)->getName(), categories[g]);
            EXPECT_FALSE (browser.getGroup (g)->isCollapsible());
        }
        for (int i = 0; i < modes.size(); ++i)
        {
            // A row's id is its mode's index in the manager's list, which is also the parameter's
            // index; the selection check below relies on that.
            auto* row = browser.findItem (i);
            ASSERT_NE (row, nullptr);
            EXPECT_EQ (row->getText(), modes[i].name);
            EXPECT_EQ (dynamic_cast<PopUpBrowser::GroupItem*> (row->getParentComponent())->getName(), modes[i].category);
            EXPECT_EQ (row->isSelected(), i == manager->getModeParameter()->getIndex());
            EXPECT_FALSE (row->isDeletable());
        }
        EXPECT_EQ (browser.getTopOffset(), -10);
        EXPECT_EQ (browser.getGroup (0)->getY(), -10);
    }
}

TEST_F (ModeTest, ChoosingAModeIsOneUndoStepAndTheBrowserStaysOpen)
{
    reverbBrowser.setVisible (true);
    const int start = reverbMode().getIndex();
    // Picks a mode other than the current one, since choosing the same mode again would leave
    // nothing to undo.
    const int target = start == 3 ? 4 : 3;
    juce::StringArray gestures;
    struct GestureLog : juce::AudioProcessorParameter::Listener
    {
        juce::StringArray& log;
        explicit GestureLog (juce::StringArray& l) : log (l) {}
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { log.add (starting ? "begin" : "end"); }
    } gestureLog (gestures);
    // The log is a local object while the parameter lives on in the fixture, so it has to be
    // removed again before the test ends.
    reverbMode().addListener (&gestureLog);

    click (*reverbBrowser.findItem (target), { 20.0f, 15.0f });
    reverbMode().removeListener (&gestureLog);

    EXPECT_EQ (reverbMode().getIndex(), target);
    // Exactly one begin and one end: the host sees the choice as a single complete gesture.
    EXPECT_EQ (gestures, juce::StringArray ({ "begin", "end" }));
    EXPECT_EQ (history().getUndoDescription(), "ModeBrowser change Reverb Mode");
    EXPECT_TRUE (reverbBrowser.isVisible());
    EXPECT_TRUE (reverbBrowser.findItem (target)->isSelected());
    EXPECT_FALSE (reverbBrowser.findItem (start)->isSelected());

    ASSERT_TRUE (history().undo());
    EXPECT_EQ (reverbMode().getIndex(), start);
    EXPECT_TRUE (reverbBrowser.findItem (start)->isSelected());
    // With nothing left after one undo, the choice was recorded as a single step.
    EXPECT_FALSE (history().canUndo());

    // The panel starts at (77, 226), so this point falls on the browser's surround, and a click
    // there closes it.
    click (reverbBrowser, { 10.0f, 10.0f }); // outside the list
    EXPECT_FALSE (reverbBrowser.isVisible());
    delayBrowser.setVisible (true);
    EXPECT_TRUE (delayBrowser.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (delayBrowser.isVisible());
}

TEST_F (ModeTest, AutomationMovesTheMarkAndFadesTheLabel)
{
    const int start = reverbMode().getIndex();
    const int target = start == 5 ? 6 : 5;
    automate (target);
    // Waits for the mark itself instead of a fixed time, so the label can still be caught in the
    // middle of its fade.
    ASSERT_TRUE (pumpUntil ([&] { return reverbBrowser.findItem (target)->isSelected(); }));
    EXPECT_FALSE (reverbBrowser.findItem (start)->isSelected());
    EXPECT_EQ (label.getShownIndex(), target);
    EXPECT_TRUE (label.isFading());
}

TEST_F (ModeTest, LabelCentresTheNameWithItsIconEightPixelsToTheLeft)
{
    const auto iconSize = GraphicsResource::getInstance()->getFrameSize ("hamburger-icon");
    const auto text = label.getGlyphs().getBoundingBox (0, -1, true);
    ASSERT_GT (text.getWidth(), 10.0f);
    // The name is centred in the space to the right of the icon and its gap, not in the whole
    // label. With an icon 14 px wide, left would be 22 and the centre 22 + 168 / 2 = 106.
    const float left = (float) iconSize.getWidth() + 8.0f;
    EXPECT_NEAR (text.getCentreX(), left + (190.0f - left) / 2.0f, 0.5f);
    EXPECT_NEAR (text.getCentreY(), 12.5f, 0.5f);
    // The icon must sit on whole pixels, so its frame is drawn without resampling; the pixel
    // comparison in the last test depends on this.
    EXPECT_EQ (label.getIconBounds().getPosition(), label.getIconBounds().getPosition().roundToInt().toFloat());
    EXPECT_FLOAT_EQ (label.getIconBounds().getRight(), text.getX() - 8.0f);
    EXPECT_FLOAT_EQ (label.getIconBounds().getWidth(), (float) iconSize.getWidth());

    // Too narrow for the name: it ends with an ellipsis and stays inside, the icon 8 px before.
    label.setSize (60, 25);
    // The range 0, -1 takes in all glyphs, so the box covers the dots as well as the letters.
    const auto cut = label.getGlyphs().getBoundingBox (0, -1, true);
    EXPECT_LE (cut.getRight(), 60.5f);
    EXPECT_TRUE (textOf (label.getGlyphs()).endsWith ("...")); // the framework's ellipsis
    EXPECT_FLOAT_EQ (label.getIconBounds().getRight(), cut.getX() - 8.0f);
}

TEST_F (ModeTest, LabelFadeEndsOnTimeEvenWhileHidden)
{
    // A fade advanced by painting would never finish here; the timer has to carry it to its end.
    label.setVisible (false); // nothing is painted
    const int start = reverbMode().getIndex();
    // Only neighbouring choices need to differ. From 1 the test goes to 2 and 3; from 2 it goes to
    // 1 and back to 2, which is still a change.
    const int first = start == 1 ? 2 : 1, second = first + 1;

    reverbBrowser.chooseMode (first);
    EXPECT_TRUE (label.isFading());
    EXPECT_TRUE (label.isTicking());
    // Kept as a string because the next change replaces the label's current glyphs.
    const auto firstName = textOf (label.getGlyphs());
    EXPECT_EQ (firstName, reverbModes().getModes()[first].name);

    // A second change within the fade starts from the first new name.
    reverbBrowser.chooseMode (second);
    EXPECT_EQ (label.getShownIndex(), second);
    EXPECT_EQ (textOf (label.getPreviousGlyphs()), firstName);

    // Once the fade is over the timer must stop as well, or a label at rest would go on ticking.
    EXPECT_TRUE (pumpUntil ([&] { return ! label.isTicking(); }, 1000));
    EXPECT_FALSE (label.isFading());
    EXPECT_FLOAT_EQ (label.getFadeProgress(), 1.0f);

    // The same mode again: no fade.
    automate (second);
    // Gives a notification from the other thread time to arrive; without the pump, the check could
    // pass before the label had a chance to react.
    pumpMessages (40);
    EXPECT_FALSE (label.isTicking());
}

TEST_F (ModeTest, LabelStatesAndClicks)
{
    EXPECT_EQ (label.getVisualState(), 0);
    click (label);
    EXPECT_TRUE (reverbBrowser.isVisible());
    EXPECT_EQ (label.getVisualState(), 2); // pressed while its browser is open

    reverbBrowser.setVisible (false);
    EXPECT_EQ (label.getVisualState(), 0);

    // Only the parent is disabled. A component counts as disabled when its parent is, so the label
    // must change state without its own flag being touched.
    editor.setEnabled (false); // the module display's parent switched off
    EXPECT_EQ (label.getVisualState(), 3);
    click (label);
    EXPECT_FALSE (reverbBrowser.isVisible());

    // Disabled: the icon's disabled frame and the name at alpha 0.2.
    const auto image = paintAt (label);
    // Looks for the most opaque pixel to the right of the icon, where only the name is drawn. Full
    // ink at 0.2 is 51 of 255, and one more is allowed for rounding; the check for more than 0
    // rules out a name that was not drawn at all.
    int strongest = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = (int) label.getIconBounds().getRight() + 1; x < image.getWidth(); ++x)
            strongest = juce::jmax (strongest, (int) image.getPixelAt (x, y).getAlpha());
    EXPECT_GT (strongest, 0);
    EXPECT_LE (strongest, juce::roundToInt (0.2f * 255.0f) + 1);
    auto* sheet = GraphicsResource::getInstance()->getSpriteSheet ("hamburger-icon", 0);
    const auto icon = label.getIconBounds().toNearestInt();
    // The 3 is the same number as the label's disabled visual state. The frame is compared pixel
    // for pixel, so the icon must not be dimmed a second time by the name's alpha.
    const auto disabledFrame = sheet->getFrame (0, 3);
    for (int y = 0; y < icon.getHeight(); ++y)
        for (int x = 0; x < icon.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (icon.getX() + x, icon.getY() + y), disabledFrame.getPixelAt (x, y));
}
