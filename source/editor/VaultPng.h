#pragma once

// A PNG decoder that writes straight into the framework's image memory. The framework's own
// loader decodes into a temporary RGBA copy and converts it pixel by pixel; for the 3520 x 2200
// panel renders that extra pass is a large part of opening the editor. The pixels are the same.

#include <juce_graphics/juce_graphics.h>

namespace ui::vault
{
// The decoded image, or an invalid one when the data is not a PNG this decoder handles
// (interlaced, or a build without the system PNG library): the caller then uses the framework's.
juce::Image decodePngDirect(const void* data, size_t size);

// Whether this build has the direct decoder at all.
bool hasDirectPngDecoder();
} // namespace ui::vault
