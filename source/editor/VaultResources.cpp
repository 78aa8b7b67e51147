#include "editor/VaultResources.h"

#include <atomic>
#include <iterator>

#if __has_include(<BinaryData.h>)
#include <BinaryData.h>
#define TONIC_HAS_ASSETS 1
#elif __has_include(<TonicAssets.h>)
#include <TonicAssets.h>
#define TONIC_HAS_ASSETS 1
#else
#define TONIC_HAS_ASSETS 0
#endif

namespace ui::vault
{
namespace
{
std::atomic<unsigned> missingMask{0};

constexpr unsigned bitOf(Asset asset)
{
    return 1u << (unsigned)asset;
}
} // namespace

Bytes bytesOf(Asset asset)
{
    if ((missingMask.load() & bitOf(asset)) != 0)
        return {};

#if TONIC_HAS_ASSETS
    static constexpr const char* names[] = {
        "VaultAmountBody_png", "VaultOutputBody_png", "VaultKeyFaces4x_png",  "VaultKeyFacesOff4x_png",
        "VaultLogoSource_png", "VaultPlate4x_png",    "VaultReference4x_png", "Exo2Regular_ttf"};
    static_assert(std::size(names) == (size_t)Asset::count);
    int size = 0;
    if (const char* data = TonicAssets::getNamedResource(names[(size_t)asset], size))
        return {data, size};
#endif
    return {};
}

juce::Image loadImage(Asset asset)
{
    const auto bytes = bytesOf(asset);
    if (bytes.data == nullptr || bytes.size <= 0)
        return {};
    return juce::ImageCache::getFromMemory(bytes.data, bytes.size);
}

juce::Typeface::Ptr loadTypeface()
{
    const auto bytes = bytesOf(Asset::editorFont);
    if (bytes.data == nullptr || bytes.size <= 0)
        return {};
    return juce::Typeface::createSystemTypefaceFor(bytes.data, (size_t)bytes.size);
}

ScopedMissingAssets::ScopedMissingAssets(std::initializer_list<Asset> assets)
{
    unsigned mask = 0;
    for (auto a : assets)
        mask |= bitOf(a);
    previousMask = missingMask.fetch_or(mask);
}

ScopedMissingAssets::~ScopedMissingAssets()
{
    missingMask.store(previousMask);
}
} // namespace ui::vault
