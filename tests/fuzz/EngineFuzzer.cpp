// Drives the engine with a script read from the input: a sample rate and block size to prepare
// with, then a sequence of mode, amount, output, bypass and reset requests (values of any bit
// pattern included), blocks of raw input samples (NaN, infinities, subnormals, huge values),
// blocks of loud noise, and re-preparation in either quality, at block sizes from 0 to beyond the
// prepared size.
//
// Every output sample is finite and within the input clamp; while the effect is fully on no
// sample exceeds 1.0 in magnitude; once fully bypassed the output is exactly the sanitised input
// delayed by the latency, which stays 4 ms worth of samples whatever happens in Standard, and is
// larger and just as fixed in High.
#include "engine/TonicEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr std::array<double, 5> rates{22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
constexpr float inputLimit = 1000.0f;
constexpr int maxBlocksPerInput = 32;

[[noreturn]] void fail(const char* what, long sample, float value)
{
    std::fprintf(stderr, "engine fuzzer: %s (sample %ld, value %g)\n", what, sample,
                 static_cast<double>(value));
    std::abort();
}

class Reader
{
public:
    Reader(const uint8_t* d, size_t s) : data(d), size(s) {}

    bool empty() const { return position >= size; }

    uint8_t byte() { return position < size ? data[position++] : 0; }

    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }

    float rawFloat()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= static_cast<uint32_t>(byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

float sanitised(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return std::min(inputLimit, std::max(-inputLimit, x));
}

// The reference: what the engine has been given since its dry path was last cleared, and where
// the bypass mix stands, kept independently of the engine's own members.
class Model
{
public:
    void prepare(double sampleRate)
    {
        rampSteps = static_cast<int>(std::floor(0.02 * sampleRate));
        clearHistory();
        settle();
    }

    void clearHistory()
    {
        historyL.clear();
        historyR.clear();
    }

    void settle() { sinceBypassChange = 1 << 30; }

    void setBypassed(bool b)
    {
        if (b != bypassTarget)
        {
            bypassTarget = b;
            sinceBypassChange = 0;
        }
    }

    bool bypassTarget = false;
    int rampSteps = 1;
    long sinceBypassChange = 1 << 30;
    std::vector<float> historyL, historyR;
};

void process(tonic::TonicEngine& engine, Model& model, std::vector<float>& l, std::vector<float>& r, int n)
{
    const int latency = engine.getLatencySamples();
    const size_t base = model.historyL.size();
    for (int i = 0; i < n; ++i)
    {
        model.historyL.push_back(sanitised(l[static_cast<size_t>(i)]));
        model.historyR.push_back(sanitised(r[static_cast<size_t>(i)]));
    }
    const bool bypassedAtStart = model.bypassTarget && model.sinceBypassChange >= model.rampSteps;

    engine.process(l.data(), r.data(), n);

    for (int i = 0; i < n; ++i)
    {
        const float outL = l[static_cast<size_t>(i)], outR = r[static_cast<size_t>(i)];
        if (!std::isfinite(outL) || !std::isfinite(outR))
            fail("non-finite output", i, std::isfinite(outL) ? outR : outL);
        if (std::abs(outL) > inputLimit || std::abs(outR) > inputLimit)
            fail("output beyond the input clamp", i, std::max(std::abs(outL), std::abs(outR)));

        // The ramp value used for this sample is 1 (or 0) once its last step has been taken.
        const bool rampDone = model.sinceBypassChange + 1 >= model.rampSteps;
        if (rampDone && !model.bypassTarget && (std::abs(outL) > 1.0f || std::abs(outR) > 1.0f))
            fail("output beyond full scale while fully on", i, std::max(std::abs(outL), std::abs(outR)));
        if (rampDone && model.bypassTarget)
        {
            const long from = static_cast<long>(base) + i - latency;
            const float dryL = from >= 0 ? model.historyL[static_cast<size_t>(from)] : 0.0f;
            const float dryR = from >= 0 ? model.historyR[static_cast<size_t>(from)] : 0.0f;
            if (std::memcmp(&dryL, &outL, sizeof(float)) != 0 ||
                std::memcmp(&dryR, &outR, sizeof(float)) != 0)
                fail("fully bypassed output is not the delayed sanitised input", i, outL);
        }
        ++model.sinceBypassChange;
    }
    if (bypassedAtStart && n > 0 && !engine.getMeters().bypassed.load())
        fail("meters do not report a fully bypassed engine", 0, 0.0f);
}

// Returns the largest block the engine was prepared for.
int prepare(tonic::TonicEngine& engine, Model& model, Reader& in)
{
    const double rate = rates[in.byte() % rates.size()];
    const int maxBlock = 1 + in.u16() % 1024;
    engine.prepare(rate, maxBlock);
    model.prepare(rate);
    const int expected = static_cast<int>(std::lround(0.004 * rate));
    if (engine.getLatencySamples(tonic::Quality::standard) != expected)
        fail("latency is not 4 ms worth of samples", expected,
             static_cast<float>(engine.getLatencySamples(tonic::Quality::standard)));
    const int high = engine.getLatencySamples(tonic::Quality::high);
    if (high <= expected || high > expected + static_cast<int>(0.01 * rate) + 64)
        fail("High's latency is not the look-ahead plus the resampling filters", expected,
             static_cast<float>(high));
    return maxBlock;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    tonic::TonicEngine engine;
    Model model;
    engine.setMode(static_cast<int8_t>(in.byte()));
    int maxBlock = prepare(engine, model, in);
    std::vector<float> l, r;
    uint32_t noiseSeed = 1;
    int blocks = 0;
    while (!in.empty() && blocks < maxBlocksPerInput)
    {
        const uint8_t op = in.byte();
        switch (op % 8)
        {
        case 0:
            engine.setMode(static_cast<int8_t>(in.byte()));
            break;
        case 1:
        {
            // Any bit pattern at all, NaN and infinities included: the engine clamps amounts to
            // 0..1 and keeps the last valid one for a value that is not a number.
            engine.setAmount(in.rawFloat());
            break;
        }
        case 2:
            // The output range the parameter offers, or any bit pattern at all: the engine ignores
            // a value that is not a number and limits the gain.
            if ((op & 8) != 0)
                engine.setOutputGainDb(in.rawFloat());
            else
                engine.setOutputGainDb(-18.0f + 30.0f * static_cast<float>(in.byte()) / 255.0f);
            break;
        case 3:
        {
            const bool b = (in.byte() & 1) != 0;
            engine.setBypassed(b);
            model.setBypassed(b);
            break;
        }
        case 4:
            engine.reset();
            model.clearHistory();
            model.settle();
            break;
        case 5:
        {
            // Raw samples from the input: any bit pattern at all.
            const int n = in.byte() % 97;
            l.assign(static_cast<size_t>(n), 0.0f);
            r.assign(static_cast<size_t>(n), 0.0f);
            for (int i = 0; i < n; ++i)
            {
                l[static_cast<size_t>(i)] = in.rawFloat();
                r[static_cast<size_t>(i)] = (op & 8) != 0 ? l[static_cast<size_t>(i)] : in.rawFloat();
            }
            process(engine, model, l, r, n);
            ++blocks;
            break;
        }
        case 6:
        {
            // Loud noise at a level and length from the input, up to three prepared blocks' worth.
            const int n = in.u16() % (maxBlock * 3 + 2);
            const float level = std::ldexp(1.0f, static_cast<int>(in.byte() % 24) - 12);
            l.resize(static_cast<size_t>(n));
            r.resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
            {
                noiseSeed = noiseSeed * 1664525u + 1013904223u;
                l[static_cast<size_t>(i)] = level * (static_cast<float>(noiseSeed >> 8) / 8388608.0f - 1.0f);
                r[static_cast<size_t>(i)] =
                    (op & 8) != 0 ? -l[static_cast<size_t>(i)] : l[static_cast<size_t>(i)];
            }
            process(engine, model, l, r, n);
            ++blocks;
            break;
        }
        case 7:
            if ((op & 0x30) == 0x30)
            {
                engine.setQuality((op & 0x40) != 0 ? tonic::Quality::high : tonic::Quality::standard);
                maxBlock = prepare(engine, model, in);
            }
            break;
        }
        // Only the last latency samples of history are ever read back.
        if (model.historyL.size() > 1u << 16)
        {
            const long keep = engine.getLatencySamples() * 2 + 1;
            model.historyL.erase(model.historyL.begin(), model.historyL.end() - keep);
            model.historyR.erase(model.historyR.begin(), model.historyR.end() - keep);
        }
    }
    return 0;
}
