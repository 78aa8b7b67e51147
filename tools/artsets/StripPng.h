#pragma once

// The panel artwork's PNG layout, written without the framework (the build's art-set tool runs
// before the framework is compiled). Every `stripRows` rows form a separately decodable part of
// the one zlib stream: the strip starts from an empty window, its first row is never filtered
// against the row above, and it ends on a full flush, one IDAT chunk per strip. A private
// ancillary chunk `tnRS` (version 1, rows per strip; big-endian 32-bit each) announces it, and
// other readers skip it. Rows are filtered with None, Sub or Up only, the quickest to undo. Any
// PNG reader decodes the file as usual; the editor decodes the strips it needs, on two threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace artgen
{
inline constexpr int pngStripRows = 64;

// `rows`: height rows of width pixels, RGB (bytesPerPixel 3) or unpremultiplied RGBA (4).
std::vector<std::uint8_t> encodeStripPng(const std::uint8_t* rows, int width, int height, int bytesPerPixel);

// Runs body(i) for i in [0, count) spread over the machine's threads (deterministic as long as
// each call writes only its own outputs).
void forEachRow(int count, const std::function<void(int)>& body);
} // namespace artgen
