#pragma once

// The few calls whose spelling differs between JUCE 7 and JUCE 8, in one place.

#include <juce_graphics/juce_graphics.h>

namespace compat
{
// A font of the given height from a typeface, or from the default typeface when it is null.
inline juce::Font makeFont(const juce::Typeface::Ptr& typeface, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    if (typeface != nullptr)
        return juce::Font(juce::FontOptions(typeface).withHeight(height));
    return juce::Font(juce::FontOptions(height));
#else
    if (typeface != nullptr)
        return juce::Font(typeface).withHeight(height);
    return juce::Font(height);
#endif
}
} // namespace compat
