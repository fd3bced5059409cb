#pragma once

#include "dsp/core/ParamMapping.h"
#include "dsp/core/ProcessorOwner.h"

#include <initializer_list>

namespace testing_support
{
/** A parameter's normalised value (the parameter classes hide `getValue`). */
inline float normalised (const juce::AudioProcessorParameter& p)
{
    return p.getValue();
}

/** Keeps the source parameters and the lock alive until the sources are gone. */
struct MappingOwnerStorage
{
    juce::CriticalSection lock;
    juce::OwnedArray<juce::AudioParameterFloat> parameters;
};

/** The smallest owner of a node tree: a processor lock and a mapper source set over its own
    0..1 parameters (all starting at 0), the way the plug-in processor provides them. */
class MappingTestOwner : private MappingOwnerStorage,
                         public lyfx::ProcessorOwner,
                         public lyfx::ParamMapperSourceSet
{
public:
    explicit MappingTestOwner (std::initializer_list<const char*> sourceIds)
    {
        for (const auto* id : sourceIds)
        {
            parameters.add (new juce::AudioParameterFloat (juce::ParameterID { id, 1 }, id, juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
            addSource (*parameters.getLast());
        }
    }

    /** The parameter behind a source. */
    juce::AudioParameterFloat& parameter (const juce::String& id)
    {
        for (auto* p : parameters)
            if (p->getParameterID() == id)
                return *p;
        jassertfalse;
        return *parameters.getFirst();
    }

    /** Moves a source parameter as host automation would (normalised value). */
    void set (const juce::String& id, float value) { parameter (id).setValueNotifyingHost (value); }

    juce::CriticalSection& getProcessorLock() noexcept override { return lock; }
    lyfx::ParamMapperSourceSet* getMapperSourceSet() noexcept override { return this; }
};
} // namespace testing_support
