#pragma once

#include <atomic>
#include <functional>

#include "plugin/processor/QueltAudioProcessor.h"

/** A structural change that goes through `QueltAudioProcessor::runWhileMuted` at most once at a
    time. Requests made while it waits or runs are folded into it: it runs again when one came
    in while it ran, so the last request always takes effect. While the change is queued or
    running, `request` only sets a flag; it takes no lock, so an audio thread that asks again
    never waits for a change the message thread is carrying out. */
class FoldedChange
{
public:
    FoldedChange (QueltAudioProcessor& ownerToUse, std::function<void()> changeToRun)
        : owner (ownerToUse), change (std::move (changeToRun))
    {
    }

    /** Asks for the change; safe on any thread, allocates nothing. */
    void request()
    {
        requested = true;
        if (! queued.exchange (true))
            owner.runWhileMuted ([this] { run(); });
    }

    /** True while the change is queued or running. */
    bool isQueued() const noexcept { return queued.load(); }

private:
    void run()
    {
        while (requested.exchange (false))
            change();

        queued = false;
        if (requested.load())
            request();
    }

    QueltAudioProcessor& owner;
    std::function<void()> change;
    std::atomic<bool> queued { false };
    std::atomic<bool> requested { false };

    JUCE_DECLARE_NON_COPYABLE (FoldedChange)
};
