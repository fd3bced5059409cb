#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace reverb_bench
{
/** One stereo reverb under measurement. */
class ReverbUnderTest
{
public:
    virtual ~ReverbUnderTest() = default;

    virtual juce::String getName() const = 0;

    /** Readies processing of blocks of `blockSize` at `sampleRate`, the decay at 4 s; false
        when the reverb cannot run. */
    virtual bool prepare (double sampleRate, int blockSize) = 0;

    /** Moves the decay between two nearby settings, as host automation before block `block`
        would. */
    virtual void automateDecay (int block) = 0;

    /** Processes one block of both channels in place. */
    virtual void process (float* left, float* right, int numSamples) = 0;

    /** Loads the reverb's description again (as a mode change would), on the calling thread;
        false when the reverb has no description to load. */
    virtual bool reload() { return false; }
};

/** The product's algorithmic reverb running one algorithm description. */
std::unique_ptr<ReverbUnderTest> makeAlgorithmicReverb (const juce::File& description);

/** Debian's zita-reverb (rev-plugins) loaded through its LADSPA interface from the system's
    LADSPA folder, RT-low and RT-mid at 4 s; nullptr when it is not installed or the benchmark was
    built without the LADSPA header. `whyMissing` tells why. */
std::unique_ptr<ReverbUnderTest> makeZitaReverb (juce::String& whyMissing);
} // namespace reverb_bench
