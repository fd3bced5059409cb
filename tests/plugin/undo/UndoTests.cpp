/*
 * Exercises the undo history with knob drags and preset loads: what merges into one action, what
 * undo and redo restore, what the host sees, and what happens when an action fails. Parameter
 * changes go through the fixture's reference and preset loads straight to the history behind it,
 * so both kinds land in the same list of transactions. Change announcements arrive through the
 * message loop, so the tests that count them pump messages after each step.
 */
#include "plugin/undo/ChangeParameterAction.h"
#include "plugin/undo/LoadPresetAction.h"
#include "plugin/undo/TargetedUndoManager.h"
#include "support/PresetTestSupport.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
/** Counts the host's view of parameter changes: values and gesture begins and ends. */
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { events.add ("begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { events.add ("end"); }
    int changes = 0;
    juce::StringArray events;
};

struct UndoFixture : PresetFixture
{
    // The reference takes ownership of the history. As a member of the derived fixture it is
    // destroyed before the processor in the base, to which the history and its actions point.
    UndoFixture() { reference.setUndoManager (new TargetedUndoManager (processor.get(), 1000000, 200), true); }

    TargetedUndoManager& history() { return *reference.getUndoManager(); }

    /** A drag of one parameter through these values, as a knob makes it. */
    void drag (const juce::String& id, std::initializer_list<float> values)
    {
        auto& parameter = processor->parameter (id);
        parameter.beginChangeGesture();
        // Opened once for the whole drag: juce::UndoManager merges actions only within a
        // transaction, so a new one for each value would give one undo step per value.
        reference.beginNewTransaction ("Slider change " + id);
        for (auto v : values)
            reference.changeParameter (parameter, v);
        parameter.endChangeGesture();
    }

    /** A preset load as the preset browser makes it. */
    bool select (int id)
    {
        history().beginNewTransaction ("Select preset " + presets().getPresetById (id).name);
        // The history takes ownership of the action. If the load fails, perform() returns false
        // and the action is dropped, not recorded.
        return history().perform (new LoadPresetAction (processor.get(), id));
    }

    TargetedUndoManagerReference reference;
};
} // namespace

TEST_F (UndoFixture, DragBecomesOneActionFromItsFirstToItsLastValue)
{
    // Set directly on the processor, so it is not recorded; it is only the value the drag starts
    // from. The steps 0.2 to 0.3, 0.45, 0.6 and 0.7 then merge into a single 0.2 to 0.7.
    processor->set ("paramLevel", 0.2f);
    drag ("paramLevel", { 0.3f, 0.45f, 0.6f, 0.7f });

    EXPECT_EQ (history().getNumActionsInCurrentTransaction(), 1);
    EXPECT_EQ (history().getUndoDescription(), "Slider change paramLevel");
    EXPECT_EQ (history().getNumberOfUnitsTakenUpByStoredCommands(), 0);

    ASSERT_TRUE (history().undo());
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.2f);
    EXPECT_FALSE (history().canUndo());
    ASSERT_TRUE (history().redo());
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.7f);
}

TEST_F (UndoFixture, TwoParametersInOneTransactionStayTwoActionsAndUndoTogether)
{
    processor->set ("paramLevel", 0.2f);
    processor->set ("paramMix", 0.9f);
    reference.beginNewTransaction ("Two knobs");
    reference.changeParameter (processor->parameter ("paramLevel"), 0.4f);
    reference.changeParameter (processor->parameter ("paramMix"), 0.1f);
    reference.changeParameter (processor->parameter ("paramMix"), 0.3f);

    // Three changes but two actions: the two for paramMix merge into 0.9 to 0.3, while paramLevel
    // keeps its own.
    EXPECT_EQ (history().getNumActionsInCurrentTransaction(), 2);
    history().undo();
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.2f);
    EXPECT_FLOAT_EQ (processor->value ("paramMix"), 0.9f);
}

TEST_F (UndoFixture, UndoAndRedoReachTheHostAsGesturesTheFirstPerformDoesNot)
{
    HostRecorder host;
    processor->addListener (&host);

    drag ("paramLevel", { 0.3f, 0.4f });
    EXPECT_EQ (host.events.joinIntoString (" "), "begin end"); // the widget's own gesture only
    EXPECT_EQ (host.changes, 2);

    history().undo();
    history().redo();
    EXPECT_EQ (host.events.joinIntoString (" "), "begin end begin end begin end");
    // Two changes from the drag, then one each from undo and redo, each inside its own gesture.
    EXPECT_EQ (host.changes, 4);
    // The recorder is a local and the processor outlives it, so it must be unregistered here.
    processor->removeListener (&host);
}

TEST_F (UndoFixture, PresetLoadUndoesToEveryEarlierValueAndPresetAndRedoReadsTheFileAgain)
{
    const auto file = writeUser ("Soft.Queltpr", levelPreset (0.2f));
    rescan();
    processor->set ("paramLevel", 0.9f);
    processor->lock->setValueNotifyingHost (1.0f);  // presets never carry it
    processor->set ("paramSwitch", 1.0f);
    const auto before = processor->values();
    ASSERT_TRUE (presets().isModified());

    ASSERT_TRUE (select (idOf ("User Presets", "Soft")));
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.2f);
    EXPECT_EQ (history().getUndoDescription(), "Select preset Soft");
    EXPECT_EQ (history().getNumberOfUnitsTakenUpByStoredCommands(), 10);
    // Changed after the load, so that undo has to bring the lock back to 1 as well: it restores
    // all the values stored before the load, not only those a preset carries.
    processor->lock->setValueNotifyingHost (0.0f);

    history().undo();
    EXPECT_EQ (processor->values(), before);
    EXPECT_EQ (presets().getCurrentPreset().name, "Default");
    EXPECT_TRUE (presets().isModified());

    // Rewritten between undo and redo: a redo that replayed the values of the first load would
    // give 0.2 instead of 0.35.
    TemporaryProductFolders::write (file, levelPreset (0.35f));
    history().redo();
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.35f);
    EXPECT_EQ (presets().getCurrentPreset().name, "Soft");
    EXPECT_FALSE (presets().isModified());
}

TEST_F (UndoFixture, PresetThatCannotBeLoadedRecordsNothingAndThrowsNothing)
{
    const auto file = writeUser ("Vanishing.Queltpr", levelPreset (0.2f));
    rescan();
    const auto id = idOf ("User Presets", "Vanishing");
    processor->set ("paramLevel", 0.9f);
    file.deleteFile(); // gone before the watcher noticed

    // Starts as true, so the first check below passes only if select() really returned false.
    bool performed = true;
    EXPECT_NO_THROW (performed = select (id));
    EXPECT_FALSE (performed);
    EXPECT_NO_THROW (performed = select (4711)); // no longer listed
    EXPECT_FALSE (performed);
    EXPECT_FALSE (history().canUndo());
    EXPECT_EQ (presets().getCurrentPreset().name, "Default");
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.9f);
}

TEST_F (UndoFixture, UndoWhoseEarlierPresetIsGoneChangesNothing)
{
    writeUser ("First.Queltpr", levelPreset (0.1f));
    writeUser ("Second.Queltpr", levelPreset (0.6f));
    rescan();
    ASSERT_TRUE (select (idOf ("User Presets", "First")));
    ASSERT_TRUE (select (idOf ("User Presets", "Second")));
    // Removes the preset that undoing the second load would return to.
    presets().deleteUserPreset (idOf ("User Presets", "First"));

    EXPECT_NO_THROW (history().undo()); // fails, so the history is cleared (juce::UndoManager)
    EXPECT_FALSE (history().canUndo() || history().canRedo());
    EXPECT_EQ (presets().getCurrentPreset().name, "Second");
    // The value must not go back to 0.1 on its own: a failed undo leaves preset and values
    // together as they were.
    EXPECT_FLOAT_EQ (processor->value ("paramLevel"), 0.6f);
    EXPECT_FALSE (presets().isModified());
}

TEST_F (UndoFixture, HistoryKeepsThousandsOfTransactions)
{
    // Each drag moves to a value other than the current one, as 0.99 is followed by 0, and makes
    // one transaction.
    for (int i = 0; i < 3000; ++i)
        drag ("paramLevel", { (float) (i % 100) / 100.0f });
    for (int i = 0; i < 300; ++i)
        select (PresetManager::defaultPresetId);

    // The 300 preset loads count 10 units each and the drags none. Undoing everything takes 3000 +
    // 300 = 3300 steps.
    EXPECT_EQ (history().getNumberOfUnitsTakenUpByStoredCommands(), 3000);
    int undone = 0;
    while (history().canUndo() && undone < 10000)
        undone += history().undo() ? 1 : 0;
    EXPECT_EQ (undone, 3300);
}

TEST_F (UndoFixture, ReferenceForwardsEveryChangeOfItsHistory)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    // Flushes the announcement still pending from the fixture's own setUndoManager(), which would
    // otherwise be counted.
    pumpMessages (20);
    reference.addChangeListener (&counter);

    // The history announces its changes on the message thread; the reference passes each on
    // as it arrives.
    drag ("paramLevel", { 0.3f });
    // A ChangeBroadcaster folds changes that are still pending into one callback, so each step is
    // pumped before the next to be counted separately.
    pumpMessages (20);
    EXPECT_EQ (counter.count, 1);
    history().undo();
    pumpMessages (20);
    EXPECT_EQ (counter.count, 2);
    history().clearUndoHistory();
    pumpMessages (20);
    EXPECT_EQ (counter.count, 3);

    // Replacing the history is announced once; an owned history is deleted when replaced.
    struct Watched : TargetedUndoManager
    {
        Watched (QueltAudioProcessor* p, bool& gone) : TargetedUndoManager (p), flag (gone) {}
        ~Watched() override { flag = true; }
        bool& flag;
    };
    bool firstGone = false;
    reference.setUndoManager (new Watched (processor.get(), firstGone), true);
    // No pump since the previous replacement, so the two together raise the count by one, from 3
    // to 4. From here on the reference has no history, and history() must not be called.
    reference.setUndoManager (nullptr, false);
    EXPECT_TRUE (firstGone);
    pumpMessages (20);
    EXPECT_EQ (counter.count, 4);
    EXPECT_FALSE (reference.changeParameter (processor->parameter ("paramLevel"), 0.5f));
    reference.removeChangeListener (&counter);
}

TEST (UndoActions, WithoutTargetOrParameterNothingHappens)
{
    ChangeParameterAction noTarget (nullptr, 0, 0.0f, 1.0f);
    EXPECT_FALSE (noTarget.perform());
    EXPECT_FALSE (noTarget.undo());

    // Must come before the processor, so that its preset folders are already the temporary ones,
    // and it is destroyed after it.
    TemporaryProductFolders folders;
    auto processor = makeStateTestProcessor();
    // Index 99 lies beyond the test processor's six parameters, so perform() has to check the
    // range.
    ChangeParameterAction beyond (processor.get(), 99, 0.0f, 1.0f);
    EXPECT_FALSE (beyond.perform());

    ChangeParameterAction first (processor.get(), 1, 0.1f, 0.2f);
    ChangeParameterAction otherParameter (processor.get(), 2, 0.2f, 0.3f);
    // A null result tells juce::UndoManager to keep both actions. Merging them would lose the old
    // value of one parameter.
    EXPECT_EQ (first.createCoalescedAction (&otherParameter), nullptr);
}
