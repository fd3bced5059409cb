/*
 * Sets up the plugin processor over temporary preset folders and gives editor tests the means to
 * write presets and send mouse events. Preset files are written straight to disk through
 * writePreset(), so a test calls rescan() before it expects the manager to list them. Mouse events
 * go directly to a component's handlers, with no window or hit testing involved. Whole parameter
 * states are compared by taking values() before and after a step and passing both to sameValues().
 */
#include "support/EditorTestSupport.h"

#include "plugin/presets/PresetDirectoryWatcher.h"
#include "support/TestHelpers.h"

namespace editor_testing
{
KitLookAndFeel::KitLookAndFeel()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
}

KitLookAndFeel::~KitLookAndFeel()
{
    // JUCE keeps only a pointer to the default, so it is cleared before the member it points to is
    // destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
EditorComponentTest::EditorComponentTest()
{
    processor = std::make_unique<PondraPluginProcessor>();
    processor->initialise();
    undo.setUndoManager (new TargetedUndoManager (processor.get()), true);
}

EditorComponentTest::~EditorComponentTest()
{
    // The undo manager was given the raw processor pointer, so it is let go before the processor.
    undo.setUndoManager (nullptr, false);
    processor.reset();
}

bool EditorComponentTest::sameValues (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs (a[i] - b[i]) > 1.0e-6f)
            return false;
    return true;
}

std::vector<float> EditorComponentTest::values() const
{
    std::vector<float> result;
    for (auto* p : processor->getParameters())
        result.push_back (p->getValue());
    return result;
}

juce::File EditorComponentTest::writePreset (const juce::File& file, float mix)
{
    auto& globalMix = parameter ("paramGlobalMix");
    const auto before = globalMix.getValue();
    // The mix is set only while the state is captured and then put back, so writing a preset
    // leaves the parameter where it was.
    globalMix.setValueNotifyingHost (mix);
    auto xml = processor->createStateXml (true);
    xml->setTagName ("PRESET");
    // Written in place: a temporary file beside it could be listed by the folder watcher.
    testing_support::TemporaryProductFolders::write (file, xml->toString());
    globalMix.setValueNotifyingHost (before);
    return file;
}

juce::File EditorComponentTest::writeUserPreset (const juce::String& name, float mix)
{
    return writePreset (folders.userFolder().getChildFile (name + PresetManager::fileExtension), mix);
}

juce::File EditorComponentTest::writeFactoryPreset (const juce::String& relativePath, float mix)
{
    return writePreset (folders.factoryFolder().getChildFile (relativePath + PresetManager::fileExtension), mix);
}

void EditorComponentTest::rescan()
{
    // Scans at once instead of waiting for the watcher's own turn; the pumping then delivers the
    // result.
    PresetDirectoryWatcher::getInstance (folders.folders())->scan();
    testing_support::pumpMessages (20);
}

//==============================================================================
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    // Shared by all events, so each is 50 ms later than the last: 1050, 1100 and so on.
    static juce::int64 clock = 1000;
    const auto now = juce::Time (clock += 50);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, 1, false);
}

void click (juce::Component& component, juce::Point<float> position)
{
    // A mouse down handler may delete the component, in which case no mouse up is sent.
    const juce::Component::SafePointer<juce::Component> alive (&component);
    component.mouseDown (mouseEvent (component, position, juce::ModifierKeys::leftButtonModifier));
    if (alive != nullptr)
        component.mouseUp (mouseEvent (component, position));
}

int countInkedPixels (const juce::Image& image, juce::Rectangle<int> area, int minimumAlpha)
{
    int count = 0;
    // Clipping keeps the pixel reads inside the image; an area wholly outside it counts 0.
    const auto clipped = area.getIntersection (image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > minimumAlpha ? 1 : 0;
    return count;
}
} // namespace editor_testing
