#pragma once

#include "ui/kit/popups/PopUpBrowser.h"
#include "ui/kit/widgets/ParameterBinding.h"

class ModeManager;
class TargetedUndoManagerReference;

/** The pop-up list of one effect module's modes, opened from its mode label: one row per mode
    in mode-index order (row id = the mode's index), grouped under fixed headers by category
    in order of first appearance, the current mode marked.

    Clicking a row sets the module's mode choice parameter as one undo step
    ("ModeBrowser change " + the parameter's name) within a change gesture; the browser stays
    open and its mark follows the parameter, whatever changed it (automation included: a
    notice from another thread is carried to the message thread without allocating there).
    Opening it scrolls the current mode into view; a click outside the list or Escape closes
    it. Message thread only, except for the
    parameter notifications. */
class ModeBrowser : public PopUpBrowser,
                    private juce::AudioProcessorParameter::Listener
{
public:
    ModeBrowser (ModeManager& modes, TargetedUndoManagerReference& undo);
    ~ModeBrowser() override;

    /** Sets the mode choice to this index as the undo step a row click makes. */
    void chooseMode (int index);

    /** The transaction name of a choice: "ModeBrowser change " + the parameter's name. */
    juce::String getTransactionName() const;

    void visibilityChanged() override;

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}
    int currentIndex() const;

    ModeManager& modes;
    TargetedUndoManagerReference& undo;
    ParameterBinding::MessageThreadRefresh refresh { [this] { setSelected (currentIndex()); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeBrowser)
};
