// tonic-render's loudness report checked against a second meter (ffmpeg's ebur128 filter) and
// against the textbook figure of a sine, and --match-loudness checked on files of several kinds.
//
// Tolerances against ffmpeg, which prints one decimal: integrated loudness and sample peak 0.1
// (0.05 of rounding plus 0.05); loudness range 0.3 LU on files of 20 s or more (ffmpeg's range on
// shorter files differs by design); true peak 0.2 dB at 48 kHz and above, 0.6 dB at 44.1 kHz, where
// ffmpeg resamples to 192 kHz and libebur128 oversamples four times with a shorter filter that reads
// full-band noise about half a decibel lower.

#include "RenderToolRun.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace render_test;

namespace
{

struct Figures
{
    double integrated = NAN, range = NAN, samplePeak = NAN, truePeak = NAN;
};

// ffmpeg's summary of the file: "I: ... LUFS", "LRA: ... LU", then the sample and true "Peak:" lines.
Figures ffmpegFigures(const fs::path& file, const fs::path& scratch)
{
    const auto run = runTool("ffmpeg",
                             {"-nostats", "-hide_banner", "-i", file.string(), "-af",
                              "ebur128=peak=sample+true", "-f", "null", "-"},
                             scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    Figures f;
    const auto summary = run.err.substr(std::min(run.err.size(), run.err.rfind("Summary:")));
    auto number = [&](const std::string& pattern, int nth = 0) -> double
    {
        const std::regex re(pattern + R"(\s+(-?[0-9.]+|-inf))");
        auto it = std::sregex_iterator(summary.begin(), summary.end(), re);
        for (int i = 0; i < nth && it != std::sregex_iterator(); ++i)
            ++it;
        if (it == std::sregex_iterator())
            return NAN;
        const auto text = (*it)[1].str();
        return text == "-inf" ? -INFINITY : std::stod(text);
    };
    f.integrated = number("I:");
    f.range = number("LRA:");
    f.samplePeak = number("Peak:", 0);
    f.truePeak = number("Peak:", 1);
    return f;
}

Figures reportFigures(const juce::var& side)
{
    auto get = [&](const char* name)
    {
        const auto v = side[name];
        return v.isVoid() ? -INFINITY : static_cast<double>(v);
    };
    return {get("integrated_lufs"), get("loudness_range_lu"), get("sample_peak_dbfs"), get("true_peak_dbtp")};
}

void expectAgree(const Figures& ours, const Figures& theirs, bool checkRange, double truePeakTolerance)
{
    EXPECT_NEAR(ours.integrated, theirs.integrated, 0.1);
    EXPECT_NEAR(ours.samplePeak, theirs.samplePeak, 0.1);
    EXPECT_NEAR(ours.truePeak, theirs.truePeak, truePeakTolerance);
    if (checkRange)
        EXPECT_NEAR(ours.range, theirs.range, 0.3);
}

// Interleaved samples from f(frame, channel).
bool writeFile(const fs::path& p, int rate, int channels, int frames, int format,
               const std::function<float(int, int)>& f)
{
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            data[static_cast<size_t>(i * channels + ch)] = f(i, ch);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(p.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    sf_writef_float(file, data.data(), frames);
    sf_close(file);
    return true;
}

float noise(unsigned& state)
{
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
}

class RenderLoudness : public ScratchRenderTest
{
protected:
    RenderLoudness() : ScratchRenderTest("tonic-render-loudness") {}

    // The JSON report of a batch, one object per file in command-line order.
    juce::var reportOf(std::vector<std::string> args, ToolRun* runOut = nullptr)
    {
        args.insert(args.begin(), "--report=json");
        const auto run = runTool(renderBinary(), args, dir);
        if (runOut != nullptr)
            *runOut = run;
        EXPECT_EQ(run.status, 0) << run.err;
        juce::var parsed;
        EXPECT_TRUE(juce::JSON::parse(juce::String::fromUTF8(run.out.c_str()), parsed).wasOk()) << run.out;
        EXPECT_TRUE(parsed.isArray()) << run.out;
        return parsed;
    }
};

// Loudness steps of 6 dB every 4 s over noise with a tone: a loudness range to measure.
float steps(int i, int ch, int rate, unsigned& state)
{
    const int step = (i / (4 * rate)) % 4;
    const float level = 0.05f * std::pow(2.0f, static_cast<float>(step));
    return level * (0.6f * noise(state) + 0.4f * std::sin(0.03f * static_cast<float>(i) * (ch + 1)));
}

} // namespace

TEST_F(RenderLoudness, ReportAgreesWithFfmpegBeforeAndAfter)
{
    unsigned state = 1;
    ASSERT_TRUE(writeFile(dir / "steps.wav", 44100, 2, 24 * 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                          [&](int i, int ch) { return steps(i, ch, 44100, state); }));
    ASSERT_TRUE(writeFile(dir / "mono sine.wav", 48000, 1, 5 * 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                          [](int i, int)
                          { return 0.1f * std::sin(2.0f * 3.14159265f * 997.0f * i / 48000.0f); }));
    ASSERT_TRUE(writeFile(dir / "bursts.flac", 96000, 2, 22 * 96000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                          [&](int i, int)
                          { return (i / 48000) % 3 == 0 ? 0.7f * noise(state) : 0.02f * noise(state); }));
    const std::vector<std::string> names = {"steps.wav", "mono sine.wav", "bursts.flac"};
    std::vector<std::string> args = {"--mode", "B", "--amount", "100", "-o", (dir / "out").string()};
    for (const auto& n : names)
        args.push_back((dir / n).string());
    const auto report = reportOf(args);
    ASSERT_EQ(report.size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto& name = names[static_cast<size_t>(i)];
        SCOPED_TRACE(name);
        const auto& entry = report[i];
        EXPECT_EQ(entry["input"].toString().toStdString(), (dir / name).string());
        const auto before = reportFigures(entry["before"]), after = reportFigures(entry["after"]);
        const bool longEnough = name != "mono sine.wav";
        const double truePeakTolerance = name == "steps.wav" ? 0.6 : 0.2; // 44.1 kHz
        expectAgree(before, ffmpegFigures(dir / name, dir), longEnough, truePeakTolerance);
        expectAgree(after, ffmpegFigures(entry["output"].toString().toStdString(), dir), longEnough,
                    truePeakTolerance);
        EXPECT_NEAR(static_cast<double>(entry["change"]["integrated_lu"]),
                    after.integrated - before.integrated, 0.002);
        EXPECT_NEAR(static_cast<double>(entry["change"]["true_peak_db"]), after.truePeak - before.truePeak,
                    0.002);
    }
    // The textbook figure: a 997 Hz sine of amplitude 0.1 in one channel reads 20 log10(0.1) - 3.01.
    EXPECT_NEAR(static_cast<double>(report[1]["before"]["integrated_lufs"]), -23.01, 0.05);
    EXPECT_NEAR(static_cast<double>(report[1]["before"]["sample_peak_dbfs"]), -20.0, 0.01);
    // The steps span 18 dB; the range (10th to 95th percentile of short-term loudness) sees most of it.
    EXPECT_GT(static_cast<double>(report[0]["before"]["loudness_range_lu"]), 10.0);
}

TEST_F(RenderLoudness, TextReportNamesEveryFigureAndSilenceIsNotANumber)
{
    ASSERT_TRUE(writeFile(dir / "silence.wav", 16000, 2, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                          [](int, int) { return 0.0f; }));
    const auto run =
        runTool(renderBinary(), {"--report", (dir / "silence.wav").string(), (dir / "o.wav").string()}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* row :
         {"integrated (LUFS)", "loudness range (LU)", "sample peak (dBFS)", "true peak (dBTP)"})
        EXPECT_NE(run.out.find(row), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("-inf"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;

    const auto json = reportOf({(dir / "silence.wav").string(), (dir / "o.wav").string()});
    EXPECT_TRUE(json[0]["before"]["integrated_lufs"].isVoid()) << "silence is null, not a number";
    EXPECT_TRUE(json[0]["change"]["integrated_lu"].isVoid());
}

TEST_F(RenderLoudness, MatchLoudnessLandsWithinATenthOfAnLUOrSaysWhyNot)
{
    struct Case
    {
        const char* name;
        const char* mode;
        const char* amount;
        float level; // of the steps signal
        bool matchable;
        const char* note;
    };
    const Case cases[] = {
        {"mode A at the default amount", "A", "60", 1.0f, true, ""},
        {"mode B, full amount", "B", "100", 1.0f, true, ""},
        {"mode C, full amount, quiet", "C", "100", 0.1f, true, ""},
        {"mode D, hot", "D", "100", 4.0f, true, ""},
        {"far beyond full scale: the clipper caps it", "C", "100", 200.0f, false, "beyond its range"},
        {"silence", "A", "60", 0.0f, false, "too quiet to measure"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned state = 3;
        const auto in = dir / "in.wav", out = dir / "out.wav";
        ASSERT_TRUE(writeFile(in, 44100, 2, 8 * 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                              [&](int i, int ch) { return c.level * steps(i, ch, 44100, state); }));
        ToolRun run;
        const auto report = reportOf(
            {"--match-loudness", "--mode", c.mode, "--amount", c.amount, in.string(), out.string()}, &run);
        const auto& entry = report[0];
        if (c.matchable)
        {
            EXPECT_LE(std::abs(static_cast<double>(entry["change"]["integrated_lu"])), 0.1);
            const double chosen = entry["matched_output_db"];
            EXPECT_GE(chosen, -18.0);
            EXPECT_LE(chosen, 12.0);
            EXPECT_EQ(run.err, "");
            // The second meter agrees (each of its figures is rounded to 0.05).
            EXPECT_NEAR(ffmpegFigures(in, dir).integrated, ffmpegFigures(out, dir).integrated, 0.2);
        }
        else
        {
            EXPECT_TRUE(entry["matched_output_db"].isVoid());
            EXPECT_NE(entry["note"].toString().indexOf(c.note), -1) << entry["note"].toString();
            EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_regular_file(out)) << "the file is still rendered";
        }
        fs::remove(out);
    }
}
