#pragma once

#include "dsp/core/CrossfadeStack.h"
#include "dsp/core/ProcessorWithBypass.h"
#include "dsp/effects/EchoTime.h"

namespace lyfx
{
/** Plays its stereo input backwards in chunks. A read head's delay grows by two samples per
    sample, so it walks backwards through the recorded input; when the delay reaches the chunk
    length the head starts again and the old and new heads cross-fade over 10 ms. The chunk
    length follows the three time modes of the delay effect; while the host transport plays,
    the head position follows the host's time so chunks stay aligned to the timeline.
    The output is the reversed signal only. */
class Reverser : public ProcessorWithBypass
{
public:
    /** Chunks are never shorter than this many samples. */
    static constexpr float minimumChunk = 4.0f;
    /** Heads read no closer to the write position than this, so a read never touches the
        slot that the current frame is about to fill. */
    static constexpr float minimumReadDelay = 2.0f;

    Reverser();

    /** Forwards the position and takes the host tempo, transport state and time from it. */
    void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info) override;
    bool readsHostPosition() override { return true; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;

    /** The four chunk-time parameters ("delayTime", "delayTimeBPM", "delayTimeMS", "delayTimeMode"). */
    const EchoTimeParameters& getTimeParameters() const noexcept { return time; }

    /** The chunk length in samples for the current settings, after limiting. */
    float getChunkSamples() const;
    /** The delay of the newest head, in samples. */
    float getHeadDelay() const;
    /** Heads running now (more than one while a restart fades). */
    int getNumActiveVersions() const
    {
        const ScopedOwnerLock lock (*this);
        return stack.getNumVersions();
    }

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    /** One read head: reads both channels at its delay, then moves two samples further back. */
    struct Head
    {
        Reverser* owner = nullptr;
        float delay = 0.0f;
        LagrangeRing::Tap tap; // moves two whole samples a step, so its weights mostly stay

        void processSample (float& left, float& right)
        {
            owner->delayBuffer.retarget (tap, juce::jlimit (minimumReadDelay, owner->longestReadDelay, delay));
            left = owner->delayBuffer.read (0, tap);
            right = owner->delayBuffer.read (1, tap);
            delay += 2.0f;
        }
    };

    float chunkSamplesAt (double& currentTempo) const;
    void pushHead (float delay);
    /** Runs the heads over the first samples in place while they need no frame of their own
        (one head or a lone fade, no restart, reads within the buffer); returns how many, or
        -1 while more heads run or one waits. */
    int processStretches (CrossfadeStack<Head>::ScopedFrames& heads, float* left, float* right, int numSamples, float chunk);
    /** Runs one stereo frame in place through the heads, the buffer and the restart. */
    void processFrame (CrossfadeStack<Head>::ScopedFrames& heads, float& left, float& right, float chunk);

    EchoTimeParameters time;
    double sampleRate = 44100.0;
    EchoBuffer delayBuffer;
    CrossfadeStack<Head> stack { 0.01 };
    double tempo = 120.0;
    bool transportPlaying = false;
    double transportSeconds = 0.0;
    float headDelay = 0.0f;
    float longestReadDelay = minimumReadDelay;
    float longestChunk = minimumChunk;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Reverser)
};
} // namespace lyfx
