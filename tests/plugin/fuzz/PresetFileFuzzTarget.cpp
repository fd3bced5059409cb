// Fuzz target: any file in the user preset folder, loaded as a preset.

#include "FuzzEnvironment.h"

#include "plugin/presets/PresetException.h"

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

    {
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();
        out.write (data, size);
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
