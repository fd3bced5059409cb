#pragma once

#include "dsp/core/ProcessorWithBypass.h"
#include "reverb/engine/ConvolutionEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace lyfx
{
/** Impulse-response reverb node: convolves its stereo input with one of a list of impulse
    responses through a zero-latency `lyconv::ConvolutionEngine` and outputs the reverb only.

    Slot 0 of the list holds a custom response loaded from an audio file (empty until one is
    loaded); slots 1… hold the readable audio entries of the archive given to the constructor,
    in file-name order. The parameter "impulseResponse" chooses the slot: choice 0 is "Custom",
    choice i ≥ 1 is slot i.

    Threads: the audio thread only runs `processBlock` and `reset`; neither allocates, sleeps
    or waits for a response to be prepared. A new response is prepared on the thread that
    chooses or loads it, without the engine's or the owner's lock, and then swapped in. Choice
    changes and custom loads that arrive on another thread than the message thread (automation,
    mode changes on the audio thread) are carried out on the message thread. Whoever changes the
    choice or loads a file must not hold the owner's lock meanwhile, or the audio thread would
    wait at that lock for the preparation. */
class Convolution : public ProcessorWithBypass,
                    private juce::AsyncUpdater
{
public:
    /** Name of choice 0, and of every slot that holds no response when the choices are made. */
    static constexpr const char* customChoiceName = "Custom";
    /** Prefix of the "customIR" configuration attribute that names an absolute file path. */
    static constexpr const char* absolutePathPrefix = "ABSPATH:";
    /** Longest response read from a file or archive entry, in seconds at its own rate. */
    static constexpr double maximumResponseSeconds = 30.0;
    /** Sample rates above this read as broken files (with the length limit, they bound what a
        file header can make the node read). */
    static constexpr double maximumResponseRate = 768000.0;
    /** Custom files larger than this are not opened. */
    static constexpr juce::int64 maximumFileBytes = 512 * 1024 * 1024;

    /** Reads every audio entry of `archive` that a basic audio format can decode (entries that
        cannot be opened or decoded are skipped), in ascending order of file name; the names
        as stored in the archive become the choices after "Custom". The archive is not kept.
        With at least one readable entry the node gets the "impulseResponse" parameter,
        defaulting to the first entry. Starts the engine's worker threads. */
    explicit Convolution (juce::ZipFile& archive);
    ~Convolution() override;

    //==============================================================================
    /** Stores rate and block size, applies the current choice and prepares the engine. */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;

    /** Restarts the engine empty; safe on the audio thread. */
    void reset() override;

    /** Applies choice changes of "impulseResponse" (see the class comment for threads). */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** When "customIR" is "ABSPATH:" followed by an absolute path, loads that file as the
        custom response first (on the message thread; from another thread the load is posted
        there); then configures the parameters as every processor does. */
    void loadFromXml (const juce::XmlElement& element, ParameterFilter filter = {}) override;

    /** A `ConvolutionMonitor` of this node: the engine's statistics and a custom-file loader. */
    std::unique_ptr<juce::Component> createView() override;

    //==============================================================================
    /** Makes the engine play the response of the current choice (choice 0 without the
        parameter). A "Custom" choice with no custom response keeps the previous response;
        choosing the response that already plays changes nothing. Not for the audio thread. */
    void applyImpulseResponseChoice();

    /** Reads `file` into slot 0, named after the file (its name without the folder), and plays
        it at once when the choice is "Custom" (or there is no choice). A file that is missing, too large, or that no basic audio format can read
        changes nothing; returns whether the file was loaded. Not for the audio thread. */
    bool loadCustomImpulseResponse (const juce::File& file);

    //==============================================================================
    /** The "impulseResponse" choice, or null when the archive gave no readable response. */
    juce::AudioParameterChoice* getImpulseResponseParameter() const noexcept { return impulseResponseParameter; }

    /** Slots, including the custom slot 0. */
    int getNumImpulseResponses() const;

    /** The response in `slot`, or null for an empty custom slot or a slot out of range. A custom
        response lives until another custom file replaces it. */
    const lyconv::ImpulseResponse* getImpulseResponse (int slot) const;

    /** The response the engine plays, or null before any was chosen. */
    const lyconv::ImpulseResponse* getCurrentImpulseResponse() const noexcept { return currentResponse.load(); }

    /** Full path of the last custom file loaded; empty before. */
    juce::String getCustomImpulseResponsePath() const;

    /** The engine, for statistics and for callers that wait for its workers. */
    const lyconv::ConvolutionEngine& getEngine() const noexcept { return engine; }

    /** Reads an audio file or stream into a new response with this name; null when no format
        reads it, when it is empty, longer than `maximumResponseSeconds`, or its rate is not
        above 0 and at most `maximumResponseRate`. Samples that are not finite read as 0. */
    static std::unique_ptr<lyconv::ImpulseResponse> readImpulseResponse (juce::AudioFormatReader& reader,
                                                                         const juce::String& name);

protected:
    void processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    void handleAsyncUpdate() override;
    void createImpulseResponseParameter();
    void applyImpulseResponseChoiceLocked();
    void playLocked (lyconv::ImpulseResponse* response);

    juce::AudioParameterChoice* impulseResponseParameter = nullptr;
    double sampleRate = 44100.0;
    int blockSize = 1024;

    // The list, the custom path and the playing response are guarded by responsesLock, which
    // only threads other than the audio thread take (while holding it they may wait for the
    // engine's lock, never for the owner's).
    juce::CriticalSection responsesLock;
    juce::OwnedArray<lyconv::ImpulseResponse> impulseResponses;
    juce::String customImpulseResponsePath;
    std::atomic<lyconv::ImpulseResponse*> currentResponse { nullptr }; // written under the lock

    lyconv::ConvolutionEngine engine; // declared after the responses: it goes first

    JUCE_DECLARE_WEAK_REFERENCEABLE (Convolution)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Convolution)
};
} // namespace lyfx
