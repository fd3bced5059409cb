// The pop-up browser on its own: group heights, the collapse arrow, posted layouts, scrolling,
// group states, row clicks and delete buttons, and what rows draw.

#include "support/EditorTestSupport.h"
#include "support/TestHelpers.h"

#include "ui/kit/popups/PopUpBrowser.h"

using namespace editor_testing;
using testing_support::pumpMessages;

namespace
{
struct PopUpBrowserTest : ::testing::Test
{
    PopUpBrowserTest()
    {
        browser.setBounds (0, 0, 1094, 660);
        browser.getContent().setBounds (377, 62, 289, 417);
    }

    /** A group with `rows` rows whose ids start at `firstId`. */
    PopUpBrowser::GroupItem& fill (const juce::String& name, int firstId, int rows, bool deletable = false)
    {
        auto& group = browser.getOrCreateGroup (name);
        for (int i = 0; i < rows; ++i)
            group.addItem (std::make_unique<PopUpBrowser::Item> (firstId + i, name + " " + juce::String (i + 1), deletable));
        return group;
    }

    /** The collapse button's sheet row in its resting state. */
    static int arrowRow (PopUpBrowser::GroupItem& group)
    {
        auto& button = group.getCollapseButton();
        return button.getCell (button.getStateIndex (false, false)).row;
    }

    KitLookAndFeel lookAndFeel;
    PopUpBrowser browser { true };
};
} // namespace

TEST_F (PopUpBrowserTest, GroupHeightFollowsCollapseAndTheArrowShowsWhichWay)
{
    auto& group = fill ("Pads", 1, 3);
    EXPECT_EQ (group.getHeight(), 140);
    EXPECT_TRUE (group.isExpanded());
    EXPECT_EQ (arrowRow (group), 3); // expanded: the downward arrow of rows 3-5

    click (group.getCollapseButton(), { 3.0f, 3.0f });
    EXPECT_FALSE (group.isExpanded());
    EXPECT_EQ (group.getHeight(), 50);
    EXPECT_EQ (arrowRow (group), 0); // collapsed: the arrow pointing right
    EXPECT_FALSE (group.getItem (0)->isVisible());

    group.setExpanded (true);
    EXPECT_EQ (group.getHeight(), 140);
    EXPECT_TRUE (group.getItem (2)->isVisible());

    auto& empty = browser.getOrCreateGroup ("Empty");
    empty.setExpanded (false);
    empty.setExpanded (true);
    EXPECT_EQ (empty.getHeight(), 50);

    // The whole header band takes the clicks; the rows lie in front of it.
    pumpMessages (20);
    const auto band = group.getCollapseButton().getBounds();
    EXPECT_EQ (band.getX(), 0);
    EXPECT_EQ (band.getRight(), group.getWidth());
    EXPECT_EQ (band.getY(), 12);
    EXPECT_EQ (band.getBottom(), group.getHeight() - 12);
    EXPECT_EQ (group.getComponentAt (100, 60), group.getItem (0));
}

TEST_F (PopUpBrowserTest, ChangesPostOneLayoutThatStacksTheGroups)
{
    auto& a = fill ("A", 1, 2);
    auto& b = fill ("B", 10, 1);
    EXPECT_TRUE (browser.isLayoutPending());
    EXPECT_EQ (b.getY(), 0); // nothing laid out synchronously

    pumpMessages (20);
    EXPECT_FALSE (browser.isLayoutPending());
    EXPECT_EQ (browser.getViewport().getBounds(), juce::Rectangle<int> (0, 5, 289, 407));
    EXPECT_EQ (browser.getList().getWidth(), 289 - 12);
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (12, 0, 289 - 24, 110));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (12, 110, 289 - 24, 80));
    EXPECT_EQ (browser.getList().getHeight(), 190);
    EXPECT_EQ (a.getItem (1)->getBounds(), juce::Rectangle<int> (0, 80, 289 - 24, 30));

    a.setExpanded (false);
    EXPECT_TRUE (browser.isLayoutPending());
    pumpMessages (20);
    EXPECT_EQ (b.getY(), 50);
    EXPECT_EQ (browser.getList().getHeight(), 130);

    browser.setTopOffset (-10);
    pumpMessages (20);
    EXPECT_EQ (a.getY(), -10);

    browser.clear();
    EXPECT_EQ (browser.getNumGroups(), 0);
    pumpMessages (20);
    EXPECT_EQ (browser.getList().getHeight(), 0);
}

TEST_F (PopUpBrowserTest, ScrollingCentresARowOfAnExpandedGroupOnly)
{
    fill ("First", 1, 20);
    auto& hidden = fill ("Hidden", 100, 5);
    fill ("Last", 200, 20);
    hidden.setExpanded (false);
    pumpMessages (20);

    browser.scrollToItem (15); // row 15 of the first group: top 50 + 14 x 30 = 470
    EXPECT_EQ (browser.getViewport().getViewPositionY(), 470 - (407 - 30) / 2);

    browser.scrollToItem (102); // collapsed group: no change
    EXPECT_EQ (browser.getViewport().getViewPositionY(), 470 - (407 - 30) / 2);

    browser.scrollToItem (1); // near the top: the view stops at the list's start
    EXPECT_EQ (browser.getViewport().getViewPositionY(), 0);

    browser.scrollToItem (219); // the very last row: the view stops at the list's end
    EXPECT_EQ (browser.getViewport().getViewPositionY(), browser.getList().getHeight() - 407);

    // A row added since the last layout is found where it will be.
    fill ("Late", 300, 3);
    browser.scrollToItem (302);
    EXPECT_EQ (browser.getViewport().getViewPositionY(), browser.getList().getHeight() - 407);
}

TEST_F (PopUpBrowserTest, GroupStatesRoundTripAndUnnamedGroupsCollapse)
{
    fill ("A", 1, 2);
    fill ("B", 10, 2);
    browser.findGroup ("B")->setExpanded (false);
    const auto states = browser.getGroupStates();
    EXPECT_EQ (states, (std::map<juce::String, bool> { { "A", true }, { "B", false } }));

    browser.setGroupStates ({ { "B", true } });
    EXPECT_FALSE (browser.findGroup ("A")->isExpanded());
    EXPECT_TRUE (browser.findGroup ("B")->isExpanded());

    browser.setGroupStates ({});
    EXPECT_FALSE (browser.findGroup ("B")->isExpanded());
    EXPECT_EQ (browser.findGroup ("b"), nullptr); // names match exactly
}

TEST_F (PopUpBrowserTest, ARowPressCallsItsClickAndTheDeleteButtonOnlyItsDelete)
{
    auto& group = fill ("User", 7, 1, true);
    auto& row = *group.getItem (0);
    pumpMessages (20);
    juce::StringArray calls;
    row.onClick = [&] (const juce::MouseEvent&) { calls.add ("click"); };
    row.onDelete = [&] { calls.add ("delete"); };

    auto* trash = row.getDeleteButton();
    ASSERT_NE (trash, nullptr);
    EXPECT_FALSE (trash->isVisible());
    EXPECT_EQ (trash->getBounds(), juce::Rectangle<int> (row.getWidth() - 28, 1, 28, 28));
    row.mouseEnter (mouseEvent (row));
    EXPECT_TRUE (trash->isVisible());

    click (row, { 20.0f, 15.0f });
    EXPECT_EQ (calls, juce::StringArray ({ "click" }));

    // A press on the button reaches the row as its listener, with the button as the event's
    // component: only the delete runs.
    row.mouseDown (mouseEvent (*trash));
    click (*trash);
    EXPECT_EQ (calls, juce::StringArray ({ "click", "delete" }));

    row.mouseExit (mouseEvent (row));
    EXPECT_FALSE (trash->isVisible());

    EXPECT_EQ (fill ("Factory", 20, 1).getItem (0)->getDeleteButton(), nullptr);
}

TEST_F (PopUpBrowserTest, RowsMarkTheSelectionAndCutLongNamesBeforeTheEdge)
{
    auto& group = fill ("G", 1, 2);
    group.addItem (std::make_unique<PopUpBrowser::Item> (3, juce::String::repeatedString ("Very long preset name ", 8), false));
    pumpMessages (20);

    browser.setSelected (2);
    EXPECT_FALSE (browser.findItem (1)->isSelected());
    EXPECT_TRUE (browser.findItem (2)->isSelected());

    auto& selected = *browser.findItem (2);
    const auto marked = paintAt (selected).getPixelAt (3, 15);
    EXPECT_EQ (marked.getAlpha(), 51);
    EXPECT_EQ (paintAt (*browser.findItem (1)).getPixelAt (3, 15).getAlpha(), 0);

    auto& longRow = *browser.findItem (3);
    const auto image = paintAt (longRow);
    const int width = longRow.getWidth();
    EXPECT_GT (countInkedPixels (image, { width - 40, 0, 33, 30 }), 10); // the text runs to the end...
    EXPECT_EQ (countInkedPixels (image, { width - 7, 0, 7, 30 }, 0), 0); // ...and stops 7 px before it
}
