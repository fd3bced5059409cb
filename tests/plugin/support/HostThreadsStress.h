#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace testing_support
{
/** How much each thread of `runHostThreadsAtOnce` got done. */
struct HostThreadsCounts
{
    int blocks = 0;   // audio blocks, each after a round of automation
    int restores = 0; // host state saves, each followed by its restore
    int turns = 0;    // message-thread turns
};

/** Drives a processor the way a host does, all at once, for `milliseconds`: an audio thread
    calls `automate` (parameter writes as automation arrives with a block) and then processes
    a block of noise; a host thread saves the state and restores it again; the calling (message)
    thread calls `messageTurn` with its turn number and pumps the message loop between turns,
    at least three turns however long they take.
    The processor must be prepared for `blockSize` stereo samples. */
HostThreadsCounts runHostThreadsAtOnce (juce::AudioProcessor& processor, int blockSize,
                                        const std::function<void (juce::Random&)>& automate,
                                        const std::function<void (int turn)>& messageTurn,
                                        int milliseconds);
} // namespace testing_support
