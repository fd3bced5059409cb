#pragma once

#include "reverb/engine/ConvolutionEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace lyconv
{
/** Shows the statistics a `ConvolutionEngine` keeps, in four lines: the first is left free for a
    caption laid over it (the convolution monitor puts its late count there); the second names
    the block sizes and the jobs waiting in the queue; the last two show, for each stage of the
    audio thread's work, the share of real time it took, as a bar and a percentage.

    It shows what it was last given; `refresh` reads the engine. The owner decides how often. */
class ConvolutionEngineMonitor : public juce::Component
{
public:
    static constexpr int numLines = 4;

    /** What the engine counts, as read at one moment. */
    struct Statistics
    {
        /** Per `ConvolutionEngine::Stage` (input, due steps, head, gather): the share of each
            block's real time the stage took, smoothed over the last blocks (0..1). */
        std::array<double, 4> loads {};
        /** Jobs waiting for a worker. */
        int queuedJobs = 0;
        /** False until the block sizes have been read once. */
        bool sizesKnown = false;
        bool prepared = false;
        /** The host's maximum block size, and the block size the head is partitioned for. */
        int maxBlockSize = 0, headBlockSize = 0;
        /** Late gathers of this engine, and of every engine in the process. */
        juce::int64 lateCount = 0, globalLateCount = 0;
    };

    explicit ConvolutionEngineMonitor (const ConvolutionEngine& engine);

    /** Reads the engine's statistics from any thread but the audio thread, without waiting for
        it: loads and late counts are atomic, the queue's length takes the queue lock for one
        read, and the block sizes are read only when the engine lock is free at that moment (the
        audio thread holds it for every block); otherwise they keep their values in `previous`. */
    static Statistics read (const ConvolutionEngine& engine, const Statistics& previous);

    /** Reads the engine now and shows what it read. */
    void refresh();

    /** Shows these statistics. */
    void setStatistics (const Statistics& statistics);
    const Statistics& getStatistics() const noexcept { return shown; }

    /** The height of one line at the current size. */
    float getLineHeight() const noexcept { return (float) getHeight() / (float) numLines; }
    /** The font of the lines at the current size. */
    juce::Font getLineFont() const;

    void paint (juce::Graphics& g) override;

private:
    const ConvolutionEngine& engine;
    Statistics shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionEngineMonitor)
};
} // namespace lyconv
