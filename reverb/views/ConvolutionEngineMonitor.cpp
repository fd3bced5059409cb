/*
 * Shows a snapshot of a convolution engine's statistics and refreshes it without waiting for the
 * engine lock. A refresh hands the snapshot on show to the static read, which returns an updated
 * copy; that copy is stored and a repaint requested. Painting works from the stored copy alone and
 * does not query the engine.
 */
#include "reverb/views/ConvolutionEngineMonitor.h"

namespace lyconv
{
namespace
{
    const juce::Colour textColour (0xFFE0E0E0u), cellColour (0x33000000u), loadColour (0xFF3A7D6Eu);
    // Indexed by the stage number, so the order must follow ConvolutionEngine::Stage, with one
    // name for each entry of Statistics::loads.
    const char* const stageNames[] = { "input", "steps", "head", "gather" };
    constexpr int textInset = 5;
} // namespace

ConvolutionEngineMonitor::ConvolutionEngineMonitor (const ConvolutionEngine& e) : engine (e)
{
    setInterceptsMouseClicks (false, false);
    setSize (200, 50);
}

ConvolutionEngineMonitor::Statistics ConvolutionEngineMonitor::read (const ConvolutionEngine& engine,
                                                                     const Statistics& previous)
{
    // Starting from the previous values keeps the block sizes on show when the lock below is not
    // free.
    auto statistics = previous;
    for (size_t stage = 0; stage < statistics.loads.size(); ++stage)
        statistics.loads[stage] = engine.getLoadMeasurer ((ConvolutionEngine::Stage) stage).getLoadAsProportion();
    statistics.queuedJobs = engine.getNumQueuedJobs();
    statistics.lateCount = engine.getLateCount();
    statistics.globalLateCount = ConvolutionEngine::getGlobalLateCount();

    const juce::ScopedTryLock engineLock (engine.getLock());
    if (engineLock.isLocked())
    {
        statistics.sizesKnown = true;
        statistics.prepared = engine.isPrepared();
        statistics.maxBlockSize = engine.getMaxBlockSize();
        statistics.headBlockSize = engine.getHeadBlockSize();
    }
    return statistics;
}

void ConvolutionEngineMonitor::refresh()
{
    setStatistics (read (engine, shown));
}

void ConvolutionEngineMonitor::setStatistics (const Statistics& statistics)
{
    shown = statistics;
    repaint();
}

juce::Font ConvolutionEngineMonitor::getLineFont() const
{
    // At the default height of 50 a line is 12.5 high, which gives a font height of 10.5.
    return juce::Font (juce::jlimit (7.0f, 15.0f, getLineHeight() - 2.0f));
}

void ConvolutionEngineMonitor::paint (juce::Graphics& g)
{
    const auto line = getLineHeight();
    const auto width = (float) getWidth();
    g.setFont (getLineFont());

    juce::String sizes = "block size unknown";
    if (shown.sizesKnown)
        sizes = shown.prepared ? "block " + juce::String (shown.maxBlockSize) + ", head " + juce::String (shown.headBlockSize)
                               : juce::String ("not prepared");
    g.setColour (textColour);
    g.drawText (sizes + ", jobs " + juce::String (shown.queuedJobs),
                juce::Rectangle<float> (0.0f, line, width, line).reduced ((float) textInset, 0.0f),
                juce::Justification::centredLeft, true);

    for (size_t stage = 0; stage < shown.loads.size(); ++stage)
    {
        // Rows 0 and 1 belong to the caption and the sizes, so stage 3 lands in column 1 of row 3.
        const auto column = (float) (stage % 2), row = (float) (2 + stage / 2);
        const auto cell = juce::Rectangle<float> (column * width / 2.0f, row * line, width / 2.0f, line).reduced (2.0f, 1.0f);
        // A load of 1.3 would otherwise draw its bar past the cell; it shows as a full bar and
        // 100.0 %.
        const auto load = juce::jlimit (0.0, 1.0, shown.loads[stage]);
        g.setColour (cellColour);
        g.fillRect (cell);
        g.setColour (loadColour);
        g.fillRect (cell.withWidth (cell.getWidth() * (float) load));
        g.setColour (textColour);
        // The cell is already inset by 2, so the remaining 3 line this text up with the sizes
        // line.
        g.drawText (juce::String (stageNames[stage]) + " " + juce::String (load * 100.0, 1) + " %",
                    cell.withTrimmedLeft ((float) textInset - 2.0f), juce::Justification::centredLeft, true);
    }
}
} // namespace lyconv
