/*
 * Measures loudness with libebur128 and turns before-and-after figures into a report.
 * LoudnessMeter owns a libebur128 state only when it accepts the channel count and rate. add
 * interleaves planar blocks into a reused buffer and feeds them in, and result reads integrated
 * loudness, range and the largest peaks across channels. formatReportText and formatReportJson
 * turn a LoudnessReport into a padded table or one JSON object. Both follow the rule that a
 * non-finite figure prints as "-inf" or null, and its change as "-" or null.
 */
#include "Loudness.h"

#include <ebur128.h>

#include <cmath>

namespace render
{

// Keeps the libebur128 type out of the header; destroying State releases the meter, so a
// LoudnessMeter frees it with its unique_ptr.
struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    ~State()
    {
        if (meter != nullptr)
            ebur128_destroy(&meter);
    }
};

LoudnessMeter::LoudnessMeter(int channels, double sampleRate) : channelCount(channels)
{
    ebur128_state* meter = nullptr;
    // Only mono and stereo at 1 Hz to 2822400 Hz get a meter. Anything else leaves state null, so
    // valid() is false, add does nothing and result returns Loudness's defaults (-infinity, range
    // 0).
    if (channels >= 1 && channels <= 2 && sampleRate >= 1.0 && sampleRate <= 2822400.0)
        meter = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK |
                                 EBUR128_MODE_TRUE_PEAK);
    if (meter != nullptr)
    {
        state = std::make_unique<State>();
        state->meter = meter;
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const float* const* channels, int frames)
{
    if (state == nullptr || frames <= 0)
        return;
    // libebur128 takes interleaved frames, and the member vector is reused between calls instead
    // of being built per block.
    interleaved.resize(static_cast<size_t>(frames * channelCount));
    // For stereo, frame 3 puts the left sample at index 6 and the right at index 7.
    for (int ch = 0; ch < channelCount; ++ch)
        for (int i = 0; i < frames; ++i)
            interleaved[static_cast<size_t>(i * channelCount + ch)] = channels[ch][i];
    ebur128_add_frames_float(state->meter, interleaved.data(), static_cast<size_t>(frames));
}

Loudness LoudnessMeter::result() const
{
    Loudness l;
    if (state == nullptr)
        return l;
    double v = 0.0;
    // A failed or non-finite answer leaves the default, so silence stays -infinity rather than an
    // error.
    if (ebur128_loudness_global(state->meter, &v) == EBUR128_SUCCESS && std::isfinite(v))
        l.integratedLufs = v;
    if (ebur128_loudness_range(state->meter, &v) == EBUR128_SUCCESS && std::isfinite(v))
        l.rangeLu = v;
    double samplePeak = 0.0, truePeak = 0.0;
    // Peaks come back linear; the largest of any channel is kept, e.g. left 0.5 and right 0.25
    // give 0.5, about -6.02 dB after toDb.
    for (unsigned ch = 0; ch < static_cast<unsigned>(channelCount); ++ch)
    {
        if (ebur128_sample_peak(state->meter, ch, &v) == EBUR128_SUCCESS)
            samplePeak = std::max(samplePeak, v);
        if (ebur128_true_peak(state->meter, ch, &v) == EBUR128_SUCCESS)
            truePeak = std::max(truePeak, v);
    }
    // A zero peak (silence) becomes -infinity instead of taking log10 of 0.
    auto toDb = [](double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -INFINITY; };
    l.samplePeakDb = toDb(samplePeak);
    l.truePeakDb = toDb(truePeak);
    return l;
}

namespace
{

juce::String figure(double v)
{
    // Two decimals for the table; -infinity shows as "-inf".
    return std::isfinite(v) ? juce::String(v, 2) : juce::String("-inf");
}

juce::String change(double before, double after)
{
    if (!std::isfinite(before) || !std::isfinite(after))
        return "-";
    const double d = after - before;
    // E.g. before -23.00 and after -20.50 give "+2.50"; a negative difference carries its own
    // minus sign.
    return (d >= 0.0 ? "+" : "") + juce::String(d, 2);
}

juce::String jsonNumber(double v)
{
    // JSON has no infinity, so silence becomes null; numbers get three decimals.
    return std::isfinite(v) ? juce::String(v, 3) : juce::String("null");
}

juce::String jsonChange(double before, double after)
{
    return std::isfinite(before) && std::isfinite(after) ? juce::String(after - before, 3)
                                                         : juce::String("null");
}

juce::String jsonString(const juce::String& s)
{
    // juce::JSON quotes and escapes the text, so a path with quotes or backslashes stays valid
    // JSON.
    return juce::JSON::toString(juce::var(s));
}

} // namespace

juce::String formatReportText(const LoudnessReport& r)
{
    const auto& b = r.before;
    const auto& a = r.after;
    juce::String t;
    t << r.input << " -> " << r.output << "\n";
    t << "                          before     after    change (LU or dB)\n";
    auto row = [&t](const char* name, double before, double after)
    {
        t << "  " << juce::String(name).paddedRight(' ', 21) << figure(before).paddedLeft(' ', 9)
          << figure(after).paddedLeft(' ', 10) << change(before, after).paddedLeft(' ', 10) << "\n";
    };
    row("integrated (LUFS)", b.integratedLufs, a.integratedLufs);
    row("loudness range (LU)", b.rangeLu, a.rangeLu);
    row("sample peak (dBFS)", b.samplePeakDb, a.samplePeakDb);
    row("true peak (dBTP)", b.truePeakDb, a.truePeakDb);
    if (r.matchedOutputDb)
        t << "  matched loudness with Output " << juce::String(*r.matchedOutputDb, 2) << " dB\n";
    if (r.note.isNotEmpty())
        t << "  " << r.note << "\n";
    return t;
}

juce::String formatReportJson(const LoudnessReport& r)
{
    auto side = [](const Loudness& l)
    {
        return "{\"integrated_lufs\": " + jsonNumber(l.integratedLufs) +
               ", \"loudness_range_lu\": " + jsonNumber(l.rangeLu) +
               ", \"sample_peak_dbfs\": " + jsonNumber(l.samplePeakDb) +
               ", \"true_peak_dbtp\": " + jsonNumber(l.truePeakDb) + "}";
    };
    const auto& b = r.before;
    const auto& a = r.after;
    juce::String j;
    j << "{\"input\": " << jsonString(r.input) << ", \"output\": " << jsonString(r.output)
      << ", \"before\": " << side(b) << ", \"after\": " << side(a)
      << ", \"change\": {\"integrated_lu\": " << jsonChange(b.integratedLufs, a.integratedLufs)
      << ", \"loudness_range_lu\": " << jsonChange(b.rangeLu, a.rangeLu)
      << ", \"sample_peak_db\": " << jsonChange(b.samplePeakDb, a.samplePeakDb)
      << ", \"true_peak_db\": " << jsonChange(b.truePeakDb, a.truePeakDb) << "}";
    // Null when no Output was chosen, otherwise three decimals like the other numbers.
    j << ", \"matched_output_db\": "
      << (r.matchedOutputDb ? juce::String(*r.matchedOutputDb, 3) : juce::String("null"));
    j << ", \"note\": " << (r.note.isNotEmpty() ? jsonString(r.note) : juce::String("null")) << "}";
    return j;
}

} // namespace render
