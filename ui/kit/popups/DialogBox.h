#pragma once

#include "ui/kit/popups/PopUpModal.h"
#include "ui/kit/widgets/SpriteButton.h"

/** A title, a wrapped message and a row of sprite buttons on a pop-up panel: the editor's
    confirmations ("Delete User Preset") and notices.

    The message lies between the title and the buttons and never reaches the buttons: text
    that needs more lines than fit there is cut, and `setMessage (before, name, after)`
    shortens the name in it with an ellipsis so the whole sentence fits. Buttons are placed
    left to right, 133 px apart. The dialog has no backdrop callback of its own: a click
    outside the panel does nothing unless the owner sets one. Message thread only. */
class DialogBox : public PopUpModal,
                  private juce::ComponentListener
{
public:
    static constexpr int titleY = 18;
    static constexpr int messageY = 38;
    static constexpr int buttonY = 86;
    static constexpr int firstButtonX = 18;
    static constexpr int buttonStep = 133;
    /** Space kept between the message's last line and the buttons. */
    static constexpr int messageGap = 2;
    static constexpr juce::uint32 messageColour = 0xffa3a6b5;

    /** An empty dialog whose panel is at (419, 67), 289 x 147. */
    DialogBox();
    ~DialogBox() override;

    /** The title text (no notification); also the dialog's accessible title. */
    void setTitle (const juce::String& text);
    /** The message text (no notification). */
    void setMessage (const juce::String& text);
    /** The message `before` + `name` + `after`, the name shortened with an ellipsis as far as
        needed for the whole message to fit above the buttons. */
    void setMessage (const juce::String& before, const juce::String& name, const juce::String& after);

    /** A new button with this sprite at the next place, calling `onClick` when clicked. */
    SpriteButton& addButton (const juce::String& spriteName, std::function<void()> onClick);
    /** Deletes every button. */
    void clearButtons();

    int getNumButtons() const noexcept { return buttons.size(); }
    SpriteButton* getButton (int index) const noexcept { return buttons[index]; }
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    juce::TextEditor& getMessageText() noexcept { return messageText; }

    /** Whether the message text fits its area without being cut. */
    bool messageFits() const;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void layoutText();

    juce::Label titleLabel;
    juce::TextEditor messageText;
    juce::OwnedArray<SpriteButton> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogBox)
};
