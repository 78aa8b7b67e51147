#include "editor/VaultPng.h"

// Only where the framework itself uses the system PNG library (as the Debian package does), so
// that exactly one libpng is linked.
#if defined(JUCE_INCLUDE_PNGLIB_CODE) && !JUCE_INCLUDE_PNGLIB_CODE && JUCE_LITTLE_ENDIAN && __has_include(<png.h>)
#define TONIC_DIRECT_PNG 1
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <vector>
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
#else
bool hasDirectPngDecoder()
{
    return false;
}
juce::Image decodePngDirect(const void*, size_t)
{
    return {};
}
#endif
} // namespace ui::vault
