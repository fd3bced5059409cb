
/*
 * Carries the fixture and the simulated mouse input of the widget tests. The fixture sets up the
 * look-and-feel and the undo history around a processor, while the recorder notes the gestures
 * that processor reports. click() goes through drag(), which passes events from mouseEvent()
 * straight to the component's handlers, with no real mouse involved. cellAt() turns painted pixels
 * back into sprite cells.
 */
#include "support/KitTestSupport.h"

#include "support/TestHelpers.h"

#include <thread>

namespace kit_testing
{
//==============================================================================
HostRecorder::HostRecorder (juce::AudioProcessor& p) : processor (p)
{
    processor.addListener (this);
}

HostRecorder::~HostRecorder()
{
    processor.removeListener (this);
}

void HostRecorder::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    gestures.add ("begin " + juce::String (index));
}

void HostRecorder::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    gestures.add ("end " + juce::String (index));
}

//==============================================================================
KitTest::KitTest()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    undo.setUndoManager (new TargetedUndoManager (&processor), true);
}

KitTest::~KitTest()
{
    // This runs before the lookAndFeel member is destroyed, so JUCE is not left with a dangling
    // default.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void KitTest::automateFromAudioThread (const juce::String& id, float normalised)
{
    // The lookup happens on the calling thread, so an unknown ID throws within the test; an
    // exception escaping the new thread would end the program.
    auto& p = parameter (id);
    std::thread ([&p, normalised] { p.setValueNotifyingHost (normalised); }).join();
}

//==============================================================================
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers,
                             int clicks, juce::Point<float> downPosition)
{
    static std::atomic<juce::int64> clock { 1000 };
    const auto now = juce::Time (clock += 50); // distinct times: the framework drops repeated wheel events
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now,
                             clicks, false);
}

void drag (juce::Component& component, std::initializer_list<juce::Point<float>> positions, juce::ModifierKeys modifiers)
{
    const auto mods = modifiers.withFlags (juce::ModifierKeys::leftButtonModifier);
    // The list must not be empty. With one position the loop below is skipped and only down and up
    // remain, which is a click.
    const auto start = *positions.begin();
    component.mouseDown (mouseEvent (component, start, mods, 1, start));
    for (auto it = positions.begin() + 1; it != positions.end(); ++it)
        component.mouseDrag (mouseEvent (component, *it, mods, 1, start));
    component.mouseUp (mouseEvent (component, *(positions.end() - 1), modifiers, 1, start));
}

void click (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    drag (component, { position }, modifiers);
}

SpriteCell cellAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    // A pixel counts only if it is opaque, with red and green at least 10 and blue a non-zero
    // multiple of 100. So (12, 11, 200) gives column 2, row 1, scale 2, while a transparent pixel
    // gives the -1 cell.
    if (c.getAlpha() != 255 || c.getRed() < 10 || c.getGreen() < 10 || c.getBlue() % 100 != 0 || c.getBlue() == 0)
        return {};
    return { c.getRed() - 10, c.getGreen() - 10, c.getBlue() / 100 };
}

std::ostream& operator<< (std::ostream& out, const SpriteCell& cell)
{
    return out << "(" << cell.column << ", " << cell.row << ") @" << cell.scale << "x";
}
} // namespace kit_testing
