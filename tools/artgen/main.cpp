// artgen: renders the seven panel images, deterministically, into a folder.
//
//   artgen <font folder> <output folder> [image name ...]
//
// With no image names all seven are written. Each image is a pure function of the fonts and this
// program: no clock and no global random state is read, so two runs give identical files.

#include "ArtKit.h"
#include "KnobArt.h"
#include "LogoArt.h"
#include "PanelArt.h"
#include "editor/PanelGeometry.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

namespace geo = ui::geometry;

int main(int argc, char** argv)
{
    // Both folders are required. Missing arguments exit with code 2 before anything is
    // initialised.
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: artgen <font folder> <output folder> [image name ...]\n");
        return 2;
    }
    // This sets up JUCE's GUI support for the program's lifetime, before any fonts or images are
    // made.
    juce::ScopedJuceInitialiser_GUI framework;

    // Relative paths resolve against the current directory; absolute paths are kept as given.
    const juce::File fontFolder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    const juce::File outFolder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
    juce::StringArray wanted;
    // Any further arguments select images by exact file name.
    for (int i = 3; i < argc; ++i)
        wanted.add(argv[i]);

    artgen::Fonts fonts;
    // Without the fonts, the program stops with code 1 before writing any file.
    if (!fonts.load(fontFolder))
    {
        std::fprintf(stderr, "artgen: the four fonts were not found in %s (run scripts/setup)\n",
                     fontFolder.getFullPathName().toRawUTF8());
        return 1;
    }
    outFolder.createDirectory();

    // The plate is rendered at most once, and only when a job that needs it runs. The four
    // plate-based jobs share it.
    std::optional<juce::Image> plate;
    auto getPlate = [&]() -> const juce::Image&
    {
        if (!plate)
            plate = artgen::renderPlate(fonts);
        return *plate;
    };

    // The rotation is the angle the editor shows the body at. Passing it to renderKnobBody keeps
    // the lighting matched to the panel's frame.
    auto knobBody = [](artgen::KnobStyle style, geo::Point c, float r, float rotation)
    {
        auto img = artgen::makeImage(juce::Image::ARGB, geo::knobBodyImageSize, geo::knobBodyImageSize);
        artgen::renderKnobBody(img, style, {c.x, c.y}, r, rotation);
        return img;
    };

    // Jobs run in this listed order.
    const std::vector<std::pair<const char*, std::function<juce::Image()>>> jobs{
        {"VaultAmountBody.png",
         [&]
         {
             return knobBody(artgen::KnobStyle::amount, geo::amountBodyImageCentre,
                             geo::amountBodyImageRadius, geo::amountBodyAngleOffset);
         }},
        {"VaultOutputBody.png",
         [&]
         {
             return knobBody(artgen::KnobStyle::output, geo::outputBodyImageCentre,
                             geo::outputBodyImageRadius, geo::outputBodyAngleOffset);
         }},
        {"VaultLogoSource.png", [&] { return artgen::renderLogoSource(fonts); }},
        {"VaultPlate4x.png", [&] { return artgen::toRGB(getPlate()); }},
        {"VaultKeyFacesOff4x.png", [&] { return artgen::toRGB(artgen::renderPanel(getPlate(), {})); }},
        {"VaultKeyFaces4x.png",
         [&]
         {
             artgen::PanelState s;
             s.modeKeysLit = {{true, true, true, true}};
             s.bypassKeyLit = true;
             return artgen::toRGB(artgen::renderPanel(getPlate(), s));
         }},
        {"VaultReference4x.png",
         [&]
         {
             // In use: mode A, effect on, both columns at about -18 dB (segments 0..6 lit).
             artgen::PanelState s;
             s.modeKeysLit = {{true, false, false, false}};
             s.bypassKeyLit = true;
             // A count of 7 lights segments 0 to 6.
             s.bulbsLit = {{7, 7}};
             s.knobBodies = true;
             s.editedOutputMount = true;
             return artgen::toRGB(artgen::renderPanel(getPlate(), s));
         }},
    };

    const auto start = std::chrono::steady_clock::now();
    for (const auto& [name, render] : jobs)
    {
        // Names that match no job are skipped without a message.
        if (!wanted.isEmpty() && !wanted.contains(name))
            continue;
        const auto t0 = std::chrono::steady_clock::now();
        const auto image = render();
        const auto file = outFolder.getChildFile(name);
        // On a write failure the program exits with code 1. Files already written stay in place.
        if (!artgen::writePNG(image, file))
        {
            std::fprintf(stderr, "artgen: could not write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        // Timings go only to the console, never into the images, so the files stay identical from
        // run to run.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        std::printf("%-24s %5d x %-5d %9lld bytes  %6lld ms\n", name, image.getWidth(), image.getHeight(),
                    (long long)file.getSize(), (long long)ms);
    }
    const auto total =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    const auto& legends = artgen::legendReport();
    // Values of 1e9 or more mean no legend was recorded, for example when only knob bodies were
    // requested, so nothing is printed. The size in pixels is the unit height times 0.6.
    if (legends.smallestInkUnits < 1.0e9f)
        std::printf("smallest legend: \"%s\", %.1f units tall on the panel (%.1f px at 0.6x)\n",
                    legends.smallestText.toRawUTF8(), legends.smallestInkUnits,
                    legends.smallestInkUnits * 0.6f);
    std::printf("artgen: done in %lld ms\n", (long long)total);
    return 0;
}
