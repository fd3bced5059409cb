#pragma once

#include <gtest/gtest.h>

#include "plugin/presets/PresetManager.h"
#include "plugin/processor/PondraPluginProcessor.h"
#include "plugin/undo/TargetedUndoManager.h"
#include "support/TemporaryProductFolders.h"
#include "support/TestHelpers.h"
#include "ui/kit/graphics/QueltLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor_testing
{
using testing_support::paintAt;

/** The kit's look-and-feel as the default one for the life of the object. */
struct KitLookAndFeel
{
    KitLookAndFeel();
    ~KitLookAndFeel();
    QueltLookAndFeel lookAndFeel;
};

/** The full edition's processor over empty temporary preset folders, the editor's undo
    history behind its reference, and the kit's look-and-feel as the default one. */
struct EditorComponentTest : ::testing::Test
{
    EditorComponentTest();
    ~EditorComponentTest() override;

    PresetManager& presets() { return *processor->getPresetManager(); }
    TargetedUndoManager& history() { return *undo.getUndoManager(); }
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor->getParameterState()->getParameter (id); }

    /** Every parameter's normalised value, in parameter order. */
    std::vector<float> values() const;
    /** Whether two value lists agree within 1e-6 (a parameter rounds what it is set to). */
    static bool sameValues (const std::vector<float>& a, const std::vector<float>& b);

    /** Saves the processor's preset state with "Global Mix" at `mix` as a preset file at
        `file` (not through the preset manager, so nothing becomes current); returns it. */
    juce::File writePreset (const juce::File& file, float mix);
    juce::File writeUserPreset (const juce::String& name, float mix);
    juce::File writeFactoryPreset (const juce::String& relativePath, float mix);

    /** Lets the folder watcher list the files written since (a scan and its deliveries). */
    void rescan();

    int idOf (const juce::String& name) { return presets().findPreset ({}, name).id; }

    testing_support::TemporaryProductFolders folders { "Halvane" };
    KitLookAndFeel lookAndFeel;
    std::unique_ptr<PondraPluginProcessor> processor;
    TargetedUndoManagerReference undo;
};

//==============================================================================
/** A mouse event on `component` at a local position (the event's component is `component`). */
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position = { 2.0f, 2.0f },
                             juce::ModifierKeys modifiers = {});

/** A left click (down and up) delivered straight to the component's handlers. */
void click (juce::Component& component, juce::Point<float> position = { 2.0f, 2.0f });

/** Number of pixels in `area` whose alpha is above `minimumAlpha`. */
int countInkedPixels (const juce::Image& image, juce::Rectangle<int> area, int minimumAlpha = 40);
} // namespace editor_testing
