#pragma once

#include "ReverbTestSupport.h"

#include <functional>
#include <vector>

namespace reverb_test
{
/** What moves while a scenario plays. */
enum class Automation
{
    none,
    userParameters, // "reverbDecayTime" and "reverbColor" change before every block, through mappers
    nodeFields      // one node field after another changes before every block, gains crossing 0 included
};

/** A reproducible run of a network: rate, block sizes (cycled; larger than the prepared size
    too), smoothing, automation, and optionally a mute and unmute in the middle. */
struct Scenario
{
    const char* name;                // names the stored rendering
    juce::File network;              // the algorithm description
    double sampleRate = 48000.0;
    int preparedBlockSize = 512;
    std::vector<int> blockSizes { 512 };
    double seconds = 0.4;
    Automation automation = Automation::none;
    float smoothingMs = -1.0f;       // below 0: the default
    int smoothingResolution = 1;
    int muteAtBlock = -1;            // muted for this block, unmuted for the next
};

/** The stereo input of every scenario: noise for the first 60 %, then silence for the tail. */
juce::AudioBuffer<float> scenarioInput (const Scenario& scenario);

/** Renders a scenario; `configure` runs on the loaded reverb before the first block. */
juce::AudioBuffer<float> render (const Scenario& scenario,
                                 const std::function<void (lyfx::AlgorithmicReverb&)>& configure = {});

/** The largest difference between two renderings relative to the larger peak of the two. */
double relativeDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
} // namespace reverb_test
