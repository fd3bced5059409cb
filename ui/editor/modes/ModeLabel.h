#pragma once

#include "ui/kit/widgets/ParameterBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ModeManager;

/** The name of an effect module's current mode with a small menu icon ("hamburger-icon") to
    its left; a click opens the module's mode browser.

    When the mode changes by any means the label cross-fades from the old name to the new one
    over `fadeTime` ms (233 unless the owner links the value to its own), repainting every
    16 ms while the fade runs and not a tick longer, shown or not. The icon shows its
    pressed frame while the browser is open, its hover frame under the mouse and its disabled
    frame (with the name at alpha 0.2) while the label or its parent is disabled, when a click
    does nothing. Message thread only, except for the parameter notifications, which are
    carried to the message thread without allocating on their own thread. */
class ModeLabel : public juce::Component,
                  private juce::Timer,
                  private juce::AudioProcessorParameter::Listener,
                  private juce::ComponentListener
{
public:
    static constexpr int defaultFadeTime = 233;
    static constexpr int frameInterval = 16;
    /** Gap between the icon and the text. */
    static constexpr int iconGap = 8;
    static constexpr juce::uint32 textColour = 0xffcacddc;

    explicit ModeLabel (ModeManager& modes);
    ~ModeLabel() override;

    /** The fade duration in ms; the owner may `referTo` its own value. */
    juce::Value& getFadeTimeValue() noexcept { return fadeTime; }

    /** The component shown when the label is clicked (the module's mode browser), or null. */
    void setBrowser (juce::Component* browserToShow);
    juce::Component* getBrowser() const noexcept { return browser.getComponent(); }

    /** Lays out the current mode's name; when the mode index changed since the last layout
        and `animate` is set, cross-fades from the name shown before. */
    void updateText (bool animate);

    /** 0 normal, 1 hovered, 2 pressed or browser open, 3 disabled. */
    int getVisualState() const;
    /** Fade progress from 0 (old name) to 1 (new name); 1 when no fade runs. */
    float getFadeProgress() const;
    bool isFading() const noexcept { return fading; }
    bool isTicking() const noexcept { return isTimerRunning(); }
    int getShownIndex() const noexcept { return shownIndex; }
    const juce::GlyphArrangement& getGlyphs() const noexcept { return glyphs; }
    /** The name fading out while a fade runs. */
    const juce::GlyphArrangement& getPreviousGlyphs() const noexcept { return previousGlyphs; }
    juce::Rectangle<float> getIconBounds() const noexcept { return iconBounds; }

    void paint (juce::Graphics&) override;
    /** Lays the current name out again for the new size, without a fade. */
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override { repaint(); }

private:
    void timerCallback() override;
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}
    void componentVisibilityChanged (juce::Component&) override { repaint(); }
    void layOut (int index);
    double fadeMilliseconds() const;

    juce::Value fadeTime { juce::var (defaultFadeTime) };
    juce::Component::SafePointer<juce::Component> browser;
    ModeManager& modes;
    const juce::String iconName { "hamburger-icon" };
    juce::Font font;
    int shownIndex = -1;
    juce::GlyphArrangement glyphs, previousGlyphs;
    juce::Rectangle<float> iconBounds, previousIconBounds;
    juce::Rectangle<int> iconSize;
    bool fading = false;
    juce::uint32 fadeStart = 0;
    ParameterBinding::MessageThreadRefresh refresh { [this] { updateText (true); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeLabel)
};
