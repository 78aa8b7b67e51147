#include "plugin/StateTextCheck.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tonic::state
{

namespace
{
using Text = juce::String::CharPointerType;

bool startsWith(Text p, const char* prefix)
{
    return juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII(prefix),
                                                 static_cast<int>(std::strlen(prefix))) == 0;
}

bool startsWithIgnoringCase(std::string_view text, size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (juce::CharacterFunctions::toLowerCase(
                static_cast<juce::juce_wchar>(static_cast<unsigned char>(text[at + i]))) != prefix[i])
            return false;
    return true;
}

// Length of a run of digits of the given kind at `at`, stopping after one more than `most`.
size_t digitsAt(std::string_view text, size_t at, bool hex, size_t most)
{
    size_t n = 0;
    while (at + n < text.size() && n <= most &&
           (hex ? juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(text[at + n])) >= 0
                : (text[at + n] >= '0' && text[at + n] <= '9')))
        ++n;
    return n;
}

// Every "&" is "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" (any case), "&#" and up to 12 digits, or
// "&#x" and up to 8 hex digits, each closed by ";": the reader turns each into one character and
// steps over exactly that text wherever it stands. Every "<!" opens a comment or CDATA.
bool hasOnlyPlainMarkup(std::string_view text)
{
    for (size_t i = text.find_first_of("&<"); i != std::string_view::npos;
         i = text.find_first_of("&<", i + 1))
    {
        if (text[i] == '<')
        {
            if (text.substr(i, 2) == "<!" && text.substr(i, 4) != "<!--" && text.substr(i, 9) != "<![CDATA[")
                return false;
            continue;
        }
        bool plain = false;
        for (const std::string_view name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
            plain = plain || startsWithIgnoringCase(text, i + 1, name);
        if (!plain && text.substr(i + 1, 1) == "#")
        {
            const bool hex = text.substr(i + 2, 1) == "x" || text.substr(i + 2, 1) == "X";
            const size_t first = i + (hex ? 3 : 2);
            const size_t digits = digitsAt(text, first, hex, hex ? 8 : 12);
            plain = digits >= 1 && digits <= (hex ? 8u : 12u) && text.substr(first + digits, 1) == ";";
        }
        if (!plain)
            return false;
    }
    return true;
}

// The reader's test for a character of a tag or attribute name.
bool isNameChar(juce::juce_wchar c)
{
    static const juce::uint32 legal[] = {0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0};
    if (c >= 0 && c < 160)
        return (legal[c >> 5] & (1u << (c & 31))) != 0;
    return juce::CharacterFunctions::isLetterOrDigit(c) || c == '_' || c == '-' || c == ':' || c == '.';
}

// The reader's steps, each written as it takes them, but with the nesting kept in a counter. With
// plain markup, a reference never holds a quote, a "<" or the end, so references need no steps.
class Walk
{
public:
    Walk(Text start, int depthLimit, int nodeLimit) : input(start), maxDepth(depthLimit), maxNodes(nodeLimit)
    {
    }

    XmlShape measure()
    {
        shape.plainMarkup = true;
        run();
        return shape;
    }

private:
    enum class Tag
    {
        none,   // no element: the level that met it ends
        closed, // an element without children (or a damaged one the reader gives up on)
        open    // an element whose children follow
    };

    Text input;
    bool outOfData = false;
    const int maxDepth, maxNodes;
    XmlShape shape;

    // Returns false once a limit is passed: nothing more needs counting.
    bool count(int depth)
    {
        shape.depth = std::max(shape.depth, depth);
        return shape.depth <= maxDepth && shape.nodes <= maxNodes;
    }

    void run()
    {
        skipSpaceAndComments();
        if (startsWith(input, "<?xml"))
        {
            const auto headerEnd = juce::CharacterFunctions::find(input, juce::CharPointer_ASCII("?>"));
            if (headerEnd.isEmpty())
                return; // the reader refuses the header
            input = headerEnd + 2;
            skipSpaceAndComments();
        }
        if (readStartTag() != Tag::open)
            return;

        // Each level is one pass of the reader through an element's children.
        for (int depth = 1; depth > 0 && count(depth);)
        {
            const auto beforeSpace = input;
            skipSpaceAndComments();
            if (outOfData)
                return; // every open level ends here
            if (*input == '<')
            {
                if (input[1] == '/')
                {
                    const int close = input.indexOf(static_cast<juce::juce_wchar>('>'));
                    if (close >= 0)
                        input += close + 1;
                    --depth;
                }
                else if (input[1] == '!' && startsWith(input + 2, "[CDATA["))
                {
                    input += 9;
                    const int end = input.indexOf(juce::CharPointer_ASCII("]]>"));
                    if (end < 0)
                        return;
                    input += end + 3;
                    ++shape.nodes;
                }
                else
                {
                    const auto tag = readStartTag();
                    depth += tag == Tag::open ? 1 : tag == Tag::none ? -1 : 0;
                }
                continue;
            }
            input = beforeSpace;
            ++shape.nodes;
            if (!skipText())
                return;
        }
    }

    juce::juce_wchar readNextChar()
    {
        const auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    void skipSpaceAndComments()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                outOfData = true;
                return;
            }
            if (*input != '<')
                return;
            const bool comment = input[1] == '!' && input[2] == '-' && input[3] == '-';
            if (!comment && input[1] != '?')
                return;
            input += comment ? 4 : 2;
            const int close = input.indexOf(juce::CharPointer_ASCII(comment ? "-->" : "?>"));
            if (close < 0)
            {
                outOfData = true;
                return;
            }
            input += close + (comment ? 3 : 2);
        }
    }

    Text endOfName(Text p) const
    {
        while (isNameChar(*p))
            ++p;
        return p;
    }

    void skipQuotedString()
    {
        const auto quote = readNextChar();
        for (;;)
        {
            const auto c = *input;
            if (c == 0)
            {
                outOfData = true;
                return;
            }
            ++input;
            if (c == quote)
                return;
        }
    }

    Tag readStartTag()
    {
        skipSpaceAndComments();
        if (outOfData || *input != '<')
            return Tag::none;
        ++input;
        auto nameEnd = endOfName(input);
        if (nameEnd == input)
        {
            skipSpaceAndComments();
            nameEnd = endOfName(input);
            if (nameEnd == input)
                return Tag::none;
        }
        input = nameEnd;
        ++shape.nodes;
        for (;;)
        {
            skipSpaceAndComments();
            const auto c = *input;
            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Tag::closed;
            }
            if (c == '>')
            {
                ++input;
                return Tag::open;
            }
            if (!isNameChar(c))
                return Tag::closed;
            input = endOfName(input);
            skipSpaceAndComments();
            if (readNextChar() != '=')
                return Tag::closed;
            skipSpaceAndComments();
            if (*input != '"' && *input != '\'')
                return Tag::closed;
            skipQuotedString();
            ++shape.nodes;
        }
    }

    // Text between elements, with the comments in it; false when the text runs to the end.
    bool skipText()
    {
        for (;;)
        {
            const auto c = *input;
            if (c == 0)
                return false;
            if (c == '<')
            {
                if (input[1] != '!' || input[2] != '-' || input[3] != '-')
                    return true;
                input += 4;
                const int close = input.indexOf(juce::CharPointer_ASCII("-->"));
                if (close < 0)
                    return false;
                input += close + 3;
                continue;
            }
            ++input;
        }
    }
};
} // namespace

XmlShape measureXml(const juce::String& text, int depthLimit, int nodeLimit)
{
    const auto* bytes = text.toRawUTF8();
    if (!hasOnlyPlainMarkup(std::string_view(bytes, std::strlen(bytes))))
        return {};
    return Walk(text.getCharPointer(), depthLimit, nodeLimit).measure();
}

} // namespace tonic::state
