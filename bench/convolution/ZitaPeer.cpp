// zita-convolver (GPL) as a measurement peer, through its public API only. This file is built
// into the benchmark when Debian's libzita-convolver-dev is installed and into nothing else.
#include "Convolver.h"

#include <zita-convolver.h>

#include <sched.h>

#include <cstring>

namespace convolution_bench
{
namespace
{
class ZitaConvolver : public Convolver
{
public:
    explicit ZitaConvolver (bool waitForLateLevels) : synchronous (waitForLateLevels) {}

    ~ZitaConvolver() override
    {
        if (started)
        {
            processor.stop_process();
            while (! processor.check_stop())
                juce::Thread::sleep (1);
        }
        processor.cleanup();
    }

    juce::String getName() const override { return synchronous ? "zita-convolver (sync)" : "zita-convolver"; }

    bool prepare (const juce::AudioBuffer<float>& samples, double, int blockSize) override
    {
        quantum = blockSize;
        const auto length = (uint32_t) samples.getNumSamples();
        const auto minimumPartition = (uint32_t) juce::jmax (blockSize, (int) Convproc::MINPART);
        if (processor.configure (2, 2, length, (uint32_t) blockSize, minimumPartition, Convproc::MAXPART, 0.5f) != 0)
            return false;

        response.makeCopyOf (samples);
        for (uint32_t ch = 0; ch < 2; ++ch)
            if (processor.impdata_create (ch, ch, 1, response.getWritePointer ((int) ch), 0, (int32_t) length) != 0)
                return false;

        if (processor.start_process (sched_get_priority_max (SCHED_FIFO) - 10, SCHED_FIFO) != 0)
            return false;
        started = true;

        // Its worker threads need a moment before the first cycle.
        juce::Thread::sleep (200);
        return true;
    }

    void process (float* left, float* right, int numSamples) override
    {
        jassert (numSamples == quantum);
        std::memcpy (processor.inpdata (0), left, sizeof (float) * (size_t) numSamples);
        std::memcpy (processor.inpdata (1), right, sizeof (float) * (size_t) numSamples);
        // In real-time mode, its cheapest, a level that is behind is skipped for the cycle; in
        // synchronous mode it is waited for, as the product's engine waits for a late block.
        if ((processor.process (synchronous) & Convproc::FL_LATE) != 0)
            ++lateCycles;
        std::memcpy (left, processor.outdata (0), sizeof (float) * (size_t) numSamples);
        std::memcpy (right, processor.outdata (1), sizeof (float) * (size_t) numSamples);
    }

    juce::int64 getLateCount() const override { return lateCycles; }

private:
    Convproc processor;
    juce::AudioBuffer<float> response;
    int quantum = 0;
    bool started = false;
    const bool synchronous;
    juce::int64 lateCycles = 0;
};
} // namespace

std::unique_ptr<Convolver> makeZitaConvolver()
{
    return std::make_unique<ZitaConvolver> (false);
}

std::unique_ptr<Convolver> makeZitaSyncConvolver()
{
    return std::make_unique<ZitaConvolver> (true);
}
} // namespace convolution_bench
