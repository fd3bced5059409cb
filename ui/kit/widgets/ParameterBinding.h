#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

class TargetedUndoManagerReference;

/** What every parameter widget of the kit shares: following a parameter onto the message
    thread, and making one user edit of it. */
namespace ParameterBinding
{
/** Runs a widget's refresh on the message thread for a parameter notification that may come
    from any thread (host automation arrives on the audio thread).

    On the message thread the refresh runs at once. From another thread only a flag is set:
    nothing is allocated, locked or posted on that thread. One message-thread timer shared by
    every refresh (every `pollInterval` ms while any exists) runs the flagged ones; a refresh
    reads the parameter again, so it shows the value of that moment, and several notifications
    in between make one refresh. Create and destroy on the message thread; the owner must stop
    listening to the parameter before this object is destroyed, after which nothing runs. */
class MessageThreadRefresh
{
public:
    static constexpr int pollInterval = 16;

    explicit MessageThreadRefresh (std::function<void()> refresh);
    ~MessageThreadRefresh();

    /** The refresh now (message thread) or at the next poll (any other thread). */
    void request();

    /** Runs the refresh when one was requested from another thread (message thread). */
    void runIfRequested();

private:
    std::function<void()> refresh;
    std::atomic<bool> requested { false };

    JUCE_DECLARE_NON_COPYABLE (MessageThreadRefresh)
};

/** Moves `listener` from `previous` to `next` (either may be null, or both the same). */
void moveListener (juce::AudioProcessorParameter::Listener& listener,
                   juce::AudioProcessorParameter* previous, juce::AudioProcessorParameter* next);

/** Sets a parameter's normalised value as one undoable step of the open transaction: through
    the history behind `undo` when there is one and the parameter belongs to the history's
    processor, otherwise directly (value set, listeners and host told). Returns whether the
    value was set. */
bool setValue (juce::RangedAudioParameter& parameter, TargetedUndoManagerReference* undo, float newValue);

/** One complete user edit: begins the parameter's change gesture, opens a new undo
    transaction named `transactionName` (with a history), sets the value as `setValue` does
    and ends the gesture. */
void edit (juce::RangedAudioParameter& parameter, TargetedUndoManagerReference* undo,
           const juce::String& transactionName, float newValue);

/** Starts a new undo transaction with this name when there is a history. */
void beginTransaction (TargetedUndoManagerReference* undo, const juce::String& name);
} // namespace ParameterBinding
