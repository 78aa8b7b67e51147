#include "editor/VaultResources.h"

#include "editor/VaultPng.h"

#include <BinaryData.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace ui::vault
{
namespace
{
std::atomic<unsigned> missingMask{0};

constexpr unsigned bitOf(Asset asset)
{
    return 1u << (unsigned)asset;
}

constexpr std::array<Asset, 7> editorImages{{Asset::plate, Asset::reference, Asset::keyFacesLit,
                                             Asset::keyFacesUnlit, Asset::amountBody, Asset::outputBody,
                                             Asset::logoSource}};

// Decoded images and the typeface. The images stay while any editor is open and for a while
// after the last one closes, so closing and reopening the window does not decode them again;
// then they are let go (the typeface, which is small, stays). Everything left goes when the
// framework shuts down (for a plug-in, when it is unloaded), before its leak checks.
struct Store : juce::DeletedAtShutdown, juce::Timer
{
    std::array<juce::Image, (size_t)Asset::count> images;
    juce::Typeface::Ptr typeface;
    int editorsOpen = 0;
    int keepAfterLastEditorMs = 60000;

    void timerCallback() override
    {
        stopTimer();
        if (editorsOpen == 0)
            images = {};
    }

    static Store& get()
    {
        if (instance == nullptr)
            instance = new Store();
        return *instance;
    }
    ~Store() override { instance = nullptr; }

    static inline Store* instance = nullptr;
};

std::array<juce::Image, (size_t)Asset::count>& decoded()
{
    return Store::get().images;
}

Bytes rawBytesOf(Asset asset)
{
    switch (asset)
    {
    case Asset::amountBody:
        return {TonicAssets::VaultAmountBody_png, TonicAssets::VaultAmountBody_pngSize};
    case Asset::outputBody:
        return {TonicAssets::VaultOutputBody_png, TonicAssets::VaultOutputBody_pngSize};
    case Asset::keyFacesLit:
        return {TonicAssets::VaultKeyFaces4x_png, TonicAssets::VaultKeyFaces4x_pngSize};
    case Asset::keyFacesUnlit:
        return {TonicAssets::VaultKeyFacesOff4x_png, TonicAssets::VaultKeyFacesOff4x_pngSize};
    case Asset::logoSource:
        return {TonicAssets::VaultLogoSource_png, TonicAssets::VaultLogoSource_pngSize};
    case Asset::plate:
        return {TonicAssets::VaultPlate4x_png, TonicAssets::VaultPlate4x_pngSize};
    case Asset::reference:
        return {TonicAssets::VaultReference4x_png, TonicAssets::VaultReference4x_pngSize};
    case Asset::editorFont:
        return {TonicAssets::Exo2Regular_ttf, TonicAssets::Exo2Regular_ttfSize};
    case Asset::count:
        break;
    }
    return {};
}

juce::Typeface::Ptr& typeface()
{
    return Store::get().typeface;
}

// Reading the font costs about as much as decoding this many pixels.
constexpr double fontCostInPixels = 2.0e6;

// Width x height from a PNG's header chunk, without decoding; 0 if it is not a PNG.
juce::int64 pixelCount(Asset asset)
{
    const auto bytes = rawBytesOf(asset);
    const auto* p = static_cast<const juce::uint8*>(bytes.data);
    if (p == nullptr || bytes.size < 24 || p[1] != 'P' || p[2] != 'N' || p[3] != 'G')
        return 0;
    const auto be32 = [p](int at)
    {
        return (juce::int64)(((juce::uint32)p[at] << 24) | ((juce::uint32)p[at + 1] << 16) |
                             ((juce::uint32)p[at + 2] << 8) | p[at + 3]);
    };
    return be32(16) * be32(20);
}

bool sameBytes(Bytes a, Bytes b)
{
    return a.size == b.size && a.data != nullptr && b.data != nullptr &&
           (a.data == b.data || std::memcmp(a.data, b.data, (size_t)a.size) == 0);
}

// An already decoded asset with the very same bytes, if any.
juce::Image decodedTwin(Asset asset)
{
    const auto bytes = rawBytesOf(asset);
    for (auto other : editorImages)
        if (other != asset && decoded()[(size_t)other].isValid() && sameBytes(bytes, rawBytesOf(other)))
            return decoded()[(size_t)other];
    return {};
}

juce::Image decodeBytes(Bytes bytes)
{
    auto image = decodePngDirect(bytes.data, (size_t)bytes.size);
    if (!image.isValid())
        image = juce::ImageFileFormat::loadFrom(bytes.data, (size_t)bytes.size);
    return image;
}

juce::int64 cacheKey(Asset asset)
{
    return (juce::int64)(juce::pointer_sized_int)rawBytesOf(asset).data;
}

// The framework's image cache may still hold an earlier decode (it lets images go a few seconds
// after their last user); that one is taken instead of decoding again.
juce::Image stillCached(Asset asset)
{
    return juce::ImageCache::getFromHashCode(cacheKey(asset));
}

// A twin is kept but not entered in the framework's cache a second time: the cache lets an image
// go only when it holds the last reference, and two entries would hold each other's.
void keep(Asset asset, const juce::Image& image, bool isTwin = false)
{
    decoded()[(size_t)asset] = image;
    if (image.isValid() && !isTwin && !stillCached(asset).isValid())
        juce::ImageCache::addImageToCache(image, cacheKey(asset));
}
} // namespace

Bytes bytesOf(Asset asset)
{
    if ((missingMask.load() & bitOf(asset)) != 0)
        return {};
    return rawBytesOf(asset);
}

juce::Image loadImage(Asset asset)
{
    const auto bytes = bytesOf(asset);
    if (bytes.data == nullptr || bytes.size <= 0)
        return {};

    auto& slot = decoded()[(size_t)asset];
    if (!slot.isValid())
    {
        if (auto twin = decodedTwin(asset); twin.isValid())
            keep(asset, twin, true);
        else if (auto cached = stillCached(asset); cached.isValid())
            keep(asset, cached);
        else
            keep(asset, decodeBytes(bytes));
    }
    return slot;
}

void preloadEditorImages()
{
    // What still needs decoding, without assets that look missing or repeat another's bytes.
    std::vector<Asset> todo;
    for (auto asset : editorImages)
    {
        if (bytesOf(asset).data == nullptr || decoded()[(size_t)asset].isValid())
            continue;
        if (auto cached = stillCached(asset); cached.isValid())
        {
            keep(asset, cached);
            continue;
        }
        bool twin = false;
        for (auto other : todo)
            twin = twin || sameBytes(rawBytesOf(asset), rawBytesOf(other));
        if (!twin)
            todo.push_back(asset);
    }
    if (todo.empty())
        return;

    // Two groups of about equal work: the worker decodes one while this thread reads the font
    // and decodes the other. Decoding costs about the same per pixel whatever the file.
    std::sort(todo.begin(), todo.end(), [](Asset a, Asset b) { return pixelCount(a) > pixelCount(b); });
    std::vector<Asset> mine, theirs;
    double mineCost = typeface() == nullptr ? fontCostInPixels : 0.0;
    double theirCost = 0.0;
    for (auto asset : todo)
    {
        const bool toMe = mineCost < theirCost;
        (toMe ? mine : theirs).push_back(asset);
        (toMe ? mineCost : theirCost) += (double)pixelCount(asset);
    }

    std::array<juce::Image, (size_t)Asset::count> results;
    const auto decodeAll = [&results](const std::vector<Asset>& group)
    {
        for (auto asset : group)
        {
            results[(size_t)asset] = decodeBytes(rawBytesOf(asset));
        }
    };

    std::thread worker(decodeAll, std::cref(theirs));
    loadTypeface();
    decodeAll(mine);
    worker.join();

    for (auto asset : todo)
        keep(asset, results[(size_t)asset]);
    for (auto asset : editorImages)
        if (bytesOf(asset).data != nullptr && !decoded()[(size_t)asset].isValid())
            if (auto twin = decodedTwin(asset); twin.isValid())
                keep(asset, twin, true);
}

juce::Typeface::Ptr loadTypeface()
{
    const auto bytes = bytesOf(Asset::editorFont);
    if (bytes.data == nullptr || bytes.size <= 0)
        return {};
    // Reading the font takes a while; one typeface serves every editor in the process.
    auto& shared = typeface();
    if (shared == nullptr)
        shared = juce::Typeface::createSystemTypefaceFor(bytes.data, (size_t)bytes.size);
    return shared;
}

ArtworkUser::ArtworkUser()
{
    auto& store = Store::get();
    ++store.editorsOpen;
    store.stopTimer();
}

ArtworkUser::~ArtworkUser()
{
    if (Store::instance == nullptr)
        return;
    auto& store = *Store::instance;
    if (--store.editorsOpen == 0)
        store.startTimer(juce::jmax(1, store.keepAfterLastEditorMs));
}

void setKeepAfterLastEditorMs(int ms)
{
    Store::get().keepAfterLastEditorMs = ms;
}

bool isDecoded(Asset asset)
{
    return Store::get().images[(size_t)asset].isValid();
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
