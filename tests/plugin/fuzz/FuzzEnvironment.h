#pragma once

#include "plugin/presets/PresetManager.h"
#include "support/StateTestProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace fuzzing
{
/** What every fuzz target needs, made once per process: JUCE, preset folders in a temporary
    folder of this process (deleted at exit) and an initialised test processor over them. The
    calling thread is the message thread. */
struct Environment
{
    Environment();

    /** Runs messages posted meanwhile (every few thousand inputs). */
    void pumpNowAndThen();

    /** Stops the process when the processor's state is not what any input may leave: every
        parameter finite, and a host state of one entry per parameter ending in one "PRESET". */
    void checkStateIsSound();

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File root;
    std::unique_ptr<testing_support::StateTestProcessor> processor;
    int runs = 0;
};

/** The environment, made on first use. */
Environment& environment();
} // namespace fuzzing
