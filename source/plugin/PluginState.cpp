#include "plugin/PluginState.h"

#include "plugin/StateTextCheck.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace tonic::state
{

namespace
{
const juce::Identifier uiWidthId{"uiWidth"};
const juce::Identifier valueId{"value"};
const juce::Identifier idId{"id"};

// The state this plug-in writes is a few hundred bytes, two levels deep, with nine attributes. A
// document deeper, longer or with more nodes than the first limits below is not a state at all and
// is ignored whole: the reader's recursion, its allocations and the tree's copies then stay small
// on any host thread. A document past the kept limits (a later version's or another tool's
// additions) gives its parameters and width but nothing else, so foreign content cannot make
// every later save large or slow.
constexpr int maxNestingDepth = 32;
constexpr int maxDocumentBytes = 1 << 20;
constexpr int maxDocumentNodes = 4096;
constexpr int maxKeptDocumentBytes = 16 << 10;
constexpr int maxKeptDocumentNodes = 256;
const juce::Identifier qualityId{"quality"};
constexpr const char* highQualityText = "high";

// A saved value that is not a finite number would put NaN or infinity into a parameter; such a
// child is dropped so that the parameter takes its default, as for a missing one. The parameter
// tree finds a parameter's child by its "id" alone, whatever the tag, so every child counts.
void dropNonFiniteValues(juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild(i);
        if (child.hasProperty(valueId) && !std::isfinite(static_cast<double>(child.getProperty(valueId))))
            tree.removeChild(i, nullptr);
    }
}

// The framework's XML reader loops for ever on a processing instruction ("<?...?>") followed by
// text inside an element. This plug-in writes none after the XML declaration, so a document that
// holds one is damaged.
bool hasLaterProcessingInstruction(const char* text, int length)
{
    const std::string_view doc(text, ::strnlen(text, static_cast<size_t>(length)));
    size_t from = 0;
    const auto first = doc.find("<?");
    if (first != std::string_view::npos && first == doc.find_first_not_of(" \t\n\v\f\r"))
    {
        const auto end = doc.find("?>", first + 2);
        if (end == std::string_view::npos)
            return false; // an unterminated declaration: the reader refuses it by itself
        from = end + 2;
    }
    return doc.find("<?", from) != std::string_view::npos;
}

// A damaged document can repeat an attribute. The value tree then keeps both: a parameter reads
// the first and a save writes the last, so the saved value would differ from the live one. Only
// the first of each name is kept, the one the parameters read.
void dropRepeatedAttributes(juce::XmlElement& element)
{
    std::set<juce::String> seen;
    std::vector<std::pair<juce::String, juce::String>> kept;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (seen.insert(element.getAttributeName(i)).second)
            kept.emplace_back(element.getAttributeName(i), element.getAttributeValue(i));
    if (static_cast<int>(kept.size()) == element.getNumAttributes())
        return;
    element.removeAllAttributes();
    for (const auto& [name, value] : kept)
        element.setAttribute(juce::Identifier(name), value);
}

// Only what the parameters and the width are read from: the first "uiWidth" of the root and, for
// each parameter, the first child with its "id", as the tree finds them (by "id" alone, whatever
// the tag; the framework's own tag is "PARAM"). A value keeps the number the tree reads from its
// text; a value that is not a finite number is left out, so the parameter takes its default.
std::unique_ptr<juce::XmlElement> settingsOnly(const juce::XmlElement& doc,
                                               const juce::AudioProcessorValueTreeState& parameters)
{
    auto kept = std::make_unique<juce::XmlElement>(doc.getTagName());
    if (doc.hasAttribute(uiWidthId.toString()))
        kept->setAttribute(uiWidthId, parseWidth(doc.getStringAttribute(uiWidthId)));
    if (doc.getStringAttribute(qualityId) == highQualityText)
        kept->setAttribute(qualityId, highQualityText);
    for (auto* parameter : parameters.processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        for (const auto* child : doc.getChildIterator())
        {
            if (child->isTextElement() || child->getStringAttribute(idId) != id)
                continue;
            auto* param = kept->createNewChildElement("PARAM");
            param->setAttribute(idId, id);
            const double value = child->getStringAttribute(valueId).getDoubleValue();
            if (child->hasAttribute(valueId.toString()) && std::isfinite(value))
                param->setAttribute(valueId, value);
            break;
        }
    }
    return kept;
}
} // namespace

int parseWidth(const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    constexpr long long limit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    while (*p >= '0' && *p <= '9')
    {
        value = std::min(limit, value * 10 + static_cast<long long>(*p - '0'));
        ++p;
    }
    if (negative)
        value = -value;
    return static_cast<int>(
        juce::jlimit<long long>(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value));
}

Quality readQuality(const juce::ValueTree& root)
{
    return root.getProperty(qualityId).toString() == highQualityText ? Quality::high : Quality::standard;
}

void save(juce::AudioProcessorValueTreeState& parameters, int uiWidth, Quality quality,
          juce::MemoryBlock& dest)
{
    auto copy = parameters.copyState();
    copy.setProperty(uiWidthId, uiWidth, nullptr);
    // Standard writes nothing, so that its documents stay exactly what they always were; a
    // restored "quality" travelling in the live tree must not outlive a switch back.
    if (quality == Quality::high)
        copy.setProperty(qualityId, highQualityText, nullptr);
    else
        copy.removeProperty(qualityId, nullptr);
    if (auto xml = copy.createXml())
        juce::AudioProcessor::copyXmlToBinary(*xml, dest);
}

std::optional<Restored> restore(juce::AudioProcessorValueTreeState& parameters, const void* data,
                                int sizeInBytes)
{
    // The framework's wrapping: a magic number, the text's length in bytes, the text.
    constexpr int headerBytes = 8;
    constexpr juce::uint32 xmlMagic = 0x21324356;
    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt(data) != xmlMagic)
        return std::nullopt;

    // The framework's unwrapping reads whatever part of a cut-off block is there, and its parser
    // accepts an unfinished document; a block shorter than its own length field is damaged.
    const auto declared =
        static_cast<juce::int64>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (declared <= 0 || declared > sizeInBytes - headerBytes || declared > maxDocumentBytes)
        return std::nullopt;
    const auto* text = static_cast<const char*>(data) + headerBytes;
    const auto length = static_cast<int>(declared);

    // The framework's XML reader trusts its text to be UTF-8: a malformed sequence makes it step
    // over the terminator and read past the end of the block. Such a block is damaged.
    if (!juce::CharPointer_UTF8::isValidString(text, length) || hasLaterProcessingInstruction(text, length))
        return std::nullopt;

    const auto document = juce::String::fromUTF8(text, length);
    const auto shape = measureXml(document, maxNestingDepth, maxDocumentNodes);
    if (!shape.plainMarkup || shape.depth > maxNestingDepth || shape.nodes > maxDocumentNodes)
        return std::nullopt;

    auto xml = juce::parseXML(document);
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return std::nullopt;
    if (length > maxKeptDocumentBytes || shape.nodes > maxKeptDocumentNodes)
        xml = settingsOnly(*xml, parameters);

    dropRepeatedAttributes(*xml);
    for (auto* child : xml->getChildIterator())
        dropRepeatedAttributes(*child);

    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return std::nullopt;

    const Restored restored{parseWidth(tree.getProperty(uiWidthId, 0).toString()), readQuality(tree)};
    dropNonFiniteValues(tree);
    parameters.replaceState(tree);
    return restored;
}

} // namespace tonic::state
