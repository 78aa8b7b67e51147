/*
 * Drives the processor through a long run of simulated stereo audio and fills in a Report of
 * failures, counts and timings. Each loop pass picks a block size, applies random automation,
 * mode, bypass and reset events, fills the block from Source, processes it in place, then checks
 * it sample by sample. History keeps the unprocessed input, so a fully bypassed block can be
 * compared bit for bit with the input from `latency` samples earlier. Random and Source are seeded
 * from the same setting, so a failing run can be replayed exactly. prepareToPlay must run before
 * the latency is read, because the History size and the bypass check both depend on it.
 */
#include "SoakRunner.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

namespace soak
{

namespace
{

// A small deterministic generator, so that a failing run can be repeated with its seed.
class Random
{
public:
    // The multiply spreads consecutive seeds far apart, and the +1 gives seed 0 a state of 1
    // rather than 0, since a zero state would make xorshift return zeros forever.
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1u) {}

    uint32_t next()
    {
        // Xorshift32 step with shifts 13, 17 and 5.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // Dividing by 2^32 keeps the result in [0, 1).
    double uniform() { return static_cast<double>(next()) / 4294967296.0; }
    // Truncates, so a positive n gives 0..n-1; for example, below(10) with uniform() = 0.73 gives
    // 7.
    int below(int n) { return static_cast<int>(uniform() * n); }

private:
    uint32_t state;
};

// Programme-like input: two tones and noise under a level that wanders between loud, quiet and
// digital silence (the silent stretches are where decaying tails would turn subnormal).
class Source
{
public:
    Source(double rate, uint32_t seed) : random(seed), sampleRate(rate) {}

    void fill(float* l, float* r, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // untilLevelChange starts at 0, so the first sample already draws a level.
            if (--untilLevelChange <= 0)
            {
                const int kind = random.below(10);
                // Of 10 draws, 2 give silence, 2 give quiet (0.02), 4 give 0.3, and 2 give 1.2,
                // which drives the clamp below into clipping.
                targetLevel = kind < 2 ? 0.0 : kind < 4 ? 0.02 : kind < 8 ? 0.3 : 1.2;
                // Each stretch lasts 0.05 to 3.05 s, which at 48 kHz is 2400 to 146400 samples.
                untilLevelChange = static_cast<int>(sampleRate * (0.05 + 3.0 * random.uniform()));
                lowHz = 40.0 + 300.0 * random.uniform();
                highHz = 1000.0 + 9000.0 * random.uniform();
            }
            // One-pole glide that moves 0.1% of the remaining gap each sample, so a level change
            // takes roughly a thousand samples.
            level += (targetLevel - level) * 0.001;
            // Without this snap the level would only shrink geometrically and never reach the
            // exact digital silence the silent stretches are meant to produce.
            if (targetLevel == 0.0 && level < 1.0e-4)
                level = 0.0;
            // Keeping the phase in [0, 1) keeps the sine argument small over an hour-long run.
            phaseLow = std::fmod(phaseLow + lowHz / sampleRate, 1.0);
            phaseHigh = std::fmod(phaseHigh + highHz / sampleRate, 1.0);
            const double tones =
                0.6 * std::sin(2.0 * M_PI * phaseLow) + 0.25 * std::sin(2.0 * M_PI * phaseHigh);
            const double noiseL = random.uniform() * 2.0 - 1.0;
            const double noiseR = random.uniform() * 2.0 - 1.0;
            l[i] = static_cast<float>(std::clamp(level * (tones + 0.15 * noiseL), -1.0, 1.0));
            r[i] = static_cast<float>(std::clamp(level * (0.8 * tones + 0.15 * noiseR), -1.0, 1.0));
        }
    }

private:
    Random random;
    double sampleRate;
    double level = 0.0, targetLevel = 0.0;
    int untilLevelChange = 0;
    double lowHz = 100.0, highHz = 3000.0, phaseLow = 0.0, phaseHigh = 0.0;
};

// The input the processor has seen since its dry path was last cleared, as a power-of-two ring.
class History
{
public:
    // Rounds up to a power of two so a mask can wrap indices; for example, atLeast 1537 gives
    // length 2048 and mask 2047.
    explicit History(int atLeast)
    {
        int length = 1;
        while (length < atLeast)
            length <<= 1;
        left.assign(static_cast<size_t>(length), 0.0f);
        right.assign(static_cast<size_t>(length), 0.0f);
        mask = length - 1;
    }

    void clear()
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }

    void push(float l, float r)
    {
        left[static_cast<size_t>(write)] = l;
        right[static_cast<size_t>(write)] = r;
        write = (write + 1) & mask;
    }

    // The sample pushed `ago` pushes before the most recent one.
    float leftAgo(int ago) const { return left[static_cast<size_t>((write - 1 - ago) & mask)]; }
    // The subtraction can go negative, and masking the two's-complement value wraps it; with write
    // 0 and ago 0 the index is mask, the last slot. ago must stay below the length.
    float rightAgo(int ago) const { return right[static_cast<size_t>((write - 1 - ago) & mask)]; }

private:
    std::vector<float> left, right;
    int mask = 0;
    int write = 0;
};

// Compares bit patterns, not values, so +0 and -0 count as different; the bypass check demands a
// bit-exact copy.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Takes the value in the parameter's own units and converts it to the 0..1 range that
// setValueNotifyingHost expects.
void setPlain(TonicProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Counts only this thread's CPU time, so time spent preempted or waiting is excluded, unlike a
// wall clock.
double threadCpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e6 * static_cast<double>(t.tv_sec) + 1.0e-3 * static_cast<double>(t.tv_nsec);
}

// Nearest rank with rounding; for 1000 entries and q 0.99, 0.99 * 999 + 0.5 = 989.51, which gives
// index 989.
double percentile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0.0;
    const auto index =
        static_cast<size_t>(std::min<double>(sorted.size() - 1, q * (sorted.size() - 1) + 0.5));
    return sorted[index];
}

// Takes the vector by value because it sorts it.
Report::Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Report::Spread s;
    s.median = percentile(v, 0.5);
    s.p99 = percentile(v, 0.99);
    s.p999 = percentile(v, 0.999);
    s.worst = v.empty() ? 0.0 : v.back();
    return s;
}

} // namespace

Report run(const Settings& settings, void (*progress)(double))
{
    Report report;
    // Keeps JUCE initialised for the whole run; it is created before the processor, so it is
    // destroyed after it.
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<TonicProcessor> processor(dynamic_cast<TonicProcessor*>(createPluginFilter()));
    auto& p = *processor;

    const double rate = settings.sampleRate;
    const int prepared = settings.blockSize;
    const int longest = prepared * 3;
    p.prepareToPlay(rate, prepared);
    report.latencySamples = p.getLatencySamples();
    const int latency = report.latencySamples;
    // Length of the bypass ramp that the checks wait out after a bypass change: 960 samples at 48
    // kHz.
    const int rampSteps = static_cast<int>(std::floor(0.02 * rate));

    Random random(settings.seed);
    Source source(rate, settings.seed + 1);
    // Sized to hold well over latency + 1 samples, so a read `latency` samples back always lands
    // on pushed input.
    History history(latency + longest + 1);

    std::vector<float> inL(static_cast<size_t>(longest)), inR(static_cast<size_t>(longest));
    std::vector<float> outL(static_cast<size_t>(longest)), outR(static_cast<size_t>(longest));
    juce::MidiBuffer midi;

    bool bypassTarget = false;
    // Stands for "changed long ago", so the ramp counts as finished from the start.
    long sinceBypassChange = 1L << 40;
    bool hostBypass = false;
    // The first mode change comes at 2 s, the first bypass flip at 5 s and the first reset at 40
    // s.
    long untilModeChange = static_cast<long>(rate * 2.0);
    long untilBypassChange = static_cast<long>(rate * 5.0);
    long untilReset = static_cast<long>(rate * 40.0);

    std::vector<double> cpuTimes, wallTimes;
    cpuTimes.reserve(static_cast<size_t>(settings.seconds * rate / prepared) + 16);
    wallTimes.reserve(cpuTimes.capacity());
    const double cpuStart = threadCpuMicros();
    double worstCpu = 0.0;

    const auto total = static_cast<long long>(settings.seconds * rate);
    long long done = 0;
    const auto wallStart = std::chrono::steady_clock::now();
    long long nextProgress = 0;

    // Keeps at most 20 messages; each check below reports only its first occurrence, through the
    // `counter++ == 0` test.
    auto fail = [&report](const std::string& what)
    {
        if (report.firstFailures.size() < 20)
            report.firstFailures.push_back(what);
    };

    while (done < total)
    {
        // Mostly the prepared size, as hosts do; now and then anything from 1 to three times it.
        const int pick = random.below(100);
        // 85% of blocks use the prepared size, 10% use 1..prepared, and 5% use
        // prepared+1..longest; with 512 that last range is 513..1536.
        int n = pick < 85   ? prepared
                : pick < 95 ? 1 + random.below(prepared)
                            : prepared + 1 + random.below(longest - prepared);
        // Shortens the final block so exactly `total` samples are processed.
        n = static_cast<int>(std::min<long long>(n, total - done));

        // Automation, as a host would deliver it before the block.
        if (random.below(4) == 0)
            setPlain(p, params::amountId, static_cast<float>(random.below(1001)) * 0.1f);
        // Output is set to -18..+12 in 0.1 steps, and amount above to 0..100.
        if (random.below(8) == 0)
            setPlain(p, params::outputId, -18.0f + static_cast<float>(random.below(301)) * 0.1f);
        if ((untilModeChange -= n) <= 0)
        {
            // Sometimes a burst of requests inside one cross-fade.
            setPlain(p, params::modeId, static_cast<float>(random.below(4)));
            // One time in five the next mode change comes 10 ms later, landing inside the
            // cross-fade.
            untilModeChange = random.below(5) == 0 ? static_cast<long>(rate * 0.01)
                                                   : static_cast<long>(rate * (0.2 + 6.0 * random.uniform()));
            ++report.modeChanges;
        }
        if ((untilBypassChange -= n) <= 0)
        {
            // One flip in three goes through the host: the bypass parameter is cleared and
            // processBlockBypassed is used instead. Either way, `on` inverts the state currently
            // expected.
            const bool viaHost = random.below(3) == 0;
            const bool on = !(bypassTarget);
            if (viaHost)
            {
                hostBypass = on;
                setPlain(p, params::bypassId, 0.0f);
            }
            else
            {
                hostBypass = false;
                setPlain(p, params::bypassId, on ? 1.0f : 0.0f);
            }
            untilBypassChange = random.below(4) == 0
                                    ? static_cast<long>(rate * 0.007)
                                    : static_cast<long>(rate * (0.5 + 10.0 * random.uniform()));
            ++report.bypassChanges;
        }
        // The effective bypass is the host's, or the parameter at or above 0.5; any change
        // restarts the ramp count.
        const bool bypassNow =
            hostBypass || p.parameters.getRawParameterValue(params::bypassId)->load() >= 0.5f;
        if (bypassNow != bypassTarget)
        {
            bypassTarget = bypassNow;
            sinceBypassChange = 0;
        }
        bool resetNow = false;
        if ((untilReset -= n) <= 0)
        {
            p.reset();
            resetNow = true;
            untilReset = static_cast<long>(rate * (10.0 + 60.0 * random.uniform()));
            ++report.resets;
        }

        source.fill(inL.data(), inR.data(), n);
        // Processing is in place, so the output buffers start as a copy; inL and inR stay
        // untouched for History.
        std::copy_n(inL.begin(), n, outL.begin());
        std::copy_n(inR.begin(), n, outR.begin());
        float* channels[2] = {outL.data(), outR.data()};
        juce::AudioBuffer<float> buffer(channels, 2, n);

        const double c0 = threadCpuMicros();
        const auto t0 = std::chrono::steady_clock::now();
        if (hostBypass)
            p.processBlockBypassed(buffer, midi);
        else
            p.processBlock(buffer, midi);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = threadCpuMicros();
        // Only blocks of the prepared size are timed, so the spread compares blocks of equal work.
        if (n == prepared)
        {
            cpuTimes.push_back(c1 - c0);
            if (c1 - c0 > worstCpu)
            {
                worstCpu = c1 - c0;
                report.worstCpuAtSeconds = static_cast<double>(done) / rate;
            }
            wallTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }

        // A reset clears the dry path (and ends the bypass ramp) before the block is processed.
        if (resetNow)
        {
            history.clear();
            // Makes the checks apply at once after a reset, with no ramp to wait out.
            sinceBypassChange = 1L << 40;
        }

        for (int i = 0; i < n; ++i)
        {
            history.push(inL[static_cast<size_t>(i)], inR[static_cast<size_t>(i)]);
            const float l = outL[static_cast<size_t>(i)], r = outR[static_cast<size_t>(i)];
            const double at = static_cast<double>(done + i) / rate;
            if (!std::isfinite(l) || !std::isfinite(r))
            {
                if (report.nonFiniteSamples++ == 0)
                    fail("non-finite output at " + std::to_string(at) + " s");
                continue;
            }
            // With rampSteps 960, checking starts on the sample where sinceBypassChange is 959,
            // the 960th sample after the change.
            const bool rampDone = sinceBypassChange + 1 >= rampSteps;
            if (rampDone && !bypassTarget && (std::abs(l) > 1.0f || std::abs(r) > 1.0f))
            {
                if (report.overFullScaleSamples++ == 0)
                    fail("output beyond full scale while fully on at " + std::to_string(at) + " s");
            }
            if (rampDone && bypassTarget)
            {
                ++report.bypassCheckedSamples;
                // The current input was pushed just above, so `latency` ago is the input from
                // exactly `latency` samples earlier; with latency 0 it is this same sample.
                if (!sameBits(l, history.leftAgo(latency)) || !sameBits(r, history.rightAgo(latency)))
                {
                    if (report.bypassMismatches++ == 0)
                        fail("bypassed output differs from the delayed input at " + std::to_string(at) +
                             " s");
                }
            }
            ++sinceBypassChange;
        }

        // Both the processor's and the engine's reported latency must match the value read after
        // prepareToPlay.
        if (p.getLatencySamples() != latency || p.getEngine().getLatencySamples() != latency)
        {
            if (report.latencyChanges++ == 0)
                fail("latency moved at " + std::to_string(static_cast<double>(done) / rate) + " s");
        }

        done += n;
        ++report.blocks;
        // nextProgress starts at 0, so progress is reported after the first block and then once
        // per simulated minute.
        if (progress != nullptr && done >= nextProgress)
        {
            progress(static_cast<double>(done) / static_cast<double>(total));
            nextProgress += static_cast<long long>(rate * 60.0);
        }
    }

    report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    report.simulatedSeconds = static_cast<double>(done) / rate;
    report.cpuSeconds = 1.0e-6 * (threadCpuMicros() - cpuStart);
    report.timedBlocks = static_cast<long>(cpuTimes.size());
    report.cpuMicros = spread(std::move(cpuTimes));
    report.wallMicros = spread(std::move(wallTimes));
    // The real-time length of one prepared block; for 512 samples at 48 kHz it is about 10667 µs.
    report.blockBudgetMicros = 1.0e6 * prepared / rate;
    return report;
}

} // namespace soak
