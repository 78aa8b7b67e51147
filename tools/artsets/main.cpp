// tonic-artsets: writes the smaller sets of the panel artwork, at build time.
//
//   tonic-artsets <output folder> <image.png> ...
//
// For every image, its area-average reductions by 2 and by 4 in the artwork's strip layout
// (StripPng.h), named after the image with a trailing "4x" dropped from the stem and "2x" or
// "1x" appended: VaultPlate4x.png gives VaultPlate2x.png and VaultPlate1x.png. Runs before the
// framework is built, so it reads PNGs with the system's libpng.

#include "ArtSets.h"
#include "StripPng.h"

#include <png.h>

#include <cstdio>
#include <string>

namespace
{
bool readPng(const char* path, artsets::Pixels& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path) == 0)
        return false;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    pixels.width = (int)image.width;
    pixels.height = (int)image.height;
    pixels.bytesPerPixel = alpha ? 4 : 3;
    pixels.bytes.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.bytes.data(), 0, nullptr) == 0)
    {
        png_image_free(&image);
        return false;
    }
    return true;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: tonic-artsets <output folder> <image.png> ...\n");
        return 2;
    }
    const std::string outDir = argv[1];
    for (int i = 2; i < argc; ++i)
    {
        const std::string path = argv[i];
        artsets::Pixels source;
        if (!readPng(path.c_str(), source))
        {
            std::fprintf(stderr, "tonic-artsets: cannot read %s\n", path.c_str());
            return 1;
        }
        const auto slash = path.find_last_of('/');
        std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
        stem = stem.substr(0, stem.rfind(".png"));
        if (stem.size() > 2 && stem.compare(stem.size() - 2, 2, "4x") == 0)
            stem.resize(stem.size() - 2);

        for (const auto& [factor, suffix] : {std::pair{2, "2x"}, std::pair{4, "1x"}})
        {
            const auto reduced = artsets::reduce(source, factor);
            const auto out = outDir + "/" + stem + suffix + ".png";
            if (!writeFile(out, artgen::encodeStripPng(reduced.bytes.data(), reduced.width, reduced.height,
                                                       reduced.bytesPerPixel)))
            {
                std::fprintf(stderr, "tonic-artsets: cannot write %s\n", out.c_str());
                return 1;
            }
        }
    }
    return 0;
}
