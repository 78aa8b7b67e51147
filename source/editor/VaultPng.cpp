#include "editor/VaultPng.h"

// Only where the framework itself uses the system PNG library (as the Debian package does), so
// that exactly one libpng is linked.
#if defined(JUCE_INCLUDE_PNGLIB_CODE) && !JUCE_INCLUDE_PNGLIB_CODE && JUCE_LITTLE_ENDIAN && __has_include(<png.h>) &&   \
    __has_include(<zlib.h>)
#define TONIC_DIRECT_PNG 1
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <vector>
#include <zlib.h>
#if TONIC_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#else
#define TONIC_DIRECT_PNG 0
#endif

namespace ui::vault
{
#if TONIC_DIRECT_PNG
namespace
{
struct Reader
{
    const png_byte* data;
    size_t size;
    size_t position;
};

void readBytes(png_structp png, png_bytep out, png_size_t count)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (count > r->size - r->position)
        png_error(png, "truncated");
    std::memcpy(out, r->data + r->position, count);
    r->position += count;
}

void onError(png_structp png, png_const_charp)
{
    std::longjmp(*static_cast<std::jmp_buf*>(png_get_error_ptr(png)), 1);
}
void onWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so the two steps that call it hold no objects with
// destructors; the image and the row table live in the caller.
struct Session
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::jmp_buf jump;
    Reader reader;
};

struct Header
{
    png_uint_32 width = 0, height = 0;
    bool hasAlpha = false;
    size_t rowBytes = 0;
};

bool readHeader(Session& s, Header& h)
{
    if (setjmp(s.jump) != 0)
        return false;

    png_set_read_fn(s.png, &s.reader, readBytes);
    // The data is compiled into the plug-in, so the per-chunk and zlib checksums guard nothing
    // here; skipping them saves a pass over every decoded byte. A stream that cannot be
    // inflated or is cut short still fails.
    png_set_crc_action(s.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(s.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(s.png, s.info);

    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(s.png, s.info, &h.width, &h.height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE || h.width == 0 || h.height == 0 || h.width > 16384 ||
        h.height > 16384)
        return false;

    // The same conversions as the framework's loader, then blue-green-red order, which is how
    // the framework keeps its pixels in memory on this byte order.
    const bool hasTransparency = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    h.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparency;
    if (bitDepth == 16)
        png_set_strip_16(s.png);
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 || hasTransparency)
        png_set_expand(s.png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    png_read_update_info(s.png, s.info);
    h.rowBytes = png_get_rowbytes(s.png, s.info);
    return true;
}

bool readRows(Session& s, png_bytep* rows)
{
    if (setjmp(s.jump) != 0)
        return false;
    png_read_image(s.png, rows);
    png_read_end(s.png, nullptr);
    return true;
}

juce::Image decode(Session& s)
{
    Header h;
    if (!readHeader(s, h) || h.rowBytes != (h.hasAlpha ? 4u : 3u) * h.width)
        return {};

    juce::Image image(h.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int)h.width, (int)h.height, false,
                      juce::SoftwareImageType());
    {
        const juce::Image::BitmapData dest(image, juce::Image::BitmapData::writeOnly);
        if ((size_t)dest.pixelStride * h.width != h.rowBytes)
            return {};
        std::vector<png_bytep> rows(h.height);
        for (png_uint_32 y = 0; y < h.height; ++y)
            rows[y] = dest.getLinePointer((int)y);
        if (!readRows(s, rows.data()))
            return {};
    }
    return image;
}
} // namespace

bool hasDirectPngDecoder()
{
    return true;
}

juce::Image decodePngDirect(const void* data, size_t size)
{
    static const png_byte signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (data == nullptr || size < 8 || std::memcmp(data, signature, 8) != 0)
        return {};

    Session session;
    session.reader = {static_cast<const png_byte*>(data), size, 0};
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session.jump, onError, onWarning);
    if (session.png != nullptr)
        session.info = png_create_info_struct(session.png);
    juce::Image image = session.info != nullptr ? decode(session) : juce::Image();
    png_destroy_read_struct(&session.png, session.info != nullptr ? &session.info : nullptr, nullptr);
    if (!image.isValid())
        return {};

    image.getProperties()->set("originalImageHadAlpha", image.hasAlphaChannel());
    if (image.hasAlphaChannel())
    {
        // The framework keeps ARGB premultiplied.
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < image.getHeight(); ++y)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y));
            for (int x = 0; x < image.getWidth(); ++x)
                p[x].premultiply();
        }
    }
    return image;
}

//==============================================================================================
namespace
{
juce::uint32 bigEndian32(const unsigned char* p)
{
    return ((juce::uint32)p[0] << 24) | ((juce::uint32)p[1] << 16) | ((juce::uint32)p[2] << 8) | p[3];
}

// Undoes one row's filter in place; `above` is the row above, already unfiltered (null for a
// strip's first row, which the layout never filters against the row above).
bool unfilterRow(int type, unsigned char* row, const unsigned char* above, size_t n, size_t bpp)
{
    switch (type)
    {
    case 0:
        return true;
    case 1:
        // The running sums stay in registers: a byte-by-byte loop through memory waits on every
        // store before the next load, and this filter is on most rows of the artwork.
        if ((bpp == 3 || bpp == 4) && n % bpp == 0)
        {
            unsigned int r = row[0], g = row[1], b = row[2], a = bpp == 4 ? row[3] : 0u;
            for (size_t i = bpp; i < n; i += bpp)
            {
                r = (r + row[i]) & 0xffu;
                g = (g + row[i + 1]) & 0xffu;
                b = (b + row[i + 2]) & 0xffu;
                row[i] = (unsigned char)r;
                row[i + 1] = (unsigned char)g;
                row[i + 2] = (unsigned char)b;
                if (bpp == 4)
                {
                    a = (a + row[i + 3]) & 0xffu;
                    row[i + 3] = (unsigned char)a;
                }
            }
            return true;
        }
        for (size_t i = bpp; i < n; ++i)
            row[i] = (unsigned char)(row[i] + row[i - bpp]);
        return true;
    case 2:
    {
        if (above == nullptr)
            return false;
        size_t i = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time (the compiler does not vectorise this at our optimisation level).
        for (; i + 16 <= n; i += 16)
        {
            const auto sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
        }
#endif
        for (; i < n; ++i)
            row[i] = (unsigned char)(row[i] + above[i]);
        return true;
    }
    case 3:
        if (above == nullptr)
            return false;
        for (size_t i = 0; i < bpp; ++i)
            row[i] = (unsigned char)(row[i] + (above[i] >> 1));
        for (size_t i = bpp; i < n; ++i)
            row[i] = (unsigned char)(row[i] + ((row[i - bpp] + above[i]) >> 1));
        return true;
    case 4:
        if (above == nullptr)
            return false;
        for (size_t i = 0; i < bpp; ++i)
            row[i] = (unsigned char)(row[i] + above[i]);
        for (size_t i = bpp; i < n; ++i)
        {
            const int a = row[i - bpp], b = above[i], c = above[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            row[i] = (unsigned char)(row[i] + (pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)));
        }
        return true;
    default:
        return false;
    }
}

// Inflates one strip's deflate data into exactly `out.size()` bytes, and checks that the strip
// holds nothing more. `last`: the strip ends the stream (with the final block).
#if TONIC_HAVE_LIBDEFLATE
// libdeflate inflates whole streams two to three times as fast as zlib. A strip before the last
// ends on a full flush, not a final block, so it is given an empty final block to end on.
bool inflateStrip(const unsigned char* data, size_t size, bool last, std::vector<unsigned char>& out)
{
    struct Decompressor
    {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Decompressor() { libdeflate_free_decompressor(d); }
    };
    thread_local Decompressor decompressor;
    thread_local std::vector<unsigned char> input;
    if (decompressor.d == nullptr)
        return false;

    const unsigned char* in = data;
    size_t inSize = size;
    if (!last)
    {
        // Room for any strip from the start, so that the buffer is made once, whatever strips
        // this thread decodes.
        if (input.capacity() < size + 2)
            input.reserve(juce::jmax(size + 2, (size_t)1 << 18));
        input.assign(data, data + size);
        input.push_back(0x03); // BFINAL, fixed codes, end of block
        input.push_back(0x00);
        in = input.data();
        inSize = input.size();
    }
    size_t used = 0;
    return libdeflate_deflate_decompress_ex(decompressor.d, in, inSize, out.data(), out.size(), &used,
                                            nullptr) == LIBDEFLATE_SUCCESS &&
           (last || used == inSize);
}
#else
bool inflateStrip(const unsigned char* data, size_t size, bool, std::vector<unsigned char>& out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = (uInt)size;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int rc = Z_OK;
    while (rc == Z_OK && z.avail_out > 0 && z.avail_in > 0)
        rc = inflate(&z, Z_SYNC_FLUSH);
    bool ok = z.avail_out == 0 && (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR);
    if (ok && rc != Z_STREAM_END && z.avail_in > 0)
    {
        unsigned char extra = 0;
        z.next_out = &extra;
        z.avail_out = 1;
        rc = inflate(&z, Z_SYNC_FLUSH);
        ok = z.avail_out == 1 && (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR);
    }
    inflateEnd(&z);
    return ok;
}
#endif
} // namespace

juce::Range<int> PngStrips::stripsFor(juce::Range<int> rows) const
{
    if (rowsPerStrip <= 0)
        return {};
    const int first = juce::jlimit(0, height, rows.getStart());
    const int end = juce::jlimit(first, height, rows.getEnd());
    if (end <= first)
        return {};
    return {first / rowsPerStrip, (end - 1) / rowsPerStrip + 1};
}

bool readPngStrips(const void* data, size_t size, PngStrips& layout)
{
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    layout = {};
    const auto* p = static_cast<const unsigned char*>(data);
    if (p == nullptr || size < 8 + 25 || std::memcmp(p, signature, 8) != 0)
        return false;

    PngStrips found;
    bool seenHeader = false, seenEnd = false, idatsEnded = false;
    int announcedRows = 0;
    for (size_t at = 8; at < size && !seenEnd;)
    {
        if (size - at < 12)
            return false;
        const size_t length = bigEndian32(p + at);
        const auto* type = p + at + 4;
        const auto* body = p + at + 8;
        if (length > size - at - 12)
            return false;
        const bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
        if (!seenHeader)
        {
            // IHDR first: 8-bit RGB or RGBA, standard compression and filtering, not interlaced.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13)
                return false;
            found.width = (int)bigEndian32(body);
            found.height = (int)bigEndian32(body + 4);
            if (found.width <= 0 || found.height <= 0 || found.width > 16384 || found.height > 16384 ||
                body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 ||
                body[12] != 0)
                return false;
            found.hasAlpha = body[9] == 6;
            seenHeader = true;
        }
        else if (std::memcmp(type, "tnRS", 4) == 0)
        {
            if (length != 8 || bigEndian32(body) != 1)
                return false;
            announcedRows = (int)bigEndian32(body + 4);
        }
        else if (isIdat)
        {
            if (idatsEnded || announcedRows <= 0)
                return false;
            found.strips.emplace_back(body, length);
        }
        else if (std::memcmp(type, "IEND", 4) == 0)
            seenEnd = true;
        else if (std::memcmp(type, "tRNS", 4) == 0) // transparency the strips would not carry
            return false;
        else if ((type[0] & 0x20) == 0) // another critical chunk (a palette, say): not ours
            return false;
        idatsEnded = idatsEnded || (!isIdat && !found.strips.empty());
        at += 12 + length;
    }

    if (!seenEnd || announcedRows <= 0 || found.strips.empty())
        return false;
    found.rowsPerStrip = announcedRows;
    if (found.count() != (found.height + announcedRows - 1) / announcedRows)
        return false;

    // The zlib header (deflate, no preset dictionary) opens the first strip.
    auto& first = found.strips.front();
    if (first.second < 2 || (first.first[0] & 0x0f) != 8 || (first.first[0] >> 4) > 7 ||
        (first.first[1] & 0x20) != 0 || ((first.first[0] << 8) | first.first[1]) % 31 != 0)
        return false;
    first.first += 2;
    first.second -= 2;
    layout = std::move(found);
    return true;
}

juce::Image makeStripTarget(const PngStrips& layout)
{
    return juce::Image(layout.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, layout.width, layout.height,
                       false, juce::SoftwareImageType());
}

bool decodePngStrip(const PngStrips& layout, int strip, const juce::Image::BitmapData& target)
{
    if (strip < 0 || strip >= layout.count() || target.width != layout.width ||
        target.height != layout.height)
        return false;
    const size_t bpp = layout.hasAlpha ? 4 : 3;
    if ((size_t)target.pixelStride != bpp)
        return false;

    const int firstRow = layout.firstRow(strip);
    const int rows = layout.endRow(strip) - firstRow;
    const size_t rowBytes = bpp * (size_t)layout.width;
    const size_t lineBytes = rowBytes + 1; // the filter type, then the row

    thread_local std::vector<unsigned char> lines;
    lines.resize(lineBytes * (size_t)rows);
    const auto& data = layout.strips[(size_t)strip];
    if (!inflateStrip(data.first, data.second, strip + 1 == layout.count(), lines))
        return false;

    for (int r = 0; r < rows; ++r)
    {
        auto* line = lines.data() + lineBytes * (size_t)r;
        auto* row = line + 1;
        if (!unfilterRow(line[0], row, r > 0 ? row - lineBytes : nullptr, rowBytes, bpp))
            return false;

        // Into the framework's pixel layout: blue-green-red order, alpha premultiplied.
        auto* dest = target.getLinePointer(firstRow + r);
        if (layout.hasAlpha)
        {
            auto* px = reinterpret_cast<juce::PixelARGB*>(dest);
            for (int x = 0; x < layout.width; ++x, row += 4)
            {
                px[x].setARGB(row[3], row[0], row[1], row[2]);
                px[x].premultiply();
            }
        }
        else
        {
            // A local bound: the stores through `dest` could otherwise alias the layout's width.
            const int width = layout.width;
            for (int x = 0; x < width; ++x, row += 3, dest += 3)
            {
                const unsigned char red = row[0], green = row[1], blue = row[2];
                dest[0] = blue;
                dest[1] = green;
                dest[2] = red;
            }
        }
    }
    return true;
}
#else
bool hasDirectPngDecoder()
{
    return false;
}
juce::Image decodePngDirect(const void*, size_t)
{
    return {};
}
juce::Range<int> PngStrips::stripsFor(juce::Range<int>) const
{
    return {};
}
bool readPngStrips(const void*, size_t, PngStrips& layout)
{
    layout = {};
    return false;
}
juce::Image makeStripTarget(const PngStrips&)
{
    return {};
}
bool decodePngStrip(const PngStrips&, int, const juce::Image::BitmapData&)
{
    return false;
}
#endif
} // namespace ui::vault
