#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/modes/ModeInfo.h"
#include "plugin/processor/FoldedChange.h"

/** The modes of one effect path and the choice parameter that selects one of them.

    A change of the parameter (editor, host automation, preset or state restore, on whatever
    thread made it) never applies the mode on that thread: applying a mode reconfigures many
    nodes and may reload the reverb network, which allocates and takes time, and an abrupt
    switch would click. The change is handed to the owner's mute fade
    (`QueltAudioProcessor::runWhileMuted`), which applies the mode that is current by then on
    the message thread while the output is faded out. Changes that arrive while one is
    waiting or running are folded into it (`FoldedChange`). Asking allocates nothing and never
    waits for a change being carried out. */
class ModeManager : public juce::AudioProcessorParameter::Listener
{
public:
    /** Keeps a copy of the modes, in index order; there is no parameter yet. */
    ModeManager (QueltAudioProcessor& owner, juce::Array<ModeInfo> modes);
    ~ModeManager() override;

    /** A new choice parameter over the mode names in index order (default index 0), which
        this manager listens to; the caller adds it to the parameter layout. A list of fewer
        than two modes is padded with choices named "(none)" that apply nothing, so that the
        host always sees a valid choice. */
    std::unique_ptr<juce::AudioParameterChoice> createModeParameter (const juce::String& parameterID,
                                                                     const juce::String& name);

    /** Applies the mode the parameter selects at once, on the calling thread, through the
        owner's `QueltAudioProcessor::applyMode`; an index outside the list does nothing. */
    void applyCurrentMode();

    /** The modes in index order (the position is the choice index). */
    const juce::Array<ModeInfo>& getModes() const noexcept { return modes; }
    /** The mode choice parameter, or null before `createModeParameter`. */
    juce::AudioParameterChoice* getModeParameter() const noexcept { return modeParameter; }
    /** The mode the parameter selects, or null when the index is outside the list. */
    const ModeInfo* getCurrentMode() const;

    /** Queues the application of the current mode behind the owner's mute fade. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

private:
    QueltAudioProcessor& owner;
    juce::Array<ModeInfo> modes;
    juce::AudioParameterChoice* modeParameter = nullptr;
    FoldedChange modeChange { owner, [this] { applyCurrentMode(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeManager)
};
