#pragma once

// Smaller sets of the panel artwork for windows that show it with fewer pixels: each image
// reduced by an area average (every output pixel is the mean of a square of source pixels;
// colours weighted by their opacity), so fine texture is averaged, never skipped.

#include <cstdint>
#include <vector>

namespace artsets
{
struct Pixels
{
    int width = 0;
    int height = 0;
    int bytesPerPixel = 3; // RGB, or 4: RGBA, not premultiplied
    std::vector<std::uint8_t> bytes;
};

// The image reduced by `factor` in both directions (rounded up: a partial square at the right
// or bottom edge counts its missing pixels as transparent, or leaves them out without alpha).
Pixels reduce(const Pixels& source, int factor);
} // namespace artsets
