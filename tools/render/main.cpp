// tonic-render: renders audio files through the plug-in offline, exactly as a host would.

#include "AudioFiles.h"
#include "RenderSettings.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <unistd.h>

namespace
{

int fail(const juce::String& message)
{
    std::fprintf(stderr, "tonic-render: %s\n", message.toRawUTF8());
    return 1;
}

juce::String dbfs(float peak)
{
    return peak > 0.0f ? juce::String(juce::Decibels::gainToDecibels(peak, -1000.0f), 2) + " dBFS"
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
        if (!settings.eventsFile.existsAsFile())
            return fail("no such events file: " + settings.eventsFile.getFullPathName());
        auto events = render::parseEvents(settings.eventsFile.loadFileAsString());
        if (!events.value)
            return fail(settings.eventsFile.getFileName() + " " + events.error);
        settings.events = *events.value;
    }

    render::Audio input;
    juce::String error;
    if (!render::readAudio(settings.input, input, error))
        return fail(error);

    const bool showProgress =
        !settings.quiet && isatty(STDERR_FILENO) && input.samples.getNumSamples() > 10.0 * input.sampleRate;
    render::Result result;
    if (!render::renderAudio(settings, input, result, error,
                             showProgress ? drawProgress : std::function<void(double)>()))
        return fail(error);

    if (!render::writeWav(settings.output, result.output, input.sampleRate, settings.bits, error))
        return fail(error);

    if (!settings.quiet)
    {
        const int length = input.samples.getNumSamples();
        std::printf("%s -> %s\n", settings.input.getFullPathName().toRawUTF8(),
                    settings.output.getFullPathName().toRawUTF8());
        std::printf("  sample rate %s Hz, %d channel(s), %d samples (%.2f s)\n",
                    juce::String(input.sampleRate, 0).toRawUTF8(), input.samples.getNumChannels(), length,
                    length / input.sampleRate);
        std::printf("  latency %d samples (%s)\n", result.latencySamples,
                    settings.raw ? "kept: --raw" : "removed: output aligned with input");
        std::printf("  peak in %s, peak out %s\n", dbfs(result.peakIn).toRawUTF8(),
                    dbfs(result.peakOut).toRawUTF8());
    }
    return 0;
}
