#pragma once

// The one door from the editor to the compiled-in artwork and font. Images are decoded through
// the framework's image cache, so a second load of the same bytes reuses the decoded image.
// Whatever is missing or undecodable comes back invalid (or null) and each caller falls back.

#include <juce_graphics/juce_graphics.h>

namespace ui::vault
{
enum class Asset
{
    amountBody,
    outputBody,
    keyFacesLit,
    keyFacesUnlit,
    logoSource,
    plate,
    reference,
    editorFont,
    count
};

// The asset's bytes, or {nullptr, 0} when the build carries no such asset.
struct Bytes
{
    const void* data = nullptr;
    int size = 0;
};
Bytes bytesOf(Asset asset);

// Decoded through juce::ImageCache; an invalid image when missing or undecodable.
juce::Image loadImage(Asset asset);

// The editor typeface (Exo 2 Regular); null when it is missing or cannot be read.
juce::Typeface::Ptr loadTypeface();

// For tests and tools: while alive, the chosen assets look missing to every loader above.
class ScopedMissingAssets
{
public:
    explicit ScopedMissingAssets(std::initializer_list<Asset> assets);
    ~ScopedMissingAssets();

    ScopedMissingAssets(const ScopedMissingAssets&) = delete;
    ScopedMissingAssets& operator=(const ScopedMissingAssets&) = delete;

private:
    unsigned previousMask = 0;
};
} // namespace ui::vault
