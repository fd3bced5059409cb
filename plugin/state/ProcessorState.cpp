// QueltAudioProcessor's state: the state XML of host state and preset files, and the block
// the host stores.

#include "plugin/processor/QueltAudioProcessor.h"

#include "dsp/core/XmlAttributes.h"
#include "plugin/presets/PresetException.h"
#include "plugin/presets/PresetManager.h"
#include "plugin/state/StateXml.h"

#include <optional>

namespace
{
const juce::Identifier presetTag ("PRESET");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

/** The parameter IDs by parameter index (empty for a parameter without one). */
juce::StringArray parameterIds (juce::AudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        ids.add (withId != nullptr ? withId->paramID : juce::String());
    }
    return ids;
}

/** A stored value as a finite number: a number, or text that is exactly one. */
std::optional<double> usableValue (const juce::var& value)
{
    if (value.isString())
        return lyfx::readNumberText (value.toString());
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        if (const auto number = (double) value; std::isfinite (number))
            return number;
    return std::nullopt;
}

/** Whether an element named one attribute twice: the parameter state would read the first,
    the next state written would keep the last. */
bool hasRepeatedProperty (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        for (int j = i + 1; j < tree.getNumProperties(); ++j)
            if (tree.getPropertyName (i) == tree.getPropertyName (j))
                return true;
    return false;
}

/** Drops what must not reach the parameter state: "PRESET" children, elements that name an
    attribute twice, entries for a parameter whose value is not a number, and all but the last
    entry for one parameter (the one the parameter state would apply last). Entries for
    unknown IDs stay, without effect. */
void cleanParameterTree (juce::ValueTree& tree, const juce::StringArray& ids)
{
    juce::StringArray seen;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        // JUCE's XML reads tags ignoring case, so "preset" names a preset element as well.
        if (child.getType().toString().equalsIgnoreCase (presetTag.toString()) || hasRepeatedProperty (child))
        {
            tree.removeChild (i, nullptr);
            continue;
        }

        const auto id = child.getProperty (idProperty).toString();
        if (id.isEmpty() || ! ids.contains (id))
            continue;

        const auto value = usableValue (child.getProperty (valueProperty));
        if (seen.contains (id) || ! value.has_value())
        {
            tree.removeChild (i, nullptr);
            continue;
        }

        // The parameter state gets the number itself: JUCE's own reading of number text
        // overflows on long exponents.
        tree.getChild (i).setProperty (valueProperty, *value, nullptr);
        seen.add (id);
    }
}

juce::ValueTree childWithId (const juce::ValueTree& tree, const juce::String& id)
{
    return tree.getChildWithProperty (idProperty, id);
}

/** Puts the entries of known parameters first, in parameter order (the parameter state keeps
    them sorted by ID); other entries follow in their own order. */
void sortByParameterOrder (juce::XmlElement& xml, const juce::StringArray& ids)
{
    juce::Array<juce::XmlElement*> known, others;
    for (auto* child : xml.getChildIterator())
    {
        const auto id = child->getStringAttribute (idProperty.toString());
        (id.isNotEmpty() && ids.contains (id) ? known : others).add (child);
    }
    std::stable_sort (known.begin(), known.end(), [&ids] (const juce::XmlElement* a, const juce::XmlElement* b)
    {
        return ids.indexOf (a->getStringAttribute (idProperty.toString())) < ids.indexOf (b->getStringAttribute (idProperty.toString()));
    });

    for (auto* child : known)
        xml.removeChildElement (child, false);
    for (auto* child : others)
        xml.removeChildElement (child, false);
    for (auto* child : known)
        xml.addChildElement (child);
    for (auto* child : others)
        xml.addChildElement (child);
}
} // namespace

std::unique_ptr<juce::XmlElement> QueltAudioProcessor::createStateXml (bool forPreset)
{
    if (parameterState == nullptr)
        return nullptr;

    // copyState writes the current values into the tree and copies it under the state's lock.
    auto xml = parameterState->copyState().createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (presetTag);

    const auto ids = parameterIds (*this);
    sortByParameterOrder (*xml, ids);

    if (forPreset)
    {
        for (int i = 0; i < ids.size(); ++i)
            if (ids[i].isNotEmpty() && ! isParameterSavedInPreset (i))
                if (auto* element = xml->getChildByAttribute (idProperty.toString(), ids[i]))
                    xml->removeChildElement (element, true);
    }

    xml->setTagName (presetTag);

    if (! forPreset && presetManager != nullptr)
    {
        const auto preset = presetManager->getCurrentPreset();
        auto* element = xml->createNewChildElement (presetTag);
        element->setAttribute ("group", preset.group);
        element->setAttribute ("name", preset.name);
        element->setAttribute ("modified", presetManager->isModified() ? "1" : "0");
    }

    return xml;
}

void QueltAudioProcessor::setStateFromXml (const juce::XmlElement& xml, bool forPreset)
{
    if (parameterState == nullptr || xml.isTextElement())
        return;

    auto tree = juce::ValueTree::fromXml (xml);
    if (! tree.isValid())
        return;

    const juce::XmlElement* namedPreset = nullptr;
    if (! forPreset)
        for (auto* child : xml.getChildWithTagNameIterator (presetTag.toString()))
            namedPreset = child;

    const auto ids = parameterIds (*this);
    cleanParameterTree (tree, ids);

    // A parameter keeps its current value when the state has no entry for it or, in the preset
    // form, when presets do not set it. (The parameter state itself would reset a parameter
    // without an entry to its default.)
    const auto currentTree = parameterState->copyState();
    for (int i = 0; i < ids.size(); ++i)
    {
        if (ids[i].isEmpty())
            continue;

        const auto keepCurrent = forPreset && ! isParameterLoadedFromPreset (i);
        if (keepCurrent)
            tree.removeChild (childWithId (tree, ids[i]), nullptr);

        if (keepCurrent || ! childWithId (tree, ids[i]).isValid())
            if (const auto kept = childWithId (currentTree, ids[i]); kept.isValid())
                tree.appendChild (kept.createCopy(), nullptr);
    }

    // The parameter state sets every parameter and tells the listeners on this thread while
    // it holds its lock.
    parameterState->replaceState (tree);

    if (namedPreset != nullptr && presetManager != nullptr)
    {
        const auto preset = presetManager->findPreset (namedPreset->getStringAttribute ("group"),
                                                       namedPreset->getStringAttribute ("name"));
        if (! preset.isEmpty())
        {
            try
            {
                presetManager->setCurrentPreset (preset.id, namedPreset->getBoolAttribute ("modified"));
            }
            catch (const PresetException&)
            {
                // The preset left the list meanwhile: the current preset stays as it was.
            }
        }
    }
}

void QueltAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = createStateXml (false))
        copyXmlToBinary (*xml, destData);
}

void QueltAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto text = StateXml::readHostBlockText (data, sizeInBytes);
    if (! text.has_value())
        return;

    juce::String error;
    if (auto xml = StateXml::parse (*text, error))
        setStateFromXml (*xml, false);
}
