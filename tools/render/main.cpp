// tonic-render: renders audio files through the plug-in offline, exactly as a host would.

#include "AudioReader.h"
#include "Batch.h"
#include "FileJob.h"
#include "RenderSettings.h"
#include "Renderer.h"
#include "WavOutput.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <unistd.h>

namespace
{

// The temporary output files of the jobs running, removed if the run is interrupted (signal
// handlers may only unlink).
render::TemporarySlot temporaries[render::maxJobs];

// Slots with an empty path are unused; after the files are removed the default action is restored
// and the signal re-raised, so the process ends with that signal's usual status.
void removeTemporariesAndExit(int signal)
{
    for (auto& slot : temporaries)
        if (slot.path[0] != '\0')
            ::unlink(slot.path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Returns 1 so callers can return its result directly as the exit status.
int fail(const juce::String& message)
{
    std::fprintf(stderr, "tonic-render: %s\n", message.toRawUTF8());
    return 1;
}

void warn(const juce::String& message)
{
    std::fprintf(stderr, "tonic-render: warning: %s\n", message.toRawUTF8());
}

// Zero, negative and non-finite peaks all read as -inf; a peak of 0.5 prints as -6.02 dBFS.
juce::String dbfs(float peak)
{
    return peak > 0.0f && std::isfinite(peak)
               ? juce::String(juce::Decibels::gainToDecibels(peak, -1000.0f), 2) + " dBFS"
               : "-inf dBFS";
}

void drawProgress(double fraction)
{
    constexpr int width = 40;
    // At fraction 0.5, 20 of the 40 cells are filled and 50% is shown; the carriage return redraws
    // the same line.
    const int filled = juce::jlimit(0, width, static_cast<int>(fraction * width));
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(),
                 static_cast<int>(fraction * 100.0));
    // The line is ended only at completion, so later output starts on a fresh line.
    if (fraction >= 1.0)
        std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

void printSummary(const render::Settings& settings, const render::FileOutcome& outcome)
{
    const auto& result = outcome.result;
    const double rate = outcome.sampleRate;
    const int channels = outcome.channels;
    std::printf("%s -> %s\n", outcome.loudness.input.toRawUTF8(), outcome.loudness.output.toRawUTF8());
    std::printf("  sample rate %s Hz, %d channel(s), %lld samples in (%.2f s), %lld out (%.2f s)\n",
                juce::String(rate, 0).toRawUTF8(), channels, static_cast<long long>(result.inputLength),
                static_cast<double>(result.inputLength) / rate, static_cast<long long>(result.outputLength),
                static_cast<double>(result.outputLength) / rate);
    std::printf("  latency %d samples (%s)\n", result.latencySamples,
                settings.raw ? "kept: --raw" : "removed: output aligned with input");
    std::printf("  tail %lld samples (%s)\n", static_cast<long long>(result.tailLength),
                settings.tail ? "added after the input" : "left out: --no-tail");
    std::printf("  peak in %s, peak out %s\n", dbfs(result.peakIn).toRawUTF8(),
                dbfs(result.peakOut).toRawUTF8());
    if (result.nonFiniteSamples > 0)
        std::printf("  %lld non-finite input samples rendered as silence\n",
                    static_cast<long long>(result.nonFiniteSamples));
}

// What is printed for a finished file, apart from the single-file details.
void printLoudness(const render::Settings& settings, const render::FileOutcome& outcome)
{
    // Failed files print nothing here; their errors are reported by the callers.
    if (!outcome.ok)
        return;
    const auto& l = outcome.loudness;
    if (settings.batch.report == render::ReportFormat::text)
        std::printf("%s", render::formatReportText(l).toRawUTF8());
    else if (settings.batch.report == render::ReportFormat::none && l.matchedOutputDb && !settings.quiet)
        std::printf("  matched loudness with Output %.2f dB\n", static_cast<double>(*l.matchedOutputDb));
}

int renderSingle(const render::Settings& settings)
{
    // The size is in bytes: 1,920,000, about ten seconds of 48 kHz 32-bit mono; progress is drawn
    // only when stderr is a terminal.
    const bool showProgress = !settings.quiet && isatty(STDERR_FILENO) &&
                              settings.input.getSize() > 10 * 48000 * 4; // about ten seconds or more
    // A single file uses the first temporary slot, so an interrupt removes its temporary file.
    const auto outcome = render::renderFile(settings, settings.input, settings.output, temporaries[0],
                                            showProgress ? drawProgress : std::function<void(double)>());
    if (!outcome.ok)
        return fail(outcome.error);
    for (const auto& w : outcome.warnings)
        warn(w);
    if (outcome.loudness.note.isNotEmpty())
        warn(outcome.loudness.note);
    if (settings.batch.report == render::ReportFormat::json)
        std::printf("[%s]\n", render::formatReportJson(outcome.loudness).toRawUTF8());
    else
    {
        if (!settings.quiet && settings.batch.report == render::ReportFormat::none)
            printSummary(settings, outcome);
        printLoudness(settings, outcome);
    }
    return 0;
}

int renderBatch(const render::Settings& settings)
{
    std::vector<render::BatchItem> items;
    juce::String error;
    // Planning fails as a whole, before any file is rendered.
    if (!render::planBatch(settings.batch, items, error))
        return fail(error);
    // `hardware_concurrency` may return 0, which is counted as one core.
    const int cores = juce::jmax(1, static_cast<int>(std::thread::hardware_concurrency()));
    // An explicit job count wins; otherwise cores, capped at `maxJobs`; either is limited to the
    // number of files, so three files on eight cores run three jobs.
    const int jobs =
        juce::jlimit(1, juce::jmax(1, static_cast<int>(items.size())),
                     settings.batch.jobs > 0 ? settings.batch.jobs : juce::jmin(cores, render::maxJobs));
    const bool showProgress = !settings.quiet && isatty(STDERR_FILENO);
    const bool json = settings.batch.report == render::ReportFormat::json;

    const auto outcomes = render::runBatch(
        settings, items, jobs, temporaries, showProgress,
        [&](size_t i, const render::FileOutcome& outcome)
        {
            // Called as each file finishes; the index refers to `items`, which keeps the
            // command-line order.
            const auto name = render::printable(items[i].input.getFullPathName(), 400);
            if (!outcome.ok)
            {
                std::fprintf(stderr, "tonic-render: %s: %s\n", name.toRawUTF8(), outcome.error.toRawUTF8());
                return;
            }
            for (const auto& w : outcome.warnings)
                warn(name + ": " + w);
            if (outcome.loudness.note.isNotEmpty())
                warn(name + ": " + outcome.loudness.note);
            // In JSON mode results are printed together at the end, so nothing goes to stdout per
            // file.
            if (json)
                return;
            if (!settings.quiet && settings.batch.report == render::ReportFormat::none)
                std::printf("%s -> %s\n", outcome.loudness.input.toRawUTF8(),
                            outcome.loudness.output.toRawUTF8());
            printLoudness(settings, outcome);
        });

    if (json)
    {
        // In the order of the command line, failures left out (they are named on stderr).
        juce::StringArray objects;
        for (const auto& o : outcomes)
            if (o.ok)
                objects.add(render::formatReportJson(o.loudness));
        // No successes give "[]"; otherwise each object starts on its own line.
        std::printf("[%s%s]\n", objects.isEmpty() ? "" : "\n", objects.joinIntoString(",\n").toRawUTF8());
        std::fflush(stdout);
    }

    int failed = 0;
    for (const auto& o : outcomes)
        failed += o.ok ? 0 : 1;
    if (failed == 0)
    {
        if (!settings.quiet && !json)
            std::printf("%d file(s) rendered into %s\n", static_cast<int>(items.size()),
                        render::printable(settings.batch.outDir.getFullPathName(), 400).toRawUTF8());
        return 0;
    }
    // Failures are named again at the end, so they are not lost among the per-file output.
    std::fprintf(stderr, "tonic-render: %d of %d file(s) failed:\n", failed, static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
        if (!outcomes[i].ok)
            std::fprintf(stderr, "  %s: %s\n",
                         render::printable(items[i].input.getFullPathName(), 400).toRawUTF8(),
                         outcomes[i].error.toRawUTF8());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    // Help is answered before the framework starts.
    if (args.contains("--help") || args.contains("-h"))
    {
        std::printf("%s", render::usage().toRawUTF8());
        return 0;
    }

    // The parameter tree needs the framework's message loop objects, though nothing is displayed.
    juce::ScopedJuceInitialiser_GUI framework;

    auto parsed = render::parseArguments(args);
    if (!parsed.value)
        return fail(parsed.error);
    auto settings = *parsed.value;

    // An unset events file leaves the settings' events as parsed.
    if (settings.eventsFile != juce::File())
    {
        auto events = render::readEventsFile(settings.eventsFile);
        if (!events.value)
            return fail(events.error);
        settings.events = *events.value;
    }
    // With loudness matching, any Output event in the file is refused before rendering begins.
    if (settings.batch.matchLoudness &&
        std::any_of(settings.events.begin(), settings.events.end(),
                    [](const render::Event& e) { return e.kind == render::EventKind::output; }))
        return fail("--match-loudness sets Output itself: leave Output out of the events file");

    // A write beyond the file size limit fails as an error instead of killing the process, and an
    // interrupt leaves no temporary file behind.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, removeTemporariesAndExit);

    // An output folder selects batch mode; otherwise a single input and output are rendered.
    return settings.batch.outDir != juce::File() ? renderBatch(settings) : renderSingle(settings);
}
