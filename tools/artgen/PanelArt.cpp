/*
 * Paints the panel artwork in two stages. renderPlate builds the static high-resolution plate by
 * painting layer over layer: brushed surface, edge bevels, screws, meter bezels with unlit bulbs,
 * the knob collars and scales, the full-size Output mount, unlit keys and finally all legends.
 * renderPanel copies that plate and adds only what a PanelState changes: the Output mount edit,
 * lit keys, lit bulbs and the knob bodies. Layout comes from ui::geometry in panel units and is
 * drawn through UnitGraphics. The surface pass and the mount crop work directly in image pixels,
 * using a factor of 4 between units and pixels. In renderPanel the mount edit must run before the
 * knob bodies, so the output body lands on the edited mount instead of being cropped and shrunk
 * with it.
 */
#include "PanelArt.h"

#include "KnobArt.h"
#include "editor/PanelGeometry.h"
#include "engine/ModeTable.h"

#include <algorithm>
#include <cmath>

namespace geo = ui::geometry;

namespace artgen
{
namespace
{
using juce::Colour;
using juce::Path;
using juce::Point;
using juce::Rectangle;

constexpr float pi = 3.14159265358979f;

const Colour printCream{0xffd9ccb0}; // legends and scales
const Colour printGold{0xffc9a56a};  // hairlines and accents

// Converts a geometry rectangle to float without scaling, so the result is still in panel units
// for UnitGraphics drawing.
Rectangle<float> rect(geo::IntRect r)
{
    return {(float)r.x, (float)r.y, (float)r.w, (float)r.h};
}
Point<float> pt(geo::Point p)
{
    return {p.x, p.y};
}

// Point at an angle on a knob scale: 0 up, positive clockwise.
Point<float> polar(Point<float> c, float radius, float angle)
{
    // Screen y grows downward, hence the minus on cos. For example, angle pi / 2 gives (c.x +
    // radius, c.y), the three o'clock position.
    return {c.x + radius * std::sin(angle), c.y - radius * std::cos(angle)};
}

// -----------------------------------------------------------------------------------------
// The x at which the surface's slow shading (light falloff, mottle) is taken. The editor covers
// the Output mount (648..752) with the surface of the patch (758..842), stretched; any slow
// change of brightness between the two shows as a square seam round the mount. So across the
// whole stretch the shading is held at one x, eased in and out beyond it where nothing is cut.
float lowFrequencyX(int xPixel)
{
    // The shading is shaped in panel units, because the mount and patch bounds it compares against
    // are given in units.
    const float units = (float)xPixel / (float)geo::pixelsPerUnit;
    // The held stretch starts 8 units left of the Output mount and ends 6 units right of the plain
    // patch, so both areas and a small margin get the same shading.
    const float from = (float)geo::outputMountBounds.x - 8.0f,
                to = (float)geo::plainPatchBounds.right() + 6.0f;
    // Every x between from and to maps to this one midpoint, so the slow shading is flat across
    // both the mount and the patch.
    const float held = (from + to) * 0.5f;
    float x = units;
    // To the left, the smoothstep weight pulls x from its true value (60 units before from) to
    // held (at from), which meets the flat branch without a jump. The right side does the same
    // over 24 units.
    if (units < from)
        x = units + (held - units) * smoothstep(from - 60.0f, from, units);
    else if (units <= to)
        x = held;
    else
        x = held + (units - held) * smoothstep(to, to + 24.0f, units);
    // Returned in pixels, so callers can divide it by the image width exactly as they would a real
    // pixel x.
    return x * (float)geo::pixelsPerUnit;
}

// Anodised, finely brushed plate: per-pixel base colour, light falloff, vignette, brushing.
void paintSurface(juce::Image& img)
{
    const int w = img.getWidth(), h = img.getHeight();
    // Write-only access is enough because every pixel of the image is set below, so nothing
    // already in it is read.
    juce::Image::BitmapData bd(img, juce::Image::BitmapData::writeOnly);
    // Each row's result depends only on x, y and fixed seeds, so the surface comes out identical
    // whatever order the rows are processed in.
    forEachRow(
        h,
        [&](int y)
        {
            // Each row of brushing has its own slow wave along x and its own overall level.
            const float rowLevel = (random01(0, y, 11u) - 0.5f) * 0.020f +
                                   (valueNoise(0.5f, (float)y / 3.0f, 12u) - 0.5f) * 0.018f;
            for (int x = 0; x < w; ++x)
            {
                // Only the slow terms (light falloff here, mottle below) use the held x. Streaks,
                // grain and the edge rim use the true x, so fine texture still varies across the
                // mount.
                const float u = lowFrequencyX(x) / (float)w, v = (float)y / (float)h;

                // Soft top light, a broad gentle falloff and a darker rim near the panel's edges
                // (kept within 30 units of the edge, so the plain patch at (758, 382) matches the
                // Output mount's surroundings).
                const float dx = (u - 0.5f) * 1.2f, dy = (v - 0.45f) * 1.3f;
                const float d = std::sqrt(dx * dx + dy * dy);
                // The distance in pixels to the nearest image edge is multiplied by 0.25 to give
                // units at this file's 4 pixels per unit.
                const float edgeUnits =
                    std::min(std::min((float)x, (float)(w - 1 - x)), std::min((float)y, (float)(h - 1 - y))) *
                    0.25f;
                // At the image edge (edgeUnits 0) the rim factor is 0.70. From 30 units inward it
                // is 1. Far from the light centre (d at or above 0.95), 16 % more is taken off.
                const float vignette = (1.0f - 0.16f * smoothstep(0.2f, 0.95f, d)) *
                                       (1.0f - 0.30f * (1.0f - smoothstep(0.0f, 30.0f, edgeUnits)));
                // Brightness runs from 1.04 at the top row to 0.96 at the bottom.
                const float topLight = 1.04f - 0.08f * v;

                // Brushing: long streaks along x, fine grain, and a faint cloudy anodising mottle.
                const float streak = (valueNoise((float)x / 260.0f, (float)y * 0.9f, 13u) - 0.5f) * 0.030f +
                                     (valueNoise((float)x / 45.0f, (float)y * 1.3f, 14u) - 0.5f) * 0.016f;
                const float grain = (random01(x, y, 15u) - 0.5f) * 0.018f;
                const float mottle =
                    (fractalNoise(lowFrequencyX(x) / 520.0f, (float)y / 520.0f, 3, 16u) - 0.5f) * 0.05f;

                // The texture terms are added around 1, and the light terms then scale the sum, so
                // texture contrast follows the lighting.
                const float level = (1.0f + rowLevel + streak + grain + mottle) * vignette * topLight;
                // Red is slightly above green and green above blue, giving a faintly warm dark
                // grey. Each channel is clamped before packing.
                const float r = 0.168f * level, g = 0.164f * level, b = 0.160f * level;
                bd.setPixelColour(x, y,
                                  Colour::fromFloatRGBA(std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f),
                                                        std::clamp(b, 0.0f, 1.0f), 1.0f));
            }
        });
}

// A faint bevel round the panel edge and a fine engraved border line.
void paintEdges(juce::Image& img)
{
    UnitGraphics ug(img);
    auto& g = ug.g;
    const Rectangle<float> all(0, 0, (float)geo::panelWidth, (float)geo::panelHeight);

    // A highlight fades out over the top 5 units. The next three fills shade the bottom from row
    // 543, the left 4 units and the right from 875 in the same way.
    g.setGradientFill(juce::ColourGradient(Colour(0x28ffffff), 0, 0, Colour(0x00ffffff), 0, 5, false));
    g.fillRect(all.withHeight(5));
    g.setGradientFill(juce::ColourGradient(Colour(0x00000000), 0, 543, Colour(0x70000000), 0, 550, false));
    g.fillRect(all.withTop(543));
    g.setGradientFill(juce::ColourGradient(Colour(0x18ffffff), 0, 0, Colour(0x00ffffff), 4, 0, false));
    g.fillRect(all.withWidth(4));
    g.setGradientFill(juce::ColourGradient(Colour(0x00000000), 875, 0, Colour(0x60000000), 880, 0, false));
    g.fillRect(all.withLeft(875));

    const auto border = all.reduced(9.0f);
    g.setColour(Colour(0x50000000));
    g.drawRoundedRectangle(border.translated(0, 0.35f), 6.0f, 0.7f);
    g.setColour(Colour(0x14ffffff));
    g.drawRoundedRectangle(border.translated(0, -0.35f), 6.0f, 0.5f);
}

// Countersunk hex screw.
void paintScrew(juce::Image& img, Point<float> c, float angle)
{
    const float r = 6.0f;
    Path head;
    head.addEllipse(c.x - r, c.y - r, 2 * r, 2 * r);
    // The shadow is painted before the head, so the head covers its middle and only the offset
    // edge stays visible.
    dropShadow(img, head, 0.9f, {0.5f, 0.9f}, 0.8f);

    UnitGraphics ug(img);
    auto& g = ug.g;
    Path rim;
    // A near-black ring 0.9 units wider than the head sits behind it as the countersink edge.
    rim.addEllipse(c.x - r - 0.9f, c.y - r - 0.9f, 2 * r + 1.8f, 2 * r + 1.8f);
    g.setColour(Colour(0xff0d0d0d));
    g.fillPath(rim);

    // The diagonal gradient runs from light at the top left to dark at the bottom right, with a
    // mid grey at 0.45.
    juce::ColourGradient metal(Colour(0xffb9b6ae), c.x - r * 0.6f, c.y - r * 0.8f, Colour(0xff2f2e2c),
                               c.x + r * 0.7f, c.y + r * 0.9f, false);
    metal.addColour(0.45, Colour(0xff7a7771));
    g.setGradientFill(metal);
    g.fillPath(head);

    g.setGradientFill(
        juce::ColourGradient(Colour(0x55ffffff), c.x, c.y - r, Colour(0x00ffffff), c.x, c.y, false));
    g.drawEllipse(c.x - r + 0.3f, c.y - r + 0.3f, 2 * r - 0.6f, 2 * r - 0.6f, 0.5f);

    // Hex socket.
    Path hex;
    const float hr = r * 0.5f;
    for (int i = 0; i < 6; ++i)
    {
        // Six vertices 60 degrees apart, starting at the screw's own angle, so each socket can sit
        // at a different turn.
        const auto p = polar(c, hr, angle + (float)i * pi / 3.0f);
        if (i == 0)
            hex.startNewSubPath(p);
        else
            hex.lineTo(p);
    }
    hex.closeSubPath();
    g.setGradientFill(
        juce::ColourGradient(Colour(0xff050505), c.x, c.y - hr, Colour(0xff302e2b), c.x, c.y + hr, false));
    g.fillPath(hex);
    g.setColour(Colour(0x40ffffff));
    // The light stroke is shifted 0.35 units down, so it shows as the socket's lower lip catching
    // light.
    g.strokePath(hex, juce::PathStrokeType(0.3f), juce::AffineTransform::translation(0, 0.35f));
}

// -----------------------------------------------------------------------------------------
// Meter column: recessed bezel, bulb sockets, dB scale.
Rectangle<float> bezelFor(int column)
{
    // Bulb 10 sets the top of the bezel and bulb 0 the bottom, so segment 0 is the lowest bulb.
    const float cx = geo::meterCentresX[(size_t)column];
    const float top = geo::bulbCentreY(10) - 21.0f;
    const float bottom = geo::bulbCentreY(0) + 19.5f;
    // The bezel is 42 units wide, centred on the column. The bulb socket radius of 12.6 fits
    // inside that half-width of 21.
    return {cx - 21.0f, top, 42.0f, bottom - top};
}

void paintMeterBezel(juce::Image& img, const Fonts& fonts, int column)
{
    const auto bezel = bezelFor(column);
    Path outer, inner;
    // The outer frame extends 3 units beyond the bezel and has a larger corner radius, so the ring
    // stays even in width around the corners.
    outer.addRoundedRectangle(bezel.expanded(3.0f), 14.0f);
    inner.addRoundedRectangle(bezel, 11.5f);

    // Raised frame: drop shadow, machined ring.
    dropShadow(img, outer, 2.5f, {0.8f, 2.0f}, 0.75f);
    {
        UnitGraphics ug(img);
        auto& g = ug.g;
        juce::ColourGradient ring(Colour(0xff4a4743), bezel.getX(), bezel.getY() - 3, Colour(0xff121211),
                                  bezel.getRight(), bezel.getBottom() + 3, false);
        ring.addColour(0.35, Colour(0xff2c2a28));
        ring.addColour(0.7, Colour(0xff1e1d1b));
        g.setGradientFill(ring);
        g.fillPath(outer);
        g.setColour(Colour(0xff070707));
        // The inner fill is the near-black well that the bulbs sit in.
        g.fillPath(inner);
        g.setGradientFill(juce::ColourGradient(Colour(0x50ffffff), 0, bezel.getY() - 3, Colour(0x08ffffff), 0,
                                               bezel.getY() + 40, false));
        g.strokePath(outer, juce::PathStrokeType(0.45f));
    }
    // The inner shadow is painted after the well fill, so it darkens the top inside edge of the
    // well.
    innerShadow(img, inner, 3.0f, {0.0f, 2.2f}, 0.95f);

    // Faint smoked-glass sheen over the column.
    {
        UnitGraphics ug(img);
        auto& g = ug.g;
        // The save and restore around the glass clip keep the clip from affecting anything drawn
        // later with this context.
        g.saveState();
        g.reduceClipRegion(inner);
        juce::ColourGradient sheen(Colour(0x14ffffff), bezel.getX(), bezel.getY(), Colour(0x00ffffff),
                                   bezel.getCentreX() + 6, bezel.getY() + 60, false);
        g.setGradientFill(sheen);
        g.fillRect(bezel);
        g.restoreState();
    }

    // dB scale beside the column, on the side toward the centre of the panel. Digits 10 units
    // tall, so that they still read (6 pixels) at the smallest editor size.
    UnitGraphics ug(img);
    auto& g = ug.g;
    // Label i belongs to bulb i, from bottom to top: "-54" sits beside bulb 0 and "0" beside bulb
    // 10. The array has 11 entries, so meterSegmentCount must not exceed 11.
    const char* marks[] = {"-54", "-48", "-42", "-36", "-30", "-24", "-18", "-12", "-6", "-3", "0"};
    const auto font = makeFont(fonts.barlowSemiBold, 17.5f, 0.04f);
    // Column 0 has its labels to the right of its bezel; the other column has them to the left.
    const bool toRight = column == 0;
    for (int i = 0; i < geo::meterSegmentCount; ++i)
    {
        const float cy = geo::bulbCentreY(i);
        // Each label gets a 34-unit box that starts 4 units clear of the bezel, vertically centred
        // on its bulb.
        const float x = toRight ? bezel.getRight() + 4.0f : bezel.getX() - 4.0f - 34.0f;
        drawLegend(g, marks[i], font, {x, cy - 10.0f, 34.0f, 20.0f},
                   toRight ? juce::Justification::centredLeft : juce::Justification::centredRight,
                   printCream.withAlpha(0.78f), 0.25f);
    }
}

// One glass bulb in its socket, at `c` (units).
void paintBulb(juce::Image& img, Point<float> c, geo::BulbColour colour, bool lit)
{
    struct Tint
    {
        Colour core, mid, edge, dark, darkEdge, glow;
    };
    // The rows are indexed by the BulbColour value, so their order must match the enumerators'
    // order, and colour must be one of the three.
    static const Tint tints[3] = {
        {Colour(0xffd8ff9a), Colour(0xff86f032), Colour(0xff2f8a0c), Colour(0xff2c4a1c), Colour(0xff0b1607),
         Colour(0xff7cff16)},
        {Colour(0xffffe3a0), Colour(0xffffad22), Colour(0xffa85a06), Colour(0xff5a3a12), Colour(0xff1c1105),
         Colour(0xffffae10)},
        {Colour(0xffffb9a8), Colour(0xffff3d22), Colour(0xff9a1206), Colour(0xff5a1a14), Colour(0xff1c0705),
         Colour(0xffff321b)},
    };
    const auto& t = tints[(int)colour];
    const float socketR = 12.6f, glassR = 10.4f;

    Path socket, glass;
    socket.addEllipse(c.x - socketR, c.y - socketR, 2 * socketR, 2 * socketR);
    glass.addEllipse(c.x - glassR, c.y - glassR, 2 * glassR, 2 * glassR);

    {
        UnitGraphics ug(img);
        auto& g = ug.g;
        // Chrome socket ring.
        juce::ColourGradient ring(Colour(0xff8d8a84), c.x - socketR * 0.7f, c.y - socketR * 0.8f,
                                  Colour(0xff151514), c.x + socketR * 0.6f, c.y + socketR, false);
        ring.addColour(0.55, Colour(0xff3a3936));
        g.setGradientFill(ring);
        g.fillPath(socket);
        g.setColour(Colour(0xff050505));
        g.drawEllipse(c.x - glassR - 0.7f, c.y - glassR - 0.7f, 2 * glassR + 1.4f, 2 * glassR + 1.4f, 1.0f);
    }

    // The glow is painted before the glass body, so the body covers its centre and only the spill
    // onto the socket shows.
    if (lit)
    {
        // Light spilling onto the socket.
        softLayer(img, glass.getBounds(), 2.6f, {}, 0.55f,
                  [&](juce::Graphics& g)
                  {
                      g.setColour(t.glow);
                      g.fillEllipse(glass.getBounds().expanded(1.0f));
                  });
    }

    UnitGraphics ug(img);
    auto& g = ug.g;
    // The highlight centre is shifted up and to the left of the bulb centre, matching the glint
    // position below.
    const auto hot = c.translated(-1.2f, -1.6f);
    if (lit)
    {
        // A radial gradient from the hot spot, reaching the edge colour 1.25 glass radii away, so
        // the lit glass is brightest off centre.
        juce::ColourGradient body(t.core, hot.x, hot.y, t.edge, hot.x + glassR * 1.25f, hot.y, true);
        body.addColour(0.28, t.core.interpolatedWith(t.mid, 0.35f));
        body.addColour(0.62, t.mid);
        g.setGradientFill(body);
        g.fillPath(glass);
    }
    else
    {
        juce::ColourGradient body(t.dark, hot.x, hot.y, t.darkEdge, hot.x + glassR * 1.2f, hot.y, true);
        body.addColour(0.55, t.dark.interpolatedWith(t.darkEdge, 0.45f));
        g.setGradientFill(body);
        g.fillPath(glass);
        // Filament shadow inside the dark glass.
        g.setColour(Colour(0x30000000));
        // The faint filament outline is drawn only on unlit bulbs.
        g.drawEllipse(c.x - 3.0f, c.y - 2.0f, 6.0f, 4.0f, 0.6f);
    }

    // Glass: rim shading, bottom caustic, top-left window reflection.
    g.setGradientFill(
        juce::ColourGradient(Colour(0x00000000), c.x, c.y, Colour(0x58000000), c.x + glassR, c.y, true));
    g.fillPath(glass);
    g.saveState();
    // Clipping to the glass keeps the caustic arc inside the bulb. The ellipse is shifted 3.2
    // units down, so only its lower arc reads as the caustic.
    g.reduceClipRegion(glass);
    g.setColour((lit ? t.core : t.dark.brighter(0.6f)).withAlpha(lit ? 0.35f : 0.22f));
    g.drawEllipse(c.x - glassR + 1.0f, c.y - glassR + 3.2f, 2 * glassR - 2.0f, 2 * glassR - 3.0f, 0.9f);
    g.restoreState();

    Path glint;
    glint.addEllipse(c.x - 6.4f, c.y - 7.6f, 6.2f, 3.8f);
    // The window reflection is rotated about a point near the glint itself, so it stays in the
    // upper left of the bulb.
    glint.applyTransform(juce::AffineTransform::rotation(-0.55f, c.x - 3.3f, c.y - 5.7f));
    g.setGradientFill(juce::ColourGradient(Colour(lit ? 0xd0ffffff : 0x90ffffff), c.x - 4.0f, c.y - 6.6f,
                                           Colour(0x00ffffff), c.x - 0.5f, c.y - 3.5f, true));
    g.fillPath(glint);
    g.setColour(Colour(lit ? 0x60ffffff : 0x38ffffff));
    // A second, tiny reflection sits at the lower right, opposite the main glint.
    g.fillEllipse(c.x + 4.2f, c.y + 4.6f, 1.6f, 1.1f);
}

// -----------------------------------------------------------------------------------------
// Knob surroundings on the plate: shadow well, ring and scale.
void paintAmountScale(juce::Image& img, const Fonts& fonts)
{
    const auto c = pt(geo::amountKnobCentre);
    const float r = geo::amountKnobRadius;

    // Recessed collar the knob sits in, and the shadow the knob throws on it.
    Path collar;
    // The collar is 5 units wider in radius than the knob.
    collar.addEllipse(c.x - r - 5, c.y - r - 5, 2 * r + 10, 2 * r + 10);
    {
        UnitGraphics ug(img);
        auto& g = ug.g;
        juce::ColourGradient cg(Colour(0xff0c0b0a), c.x, c.y - r, Colour(0xff262421), c.x, c.y + r + 5,
                                false);
        g.setGradientFill(cg);
        g.fillPath(collar);
        g.setGradientFill(juce::ColourGradient(Colour(0x00ffffff), c.x, c.y - r - 5, Colour(0x40ffffff), c.x,
                                               c.y + r + 5, false));
        g.strokePath(collar, juce::PathStrokeType(0.6f));
    }
    // Only the collar's shading and the knob's shadow are painted here. The knob body itself comes
    // from renderKnobBody, in the reference render or as a separate body image.
    innerShadow(img, collar, 2.0f, {0.0f, 1.5f}, 0.9f);
    Path body;
    body.addEllipse(c.x - r, c.y - r, 2 * r, 2 * r);
    dropShadow(img, body, 4.0f, {1.5f, 4.0f}, 0.85f);

    UnitGraphics ug(img);
    auto& g = ug.g;
    // Thin gold ring and the scale: 21 ticks from -135 to +135 degrees.
    g.setColour(printGold.withAlpha(0.55f));
    g.drawEllipse(c.x - r - 9.0f, c.y - r - 9.0f, 2 * r + 18.0f, 2 * r + 18.0f, 0.6f);
    // Ticks i = 0..20 give 21 ticks. Even i are major, so 11 are major, including both ends.
    for (int i = 0; i <= 20; ++i)
    {
        const float a = geo::amountKnobAngle((float)i, 20.0f);
        const bool major = i % 2 == 0;
        // Ticks start 11.5 units outside the knob. Major ticks reach 19 units out and minor ticks
        // 15.5.
        const float r0 = r + 11.5f, r1 = r + (major ? 19.0f : 15.5f);
        const auto p0 = polar(c, r0, a), p1 = polar(c, r1, a);
        // A dark copy 0.35 units lower is drawn first as the tick's printed shadow.
        g.setColour(Colour(0x90000000));
        g.drawLine({p0.translated(0, 0.35f), p1.translated(0, 0.35f)}, major ? 1.5f : 0.9f);
        g.setColour(printCream.withAlpha(major ? 0.92f : 0.6f));
        g.drawLine({p0, p1}, major ? 1.3f : 0.8f);
    }
    const auto font = makeFont(fonts.barlowSemiBold, 17.5f, 0.04f);
    // The "0" and "100" labels sit just beyond the sweep ends. "100" is placed 2 units farther out
    // because it is wider.
    const auto p0 = polar(c, r + 27.0f, geo::knobSweepStartRadians);
    const auto p100 = polar(c, r + 29.0f, geo::knobSweepEndRadians);
    drawLegend(g, "0", font, Rectangle<float>(30, 16).withCentre(p0), juce::Justification::centred,
               printCream);
    drawLegend(g, "100", font, Rectangle<float>(36, 16).withCentre(p100), juce::Justification::centred,
               printCream);

    drawLegend(g, "AMOUNT", makeFont(fonts.barlowSemiBold, 18.0f, 0.22f),
               Rectangle<float>(180, 20).withCentre({c.x, 85.0f}), juce::Justification::centred, printCream);
}

void paintOutputMount(juce::Image& img, const Fonts& fonts)
{
    // Drawn at full size: the panel shows it shrunk to 85 % about the knob centre,
    // so every radius here is the on-screen radius divided by 0.85.
    const auto c = pt(geo::outputKnobCentre);
    // Example: with a redraw scale of 0.85, k is about 1.176, so a radius drawn here shows 15 %
    // smaller on screen.
    const float k = 1.0f / geo::outputMountRedrawScale;
    const float knobR = geo::outputKnobRadius * k;
    const float dishR = 43.5f;

    Path dish;
    dish.addEllipse(c.x - dishR, c.y - dishR, 2 * dishR, 2 * dishR);
    {
        UnitGraphics ug(img);
        auto& g = ug.g;
        g.setGradientFill(juce::ColourGradient(Colour(0xff0d0c0b), c.x, c.y - dishR, Colour(0xff23211e), c.x,
                                               c.y + dishR, false));
        g.fillPath(dish);
        g.setGradientFill(juce::ColourGradient(Colour(0x00ffffff), c.x, c.y - dishR, Colour(0x48ffffff), c.x,
                                               c.y + dishR, false));
        g.strokePath(dish, juce::PathStrokeType(0.6f));
    }
    innerShadow(img, dish, 2.2f, {0.0f, 1.6f}, 0.9f);
    Path body;
    body.addEllipse(c.x - knobR, c.y - knobR, 2 * knobR, 2 * knobR);
    dropShadow(img, body, 3.0f, {1.2f, 3.2f}, 0.85f);

    UnitGraphics ug(img);
    auto& g = ug.g;
    // Ticks at -18, -12, -6, 0, +6, +12 dB (major) and between (minor).
    const float dbs[] = {-18, -15, -12, -9, -6, -3, 0, 3, 6, 9, 12};
    for (float db : dbs)
    {
        // The 0 dB tick is skipped because the "0" legend marks that position.
        if (db == 0.0f)
            continue; // the "0" legend marks the top
        // Ticks are major when |dB| is a multiple of 6 (-18, -12, -6, +6, +12). For example, -15
        // gives fmod 3, so it is minor.
        const bool major = std::fmod(std::abs(db), 6.0f) < 0.01f;
        const float a = geo::outputKnobAngleForDb(db);
        const float r0 = knobR + 1.8f, r1 = knobR + (major ? 6.2f : 4.2f);
        const auto p0 = polar(c, r0, a), p1 = polar(c, r1, a);
        g.setColour(Colour(0x90000000));
        g.drawLine({p0.translated(0, 0.3f), p1.translated(0, 0.3f)}, major ? 1.3f : 0.8f);
        g.setColour(printCream.withAlpha(major ? 0.92f : 0.6f));
        g.drawLine({p0, p1}, major ? 1.1f : 0.7f);
    }
    // The legends show at 85 % on the panel: drawn at 1/0.85 of their on-screen size, in the
    // mount's lower corners below the end ticks (the crop keeps 3 units clear for its soft edge).
    legendReport().screenScale = geo::outputMountRedrawScale;
    const auto font = makeFont(fonts.barlowSemiBold, 17.5f * k, 0.02f);
    // The 3.5-unit inset keeps the legends inside the part of the crop that stays fully opaque.
    const auto mount = rect(geo::outputMountBounds).reduced(3.5f);
    // The box runs from 32 units below the knob centre down to the inset mount bottom, in the
    // lower left corner.
    drawLegend(g, "-18", font, {mount.getX(), c.y + 32.0f, 30.0f, mount.getBottom() - c.y - 32.0f},
               juce::Justification::centredLeft, printCream, 0.25f);
    drawLegend(g, "+12", font,
               {mount.getRight() - 30.0f, c.y + 32.0f, 30.0f, mount.getBottom() - c.y - 32.0f},
               juce::Justification::centredRight, printCream, 0.25f);
    drawLegend(g, "0", font, {c.x - 10.0f, mount.getY(), 20.0f, 14.0f}, juce::Justification::centred,
               printCream, 0.25f);
    legendReport().screenScale = 1.0f;
}

// -----------------------------------------------------------------------------------------
// Keys: a dark well filling the key rectangle and a square cap in it.
void paintKey(juce::Image& img, Rectangle<float> area, bool lit)
{
    // The well fills almost the whole key area. The cap is inset 5 units, leaving a dark gap all
    // around it.
    const auto well = area.reduced(0.6f);
    const auto cap = area.reduced(5.0f);
    Path wellPath, capPath;
    wellPath.addRoundedRectangle(well, 6.0f);
    capPath.addRoundedRectangle(cap, 4.0f);

    {
        UnitGraphics ug(img);
        auto& g = ug.g;
        g.setColour(Colour(0xff080808));
        g.fillPath(wellPath);
        g.setGradientFill(juce::ColourGradient(Colour(0x00ffffff), 0, well.getY(), Colour(0x38ffffff), 0,
                                               well.getBottom(), false));
        g.strokePath(wellPath, juce::PathStrokeType(0.6f));
    }
    innerShadow(img, wellPath, 2.0f, {0, 1.4f}, 0.9f);

    if (lit)
        softLayer(
            img, cap, 2.4f, {}, 0.85f,
            [&](juce::Graphics& g)
            {
                g.setColour(Colour(0xffff9d1c));
                g.fillRoundedRectangle(cap.expanded(1.2f), 5.0f);
            },
            &wellPath);
    // The cap's shadow falls 1.4 units down. It is weaker when the key is lit (0.45 instead of
    // 0.9), so it does not black out the glow around the cap.
    softLayer(
        img, cap, 1.4f, {0, 1.4f}, lit ? 0.45f : 0.9f,
        [&](juce::Graphics& g)
        {
            g.setColour(Colour(0xff000000));
            g.fillPath(capPath);
        },
        &wellPath);

    UnitGraphics ug(img);
    auto& g = ug.g;
    if (lit)
    {
        juce::ColourGradient face(Colour(0xffffd27e), 0, cap.getY(), Colour(0xffe48a22), 0, cap.getBottom(),
                                  false);
        face.addColour(0.5, Colour(0xfff7ae44));
        g.setGradientFill(face);
        g.fillPath(capPath);
        // Backlight: a hot centre diffused through the cap.
        juce::ColourGradient glow(Colour(0xb0fff3cc), cap.getCentreX(), cap.getCentreY() - 2,
                                  Colour(0x00ffd27e), cap.getCentreX() + cap.getWidth() * 0.55f,
                                  cap.getCentreY() - 2, true);
        g.setGradientFill(glow);
        g.fillPath(capPath);
        g.setColour(Colour(0x40ffffff));
        g.drawRoundedRectangle(cap.reduced(0.5f), 3.6f, 0.7f);
        // The lower half of the lit cap is darkened slightly with a warm brown.
        g.setGradientFill(juce::ColourGradient(Colour(0x00000000), 0, cap.getCentreY(), Colour(0x30622800), 0,
                                               cap.getBottom(), false));
        g.fillPath(capPath);
    }
    else
    {
        juce::ColourGradient face(Colour(0xff3d3c3a), 0, cap.getY(), Colour(0xff1f1e1d), 0, cap.getBottom(),
                                  false);
        g.setGradientFill(face);
        g.fillPath(capPath);
        juce::ColourGradient sheen(Colour(0x1cffffff), cap.getCentreX(), cap.getY(), Colour(0x00ffffff),
                                   cap.getCentreX(), cap.getCentreY(), false);
        g.setGradientFill(sheen);
        g.fillPath(capPath);
        g.setColour(Colour(0x30ffffff));
        g.drawLine(cap.getX() + 3, cap.getY() + 0.5f, cap.getRight() - 3, cap.getY() + 0.5f, 0.6f);
        g.setColour(Colour(0x80000000));
        g.drawRoundedRectangle(cap, 4.0f, 0.6f);
    }
}

void paintKeyLegends(juce::Image& img, const Fonts& fonts)
{
    UnitGraphics ug(img);
    auto& g = ug.g;
    const auto font = makeFont(fonts.barlowSemiBold, 17.5f, 0.06f);
    // Key names come from tonic::modeTable by index, so the table must hold at least modeKeyCount
    // entries.
    for (int i = 0; i < geo::modeKeyCount; ++i)
    {
        const auto r = rect(geo::modeKeyBounds[(size_t)i]);
        // The name box is 8 units wider than the key and starts 2.5 units below it.
        drawLegend(g, tonic::modeTable[(size_t)i].name, font,
                   {r.getX() - 4.0f, r.getBottom() + 2.5f, r.getWidth() + 8.0f, 18.0f},
                   juce::Justification::centred, printCream);
    }
    const auto b = rect(geo::bypassKeyBounds);
    drawLegend(g, "EFFECT", makeFont(fonts.barlowSemiBold, 17.5f, 0.18f),
               {b.getX() - 10.0f, b.getBottom() + 3.5f, b.getWidth() + 20.0f, 19.0f},
               juce::Justification::centred, printCream);

    const auto o = pt(geo::outputKnobCentre);
    drawLegend(g, "OUTPUT", makeFont(fonts.barlowSemiBold, 17.5f, 0.18f),
               Rectangle<float>(110, 19).withCentre({o.x, 509.0f}), juce::Justification::centred, printCream);

    // Column 0 is labelled INPUT and the other column OUTPUT, each just under its bezel.
    for (int column = 0; column < 2; ++column)
    {
        const auto bezel = bezelFor(column);
        drawLegend(g, column == 0 ? "INPUT" : "OUTPUT", makeFont(fonts.barlowSemiBold, 17.5f, 0.16f),
                   {bezel.getCentreX() - 50.0f, bezel.getBottom() + 1.0f, 100.0f, 18.0f},
                   juce::Justification::centred, printCream.withAlpha(0.85f));
    }

    // Product name under the maker's logo, with gold hairlines either side.
    const auto logo = rect(geo::logoArea);
    // The product name is centred 11 units below the logo area.
    const auto nameArea = Rectangle<float>(120, 18).withCentre({logo.getCentreX(), logo.getBottom() + 11.0f});
    drawLegend(g, "TONIC", makeFont(fonts.rajdhaniSemiBold, 20.0f, 0.42f), nameArea,
               juce::Justification::centred, printGold);
    g.setColour(printGold.withAlpha(0.6f));
    // The hairlines stop 44 units either side of the name's centre, leaving a gap for the
    // lettering.
    g.drawLine(logo.getX() + 10, nameArea.getCentreY(), nameArea.getCentreX() - 44, nameArea.getCentreY(),
               0.6f);
    g.drawLine(nameArea.getCentreX() + 44, nameArea.getCentreY(), logo.getRight() - 10, nameArea.getCentreY(),
               0.6f);
}

// -----------------------------------------------------------------------------------------
// The panel's mount edit, so the reference render shows the panel as the editor does.
juce::Image mountCrop(const juce::Image& plate, Rectangle<int> area)
{
    // Every crop is resampled into the same 416 x 400 transparent frame, whatever the area's size.
    // This is how the plain patch gets stretched to the mount's frame.
    juce::Image frame(juce::Image::ARGB, 416, 400, true);
    {
        juce::Graphics g(frame);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // The area in units is multiplied by 4 to select pixels of the plate, then scaled to fill
        // the frame.
        g.drawImageTransformed(plate.getClippedImage(area * 4),
                               juce::AffineTransform::scale(416.0f / (float)(area.getWidth() * 4),
                                                            400.0f / (float)(area.getHeight() * 4)));
    }
    juce::Image::BitmapData bd(frame, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 416; ++x)
        {
            // d is the pixel distance to the nearest frame edge. Within 12 pixels, alpha ramps as
            // d / 12: for example, 0 at the edge and 0.5 at d = 6.
            const int d = std::min({x, 415 - x, y, 399 - y});
            if (d <= 11)
            {
                auto c = bd.getPixelColour(x, y);
                bd.setPixelColour(x, y, c.withMultipliedAlpha((float)d / 12.0f));
            }
        }
    return frame;
}

void editOutputMount(juce::Image& panel)
{
    const auto m = geo::outputMountBounds, p = geo::plainPatchBounds;
    // Both crops are taken before anything is drawn, so each comes from the unedited panel.
    const auto mount = mountCrop(panel, {m.x, m.y, m.w, m.h});
    const auto patch = mountCrop(panel, {p.x, p.y, p.w, p.h});
    juce::Graphics g(panel);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // The stretched patch is drawn at the mount's pixel origin, covering the old mount with plain
    // surface.
    g.drawImageAt(patch, m.x * 4, m.y * 4);
    // Point (206, 206) of the mount crop is moved to the origin, shrunk to 85 % and placed at
    // (2798, 1734) in panel pixels. Its corner therefore lands at about (2622.9, 1558.9), and the
    // shrunk 353.6 x 340 frame sits inside the patched area.
    g.drawImageTransformed(
        mount,
        juce::AffineTransform::translation(-206.0f, -206.0f).scaled(0.85f).translated(2798.0f, 1734.0f));
}
} // namespace

juce::Image renderPlate(const Fonts& fonts)
{
    auto img = makeImage(juce::Image::ARGB, geo::panelImageWidth, geo::panelImageHeight);
    // The surface goes first because it overwrites every pixel. Every later layer draws over it.
    paintSurface(img);
    paintEdges(img);

    // One screw in each corner, each at a different socket angle.
    paintScrew(img, {16.0f, 16.0f}, 0.3f);
    paintScrew(img, {864.0f, 16.0f}, 1.1f);
    paintScrew(img, {16.0f, 534.0f}, 0.7f);
    paintScrew(img, {864.0f, 534.0f}, 0.1f);

    for (int column = 0; column < 2; ++column)
    {
        paintMeterBezel(img, fonts, column);
        for (int i = 0; i < geo::meterSegmentCount; ++i)
            paintBulb(img, pt(geo::bulbCentre(column, i)), geo::bulbColourForSegment(i), false);
    }

    paintAmountScale(img, fonts);
    paintOutputMount(img, fonts);

    // All keys start unlit. renderPanel paints lit caps over these.
    for (const auto& r : geo::modeKeyBounds)
        paintKey(img, rect(r), false);
    paintKey(img, rect(geo::bypassKeyBounds), false);
    // Legends are painted last, so nothing drawn before covers them.
    paintKeyLegends(img, fonts);
    return img;
}

juce::Image renderPanel(const juce::Image& plate, const PanelState& state)
{
    // The plate is copied, so one plate can serve several panel renders unchanged.
    auto img = plate.createCopy();

    // The mount edit runs first, so the lit parts and knob bodies below are drawn onto the edited
    // panel.
    if (state.editedOutputMount)
        editOutputMount(img);

    for (int i = 0; i < geo::modeKeyCount; ++i)
        if (state.modeKeysLit[(size_t)i])
            paintKey(img, rect(geo::modeKeyBounds[(size_t)i]), true);
    if (state.bypassKeyLit)
        paintKey(img, rect(geo::bypassKeyBounds), true);

    for (int column = 0; column < 2; ++column)
        for (int i = 0; i < state.bulbsLit[(size_t)column] && i < geo::meterSegmentCount; ++i)
            paintBulb(img, pt(geo::bulbCentre(column, i)), geo::bulbColourForSegment(i), true);

    if (state.knobBodies)
    {
        const auto a = geo::amountKnobCentre, o = geo::outputKnobCentre;
        // Centres and radii are multiplied by 4 to get pixels. The rotation is 0 because these
        // bodies are drawn unturned onto the panel.
        renderKnobBody(img, KnobStyle::amount, {a.x * 4.0, a.y * 4.0}, geo::amountKnobRadius * 4.0, 0.0);
        renderKnobBody(img, KnobStyle::output, {o.x * 4.0, o.y * 4.0}, geo::outputKnobRadius * 4.0, 0.0);
    }
    return img;
}
} // namespace artgen
