// Fuzz target: any file in the user preset folder, loaded as a preset.

#include "FuzzEnvironment.h"

#include "plugin/presets/PresetException.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& env = fuzzing::environment();
    auto& presets = *env.processor->getPresetManager();

    static const auto file = [&]
    {
        const auto f = presets.getUserPresetDirectory().getChildFile ("Fuzzed.Queltpr");
        f.create();
        presets.filesChanged ({ f }, {});
        return f;
    }();
    static const auto id = presets.findPresetByFile (file).id;

    // Plain writes: JUCE's file stream would sync every input to the disk.
    if (auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb"))
    {
        if (size > 0)
            std::fwrite (data, 1, size, out);
        std::fclose (out);
    }

    try
    {
        presets.loadPreset (id);
    }
    catch (const PresetException&)
    {
    }

    env.checkStateIsSound();
    env.pumpNowAndThen();
    return 0;
}
