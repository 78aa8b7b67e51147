#include "LogoArt.h"

#include "editor/PanelGeometry.h"

namespace geo = ui::geometry;

namespace artgen
{
juce::Image renderLogoSource(const Fonts& fonts)
{
    // The maker's wordmark, dark on a white card, within rows 225..401 across most of the width.
    // The editor turns darkness into the gold logo's opacity, so the lettering is solid
    // near-black with clean anti-aliased edges and the card is pure white: any grey in the card
    // would become a faint gold box over the whole logo area.
    auto img = makeImage(juce::Image::RGB, geo::logoSourceWidth, geo::logoSourceHeight);
    juce::Graphics g(img);
    g.fillAll(juce::Colours::white);

    const float top = (float)geo::wordmarkFirstRow, rows = (float)geo::wordmarkRowCount;
    const juce::Rectangle<float> band(0.0f, top, (float)geo::logoSourceWidth, rows);

    // Lettering: Rajdhani SemiBold capitals, widely tracked, stretched to fill the band with a
    // small margin so that no dark pixel leaves rows 225..401.
    juce::GlyphArrangement ga;
    ga.addLineOfText(makeFont(fonts.rajdhaniSemiBold, 200.0f, 0.16f), "NODEWELL", 0.0f, 0.0f);
    juce::Path letters;
    ga.createPath(letters);
    const auto bounds = letters.getBounds();
    const auto target = band.reduced(24.0f, 14.0f);
    letters.applyTransform(
        juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit).getTransformToFit(bounds, target));

    g.setColour(juce::Colour(0xff0b0a09));
    g.fillPath(letters);

    return img;
}
} // namespace artgen
