// Renders the plug-in editor offscreen, as a host would show it, to PNG files at 0.6x, 1x and 2x,
// with chosen control values and meter levels; or, with --time, measures how long the editor
// takes to open and paint, the memory it holds and the cost of one meter tick.
//
//   tonic-snapshot <out-dir> [--mode 0..3] [--amount %] [--output dB] [--bypass 0|1]
//                            [--input-level lin] [--output-level lin]
//   tonic-snapshot --time [--repeats n]
//   tonic-snapshot --cold-open        (one first open in this fresh process: wall and CPU ms)

#include "editor/PluginEditor.h"
#include "editor/VaultPng.h"
#include "editor/VaultResources.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <fstream>
#include <tuple>

namespace
{
struct Settings
{
    float mode = 0.0f;
    float amount = 60.0f;
    float output = 0.0f;
    bool bypass = false;
    float inputLevel = 0.5f; // linear peaks shown on the meters
    float outputLevel = 0.89f;
};

void setParameter(TonicProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

std::unique_ptr<TonicEditor> openEditor(TonicProcessor& processor, int width)
{
    processor.uiWidth = width;
    return std::make_unique<TonicEditor>(processor);
}

// Feeds the meters one tick of audio at the given peaks.
void showLevels(TonicProcessor& processor, TonicEditor& editor, float in, float out)
{
    const auto& m = processor.getMeters();
    m.inputPeakL = in;
    m.inputPeakR = in * 0.8f;
    m.outputPeakL = out;
    m.outputPeakR = out * 0.9f;
    m.processedSamples = m.processedSamples.load() + 512;
    editor.getMainView().tickMeters(juce::Time::getMillisecondCounterHiRes(), 1.0f / 30.0f);
}

juce::Image paintEditor(TonicEditor& editor)
{
    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(image, stream);
}

// CPU time used by the whole process so far (all threads), in ms: less sensitive than the wall
// clock to other work on the machine.
double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double processCpuMs()
{
    return cpuMs(RUSAGE_SELF);
}
double threadCpuMs()
{
    return cpuMs(RUSAGE_THREAD);
}

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The panel's context menu, open with High ticked: the editor at 1x with the menu drawn by the
// same look-and-feel calls the framework's menu window makes, where a right-click on the panel
// left of the Amount knob would put it.
juce::Image menuSnapshot(TonicProcessor& processor, const Settings& s)
{
    processor.setQuality(tonic::Quality::high);
    auto editor = openEditor(processor, 880);
    showLevels(processor, *editor, s.inputLevel, s.outputLevel);
    auto image = paintEditor(*editor);
    auto& look = editor->getLookAndFeel();
    const juce::String text = "High quality (oversampled)";
    int itemWidth = 0, itemHeight = 0;
    look.getIdealPopupMenuItemSize(text, false, -1, itemWidth, itemHeight);
    const int border = look.getPopupMenuBorderSize();
    juce::Graphics g(image);
    g.setOrigin({236, 150});
    g.reduceClipRegion(0, 0, itemWidth + 2 * border,
                       itemHeight + 2 * border); // the background fills its clip
    look.drawPopupMenuBackground(g, itemWidth + 2 * border, itemHeight + 2 * border);
    look.drawPopupMenuItem(g, {border, border, itemWidth, itemHeight}, false, true, true, true, false, text,
                           {}, nullptr, nullptr);
    processor.setQuality(tonic::Quality::standard);
    return image;
}

int renderSnapshots(const juce::File& dir, const Settings& s)
{
    if (!dir.createDirectory())
    {
        std::fprintf(stderr, "tonic-snapshot: cannot create %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }

    TonicProcessor processor;
    setParameter(processor, params::modeId, s.mode);
    setParameter(processor, params::amountId, s.amount);
    setParameter(processor, params::outputId, s.output);
    setParameter(processor, params::bypassId, s.bypass ? 1.0f : 0.0f);

    const auto menuFile = dir.getChildFile("editor-quality-menu.png");
    if (!writePng(menuSnapshot(processor, s), menuFile))
    {
        std::fprintf(stderr, "tonic-snapshot: cannot write %s\n", menuFile.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf("%s (880 x 550)\n", menuFile.getFullPathName().toRawUTF8());

    const std::pair<int, const char*> sizes[] = {
        {528, "editor-0.6x.png"}, {880, "editor-1x.png"}, {1760, "editor-2x.png"}};
    for (const auto& [width, name] : sizes)
    {
        auto editor = openEditor(processor, width);
        showLevels(processor, *editor, s.inputLevel, s.outputLevel);
        const auto file = dir.getChildFile(name);
        if (!writePng(paintEditor(*editor), file))
        {
            std::fprintf(stderr, "tonic-snapshot: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf("%s (%d x %d)\n", file.getFullPathName().toRawUTF8(), editor->getWidth(),
                    editor->getHeight());
    }

    return 0;
}

// The first editor of a fresh process, as a host opens it: construction plus first paint at 1x.
// Prints the wall time and the CPU time of all threads, in ms, on one line (read by tonic-bench-plugin).
int coldOpen()
{
    TonicProcessor processor;
    const double c0 = processCpuMs();
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    auto editor = openEditor(processor, 880);
    paintEditor(*editor);
    const double wallMs = juce::Time::getMillisecondCounterHiRes() - t0;
    std::printf("%.3f %.3f\n", wallMs, processCpuMs() - c0);
    return 0;
}

int timeEditor(int repeats)
{
    TonicProcessor processor;
    const long before = residentKb();

    double cpuAllMs = 0.0, cpuMainMs = 0.0;
    const auto openAndPaint = [&]
    {
        const double c0 = processCpuMs();
        const double m0 = threadCpuMs();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        auto editor = openEditor(processor, 880);
        const double t1 = juce::Time::getMillisecondCounterHiRes();
        paintEditor(*editor);
        const double t2 = juce::Time::getMillisecondCounterHiRes();
        cpuAllMs = processCpuMs() - c0;
        cpuMainMs = threadCpuMs() - m0;
        return std::make_tuple(std::move(editor), t1 - t0, t2 - t0);
    };

    auto [first, firstBuildMs, firstMs] = openAndPaint();
    const long withEditor = residentKb();
    std::printf("first open + first paint at 1x: %.1f ms (construction %.1f ms)\n", firstMs, firstBuildMs);
    std::printf(
        "  CPU: %.1f ms on all threads, %.1f ms on the opening thread, %.1f ms on the decoding worker\n",
        cpuAllMs, cpuMainMs, cpuAllMs - cpuMainMs);
    std::printf("resident memory: %.1f MB before, %.1f MB with the editor open\n", before / 1024.0,
                withEditor / 1024.0);

    // One meter tick with every bulb changing (silence to full scale and back), and a steady one.
    auto& view = first->getMainView();
    const int ticks = 2000;
    double t0 = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < ticks; ++i)
        showLevels(processor, *first, (i & 1) ? 1.0f : 0.0f, (i & 1) ? 1.0f : 0.0f);
    const double changingUs = (juce::Time::getMillisecondCounterHiRes() - t0) * 1000.0 / ticks;
    t0 = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < ticks; ++i)
        showLevels(processor, *first, 0.5f, 0.5f);
    const double steadyUs = (juce::Time::getMillisecondCounterHiRes() - t0) * 1000.0 / ticks;
    juce::ignoreUnused(view);
    std::printf("meter tick: %.2f us steady, %.2f us with every bulb changing (repaint requests only)\n",
                steadyUs, changingUs);
    first.reset();
    std::printf("resident memory after closing it: %.1f MB (built artwork kept %.0f s for a reopen)\n",
                residentKb() / 1024.0, ui::vault::keepAfterLastEditorMs() / 1000.0);

    double best = 1e9, total = 0.0;
    for (int i = 0; i < repeats; ++i)
    {
        auto [editor, buildMs, ms] = openAndPaint();
        juce::ignoreUnused(buildMs);
        best = std::min(best, ms);
        total += ms;
    }
    std::printf("reopen + first paint at 1x: %.1f ms mean, %.1f ms best of %d\n", total / repeats, best,
                repeats);

    // Once the last editor has been closed for longer than the keep time, the artwork goes.
    ui::vault::setKeepAfterLastEditorMs(200);
    {
        auto [editor, buildMs, ms] = openAndPaint();
        juce::ignoreUnused(buildMs, ms);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(8000); // and the framework's own cache (5 s)
#if defined(__GLIBC__)
    malloc_trim(0); // hand freed heap pages back, so the figure shows what is still held
#endif
    std::printf("resident memory once the artwork is let go: %.1f MB (plate cached by the framework: %s)\n",
                residentKb() / 1024.0,
                juce::ImageCache::getFromHashCode(
                    (juce::int64)(juce::pointer_sized_int)ui::vault::bytesOf(ui::vault::Asset::plate).data)
                        .isValid()
                    ? "yes"
                    : "no");

    // A reopen once everything was let go: the decoding comes back, the per-process parts not.
    {
        auto [editor, buildMs, ms] = openAndPaint();
        juce::ignoreUnused(buildMs);
        std::printf("reopen + first paint at 1x after the artwork was let go: %.1f ms (CPU %.1f ms)\n", ms,
                    cpuAllMs);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    TonicEditor::workAreaSource = nullptr; // sizes as asked, whatever the display

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);

    const auto valueAfter = [&](const char* flag, float fallback)
    {
        const int i = args.indexOf(flag);
        return i >= 0 && i + 1 < args.size() ? args[i + 1].getFloatValue() : fallback;
    };

    if (args.contains("--profile"))
    {
        // Decode time of each compiled-in image, in a fresh process.
        using ui::vault::Asset;
        for (auto [asset, name] : {std::pair{Asset::plate, "plate"},
                                   {Asset::reference, "reference"},
                                   {Asset::keyFacesLit, "lit keys"},
                                   {Asset::keyFacesUnlit, "unlit keys"},
                                   {Asset::amountBody, "amount body"},
                                   {Asset::outputBody, "output body"},
                                   {Asset::logoSource, "wordmark"}})
        {
            const auto bytes = ui::vault::bytesOf(asset);
            double t0 = processCpuMs();
            const auto framework = juce::ImageFileFormat::loadFrom(bytes.data, (size_t)bytes.size);
            const double frameworkMs = processCpuMs() - t0;
            t0 = processCpuMs();
            const auto image = ui::vault::decodePngDirect(bytes.data, (size_t)bytes.size);
            const double directMs = processCpuMs() - t0;

            // By strips on this thread: all of them, and those the opening editor reads.
            double stripsMs = 0.0, usedMs = 0.0;
            int used = 0;
            ui::vault::PngStrips layout;
            if (ui::vault::readPngStrips(bytes.data, (size_t)bytes.size, layout))
            {
                auto target = ui::vault::makeStripTarget(layout);
                const juce::Image::BitmapData pixels(target, juce::Image::BitmapData::readWrite);
                const auto wanted = layout.stripsFor(ui::vault::rowsUsedByEditor(asset));
                for (int strip = 0; strip < layout.count(); ++strip)
                {
                    t0 = processCpuMs();
                    ui::vault::decodePngStrip(layout, strip, pixels);
                    const double ms = processCpuMs() - t0;
                    stripsMs += ms;
                    if (wanted.contains(strip))
                    {
                        usedMs += ms;
                        ++used;
                    }
                }
            }
            std::printf("%-12s %4d x %4d  framework %.1f ms, direct %.1f ms, strips %.1f ms, the %d of %d "
                        "strips an opening editor reads %.1f ms (CPU)\n",
                        name, image.getWidth(), image.getHeight(), frameworkMs, directMs, stripsMs, used,
                        layout.count(), usedMs);
        }
        // The smaller sets an editor at 1x decodes instead of the full plate and bodies.
        const int density = TonicEditor::openingDensity(880, 1.0);
        const int knobDensity = ui::VaultKnobArtwork::cacheDensityFor(density);
        for (auto [asset, name, d] : {std::tuple{Asset::plate, "plate", density},
                                      {Asset::amountBody, "amount body", knobDensity},
                                      {Asset::outputBody, "output body", knobDensity}})
        {
            const auto bytes = ui::vault::bytesOf(asset, d);
            const double t0 = processCpuMs();
            const auto image = ui::vault::decodePngDirect(bytes.data, (size_t)bytes.size);
            std::printf("%-12s %4d x %4d  (set at %d pixels per unit) direct %.1f ms (CPU)\n", name,
                        image.getWidth(), image.getHeight(), d, processCpuMs() - t0);
        }
        // The rest of the first open at 1x, with every image already decoded.
        const auto timed = [](const char* what, auto&& work)
        {
            const double t0 = processCpuMs();
            work();
            std::printf("%-28s %.1f ms (CPU)\n", what, processCpuMs() - t0);
        };
        timed("decode for opening (2 threads)",
              [density, knobDensity] { ui::vault::preloadEditorImages(density, knobDensity); });
        timed("logo", [] { ui::VaultLogoArtwork::getArtwork(); });
        timed("bulb artwork", [] { ui::RelayMeters::getArtwork(); });
        timed("panel (plate copy, mount)",
              [density, knobDensity] {
                  ui::RelayPanel panel{density, knobDensity};
              });
        timed("typeface", [] { ui::vault::loadTypeface(); });
        timed("four mode keys, set up",
              []
              {
                  const auto typeface = ui::vault::loadTypeface();
                  using ui::vault::Asset;
                  const auto lit = ui::vault::loadImageRows(Asset::keyFacesLit,
                                                            ui::vault::rowsUsedByEditor(Asset::keyFacesLit));
                  const auto unlit = ui::vault::loadImageRows(
                      Asset::keyFacesUnlit, ui::vault::rowsUsedByEditor(Asset::keyFacesUnlit));
                  // As the editor does: artwork set first, then the frames built once.
                  for (int i = 0; i < 4; ++i)
                  {
                      ui::RelayModeButton key{ui::WithoutFrames{}};
                      key.modeIndex = i;
                      key.litSheet = lit;
                      key.unlitSheet = unlit;
                      key.typeface = typeface;
                      key.rebuildFrames();
                  }
              });
        timed("two knob bodies",
              [knobDensity]
              {
                  for (auto [kind, asset] :
                       {std::pair{ui::RelayKnobKind::amount, ui::vault::Asset::amountBody},
                        {ui::RelayKnobKind::output, ui::vault::Asset::outputBody}})
                  {
                      ui::RelaySlider knob(kind);
                      const auto& c = ui::knob::constantsFor(kind);
                      // As the editor cuts them: from the set, at its density.
                      const float reduction = (float)knobDensity / (float)ui::vault::fullDensity;
                      const float s = c.bodyImageRadius * reduction / c.bodyRadius;
                      knob.knobLook.artwork.pixelsPerUnit = knobDensity;
                      knob.knobLook.artwork.makeCache(ui::vault::loadImage(asset, knobDensity),
                                                      c.bodyImageCentre * reduction / s, c.bodyRadius, s, s);
                  }
              });
        TonicProcessor processor;
        timed("editor, statics built", [&] { openEditor(processor, 880); });
        return 0;
    }

    if (args.contains("--cold-open"))
        return coldOpen();

    if (args.contains("--time"))
        return timeEditor(juce::jmax(1, (int)valueAfter("--repeats", 5.0f)));

    if (args.isEmpty() || args[0].startsWith("--"))
    {
        std::fprintf(stderr,
                     "usage: tonic-snapshot <out-dir> [--mode n] [--amount %%] [--output dB] [--bypass 0|1]\n"
                     "                      [--input-level lin] [--output-level lin]\n"
                     "       tonic-snapshot --time [--repeats n]\n"
                     "       tonic-snapshot --cold-open\n");
        return 2;
    }

    Settings s;
    s.mode = valueAfter("--mode", s.mode);
    s.amount = valueAfter("--amount", s.amount);
    s.output = valueAfter("--output", s.output);
    s.bypass = valueAfter("--bypass", 0.0f) > 0.5f;
    s.inputLevel = valueAfter("--input-level", s.inputLevel);
    s.outputLevel = valueAfter("--output-level", s.outputLevel);
    return renderSnapshots(juce::File::getCurrentWorkingDirectory().getChildFile(args[0]), s);
}
