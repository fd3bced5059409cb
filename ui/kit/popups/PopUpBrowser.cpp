/*
 * Shows groups of clickable rows in a viewport and restacks the groups when a posted layout runs.
 * Adding a row or collapsing a group changes only that group's own height; the browser hears this
 * as a component listener and posts the layout. `layoutPending` folds many changes into one
 * layout, and `layingOut` keeps the layout's own resizing from posting another. Clicks go from a
 * row to the owner's callbacks, which may delete the rows and therefore run from copies.
 */
#include "ui/kit/popups/PopUpBrowser.h"

#include "ui/kit/graphics/GraphicsResource.h"

namespace
{
constexpr int textInset = 7;

/** One line of text from `x` on the baseline `baseline`, cut with an ellipsis so that it ends
    `textInset` px before the right edge of a component `width` wide. */
void drawLine (juce::Graphics& g, const juce::Font& font, const juce::String& text, int width, float baseline)
{
    juce::GlyphArrangement glyphs;
    // One inset on each side: a width of 100 leaves 86 px for the text, and one of 14 or less
    // leaves 0.
    const auto available = (float) juce::jmax (0, juce::jmax (0, width - textInset) - textInset);
    glyphs.addCurtailedLineOfText (font, text, (float) textInset, baseline, available, true);
    glyphs.draw (g);
}
} // namespace

//==============================================================================
PopUpBrowser::Item::Item (int itemId, const juce::String& itemText, bool deletable)
    : text (itemText), id (itemId)
{
    setSize (100, rowHeight);

    if (deletable)
    {
        deleteButton = std::make_unique<SpriteButton> ("deleteButton");
        deleteButton->setSprite ("trash-button");
        // The `setSize` above ran before the button existed, so `resized` could not place it.
        deleteButton->setTopLeftPosition (getWidth() - deleteButton->getWidth(), 1);
        addChildComponent (*deleteButton);
        // Hovering the button still counts as hovering the row.
        deleteButton->addMouseListener (this, false);
        deleteButton->onClick = [this]
        {
            if (auto callback = onDelete) // a copy: the callback may rebuild the list
                callback();
        };
    }
}

PopUpBrowser::Item::~Item()
{
    if (deleteButton != nullptr)
        deleteButton->removeMouseListener (this);
}

void PopUpBrowser::Item::setSelected (bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return;
    selected = shouldBeSelected;
    repaint();
}

void PopUpBrowser::Item::paint (juce::Graphics& g)
{
    const bool hovered = isMouseOverOrDragging (true);
    if (hovered || selected)
    {
        g.setColour (juce::Colour (textColour).withAlpha (highlightAlpha (hovered && selected)));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }

    g.setColour (juce::Colour (textColour));
    drawLine (g, GraphicsResource::getInstance()->getFont (4).withPointHeight (14.0f), text, getWidth(),
              (float) (getHeight() - 10));
}

void PopUpBrowser::Item::resized()
{
    if (deleteButton != nullptr)
        deleteButton->setTopLeftPosition (getWidth() - deleteButton->getWidth(), 1);
}

void PopUpBrowser::Item::mouseEnter (const juce::MouseEvent&)
{
    if (deleteButton != nullptr)
        deleteButton->setVisible (true);
    repaint();
}

void PopUpBrowser::Item::mouseExit (const juce::MouseEvent&)
{
    // Moving between the row and its delete button leaves one and enters the other: the
    // button stays while the pointer is anywhere on the row.
    if (deleteButton != nullptr)
        deleteButton->setVisible (isMouseOver (true));
    repaint();
}

void PopUpBrowser::Item::mouseDown (const juce::MouseEvent& e)
{
    // The row also listens to its delete button, so presses on that arrive here too; only those on
    // the row itself count as clicks.
    if (e.eventComponent == this && onClick != nullptr)
    {
        // The callback may delete this row, after which `repaint` would touch a dead object.
        const SafePointer<Item> alive (this);
        const auto callback = onClick; // a copy: the callback may rebuild the list
        callback (e);
        if (alive == nullptr)
            return;
    }
    repaint();
}

void PopUpBrowser::Item::mouseUp (const juce::MouseEvent&)
{
    repaint();
}

//==============================================================================
PopUpBrowser::GroupItem::GroupItem (const juce::String& groupName, bool isCollapsible)
    : name (groupName), collapsible (isCollapsible)
{
    setSize (100, headerHeight);

    if (collapsible)
    {
        collapseButton.setSprite ("preset-collapse");
        // Rows 0-2 point right (collapsed), rows 3-5 down (expanded, toggled on).
        collapseButton.setToggleFrames (false);
        collapseButton.setClickingTogglesState (true);
        collapseButton.setToggleState (true, juce::dontSendNotification);
        collapseButton.onClick = [this] { collapseClicked(); };
        // Added before any row, so that rows added later lie in front of its click area.
        addAndMakeVisible (collapseButton);
    }
}

// Places the row at the group's present bottom, then grows the group, which makes the browser post
// a layout. In a new group the first row lies at y = 50 and the group becomes 80 high; the next
// lies at 80 and makes it 110. The group owns the row from then on; a null row is ignored.
void PopUpBrowser::GroupItem::addItem (std::unique_ptr<Item> item)
{
    if (item == nullptr)
        return;
    addAndMakeVisible (*item);
    item->setBounds (0, getHeight(), getWidth(), item->getHeight());
    setSize (getWidth(), getHeight() + item->getHeight());
    items.add (item.release());
}

void PopUpBrowser::GroupItem::setExpanded (bool shouldBeExpanded)
{
    // The notification runs `collapseClicked`, which does the hiding and resizing; without it only
    // the button's state would change.
    if (collapsible)
        collapseButton.setToggleState (shouldBeExpanded, juce::sendNotificationSync);
}

bool PopUpBrowser::GroupItem::isExpanded() const
{
    return ! collapsible || collapseButton.getToggleState();
}

// Runs after the toggle state has changed, by a click or by `setExpanded`. Hidden rows keep their
// bounds, so expanding takes the height from the last row's bottom: 50 + 2 x 30 = 110 for two
// rows, against 50 when collapsed or empty. The resize makes the browser restack the groups below.
void PopUpBrowser::GroupItem::collapseClicked()
{
    const bool expanded = collapseButton.getToggleState();
    for (auto* item : items)
        item->setVisible (expanded);

    const int height = expanded && ! items.isEmpty() ? items.getLast()->getBottom() : headerHeight;
    setBounds (getX(), getY(), getWidth(), height);
}

void PopUpBrowser::GroupItem::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    drawLine (g, GraphicsResource::getInstance()->getFont (0).withPointHeight (14.0f), name, getWidth(), 31.0f);

    if (getWidth() - 6 > 6)
    {
        g.setColour (juce::Colour (textColour));
        g.fillRect (6, 39, getWidth() - 12, 1);
    }
}

void PopUpBrowser::GroupItem::resized()
{
    for (auto* item : items)
        item->setBounds (item->getX(), item->getY(), getWidth(), item->getHeight());

    if (! collapsible)
        return;

    // The arrow sits at the right; the whole header band (y 12 to 12 px above the bottom)
    // takes its clicks. Rows lie in front of the band and take their own.
    const auto frame = GraphicsResource::getInstance()->getFrameSize ("preset-collapse");
    const int x = getWidth() - frame.getWidth() - 5, y = 20;
    collapseButton.clearMargin();
    collapseButton.setBounds (x, y, frame.getWidth(), frame.getHeight());
    // The margins reach from the arrow to the band's edges: 20 - 12 = 8 px above it, all of `x` to
    // its left and 5 px to its right.
    collapseButton.setMargin ({ y - 12, juce::jmax (0, x), juce::jmax (0, getHeight() - 12 - (y + frame.getHeight())), 5 });
}

//==============================================================================
PopUpBrowser::PopUpBrowser (bool collapsible) : collapsibleGroups (collapsible)
{
    // `false` leaves ownership here: the list is a member and must not be deleted by the viewport.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (gutter);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (textColour));
    content.addAndMakeVisible (viewport);
    content.addComponentListener (this);
}

// The listener must leave `content` here, since that belongs to the base class and is destroyed
// later than this class's own part.
PopUpBrowser::~PopUpBrowser()
{
    content.removeComponentListener (this);
    for (auto* group : groups)
        group->removeComponentListener (this);
    groups.clear();
    viewport.setViewedComponent (nullptr, false);
}

PopUpBrowser::GroupItem& PopUpBrowser::getOrCreateGroup (const juce::String& name)
{
    if (auto* group = findGroup (name))
        return *group;

    auto* group = groups.add (new GroupItem (name, collapsibleGroups));
    group->addComponentListener (this);
    list.addAndMakeVisible (group);
    scheduleLayout();
    return *group;
}

PopUpBrowser::GroupItem* PopUpBrowser::findGroup (const juce::String& name) const
{
    for (auto* group : groups)
        if (group->getName() == name)
            return group;
    return nullptr;
}

// Pointers and references to groups and rows obtained earlier are invalid afterwards. The top
// offset stays.
void PopUpBrowser::clear()
{
    for (auto* group : groups)
        group->removeComponentListener (this);
    groups.clear();
    scheduleLayout();
}

// An id that no row has clears the selection; an id used by several rows marks them all.
void PopUpBrowser::setSelected (int id)
{
    for (auto* group : groups)
        for (int i = 0; i < group->getNumItems(); ++i)
            group->getItem (i)->setSelected (group->getItem (i)->getId() == id);
}

PopUpBrowser::Item* PopUpBrowser::findItem (int id) const
{
    for (auto* group : groups)
        for (int i = 0; i < group->getNumItems(); ++i)
            if (group->getItem (i)->getId() == id)
                return group->getItem (i);
    return nullptr;
}

void PopUpBrowser::scrollToItem (int id)
{
    auto* item = findItem (id);
    if (item == nullptr || ! item->isVisible())
        return;

    // Rows added since the last layout have no place in the list yet.
    if (layoutPending)
        layoutGroups();

    // The row's y is relative to its group, so the group's y is added. A row with its top at 180
    // in a view 230 high puts the view at 180 - (230 - 30) / 2 = 80; near the list's ends the
    // viewport limits the position.
    const int top = item->getParentComponent()->getY() + item->getY();
    viewport.setViewPosition (0, top - (viewport.getHeight() - item->getHeight()) / 2);
}

std::map<juce::String, bool> PopUpBrowser::getGroupStates() const
{
    std::map<juce::String, bool> states;
    for (auto* group : groups)
        states[group->getName()] = group->isExpanded();
    return states;
}

void PopUpBrowser::setGroupStates (const std::map<juce::String, bool>& states)
{
    for (auto* group : groups)
    {
        const auto found = states.find (group->getName());
        group->setExpanded (found != states.end() && found->second);
    }
}

void PopUpBrowser::setTopOffset (int offset)
{
    topOffset = offset;
    scheduleLayout();
}

void PopUpBrowser::scheduleLayout()
{
    if (layoutPending)
        return;
    layoutPending = true;

    // The safe pointer covers a browser deleted before the message runs. The flag is tested again
    // because `scrollToItem` may already have done the layout.
    juce::MessageManager::callAsync ([safe = SafePointer<PopUpBrowser> (this)]
    {
        if (auto* browser = safe.getComponent(); browser != nullptr && browser->layoutPending)
            browser->layoutGroups();
    });
}

// Sets positions and widths but keeps each group's height. With an offset of 0, groups 110 and 50
// high start at 0 and 110, and the list becomes 160 high.
void PopUpBrowser::layoutGroups()
{
    const juce::ScopedValueSetter<bool> whileLayingOut (layingOut, true);
    layoutPending = false;

    int y = topOffset;
    for (auto* group : groups)
    {
        group->setBounds (gutter, y, list.getWidth() - gutter, group->getHeight());
        y += group->getHeight();
    }
    list.setSize (list.getWidth(), juce::jmax (0, y));
}

void PopUpBrowser::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized)
        return;

    if (&component == &content)
    {
        // A content of 300 x 400 gives a viewport 390 high from y = 5, a list 300 - 12 = 288 wide
        // and, after the layout, groups 276 wide.
        viewport.setBounds (0, 5, juce::jmax (0, content.getWidth()), juce::jmax (0, content.getHeight() - 10));
        list.setBounds (list.getX(), list.getY(), juce::jmax (0, viewport.getWidth() - viewport.getScrollBarThickness()),
                        list.getHeight());
        scheduleLayout(); // the groups take the new width
        return;
    }

    if (! layingOut)
        scheduleLayout();
}
