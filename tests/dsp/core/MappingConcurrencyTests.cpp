/*
 * Runs source changes, mapper reconfiguration and audio processing against each other on three
 * threads to show that their locks are taken in a compatible order. The automation thread moves
 * sources without taking the processor lock itself, while the audio thread and the test thread
 * hold that lock around their work. A watchdog ends the process if the threads get stuck. After
 * they are joined, one configuration is loaded again and checked for exact values, so the race
 * must also leave the mappers working.
 */
#include <gtest/gtest.h>

#include "dsp/core/Graph.h"
#include "dsp/core/SimpleNodes.h"
#include "support/TestHelpers.h"
#include "MappingTestOwner.h"

#include <condition_variable>
#include <thread>

using namespace lyfx;
using testing_support::MappingTestOwner;
using testing_support::normalised;

namespace
{
/** Aborts the process when a scope does not finish in time, so that a deadlock fails the test
    instead of hanging it. */
class DeadlockWatchdog
{
public:
    explicit DeadlockWatchdog (int seconds)
        : thread ([this, seconds]
                  {
                      std::unique_lock<std::mutex> lock (mutex);
                      // The predicate covers spurious wake-ups and a scope that finished before
                      // this thread began to wait.
                      if (! finished.wait_for (lock, std::chrono::seconds (seconds), [this] { return done; }))
                      {
                          std::fprintf (stderr, "Deadlock: the mapping threads did not finish within %d s\n", seconds);
                          // Stuck threads can't be joined, so failing an assertion here would
                          // still leave the test hanging.
                          std::abort();
                      }
                  })
    {
    }

    ~DeadlockWatchdog()
    {
        {
            // Setting the flag under the mutex keeps it from slipping in between the waiter's
            // check and its sleep, where the notification would be lost.
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        finished.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Declared last because the thread starts in the initialiser list and uses the three members
    // above at once.
    std::thread thread;
};

struct UpdateCounter : public ConfigurableParamMapper::Listener
{
    void mappingUpdated (ConfigurableParamMapper&) override { ++updates; }
    // A plain int is enough: the notices are posted and arrive while the test thread pumps
    // messages.
    int updates = 0;
};

// The first text goes inside the first node's gain parameter, the second holds whole Parameter
// elements for the second node.
std::unique_ptr<juce::XmlElement> configuration (const char* first, const char* second)
{
    return juce::parseXML (juce::String (R"xml(<Graph numChildren="2">
        <Processor childIndex="0"><Parameter id="gain">)xml") + first + R"xml(</Parameter></Processor>
        <Processor childIndex="1">)xml" + second + R"xml(</Processor>
    </Graph>)xml");
}
} // namespace

// A source moved on one thread (host automation) while another thread, holding the processor
// lock, reconfigures the same mappers (a mode load) and a third runs audio blocks under it.
TEST (MappingLockOrder, SourceChangesRaceReconfigurationUnderTheProcessorLock)
{
    MappingTestOwner owner { "depth", "color" };
    Graph graph;
    auto* first = graph.addProcessor (std::make_unique<Gain>());
    auto* second = graph.addProcessor (std::make_unique<Gain> (true));
    graph.connectChain ({ graph.getInputNodeId(), first, second, graph.getOutputNodeId() });
    graph.setOwner (&owner, true);
    graph.prepareToPlay (48000.0, 64);

    // Each step from one configuration to the next changes which sources the first gain listens
    // to, and the second node's gain alternates between mapped and fixed, so loading keeps adding
    // and removing listeners while the sources move.
    const std::unique_ptr<juce::XmlElement> configurations[] = {
        configuration (R"xml(<ConfigurableParamMapper sourceId="depth" min="-inf" max="+24" skew="2"/>)xml",
                       R"xml(<Parameter id="gain"><ConfigurableParamMapper sourceId="color * depth" min="-inf" max="+24"/></Parameter>)xml"),
        configuration (R"xml(<ConfigurableParamMapper sourceId="color" symmetricSkew="1" skew="3"/>)xml",
                       R"xml(<Parameter id="gain" value="-6"/><Parameter id="bypass" value="On"/>)xml"),
        configuration (R"xml(<ConfigurableParamMapper sourceId="max(depth, color)" max="+6"/>)xml",
                       R"xml(<Parameter id="gain"><ConfigurableParamMapper sourceId="depth"/></Parameter>
                          <Parameter id="bypass"><ConfigurableParamMapper sourceId="gt(color, 0.5)"/></Parameter>)xml"),
    };

    graph.loadFromXml (*configurations[0]);
    UpdateCounter notices;
    first->getMapper (0)->addListener (&notices);

    {
        const DeadlockWatchdog watchdog (60);
        std::atomic<bool> running { true };

        std::thread automation ([&]
        {
            juce::Random random (1);
            while (running)
            {
                owner.set ("depth", random.nextFloat());
                owner.set ("color", random.nextFloat());
            }
        });

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            while (running)
            {
                buffer.clear();
                {
                    const juce::ScopedLock lock (owner.getProcessorLock());
                    graph.processBlock (buffer, midi);
                }
                // The pause is outside the lock's scope, which gives the test thread a chance to
                // take it.
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        for (int i = 0; i < 300; ++i)
        {
            {
                const juce::ScopedLock lock (owner.getProcessorLock());
                graph.loadFromXml (*configurations[(size_t) i % 3]);

                juce::String error;
                // Alternating by 2 against the 3 configurations gives six combinations, each met
                // 50 times in 300 rounds.
                first->getMapper (0)->setExpression (i % 2 == 0 ? "depth * color" : "not(depth)", error);
            }
            if (i % 10 == 0)
                testing_support::pumpMessages (1); // the Values' and the listeners' callbacks
        }

        running = false;
        // Joining inside the watchdog's scope means that a thread stuck in its last round is
        // caught too.
        automation.join();
        audio.join();
    }

    // Everything still works afterwards, in the order of the changes.
    graph.loadFromXml (*configurations[0]);
    owner.set ("color", 0.0f);
    owner.set ("depth", 0.5f);
    // The skew of 2 squares the input: 0.5 becomes 0.25 over a window that spans the whole range.
    // The second gain follows color * depth, which is 0.
    EXPECT_FLOAT_EQ (normalised (first->getGainParam()), 0.25f);
    EXPECT_FLOAT_EQ (normalised (second->getGainParam()), 0.0f);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return notices.updates > 0; }));
    first->getMapper (0)->removeListener (&notices);
}
