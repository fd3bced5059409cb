#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

/** Parsed background presets by name. A background preset is XML with root
    "BackgroundPreset", an optional "tag" and "Processor" elements named after nodes.
    Filled once while the processor starts and only read afterwards, without a lock. */
class BackgroundPresetMap
{
public:
    /** Stores a preset under a name. When the name is taken, the first preset stays and this
        one is discarded; returns whether it was stored. */
    bool add (const juce::String& name, std::unique_ptr<juce::XmlElement> preset)
    {
        if (preset == nullptr || presets.count (name) != 0)
            return false;
        presets.emplace (name, std::move (preset));
        return true;
    }

    /** The preset with this name, or null. */
    const juce::XmlElement* find (const juce::String& name) const
    {
        const auto it = presets.find (name);
        return it != presets.end() ? it->second.get() : nullptr;
    }

    int size() const noexcept { return (int) presets.size(); }
    void clear() { presets.clear(); }

private:
    std::map<juce::String, std::unique_ptr<juce::XmlElement>> presets;
};
