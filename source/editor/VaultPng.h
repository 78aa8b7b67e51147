#pragma once

// A PNG decoder that writes straight into the framework's image memory. The framework's own
// loader decodes into a temporary RGBA copy and converts it pixel by pixel; for the 3520 x 2200
// panel renders that extra pass is a large part of opening the editor. The pixels are the same.

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace ui::vault
{
// The decoded image, or an invalid one when the data is not a PNG this decoder handles
// (interlaced, or a build without the system PNG library): the caller then uses the framework's.
juce::Image decodePngDirect(const void* data, size_t size);

// Whether this build has the direct decoder at all.
bool hasDirectPngDecoder();

// A PNG laid out in strips by tools/artgen (assets/art/ART_PROVENANCE.md, "Encoding"): every
// `rowsPerStrip` rows are one IDAT chunk that inflates and unfilters on its own, so strips can
// be decoded in any order, on any thread, and the ones nobody reads not at all.
struct PngStrips
{
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    int rowsPerStrip = 0;
    std::vector<std::pair<const unsigned char*, size_t>> strips; // each strip's deflate data

    int count() const { return (int)strips.size(); }
    int firstRow(int strip) const { return strip * rowsPerStrip; }
    int endRow(int strip) const { return juce::jmin(height, (strip + 1) * rowsPerStrip); }
    // The strips holding rows [first, end).
    juce::Range<int> stripsFor(juce::Range<int> rows) const;
};

// The layout of a strip PNG, read from its chunks without decoding; false when the data is not
// one (then it is decoded whole), or when this build has no direct decoder.
bool readPngStrips(const void* data, size_t size, PngStrips& layout);

// An image of the strip PNG's size and format, its pixels undefined until decoded.
juce::Image makeStripTarget(const PngStrips& layout);

// Decodes one strip into its rows of `target` (an image from makeStripTarget, as read-write
// bitmap data); the pixels are the framework loader's. Any thread, and several strips of one
// image at once. False when the strip does not decode; its rows are then undefined.
bool decodePngStrip(const PngStrips& layout, int strip, const juce::Image::BitmapData& target);
} // namespace ui::vault
