#pragma once

// Runs the processor, as a host would, through a long stretch of simulated stereo audio with
// random automation, mode changes, bypass flips, resets and block sizes, and checks every block:
// no non-finite output, nothing beyond full scale while the effect is fully on, the output of a
// fully bypassed processor is exactly the input delayed by the latency, and the latency never
// moves. Times every block.

#include <cstdint>
#include <string>
#include <vector>

namespace soak
{

struct Settings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double seconds = 3600.0;
    uint32_t seed = 1;
};

struct Report
{
    double simulatedSeconds = 0.0;
    double wallSeconds = 0.0;
    long blocks = 0;
    long timedBlocks = 0; // blocks of exactly the prepared size, the ones the timing figures use
    long modeChanges = 0;
    long bypassChanges = 0;
    long resets = 0;
    long nonFiniteSamples = 0;
    long overFullScaleSamples = 0; // while fully on
    long bypassMismatches = 0;     // while fully bypassed
    long bypassCheckedSamples = 0;
    long latencyChanges = 0;
    int latencySamples = 0;
    // Per block of the prepared size: the thread's CPU time (what the plug-in costs) and the wall
    // time (which also holds whatever the machine's scheduler did meanwhile).
    struct Spread
    {
        double median = 0.0, p99 = 0.0, p999 = 0.0, worst = 0.0;
    };
    Spread cpuMicros, wallMicros;
    double cpuSeconds = 0.0;
    double worstCpuAtSeconds = 0.0; // where in the simulated audio the costliest block was
    double blockBudgetMicros = 0.0; // the block's duration in real time
    std::vector<std::string> firstFailures;

    bool passed() const
    {
        return nonFiniteSamples == 0 && overFullScaleSamples == 0 && bypassMismatches == 0 &&
               latencyChanges == 0 && bypassCheckedSamples > 0;
    }
};

Report run(const Settings& settings, void (*progress)(double fraction) = nullptr);

} // namespace soak
