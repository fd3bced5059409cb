#pragma once

#include "ui/kit/popups/PopUpModal.h"
#include "ui/kit/widgets/SpriteButton.h"

#include <map>

/** The scrolling pop-up list behind the preset browser and the two mode browsers: a
    `PopUpModal` whose panel holds a vertically scrolling list of named groups, each a header
    (with a collapse button when the browser was made with collapsible groups) above a column
    of selectable text rows.

    Rows carry an integer id; the owner decides what a click means and which id is marked
    selected. The browser draws nothing of its own beyond its headers and rows; the modal draws
    the panel, and a click on the backdrop goes to the modal's background-click callback.

    Group size changes (rows added, groups collapsed or expanded) never lay the list out at
    once: they post one layout to the message thread, which serves every change made before it
    runs. Message thread only. */
class PopUpBrowser : public PopUpModal,
                     private juce::ComponentListener
{
public:
    /** Height of a group's header, and of a new group. */
    static constexpr int headerHeight = 50;
    /** Height of a row. */
    static constexpr int rowHeight = 30;
    /** Left inset of the groups in the list, and the scroll bar's thickness. */
    static constexpr int gutter = 12;
    /** Colour of the texts, the header lines, the scroll bar and the row highlights. */
    static constexpr juce::uint32 textColour = 0xffa3a6b5;

    /** One selectable text row, optionally with a delete button shown while hovered. */
    class Item : public juce::Component
    {
    public:
        /** A row 100 x 30, not selected; `deletable` rows get a hidden "trash-button". */
        Item (int id, const juce::String& text, bool deletable);
        ~Item() override;

        /** A press on the row itself (not on its delete button). */
        std::function<void (const juce::MouseEvent&)> onClick;
        /** A click on the delete button. */
        std::function<void()> onDelete;

        int getId() const noexcept { return id; }
        const juce::String& getText() const noexcept { return text; }
        bool isDeletable() const noexcept { return deleteButton != nullptr; }
        bool isSelected() const noexcept { return selected; }
        /** Stores the flag; repaints when it changed. */
        void setSelected (bool shouldBeSelected);
        /** The delete button, or null when the row is not deletable. */
        SpriteButton* getDeleteButton() const noexcept { return deleteButton.get(); }

        /** The highlight (hovered or selected) and the text, cut with an ellipsis. */
        void paint (juce::Graphics&) override;
        /** The delete button goes to the right edge. */
        void resized() override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        /** Alpha of the highlight: 0.35 hovered and selected, else 0.2. */
        static constexpr float highlightAlpha (bool hoveredAndSelected) { return hoveredAndSelected ? 0.35f : 0.2f; }

    private:
        const juce::String text;
        const int id;
        bool selected = false;
        std::unique_ptr<SpriteButton> deleteButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Item)
    };

    /** A titled group of rows; collapsible groups show and hide their rows with a button whose
        toggle state on means expanded. */
    class GroupItem : public juce::Component
    {
    public:
        /** A group 100 x 50 (its header); a collapsible one starts expanded. */
        GroupItem (const juce::String& name, bool collapsible);

        const juce::String& getName() const noexcept { return name; }
        bool isCollapsible() const noexcept { return collapsible; }

        /** Shows the row and appends it below the others at the group's width; the group
            grows by the row's height. */
        void addItem (std::unique_ptr<Item> item);
        int getNumItems() const noexcept { return items.size(); }
        Item* getItem (int index) const noexcept { return items[index]; }

        /** Expands or collapses as a click on the collapse button does (nothing for groups
            that cannot collapse, or when the state is already so). */
        void setExpanded (bool shouldBeExpanded);
        /** True for groups that cannot collapse, else the collapse button's state. */
        bool isExpanded() const;

        SpriteButton& getCollapseButton() noexcept { return collapseButton; }

        /** The title, cut with an ellipsis, and the line under it. */
        void paint (juce::Graphics&) override;
        /** Rows take the group's width; the collapse button's clickable area spans the header. */
        void resized() override;

    private:
        void collapseClicked();

        const juce::String name;
        const bool collapsible;
        SpriteButton collapseButton { "collapseButton" };
        juce::OwnedArray<Item> items;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupItem)
    };

    explicit PopUpBrowser (bool collapsibleGroups);
    ~PopUpBrowser() override;

    /** The group with exactly this name, appended (and a layout posted) when there is none. */
    GroupItem& getOrCreateGroup (const juce::String& name);
    /** The group with exactly this name, or null. */
    GroupItem* findGroup (const juce::String& name) const;
    int getNumGroups() const noexcept { return groups.size(); }
    GroupItem* getGroup (int index) const noexcept { return groups[index]; }

    /** Deletes every group and row; posts a layout. */
    void clear();

    /** Marks the rows with this id selected and every other row not. */
    void setSelected (int id);
    /** The first row with this id, or null. */
    Item* findItem (int id) const;
    /** Scrolls the first row with this id to the middle of the view, when its group is
        expanded; a hidden row changes nothing. */
    void scrollToItem (int id);

    /** Expanded state of every group by name (groups that cannot collapse count as expanded). */
    std::map<juce::String, bool> getGroupStates() const;
    /** Expands the groups the map names as expanded and collapses every other group. */
    void setGroupStates (const std::map<juce::String, bool>& states);

    /** Where the first group starts in the list (the mode browser uses -10). */
    void setTopOffset (int offset);
    int getTopOffset() const noexcept { return topOffset; }

    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::Component& getList() noexcept { return list; }
    /** Whether a layout has been posted and has not run yet. */
    bool isLayoutPending() const noexcept { return layoutPending; }

protected:
    /** Posts one layout, unless one is pending. */
    void scheduleLayout();
    /** Stacks the groups from `topOffset` down and sizes the list to them. */
    void layoutGroups();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    int topOffset = 0;
    const bool collapsibleGroups;
    juce::Viewport viewport;
    juce::Component list;
    juce::OwnedArray<GroupItem> groups;
    bool layingOut = false;
    bool layoutPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopUpBrowser)
};
