/*
 * Shows a text field on a background picture and fades the pair in and out. show cancels a pending
 * hide, while startHideTimer and a loss of focus begin a new delay. When the delay ends,
 * timerCallback checks the focus again before fading out. Register a style's offset before calling
 * setStyle, which reads it once.
 */
#include "ui/kit/widgets/ValueEditor.h"

#include "ui/kit/graphics/GraphicsResource.h"
#include "ui/kit/images/ImageComponent.h"

#include <unordered_map>

namespace
{
struct StyleHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
};

std::unordered_map<juce::String, juce::Point<int>, StyleHash>& valueEditorStyles()
{
    // Built on first use, so offsets can be registered before any editor exists.
    static std::unordered_map<juce::String, juce::Point<int>, StyleHash> styles;
    return styles;
}
} // namespace

ValueEditor::ValueEditor() : style ("value-editor")
{
    addAndMakeVisible (textField);
}

void ValueEditor::setStyleOffset (const juce::String& name, juce::Point<int> offset)
{
    valueEditorStyles()[name] = offset;
}

juce::Point<int> ValueEditor::getStyleOffset (const juce::String& name)
{
    const auto& styles = valueEditorStyles();
    const auto found = styles.find (name);
    return found != styles.end() ? found->second : juce::Point<int>();
}

void ValueEditor::setStyle (const juce::String& name)
{
    style = name;
    const auto size = GraphicsResource::getInstance()->getImageBounds (name);
    setBounds (getX(), getY(), size.getWidth(), size.getHeight());
    const auto offset = getStyleOffset (name);
    // A picture 60 wide with offset (2, 1) puts the field at (6, 4), 50 wide.
    textField.setBounds (4 + offset.x, 3 + offset.y, size.getWidth() - 10, 18);
    repaint();
}

void ValueEditor::setParameter (juce::RangedAudioParameter* parameter, TargetedUndoManagerReference* undo)
{
    textField.setParameter (parameter, undo);
}

void ValueEditor::show()
{
    stopTimer();
    if (! isVisible())
        juce::Desktop::getInstance().getAnimator().fadeIn (this, fadeTime);
}

void ValueEditor::startHideTimer()
{
    startTimer (hideDelay);
}

void ValueEditor::timerCallback()
{
    // JUCE timers repeat, so stopping here makes the delay one-shot; if focus blocks the hide,
    // focusOfChildComponentChanged restarts it later.
    stopTimer();
    if (! isVisible() || hasKeyboardFocus (true))
        return;
    juce::Desktop::getInstance().getAnimator().fadeOut (this, fadeTime);
}

void ValueEditor::focusOfChildComponentChanged (FocusChangeType)
{
    if (hasKeyboardFocus (true))
        stopTimer();
    else
        startTimer (hideDelay);
}

void ValueEditor::paint (juce::Graphics& g)
{
    ImageComponent::drawImage (g, style, getLocalBounds().toFloat());
}
