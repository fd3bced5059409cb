#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lyfx
{
/** A named, normalised value that mapping expressions can read (a plug-in parameter). */
class ParamMapperSource
{
public:
    /** Hears about a source's value and ID. */
    class Listener
    {
    public:
        /** The source's ID changed from oldId to newId. */
        virtual void sourceIdChanged (ParamMapperSource*, const juce::String& oldId, const juce::String& newId) {}
        /** The source's value changed. */
        virtual void sourceValueChanged (ParamMapperSource*) = 0;

    protected:
        ~Listener() = default;
    };

    explicit ParamMapperSource (const juce::String& sourceId) : id (sourceId) {}
    virtual ~ParamMapperSource() { masterReference.clear(); }

    /** The ID under which expressions name this source. */
    virtual juce::String getId() const { return id; }
    /** The source's normalised value, 0 to 1. */
    virtual float getValue() const = 0;
    /** The underlying parameter, if any. */
    virtual juce::RangedAudioParameter* getParameter() const { return nullptr; }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Tells every listener that the value changed. */
    void notifyValueChanged() { listeners.call ([this] (Listener& l) { l.sourceValueChanged (this); }); }

protected:
    juce::ListenerList<Listener> listeners;
    juce::String id;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (ParamMapperSource)
    JUCE_DECLARE_NON_COPYABLE (ParamMapperSource)
};

/** A source over one ranged plug-in parameter, with an optional override value. */
class RangedAudioParamMapperSource : public ParamMapperSource,
                                     private juce::AudioProcessorParameter::Listener
{
public:
    /** Listens to the parameter; an empty ID takes the parameter's own ID. */
    RangedAudioParamMapperSource (juce::RangedAudioParameter& parameter, const juce::String& sourceId = {});
    ~RangedAudioParamMapperSource() override;

    float getValue() const override;
    juce::RangedAudioParameter* getParameter() const override { return &parameter; }

    /** Makes the source report `value` instead of the parameter's value. */
    void setOverride (float value);
    /** Goes back to reporting the parameter's value. */
    void clearOverride();
    bool hasOverride() const noexcept { return overrideSet.load(); }

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    juce::RangedAudioParameter& parameter;
    std::atomic<float> overrideValue { 0.0f };
    std::atomic<bool> overrideSet { false };
};

/** The set of mapper sources of a plug-in, found by ID. */
class ParamMapperSourceSet
{
public:
    ParamMapperSourceSet() = default;
    virtual ~ParamMapperSourceSet() = default;

    /** Adds one source per parameter, each keyed by the parameter's ID. */
    void addSources (const juce::Array<juce::RangedAudioParameter*>& parameters);
    /** Adds a source over one parameter and returns it. */
    ParamMapperSource* addSource (juce::RangedAudioParameter& parameter);
    /** Adopts a source. A later source with the same ID replaces the earlier one in lookups. */
    ParamMapperSource* addSource (std::unique_ptr<ParamMapperSource> source);
    /** The source with this ID, or null. */
    ParamMapperSource* findSource (const juce::String& sourceId) const;
    /** Every source, in the order of adding. */
    const juce::OwnedArray<ParamMapperSource>& getSources() const noexcept { return sources; }

private:
    juce::OwnedArray<ParamMapperSource> sources;
    juce::HashMap<juce::String, ParamMapperSource*> byId;

    JUCE_DECLARE_NON_COPYABLE (ParamMapperSourceSet)
};

/** Something a mapper writes: a normalised value with text conversion. */
class ParamMapperTarget
{
public:
    virtual ~ParamMapperTarget() = default;
    /** Display text of a normalised value. */
    virtual juce::String getText (float normalisedValue) const = 0;
    /** Normalised value of a display text. */
    virtual float getValueForText (const juce::String& text) const = 0;
    virtual juce::String getLabel() const = 0;
    virtual const juce::NormalisableRange<float>& getNormalisableRange() const = 0;
    /** Current normalised value. */
    virtual float getValue() const = 0;
    /** Sets the normalised value and notifies. */
    virtual void setValue (float normalisedValue) = 0;
    virtual bool isBoolean() const { return false; }
};

/** A mapper target over one ranged parameter. */
class RangedAudioParamMapperTarget : public ParamMapperTarget
{
public:
    explicit RangedAudioParamMapperTarget (juce::RangedAudioParameter& p) : parameter (p) {}

    juce::String getText (float v) const override { return parameter.getText (v, 1000); }
    float getValueForText (const juce::String& text) const override { return parameter.getValueForText (text); }
    juce::String getLabel() const override { return parameter.getLabel(); }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return parameter.getNormalisableRange(); }
    float getValue() const override { return parameter.getValue(); }
    void setValue (float v) override { parameter.setValueNotifyingHost (v); }
    bool isBoolean() const override { return dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr; }

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

private:
    juce::RangedAudioParameter& parameter;
};

/** Binds one target to an expression over mapper sources. */
class ConfigurableParamMapper : private ParamMapperSource::Listener
{
public:
    /** A mapper writing `target`, looking its symbols up in `sources`. */
    ConfigurableParamMapper (ParamMapperSourceSet* sources, std::unique_ptr<ParamMapperTarget> target);
    /** A mapper writing a ranged parameter. */
    ConfigurableParamMapper (ParamMapperSourceSet* sources, juce::RangedAudioParameter& parameter);
    ~ConfigurableParamMapper();

    /** Configures expression, window and curve from a "ConfigurableParamMapper" element. */
    void loadFromXml (const juce::XmlElement& element, bool updateNow);

    ParamMapperTarget& getTarget() const noexcept { return *target; }

private:
    void sourceValueChanged (ParamMapperSource*) override {}

    ParamMapperSourceSet* sourceSet;
    std::unique_ptr<ParamMapperTarget> target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConfigurableParamMapper)
};
} // namespace lyfx
