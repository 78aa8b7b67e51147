#include "KnobArt.h"

#include "ArtKit.h"

#include <algorithm>
#include <cmath>

namespace artgen
{
namespace
{
struct V3
{
    double x, y, z;
    V3 operator+(V3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(V3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(V3 o) const { return x * o.x + y * o.y + z * o.z; }
    V3 normalised() const
    {
        const double l = std::sqrt(dot(*this));
        return l > 0 ? V3{x / l, y / l, z / l} : *this;
    }
};

struct RGB
{
    double r, g, b;
    RGB operator+(RGB o) const { return {r + o.r, g + o.g, b + o.b}; }
    RGB operator*(double s) const { return {r * s, g * s, b * s}; }
    RGB operator*(RGB o) const { return {r * o.r, g * o.g, b * o.b}; }
};

constexpr double pi = 3.14159265358979323846;

struct Zones
{
    double faceEdge, chamferEdge; // normalised radii: face < faceEdge < chamfer < chamferEdge < skirt < 1
    int flutes;
    double grooveScale; // concentric machining rings per unit of normalised radius
};

Zones zonesFor(KnobStyle style)
{
    if (style == KnobStyle::amount)
        return {0.835, 0.885, 84, 260.0};
    return {0.80, 0.86, 40, 110.0};
}

// 1-D smooth noise along the radius: the fine rings a lathe leaves on a spun face.
double ringNoise(double t, std::uint32_t seed)
{
    return static_cast<double>(valueNoise(static_cast<float>(t), 0.5f, seed)) * 0.65 +
           static_cast<double>(valueNoise(static_cast<float>(t * 3.7), 7.5f, seed + 9u)) * 0.35;
}

// Shade one sample at normalised panel-frame position (x, y), y down, |(x, y)| < 1.
RGB shade(const Zones& z, double x, double y, std::uint32_t seed)
{
    const double rho = std::sqrt(x * x + y * y);
    const double theta = std::atan2(y, x);
    const V3 radial{rho > 1e-9 ? x / rho : 1.0, rho > 1e-9 ? y / rho : 0.0, 0.0};
    const V3 tangent{-radial.y, radial.x, 0.0};

    const V3 light = V3{-0.42, -0.72, 0.95}.normalised();
    const V3 fill = V3{0.55, 0.35, 0.75}.normalised();
    const V3 view{0.0, 0.0, 1.0};
    const V3 half = (light + view).normalised();

    const RGB gold{0.78, 0.58, 0.28};
    const RGB goldDeep{0.36, 0.23, 0.09};
    const RGB sheen{1.0, 0.88, 0.62};

    V3 n;
    double aniso = 0.0, gloss = 0.0, occlusion = 1.0, grain = 1.0;

    if (rho < z.faceEdge)
    {
        // Concave face: the surface rises toward the rim, so normals lean toward the centre.
        const double slope = 0.22;
        n = V3{-x * slope, -y * slope, 1.0}.normalised();
        aniso = 1.0;
        const double rings = ringNoise(rho * z.grooveScale, seed);
        grain = 0.90 + 0.20 * rings;
        // The face edge catches a thin polished line.
        const double lip = smoothstep(static_cast<float>(z.faceEdge - 0.012),
                                      static_cast<float>(z.faceEdge - 0.002), static_cast<float>(rho));
        gloss = lip * 0.9;
        occlusion = 1.0 - 0.20 * lip;
    }
    else if (rho < z.chamferEdge)
    {
        // Polished chamfer, leaning outward.
        const double t = (rho - z.faceEdge) / (z.chamferEdge - z.faceEdge);
        const double lean = 0.55 + 0.5 * t;
        n = (radial * lean + V3{0, 0, 1.0}).normalised();
        gloss = 1.0;
        grain = 0.97 + 0.06 * ringNoise(rho * z.grooveScale * 2.0, seed + 3u);
    }
    else
    {
        // Knurled skirt: steep outward lean, V flutes around the circumference.
        const double phase = (theta / (2.0 * pi) + 1.0) * z.flutes;
        const double f = phase - std::floor(phase);
        const double tri = 2.0 * std::abs(f - 0.5); // 0 in a valley, 1 on a ridge
        const double side = f < 0.5 ? -1.0 : 1.0;   // which flank of the flute
        const double flank = 0.85 * side * std::min(1.0, (1.0 - tri) * 3.0);
        const double t = (rho - z.chamferEdge) / (1.0 - z.chamferEdge);
        const double lean = 1.3 + 0.9 * t;
        n = (radial * lean + tangent * flank + V3{0, 0, 1.0}).normalised();
        gloss = 0.75;
        occlusion =
            (0.62 + 0.38 * std::pow(tri, 0.6)) * (1.0 - 0.45 * smoothstep(0.9f, 1.0f, static_cast<float>(t)));
        grain = 0.95 + 0.1 * static_cast<double>(random01(static_cast<int>(phase * 4.0),
                                                          static_cast<int>(t * 40.0), seed + 17u));
    }

    const double diffuse = std::max(0.0, n.dot(light));
    const double fillLight = std::max(0.0, n.dot(fill)) * 0.25;

    // Environment: a soft studio box up and to the left, a darker room below.
    const V3 refl = (n * (2.0 * n.dot(view)) - view).normalised();
    const double box = smoothstep(0.55f, 0.97f, static_cast<float>(refl.dot(light)));
    const double sky = 0.5 + 0.5 * std::clamp(-refl.y * 0.9 - refl.x * 0.3, -1.0, 1.0);
    double env = 0.10 + 0.55 * sky * sky + 0.9 * box;

    // Brushed (spun) face: the light streaks along the radius that points at the light and
    // along the opposite one; across them the face falls to a deep, warm bronze.
    double anisoSpec = 0.0;
    if (aniso > 0.0)
    {
        const double lightAzimuth = std::atan2(light.y, light.x);
        const double c = std::abs(std::cos(theta - lightAzimuth));
        anisoSpec = std::pow(c, 5.0) * 0.55 + std::pow(c, 40.0) * 0.55;
        // The far side of a concave dish faces the light: its wedge is the brighter one.
        const double towardLight = std::cos(theta - lightAzimuth) < 0.0 ? 0.75 : 1.0;
        anisoSpec *= towardLight * (0.35 + 0.65 * smoothstep(0.0f, 0.5f, static_cast<float>(rho)));
        env *= 0.35;
    }

    const double specular = std::pow(std::max(0.0, n.dot(half)), 60.0) * 1.4 * gloss +
                            std::pow(std::max(0.0, n.dot(half)), 8.0) * 0.25 * gloss;

    RGB c = aniso > 0.0 ? goldDeep * (0.55 + 0.3 * fillLight) + gold * (0.22 * diffuse + 0.3 * env) +
                              sheen * (anisoSpec * 0.85 + specular)
                        : goldDeep * (0.35 + 0.25 * fillLight) + gold * (0.62 * diffuse + 0.45 * env) +
                              sheen * (specular + 0.22 * box * gloss);
    c = c * (grain * occlusion);

    // Soft shoulder instead of hard clipping, so highlights keep a little colour.
    auto tone = [](double v) { return v < 0.8 ? v : 0.8 + 0.2 * (1.0 - std::exp(-(v - 0.8) / 0.2)); };
    return {tone(c.r), tone(c.g), tone(c.b)};
}
} // namespace

void renderKnobBody(juce::Image& target, KnobStyle style, juce::Point<double> centre, double radius,
                    double frameRotation)
{
    const Zones z = zonesFor(style);
    const std::uint32_t seed = style == KnobStyle::amount ? 0xA0u : 0xB0u;
    const double cr = std::cos(frameRotation), sr = std::sin(frameRotation);

    const int x0 = std::max(0, static_cast<int>(std::floor(centre.x - radius - 2)));
    const int x1 = std::min(target.getWidth() - 1, static_cast<int>(std::ceil(centre.x + radius + 2)));
    const int y0 = std::max(0, static_cast<int>(std::floor(centre.y - radius - 2)));
    const int y1 = std::min(target.getHeight() - 1, static_cast<int>(std::ceil(centre.y + radius + 2)));

    juce::Image::BitmapData bd(target, juce::Image::BitmapData::readWrite);
    constexpr int ss = 3;

    forEachRow(y1 - y0 + 1,
               [&](int row)
               {
                   const int py = y0 + row;
                   for (int px = x0; px <= x1; ++px)
                   {
                       double r = 0, g = 0, b = 0;
                       int inside = 0;
                       for (int sy = 0; sy < ss; ++sy)
                           for (int sx = 0; sx < ss; ++sx)
                           {
                               const double ix = (px + (sx + 0.5) / ss - centre.x) / radius;
                               const double iy = (py + (sy + 0.5) / ss - centre.y) / radius;
                               if (ix * ix + iy * iy >= 1.0)
                                   continue;
                               // Image frame -> panel frame: turn clockwise by frameRotation.
                               const double x = ix * cr - iy * sr;
                               const double y = ix * sr + iy * cr;
                               const auto c = shade(z, x, y, seed);
                               r += c.r;
                               g += c.g;
                               b += c.b;
                               ++inside;
                           }
                       if (inside == 0)
                           continue;
                       const double cov = static_cast<double>(inside) / (ss * ss);
                       const auto colour = juce::Colour::fromFloatRGBA(
                           static_cast<float>(std::clamp(r / inside, 0.0, 1.0)),
                           static_cast<float>(std::clamp(g / inside, 0.0, 1.0)),
                           static_cast<float>(std::clamp(b / inside, 0.0, 1.0)), 1.0f);
                       const auto dst = bd.getPixelColour(px, py);
                       bd.setPixelColour(
                           px, py,
                           cov >= 1.0 ? colour : dst.overlaidWith(colour.withAlpha(static_cast<float>(cov))));
                   }
               });
}
} // namespace artgen
