#pragma once

// The one door from the editor to the compiled-in artwork and font. Each image is decoded once and
// kept while editors use it (see ArtworkUser), so a reopened editor does not decode again;
// identical files share one decode. Images the editor reads only in part (the meter area of the
// reference render, the keys of the lit sheet, the lettering of the wordmark) are decoded only
// that far until someone asks for the whole (the PNGs are laid out in strips, see VaultPng.h).
// Whole decoded images also go into the framework's image cache under their data pointer.
// Whatever is missing or undecodable comes back invalid (or null) and each caller falls back.
// The plate and the knob bodies also come in smaller sets (see densityFor), made at build time
// from the committed art by an area average; each set is decoded and kept on its own.
// The loaders may be called from any thread (one lock keeps the store consistent); decoding runs
// on the caller's thread and a worker the loaders start and join. ArtworkUser: message thread.

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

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

// Pixels per editor unit of an artwork set. The committed art has four (the full-panel images
// are 3520 x 2200); the plate also comes with two and one, the knob bodies with two.
constexpr int fullDensity = 4;

// The set a window needs that shows `pixelsPerUnit` physical pixels per editor unit (its scale
// times the display's): the smallest of 1, 2 and 4 that is not enlarged on screen, so an editor
// at 1x decodes a sixteenth of the plate's pixels and one at 2x on a high-density display the
// full art.
int densityFor(float pixelsPerUnit);

// The density of the set loadImage(asset, wanted) gives: `wanted` when the asset has that set
// (the plate at 1 and 2, the knob bodies at 2), else fullDensity.
int densityOf(Asset asset, int wanted);

// The asset's bytes (of the set at `density`, see densityOf), or {nullptr, 0} when the build
// carries no such asset.
struct Bytes
{
    const void* data = nullptr;
    int size = 0;
};
Bytes bytesOf(Asset asset, int density = fullDensity);

// The decoded image (of the set at densityOf(asset, density)); an invalid image when missing or
// undecodable.
juce::Image loadImage(Asset asset, int density = fullDensity);

// The image with at least the pixel rows `rows` decoded: the rest of it may be undefined until
// loadImage() asks for all of it. The same image object as loadImage() gives.
juce::Image loadImageRows(Asset asset, juce::Range<int> rows);

// The pixel rows of an image that an opening editor reads (all of them for most images).
juce::Range<int> rowsUsedByEditor(Asset asset);

// Decodes, split over two threads, what an opening editor reads of every editor image (see
// rowsUsedByEditor; the plate of the set at `panelDensity`, the knob bodies of the set at
// `knobDensity`) that is not decoded yet, and the typeface, and returns when all are ready;
// decoding dominates the editor's first opening.
void preloadEditorImages(int panelDensity = fullDensity, int knobDensity = fullDensity);

// The editor typeface (Exo 2 Regular), made once per process; null when missing or unreadable.
juce::Typeface::Ptr loadTypeface();

// What an editor builds from the decoded images and a reopened editor reuses as it is: the
// panel's plate with its mount edit and the two knob bodies. Built artwork is never changed
// after it is made, so every editor can share it.
enum class Built
{
    panelPlate,
    amountKnob,
    outputKnob,
    count
};

// The built artwork `which` at `density` (one per set), made by `make` on first use and then
// shared while kept (see ArtworkUser). `make` runs outside the store's lock, so two threads can
// build different ones at once. While any asset is marked missing (ScopedMissingAssets) nothing
// is kept or shared.
std::shared_ptr<const void> keptBuild(Built which, int density,
                                      const std::function<std::shared_ptr<const void>()>& make);

template <typename T>
std::shared_ptr<const T> keptBuild(Built which, int density, const std::function<T()>& make)
{
    return std::static_pointer_cast<const T>(keptBuild(which, density,
                                                       [&make]() -> std::shared_ptr<const void>
                                                       { return std::make_shared<const T>(make()); }));
}

template <typename T>
std::shared_ptr<const T> keptBuild(Built which, const std::function<T()>& make)
{
    return keptBuild<T>(which, fullDensity, make);
}

bool isBuilt(Built which, int density = fullDensity);

// Says that what the opening editor makes of an asset is made for the life of the process (the
// logo from the wordmark, the meter bulbs from the reference render): later openings do not
// decode it in advance. A loader asked for it still decodes it.
void madeForProcess(Asset asset);

// Lets go of the decodes that only feed built artwork: the plate, the reference render, the
// knob bodies and the wordmark (the logo and the meter bulbs are made once per process). The
// key sheets stay: the keys hold them. Called once an editor is built.
void releaseBuiltSources();

// Held by every open editor: the key sheets and the built artwork are kept while any editor is
// open and for a while after the last one closes (setKeepAfterLastEditorMs), then released.
class ArtworkUser
{
public:
    ArtworkUser();
    ~ArtworkUser();
    ArtworkUser(const ArtworkUser&) = delete;
    ArtworkUser& operator=(const ArtworkUser&) = delete;
};
void setKeepAfterLastEditorMs(int ms);
int keepAfterLastEditorMs();

// Whether an image (of the set at `density`) is decoded (at least in part) and kept right now.
bool isDecoded(Asset asset, int density = fullDensity);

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
