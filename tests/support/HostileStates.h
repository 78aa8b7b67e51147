#pragma once

// Saved-state blocks built to hurt a restore: deep nesting, huge attributes, many attributes or
// children. Shared by the state tests and the state benchmark so both attack the same shapes.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>

namespace hostilestates
{

// Wraps XML text the way the framework wraps a state: magic number, length with the terminator,
// text, terminator. Works for texts the framework's own writer could never produce.
inline juce::MemoryBlock wrapText(const std::string& text)
{
    juce::MemoryBlock out;
    const uint32_t magic = juce::ByteOrder::swapIfBigEndian(static_cast<uint32_t>(0x21324356));
    const uint32_t length = juce::ByteOrder::swapIfBigEndian(static_cast<uint32_t>(text.size() + 1));
    out.append(&magic, 4);
    out.append(&length, 4);
    out.append(text.data(), text.size());
    out.append("", 1);
    return out;
}

// The parameters of a plausible state, as the framework writes them.
inline std::string paramChildren()
{
    return "<PARAM id=\"mode\" value=\"2.0\"/><PARAM id=\"amount\" value=\"35.5\"/>"
           "<PARAM id=\"output\" value=\"-3.2\"/><PARAM id=\"bypass\" value=\"1.0\"/>";
}

// A state whose extra child opens `levels` nested elements inside the root.
inline std::string nested(int levels)
{
    std::string text = "<TonicState uiWidth=\"900\">" + paramChildren();
    text.reserve(text.size() + static_cast<size_t>(levels) * 7 + 16);
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text + "</TonicState>";
}

// A state with one extra root attribute of `bytes` characters.
inline std::string bigAttribute(size_t bytes)
{
    return "<TonicState uiWidth=\"900\" junk=\"" + std::string(bytes, 'x') + "\">" + paramChildren() +
           "</TonicState>";
}

// A state with about `bytes` of distinct extra root attributes.
inline std::string manyAttributes(size_t bytes)
{
    std::string text = "<TonicState uiWidth=\"900\"";
    for (int i = 0; text.size() < bytes; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text + ">" + paramChildren() + "</TonicState>";
}

// A state with about `bytes` of empty extra children.
inline std::string manyChildren(size_t bytes)
{
    std::string text = "<TonicState uiWidth=\"900\">" + paramChildren();
    while (text.size() < bytes)
        text += "<x/>";
    return text + "</TonicState>";
}

} // namespace hostilestates
