/*
 * Turns the engine's peak readings into smoothed dB levels and draws them as two columns of eleven
 * bulbs that take no mouse input. MeterModel keeps one level per channel. Each tick, a level jumps
 * straight up to a new peak and otherwise falls no faster than the set rate.
 * RelayMeters::setLevels reduces each column's louder channel to a count of lit bulbs and repaints
 * only the bulbs whose state changed. paint then draws, for each bulb, the lit or unlit frame of
 * that bulb's colour, taken from twelve frames cut once from a reference render.
 */
#include "editor/RelayMeters.h"

#include "editor/PanelGeometry.h"
#include "editor/VaultResources.h"
#include "engine/Meters.h"

#include <cmath>

namespace ui
{
//==============================================================================================
float MeterModel::toDb(float linear)
{
    // Written as a negated comparison so that NaN also lands here, since every comparison with NaN
    // is false. Example: 0.5 gives about -6.02 dB, and 0.0005 gives about -66 dB, which is raised
    // to the -60 floor.
    if (!(linear > 0.0f))
        return floorDb;
    return juce::jmax(floorDb, 20.0f * std::log10(linear));
}

void MeterModel::update(const tonic::Meters& meters, float dt)
{
    const auto step = [dt](float& level, std::atomic<float>& reading)
    {
        const float target = toDb(tonic::Meters::take(reading));
        // Example: a level of -10 with dt 0.05 may fall by 1.2 dB, to -11.2. A target of -20
        // leaves the level at -11.2, and a target of -5 lifts it to -5 at once.
        level = juce::jmax(level - fallDbPerSecond * dt, target);
    };
    step(inputPeakLDb, meters.inputPeakL);
    step(inputPeakRDb, meters.inputPeakR);
    step(outputPeakLDb, meters.outputPeakL);
    step(outputPeakRDb, meters.outputPeakR);
}

void MeterModel::quietReset(const tonic::Meters& meters)
{
    tonic::Meters::take(meters.inputPeakL);
    tonic::Meters::take(meters.inputPeakR);
    tonic::Meters::take(meters.outputPeakL);
    tonic::Meters::take(meters.outputPeakR);
    // The readings are drained before the levels drop, so the next update starts from the floor
    // instead of from a peak taken before the reset.
    inputPeakLDb = inputPeakRDb = outputPeakLDb = outputPeakRDb = floorDb;
}

//==============================================================================================
namespace
{
constexpr int frameSize = 160; // a 40 x 40 unit bulb at four pixels per unit
// Left edges of the two 40-unit bulb columns in component coordinates. updateX holds the
// whole-pixel edges that repaint rectangles start from.
constexpr std::array<float, 2> columnX{{0.5f, 508.5f}};
constexpr std::array<int, 2> updateX{{0, 508}};

// Hermite ease 3t² - 2t³, with t clamped to 0..1 so values outside the ramp give a flat 0 or 1.
float smoothstep01(float t)
{
    t = juce::jlimit(0.0f, 1.0f, t);
    return t * t * (3.0f - 2.0f * t);
}
} // namespace

RelayMeters::RelayMeters() : RelayMeters(getArtwork()) {}

// Holds a pointer only, so the artwork must outlive the component; the shared artwork from
// getArtwork is a function-local static.
RelayMeters::RelayMeters(const Artwork& artwork) : bulbArtwork(&artwork)
{
    // Clicks pass through to the components beneath, and the component is not opaque so the panel
    // behind it shows around the bulbs.
    setInterceptsMouseClicks(false, false);
    setAccessible(false);
    setOpaque(false);
}

RelayMeters::~RelayMeters() = default;

const RelayMeters::Artwork& RelayMeters::getArtwork()
{
    // The frames are cut from the meter area; the rest of the render need not be decoded.
    static const Artwork artwork = []
    {
        auto art = Artwork::build(
            vault::loadImageRows(vault::Asset::reference, vault::rowsUsedByEditor(vault::Asset::reference)));
        vault::madeForProcess(vault::Asset::reference); // a later editor need not decode it
        return art;
    }();
    return artwork;
}

RelayMeters::Artwork RelayMeters::Artwork::build(const juce::Image& reference)
{
    Artwork art;
    if (!reference.isValid())
        return art;

    // With an invalid reference, every frame stays a null image, and paint skips those bulbs.
    for (int column = 0; column < 2; ++column)
        for (std::size_t colour = 0; colour < 3; ++colour)
            for (int lit = 0; lit < 2; ++lit)
                art.frames[(size_t)column][colour][(size_t)lit] =
                    makeFrame(reference, column, colour, lit != 0);
    return art;
}

juce::Image RelayMeters::makeFrame(const juce::Image& reference, int column, std::size_t colour, bool lit)
{
    if (!reference.isValid())
        return {};

    constexpr std::size_t green = 0, red = 2;

    // The render shows lit green and amber and unlit amber and red bulbs; the rest are re-hued.
    const int row = lit ? (colour == green ? 8 : 4) : (colour == green || colour == red ? 0 : 2);
    const float cx = centresX[(size_t)juce::jlimit(0, 1, column)];
    const float cy = (float)row * geometry::meterSegmentPitch + geometry::meterTopCentreY;

    // Lit red is cut from an amber bulb and unlit green from a red one, so only these two frames
    // change hue.
    const bool recolour = (lit && colour == red) || (!lit && colour == green);
    const float targetHue = colour == green ? 0.28f : 0.0f;

    juce::Image crop(juce::Image::ARGB, frameSize, frameSize, true);
    {
        juce::Graphics g(crop);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // sx and sy are reference pixels per panel unit. The transform moves the bulb centre to
        // the origin, rescales to 4 pixels per unit and centres it at 80, 80. Example: with sx = 2
        // and cx = 184.5, the shift is -369 and the scale is 2.
        const float sx = (float)reference.getWidth() / (float)geometry::panelWidth;
        const float sy = (float)reference.getHeight() / (float)geometry::panelHeight;
        g.drawImageTransformed(reference, juce::AffineTransform::translation(-cx * sx, -cy * sy)
                                              .scaled(4.0f / sx, 4.0f / sy)
                                              .translated(80.0f, 80.0f));
    }

    {
        juce::Image::BitmapData pixels(crop, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < frameSize; ++y)
        {
            for (int x = 0; x < frameSize; ++x)
            {
                // Pixel centre to units from the frame centre, at four pixels per unit: x = 0
                // gives -19.875.
                const float dx = ((float)x + 0.5f) * 0.25f - 20.0f;
                const float dy = ((float)y + 0.5f) * 0.25f - 20.0f;
                const float d = std::sqrt(dx * dx + dy * dy);
                auto col = pixels.getPixelColour(x, y);

                if (recolour)
                {
                    const float s = col.getSaturation();
                    // u ramps from 0 at saturation 0.12 to 1 at 0.5, so greyish highlights keep
                    // their colour. The radial factor fades the re-hue out between 10 and about
                    // 11.7 units from the centre.
                    const float u = juce::jlimit(0.0f, 1.0f, (s - 0.12f) / 0.38f);
                    const float w = (1.0f - smoothstep01((d - 10.0f) / 1.6999998f)) * u;
                    const auto target =
                        juce::Colour::fromHSV(targetHue, s, col.getBrightness(), col.getFloatAlpha());
                    col = col.interpolatedWith(target, w);
                }

                // Cut the bulb out as a disc of 13 units with a soft edge to 14.5.
                const float edge = smoothstep01((d - 13.0f) / 1.5f);
                col = col.withMultipliedAlpha(1.0f - edge);
                pixels.setPixelColour(x, y, col);
            }
        }
    }

    juce::Image frame(juce::Image::ARGB, frameSize, frameSize, true);
    juce::Graphics g(frame);
    if (lit)
    {
        // A radial glow in the bulb's colour, fading from the centre out to the 80-pixel edge, is
        // painted under the cut-out bulb of a lit frame.
        const juce::Colour glow(geometry::bulbGlowColours[colour]);
        juce::ColourGradient gradient(glow.withAlpha(0.17f), 80.0f, 80.0f, glow.withAlpha(0.0f), 160.0f,
                                      80.0f, true);
        gradient.addColour(0.55, glow.withAlpha(0.085f));
        gradient.addColour(0.82, glow.withAlpha(0.018f));
        g.setGradientFill(gradient);
        g.fillEllipse(0.0f, 0.0f, (float)frameSize, (float)frameSize);
    }
    g.drawImageAt(crop, 0, 0);
    return frame;
}

//==============================================================================================
float RelayMeters::bulbY(int segment)
{
    // Segment 0 is the bottom bulb, because the offset runs from 10 - segment. Subtracting 20
    // turns the bulb centre into its top edge, relative to the display bounds.
    return (geometry::meterSegmentPitch * (float)(10 - segment) + geometry::meterTopCentreY -
            (float)geometry::meterDisplayBounds.y) -
           20.0f;
}

juce::Rectangle<int> RelayMeters::updateRect(int column, int segment)
{
    const float y = bulbY(segment);
    const int top = (int)std::floor(y);
    // The rectangle is widened to whole pixels, from the floor of the top to the ceiling of the
    // bottom, and is 41 wide to cover the 0.5 x offset, so partly covered pixels are repainted
    // too.
    return {updateX[(size_t)column], top, 41, (int)std::ceil(y + 40.0f) - top};
}

std::size_t RelayMeters::colourOf(int segment)
{
    return (std::size_t)geometry::bulbColourForSegment(segment);
}

int RelayMeters::litCountFor(float leftDb, float rightDb)
{
    // Infinities are also replaced by the floor, +inf included.
    const float l = std::isfinite(leftDb) ? leftDb : MeterModel::floorDb;
    const float r = std::isfinite(rightDb) ? rightDb : MeterModel::floorDb;
    const float v = juce::jmax(l, r);
    int lit = 0;
    // The thresholds ascend, so the count equals the number of lowest bulbs lit. Example: -10 dB
    // meets -54 through -12, which lights 8 bulbs.
    for (float t : thresholdsDb)
        if (v >= t)
            ++lit;
    return lit;
}

void RelayMeters::applyColumn(int column, float leftDb, float rightDb, int& stored)
{
    const int lit = litCountFor(leftDb, rightDb);
    if (lit == stored)
        return;

    // Only bulbs between the old and new counts change. Example: going from 3 to 7 lit repaints
    // segments 3 to 6.
    const int lo = juce::jmin(stored, lit);
    const int hi = juce::jmax(stored, lit);
    stored = lit;
    for (int i = lo; i < hi; ++i)
        repaint(updateRect(column, i));
}

void RelayMeters::setLevels(const MeterModel& model)
{
    applyColumn(0, model.inputPeakLDb, model.inputPeakRDb, litInput);
    applyColumn(1, model.outputPeakLDb, model.outputPeakRDb, litOutput);
}

void RelayMeters::paint(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.setOpacity(1.0f);

    for (int column = 0; column < 2; ++column)
    {
        const int lit = column == 0 ? litInput : litOutput;
        for (int i = 0; i < segmentCount; ++i)
        {
            // Bulbs outside the clip are skipped, so the small repaints from applyColumn draw only
            // a few frames.
            if (!g.clipRegionIntersects(updateRect(column, i)))
                continue;
            const auto& frame = bulbArtwork->frames[(size_t)column][colourOf(i)][i < lit ? 1u : 0u];
            if (!frame.isValid())
                continue;
            g.drawImage(frame, juce::Rectangle<float>(columnX[(size_t)column], bulbY(i), 40.0f, 40.0f),
                        juce::RectanglePlacement::stretchToFit, false);
        }
    }
}
} // namespace ui
