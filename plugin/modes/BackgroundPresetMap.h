#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

/** Parsed background presets by name. A background preset is XML with root
    "BackgroundPreset", an optional "tag" and "Processor" elements named after nodes. */
class BackgroundPresetMap
{
public:
    /** Stores (or replaces) a preset under a name. */
    void add (const juce::String& name, std::unique_ptr<juce::XmlElement> preset)
    {
        if (preset != nullptr)
            presets[name] = std::move (preset);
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
