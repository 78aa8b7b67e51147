/*
 * Renders one input file to one output and, when asked, repeats the render until the output's
 * loudness matches the input's. renderPass opens the reader and checks the output target once,
 * caching the result in the caller's optional. It then opens a temporary output, records its path
 * in the slot, and streams through renderStream while meters measure input and output. renderFile
 * runs a pass, then moves Output toward a match and renders again, abandoning each unused
 * temporary. The last pass is committed and its warnings collected, and the slot path is cleared
 * whenever a temporary is abandoned or committed.
 */
#include "FileJob.h"

#include "AudioReader.h"

#include <cmath>
#include <optional>

namespace render
{

namespace
{

// ok is set only at the end of a successful pass; otherwise error holds the reason.
struct Pass
{
    bool ok = false;
    juce::String error;
    Result result;
    Loudness before, after;
    std::unique_ptr<WavOutput> output; // completed but not yet committed
    std::string shortfall;
    double sampleRate = 0.0;
    int channels = 0;
};

// Renders once with Output at outputDb (if set), into a temporary file beside the target.
Pass renderPass(const Settings& base, const juce::File& input, const juce::File& output,
                std::optional<OutputTarget>& checkedTarget, std::optional<float> outputDb,
                const std::optional<Loudness>& inputLoudness, TemporarySlot& slot,
                const std::function<void(double)>& progress)
{
    Pass pass;
    // A copy, so a per-pass Output level never changes the caller's settings.
    Settings settings = base;
    if (outputDb)
        settings.outputDb = outputDb;

    AudioReader reader;
    std::string readError;
    if (!reader.open(input.getFullPathName().toStdString(), readError))
    {
        pass.error = printable(juce::String::fromUTF8(readError.c_str()), 1000);
        return pass;
    }
    // The target is checked on the first pass that gets this far and reused after. Because it
    // comes after the input opens, an unreadable input reports that error first.
    if (!checkedTarget)
    {
        OutputTarget t;
        if (!checkOutputTarget(input, output, t, pass.error))
        {
            pass.error = printable(pass.error, 1000);
            return pass;
        }
        checkedTarget = t;
    }
    const OutputTarget& target = *checkedTarget;
    pass.output = std::make_unique<WavOutput>();
    if (!pass.output->open(target, reader.sampleRate(), reader.channels(), settings.bits, pass.error,
                           settings.batch.flac))
        return pass;
    // The temporary's path stays in the slot while it exists; it is cleared whenever the temporary
    // is abandoned or committed.
    std::snprintf(slot.path, sizeof slot.path, "%s", pass.output->temporaryPath());

    LoudnessMeter inMeter(reader.channels(), reader.sampleRate()),
        outMeter(reader.channels(), reader.sampleRate());
    const bool measure = settings.batch.report != ReportFormat::none || settings.batch.matchLoudness;

    Stream stream;
    stream.channels = reader.channels();
    stream.sampleRate = reader.sampleRate();
    stream.expectedLength = reader.expectedFrames();
    stream.read = [&](float* const* channels, int frames)
    {
        const int n = reader.read(channels, frames);
        // The input is metered only on the first pass; later passes get its loudness passed in.
        if (measure && !inputLoudness)
            inMeter.add(channels, n);
        return n;
    };
    // Stays empty until the first write, so only a failed write replaces renderStream's own error
    // message.
    std::optional<bool> wrote; // false once a write has failed
    stream.write = [&](const float* const* channels, int frames)
    {
        if (measure)
            outMeter.add(channels, frames);
        wrote = pass.output->write(channels, frames);
        return *wrote;
    };

    juce::String error;
    if (!renderStream(settings, stream, pass.result, error, progress))
    {
        if (wrote && !*wrote)
            error = "cannot write " + target.file.getFullPathName() + ": " + pass.output->writeError() +
                    "; nothing was changed";
        pass.output->abandon();
        slot.path[0] = '\0';
        pass.error = printable(error, 1000);
        return pass;
    }
    // The input's figures come from what the renderer read, non-finite samples included as the
    // file holds them; the renderer plays those as silence, and says so.
    pass.before = inputLoudness ? *inputLoudness : inMeter.result();
    pass.after = outMeter.result();
    pass.shortfall = reader.shortfallWarning();
    pass.sampleRate = reader.sampleRate();
    pass.channels = reader.channels();
    pass.ok = true;
    return pass;
}

// True when the output's integrated loudness is within matchToleranceLu of the input's.
bool matched(const Pass& p)
{
    return std::abs(p.after.integratedLufs - p.before.integratedLufs) <= matchToleranceLu;
}

} // namespace

FileOutcome renderFile(const Settings& settings, const juce::File& input, const juce::File& output,
                       TemporarySlot& slot, const std::function<void(double)>& progress)
{
    FileOutcome outcome;
    outcome.loudness.input = printable(input.getFullPathName(), 1000);
    outcome.loudness.output = printable(output.getFullPathName(), 1000);
    std::optional<OutputTarget> target;

    std::optional<float> outputDb = settings.outputDb;
    Pass pass = renderPass(settings, input, output, target, outputDb, std::nullopt, slot, progress);
    if (settings.batch.matchLoudness && pass.ok)
    {
        // Loudness against Output is monotonic but not a straight line (the limiter and the soft
        // clipper bend it), so each step divides by the slope seen so far.
        float o = outputDb.value_or(0.0f);
        // Holds the Output and loudness of the last attempt, from which the slope is taken.
        std::optional<std::pair<float, double>> previous;
        auto& note = outcome.loudness.note;
        for (int attempt = 0; pass.ok; ++attempt)
        {
            const double target_ = pass.before.integratedLufs, got = pass.after.integratedLufs;
            // A non-finite figure means that side was too quiet to measure; the note names which
            // side.
            if (!std::isfinite(target_) || !std::isfinite(got))
            {
                note = "cannot match loudness: the " +
                       juce::String(std::isfinite(target_) ? "output" : "input") +
                       " is too quiet to measure; Output left at " + juce::String(o, 2) + " dB";
                break;
            }
            if (matched(pass))
                break;
            // The first step assumes 1 LU per dB. Later, with Output 0 giving -20 and 2 giving
            // -18.5, slope is 0.75, so a target of -16 asks for 2 + 2.5/0.75, about 5.33.
            double slope = 1.0;
            if (previous && std::abs(o - previous->first) > 1e-4f)
                slope = juce::jlimit(0.05, 2.0, (got - previous->second) / double(o - previous->first));
            const float wanted = o + static_cast<float>((target_ - got) / slope);
            const float next = juce::jlimit(minOutputDb, maxOutputDb, wanted);
            // next equals o when the clamp holds Output at its range edge. Attempt 12 caps the
            // search at 13 renders.
            if (next == o || attempt == 12)
            {
                note = "cannot match loudness: " +
                       (next == o ? "it needs Output beyond its range (" + juce::String(minOutputDb, 0) +
                                        " to +" + juce::String(maxOutputDb, 0) + " dB)"
                                  : juce::String("no Output value found within 0.1 LU")) +
                       "; the output is " + juce::String(std::abs(got - target_), 2) + " LU " +
                       (got < target_ ? "quieter" : "louder") + " at Output " + juce::String(o, 2) + " dB";
                break;
            }
            previous = {o, got};
            o = next;
            // Copied before pass is replaced by the next render.
            const Loudness before = pass.before; // the input is the same: measured once
            pass.output->abandon();
            slot.path[0] = '\0';
            pass = renderPass(settings, input, output, target, o, before, slot, progress);
        }
        // matchedOutputDb is set only when a match was reached without a note. A failed pass ends
        // the loop and is reported below.
        if (pass.ok && note.isEmpty())
            outcome.loudness.matchedOutputDb = o;
    }

    // A failed pass, whether first or during matching, reports only its error, with no loudness
    // figures.
    if (!pass.ok)
    {
        outcome.error = pass.error;
        return outcome;
    }
    if (!pass.shortfall.empty())
        outcome.warnings.add(printable(juce::String::fromUTF8(pass.shortfall.c_str()), 1000));
    if (pass.result.nonFiniteSamples > 0)
        outcome.warnings.add(juce::String(pass.result.nonFiniteSamples) +
                             " input samples were not finite numbers (NaN or infinity) and "
                             "were rendered as silence");
    juce::String error;
    // Warnings are collected before the commit. The slot is cleared whether or not the commit
    // succeeds.
    const bool committed = pass.output->commit(error);
    slot.path[0] = '\0';
    if (!committed)
    {
        outcome.error = printable(error, 1000);
        return outcome;
    }
    outcome.loudness.before = pass.before;
    outcome.loudness.after = pass.after;
    outcome.result = std::move(pass.result);
    outcome.sampleRate = pass.sampleRate;
    outcome.channels = pass.channels;
    outcome.ok = true;
    return outcome;
}

} // namespace render
