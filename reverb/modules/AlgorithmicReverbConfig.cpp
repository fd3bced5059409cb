// Reading an algorithm description into the node network.

#include "reverb/modules/AlgorithmicReverb.h"

#include "dsp/core/XmlAttributes.h"
#include "reverb/modules/ReverbMath.h"

#include <climits>

namespace lyfx
{
namespace
{
    // Only the ASCII digits count. The zero that ends a text fails the test too, so the loop in
    // leadingDigits stops there without a length check.
    bool isDecimalDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

    /** The leading decimal digits of a text as a number, held at INT_MAX when larger. */
    int leadingDigits (const juce::String& text)
    {
        // Held in 64 bits because the step before the limit can reach INT_MAX * 10 + 9, which an
        // int cannot hold. "12abc" gives 1, then 12, and stops at the "a".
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

        // Only the first character decides, so "-1" is looked up as a name, matches none and
        // changes nothing.
        if (isDecimalDigit (text[0]))
        {
            // The number is stored without a comparison with `names`. Code that switches on such a
            // field therefore needs a default branch, as the node type and delay channel switches
            // have.
            field = static_cast<Enumeration> (leadingDigits (text));
            return;
        }

        // The position in `names` becomes the enumeration's value, so callers must list the names
        // in the order of the enumerators: "Delay" as the second node type is stored as 1.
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

// Loading is split in two so that parsing and allocating happen in prepareConfig without the owner
// lock, and loadPrepared holds the lock only to swap the result in and prepare it.
void AlgorithmicReverb::loadConfig (const juce::XmlElement& description)
{
    loadPrepared (prepareConfig (description));
}

// Builds a complete network beside the playing one and touches none of the playing nodes. The rate
// and block size come from `preparedRate` and `preparedBlockSize`, as no lock is held here that
// would guard the plain members.
std::unique_ptr<AlgorithmicReverb::PreparedNetwork> AlgorithmicReverb::prepareConfig (const juce::XmlElement& description)
{
    auto network = std::make_unique<PreparedNetwork>();
    network->number = ++networksMade;
    // The root exists even when the description has no "Node" child, so node 0, where processBlock
    // starts, can be indexed after any load.
    network->nodes.emplace_back();
    if (auto* root = firstChildTagged (description, "Node"))
        parseNode (*network, 0, *root);
    // From here on a change of a source evaluates each subexpression the mappers share once.
    network->expressions->seal();

    const auto ringLength = (size_t) ringLengthForRate (preparedRate.load());
    // At least one sample, so a group's scratch buffer is not empty when no block size has been
    // set yet.
    const auto groupBufferLength = juce::jmax (1, preparedBlockSize.load());
    network->states.resize (network->nodes.size());
    for (size_t i = 0; i < network->nodes.size(); ++i)
    {
        // Sized as prepareToPlay and reset size them, so neither reallocates under the lock.
        auto& state = network->states[i];
        if (network->nodes[i].type == NodeType::delay)
        {
            state.delayBuffer.assign (ringLength, 0.0f);
            state.bufferLength = (int) ringLength;
        }
        else if (network->nodes[i].type == NodeType::group)
        {
            // Three stereo pairs, in the order processGroupBlock takes them: the dry signal, the
            // kept input and the child being run.
            state.scratch.setSize (6, groupBufferLength);
        }
    }
    return network;
}

// Puts a prepared network in the place of the playing one. A null pointer leaves the playing
// network as it is.
void AlgorithmicReverb::loadPrepared (std::unique_ptr<PreparedNetwork> network)
{
    if (network == nullptr)
        return;

    // The old network is swapped into `network` and `oldPrograms` under the lock and freed after
    // it; its mappers write nothing once the new network plays.
    std::vector<std::vector<Step>> oldPrograms;
    {
        const ScopedOwnerLock lock (*this);

        reverbListeners.call ([] (Listener& l) { l.configurationAboutToLoad(); });

        // Ramps refer to nodes of the old network, so they go before the new nodes come in.
        ramps.clear();
        std::swap (mappers, network->mappers);
        std::swap (nodes, network->nodes);
        std::swap (nodeStates, network->states);
        std::swap (programs, oldPrograms);
        // The mapper targets were built with this same number, which ties them to the network they
        // were made for.
        networkNumber = network->number;
        // The programs went out with the old network. Until compileNetwork has run again,
        // processGroupProgram finds no entry for a group and outputs silence instead of running
        // steps for the wrong nodes.
        programExists.clear();
        programsCurrent = false;

        // Room for one ramp per field of each node, taken now so that adding ramps up to that
        // number does not allocate later.
        ramps.reserve (nodes.size() * (size_t) numNodeFields);
        indexRamps();

        // The mappers run after the swap, when `nodes` is already the new network, and before
        // prepareNetwork, so that what is prepared follows the mapped values.
        for (auto& entry : mappers)
            entry.second->update();

        prepareNetwork (sampleRate, blockSize, true);

        reverbListeners.call ([] (Listener& l) { l.configurationLoaded(); });
        notifyNetworkChanged();
    }
}

// Fills the node at `index` and then appends its children depth first, each followed by its own
// subtree. A root with children A and B, where A has a child A1, is stored as root 0, A 1, A1 2, B
// 3; the root's firstChild is 1 and A's nextSibling is 3.
void AlgorithmicReverb::parseNode (PreparedNetwork& network, int index, const juce::XmlElement& element)
{
    auto& nodes = network.nodes;
    // `nodes` grows while children are read, so the node is looked up afresh after that.
    {
        auto& node = nodes[(size_t) index];
        // The type is read first because the switch below picks the further attributes by it.
        parseEnumAttribute (element, "type", node.type, { "Group", "Delay", "Filter" });
        node.enable = element.getBoolAttribute ("enable", node.enable);
    }

    for (auto field : { NodeField::inputGain, NodeField::outputGain, NodeField::preFeedbackGain,
                        NodeField::feedforwardGain, NodeField::feedbackGain })
        readNodeValue (network, index, field, element);

    {
        auto& node = nodes[(size_t) index];
        node.feedforwardPostFeedback = element.getBoolAttribute ("feedforwardPostFeedback", node.feedforwardPostFeedback);
    }
    readNodeValue (network, index, NodeField::feedbackWidth, element);
    parseEnumAttribute (element, "filterType", nodes[(size_t) index].filterType, { "Off", "DampingLPF", "DampingHPF" });
    readNodeValue (network, index, NodeField::lpfCutoff, element);
    {
        auto& node = nodes[(size_t) index];
        node.outputPostLPF = element.getBoolAttribute ("outputPostLPF", node.outputPostLPF);
    }

    switch (nodes[(size_t) index].type)
    {
        case NodeType::delay:
        {
            parseEnumAttribute (element, "delayChannel", nodes[(size_t) index].delayChannel, { "Left", "Mid", "Right" });
            readNodeValue (network, index, NodeField::delayLengthMS, element);
            auto& node = nodes[(size_t) index];
            node.delayLengthRoundToSample = element.getBoolAttribute ("delayLengthRoundToSample", node.delayLengthRoundToSample);
            parseEnumAttribute (element, "lfoShape", node.lfoShape, { "Off", "Sine", "RandomLinear" });
            readNodeValue (network, index, NodeField::lfoPeriodMS, element);
            readNodeValue (network, index, NodeField::lfoDepthMS, element);
            break;
        }
        case NodeType::filter:
            parseEnumAttribute (element, "filterNodeType", nodes[(size_t) index].filterNodeType,
                                { "Peak", "Low Pass", "High Pass", "Low Pass Butterworth", "High Pass Butterworth",
                                  "Low Shelf", "High Shelf" });
            for (auto field : { NodeField::filterNodeCutoff, NodeField::filterNodeQ, NodeField::filterNodeSlope,
                                NodeField::filterNodeGain })
                readNodeValue (network, index, field, element);
            break;
        case NodeType::group:
            parseEnumAttribute (element, "routing", nodes[(size_t) index].routing, { "Parallel", "Series" });
            break;
        default:
            break;
    }

    // The limits are applied once all values are in, and before `hasFeedback`, which has to be
    // derived from the limited gain.
    clampToDescribedRanges (nodes[(size_t) index]);
    nodes[(size_t) index].hasFeedback = ! reverb_math::nearlyZero (nodes[(size_t) index].feedbackGain);

    int previousChild = -1;
    for (auto* childElement : element.getChildIterator())
    {
        // The other children are the value elements that readNodeValue looks up by name.
        if (childElement->getTagName() != "Node")
            continue;

        const auto child = (int) nodes.size();
        nodes.emplace_back();
        parseNode (network, child, *childElement);
        // Indexed again rather than through a reference, since the recursive call may have grown
        // `nodes` and moved its elements.
        nodes[(size_t) child].parent = index;

        if (previousChild < 0)
            nodes[(size_t) index].firstChild = child;
        else
            nodes[(size_t) previousChild].nextSibling = child;
        previousChild = child;
    }
}

// Reads one field from the child element whose "name" attribute is the field's name; the tag is
// not looked at, and the first match wins. The number is stored before the mapper is made, so the
// mapper's target starts from the described value.
void AlgorithmicReverb::readNodeValue (PreparedNetwork& network, int index, NodeField field, const juce::XmlElement& element)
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
        fieldOf (network.nodes[(size_t) index], field) = (float) *value;

    if (auto* mapperElement = firstChildTagged (*valueElement, "ConfigurableParamMapper"))
    {
        // Indexing the map inserts an empty pointer for a new pair of node and field, which the
        // null test below then fills.
        auto& mapper = network.mappers[{ index, field }];
        if (mapper == nullptr)
            mapper = std::make_unique<ConfigurableParamMapper> (
                getSourceSet(), std::make_unique<MapperTarget> (*this, index, field, fieldOf (network.nodes[(size_t) index], field), network.number),
                network.subscriptions);
        mapper->loadFromXml (*mapperElement, false);
    }
}

// Relies on the fields being numbered from 0 to numNodeFields - 1 without gaps. Fields that the
// node's type does not use are limited as well.
void AlgorithmicReverb::clampToDescribedRanges (Node& node)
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
