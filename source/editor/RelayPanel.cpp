#include "editor/RelayPanel.h"

#include "editor/PanelGeometry.h"
#include "editor/RelayDrawing.h"
#include "editor/VaultResources.h"

namespace ui
{
namespace
{
constexpr int mountWidthUnits = 104;
constexpr int mountHeightUnits = 100;
constexpr int featherUnits = 3; // 12 pixels of the full art
} // namespace

//==============================================================================================
float VaultLogoArtwork::maskAlpha(juce::uint8 r, juce::uint8 g, juce::uint8 b)
{
    const float mean = (float)((int)b + ((int)g + (int)r)) / 3.0f;
    return juce::jlimit(0.0f, 1.0f, (255.0f - mean) / 244.33333f);
}

juce::Image VaultLogoArtwork::build(const juce::Image& wordmark)
{
    using namespace geometry;
    if (!wordmark.isValid() || wordmark.getHeight() < wordmarkFirstRow + 1)
        return {};

    const int rows = juce::jmin(wordmarkRowCount, wordmark.getHeight() - wordmarkFirstRow);
    juce::Image mask(juce::Image::ARGB, wordmark.getWidth(), wordmarkRowCount, true);
    {
        const juce::Image::BitmapData src(wordmark, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData dst(mask, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < wordmark.getWidth(); ++x)
            {
                const auto c = src.getPixelColour(x, y + wordmarkFirstRow);
                dst.setPixelColour(
                    x, y, juce::Colours::white.withAlpha(maskAlpha(c.getRed(), c.getGreen(), c.getBlue())));
            }
    }

    juce::Image logo(juce::Image::ARGB, logoImageWidth, logoImageHeight, true);
    juce::Graphics g(logo);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    juce::ColourGradient gold(juce::Colour(0xFFF5DCAA), 0.0f, 0.0f, juce::Colour(0xFFB4813B), 0.0f,
                              (float)logoImageHeight, false);
    gold.addColour(0.42, juce::Colour(0xFFDFB977));
    gold.addColour(0.67, juce::Colour(0xFFF1D59F));
    g.setGradientFill(gold);
    g.drawImage(mask, juce::Rectangle<float>(0.0f, 0.0f, (float)logoImageWidth, (float)logoImageHeight),
                juce::RectanglePlacement::centred, true);
    return logo;
}

const juce::Image& VaultLogoArtwork::getArtwork()
{
    static const juce::Image logo = []
    {
        auto image = build(vault::loadImageRows(vault::Asset::logoSource,
                                                vault::rowsUsedByEditor(vault::Asset::logoSource)));
        vault::madeForProcess(vault::Asset::logoSource); // a later editor need not decode it
        return image;
    }();
    return logo;
}

//==============================================================================================
RelayPanel::RelayPanel(int densityToUse, int knobDensity)
    : density(vault::densityOf(vault::Asset::plate, densityToUse))
{
    // Decodes what the editor shows at opening, in parallel (already done when the editor's
    // artwork builder came first; then this returns at once).
    vault::preloadEditorImages(density, knobDensity);
    takePlate();
    // Last: in an opening editor, another thread may still be building the logo.
    logo = &VaultLogoArtwork::getArtwork();

    setOpaque(true);
    setInterceptsMouseClicks(false, false);
    setAccessible(false);
    setBufferedToImage(true);
}

RelayPanel::~RelayPanel() = default;

void RelayPanel::takePlate()
{
    // The edited plate is never changed after the edit, so every open panel shares one (a
    // reopened editor finds it ready); the decode it was made from can go once it is made.
    plate = *vault::keptBuild<juce::Image>(vault::Built::panelPlate, density,
                                           [this]
                                           {
                                               plate = vault::loadImage(vault::Asset::plate, density);
                                               prepareOutputMount();
                                               return plate;
                                           });
}

juce::Image RelayPanel::mountCrop(const juce::Image& source, juce::Rectangle<float> area, int pixelsPerUnit)
{
    auto frame = relay::cropButton(source, area, mountWidthUnits, mountHeightUnits, pixelsPerUnit);
    const int feather = featherUnits * juce::jmax(1, pixelsPerUnit);
    juce::Image::BitmapData pixels(frame, juce::Image::BitmapData::readWrite);
    const int w = frame.getWidth();
    const int h = frame.getHeight();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int d = juce::jmin(juce::jmin(x, w - 1 - x), juce::jmin(y, h - 1 - y));
            if (d < feather)
                pixels.setPixelColour(
                    x, y, pixels.getPixelColour(x, y).withMultipliedAlpha((float)d / (float)feather));
        }
    return frame;
}

void RelayPanel::prepareOutputMount()
{
    using namespace geometry;
    // The edits place pixels directly, so they only make sense on a plate of the whole panel at
    // the set's density.
    const int p = density;
    if (!plate.isValid() || plate.getWidth() != panelWidth * p || plate.getHeight() != panelHeight * p)
        return;

    const auto mount = mountCrop(plate, outputMountBounds.toFloat().as<juce::Rectangle<float>>(), p);
    const auto patch = mountCrop(plate, plainPatchBounds.toFloat().as<juce::Rectangle<float>>(), p);

    // Our own copy: the decoded plate in the image cache stays as it was.
    plate = plate.createCopy();
    juce::Graphics g(plate);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

    g.drawImageAt(patch, outputMountBounds.x * p, outputMountBounds.y * p);

    // Shrink the mount about the Output knob centre (pixel 206, 206 of the mount frame at 4).
    const float pivotX = (outputKnobCentre.x - (float)outputMountBounds.x) * (float)p;
    const float pivotY = (outputKnobCentre.y - (float)outputMountBounds.y) * (float)p;
    g.drawImageTransformed(mount,
                           juce::AffineTransform::translation(-pivotX, -pivotY)
                               .scaled(outputMountRedrawScale)
                               .translated(outputKnobCentre.x * (float)p, outputKnobCentre.y * (float)p));
}

void RelayPanel::paint(juce::Graphics& g)
{
    using namespace geometry;
    // A window that shows more pixels per unit than the plate has (a larger editor, a
    // high-density display, a host's scale) gets the plate of a larger set; once.
    if (const int wanted = vault::densityOf(
            vault::Asset::plate, vault::densityFor(g.getInternalContext().getPhysicalPixelScaleFactor()));
        wanted > density)
    {
        density = wanted;
        takePlate();
        vault::releaseBuiltSources(); // the decode is not needed once the plate is made
    }

    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // The panel is opaque and buffered: the buffer starts with whatever was in memory, and a
    // resampled plate leaves its last column partly uncovered, so everything starts from black.
    g.fillAll(juce::Colours::black);
    if (plate.isValid())
        g.drawImage(plate, panelBounds.toFloat().as<juce::Rectangle<float>>(),
                    juce::RectanglePlacement::stretchToFit, false);

    if (logo != nullptr && logo->isValid())
    {
        juce::Graphics::ScopedSaveState state(g);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.setOpacity(1.0f);
        g.drawImage(*logo, logoArea.toFloat().as<juce::Rectangle<float>>(),
                    juce::RectanglePlacement::stretchToFit, false);
    }
}
} // namespace ui
