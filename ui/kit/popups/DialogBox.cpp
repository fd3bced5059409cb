/*
 * Builds a dialog on the panel of its modal base: the label, the text editor and the buttons are
 * children of `content`, so their positions are relative to the panel. The dialog listens to
 * `content`, and a resize of the panel lays the text out again. The editor itself measures whether
 * a message fits, so shortening a name sets trial texts in it and reads back their height.
 */
#include "ui/kit/popups/DialogBox.h"

#include "ui/kit/graphics/GraphicsResource.h"

DialogBox::DialogBox()
{
    auto& store = *GraphicsResource::getInstance();

    titleLabel.setFont (store.getFont (0).withPointHeight (14.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setJustificationType (juce::Justification::topLeft);
    titleLabel.setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (titleLabel);

    messageText.setMultiLine (true, true);
    messageText.setReadOnly (true);
    messageText.setCaretVisible (false);
    messageText.setScrollbarsShown (false);
    messageText.setIndents (messageText.getLeftIndent(), 1); // three lines fit above the buttons
    messageText.setFont (store.getFont (2).withPointHeight (11.0f));
    messageText.setColour (juce::TextEditor::textColourId, juce::Colour (messageColour));
    // A read-only editor still lets text be selected; the same text colour and a transparent
    // highlight keep a selection from showing.
    messageText.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (messageColour));
    for (const auto id : { (int) juce::TextEditor::backgroundColourId, (int) juce::TextEditor::highlightColourId,
                           (int) juce::TextEditor::outlineColourId, (int) juce::TextEditor::focusedOutlineColourId,
                           (int) juce::TextEditor::shadowColourId, (int) juce::CaretComponent::caretColourId })
        messageText.setColour (id, juce::Colours::transparentBlack);
    content.addAndMakeVisible (messageText);

    content.addComponentListener (this);
    // At this size the text is 289 - 38 = 251 px wide and the message min (147 - 76, 86 - 2 - 38)
    // = 46 px high.
    content.setBounds (419, 67, 289, 147);
    layoutText();
}

DialogBox::~DialogBox()
{
    content.removeComponentListener (this);
}

void DialogBox::setTitle (const juce::String& text)
{
    titleLabel.setText (text, juce::dontSendNotification);
    // Qualified, because a plain `setTitle` here would call this method again without end.
    juce::Component::setTitle (text);
}

void DialogBox::setMessage (const juce::String& text)
{
    messageText.setText (text, false);
}

void DialogBox::setMessage (const juce::String& before, const juce::String& name, const juce::String& after)
{
    setMessage (before + name + after);
    if (messageFits())
        return;

    // The longest start of the name that fits, followed by an ellipsis.
    const auto shortened = [&] (int length)
    { return before + name.substring (0, length).trimEnd() + juce::String::fromUTF8 ("\xe2\x80\xa6") + after; };

    // A binary search: `tooLong` starts at the full name, which has just failed, and `fits` at 0,
    // which is taken to fit without a test. A 10-character name tries 5 first, then 7 if that
    // fitted or 2 if not.
    int fits = 0, tooLong = name.length();
    while (tooLong - fits > 1)
    {
        const int middle = (fits + tooLong) / 2;
        setMessage (shortened (middle));
        (messageFits() ? fits : tooLong) = middle;
    }
    // The last trial may have been one that was too long, so the best length is set again.
    setMessage (shortened (fits));
}

bool DialogBox::messageFits() const
{
    return messageText.getTextHeight() <= messageText.getHeight() - messageText.getBorder().getTopAndBottom();
}

SpriteButton& DialogBox::addButton (const juce::String& spriteName, std::function<void()> onClick)
{
    auto* button = buttons.add (new SpriteButton (spriteName));
    button->setSprite (spriteName);
    // The new button is already counted, hence the - 1: the first lies at x = 18, the second at
    // 151.
    button->setTopLeftPosition (firstButtonX + buttonStep * (buttons.size() - 1), buttonY);
    button->onClick = [callback = std::move (onClick)]
    {
        // A copy runs: the callback may clear the buttons, this one among them.
        if (auto run = callback)
            run();
    };
    content.addAndMakeVisible (button);
    return *button;
}

void DialogBox::clearButtons()
{
    buttons.clear();
}

void DialogBox::layoutText()
{
    const int width = juce::jmax (0, content.getWidth() - 2 * 19);
    titleLabel.setBounds (19, titleY, width, 20);
    // The message ends above the buttons, whatever the panel's height.
    const int height = juce::jmax (0, juce::jmin (content.getHeight() - 76, buttonY - messageGap - messageY));
    messageText.setBounds (19, messageY, width, height);
}

void DialogBox::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // Children move along with the panel, so a move alone needs no layout.
    if (wasResized)
        layoutText();
}
