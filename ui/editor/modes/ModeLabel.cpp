/*
 * Draws the current mode's name with its icon and cross-fades when the mode changes. A parameter
 * notice requests a refresh, which calls updateText(); that sets the old layout aside, starts the
 * timer and has layOut() build the new one. Ticks repaint, and paint() blends the two layouts by
 * elapsed clock time, not by counted ticks, so late ticks don't slow the fade.
 */
#include "ui/editor/modes/ModeLabel.h"

#include "plugin/modes/ModeManager.h"
#include "ui/kit/graphics/GraphicsResource.h"

namespace
{
int modeIndexOf (const ModeManager& modes)
{
    auto* parameter = modes.getModeParameter();
    return parameter != nullptr ? parameter->getIndex() : -1;
}
} // namespace

ModeLabel::ModeLabel (ModeManager& m)
    : modes (m),
      font (GraphicsResource::getInstance()->getFont (4).withPointHeight (15.0f).withExtraKerningFactor (0.05f))
{
    iconSize = GraphicsResource::getInstance()->getFrameSize (iconName);
    setInterceptsMouseClicks (true, true);
    if (auto* parameter = modes.getModeParameter())
        parameter->addListener (this);
}

ModeLabel::~ModeLabel()
{
    stopTimer();
    if (auto* parameter = modes.getModeParameter())
        parameter->removeListener (this);
    // The browser may outlive the label, so it must not keep a listener pointer to it.
    setBrowser (nullptr);
}

void ModeLabel::setBrowser (juce::Component* browserToShow)
{
    // The old component may already be deleted; the safe pointer is then null and there is nothing
    // to detach from.
    if (auto* old = browser.getComponent())
        old->removeComponentListener (this);
    browser = browserToShow;
    if (browserToShow != nullptr)
        browserToShow->addComponentListener (this);
}

double ModeLabel::fadeMilliseconds() const
{
    return (double) fadeTime.getValue();
}

// An unchanged index returns early, so repeated notices don't restart a fade. A change during a
// fade starts a new one from the name then fading in.
void ModeLabel::updateText (bool animate)
{
    const int index = modeIndexOf (modes);
    if (index == shownIndex)
        return;

    if (animate)
    {
        // Set aside before layOut() runs, which clears the glyphs and overwrites the icon bounds.
        previousGlyphs = std::move (glyphs);
        previousIconBounds = iconBounds;
        fading = true;
        fadeStart = juce::Time::getMillisecondCounter();
        startTimer (frameInterval);
    }
    layOut (index);
}

// Centres the name in the space right of the icon and gap, then puts the icon just left of the
// text. With a 16 px icon, a label 200 wide leaves 176 px from x = 24; a name 100 px wide starts
// at 62 and the icon at 38. An index outside the list gives an empty name.
void ModeLabel::layOut (int index)
{
    shownIndex = index;
    glyphs.clear();

    const float left = (float) (iconSize.getWidth() + iconGap);
    const float available = juce::jmax (0.0f, (float) getWidth() - left);
    const auto& list = modes.getModes();
    const auto name = juce::isPositiveAndBelow (index, list.size()) ? list.getReference (index).name : juce::String();

    glyphs.addCurtailedLineOfText (font, name, 0.0f, 0.0f, available, true);
    if (glyphs.getNumGlyphs() > 0)
    {
        const auto box = glyphs.getBoundingBox (0, -1, true);
        // Centred to whole pixels, so the icon beside it is drawn sharp at 1x.
        glyphs.moveRangeOfGlyphs (0, -1, std::round (left + (available - box.getWidth()) * 0.5f) - box.getX(),
                                  std::round (((float) getHeight() - box.getHeight()) * 0.5f) - box.getY());
    }

    const auto text = glyphs.getBoundingBox (0, -1, true);
    iconBounds = { text.getX() - (float) iconSize.getWidth() - (float) iconGap,
                   std::round (((float) getHeight() - (float) iconSize.getHeight()) * 0.5f), (float) iconSize.getWidth(),
                   (float) iconSize.getHeight() };
    repaint();
}

void ModeLabel::resized()
{
    layOut (modeIndexOf (modes));
}

// The tests run in order of precedence: disabled hides a press, and a press or an open browser
// hides the hover.
int ModeLabel::getVisualState() const
{
    if (! isEnabled())
        return 3;
    if (isMouseButtonDown (true) || (browser != nullptr && browser->isVisible()))
        return 2;
    if (isMouseOver (true))
        return 1;
    return 0;
}

float ModeLabel::getFadeProgress() const
{
    if (! fading)
        return 1.0f;
    // Unsigned subtraction stays right when the millisecond counter wraps: a start at 0xfffffff0
    // read at 0x10 gives 32. A duration of 0 fails the comparison below, so nothing is divided by
    // it.
    const auto elapsed = (double) (juce::Time::getMillisecondCounter() - fadeStart);
    const auto duration = fadeMilliseconds();
    return elapsed < duration ? (float) (elapsed / duration) : 1.0f;
}

void ModeLabel::paint (juce::Graphics& g)
{
    const int state = getVisualState();
    const float p = getFadeProgress();
    if (p >= 1.0f)
        fading = false;

    if (auto* sheet = GraphicsResource::getInstance()->getSpriteSheetForGraphics (g, iconName))
    {
        const auto frame = sheet->getFrame (0, state);
        if (fading)
        {
            g.setOpacity (1.0f - p);
            g.drawImage (frame, previousIconBounds);
        }
        g.setOpacity (p);
        g.drawImage (frame, iconBounds);
    }

    // The state's strength scales the fade: halfway through one under the mouse, p is 0.5 and k is
    // 0.75, so both names are drawn at alpha 0.375.
    const float k = state == 0 ? 0.4f : state == 1 ? 0.75f : state == 2 ? 1.0f : 0.2f;
    if (fading)
    {
        g.setColour (juce::Colour (textColour).withAlpha ((1.0f - p) * k));
        previousGlyphs.draw (g);
    }
    g.setColour (juce::Colour (textColour).withAlpha (p * k));
    glyphs.draw (g);
}

void ModeLabel::timerCallback()
{
    // The fade ends on time whether or not anything is painted (a hidden label paints nothing).
    if (fading && getFadeProgress() >= 1.0f)
        fading = false;

    repaint();
    if (! fading)
        stopTimer();
}

void ModeLabel::mouseDown (const juce::MouseEvent&)
{
    if (isEnabled())
        if (auto* b = browser.getComponent())
            b->setVisible (true);
    repaint();
}

void ModeLabel::parameterValueChanged (int, float)
{
    refresh.request();
}
