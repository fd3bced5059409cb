/*
 * Turns the audio entries of a zip archive into a list of impulse responses, offers them as a
 * choice parameter and hands the chosen one to the convolution engine. Choice changes, custom file
 * loads and preparation all end in applyImpulseResponseChoiceLocked and playLocked, which run with
 * responsesLock held. The engine is given plain pointers to responses that the list owns, so a
 * response has to be swapped out of the engine before it is deleted. Audio goes straight from
 * processActive to the engine without that lock.
 */
#include "reverb/modules/Convolution.h"

#include "reverb/views/ConvolutionMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lyfx
{
namespace
{
    /** True on the message thread, and anywhere when there is no message thread to defer to. */
    bool isMessageThreadOrNone()
    {
        // Asked without creating one, because a manager created here would adopt the calling
        // thread as its message thread.
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        return manager == nullptr || manager->isThisTheMessageThread();
    }
} // namespace

Convolution::Convolution (juce::ZipFile& archive) : ProcessorWithBypass (1, 1)
{
    // Made here, so that weak references taken later on other threads only copy it.
    masterReference.getSharedPointer (this);

    // Added first, so that a choice index is also a slot index.
    impulseResponses.add (nullptr); // the custom slot

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::vector<const juce::ZipFile::ZipEntry*> entries;
    for (int i = 0; i < archive.getNumEntries(); ++i)
        if (auto* entry = archive.getEntry (i))
            entries.push_back (entry);
    // This order fixes the choice numbers: entries stored as b.wav, a.wav become choices 2 and 1.
    // Entries of equal name keep their archive order.
    std::stable_sort (entries.begin(), entries.end(),
                      [] (const auto* a, const auto* b) { return a->filename < b->filename; });

    for (const auto* entry : entries)
    {
        std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (*entry));
        if (stream == nullptr)
            continue;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
        if (reader == nullptr)
            continue;

        // A skipped entry leaves no gap, so later responses move down one slot. The list takes
        // ownership.
        if (auto response = readImpulseResponse (*reader, entry->filename))
            impulseResponses.add (response.release());
    }

    // Needs the finished list, since the names of a choice parameter are fixed when it is made.
    createImpulseResponseParameter();
}

Convolution::~Convolution()
{
    // A pending update must not reach a half-destroyed object. Clearing the master reference does
    // the same for loads posted by loadFromXml, which then find null.
    cancelPendingUpdate();
    masterReference.clear();
    if (impulseResponseParameter != nullptr)
        impulseResponseParameter->removeListener (this);
}

void Convolution::createImpulseResponseParameter()
{
    juce::StringArray names;
    for (auto* response : impulseResponses)
        names.add (response != nullptr ? response->getName() : juce::String (customChoiceName));

    // Only the custom slot exists, so the default index 1 below would have no choice to name.
    if (names.size() < 2)
        return;

    auto parameter = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "impulseResponse", 1 },
                                                                  "Impulse Response", names, 1);
    // Only a borrowed pointer: addParameter passes ownership to the processor.
    impulseResponseParameter = parameter.get();
    addParameter (parameter.release());
    impulseResponseParameter->addListener (this);
}

std::unique_ptr<lyconv::ImpulseResponse> Convolution::readImpulseResponse (juce::AudioFormatReader& reader,
                                                                           const juce::String& name)
{
    const auto rate = reader.sampleRate;
    // Written as a negated range so that a NaN rate, which fails both comparisons, is rejected
    // too.
    if (reader.numChannels < 1 || ! (rate > 0.0 && rate <= maximumResponseRate))
        return nullptr;

    const auto length = reader.lengthInSamples;
    // At 48000 Hz the limit is 1440000 samples. At the highest accepted rate it is 23040000, so
    // the casts to int below cannot overflow.
    if (length <= 0 || (double) length > maximumResponseSeconds * rate)
        return nullptr;

    // A mono file fills both channels; further channels are left out.
    juce::AudioBuffer<float> samples (2, (int) length);
    if (! reader.read (&samples, 0, (int) length, 0, true, true))
        return nullptr;

    // Convolution would spread a single NaN or infinity over many output samples.
    for (int ch = 0; ch < samples.getNumChannels(); ++ch)
    {
        auto* data = samples.getWritePointer (ch);
        for (int i = 0; i < samples.getNumSamples(); ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }

    return std::make_unique<lyconv::ImpulseResponse> (samples, rate, name);
}

//==============================================================================
void Convolution::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    ProcessorWithBypass::prepareToPlay (newSampleRate, maximumBlockSize);

    // Held over both steps, so that no choice change or custom load swaps the response between
    // them.
    const juce::ScopedLock sl (responsesLock);
    sampleRate = newSampleRate;
    blockSize = maximumBlockSize;
    applyImpulseResponseChoiceLocked();
    engine.prepare (maximumBlockSize, newSampleRate);
}

void Convolution::reset()
{
    engine.reset();
}

void Convolution::processActive (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Takes no responsesLock, whose holder may be busy preparing a response.
    engine.process (buffer);
}

void Convolution::parameterValueChanged (int parameterIndex, float newValue)
{
    ProcessorWithBypass::parameterValueChanged (parameterIndex, newValue);

    if (impulseResponseParameter == nullptr || parameterIndex != impulseResponseParameter->getParameterIndex())
        return;

    // The normalised newValue is not used; the index is read from the parameter when it is
    // applied. Changes to 2 and then 5 before the message thread runs therefore prepare only 5.
    if (isMessageThreadOrNone())
        applyImpulseResponseChoice();
    else
        triggerAsyncUpdate(); // the message thread applies the choice that is current by then
}

void Convolution::handleAsyncUpdate()
{
    applyImpulseResponseChoice();
}

void Convolution::loadFromXml (const juce::XmlElement& element, ParameterFilter filter)
{
    const auto customIR = element.getStringAttribute ("customIR");
    if (customIR.startsWith (absolutePathPrefix))
    {
        // "ABSPATH:/ir/hall.wav" loses its 8 prefix characters and gives "/ir/hall.wav".
        const auto path = customIR.substring ((int) std::strlen (absolutePathPrefix));
        if (juce::File::isAbsolutePath (path))
        {
            if (isMessageThreadOrNone())
            {
                loadCustomImpulseResponse (juce::File (path));
            }
            else
            {
                // The node may be gone when this runs, hence the weak reference and the copied
                // path. If the choice has become "Custom" by then, the load itself starts
                // playback.
                juce::MessageManager::callAsync ([weak = juce::WeakReference<Convolution> (this), path]
                {
                    if (auto* self = weak.get())
                        self->loadCustomImpulseResponse (juce::File (path));
                });
            }
        }
    }

    // Comes after a direct load, so that a configured "Custom" choice finds slot 0 filled.
    ProcessorWithBypass::loadFromXml (element, std::move (filter));
}

std::unique_ptr<juce::Component> Convolution::createView()
{
    return std::make_unique<ConvolutionMonitor> (*this);
}

//==============================================================================
void Convolution::applyImpulseResponseChoice()
{
    const juce::ScopedLock sl (responsesLock);
    applyImpulseResponseChoiceLocked();
}

// The caller must hold responsesLock.
void Convolution::applyImpulseResponseChoiceLocked()
{
    const int index = impulseResponseParameter != nullptr ? impulseResponseParameter->getIndex() : 0;
    if (index < 0 || index >= impulseResponses.size())
        return;

    if (auto* response = impulseResponses.getUnchecked (index))
        playLocked (response);
}

void Convolution::playLocked (lyconv::ImpulseResponse* response)
{
    // Compares addresses, not contents, and spares a needless preparation.
    if (response == currentResponse.load())
        return;

    // Prepares the response on this thread and swaps it in; the audio thread keeps playing the
    // previous one meanwhile.
    engine.setImpulseResponse (response);
    // Stored only after the engine has accepted the response, so readers do not see one it was
    // never given.
    currentResponse.store (response);
}

bool Convolution::loadCustomImpulseResponse (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maximumFileBytes)
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<lyconv::ImpulseResponse> response;
    {
        // The inner scope closes the file before the lock is taken. Any failure up to here leaves
        // slot 0 and the path untouched.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return false;

        response = readImpulseResponse (*reader, file.getFileName());
        if (response == nullptr)
            return false;
    }

    const juce::ScopedLock sl (responsesLock);
    // Takes over the old response, which set is told not to delete. Declared after the lock, it is
    // destroyed before the lock is released, once the engine has moved on.
    std::unique_ptr<lyconv::ImpulseResponse> previous (impulseResponses.getUnchecked (0));
    impulseResponses.set (0, response.release(), false);
    customImpulseResponsePath = file.getFullPathName();

    // With "Custom" chosen this swaps in the new response; with choice 3 the engine stays on slot
    // 3 and the new one waits in slot 0.
    applyImpulseResponseChoiceLocked();
    if (previous != nullptr && currentResponse.load() == previous.get())
        playLocked (impulseResponses.getUnchecked (0)); // never delete what the engine plays

    return true;
}

//==============================================================================
int Convolution::getNumImpulseResponses() const
{
    const juce::ScopedLock sl (responsesLock);
    return impulseResponses.size();
}

const lyconv::ImpulseResponse* Convolution::getImpulseResponse (int slot) const
{
    const juce::ScopedLock sl (responsesLock);
    // Unlike getUnchecked, this operator gives null for an index out of range.
    return impulseResponses[slot];
}

juce::String Convolution::getCustomImpulseResponsePath() const
{
    // The returned copy is made under the lock, as a load may be replacing the string.
    const juce::ScopedLock sl (responsesLock);
    return customImpulseResponsePath;
}
} // namespace lyfx
