/*
 * Fades a picture in and out as the pointer enters and leaves its targets. One listener, attached
 * to each target and its children, passes the events to `targetEntered` and `targetExited`, which
 * start fades through `setShown`. `hoveredTarget` is kept up to date even while the tooltip is
 * disabled, so that `enablementChanged` can show it at once.
 */
#include "ui/kit/popups/Tooltip.h"

void Tooltip::MouseListener::mouseEnter (const juce::MouseEvent& e)
{
    tooltip.targetEntered (e);
}

void Tooltip::MouseListener::mouseExit (const juce::MouseEvent& e)
{
    tooltip.targetExited (e);
}

//==============================================================================
Tooltip::Tooltip() = default;

Tooltip::~Tooltip()
{
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
    // Targets that are still alive would otherwise keep a pointer to the destroyed listener.
    for (auto& target : targets)
        if (auto* t = target.get())
            t->removeMouseListener (&mouseListener);
}

void Tooltip::addTarget (juce::Component* target)
{
    if (target == nullptr)
        return;
    targets.add (target);
    target->addMouseListener (&mouseListener, true);
}

int Tooltip::fadeMilliseconds (float alpha, bool show)
{
    // At alpha 0.25 showing takes 0.75 x 200 = 150 ms and hiding 50 ms, so a fade that turns
    // around keeps its rate.
    const auto a = juce::jlimit (0.0f, 1.0f, alpha);
    return juce::roundToInt ((show ? 1.0f - a : a) * (float) fadeTime);
}

void Tooltip::setShown (bool show)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // `false` stops a running fade where it is, so the next one starts from the present alpha.
    animator.cancelAnimation (this, false);

    if (! isVisible())
    {
        if (! show)
            return;
        setVisible (true);
        // Without this an opaque tooltip would appear at full strength instead of fading in.
        if (getAlpha() != 0.0f)
            setAlpha (0.0f);
        animator.animateComponent (this, getBounds(), 1.0f, fadeTime, false, 1.0, 1.0);
        return;
    }

    animator.animateComponent (this, getBounds(), show ? 1.0f : 0.0f, fadeMilliseconds (getAlpha(), show), false, 1.0, 1.0);
}

juce::Component* Tooltip::targetContaining (juce::Component* component) const
{
    for (const auto& target : targets)
        if (auto* t = target.get(); t != nullptr && (t == component || t->isParentOf (component)))
            return t;
    return nullptr;
}

void Tooltip::targetEntered (const juce::MouseEvent& e)
{
    hoveredTarget = targetContaining (e.eventComponent);

    if (! isEnabled())
        return;
    if (! showOverDisabled && e.eventComponent != nullptr && ! e.eventComponent->isEnabled())
        return;
    setShown (true);
}

void Tooltip::targetExited (const juce::MouseEvent& e)
{
    // When another target has already been entered, that one stays recorded.
    if (targetContaining (e.eventComponent) == hoveredTarget.get())
        hoveredTarget = nullptr;
    setShown (false);
}

void Tooltip::enablementChanged()
{
    if (isEnabled())
    {
        for (const auto& target : targets)
            if (auto* t = target.get(); t != nullptr && (t->isEnabled() || showOverDisabled)
                                        && (t == hoveredTarget.get() || t->isMouseOver (true)))
            {
                setShown (true);
                return;
            }
    }
    else if (isVisible() && getAlpha() > 0.0f)
    {
        setShown (false);
    }
}
