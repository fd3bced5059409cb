// Reading an algorithm description into the node network.

#include "reverb/modules/AlgorithmicReverb.h"

#include "dsp/core/XmlAttributes.h"
#include "reverb/modules/ReverbMath.h"

#include <climits>

namespace lyfx
{
namespace
{
    bool isDecimalDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

    /** The leading decimal digits of a text as a number, held at INT_MAX when larger. */
    int leadingDigits (const juce::String& text)
    {
        juce::int64 value = 0;
        for (auto p = text.getCharPointer(); isDecimalDigit (*p); ++p)
            value = juce::jmin ((juce::int64) INT_MAX, value * 10 + (juce::int64) (*p - '0'));
        return (int) value;
    }

    /** The first child element whose tag is exactly `tag` (XML tags are case-sensitive). */
    const juce::XmlElement* firstChildTagged (const juce::XmlElement& element, const juce::String& tag)
    {
        for (auto* child : element.getChildIterator())
            if (child->getTagName() == tag)
                return child;
        return nullptr;
    }

    /** Reads an enumeration attribute: digits are taken as the number, a name as its index in
        `names`; an empty, absent or unknown text leaves the field as it is. */
    template <typename Enumeration>
    void parseEnumAttribute (const juce::XmlElement& element, const char* attribute, Enumeration& field,
                             std::initializer_list<const char*> names)
    {
        const auto text = element.getStringAttribute (attribute);
        if (text.isEmpty())
            return;

        if (isDecimalDigit (text[0]))
        {
            field = static_cast<Enumeration> (leadingDigits (text));
            return;
        }

        int index = 0;
        for (const auto* name : names)
        {
            if (text == name)
            {
                field = static_cast<Enumeration> (index);
                return;
            }
            ++index;
        }
    }
} // namespace

void AlgorithmicReverb::loadConfig (const juce::XmlElement& description)
{
    const ScopedOwnerLock lock (*this);

    reverbListeners.call ([] (Listener& l) { l.configurationAboutToLoad(); });

    mappers.clear();
    ramps.clear();
    nodes.clear();
    nodeStates.clear();
    programs.clear();
    programExists.clear();
    programsCurrent = false;

    nodes.emplace_back();
    if (auto* root = firstChildTagged (description, "Node"))
        parseNode (0, *root);

    nodeStates.resize (nodes.size());
    ramps.reserve (nodes.size() * (size_t) numNodeFields);

    for (auto& entry : mappers)
        entry.second->update();

    prepareToPlay (sampleRate, blockSize);

    reverbListeners.call ([] (Listener& l) { l.configurationLoaded(); });
    reverbListeners.call ([] (Listener& l) { l.networkChanged(); });
}

void AlgorithmicReverb::parseNode (int index, const juce::XmlElement& element)
{
    // `nodes` grows while children are read, so the node is looked up afresh after that.
    {
        auto& node = nodes[(size_t) index];
        parseEnumAttribute (element, "type", node.type, { "Group", "Delay", "Filter" });
        node.enable = element.getBoolAttribute ("enable", node.enable);
    }

    for (auto field : { NodeField::inputGain, NodeField::outputGain, NodeField::preFeedbackGain,
                        NodeField::feedforwardGain, NodeField::feedbackGain })
        readNodeValue (index, field, element);

    {
        auto& node = nodes[(size_t) index];
        node.feedforwardPostFeedback = element.getBoolAttribute ("feedforwardPostFeedback", node.feedforwardPostFeedback);
    }
    readNodeValue (index, NodeField::feedbackWidth, element);
    parseEnumAttribute (element, "filterType", nodes[(size_t) index].filterType, { "Off", "DampingLPF", "DampingHPF" });
    readNodeValue (index, NodeField::lpfCutoff, element);
    {
        auto& node = nodes[(size_t) index];
        node.outputPostLPF = element.getBoolAttribute ("outputPostLPF", node.outputPostLPF);
    }

    switch (nodes[(size_t) index].type)
    {
        case NodeType::delay:
        {
            parseEnumAttribute (element, "delayChannel", nodes[(size_t) index].delayChannel, { "Left", "Mid", "Right" });
            readNodeValue (index, NodeField::delayLengthMS, element);
            auto& node = nodes[(size_t) index];
            node.delayLengthRoundToSample = element.getBoolAttribute ("delayLengthRoundToSample", node.delayLengthRoundToSample);
            parseEnumAttribute (element, "lfoShape", node.lfoShape, { "Off", "Sine", "RandomLinear" });
            readNodeValue (index, NodeField::lfoPeriodMS, element);
            readNodeValue (index, NodeField::lfoDepthMS, element);
            break;
        }
        case NodeType::filter:
            parseEnumAttribute (element, "filterNodeType", nodes[(size_t) index].filterNodeType,
                                { "Peak", "Low Pass", "High Pass", "Low Pass Butterworth", "High Pass Butterworth",
                                  "Low Shelf", "High Shelf" });
            for (auto field : { NodeField::filterNodeCutoff, NodeField::filterNodeQ, NodeField::filterNodeSlope,
                                NodeField::filterNodeGain })
                readNodeValue (index, field, element);
            break;
        case NodeType::group:
            parseEnumAttribute (element, "routing", nodes[(size_t) index].routing, { "Parallel", "Series" });
            break;
        default:
            break;
    }

    clampToDescribedRanges (nodes[(size_t) index]);
    nodes[(size_t) index].hasFeedback = ! reverb_math::nearlyZero (nodes[(size_t) index].feedbackGain);

    int previousChild = -1;
    for (auto* childElement : element.getChildIterator())
    {
        if (childElement->getTagName() != "Node")
            continue;

        const auto child = (int) nodes.size();
        nodes.emplace_back();
        parseNode (child, *childElement);
        nodes[(size_t) child].parent = index;

        if (previousChild < 0)
            nodes[(size_t) index].firstChild = child;
        else
            nodes[(size_t) previousChild].nextSibling = child;
        previousChild = child;
    }
}

void AlgorithmicReverb::readNodeValue (int index, NodeField field, const juce::XmlElement& element)
{
    const auto name = getFieldName (field);
    const juce::XmlElement* valueElement = nullptr;
    for (auto* child : element.getChildIterator())
    {
        if (child->getStringAttribute ("name") == name)
        {
            valueElement = child;
            break;
        }
    }

    if (valueElement == nullptr)
        return;

    // Text that is no finite number ("", "abc", "nan", "inf") leaves the field as it is.
    if (const auto value = readNumberAttribute (*valueElement, "value"))
        fieldOf (nodes[(size_t) index], field) = (float) *value;

    if (auto* mapperElement = firstChildTagged (*valueElement, "ConfigurableParamMapper"))
        if (auto* mapper = getOrCreateMapper (index, field))
            mapper->loadFromXml (*mapperElement, false);
}

void AlgorithmicReverb::clampToDescribedRanges (Node& node) const
{
    for (int f = 0; f < numNodeFields; ++f)
    {
        const auto field = (NodeField) f;
        // The slope's description is a placeholder; the filter holds it to its own range.
        if (field == NodeField::filterNodeSlope)
            continue;

        const auto& info = getParameterInfo (field);
        auto& value = fieldOf (node, field);
        value = juce::jlimit (info.min, info.max, value);
    }
}
} // namespace lyfx
