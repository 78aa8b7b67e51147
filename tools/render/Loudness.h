#pragma once

// Loudness as broadcasters measure it (ITU-R BS.1770 / EBU R 128, through libebur128): integrated
// loudness, loudness range, sample peak and true peak of everything fed in.

#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace render
{

// Figures in LUFS, LU, dBFS and dBTP; -infinity for silence (no gated block, no sample above 0).
struct Loudness
{
    double integratedLufs = -INFINITY;
    double rangeLu = 0.0;
    double samplePeakDb = -INFINITY;
    double truePeakDb = -INFINITY;
};

class LoudnessMeter
{
public:
    LoudnessMeter(int channels, double sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    bool valid() const { return state != nullptr; }
    void add(const float* const* channels, int frames);
    Loudness result() const;

private:
    struct State;
    std::unique_ptr<State> state;
    int channelCount = 0;
    std::vector<float> interleaved;
};

// One file's figures before and after, as the report shows them.
struct LoudnessReport
{
    juce::String input, output;
    Loudness before, after;
    std::optional<float> matchedOutputDb; // set when --match-loudness chose Output
    juce::String note;                    // why loudness could not be matched, or empty
};

juce::String formatReportText(const LoudnessReport& report);
// One JSON object; infinities (silence) are written as null.
juce::String formatReportJson(const LoudnessReport& report);

} // namespace render
