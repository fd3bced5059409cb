#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The base of every modal panel of the editor (preset browser, save dialog, confirmation box):
    a component over the whole editor that swallows clicks outside its panel and draws the
    panel's dark rounded body with a drop shadow and a thin outline under the panel's content.

    Subclasses put their widgets into the content and give it the panel's bounds. A click
    outside the content calls the background-click callback (owners hide the panel there); the
    Escape key calls the Escape callback, or without one the background-click callback, so a
    panel closed by an outside click also closes with Escape. The owner shows and hides the
    modal. Message thread only. */
class PopUpModal : public juce::Component
{
public:
    PopUpModal();

    /** The panel's content: a visible child. */
    juce::Component& getContent() noexcept { return content; }

    /** Called for a click on the modal outside the content (empty: nothing happens). */
    std::function<void()> onBackgroundClick;
    /** Called for the Escape key (empty: `onBackgroundClick` is called instead). */
    std::function<void()> onEscapeKey;

    const juce::DropShadow& getShadow() const noexcept { return shadow; }

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    /** Does nothing: subclasses place the content. */
    void resized() override {}

protected:
    juce::Component content;

private:
    juce::DropShadow shadow { juce::Colour (0x59000000u), 8, { 7, 5 } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopUpModal)
};
