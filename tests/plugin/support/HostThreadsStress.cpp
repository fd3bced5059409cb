/*
 * Loops audio processing and state save and restore on two threads of their own while the caller
 * takes message turns, all against one processor. A shared atomic flag ends both loops, and both
 * threads are joined before the counts are returned.
 */
#include "support/HostThreadsStress.h"

#include "support/TestHelpers.h"

#include <atomic>
#include <thread>

namespace testing_support
{
namespace
{
/** Message turns that run however long they take (slow under ThreadSanitizer). */
constexpr int minimumTurns = 3;
} // namespace

HostThreadsCounts runHostThreadsAtOnce (juce::AudioProcessor& processor, int blockSize,
                                        const std::function<void (juce::Random&)>& automate,
                                        const std::function<void (int)>& messageTurn,
                                        int milliseconds)
{
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, restores { 0 };

    std::thread audio ([&]
    {
        juce::Random random (1);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        while (! stop)
        {
            automate (random);
            // Refilled for each block because processBlock() overwrites the buffer with its
            // output. Samples lie from -0.5 up to just below 0.5.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    std::thread host ([&]
    {
        while (! stop)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (state.getData(), (int) state.getSize());
            ++restores;
        }
    });

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    int turns = 0;
    while (juce::Time::getMillisecondCounter() < end || turns < minimumTurns)
    {
        messageTurn (turns++);
        pumpMessages (2);
    }

    // Both threads use this function's locals by reference, so they must end before it returns;
    // destroying a joinable std::thread would also terminate the program.
    stop = true;
    audio.join();
    host.join();
    // Delivers messages the two threads posted before they ended.
    pumpMessages (100);
    return { blocks.load(), restores.load(), turns };
}
} // namespace testing_support
