#pragma once

#include "dsp/effects/VolumeMeter.h"
#include "ui/kit/graphics/QueltLookAndFeel.h"
#include "ui/kit/meters/MeterBars.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cmath>

/** Meter channels drawn as rounded bars in the colour `QueltLookAndFeel::meterColourId` (the
    editor uses two: the routing input and the ducker).

    Every 16 ms on the message thread it reads each linked `lyfx::VolumeMeter` node's display
    level (the node holds the processor lock for a short, fixed amount of work) and repaints only
    the bars whose level or validity changed. Links are weak: a node the processor deletes is no
    longer read and its bar turns red, as does a bar without a node, with an invalid scale or
    with a level that is not a number. A change of a node's settings (reported on any thread)
    repaints the whole meter on the next poll. */
template <int NumChannels>
class SimpleMultiVolumeMeter : public juce::Component,
                               public juce::Timer,
                               public juce::AudioProcessorListener
{
public:
    /** One bar's settings and what it shows. */
    struct Channel
    {
        int direction = MeterBars::fromBottom;
        float shownLevel = 0.0f;
        juce::WeakReference<lyfx::VolumeMeter> meter;
        int levelIndex = 0;
        bool invalid = false;   ///< the node's scale was invalid at the last poll
        bool linked = false;    ///< a node was linked and had not gone at the last poll
    };

    SimpleMultiVolumeMeter()
    {
        setInterceptsMouseClicks (false, false);
        startTimer (16);
    }

    ~SimpleMultiVolumeMeter() override
    {
        for (auto& c : channels)
            if (auto* m = c.meter.get())
                m->removeListener (this);
        stopTimer();
    }

    /** A bar's rectangle, in the parent's coordinates until `fitToBars`. */
    void setBar (int index, juce::Rectangle<int> bar)
    {
        if (isPositiveAndBelow (index))
            bars[(size_t) index] = bar;
        repaint();
    }

    void setDirection (int index, int direction)
    {
        if (isPositiveAndBelow (index))
            channels[(size_t) index].direction = direction;
        repaint();
    }

    /** Links a bar to a node's level `levelIndex` (0 or 1) and listens to the node's settings. */
    void setMeter (int index, lyfx::VolumeMeter* meter, int levelIndex)
    {
        if (! isPositiveAndBelow (index))
            return;
        auto& c = channels[(size_t) index];
        if (auto* old = c.meter.get(); old != nullptr && old != meter && ! isLinkedElsewhere (old, index))
            old->removeListener (this);
        c.meter = meter;
        c.levelIndex = levelIndex;
        c.linked = meter != nullptr;
        if (meter != nullptr)
            meter->addListener (this);
        repaint();
    }

    /** Bounds become the union of the bars (only the non-empty ones), and the bars local to it. */
    void fitToBars()
    {
        juce::Rectangle<int> area;
        for (const auto& bar : bars)
            if (! bar.isEmpty())
                area = area.isEmpty() ? bar : area.getUnion (bar);
        setBounds (area);
        for (auto& bar : bars)
            bar -= area.getPosition();
    }

    const juce::Rectangle<int>& getBar (int index) const { return bars[(size_t) index]; }
    const Channel& getChannel (int index) const { return channels[(size_t) index]; }

    void timerCallback() override
    {
        bool repaintAll = settingsChanged.exchange (false);
        for (size_t i = 0; i < channels.size(); ++i)
        {
            auto& c = channels[i];
            auto* meter = c.meter.get();
            if (meter == nullptr)
            {
                if (c.linked) // the node has gone: red from now on
                {
                    c.linked = false;
                    repaint (bars[i]);
                }
                continue;
            }

            const auto invalid = meter->hasInvalidRange();
            auto level = meter->getDisplayLevel (c.levelIndex);
            if (! std::isnan (level))
                level = juce::jlimit (0.0f, 1.0f, level);

            const bool same = std::isnan (level) ? std::isnan (c.shownLevel) : juce::approximatelyEqual (level, c.shownLevel);
            if (same && invalid == c.invalid)
                continue;
            c.shownLevel = level;
            c.invalid = invalid;
            if (! repaintAll)
                repaint (bars[i]);
        }
        if (repaintAll)
            repaint();
    }

    void paint (juce::Graphics& g) override
    {
        for (size_t i = 0; i < channels.size(); ++i)
        {
            const auto& c = channels[i];
            const auto level = c.shownLevel;
            if (c.meter.get() == nullptr || c.invalid || std::isnan (level) || level < 0.0f || level > 1.0f)
            {
                g.setColour (juce::Colour (0xFFFF0000u));
                g.fillRect (bars[i]);
                continue;
            }
            g.setColour (findColour (QueltLookAndFeel::meterColourId));
            MeterBars::drawLitPart (g, MeterBars::litPart (bars[i], c.direction, level), c.direction);
        }
    }

    /** A node's settings changed (any thread): repaint on the next poll. */
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { settingsChanged = true; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

private:
    static bool isPositiveAndBelow (int index) { return juce::isPositiveAndBelow (index, NumChannels); }

    bool isLinkedElsewhere (lyfx::VolumeMeter* meter, int except) const
    {
        for (int i = 0; i < NumChannels; ++i)
            if (i != except && channels[(size_t) i].meter.get() == meter)
                return true;
        return false;
    }

    std::array<juce::Rectangle<int>, NumChannels> bars {};
    std::array<Channel, NumChannels> channels {};
    std::atomic<bool> settingsChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleMultiVolumeMeter)
};
