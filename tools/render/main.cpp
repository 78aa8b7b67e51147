// tonic-render: renders audio files through the plug-in offline, exactly as a host would.

#include "AudioReader.h"
#include "RenderSettings.h"
#include "Renderer.h"
#include "WavOutput.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace
{

// The temporary output file, removed if the run is interrupted (signal handlers may only unlink).
char temporaryPath[4096];

void removeTemporaryAndExit(int signal)
{
    if (temporaryPath[0] != '\0')
        ::unlink(temporaryPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int fail(const juce::String& message)
{
    std::fprintf(stderr, "tonic-render: %s\n", message.toRawUTF8());
    return 1;
}

void warn(const juce::String& message)
{
    std::fprintf(stderr, "tonic-render: warning: %s\n", message.toRawUTF8());
}

juce::String dbfs(float peak)
{
    return peak > 0.0f && std::isfinite(peak)
               ? juce::String(juce::Decibels::gainToDecibels(peak, -1000.0f), 2) + " dBFS"
               : "-inf dBFS";
}

void drawProgress(double fraction)
{
    constexpr int width = 40;
    const int filled = juce::jlimit(0, width, static_cast<int>(fraction * width));
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(),
                 static_cast<int>(fraction * 100.0));
    if (fraction >= 1.0)
        std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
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

    if (settings.eventsFile != juce::File())
    {
        auto events = render::readEventsFile(settings.eventsFile);
        if (!events.value)
            return fail(events.error);
        settings.events = *events.value;
    }

    render::AudioReader reader;
    std::string readError;
    if (!reader.open(settings.input.getFullPathName().toStdString(), readError))
        return fail(render::printable(juce::String::fromUTF8(readError.c_str()), 1000));

    juce::String error;
    render::OutputTarget target;
    if (!render::checkOutputTarget(settings.input, settings.output, target, error))
        return fail(render::printable(error, 1000));

    // A write beyond the file size limit fails as an error instead of killing the process, and an
    // interrupt leaves no temporary file behind.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, removeTemporaryAndExit);
    render::WavOutput output;
    if (!output.open(target, reader.sampleRate(), reader.channels(), settings.bits, error))
        return fail(error);
    std::snprintf(temporaryPath, sizeof temporaryPath, "%s", output.temporaryPath());

    render::Stream stream;
    stream.channels = reader.channels();
    stream.sampleRate = reader.sampleRate();
    stream.expectedLength = reader.expectedFrames();
    stream.read = [&](float* const* channels, int frames) { return reader.read(channels, frames); };
    std::optional<bool> wrote; // false once a write has failed
    stream.write = [&](const float* const* channels, int frames)
    {
        wrote = output.write(channels, frames);
        return *wrote;
    };

    const bool showProgress =
        !settings.quiet && isatty(STDERR_FILENO) && reader.expectedFrames() > 10.0 * reader.sampleRate();
    render::Result result;
    const bool rendered = render::renderStream(settings, stream, result, error,
                                               showProgress ? drawProgress : std::function<void(double)>());
    if (!rendered)
    {
        if (wrote && !*wrote)
            error = "cannot write " + target.file.getFullPathName() + ": " + output.writeError() +
                    "; nothing was changed";
        output.abandon();
        return fail(error);
    }
    if (const auto shortfall = reader.shortfallWarning(); !shortfall.empty())
        warn(render::printable(juce::String::fromUTF8(shortfall.c_str()), 1000));
    if (result.nonFiniteSamples > 0)
        warn(juce::String(result.nonFiniteSamples) +
             " input samples were not finite numbers (NaN or infinity) and "
             "were rendered as silence");
    const bool committed = output.commit(error);
    temporaryPath[0] = '\0';
    if (!committed)
        return fail(error);

    if (!settings.quiet)
    {
        const double rate = reader.sampleRate();
        std::printf("%s -> %s\n", settings.input.getFullPathName().toRawUTF8(),
                    settings.output.getFullPathName().toRawUTF8());
        std::printf(
            "  sample rate %s Hz, %d channel(s), %lld samples in (%.2f s), %lld out (%.2f s)\n",
            juce::String(rate, 0).toRawUTF8(), reader.channels(), static_cast<long long>(result.inputLength),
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
    return 0;
}
