// tonic-render's parsing and rendering, driven directly: option and event parsing tables, the
// alignment, the timing of automation events and the equality with the engine itself.

#include "Renderer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/TonicEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace render;

namespace
{

// Test signal whose noise in [-1, 1) is shaped by 0.6·sin(i·0.0003), so it starts at exactly 0 on
// every channel and swells to full level near sample 5236 (π/2 / 0.0003). A fixed seed makes two
// calls with equal arguments give equal buffers, which the equality tests depend on.
Audio noise(int channels, int length, double rate, unsigned seed)
{
    Audio a;
    a.sampleRate = rate;
    a.samples.setSize(channels, length);
    // One generator feeds all channels in turn, so channel 1 continues the sequence after channel
    // 0 and the two channels differ.
    juce::Random random(static_cast<juce::int64>(seed));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            a.samples.setSample(
                ch, i, 0.6f * std::sin(static_cast<float>(i) * 0.0003f) * (random.nextFloat() * 2.0f - 1.0f));
    return a;
}

// Builds Settings as the command line would, appending two placeholder file names because
// parseArguments demands an input and an output. On a parse error the failure is recorded and
// default Settings are returned, so the test continues and reports the error message.
Settings settingsFor(const juce::String& commandLine, const juce::String& events = {})
{
    // The leading space left by an empty commandLine yields an empty token; removeEmptyStrings
    // drops it so "" parses like no options at all.
    auto args = juce::StringArray::fromTokens(commandLine + " in.wav out.wav", false);
    args.removeEmptyStrings();
    auto parsed = parseArguments(args);
    EXPECT_TRUE(parsed.value.has_value()) << parsed.error;
    auto s = parsed.value.value_or(Settings{});
    // Events replace whatever the settings held only when text is given; an empty string leaves
    // the parsed events untouched.
    if (events.isNotEmpty())
    {
        auto e = parseEvents(events);
        EXPECT_TRUE(e.value.has_value()) << e.error;
        s.events = e.value.value_or(std::vector<Event>{});
    }
    return s;
}

// Renders and records a failure with the renderer's error text, returning the Result as
// renderAudio left it either way.
Result renderOrFail(const Settings& s, const Audio& in)
{
    Result r;
    juce::String error;
    EXPECT_TRUE(renderAudio(s, in, r, error)) << error;
    return r;
}

// The first `length` samples of every channel are equal.
bool sameUpTo(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int length)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() < length || b.getNumSamples() < length)
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < length; ++i)
            if (a.getSample(ch, i) != b.getSample(ch, i))
                return false;
    return true;
}

// Whole-buffer equality: the lengths must match as well as every sample.
bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    return a.getNumSamples() == b.getNumSamples() && sameUpTo(a, b, a.getNumSamples());
}

} // namespace

// Each row pairs a parser with a text and the value it should give, or none when it must be
// refused. The rows fix the accepted forms: mode letters A to D in any case, with surrounding
// spaces, or whole numbers 0 to 3; amount 0 to 100 with no unit, exponent or NaN; output -18 to 12
// with an optional plus sign; bypass on/off words or 0/1.
TEST(RenderParsing, ParameterValues)
{
    struct Case
    {
        std::optional<float> (*parse)(const juce::String&);
        const char* text;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {parseMode, "A", 0.0f},       {parseMode, "b", 1.0f},        {parseMode, " C ", 2.0f},
        {parseMode, "D", 3.0f},       {parseMode, "0", 0.0f},        {parseMode, "3", 3.0f},
        {parseMode, "E", {}},         {parseMode, "4", {}},          {parseMode, "-1", {}},
        {parseMode, "AB", {}},        {parseMode, "", {}},           {parseMode, "2.5", {}},
        {parseAmount, "0", 0.0f},     {parseAmount, "100", 100.0f},  {parseAmount, "60.5", 60.5f},
        {parseAmount, "100.1", {}},   {parseAmount, "-1", {}},       {parseAmount, "abc", {}},
        {parseAmount, "", {}},        {parseAmount, "50%", {}},      {parseAmount, "nan", {}},
        {parseAmount, "1e3", {}},     {parseAmount, "5 0", {}},      {parseOutputDb, "-18", -18.0f},
        {parseOutputDb, "12", 12.0f}, {parseOutputDb, "+3.5", 3.5f}, {parseOutputDb, "-18.1", {}},
        {parseOutputDb, "12.01", {}}, {parseOutputDb, "3dB", {}},    {parseOutputDb, "inf", {}},
        {parseBypass, "on", 1.0f},    {parseBypass, "OFF", 0.0f},    {parseBypass, "1", 1.0f},
        {parseBypass, "false", 0.0f}, {parseBypass, "maybe", {}},    {parseBypass, "2", {}},
    };
    // Comparing optionals checks presence as well as value, so a refused text fails against an
    // expected number and vice versa; the quotes make whitespace cases visible in the message.
    for (const auto& c : cases)
        EXPECT_EQ(c.parse(c.text), c.expected) << "'" << c.text << "'";
}

// Without options: block 512, 32 bits, aligned (not raw), not quiet, and every parameter left
// empty. Options take their value either as the next argument or after '=', and may come in any
// order before the files.
TEST(RenderParsing, CommandLineDefaultsAndOptions)
{
    auto defaults = parseArguments({"in.wav", "out.wav"});
    ASSERT_TRUE(defaults.value) << defaults.error;
    EXPECT_EQ(defaults.value->blockSize, 512);
    EXPECT_EQ(defaults.value->bits, 32);
    EXPECT_FALSE(defaults.value->raw);
    EXPECT_FALSE(defaults.value->quiet);
    EXPECT_FALSE(defaults.value->mode || defaults.value->amount || defaults.value->outputDb ||
                 defaults.value->bypass);
    EXPECT_EQ(defaults.value->input.getFileName(), "in.wav");
    EXPECT_EQ(defaults.value->output.getFileName(), "out.wav");

    auto full = parseArguments({"--mode", "D", "--amount=12.5", "--output", "-6", "--bypass", "on", "--block",
                                "64", "--bits", "24", "--raw", "--quiet", "a.aiff", "b.wav"});
    ASSERT_TRUE(full.value) << full.error;
    EXPECT_EQ(full.value->mode, 3.0f);
    EXPECT_EQ(full.value->amount, 12.5f);
    EXPECT_EQ(full.value->outputDb, -6.0f);
    EXPECT_EQ(full.value->bypass, 1.0f);
    EXPECT_EQ(full.value->blockSize, 64);
    EXPECT_EQ(full.value->bits, 24);
    EXPECT_TRUE(full.value->raw && full.value->quiet);
    // The tail is on unless --no-tail is given, even with all other options set.
    EXPECT_TRUE(full.value->tail);
    auto noTail = parseArguments({"--no-tail", "a.wav", "b.wav"});
    ASSERT_TRUE(noTail.value) << noTail.error;
    EXPECT_FALSE(noTail.value->tail);
    EXPECT_FALSE(full.value->splitAtEvents);
    EXPECT_FALSE(defaults.value->splitAtEvents);
    auto split = parseArguments({"--split-at-events", "a.wav", "b.wav"});
    ASSERT_TRUE(split.value) << split.error;
    EXPECT_TRUE(split.value->splitAtEvents);
    // Flags such as --split-at-events refuse an '=value' form rather than ignoring it.
    EXPECT_FALSE(parseArguments({"--split-at-events=1", "a.wav", "b.wav"}).value);
}

// More than two files with an output folder switch to batch mode, and options may sit between the
// input files; all three files are collected in order.
TEST(RenderParsing, BatchOptions)
{
    auto batch = parseArguments({"a.wav", "--jobs", "3", "b.flac", "-o", "out", "--suffix", " (tonic)",
                                 "--report=json", "--match-loudness", "c.aiff"});
    ASSERT_TRUE(batch.value) << batch.error;
    const auto& b = batch.value->batch;
    ASSERT_EQ(b.inputs.size(), 3);
    EXPECT_EQ(b.inputs[1].getFileName(), "b.flac");
    EXPECT_EQ(b.outDir.getFileName(), "out");
    EXPECT_EQ(b.suffix, " (tonic)");
    EXPECT_EQ(b.jobs, 3);
    EXPECT_EQ(b.report, ReportFormat::json);
    EXPECT_TRUE(b.matchLoudness);

    // Choosing FLAC lowers the default depth to 24, yet an explicit --bits wins even when it comes
    // before --format.
    auto flac = parseArguments({"--format", "flac", "in.wav", "out.flac"});
    ASSERT_TRUE(flac.value) << flac.error;
    EXPECT_TRUE(flac.value->batch.flac);
    EXPECT_EQ(flac.value->bits, 24) << "FLAC is 24-bit unless asked otherwise";
    auto flac16 = parseArguments({"--bits=16", "--format=flac", "in.wav", "out.flac"});
    ASSERT_TRUE(flac16.value) << flac16.error;
    EXPECT_EQ(flac16.value->bits, 16);

    // --report alone means the text report and does not swallow the next argument, so out.wav
    // stays the output; jobs 0 stands for one job per core.
    auto single = parseArguments({"--report", "in.wav", "out.wav"});
    ASSERT_TRUE(single.value) << single.error;
    EXPECT_EQ(single.value->batch.report, ReportFormat::text);
    EXPECT_EQ(single.value->batch.outDir, juce::File());
    EXPECT_EQ(single.value->batch.jobs, 0) << "one job per core unless asked";
    EXPECT_EQ(single.value->output.getFileName(), "out.wav") << "--report takes no separate value";
}

// Each bad command line must be refused with a message containing the expected part.
TEST(RenderParsing, CommandLineErrors)
{
    struct Case
    {
        juce::StringArray args;
        const char* messagePart;
    };
    const Case cases[] = {
        {{"in.wav"}, "expected an input and an output"},
        {{"a.wav", "b.wav", "c.wav"}, "expected an input and an output"},
        {{"--loud", "a.wav", "b.wav"}, "unknown option '--loud'"},
        {{"a.wav", "b.wav", "--mode"}, "--mode needs a value"},
        {{"--block", "0", "a.wav", "b.wav"}, "bad --block"},
        {{"--block", "65537", "a.wav", "b.wav"}, "bad --block"},
        {{"--block", "12x", "a.wav", "b.wav"}, "bad --block"},
        {{"--bits", "8", "a.wav", "b.wav"}, "bad --bits"},
        {{"--raw=yes", "a.wav", "b.wav"}, "--raw takes no value"},
        {{"--amount", "101", "a.wav", "b.wav"}, "bad --amount"},
        {{"--events=", "a.wav", "b.wav"}, "--events needs a file name"},
        {{"--no-tail=1", "a.wav", "b.wav"}, "--no-tail takes no value"},
        {{"-o"}, "-o needs a folder"},
        {{"a.wav", "--out-dir="}, "--out-dir needs a folder"},
        {{"-o", "out"}, "expected input files"},
        {{"a.wav", "-o", "out", "--jobs", "0"}, "bad --jobs"},
        {{"a.wav", "-o", "out", "--jobs", "65"}, "bad --jobs"},
        {{"a.wav", "-o", "out", "--jobs", "two"}, "bad --jobs"},
        {{"a.wav", "b.wav", "--jobs", "2"}, "need an output folder"},
        {{"a.wav", "b.wav", "--suffix", "x"}, "need an output folder"},
        {{"a.wav", "-o", "out", "--suffix", "a/b"}, "bad --suffix"},
        {{"a.wav", "-o", "out", "--suffix", "\x1b[2J"}, "bad --suffix"},
        {{"--report=xml", "a.wav", "b.wav"}, "bad --report"},
        {{"--match-loudness=1", "a.wav", "b.wav"}, "--match-loudness takes no value"},
        {{"--format", "mp3", "a.wav", "b.wav"}, "bad --format"},
        {{"a.wav", "b.wav", "--format"}, "bad --format"},
        {{"--format=flac", "--bits", "32", "a.wav", "b.wav"}, "FLAC holds 16 or 24 bits"},
    };
    for (const auto& c : cases)
    {
        auto parsed = parseArguments(c.args);
        EXPECT_FALSE(parsed.value) << c.args.joinIntoString(" ");
        EXPECT_TRUE(parsed.error.contains(c.messagePart)) << parsed.error;
        // Messages must stay on one line, so each error is printed as a single line.
        EXPECT_FALSE(parsed.error.containsChar('\n')) << parsed.error;
    }
}

// Comments after '#', blank lines, tabs between fields and a reset with or without a value must
// all parse; events sharing a sample keep their written order.
TEST(RenderParsing, EventsDocument)
{
    const auto parsed = parseEvents("# automation\n"
                                    "\n"
                                    "0 mode C   # start in C\n"
                                    "0\tamount\t25\n"
                                    "4800 output -6.5\n"
                                    "4800 bypass on\n"
                                    "9600 reset\n"
                                    "12000 reset 1\n");
    ASSERT_TRUE(parsed.value) << parsed.error;
    const auto& e = *parsed.value;
    ASSERT_EQ(e.size(), 6u);
    const EventKind kinds[] = {EventKind::mode,   EventKind::amount, EventKind::output,
                               EventKind::bypass, EventKind::reset,  EventKind::reset};
    const juce::int64 samples[] = {0, 0, 4800, 4800, 9600, 12000};
    // Only the first four events carry a value worth checking: mode C becomes 2, bypass on becomes
    // 1; the resets' values are not compared.
    const float values[] = {2.0f, 25.0f, -6.5f, 1.0f};
    for (size_t i = 0; i < e.size(); ++i)
    {
        EXPECT_EQ(e[i].kind, kinds[i]) << i;
        EXPECT_EQ(e[i].sample, samples[i]) << i;
        if (i < 4)
            EXPECT_EQ(e[i].value, values[i]) << i;
    }
}

TEST(RenderParsing, EventErrorsNameTheLine)
{
    struct Case
    {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"0 mode A\n100 volume 3\n", "line 2:"},
        {"0 mode A\n\n# c\n-5 mode B\n", "line 4:"},
        {"1.5 mode A\n", "line 1:"},
        {"x mode A\n", "line 1:"},
        {"500 mode A\n100 mode B\n", "line 2:"},
        {"0 amount\n", "line 1:"},
        {"0 amount 5 6\n", "line 1:"},
        {"0 mode E\n", "line 1:"},
        {"0 output 13\n", "line 1:"},
        {"0 bypass 2\n", "line 1:"},
        {"mode A\n", "line 1:"},
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseEvents(c.text);
        EXPECT_FALSE(parsed.value) << c.text;
        EXPECT_TRUE(parsed.error.startsWith(c.line)) << parsed.error;
    }
}

// The raw, tail-less render must equal the engine run directly with the same mode (C is index 2),
// amount and block size. 24000 samples in blocks of 256 end with a short block of 192, which the
// loop passes as the remaining count.
TEST(RenderAudio, RendersWhatTheEngineProduces)
{
    const auto in = noise(2, 24000, 48000.0, 7u);
    auto r = renderOrFail(settingsFor("--raw --no-tail --mode C --amount 80 --block 256"), in);

    tonic::TonicEngine engine;
    engine.setMode(2);
    engine.setAmount(0.01f * 80.0f); // the processor's percent-to-fraction step, in single precision
    engine.prepare(48000.0, 256);
    auto expected = in.samples;
    for (int start = 0; start < expected.getNumSamples(); start += 256)
        engine.process(expected.getWritePointer(0, start), expected.getWritePointer(1, start),
                       std::min(256, expected.getNumSamples() - start));
    EXPECT_TRUE(sameSamples(r.output, expected));
    // Reported latency at 48 kHz with these settings; the aligned test checks 176 at 44.1 kHz.
    EXPECT_EQ(r.latencySamples, 192);
    EXPECT_FLOAT_EQ(r.peakIn, in.samples.getMagnitude(0, in.samples.getNumSamples()));
    EXPECT_FLOAT_EQ(r.peakOut, expected.getMagnitude(0, expected.getNumSamples()));
}

// For mono and stereo, the aligned output keeps the input's length and its sample i equals raw
// sample i + latency. With 20000 samples and a latency of 176, indices 0 to 19823 are compared;
// beyond that the raw output has no counterpart.
TEST(RenderAudio, AlignedOutputIsTheRawOutputMovedByTheLatency)
{
    for (int channels : {1, 2})
    {
        const auto in = noise(channels, 20000, 44100.0, 9u);
        const auto raw = renderOrFail(settingsFor("--raw --mode B"), in);
        const auto aligned = renderOrFail(settingsFor("--mode B --no-tail"), in);
        ASSERT_EQ(aligned.output.getNumSamples(), in.samples.getNumSamples());
        ASSERT_EQ(aligned.output.getNumChannels(), channels);
        const int latency = aligned.latencySamples;
        ASSERT_EQ(latency, 176);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i + latency < in.samples.getNumSamples(); ++i)
                ASSERT_EQ(aligned.output.getSample(ch, i), raw.output.getSample(ch, i + latency))
                    << ch << "/" << i;
    }
}

// With blocks of 512 starting at 0, 512, 1024, 1536, an event at 1000 takes effect at 1024, so
// every sample from 513 to 1024 gives the same output. An event at 512 acts one block earlier and
// one at 1536 one block later, so those outputs differ.
TEST(RenderAudio, EventsTakeEffectAtTheFirstBlockStartingAtOrAfterTheirSample)
{
    const auto in = noise(2, 16000, 48000.0, 11u);
    const auto base = settingsFor("--raw --block 512");
    // Each call copies the base settings and replaces only the events; the events are assumed to
    // parse.
    auto at = [&](const char* events)
    {
        auto s = base;
        s.events = *parseEvents(events).value;
        return renderOrFail(s, in).output;
    };
    const auto mid = at("1000 mode D\n1000 amount 100\n");
    EXPECT_TRUE(sameSamples(mid, at("1024 mode D\n1024 amount 100\n")));
    EXPECT_TRUE(sameSamples(mid, at("513 mode D\n513 amount 100\n")));
    EXPECT_FALSE(sameSamples(mid, at("512 mode D\n512 amount 100\n")));
    EXPECT_FALSE(sameSamples(mid, at("1536 mode D\n1536 amount 100\n")));
    // Before the change, nothing differs from a run without events.
    const auto none = renderOrFail(base, in).output;
    // Mode D at full amount must change the sound, or the inequality checks above would not hold.
    EXPECT_TRUE(sameUpTo(mid, none, 1024));
    EXPECT_FALSE(sameSamples(mid, none));
}

// Cut at its events, a run applies each change at its own sample rather than at the next block
// start; an event on a block start, or none at all, cuts nothing.
TEST(RenderAudio, SplitAtEventsAppliesEachChangeAtItsOwnSample)
{
    // An event at 1000 cuts the block 512–1024 into 512–1000 and 1000–1024, so the split run
    // matches the uncut one for the first 1000 samples and then differs, while the uncut run waits
    // until 1024.
    const auto in = noise(2, 16000, 48000.0, 11u);
    auto render = [&](const char* options, const char* events)
    {
        auto s = settingsFor(options);
        s.events = *parseEvents(events).value;
        return renderOrFail(s, in).output;
    };
    const char* split = "--raw --block 512 --split-at-events";
    const char* uncut = "--raw --block 512";
    const auto early = render(split, "1000 mode D\n1000 amount 100\n");
    const auto late = render(uncut, "1000 mode D\n1000 amount 100\n");
    EXPECT_TRUE(sameUpTo(early, late, 1000));
    EXPECT_FALSE(sameSamples(early, late));
    // 1024 already starts a block, so splitting cuts nothing and both runs agree; with no events
    // both agree too.
    EXPECT_TRUE(sameSamples(render(split, "1024 mode D\n1024 amount 100\n"),
                            render(uncut, "1024 mode D\n1024 amount 100\n")));
    EXPECT_TRUE(sameSamples(render(split, ""), render(uncut, "")));
}

// Blocks of 400 start at 0, 400, …, 2000, 2400, so mode C lands exactly at 2000 and the reset
// exactly at 2400. The outputs agree up to 2400 and differ afterwards, so the reset clears state
// that the run without it carries on.
TEST(RenderAudio, ResetEventResetsTheProcessor)
{
    const auto in = noise(2, 16000, 48000.0, 13u);
    auto s = settingsFor("--raw --block 400", "0 mode A\n2000 mode C\n2400 reset\n");
    const auto withReset = renderOrFail(s, in).output;
    s.events = *parseEvents("0 mode A\n2000 mode C\n").value;
    const auto withoutReset = renderOrFail(s, in).output;
    EXPECT_TRUE(sameUpTo(withReset, withoutReset, 2400));
    EXPECT_FALSE(sameSamples(withReset, withoutReset));
}

// Three channels are refused and the error names channels.
TEST(RenderAudio, RefusesMoreThanTwoChannels)
{
    const auto in = noise(3, 1000, 48000.0, 1u);
    Result r;
    juce::String error;
    EXPECT_FALSE(renderAudio(settingsFor(""), in, r, error));
    EXPECT_TRUE(error.contains("channel")) << error;
}

// The tail is a quarter second, 12000 samples at 48 kHz, so both aligned and raw renders yield
// 24000 samples and the --no-tail render stops at 12000 with identical samples before that.
TEST(RenderAudio, TheTailFollowsTheInputAndNoTailCutsItAtTheInputsLength)
{
    // A loud burst at the very end: what the plug-in still plays after the input is the tail.
    for (const char* alignment : {"", "--raw"})
    {
        SCOPED_TRACE(alignment);
        const int length = 12000;
        const double rate = 48000.0;
        auto in = noise(2, length, rate, 5u);
        // The first 10000 samples are scaled to a tenth, leaving a loud final 2000, so sound past
        // the end comes from that burst.
        in.samples.applyGain(0, 0, length - 2000, 0.1f);
        const auto tailed = renderOrFail(settingsFor(juce::String("--mode C --amount 100 ") + alignment), in);
        const auto cut =
            renderOrFail(settingsFor(juce::String("--mode C --amount 100 --no-tail ") + alignment), in);
        const int tail = static_cast<int>(rate / 4);
        EXPECT_EQ(tailed.tailLength, tail);
        EXPECT_EQ(tailed.inputLength, length);
        ASSERT_EQ(tailed.output.getNumSamples(), length + tail);
        ASSERT_EQ(cut.output.getNumSamples(), length);
        EXPECT_EQ(cut.tailLength, 0);
        EXPECT_TRUE(sameUpTo(tailed.output, cut.output, length));
        // Audible after the end: the latency's worth of delayed input at least.
        EXPECT_GT(tailed.output.getMagnitude(length, 2000), 0.01f);
    }
}

// Infinities and a NaN go at 1000 (channel 0), 1700 (channel 1) and 2400 (channel 0). The render
// counts all three, measures its input peak as if they were zero, and gives exactly what the
// zeroed input gives.
TEST(RenderAudio, NonFiniteInputBecomesSilenceAndIsCounted)
{
    auto in = noise(2, 6000, 44100.0, 3u);
    auto clean = in;
    const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 3; ++i)
    {
        in.samples.setSample(i % 2, 1000 + 700 * i, bad[i]);
        clean.samples.setSample(i % 2, 1000 + 700 * i, 0.0f);
    }
    const auto r = renderOrFail(settingsFor("--mode A"), in);
    EXPECT_EQ(r.nonFiniteSamples, 3);
    EXPECT_TRUE(std::isfinite(r.peakIn));
    EXPECT_FLOAT_EQ(r.peakIn, clean.samples.getMagnitude(0, 6000));
    EXPECT_TRUE(sameSamples(r.output, renderOrFail(settingsFor("--mode A"), clean).output));
}

// Events at 9000 and 20000 fall inside blocks of 700, so the reference applies them at the next
// block starts: 9100 (13 × 700) and 20300 (29 × 700), the earlier starts 8400 and 19600 lying
// before them. The renderer's streamed output must match that single pass exactly, including the
// full output length.
TEST(RenderAudio, StreamingGivesWhatOnePassOverTheWholeFileGives)
{
    // The reference: the whole input, the latency and the tail in one buffer, processed block by
    // block in place by the plug-in, and the latency dropped from the start.
    const int length = 30011, block = 700; // neither a multiple of the block nor of any I/O chunk
    const double rate = 48000.0;
    const auto in = noise(2, length, rate, 17u);
    const auto s = settingsFor("--block 700", "0 mode B\n9000 amount 100\n20000 mode D\n20000 output -4\n");
    // The processor is created and prepared directly, and its latency is read only after
    // prepareToPlay, the same rate and block size the renderer uses.
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setRateAndBufferSizeDetails(rate, block);
    processor->prepareToPlay(rate, block);
    const int latency = processor->getLatencySamples(), tail = static_cast<int>(rate / 4);
    // Room for the input, the tail and the latency, cleared so that what follows the input is
    // processed as silence.
    juce::AudioBuffer<float> work(2, length + tail + latency);
    work.clear();
    for (int ch = 0; ch < 2; ++ch)
        work.copyFrom(ch, 0, in.samples, ch, 0, length);
    // Sets a parameter by ID through its normalised range, as a host would; an ID that matches no
    // parameter changes nothing.
    auto set = [&](const char* id, float plain)
    {
        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
                ranged && ranged->getParameterID() == id)
                ranged->setValueNotifyingHost(ranged->convertTo0to1(plain));
    };
    juce::MidiBuffer midi;
    // The last block is shorter: the buffer holds 30011 + 12000 + latency samples, which is not a
    // multiple of 700.
    for (int start = 0; start < work.getNumSamples(); start += block)
    {
        if (start == 0)
            set("mode", 1.0f);
        if (start == 9100)
            set("amount", 100.0f);
        if (start == 20300)
        {
            set("mode", 3.0f);
            set("output", -4.0f);
        }
        const int n = juce::jmin(block, work.getNumSamples() - start);
        float* pointers[2] = {work.getWritePointer(0, start), work.getWritePointer(1, start)};
        // The view points into work itself, so processBlock writes its output in place, just as
        // the renderer's reference pass assumes.
        juce::AudioBuffer<float> view(pointers, 2, n);
        processor->processBlock(view, midi);
    }
    juce::AudioBuffer<float> expected(2, length + tail);
    // Dropping the first latency samples aligns the output with the input and keeps length + tail
    // samples.
    for (int ch = 0; ch < 2; ++ch)
        expected.copyFrom(ch, 0, work, ch, latency, length + tail);

    const auto streamed = renderOrFail(s, in);
    EXPECT_TRUE(sameSamples(streamed.output, expected));
    EXPECT_EQ(streamed.outputLength, length + tail);
}
