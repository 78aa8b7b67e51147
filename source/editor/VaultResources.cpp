#include "editor/VaultResources.h"

#include "editor/PanelGeometry.h"
#include "editor/VaultPng.h"

#include <BinaryData.h>
#include <TonicArtSets.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ui::vault
{
namespace
{
std::atomic<unsigned> missingMask{0};

constexpr juce::Range<int> allRows{0, std::numeric_limits<int>::max()};

// Assets whose per-process artwork is made (see madeForProcess).
std::atomic<unsigned> madeMask{0};

// How long the artwork stays after the last editor closes. A reopen within it builds nothing
// and decodes nothing; after it, a reopen decodes again (see the editor note in the README
// for the measured figures behind this choice).
constexpr int keepAfterLastEditorDefaultMs = 20000;

// Guards the store below; recursive, as loaders call one another.
std::recursive_mutex& storeLock()
{
    static std::recursive_mutex lock;
    return lock;
}
using StoreLock = std::lock_guard<std::recursive_mutex>;

constexpr unsigned bitOf(Asset asset)
{
    return 1u << (unsigned)asset;
}

constexpr std::array<Asset, 7> editorImages{{Asset::plate, Asset::amountBody, Asset::outputBody,
                                             Asset::reference, Asset::keyFacesLit, Asset::keyFacesUnlit,
                                             Asset::logoSource}};

// The sets an image can come in: index 0 is the full art, 1 and 2 the reductions to two and one
// pixels per unit. An image of one set is an `Id`: its asset and set index in one number, so
// that each set has its own slot and decode.
constexpr int setCount = 3;
constexpr int densityOfSet[setCount] = {fullDensity, 2, 1};
using Id = int;

constexpr int setIndexOf(int density)
{
    return density == 2 ? 1 : (density == 1 ? 2 : 0);
}
constexpr Id idOf(Asset asset, int density = fullDensity)
{
    return (int)asset + (int)Asset::count * setIndexOf(density);
}
constexpr Asset assetOf(Id id)
{
    return (Asset)(id % (int)Asset::count);
}
constexpr int densityOfId(Id id)
{
    return densityOfSet[id / (int)Asset::count];
}
constexpr int idCount = (int)Asset::count * setCount;

// One decoded image. A strip PNG (see VaultPng.h) may be decoded in part: `image` then has its
// full size but only the strips marked in `done` hold pixels, and it is not `complete`.
struct Slot
{
    juce::Image image;
    PngStrips layout; // no strips: decoded whole
    std::vector<bool> done;
    bool complete = false;
};

// Decoded images and the typeface. The images stay while any editor is open and for a while
// after the last one closes, so closing and reopening the window does not decode them again;
// then they are let go (the typeface, which is small, stays). Everything left goes when the
// framework shuts down (for a plug-in, when it is unloaded), before its leak checks.
struct Store : juce::DeletedAtShutdown, juce::Timer
{
    std::array<Slot, (size_t)idCount> slots;
    std::array<std::shared_ptr<const void>, (size_t)Built::count * setCount> built;
    juce::Typeface::Ptr typeface;
    int editorsOpen = 0;
    int keepAfterLastEditorMs = keepAfterLastEditorDefaultMs;

    void timerCallback() override
    {
        const StoreLock lock(storeLock());
        stopTimer();
        if (editorsOpen == 0)
        {
            slots = {};
            built = {};
        }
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

// The catalogue name of an image that has smaller sets (TonicArtSets), or null.
const char* reducedSetName(Asset asset)
{
    switch (asset)
    {
    case Asset::plate:
        return "VaultPlate4x_png";
    case Asset::amountBody:
        return "VaultAmountBody_png";
    case Asset::outputBody:
        return "VaultOutputBody_png";
    case Asset::keyFacesLit:
    case Asset::keyFacesUnlit:
    case Asset::logoSource:
    case Asset::reference:
    case Asset::editorFont:
    case Asset::count:
        break;
    }
    return nullptr;
}

Bytes rawBytesOf(Asset asset);

Bytes rawBytesOf(Id id)
{
    if (densityOfId(id) == fullDensity)
        return rawBytesOf(assetOf(id));
    const auto set = TonicArtSets::find(reducedSetName(assetOf(id)), densityOfId(id));
    return {set.data, set.size};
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

bool sameBytes(Bytes a, Bytes b)
{
    return a.size == b.size && a.data != nullptr && b.data != nullptr &&
           (a.data == b.data || std::memcmp(a.data, b.data, (size_t)a.size) == 0);
}

// The asset whose decode this one shares: the first editor image with the very same bytes of
// which the editor reads the same rows (identical files are decoded once). A file read only in
// part (the unlit key sheet, which repeats the plate) keeps a decode of its own, so that what
// the keys hold does not pin a whole decoded plate.
Id owner(Id id)
{
    if (densityOfId(id) != fullDensity)
        return id; // the smaller sets repeat no other image
    static const auto owners = []
    {
        std::array<Asset, (size_t)Asset::count> table{};
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = (Asset)i;
        for (size_t i = 0; i < editorImages.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (table[(size_t)editorImages[i]] == editorImages[i] &&
                    rowsUsedByEditor(editorImages[i]) == rowsUsedByEditor(editorImages[j]) &&
                    sameBytes(rawBytesOf(editorImages[i]), rawBytesOf(editorImages[j])))
                    table[(size_t)editorImages[i]] = table[(size_t)editorImages[j]];
        return table;
    }();
    return (Id)owners[(size_t)id];
}

Slot& slotOf(Id id)
{
    return Store::get().slots[(size_t)owner(id)];
}

juce::Image decodeBytes(Bytes bytes)
{
    auto image = decodePngDirect(bytes.data, (size_t)bytes.size);
    if (!image.isValid())
        image = juce::ImageFileFormat::loadFrom(bytes.data, (size_t)bytes.size);
    return image;
}

juce::int64 cacheKey(Id id)
{
    return (juce::int64)(juce::pointer_sized_int)rawBytesOf(id).data;
}

// The framework's image cache may still hold an earlier decode (it lets images go a few seconds
// after their last user); that one is taken instead of decoding again.
juce::Image stillCached(Id id)
{
    return juce::ImageCache::getFromHashCode(cacheKey(id));
}

// The slot now holds the whole image, which also goes into the framework's cache (once, under
// the owner's bytes: the cache lets an image go only when it holds the last reference, and two
// entries would hold each other's).
void complete(Id ownerAsset, Slot& slot, const juce::Image& image)
{
    slot.image = image;
    slot.layout = {};
    slot.done.clear();
    slot.complete = image.isValid();
    if (slot.complete && !stillCached(ownerAsset).isValid())
        juce::ImageCache::addImageToCache(image, cacheKey(ownerAsset));
}

// An empty slot takes a decode the framework's cache still holds; true if it did.
bool takeFromCache(Id ownerAsset, Slot& slot)
{
    if (slot.image.isValid())
        return false;
    if (auto cached = stillCached(ownerAsset); cached.isValid())
    {
        complete(ownerAsset, slot, cached);
        return true;
    }
    return false;
}

// Readies an incomplete slot for decoding by strips: layout read, image made. False when the
// asset is not a strip PNG.
bool readyForStrips(Id ownerAsset, Slot& slot)
{
    if (slot.complete)
        return false;
    if (slot.layout.count() > 0)
        return true;
    const auto bytes = rawBytesOf(ownerAsset);
    PngStrips layout;
    if (!readPngStrips(bytes.data, (size_t)bytes.size, layout))
        return false;
    slot.image = makeStripTarget(layout);
    slot.done.assign((size_t)layout.count(), false);
    slot.layout = std::move(layout);
    return true;
}

// A piece of decoding: one strip of a slot, or (strip < 0) a whole image.
struct Job
{
    Id asset;
    int strip = -1;
    const PngStrips* layout = nullptr;
    juce::Image::BitmapData* target = nullptr;
    bool ok = false;
    juce::Image whole;
};

// Runs the jobs on this thread and, when there are several, on one more; `before` runs on this
// thread first, while the other thread already decodes. Then records what was decoded.
void runJobs(std::vector<Job>& jobs, const std::function<void()>& before = {})
{
    // Layouts and bitmap data of the slots involved, found here: the threads only read the
    // layouts and write pixels through the bitmap data.
    std::vector<std::unique_ptr<juce::Image::BitmapData>> targets;
    std::array<juce::Image::BitmapData*, (size_t)idCount> targetOf{};
    for (auto& job : jobs)
    {
        if (job.strip < 0)
            continue;
        auto& target = targetOf[(size_t)job.asset];
        if (target == nullptr)
        {
            targets.push_back(std::make_unique<juce::Image::BitmapData>(slotOf(job.asset).image,
                                                                        juce::Image::BitmapData::readWrite));
            target = targets.back().get();
        }
        job.target = target;
        job.layout = &slotOf(job.asset).layout;
    }

    std::atomic<size_t> next{0};
    const auto work = [&jobs, &next]
    {
        for (size_t i = next++; i < jobs.size(); i = next++)
        {
            auto& job = jobs[i];
            if (job.strip >= 0)
                job.ok = decodePngStrip(*job.layout, job.strip, *job.target);
            else
                job.whole = decodeBytes(rawBytesOf(job.asset));
        }
    };

    std::thread worker;
    if (jobs.size() > 1)
        worker = std::thread(work);
    if (before)
        before();
    work();
    if (worker.joinable())
        worker.join();
    targets.clear();

    for (auto& job : jobs)
    {
        auto& slot = slotOf(job.asset);
        if (job.strip < 0)
            complete(job.asset, slot, job.whole);
        else if (job.ok && !slot.complete)
            slot.done[(size_t)job.strip] = true;
    }
    for (auto& job : jobs)
    {
        auto& slot = slotOf(job.asset);
        if (job.strip < 0 || slot.complete)
            continue;
        if (!job.ok) // not what the layout promised after all: decode it whole instead
            complete(job.asset, slot, decodeBytes(rawBytesOf(job.asset)));
        else if (std::all_of(slot.done.begin(), slot.done.end(), [](bool d) { return d; }))
            complete(job.asset, slot, slot.image);
    }
}

// Adds the jobs that decode `rows` of an asset (all of it when not a strip PNG), unless done or
// already queued.
void addJobs(std::vector<Job>& jobs, Id asset, juce::Range<int> rows)
{
    const auto ownerAsset = owner(asset);
    auto& slot = slotOf(asset);
    // Only a whole image is taken from the framework's cache: a part must not pin a whole decode.
    const bool wantsWhole = rows == allRows || rowsUsedByEditor(assetOf(asset)) == allRows;
    if (slot.complete || (wantsWhole && takeFromCache(ownerAsset, slot)))
        return;
    const auto queued = [&jobs, ownerAsset](int strip)
    {
        return std::any_of(jobs.begin(), jobs.end(),
                           [&](const Job& j) { return j.asset == ownerAsset && j.strip == strip; });
    };
    if (readyForStrips(ownerAsset, slot))
    {
        const auto strips = slot.layout.stripsFor(rows);
        for (int s = strips.getStart(); s < strips.getEnd(); ++s)
            if (!slot.done[(size_t)s] && !queued(s))
                jobs.push_back(Job{ownerAsset, s, nullptr, nullptr, false, {}});
    }
    else if (!queued(-1))
        jobs.push_back(Job{ownerAsset, -1, nullptr, nullptr, false, {}});
}

// Pixel rows of a full-panel image (4 pixels per unit) covering units [top, bottom), with a
// margin of two units for the resampling filters that read beyond the edge.
constexpr juce::Range<int> panelRows(float top, float bottom)
{
    return {(int)(top * geometry::pixelsPerUnit) - 2 * geometry::pixelsPerUnit,
            (int)(bottom * geometry::pixelsPerUnit) + 1 + 2 * geometry::pixelsPerUnit};
}

// Rows of the reference render's bulbs that the meter frames are cut from.
constexpr float referenceBulbsTop()
{
    float top = (float)geometry::panelHeight;
    for (const auto& b : geometry::referenceBulbs)
        top = top < geometry::bulbCentreY(b.segment) ? top : geometry::bulbCentreY(b.segment);
    return top - geometry::meterBulbSquare * 0.5f;
}

constexpr float referenceBulbsBottom()
{
    float bottom = 0.0f;
    for (const auto& b : geometry::referenceBulbs)
        bottom = bottom > geometry::bulbCentreY(b.segment) ? bottom : geometry::bulbCentreY(b.segment);
    return bottom + geometry::meterBulbSquare * 0.5f;
}

constexpr float keysTop()
{
    float top = (float)geometry::bypassKeyBounds.y;
    for (const auto& r : geometry::modeKeyBounds)
        top = top < (float)r.y ? top : (float)r.y;
    return top;
}

constexpr float keysBottom()
{
    float bottom = (float)geometry::bypassKeyBounds.bottom();
    for (const auto& r : geometry::modeKeyBounds)
        bottom = bottom > (float)r.bottom() ? bottom : (float)r.bottom();
    return bottom;
}
} // namespace

int densityFor(float pixelsPerUnit)
{
    if (!(pixelsPerUnit <= 2.0f)) // and a scale that is not a number: the full art always serves
        return fullDensity;
    return pixelsPerUnit > 1.0f ? 2 : 1;
}

int densityOf(Asset asset, int wanted)
{
    if (wanted == fullDensity || reducedSetName(asset) == nullptr || (wanted != 1 && wanted != 2))
        return fullDensity;
    return rawBytesOf(idOf(asset, wanted)).data != nullptr ? wanted : fullDensity;
}

Bytes bytesOf(Asset asset, int density)
{
    // A missing asset is missing in every set.
    if ((missingMask.load() & bitOf(asset)) != 0)
        return {};
    return rawBytesOf(idOf(asset, densityOf(asset, density)));
}

juce::Range<int> rowsUsedByEditor(Asset asset)
{
    using namespace geometry;
    switch (asset)
    {
    case Asset::reference: // the meter bulbs are cut from the bulbs that the render shows
        return panelRows(referenceBulbsTop(), referenceBulbsBottom());
    case Asset::keyFacesLit: // the key faces, from the key wells
    case Asset::keyFacesUnlit:
        return panelRows(keysTop(), keysBottom());
    case Asset::logoSource: // the wordmark's lettering
        return {wordmarkFirstRow - 8, wordmarkLastRow + 1 + 8};
    case Asset::plate: // the whole panel, and the knob bodies
    case Asset::amountBody:
    case Asset::outputBody:
    case Asset::editorFont:
    case Asset::count:
        break;
    }
    return allRows;
}

namespace
{
juce::Image loadRows(Asset asset, int density, juce::Range<int> rows)
{
    const StoreLock lock(storeLock());
    const auto bytes = bytesOf(asset, density);
    if (bytes.data == nullptr || bytes.size <= 0)
        return {};
    const auto id = idOf(asset, densityOf(asset, density));
    std::vector<Job> jobs;
    addJobs(jobs, id, rows);
    if (!jobs.empty())
        runJobs(jobs);
    return slotOf(id).image;
}
} // namespace

juce::Image loadImage(Asset asset, int density)
{
    return loadRows(asset, density, allRows);
}

juce::Image loadImageRows(Asset asset, juce::Range<int> rows)
{
    return loadRows(asset, fullDensity, rows);
}

// Whether an opening editor still needs an asset decoded: not when everything it makes of it is
// made already and kept (the plate and the knob bodies while their built artwork is kept; the
// wordmark and the reference render once their per-process artwork is made).
size_t builtIndex(Built which, int density)
{
    return (size_t)which * setCount + (size_t)setIndexOf(density);
}

bool neededForOpening(Asset asset, int density)
{
    auto& store = Store::get();
    const auto built = [&store, density](Built b) { return store.built[builtIndex(b, density)] != nullptr; };
    switch (asset)
    {
    case Asset::plate:
        return !built(Built::panelPlate);
    case Asset::amountBody:
        return !built(Built::amountKnob);
    case Asset::outputBody:
        return !built(Built::outputKnob);
    case Asset::reference:
    case Asset::logoSource:
        return (madeMask.load() & bitOf(asset)) == 0;
    case Asset::keyFacesLit:
    case Asset::keyFacesUnlit:
    case Asset::editorFont:
    case Asset::count:
        break;
    }
    return true;
}

void preloadEditorImages(int panelDensity, int knobDensity)
{
    const StoreLock lock(storeLock());
    // The parts each image's users read at opening, queued largest image first; the images
    // repeating another's bytes add nothing.
    std::vector<Job> jobs;
    for (auto asset : editorImages)
    {
        const int density =
            asset == Asset::amountBody || asset == Asset::outputBody ? knobDensity : panelDensity;
        if (bytesOf(asset, density).data != nullptr && neededForOpening(asset, densityOf(asset, density)))
            addJobs(jobs, idOf(asset, densityOf(asset, density)), rowsUsedByEditor(asset));
    }
    if (jobs.empty())
        return;

    // The worker starts decoding while this thread reads the font, then both decode.
    runJobs(jobs, [] { loadTypeface(); });
}

juce::Typeface::Ptr loadTypeface()
{
    const StoreLock lock(storeLock());
    const auto bytes = bytesOf(Asset::editorFont);
    if (bytes.data == nullptr || bytes.size <= 0)
        return {};
    // Reading the font takes a while; one typeface serves every editor in the process.
    auto& shared = typeface();
    if (shared == nullptr)
        shared = juce::Typeface::createSystemTypefaceFor(bytes.data, (size_t)bytes.size);
    return shared;
}

std::shared_ptr<const void> keptBuild(Built which, int density,
                                      const std::function<std::shared_ptr<const void>()>& make)
{
    const auto index = builtIndex(which, density);
    // With assets marked missing, what is built differs from what is kept: build, keep nothing.
    if (missingMask.load() != 0)
        return make();
    {
        const StoreLock lock(storeLock());
        if (auto kept = Store::get().built[index])
            return kept;
    }
    auto made = make();
    const StoreLock lock(storeLock());
    auto& kept = Store::get().built[index];
    if (kept == nullptr) // another thread may have made it meanwhile: the first one wins
        kept = made;
    return kept;
}

void madeForProcess(Asset asset)
{
    madeMask.fetch_or(bitOf(asset));
}

bool isBuilt(Built which, int density)
{
    const StoreLock lock(storeLock());
    return Store::get().built[builtIndex(which, density)] != nullptr;
}

void releaseBuiltSources()
{
    const StoreLock lock(storeLock());
    auto& store = Store::get();
    for (auto asset :
         {Asset::plate, Asset::reference, Asset::amountBody, Asset::outputBody, Asset::logoSource})
        for (auto density : densityOfSet)
        {
            // A decode shared with an asset that stays (a key sheet) stays too.
            const auto o = owner(idOf(asset, density));
            if (o != owner(idOf(Asset::keyFacesLit)) && o != owner(idOf(Asset::keyFacesUnlit)))
                store.slots[(size_t)o] = {};
        }
}

ArtworkUser::ArtworkUser()
{
    const StoreLock lock(storeLock());
    auto& store = Store::get();
    ++store.editorsOpen;
    store.stopTimer();
}

ArtworkUser::~ArtworkUser()
{
    const StoreLock lock(storeLock());
    if (Store::instance == nullptr)
        return;
    auto& store = *Store::instance;
    if (--store.editorsOpen == 0)
        store.startTimer(juce::jmax(1, store.keepAfterLastEditorMs));
}

void setKeepAfterLastEditorMs(int ms)
{
    const StoreLock lock(storeLock());
    Store::get().keepAfterLastEditorMs = ms;
}

int keepAfterLastEditorMs()
{
    const StoreLock lock(storeLock());
    return Store::get().keepAfterLastEditorMs;
}

bool isDecoded(Asset asset, int density)
{
    const StoreLock lock(storeLock());
    return slotOf(idOf(asset, densityOf(asset, density))).image.isValid();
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
