/*
 * Drives the processor in place of a host: sets parameters, feeds it audio blocks and turns JUCE's
 * message loop by hand, all on the calling thread. A mode change takes two steps: set() writes the
 * parameter, then settle() mixes silent blocks with message-loop turns until the fade state is
 * idle. render() runs a signal through the same processor. Both move the play head on after a
 * block, so transport position and tails carry over between calls until clear(). The functions at
 * the end make reproducible test signals.
 */
#include "ModeRenderer.h"

#include <algorithm>
#include <cmath>
#include <ctime>

struct ModeRenderer::PlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    // Seconds and quarter notes are worked out from the running sample count rather than added up,
    // so rounding does not build up. 48000 samples at 48 kHz give 1 s and 2 quarter notes.
    void advance (int numSamples, double rate)
    {
        const auto samples = position.getTimeInSamples().orFallback (0) + numSamples;
        position.setTimeInSamples (samples);
        position.setTimeInSeconds ((double) samples / rate);
        position.setPpqPosition ((double) samples / rate * 2.0); // 120 BPM
    }

    void rewind()
    {
        position.setTimeInSamples (0);
        position.setTimeInSeconds (0.0);
        position.setPpqPosition (0.0);
    }

    PositionInfo position;
};

ModeRenderer::ModeRenderer (double rate, int block)
    : sampleRate (rate), blockSize (block), playHead (std::make_unique<PlayHead>())
{
    processor = std::make_unique<PondraPluginProcessor>();
    processor->initialise();

    playHead->position.setBpm (120.0);
    playHead->position.setIsPlaying (true);
    playHead->position.setTimeInSamples (0);
    processor->setPlayHead (playHead.get());

    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    // The processor counts as prepared 100 ms after the host's prepare call (its timer).
    const auto started = juce::Time::getMillisecondCounter();
    // A JUCE timer fires from the message loop, so merely sleeping here would not let the
    // processor become prepared. After 5 s the wait gives up and construction goes on.
    while (! processor->isPrepared() && juce::Time::getMillisecondCounter() - started < 5000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    settle();
}

ModeRenderer::~ModeRenderer()
{
    // The processor holds a plain pointer to the play head, so it has to go first.
    processor->releaseResources();
    processor.reset();
}

// Searches by ID and converts the plain value to the 0..1 range that hosts use. An unknown ID
// stops a debug build and changes nothing in a release build.
void ModeRenderer::set (const juce::String& id, float plainValue)
{
    for (auto* parameter : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
        {
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
            return;
        }
    jassertfalse;
}

// Index 2 is the parallel routing. All four values are set before the one settle(), so a single
// wait covers them.
void ModeRenderer::listenToReverb()
{
    set ("paramRoutingMode", 2.0f);
    set ("paramReverbEnable", 1.0f);
    set ("paramDelayEnable", 0.0f);
    set ("paramGlobalMix", 1.0f);
    settle();
}

void ModeRenderer::listenToDelay()
{
    set ("paramRoutingMode", 2.0f);
    set ("paramReverbEnable", 0.0f);
    set ("paramDelayEnable", 1.0f);
    set ("paramGlobalMix", 1.0f);
    settle();
}

void ModeRenderer::selectReverbMode (int index)
{
    set ("reverbMode", (float) index);
    settle();
}

void ModeRenderer::selectDelayMode (int index)
{
    set ("delayMode", (float) index);
    settle();
}

// Runs at least five blocks (i = 0 to 4) before it believes an idle state, so a change just queued
// has time to start its fade. The cap of 4000 blocks, about 5.3 s of audio at 48 kHz and 64
// samples, keeps an unfinished fade from hanging the caller.
void ModeRenderer::settle()
{
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4000; ++i)
    {
        const auto state = processor->getFadeState();
        if (i > 4 && state == QueltAudioProcessor::fadeIdle)
            break;
        // While the processor waits in silence the message thread has to do its part, so the loop
        // turns before each block; otherwise every eighth block is enough.
        if (i % 8 == 0 || state == QueltAudioProcessor::silentWaiting)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        silence.clear();
        processor->processBlock (silence, midi);
        playHead->advance (blockSize, sampleRate);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

// render() does not call this, so renders that must match each other need it first.
void ModeRenderer::clear()
{
    processor->reset();
    playHead->rewind();
}

juce::AudioBuffer<float> ModeRenderer::render (const juce::AudioBuffer<float>& input, const std::function<void (int)>& beforeBlock,
                                              bool runMessageLoop)
{
    // The copy is processed in place: each block points into it, and the last is shorter when the
    // length is no multiple of the block size. The input needs two channels.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    int blockIndex = 0;
    for (int start = 0; start < output.getNumSamples(); start += blockSize, ++blockIndex)
    {
        if (beforeBlock)
            beforeBlock (blockIndex);
        if (runMessageLoop && (blockIndex % 4 == 0 || processor->getFadeState() == QueltAudioProcessor::silentWaiting))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        const auto length = juce::jmin (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        processor->processBlock (block, midi);
        playHead->advance (length, sampleRate);
    }
    return output;
}

juce::AudioBuffer<float> ModeRenderer::impulseResponse (double seconds)
{
    clear();
    juce::AudioBuffer<float> input (2, (int) std::ceil (seconds * sampleRate));
    input.clear();
    input.setSample (0, 0, 1.0f);
    input.setSample (1, 0, 1.0f);
    return render (input);
}

double ModeRenderer::nanosecondsPerSample (double seconds)
{
    const auto noise = mode_signals::pinkNoise ((int) (seconds * sampleRate), 11);
    render (mode_signals::pinkNoise ((int) sampleRate, 12)); // fill the tails first

    double runs[3];
    for (auto& run : runs)
    {
        const auto started = std::clock();
        render (noise);
        run = (double) (std::clock() - started) / CLOCKS_PER_SEC * 1.0e9 / noise.getNumSamples();
    }
    // The middle of the three sorted runs leaves out one outlier on either side.
    std::sort (std::begin (runs), std::end (runs));
    return runs[1];
}

void ModeRenderer::setRandomSeed (int seed)
{
    if (auto* reverb = processor->getReverbModule().getAlgorithmicReverb())
        reverb->setRandomSeed (seed);
}

int ModeRenderer::getNumReverbModes() { return processor->getReverbModes().getModes().size(); }
int ModeRenderer::getNumDelayModes() { return processor->getDelayModes().getModes().size(); }
juce::String ModeRenderer::getReverbModeName (int index) { return processor->getReverbModes().getModes()[index].name; }
juce::String ModeRenderer::getDelayModeName (int index) { return processor->getDelayModes().getModes()[index].name; }

//==============================================================================
namespace mode_signals
{
juce::AudioBuffer<float> pinkNoise (int numSamples, int seed)
{
    // Voss-McCartney: sixteen rows of white noise, row k updated every 2^k samples; a
    // second-order high-pass at 20 Hz keeps the slowest rows from adding an offset.
    juce::Random random (seed);
    float rows[16] = {};
    float sum = 0.0f;
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // The number of trailing zero bits picks the row: i = 12 renews row 2, an odd i row 0.
        // Zero has its own case because __builtin_ctz (0) is undefined, and the limit keeps i =
        // 65536 (16 zero bits) in row 15.
        const auto changed = i == 0 ? 0 : juce::jmin (15, (int) __builtin_ctz ((unsigned) i));
        sum -= rows[changed];
        rows[changed] = random.nextFloat() * 2.0f - 1.0f;
        sum += rows[changed];
        const auto white = random.nextFloat() * 2.0f - 1.0f;
        // Sixteen rows and one white value, each within +-1, times 0.05 stay within +-0.85 before
        // the filter.
        buffer.setSample (0, i, (sum + white) * 0.05f);
    }
    juce::IIRFilter highPass;
    highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (48000.0, 20.0));
    highPass.processSamples (buffer.getWritePointer (0), numSamples);
    buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    return buffer;
}

juce::AudioBuffer<float> pinkBursts (double sampleRate, int count, double onSeconds, double offSeconds, int seed)
{
    const auto on = (int) (onSeconds * sampleRate), period = on + (int) (offSeconds * sampleRate);
    const auto noise = pinkNoise (on * count, seed);
    juce::AudioBuffer<float> buffer (2, period * count);
    buffer.clear();
    // At most a quarter of the burst, so the two ramps cannot overlap; 300 ms at 48 kHz give min
    // (3600, 240) = 240 samples.
    const auto fade = juce::jmin (on / 4, (int) (0.005 * sampleRate));
    for (int b = 0; b < count; ++b)
        for (int c = 0; c < 2; ++c)
        {
            buffer.copyFrom (c, b * period, noise, c, b * on, on);
            buffer.applyGainRamp (c, b * period, fade, 0.0f, 1.0f);
            buffer.applyGainRamp (c, b * period + on - fade, fade, 1.0f, 0.0f);
            // Each burst without an offset of its own.
            auto* x = buffer.getWritePointer (c, b * period);
            // The mean is taken after the ramps and removed with the same ramp shape, so the burst
            // still starts from zero instead of jumping to -mean.
            double mean = 0.0;
            for (int i = 0; i < on; ++i)
                mean += x[i];
            mean /= on;
            for (int i = 0; i < on; ++i)
                x[i] -= (float) mean * (i < fade ? (float) i / fade : (i >= on - fade ? (float) (on - i) / fade : 1.0f));
        }
    return buffer;
}

juce::AudioBuffer<float> sine (double sampleRate, double seconds, double frequency, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * sampleRate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto value = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate);
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }
    return buffer;
}
} // namespace mode_signals
