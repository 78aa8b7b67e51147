/*
 * Shrinks an image by a whole-number factor, each output pixel being the rounded mean of the
 * source pixels in its factor-by-factor square, clipped at the right and bottom edges.
 */
#include "ArtSets.h"

#include <cstddef>

namespace artsets
{
Pixels reduce(const Pixels& source, int factor)
{
    Pixels out;
    // A factor below 1 or an empty image gives a 0x0 image with no bytes.
    if (factor < 1 || source.width <= 0 || source.height <= 0)
        return out;
    const int bpp = source.bytesPerPixel;
    out.bytesPerPixel = bpp;
    // Rounded up: width 10 by factor 4 gives 3 columns, the last averaging only source columns 8
    // and 9.
    out.width = (source.width + factor - 1) / factor;
    out.height = (source.height + factor - 1) / factor;
    out.bytes.resize((std::size_t)out.width * (std::size_t)out.height * (std::size_t)bpp);

    for (int oy = 0; oy < out.height; ++oy)
        for (int ox = 0; ox < out.width; ++ox)
        {
            std::uint64_t sum[3] = {0, 0, 0};
            std::uint64_t alphaSum = 0;
            std::uint64_t count = 0;
            for (int y = oy * factor; y < (oy + 1) * factor && y < source.height; ++y)
                for (int x = ox * factor; x < (ox + 1) * factor && x < source.width; ++x)
                {
                    const auto* p =
                        source.bytes.data() +
                        ((std::size_t)y * (std::size_t)source.width + (std::size_t)x) * (std::size_t)bpp;
                    // RGB pixels all weigh 1, so the colour is a plain mean over the pixels
                    // present.
                    const std::uint64_t weight = bpp == 4 ? p[3] : 1;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += p[c] * weight;
                    alphaSum += weight;
                    ++count;
                }
            auto* q = out.bytes.data() +
                      ((std::size_t)oy * (std::size_t)out.width + (std::size_t)ox) * (std::size_t)bpp;
            if (bpp == 4)
            {
                // Opacity over the whole square (missing pixels are transparent); colour is the
                // opacity-weighted mean, as averaging premultiplied pixels gives.
                const std::uint64_t area = (std::uint64_t)factor * (std::uint64_t)factor;
                // Example, factor 2 at the corner with one opaque pixel present: alphaSum 255,
                // area 4, so alpha (255 + 2) / 4 = 64.
                q[3] = (std::uint8_t)((alphaSum + area / 2) / area);
                for (int c = 0; c < 3; ++c)
                    q[c] = alphaSum == 0 ? 0 : (std::uint8_t)((sum[c] + alphaSum / 2) / alphaSum);
            }
            else
                for (int c = 0; c < 3; ++c)
                    q[c] = (std::uint8_t)((sum[c] + count / 2) / count);
        }
    return out;
}
} // namespace artsets
