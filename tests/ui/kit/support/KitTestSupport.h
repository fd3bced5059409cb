#pragma once

#include <gtest/gtest.h>

#include "support/KitTestProcessor.h"
#include "support/TestHelpers.h"
#include "plugin/undo/TargetedUndoManager.h"
#include "ui/kit/graphics/QueltLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kit_testing
{
/** What a host hears of the parameters: value changes (with the thread they came on) and
    gesture begins and ends, as "begin <index>" and "end <index>". */
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (juce::AudioProcessor& p);
    ~HostRecorder() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    juce::AudioProcessor& processor;
    std::atomic<int> changes { 0 };
    juce::StringArray gestures;
};

/** The fixture of the widget tests: the processor, the editor's undo history behind its
    reference, the kit's look-and-feel as the default one, and a host listening. */
struct KitTest : ::testing::Test
{
    KitTest();
    ~KitTest() override;

    TargetedUndoManager& history() { return *undo.getUndoManager(); }
    juce::RangedAudioParameter& parameter (const juce::String& id) { return processor.parameter (id); }
    /** Sets a parameter as host automation does: from another thread, then waits for it. */
    void automateFromAudioThread (const juce::String& id, float normalised);

    QueltLookAndFeel lookAndFeel;
    KitTestProcessor processor;
    TargetedUndoManagerReference undo;
    HostRecorder host { processor };
};

//==============================================================================
/** A mouse event on `component` at `position` (local), with these modifiers and clicks. */
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                             juce::ModifierKeys modifiers = {}, int clicks = 1,
                             juce::Point<float> downPosition = {});

/** A left-button drag over `component` through these local positions: down at the first,
    drags to the others, up at the last. */
void drag (juce::Component& component, std::initializer_list<juce::Point<float>> positions,
           juce::ModifierKeys modifiers = {});

/** A left click (down and up) at a local position. */
void click (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers = {});

using testing_support::paintAt;

/** The sheet cell a test sprite pixel came from (data/widgets: RGBA (column + 10, row + 10,
    scale x 100, 255)); column and row -1 for other pixels. */
struct SpriteCell
{
    int column = -1, row = -1, scale = 0;
    bool operator== (const SpriteCell& o) const { return column == o.column && row == o.row && scale == o.scale; }
};
SpriteCell cellAt (const juce::Image& image, int x, int y);
std::ostream& operator<< (std::ostream& out, const SpriteCell& cell);
} // namespace kit_testing
