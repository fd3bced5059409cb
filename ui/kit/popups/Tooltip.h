#pragma once

#include "ui/kit/images/ImageComponent.h"

/** A help text as a pre-drawn picture (the "tooltip-" sprites) at a fixed spot of the editor.
    It fades in over 200 ms while the mouse is over any of its targets (or any of their
    children) and fades out when the mouse leaves; a half-faded tooltip turns around in
    proportion to how far it got. A faded-out tooltip stays visible at alpha 0.

    The editor creates tooltips hidden and switches them all on or off by enabling them: a
    disabled tooltip never shows, and one enabled while the mouse rests on a target shows at
    once. Disabled targets show nothing unless `setShowOverDisabledTargets` is on. Targets may
    be destroyed first. Like every image it takes no clicks. Message thread only. */
class Tooltip : public ImageComponent
{
public:
    static constexpr int fadeTime = 200;

    /** Hears the targets' mouse entering and leaving. */
    class MouseListener : public juce::MouseListener
    {
    public:
        explicit MouseListener (Tooltip& owner) : tooltip (owner) {}
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;

    private:
        Tooltip& tooltip;
    };

    Tooltip();
    ~Tooltip() override;

    /** Shows this tooltip while the mouse is over `target` or any of its children (null is
        ignored). */
    void addTarget (juce::Component* target);
    int getNumTargets() const noexcept { return targets.size(); }

    /** Fades in (true) or out (false) from the present alpha. */
    void setShown (bool show);

    void setShowOverDisabledTargets (bool shouldShow) noexcept { showOverDisabled = shouldShow; }
    bool getShowOverDisabledTargets() const noexcept { return showOverDisabled; }

    MouseListener& getMouseListener() noexcept { return mouseListener; }

    /** The fade time from `alpha` towards shown (true) or hidden (false), in whole ms. */
    static int fadeMilliseconds (float alpha, bool show);

    void enablementChanged() override;

private:
    juce::Component* targetContaining (juce::Component* component) const;
    void targetEntered (const juce::MouseEvent&);
    void targetExited (const juce::MouseEvent&);

    MouseListener mouseListener { *this };
    juce::Array<juce::WeakReference<juce::Component>> targets;
    juce::WeakReference<juce::Component> hoveredTarget;
    bool showOverDisabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tooltip)
};
