// tonic-modedata OUTDIR: writes, for each mode, the data that scripts/docs/plot-modes draws:
//   split-M.csv       impulse response of each band of the split (16 Hz high-pass included)
//   curves-M.csv      each stage's static gain against its detector level
//   saturation-M.csv  each band's saturation transfer (Amount 100: the band fully saturated)
//   response-M.csv    the engine's gain against frequency for steady sines at -30, -18, -6 dBFS
//   mode-M.txt        the mode's label and crossover frequencies
// M is the mode letter. Everything comes from the engine: its mode records, its tables and lookups,
// its filters as the chain configures them, and TonicEngine::process.

#include "ChainProbe.h"
#include "engine/ModeTable.h"
#include "engine/TonicEngine.h"
#include "engine/ZuzChain.h"
#include "engine/ZuzMode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr double rate = 48000.0;
constexpr int impulseLength = 32768;
const char* const bandNames[] = {"low", "mid", "high", "master"};

// The band split of one channel: what the chain does before the bands' dynamics.
void writeSplit(const tonic::zuz::Mode& mode, const std::filesystem::path& file)
{
    tonic::ZuzChain chain;
    chain.prepare(rate, 256);
    chain.setMode(mode);
    chain.reset();
    tonic::ZuzChain::Probe probe{chain};
    auto lowCut = probe.lowCut()[0];
    auto lowSplit = probe.lowCrossover()[0];
    auto highSplit = probe.highCrossover()[0];

    std::ofstream out(file);
    std::vector<std::string> columns;
    if (probe.splitsLow())
        columns.push_back("low");
    columns.push_back(probe.splitsHigh() ? "mid" : (probe.splitsLow() ? "mid+high" : "whole signal"));
    if (probe.splitsHigh())
        columns.push_back("high");
    for (size_t i = 0; i < columns.size(); ++i)
        out << (i ? "," : "") << columns[i];
    out << "\n";
    for (int n = 0; n < impulseLength; ++n)
    {
        float x = n == 0 ? 1.0f : 0.0f;
        for (auto& section : lowCut)
            x = section.highPass(x);
        float low = 0.0f, rest = x, mid = 0.0f, high = 0.0f;
        if (probe.splitsLow())
            lowSplit.split(x, low, rest);
        if (probe.splitsHigh())
            highSplit.split(rest, mid, high);
        else
            mid = rest;
        if (probe.splitsLow())
            out << low << ",";
        out << mid;
        if (probe.splitsHigh())
            out << "," << high;
        out << "\n";
    }
}

void writeCurves(const tonic::zuz::Mode& mode, const std::filesystem::path& file)
{
    std::ofstream out(file);
    out << "level_dbfs";
    for (int s = 0; s < 4; ++s)
        if (mode.stages[static_cast<size_t>(s)].isActive() &&
            mode.stages[static_cast<size_t>(s)].curve != nullptr)
            out << "," << bandNames[s] << (mode.stages[static_cast<size_t>(s)].isDynamic() ? "" : " (fixed)");
    out << "\n";
    for (int k = 0; k <= 860; ++k)
    {
        const double db = -80.0 + k * 0.1;
        const auto level = static_cast<float>(std::pow(10.0, db / 20.0));
        out << db;
        for (const auto& st : mode.stages)
            if (st.isActive() && st.curve != nullptr)
                out << "," << (st.isDynamic() ? tonic::zuz::curveGainDb(st.curve, level) : st.curve[0]);
        out << "\n";
    }
}

void writeSaturation(const tonic::zuz::Mode& mode, const std::filesystem::path& file)
{
    std::ofstream out(file);
    out << "input";
    for (int s = 0; s < 4; ++s)
        if (mode.stages[static_cast<size_t>(s)].isActive() &&
            mode.stages[static_cast<size_t>(s)].bandSat != nullptr)
            out << "," << bandNames[s];
    out << "\n";
    for (int k = -2000; k <= 2000; ++k)
    {
        const float v = static_cast<float>(k) / 1000.0f;
        out << v;
        for (const auto& st : mode.stages)
            if (st.isActive() && st.bandSat != nullptr)
                out << "," << tonic::zuz::bandSaturate(st.bandSat, st.satDrive, st.satOutput, v);
        out << "\n";
    }
}

double rms(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// Stepped sine sweep through the whole engine at Amount 100: each tone plays long enough for the
// detectors to settle, and the output's level over its last part is compared with the input's.
void writeResponse(int modeIndex, const std::filesystem::path& file)
{
    const double levels[] = {-30.0, -18.0, -6.0};
    constexpr int frequencies = 61;
    std::ofstream out(file);
    out << "frequency_hz,-30 dBFS,-18 dBFS,-6 dBFS\n";
    std::vector<std::vector<double>> gains(3, std::vector<double>(frequencies));
    const int toneLength = static_cast<int>(rate * 0.3), measured = static_cast<int>(rate * 0.1);
    for (int l = 0; l < 3; ++l)
    {
        tonic::TonicEngine engine;
        engine.setMode(modeIndex);
        engine.setAmount(1.0f);
        engine.prepare(rate, 512);
        std::vector<float> silence(static_cast<size_t>(rate), 0.0f), silenceR = silence;
        engine.process(silence.data(), silenceR.data(), static_cast<int>(silence.size())); // any fade ends
        const double amplitude = std::pow(10.0, levels[l] / 20.0);
        for (int f = 0; f < frequencies; ++f)
        {
            const double hz = 20.0 * std::pow(1000.0, f / double(frequencies - 1)); // 20 Hz .. 20 kHz
            std::vector<float> left(static_cast<size_t>(toneLength)), input(left.size());
            for (int i = 0; i < toneLength; ++i)
                input[static_cast<size_t>(i)] =
                    static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
            left = input;
            std::vector<float> right = left;
            engine.process(left.data(), right.data(), toneLength);
            // A whole number of periods, so that the level does not depend on where the window ends.
            const double period = rate / hz;
            const int window = static_cast<int>(std::lround(std::ceil(measured / period) * period));
            const size_t from = static_cast<size_t>(toneLength - std::min(window, toneLength / 2));
            gains[static_cast<size_t>(l)][static_cast<size_t>(f)] =
                20.0 * std::log10(rms(left, from) / rms(input, from));
        }
    }
    for (int f = 0; f < frequencies; ++f)
    {
        out << 20.0 * std::pow(1000.0, f / double(frequencies - 1));
        for (int l = 0; l < 3; ++l)
            out << "," << gains[static_cast<size_t>(l)][static_cast<size_t>(f)];
        out << "\n";
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: tonic-modedata OUTDIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const auto presets = tonic::zuz::makePresets();
    for (int m = 0; m < tonic::zuz::numModes; ++m)
    {
        const std::string letter(1, static_cast<char>('A' + m));
        const auto& mode = presets[static_cast<size_t>(m)];
        writeSplit(mode, dir / ("split-" + letter + ".csv"));
        writeCurves(mode, dir / ("curves-" + letter + ".csv"));
        writeSaturation(mode, dir / ("saturation-" + letter + ".csv"));
        writeResponse(m, dir / ("response-" + letter + ".csv"));
        // The title line, then the crossovers the chain uses.
        std::ofstream(dir / ("mode-" + letter + ".txt"))
            << tonic::modeTable[static_cast<size_t>(m)].label << "\n"
            << mode.lowCrossoverHz << "," << mode.highCrossoverHz << "\n";
    }
    if (!std::filesystem::exists(dir / "response-D.csv"))
    {
        std::fprintf(stderr, "tonic-modedata: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
