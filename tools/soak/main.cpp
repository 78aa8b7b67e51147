// tonic-soak: runs the processor through simulated audio (one hour at 48 kHz stereo by default)
// with random automation and checks it continuously. Prints the figures; exits with 1 if any
// check failed.
//
//   tonic-soak [--seconds S | --minutes M] [--rate HZ] [--block N] [--seed N] [--quiet]
#include "SoakRunner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void usage()
{
    std::fprintf(stderr, "usage: tonic-soak [--seconds S | --minutes M] [--rate HZ] [--block N] [--seed N] "
                         "[--quiet]\n");
}

// Begins with a carriage return and no newline, so each call overwrites the previous percentage on
// one line; the flush makes the figure show at once.
void showProgress(double fraction)
{
    std::fprintf(stderr, "\r%5.1f %%", 100.0 * fraction);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    soak::Settings settings;
    bool quiet = false;
    // Options are read in order, so a later one wins, e.g. "--seconds 10 --minutes 2" gives 120 s.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // A value-taking flag given last has no argument to consume, so it falls through to
        // usage() and exit code 2, as does any unknown argument.
        const bool hasValue = i + 1 < argc;
        if (arg == "--quiet")
            quiet = true;
        else if (arg == "--seconds" && hasValue)
            settings.seconds = std::atof(argv[++i]);
        else if (arg == "--minutes" && hasValue)
            settings.seconds = 60.0 * std::atof(argv[++i]);
        else if (arg == "--rate" && hasValue)
            settings.sampleRate = std::atof(argv[++i]);
        else if (arg == "--block" && hasValue)
            settings.blockSize = std::atoi(argv[++i]);
        else if (arg == "--seed" && hasValue)
            settings.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else
        {
            usage();
            return 2;
        }
    }
    // Written as !(x > 0.0) so a NaN from atof also fails; atof also yields 0 for non-numeric
    // text, so "--seconds abc" is rejected here too.
    if (!(settings.seconds > 0.0) || !(settings.sampleRate >= 8000.0 && settings.sampleRate <= 384000.0) ||
        settings.blockSize < 1 || settings.blockSize > 65536)
    {
        usage();
        return 2;
    }

    // In quiet mode no progress callback is passed.
    const auto r = soak::run(settings, quiet ? nullptr : &showProgress);
    // Returns the cursor to the start of the progress line before the report.
    if (!quiet)
        std::fprintf(stderr, "\r");

    std::printf("soak: %.0f s of %.0f Hz stereo audio in %.1f s of wall time, seed %u\n", r.simulatedSeconds,
                settings.sampleRate, r.wallSeconds, settings.seed);
    std::printf("  blocks %ld (%ld of %d samples timed), mode changes %ld, bypass changes %ld, resets %ld\n",
                r.blocks, r.timedBlocks, settings.blockSize, r.modeChanges, r.bypassChanges, r.resets);
    // The ratio falls back to 0 when the median is 0; otherwise a 20 us median with a 90 us worst
    // case prints 4.5x.
    const auto show = [](const char* what, const soak::Report::Spread& t)
    {
        std::printf(
            "  %s per block: median %.1f us, p99 %.1f us, p99.9 %.1f us, worst %.1f us (%.1fx median)\n",
            what, t.median, t.p99, t.p999, t.worst, t.median > 0.0 ? t.worst / t.median : 0.0);
    };
    show("CPU time", r.cpuMicros);
    std::printf("  costliest block at %.3f s of the simulated audio\n", r.worstCpuAtSeconds);
    show("wall time", r.wallMicros);
    // 3600 s of simulated audio in 12 s of CPU prints 300x.
    std::printf("  real-time budget per block %.0f us; CPU %.1f s in all (%.0fx real time)\n",
                r.blockBudgetMicros, r.cpuSeconds,
                r.cpuSeconds > 0.0 ? r.simulatedSeconds / r.cpuSeconds : 0.0);
    std::printf(
        "  non-finite samples %ld, over full scale while on %ld, bypass mismatches %ld of %ld checked, "
        "latency %d samples, latency changes %ld\n",
        r.nonFiniteSamples, r.overFullScaleSamples, r.bypassMismatches, r.bypassCheckedSamples,
        r.latencySamples, r.latencyChanges);
    for (const auto& f : r.firstFailures)
        std::printf("  FAILED: %s\n", f.c_str());
    std::printf("soak: %s\n", r.passed() ? "passed" : "FAILED");
    // Exit code 1 means a check failed; 2 is kept for bad arguments.
    return r.passed() ? 0 : 1;
}
