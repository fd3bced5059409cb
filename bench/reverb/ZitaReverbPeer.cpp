// Debian's zita-reverb (rev-plugins, GPL) as a measurement peer, loaded at run time through the
// LADSPA C interface only. Nothing of it is linked into the product or into this benchmark.
#include "ReverbUnderTest.h"

#include <ladspa.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace reverb_bench
{
namespace
{
constexpr const char* libraryName = "zita-reverbs.so";
constexpr const char* pluginLabel = "zita-reverb";
constexpr float decaySeconds = 4.0f;

/** The system's LADSPA folders: LADSPA_PATH when set, else Debian's and the usual others. */
juce::StringArray ladspaFolders()
{
    // The order matters because `makeZitaReverb` takes the first folder that holds the library.
    // Folders from LADSPA_PATH are searched first, and the fixed ones are appended even when the
    // variable is set.
    juce::StringArray folders;
    if (const char* path = std::getenv ("LADSPA_PATH"))
        folders.addTokens (path, ":", {});
    folders.addArray ({ "/usr/lib/ladspa", "/usr/lib/x86_64-linux-gnu/ladspa", "/usr/local/lib/ladspa" });
    // A path such as "a::b" yields an empty token, which names no folder to search.
    folders.removeEmptyStrings();
    return folders;
}

/** The default a host gives a control port from its hints. */
float defaultValue (const LADSPA_PortRangeHint& hint, double sampleRate)
{
    const auto flags = hint.HintDescriptor;
    auto low = hint.LowerBound, high = hint.UpperBound;
    // With this hint the bounds are fractions of the sample rate: an upper bound of 0.5 at 48000
    // Hz becomes 24000. Scaling has to come before the interpolation below, which reads both
    // bounds.
    if (LADSPA_IS_HINT_SAMPLE_RATE (flags))
    {
        low *= (float) sampleRate;
        high *= (float) sampleRate;
    }
    const auto between = [&] (float fraction)
    {
        // Logarithmic ports interpolate geometrically: halfway between 100 and 10000 is 1000,
        // where the linear formula gives 5050. A logarithm needs positive bounds, so a range
        // touching zero falls back to the linear form.
        if (LADSPA_IS_HINT_LOGARITHMIC (flags) && low > 0.0f && high > 0.0f)
            return std::exp (std::log (low) * (1.0f - fraction) + std::log (high) * fraction);
        return low * (1.0f - fraction) + high * fraction;
    };

    switch (flags & LADSPA_HINT_DEFAULT_MASK)
    {
        case LADSPA_HINT_DEFAULT_MINIMUM: return low;
        case LADSPA_HINT_DEFAULT_LOW:     return between (0.25f);
        case LADSPA_HINT_DEFAULT_MIDDLE:  return between (0.5f);
        case LADSPA_HINT_DEFAULT_HIGH:    return between (0.75f);
        case LADSPA_HINT_DEFAULT_MAXIMUM: return high;
        case LADSPA_HINT_DEFAULT_1:       return 1.0f;
        case LADSPA_HINT_DEFAULT_100:     return 100.0f;
        case LADSPA_HINT_DEFAULT_440:     return 440.0f;
        // A port without any default hint also starts at 0.
        case LADSPA_HINT_DEFAULT_0:
        default:                          return 0.0f;
    }
}

class ZitaReverb : public ReverbUnderTest
{
public:
    // Takes over the library handle, which the destructor closes. The descriptor is kept by
    // reference and lives in the library's memory, so it is valid only while that handle stays
    // open.
    ZitaReverb (void* libraryHandle, const LADSPA_Descriptor& d) : library (libraryHandle), descriptor (d) {}

    ~ZitaReverb() override
    {
        // No instance exists when `prepare` was never called or instantiation failed.
        if (instance != nullptr)
        {
            // LADSPA lets a plug-in leave `deactivate` null, whereas `cleanup` is mandatory.
            if (descriptor.deactivate != nullptr)
                descriptor.deactivate (instance);
            descriptor.cleanup (instance);
        }
        // Must come last: the functions called above and the descriptor itself are part of the
        // library.
        dlclose (library);
    }

    juce::String getName() const override { return "zita-reverb (peer)"; }

    bool prepare (double sampleRate, int blockSize) override
    {
        // LADSPA takes a whole-number rate, so a fractional part is dropped.
        instance = descriptor.instantiate (&descriptor, (unsigned long) sampleRate);
        if (instance == nullptr)
            return false;

        // Sized once before the loop, because `connect_port` hands the plug-in the address of each
        // element. Growing the vector afterwards would leave those addresses dangling.
        controls.assign (descriptor.PortCount, 0.0f);
        inputs.setSize (2, blockSize);
        int audioIn = 0, audioOut = 0;
        for (unsigned long p = 0; p < descriptor.PortCount; ++p)
        {
            const auto kind = descriptor.PortDescriptors[p];
            const juce::String name (descriptor.PortNames[p]);
            if (LADSPA_IS_PORT_AUDIO (kind))
            {
                // The first two audio inputs and outputs in port order serve as left and right.
                // Only their numbers are kept here; `process` connects the buffers for each block.
                if (LADSPA_IS_PORT_INPUT (kind) && audioIn < 2)
                    inputPorts[audioIn++] = p;
                else if (LADSPA_IS_PORT_OUTPUT (kind) && audioOut < 2)
                    outputPorts[audioOut++] = p;
                continue;
            }

            // Control outputs get an element too, since the plug-in needs somewhere to write them.
            controls[p] = defaultValue (descriptor.PortRangeHints[p], sampleRate);
            if (name == "RT-low")
                lowDecayPort = (int) p;
            else if (name == "RT-mid")
                midDecayPort = (int) p;
            descriptor.connect_port (instance, p, &controls[p]);
        }
        // `automateDecay` and `process` index with these ports unchecked, so they may be called
        // only after this test has passed.
        if (audioIn != 2 || audioOut != 2 || lowDecayPort < 0 || midDecayPort < 0)
            return false;

        // Replaces the two hinted defaults. The ports are already connected to these elements, so
        // the plug-in sees the new values without another `connect_port`.
        controls[(size_t) lowDecayPort] = controls[(size_t) midDecayPort] = decaySeconds;
        if (descriptor.activate != nullptr)
            descriptor.activate (instance);
        return true;
    }

    void automateDecay (int block) override
    {
        // Even blocks set 4 s and odd ones 4.3 s; the next `run` reads the change through the
        // connected addresses.
        controls[(size_t) lowDecayPort] = controls[(size_t) midDecayPort] = block % 2 == 0 ? decaySeconds : 4.3f;
    }

    void process (float* left, float* right, int numSamples) override
    {
        // The plug-in reads its inputs and writes its outputs separately: the block is copied
        // in, as a host with in-place buffers would do.
        inputs.copyFrom (0, 0, left, numSamples);
        inputs.copyFrom (1, 0, right, numSamples);
        // Reconnected for each block, since the caller may pass different channel pointers every
        // time.
        descriptor.connect_port (instance, inputPorts[0], inputs.getWritePointer (0));
        descriptor.connect_port (instance, inputPorts[1], inputs.getWritePointer (1));
        descriptor.connect_port (instance, outputPorts[0], left);
        descriptor.connect_port (instance, outputPorts[1], right);
        descriptor.run (instance, (unsigned long) numSamples);
    }

private:
    void* library;
    const LADSPA_Descriptor& descriptor;
    LADSPA_Handle instance = nullptr;
    // One value per port, indexed by port number; the elements of audio ports stay unused.
    std::vector<LADSPA_Data> controls;
    juce::AudioBuffer<float> inputs;
    unsigned long inputPorts[2] {}, outputPorts[2] {};
    // -1 means the port has not been found.
    int lowDecayPort = -1, midDecayPort = -1;
};
} // namespace

// The first folder containing the file decides the result: if that file cannot be loaded or lacks
// the plug-in, later folders are not tried.
std::unique_ptr<ReverbUnderTest> makeZitaReverb (juce::String& whyMissing)
{
    for (const auto& folder : ladspaFolders())
    {
        const auto path = juce::File (folder).getChildFile (libraryName);
        if (! path.existsAsFile())
            continue;

        // RTLD_NOW resolves every function while loading, so a missing symbol fails here and no
        // lookup falls into the measured time. RTLD_LOCAL keeps the library's symbols from
        // resolving references in libraries loaded later.
        void* library = dlopen (path.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            whyMissing = path.getFullPathName() + " could not be loaded: " + juce::String (dlerror());
            return nullptr;
        }

        auto descriptorFunction = reinterpret_cast<LADSPA_Descriptor_Function> (dlsym (library, "ladspa_descriptor"));
        // A library's descriptors are numbered from 0 and end with a null one. If the entry point
        // is missing, the loop is skipped and the library is reported as lacking the plug-in.
        for (unsigned long i = 0; descriptorFunction != nullptr; ++i)
        {
            const auto* descriptor = descriptorFunction (i);
            if (descriptor == nullptr)
                break;
            // The handle passes to the new object, so it is not closed on this path.
            if (juce::String (descriptor->Label) == pluginLabel)
                return std::make_unique<ZitaReverb> (library, *descriptor);
        }

        dlclose (library);
        whyMissing = path.getFullPathName() + " has no plug-in labelled \"" + pluginLabel + "\"";
        return nullptr;
    }

    whyMissing = juce::String (libraryName) + " is not installed (Debian package rev-plugins)";
    return nullptr;
}
} // namespace reverb_bench
