/*
 * Builds a complete PNG file in memory from raw RGB or RGBA rows. The rows are first filtered in
 * parallel with forEachRow. Then each strip of pngStripRows rows is deflated on its own, again in
 * parallel. Finally the chunks are assembled: IHDR, sBIT, the strip-layout chunk, one IDAT per
 * strip, then IEND. The zlib header and the Adler-32 trailer are added around the joined strips by
 * hand, so that together they form one zlib stream.
 */
#include "StripPng.h"

#include <algorithm>
#include <thread>
#include <zlib.h>

namespace artgen
{
namespace
{
// Writes big-endian, most significant byte first, as every PNG integer field is.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk is its data length, its four-letter type, its data, and a CRC-32 computed over the type
// and data only; `start` marks where the type begins.
void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size)
{
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0)
        out.insert(out.end(), data, data + size);
    put32(out, static_cast<std::uint32_t>(crc32(0L, out.data() + start, static_cast<uInt>(size + 4))));
}

// Sum of the filtered bytes read as signed values, the usual measure of how well a row will pack.
long filteredCost(const std::uint8_t* row, std::size_t n)
{
    long sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += row[i] < 128 ? row[i] : 256 - row[i];
    return sum;
}

// One row filtered with None (0), Sub (1) or Up (2); `above` is null for a strip's first row.
void filterRow(int type, const std::uint8_t* row, const std::uint8_t* above, std::size_t n, int bpp,
               std::uint8_t* out)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        // Bytes of the first pixel have no left neighbour and predict from 0.
        const int left = i >= static_cast<std::size_t>(bpp) ? row[i - static_cast<std::size_t>(bpp)] : 0;
        const int up = above != nullptr ? above[i] : 0;
        const int prediction = type == 1 ? left : (type == 2 ? up : 0);
        // The subtraction wraps modulo 256, as PNG filters require.
        out[i] = static_cast<std::uint8_t>(row[i] - prediction);
    }
}
} // namespace

std::vector<std::uint8_t> encodeStripPng(const std::uint8_t* rows, int width, int height, int bpp)
{
    const bool alpha = bpp == 4;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp);

    // Filtering: per row the cheapest of None, Sub and Up (the fastest to undo), never Up on a
    // strip's first row, so that each strip depends on nothing before it.
    const std::size_t lineBytes = rowBytes + 1;
    std::vector<std::uint8_t> filtered(lineBytes * static_cast<std::size_t>(height));
    // Each call reads only the input rows and writes only its own line of `filtered`, so the rows
    // can run on any thread in any order.
    forEachRow(height,
               [&](int y)
               {
                   const auto* row = rows + rowBytes * static_cast<std::size_t>(y);
                   const bool first = y % pngStripRows == 0;
                   const auto* above = first ? nullptr : row - rowBytes;
                   auto* out = filtered.data() + lineBytes * static_cast<std::size_t>(y);
                   std::vector<std::uint8_t> trial(rowBytes);
                   long best = -1;
                   int bestType = 0;
                   // The first row of a strip tries only None and Sub, so it never reaches into
                   // the previous strip.
                   for (int type = 0; type <= (first ? 1 : 2); ++type)
                   {
                       filterRow(type, row, above, rowBytes, bpp, trial.data());
                       const long cost = filteredCost(trial.data(), rowBytes);
                       // On equal cost the lower filter type is kept.
                       if (best < 0 || cost < best)
                       {
                           best = cost;
                           bestType = type;
                       }
                   }
                   out[0] = static_cast<std::uint8_t>(bestType);
                   filterRow(bestType, row, above, rowBytes, bpp, out + 1);
               });

    // Each strip compressed on its own: it starts with an empty window and ends byte-aligned
    // (full flush), so the strips join into one valid zlib stream and each can be inflated alone.
    const int strips = (height + pngStripRows - 1) / pngStripRows;
    // Example: height 150 gives 3 strips of 64, 64 and 22 rows.
    std::vector<std::vector<std::uint8_t>> packed(static_cast<std::size_t>(strips));
    forEachRow(strips,
               [&](int s)
               {
                   const std::size_t first = lineBytes * static_cast<std::size_t>(s * pngStripRows);
                   const std::size_t last =
                       lineBytes * static_cast<std::size_t>(std::min(height, (s + 1) * pngStripRows));
                   z_stream z{};
                   // Negative window bits select raw deflate, with no zlib header or trailer per
                   // strip; these are added once around all the strips below.
                   deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                   auto& out = packed[static_cast<std::size_t>(s)];
                   // deflateBound plus a margin sizes the buffer so that a single deflate call
                   // consumes the whole strip.
                   out.resize(deflateBound(&z, static_cast<uLong>(last - first)) + 64);
                   z.next_in = filtered.data() + first;
                   z.avail_in = static_cast<uInt>(last - first);
                   z.next_out = out.data();
                   z.avail_out = static_cast<uInt>(out.size());
                   // Only the last strip ends the stream with Z_FINISH; the others stop at a full
                   // flush, byte-aligned, so the next strip's bytes can follow directly.
                   deflate(&z, s + 1 == strips ? Z_FINISH : Z_FULL_FLUSH);
                   out.resize(z.total_out);
                   deflateEnd(&z);
               });
    // The trailer checksums all filtered bytes in order, which is exactly the data the joined
    // strips decompress to.
    const auto adler = adler32(adler32(0L, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));

    std::vector<std::uint8_t> png{137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    // Bit depth 8; colour type 6 (RGBA) or 2 (RGB); default compression and filter method; no
    // interlacing.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(alpha ? 6 : 2), 0, 0, 0});
    putChunk(png, "IHDR", header.data(), header.size());
    const std::uint8_t significantBits[4] = {8, 8, 8, 8};
    putChunk(png, "sBIT", significantBits, alpha ? 4 : 3);
    std::vector<std::uint8_t> stripInfo;
    put32(stripInfo, 1); // layout version
    put32(stripInfo, static_cast<std::uint32_t>(pngStripRows));
    putChunk(png, "tnRS", stripInfo.data(), stripInfo.size());
    for (int s = 0; s < strips; ++s)
    {
        auto data = std::move(packed[static_cast<std::size_t>(s)]);
        // Only the first IDAT carries the zlib header and only the last the checksum, so each
        // strip's chunk holds exactly that strip's deflate bytes.
        if (s == 0)
            data.insert(data.begin(), {0x78, 0x9c}); // zlib header: deflate, 32 KB window
        if (s + 1 == strips)
            put32(data, static_cast<std::uint32_t>(adler));
        putChunk(png, "IDAT", data.data(), data.size());
    }
    putChunk(png, "IEND", nullptr, 0);
    return png;
}

// Work is dealt out round-robin: with 3 threads and count 7, thread 0 runs 0, 3 and 6, thread 1
// runs 1 and 4, and thread 2 runs 2 and 5. The call returns only after every thread has joined.
void forEachRow(int count, const std::function<void(int)>& body)
{
    // hardware_concurrency may report 0, so the count is clamped to the range 1..8.
    const int threads = std::max(1, std::min(8, static_cast<int>(std::thread::hardware_concurrency())));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t]
            {
                for (int y = t; y < count; y += threads)
                    body(y);
            });
    for (auto& th : pool)
        th.join();
}
} // namespace artgen
