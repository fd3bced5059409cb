/*
 * Implements a node in a tree of audio processors with stereo buses, whose parameters can be
 * driven by control sources or by mappers. Configuration, tags, owner and play position enter at a
 * node and are passed down to its children. setOwner stores the source set with which mappers are
 * later built, whether by loadFromXml or createMapper. The control connection tables are read and
 * written under ScopedOwnerLock, and listeners hear about mapper, connection, enablement and
 * configuration changes.
 */
#include "dsp/core/Processor.h"

#include "dsp/core/ParamMapping.h"
#include "dsp/core/XmlAttributes.h"

namespace lyfx
{
// Runs while the base class is being constructed, before this class's members are initialised, so
// it must depend on its arguments alone. withInput and withOutput return modified copies, hence
// the reassignment in the loops.
Processor::BusesProperties Processor::makeBuses (int numIns, int numOuts)
{
    BusesProperties buses;
    for (int i = 0; i < numIns; ++i)
        buses = buses.withInput ("Input " + juce::String (i), juce::AudioChannelSet::stereo(), true);
    for (int i = 0; i < numOuts; ++i)
        buses = buses.withOutput ("Output " + juce::String (i), juce::AudioChannelSet::stereo(), true);
    return buses;
}

Processor::Processor (int numIns, int numOuts)
    : juce::AudioProcessor (makeBuses (numIns, numOuts)),
      numInputBuses (numIns),
      numOutputBuses (numOuts)
{
}

Processor::~Processor()
{
    // Destroys the mappers while the other members and the base class, which owns the parameters
    // they were built on, still exist.
    mappers.clear();
}

bool Processor::acceptsMidi() const
{
    // Parameter control alone is enough: a processor without control inputs of its own still
    // reports MIDI input when its parameters can be controlled.
    return getNumControlInputs() >= 1 || acceptsParameterControl();
}

bool Processor::producesMidi() const
{
    return getNumControlOutputs() > 0;
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool Processor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // The bus counts are fixed at construction. A disabled bus has an empty channel set, which
    // differs from stereo, so the loops below reject it as well.
    if (layout.inputBuses.size() != numInputBuses || layout.outputBuses.size() != numOutputBuses)
        return false;

    for (const auto& set : layout.inputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;

    for (const auto& set : layout.outputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

void Processor::setTag (const juce::String& newTag)
{
    tag = newTag;
    for (auto* child : getChildren())
        child->setTag (newTag);
}

// Matches parameters by ID, not by position, so their order in the XML is free. Parameters that
// the filter rejects or that have no matching element keep their value and mapper. An empty filter
// accepts all of them.
void Processor::loadFromXml (const juce::XmlElement& element, ParameterFilter filter)
{
    const auto parameters = getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters.getUnchecked (i);
        if (filter && ! filter (parameter))
            continue;

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto* parameterElement = [&]() -> const juce::XmlElement*
        {
            // The first match wins. Checking hasAttribute keeps an element without an ID from
            // matching through the default string.
            for (auto* child : element.getChildIterator())
                if (child->hasAttribute ("id") && child->getStringAttribute ("id") == ranged->getParameterID())
                    return child;
            return nullptr;
        }();

        if (parameterElement == nullptr)
            continue;

        // A mapper element takes precedence over the "value" attribute, which is then not read. An
        // existing mapper is reloaded in place, not replaced.
        if (auto* mapperElement = parameterElement->getChildByName ("ConfigurableParamMapper"))
        {
            auto* mapper = getMapper (i);
            if (mapper == nullptr)
                mapper = storeMapper (i, std::make_unique<ConfigurableParamMapper> (sourceSet, *ranged));

            mapper->loadFromXml (*mapperElement, true);
        }
        else
        {
            // removeMapper notifies listeners even for an empty slot, so the check spares them a
            // needless mappersChanged.
            if (getMapper (i) != nullptr)
                removeMapper (i);

            // Text that parses to no number (such as "nan") leaves the parameter as it is.
            const auto value = ranged->getValueForText (parameterElement->getStringAttribute ("value"));
            // getValueForText returns a normalised value, so it goes to the host without a range
            // conversion.
            if (std::isfinite (value))
                ranged->setValueNotifyingHost (value);
        }
    }

    // The attribute's presence alone enables loading of children; its number is not used.
    if (element.hasAttribute ("numChildren"))
    {
        const auto children = getChildren();
        for (auto* childElement : element.getChildWithTagNameIterator ("Processor"))
        {
            // A missing, malformed or out-of-range index configures no child.
            const auto index = readIntegerAttribute (*childElement, "childIndex").value_or (-1);
            if (juce::isPositiveAndBelow (index, children.size()))
                children.getUnchecked (index)->loadFromXml (*childElement, filter);
        }
    }

    // Comes last, so listeners see parameters and children already loaded. Children have notified
    // their own listeners by then.
    listeners.call ([] (Listener& l) { l.configurationLoaded(); });
}

// Stores nothing here and just forwards; an override that omits this call cuts off the children.
void Processor::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    for (auto* child : getChildren())
        child->setPositionInfo (info);
}

bool Processor::readsHostPosition()
{
    for (auto* child : getChildren())
        if (child->readsHostPosition())
            return true;
    return false;
}

// Explicit sources take precedence over the owner's set and are handed down, so a recursive call
// gives the whole subtree the same set. With neither an owner nor sources, the set becomes null.
void Processor::setOwner (ProcessorOwner* newOwner, bool recursive, ParamMapperSourceSet* sources)
{
    owner = newOwner;

    // The owner's own sources notify, and its nodes' mappers write, under its lock.
    if (newOwner != nullptr)
        if (auto* ownSources = newOwner->getMapperSourceSet())
            ownSources->setMappingLock (&newOwner->getProcessorLock());

    if (sources != nullptr)
        sourceSet = sources;
    else
        sourceSet = newOwner != nullptr ? newOwner->getMapperSourceSet() : nullptr;

    if (recursive)
        for (auto* child : getChildren())
            child->setOwner (newOwner, true, sources);
}

bool Processor::isValidControlInput (int index) const
{
    if (index >= 0 && index < getNumControlInputs())
        return true;
    // Parameter inputs occupy their own index block: parameter n is at firstParameterControlInput
    // + n.
    return acceptsParameterControl() && index >= firstParameterControlInput
           && index < firstParameterControlInput + getNumParameters();
}

bool Processor::isValidControlOutput (int index) const
{
    return index >= 0 && index < getNumControlOutputs();
}

// Keeps two tables in step: input index to source ID, and source ID to the parameters it drives.
// An ID of 0 disconnects the input.
void Processor::connectControlInput (int inputIndex, juce::int64 sourceId)
{
    const ScopedOwnerLock lock (*this);

    // Must be read before the entry is overwritten, or the old source could not be released below.
    // The getter takes the same lock again, so nested locking has to work.
    const auto oldId = getControlInputSource (inputIndex);
    controlInputSources[inputIndex] = sourceId;

    if (inputIndex < firstParameterControlInput)
        return;

    const auto n = inputIndex - firstParameterControlInput;
    const auto& parameters = getParameters();
    if (! juce::isPositiveAndBelow (n, parameters.size()))
        return;

    auto* parameter = parameters.getUnchecked (n);
    if (parameter == nullptr)
        return;

    // Removing the old link first also prevents duplicates: reconnecting source 7 to the same
    // input leaves the parameter listed once. The loop runs backwards because removal shifts the
    // later elements.
    if (oldId >= 1)
    {
        auto entry = controlledParameters.find (oldId);
        if (entry != controlledParameters.end())
            for (int i = entry->second.size(); --i >= 0;)
                if (entry->second.getUnchecked (i) == parameter)
                    entry->second.remove (i);
    }

    if (sourceId > 0)
    {
        // A connected source displaces the parameter's mapper. The slot is cleared directly, so
        // listeners get parameterControlChanged below and not mappersChanged.
        if (getMapper (n) != nullptr)
            mappers.set (n, nullptr, true);
        controlledParameters[sourceId].add (parameter);
    }

    listeners.call ([parameter] (Listener& l) { l.parameterControlChanged (parameter); });
}

void Processor::setControlOutputId (int outputIndex, juce::int64 id)
{
    const ScopedOwnerLock lock (*this);
    controlOutputIds[outputIndex] = id;
}

juce::int64 Processor::getControlInputSource (int index) const
{
    const ScopedOwnerLock lock (*this);
    const auto it = controlInputSources.find (index);
    // Returns 0 for an input that was not connected. Using find avoids inserting an entry, which
    // operator[] would do.
    return it != controlInputSources.end() ? it->second : 0;
}

juce::int64 Processor::getControlOutputId (int index) const
{
    const ScopedOwnerLock lock (*this);
    const auto it = controlOutputIds.find (index);
    return it != controlOutputIds.end() ? it->second : 0;
}

juce::String Processor::getControlInputName (int index) const
{
    if (index >= 0 && index < firstParameterControlInput)
        return getNumControlInputs() == 1 ? juce::String() : "Control input " + juce::String (index);

    const auto n = index - firstParameterControlInput;
    // The block has no entry beyond the last parameter; such indexes, like negative ones, end at
    // "ERROR".
    if (index >= firstParameterControlInput && n < getNumParameters())
        if (auto* parameter = getParameters()[n])
            return parameter->getName (1000);

    return "ERROR";
}

juce::String Processor::getControlOutputName (int index) const
{
    return getNumControlOutputs() == 1 ? juce::String() : "Control output " + juce::String (index);
}

juce::String Processor::getInputChannelsName (int firstChannel) const
{
    // A lone bus needs no label to tell it apart. Otherwise the zero-based pair is named, so 2
    // gives "Input channels 2/3".
    if (numInputBuses == 1 && firstChannel == 0)
        return {};
    return "Input channels " + juce::String (firstChannel) + "/" + juce::String (firstChannel + 1);
}

juce::String Processor::getOutputChannelsName (int firstChannel) const
{
    if (numOutputBuses == 1 && firstChannel == 0)
        return {};
    return "Output channels " + juce::String (firstChannel) + "/" + juce::String (firstChannel + 1);
}

// Takes ownership and returns a pointer that stays valid until the slot is replaced or cleared.
// The index must not be negative.
ConfigurableParamMapper* Processor::storeMapper (int parameterIndex, std::unique_ptr<ConfigurableParamMapper> mapper)
{
    // Null padding keeps slot and parameter indexes equal: a first mapper for parameter 3 gives
    // four slots, three of them null.
    while (mappers.size() <= parameterIndex)
        mappers.add (nullptr);

    auto* raw = mapper.get();
    mappers.set (parameterIndex, mapper.release(), true);
    listeners.call ([] (Listener& l) { l.mappersChanged(); });
    return raw;
}

ConfigurableParamMapper* Processor::createMapper (int parameterIndex)
{
    // JUCE's array operator returns null for an index out of range, and the cast passes null
    // through, so a bad index ends in the null return below.
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[parameterIndex]);
    if (ranged == nullptr)
        return nullptr;

    return storeMapper (parameterIndex, std::make_unique<ConfigurableParamMapper> (sourceSet, *ranged));
}

void Processor::removeMapper (int parameterIndex)
{
    // The slot is emptied, not erased, so later mappers keep their parameter indexes.
    if (juce::isPositiveAndBelow (parameterIndex, mappers.size()))
        mappers.set (parameterIndex, nullptr, true);

    listeners.call ([] (Listener& l) { l.mappersChanged(); });
}

ConfigurableParamMapper* Processor::getMapper (int parameterIndex) const
{
    // Gives null both for an empty slot and for an index past the array, which grows just as far
    // as storeMapper needs.
    return mappers[parameterIndex];
}

void Processor::setParameterEnabled (int parameterIndex, bool enabled)
{
    if (parameterIndex < 0)
        return;

    // Padding with true leaves the skipped parameters enabled, in line with isParameterEnabled,
    // where a missing entry counts as enabled.
    while (parameterEnabled.size() <= parameterIndex)
        parameterEnabled.add (true);

    // Listeners are told about real changes only, so repeating a setting is silent.
    if (parameterEnabled[parameterIndex] == enabled)
        return;

    parameterEnabled.set (parameterIndex, enabled);
    if (auto* parameter = getParameters()[parameterIndex])
        listeners.call ([parameter] (Listener& l) { l.parameterEnabledChanged (parameter); });
}

bool Processor::isParameterEnabled (int parameterIndex) const
{
    return ! juce::isPositiveAndBelow (parameterIndex, parameterEnabled.size()) || parameterEnabled[parameterIndex];
}

juce::Array<juce::AudioProcessorParameter*> Processor::getControlledParameters (juce::int64 sourceId) const
{
    const ScopedOwnerLock lock (*this);
    const auto it = controlledParameters.find (sourceId);
    // Returns a copy made under the lock, so the caller can iterate after the lock is released
    // while connections change.
    return it != controlledParameters.end() ? it->second : juce::Array<juce::AudioProcessorParameter*> {};
}
} // namespace lyfx
