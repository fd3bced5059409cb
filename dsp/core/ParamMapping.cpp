#include "dsp/core/ParamMapping.h"

namespace lyfx
{
RangedAudioParamMapperSource::RangedAudioParamMapperSource (juce::RangedAudioParameter& p, const juce::String& sourceId)
    : ParamMapperSource (sourceId.isNotEmpty() ? sourceId : p.getParameterID()),
      parameter (p)
{
    parameter.addListener (this);
}

RangedAudioParamMapperSource::~RangedAudioParamMapperSource()
{
    parameter.removeListener (this);
}

float RangedAudioParamMapperSource::getValue() const
{
    return overrideSet.load() ? overrideValue.load() : parameter.getValue();
}

void RangedAudioParamMapperSource::setOverride (float value)
{
    overrideValue = value;
    overrideSet = true;
}

void RangedAudioParamMapperSource::clearOverride()
{
    overrideSet = false;
}

void RangedAudioParamMapperSource::parameterValueChanged (int, float)
{
    notifyValueChanged();
}

void ParamMapperSourceSet::addSources (const juce::Array<juce::RangedAudioParameter*>& parameters)
{
    for (auto* p : parameters)
        if (p != nullptr)
            addSource (*p);
}

ParamMapperSource* ParamMapperSourceSet::addSource (juce::RangedAudioParameter& parameter)
{
    return addSource (std::make_unique<RangedAudioParamMapperSource> (parameter));
}

ParamMapperSource* ParamMapperSourceSet::addSource (std::unique_ptr<ParamMapperSource> source)
{
    auto* raw = sources.add (source.release());
    byId.set (raw->getId(), raw);
    return raw;
}

ParamMapperSource* ParamMapperSourceSet::findSource (const juce::String& sourceId) const
{
    return byId[sourceId];
}

ConfigurableParamMapper::ConfigurableParamMapper (ParamMapperSourceSet* sources, std::unique_ptr<ParamMapperTarget> t)
    : sourceSet (sources), target (std::move (t))
{
}

ConfigurableParamMapper::ConfigurableParamMapper (ParamMapperSourceSet* sources, juce::RangedAudioParameter& parameter)
    : ConfigurableParamMapper (sources, std::make_unique<RangedAudioParamMapperTarget> (parameter))
{
}

ConfigurableParamMapper::~ConfigurableParamMapper() = default;

void ConfigurableParamMapper::loadFromXml (const juce::XmlElement&, bool)
{
}
} // namespace lyfx
