/*
 * Parses and checks tonic-render's command line and automation events into Settings and Event
 * lists, returning either a value or a one-line message. parseArguments walks the arguments once.
 * It offers each to parseBatchOption first, then to the flags and valued options, and treats
 * anything else that does not start with '-' as a file. After the loop it settles FLAC's bit depth
 * and chooses between a batch (with -o) and a single input and output pair. Parameter values go
 * through the same parseMode, parseAmount, parseOutputDb and parseBypass whether they come from
 * options or from event lines, and printable wraps user text in every message.
 */
#include "RenderSettings.h"

#include <cmath>

namespace render
{

namespace
{

// The whole text must be a finite number.
std::optional<double> parseNumber(const juce::String& text)
{
    // The character filter keeps words such as inf or nan away from readDoubleValue.
    const auto t = text.trim();
    if (t.isEmpty() || !t.containsOnly("0123456789+-.eE"))
        return std::nullopt;
    auto p = t.getCharPointer();
    const double v = juce::CharacterFunctions::readDoubleValue(p);
    // readDoubleValue advances p past what it read, so anything left means the text was not one
    // number: "12-3" stops at '-' and is refused. A result that is not finite is refused too.
    if (!p.isEmpty() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<float> inRange(const juce::String& text, double low, double high)
{
    const auto v = parseNumber(text);
    // Both bounds are inclusive: for Output, "-18" and "12" pass, "12.01" does not.
    if (!v || *v < low || *v > high)
        return std::nullopt;
    return static_cast<float>(*v);
}

std::optional<juce::int64> parseCount(const juce::String& text)
{
    const auto t = text.trim();
    // At most 18 digits keeps the value below 10^18, inside juce::int64, so getLargeIntValue
    // cannot overflow. Signs and decimals are refused, so "+5" and "5.0" fail.
    if (t.isEmpty() || !t.containsOnly("0123456789") || t.length() > 18)
        return std::nullopt;
    return t.getLargeIntValue();
}

} // namespace

std::optional<float> parseMode(const juce::String& text)
{
    // Letters and digits map to the same index: "c" and "2" both give 2.0.
    const auto t = text.trim().toUpperCase();
    if (t.length() == 1 && t[0] >= 'A' && t[0] <= 'D')
        return static_cast<float>(t[0] - 'A');
    if (t.length() == 1 && t[0] >= '0' && t[0] <= '3')
        return static_cast<float>(t[0] - '0');
    return std::nullopt;
}

std::optional<float> parseAmount(const juce::String& text)
{
    return inRange(text, 0.0, 100.0);
}

std::optional<float> parseOutputDb(const juce::String& text)
{
    return inRange(text, -18.0, 12.0);
}

std::optional<float> parseBypass(const juce::String& text)
{
    // Compared after trimming and lowering case; anything else, e.g. "yes", is refused.
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "1" || t == "true")
        return 1.0f;
    if (t == "off" || t == "0" || t == "false")
        return 0.0f;
    return std::nullopt;
}

juce::String usage()
{
    return "usage: tonic-render [options] IN OUT\n"
           "       tonic-render [options] IN... -o OUTDIR\n"
           "  --mode A|B|C|D     mode (or 0-3), default A\n"
           "  --amount PERCENT   0..100, default 60\n"
           "  --output DB        -18..12, default 0\n"
           "  --bypass on|off    default off\n"
           "  --block N          host block size, default 512\n"
           "  --events FILE      automation: lines of 'SAMPLE PARAM VALUE' (mode, amount, output,\n"
           "                     bypass, reset), in time order, '#' starts a comment.\n"
           "                     An event takes effect at a block boundary: at the start of the\n"
           "                     first block that starts at or after its sample (see --block)\n"
           "  --split-at-events  cut blocks at every event: each applies at its own sample\n"
           "  --bits 16|24|32    output sample format, default 32 (float); FLAC: 16 or 24\n"
           "  --format wav|flac  output file format, default wav (flac: 24 bits by default)\n"
           "  --quality standard|high  processing quality, default standard; high runs the\n"
           "                     nonlinear stages 8x oversampled and adds latency\n"
           "  --no-tail          stop at the input's length instead of adding the plug-in's tail\n"
           "  --raw              write what the plug-in produced, without removing its latency\n"
           "  --quiet            print nothing but errors, warnings and a report asked for\n"
           "  -o, --out-dir DIR  render every IN into DIR (made if missing), keeping its name\n"
           "  --suffix TEXT      with -o: add TEXT to each output's name, before .wav or .flac\n"
           "  --jobs N           with -o: files rendered at once, 1..64, default one per core\n"
           "  --report[=json]    loudness before and after: integrated (LUFS), range (LU),\n"
           "                     sample peak (dBFS) and true peak (dBTP); json: one object per\n"
           "                     file on stdout\n"
           "  --match-loudness   set Output so that the integrated loudness stays the same\n"
           "                     (within 0.1 LU), rendering again as needed; prints the Output\n"
           "                     chosen, and says so when Output's range cannot reach it\n"
           "Reads WAV, W64, RF64, AIFF, FLAC, Ogg (Vorbis, Opus) and MP3, mono or stereo; writes\n"
           "WAV (or FLAC) at the input's rate and channel count: the input's length plus the tail (0.25 s),\n"
           "aligned with the input unless --raw. OUT must not be IN; an existing OUT is replaced\n"
           "only when it is a regular file you may write, keeps its mode, and is replaced whole or\n"
           "not at all. Non-finite input samples (NaN, infinity) are rendered as silence.\n"
           "In a batch no output may replace an input; a file that fails does not stop the\n"
           "others, and the exit status is 1 if any failed, after a summary naming each.\n";
}

std::optional<juce::String> parseBatchOption(const juce::StringArray& args, int& i, BatchOptions& batch)
{
    juce::String arg = args[i];
    std::optional<juce::String> inlineValue;
    // "--name=value" is split at the first '=', so the value may itself contain '='. value()
    // prefers that inline part, otherwise it consumes the next argument by advancing i, which is
    // how the caller skips it.
    if (arg.startsWith("--") && arg.containsChar('='))
    {
        inlineValue = arg.fromFirstOccurrenceOf("=", false, false);
        arg = arg.upToFirstOccurrenceOf("=", false, false);
    }
    auto value = [&]() -> std::optional<juce::String>
    {
        if (inlineValue)
            return inlineValue;
        if (i + 1 >= args.size())
            return std::nullopt;
        return args[++i];
    };

    if (arg == "--report")
    {
        // Only an inline value is read; the next argument is never taken, so a bare --report means
        // text.
        const auto v = inlineValue.value_or("text");
        if (v != "text" && v != "json")
            return "bad --report value '" + printable(v) + "': use --report or --report=json";
        batch.report = v == "json" ? ReportFormat::json : ReportFormat::text;
        return juce::String();
    }
    if (arg == "--match-loudness")
    {
        if (inlineValue)
            return arg + " takes no value";
        batch.matchLoudness = true;
        return juce::String();
    }
    if (arg == "-o" || arg == "--out-dir")
    {
        const auto v = value();
        // An empty folder name is refused; the folder is resolved against the current directory at
        // parse time.
        if (!v || v->isEmpty())
            return arg + " needs a folder";
        batch.outDir = juce::File::getCurrentWorkingDirectory().getChildFile(*v);
        return juce::String();
    }
    if (arg == "--suffix")
    {
        const auto v = value();
        if (!v)
            return juce::String("--suffix needs a value");
        // The suffix is part of a file name: it may not lead anywhere else.
        if (v->containsAnyOf("/\\") || printable(*v) != *v || v->length() > 200)
            return "bad --suffix value '" + printable(*v) + "': use text without '/' or control characters";
        batch.suffix = *v;
        return juce::String();
    }
    if (arg == "--format")
    {
        const auto v = value();
        // When the option ends the command line, printable(v.value_or("")) quotes an empty value
        // in the message.
        if (!v || (*v != "wav" && *v != "flac"))
            return "bad --format value '" + printable(v.value_or("")) + "': use wav or flac";
        batch.flac = *v == "flac";
        return juce::String();
    }
    if (arg == "--jobs")
    {
        const auto v = value();
        if (!v)
            return juce::String("--jobs needs a value");
        const auto n = parseCount(*v);
        // E.g. "0" or "65" are refused and "8" gives 8 jobs; the 0 in BatchOptions stays reachable
        // only by leaving the option out.
        if (!n || *n < 1 || *n > maxJobs)
            return "bad --jobs value '" + printable(*v) + "': use a number from 1 to " +
                   juce::String(maxJobs);
        batch.jobs = static_cast<int>(*n);
        return juce::String();
    }
    // No value tells the caller args[i] is not a batch option, and i has not moved.
    return std::nullopt;
}

std::optional<bool> parseHighQuality(const juce::String& text)
{
    // Any case is accepted, but unlike the other parsers the text is not trimmed.
    if (text.equalsIgnoreCase("high"))
        return true;
    if (text.equalsIgnoreCase("standard"))
        return false;
    return std::nullopt;
}

Parsed<Settings> parseArguments(const juce::StringArray& args)
{
    Settings s;
    juce::StringArray files;
    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];
        juce::String value;
        // True for any "--name=value" form; the flags below use it to refuse e.g. "--raw=1".
        const bool takesValue = arg.startsWith("--") && arg.containsChar('=');
        if (takesValue)
        {
            value = arg.fromFirstOccurrenceOf("=", false, false);
            arg = arg.upToFirstOccurrenceOf("=", false, false);
        }
        auto next = [&]() -> std::optional<juce::String>
        {
            if (takesValue)
                return value;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        auto bad = [&](const juce::String& what) { return Parsed<Settings>{std::nullopt, what}; };

        // parseBatchOption reads the raw args[i] and splits '=' itself. When it answers, an empty
        // string means handled, i may have moved past its value, and the loop goes on.
        if (auto batchError = parseBatchOption(args, i, s.batch))
        {
            if (batchError->isNotEmpty())
                return bad(*batchError);
            continue;
        }

        if (arg == "--raw" || arg == "--quiet" || arg == "--no-tail" || arg == "--split-at-events")
        {
            if (takesValue)
                return bad(arg + " takes no value");
            // --no-tail clears tail; for the other three, the nested conditional picks which bool
            // is set.
            if (arg == "--no-tail")
                s.tail = false;
            else
                (arg == "--raw" ? s.raw : arg == "--quiet" ? s.quiet : s.splitAtEvents) = true;
            continue;
        }
        if (arg == "--mode" || arg == "--amount" || arg == "--output" || arg == "--bypass" ||
            arg == "--block" || arg == "--bits" || arg == "--events" || arg == "--quality")
        {
            // next() returns the inline value or consumes the following argument, so "--amount 50"
            // and "--amount=50" act alike; a valued option last on the line "needs a value".
            const auto v = next();
            if (!v)
                return bad(arg + " needs a value");
            // Each check runs only for its own option. The assignment inside the condition stores
            // the parse, so a bad value leaves the optional empty and returns at once.
            if (arg == "--mode" && !(s.mode = parseMode(*v)))
                return bad("bad --mode value '" + printable(*v) + "': use A, B, C, D or 0-3");
            if (arg == "--amount" && !(s.amount = parseAmount(*v)))
                return bad("bad --amount value '" + printable(*v) + "': use a percentage from 0 to 100");
            if (arg == "--output" && !(s.outputDb = parseOutputDb(*v)))
                return bad("bad --output value '" + printable(*v) + "': use decibels from -18 to 12");
            if (arg == "--bypass" && !(s.bypass = parseBypass(*v)))
                return bad("bad --bypass value '" + printable(*v) + "': use on or off");
            if (arg == "--block")
            {
                const auto n = parseCount(*v);
                if (!n || *n < 1 || *n > 65536)
                    return bad("bad --block value '" + printable(*v) + "': use a block size from 1 to 65536");
                s.blockSize = static_cast<int>(*n);
            }
            if (arg == "--bits")
            {
                const auto n = parseCount(*v);
                if (!n || (*n != 16 && *n != 24 && *n != 32))
                    return bad("bad --bits value '" + printable(*v) + "': use 16, 24 or 32");
                s.bits = static_cast<int>(*n);
            }
            if (arg == "--quality")
            {
                const auto high = parseHighQuality(*v);
                if (!high)
                    return bad("bad --quality value '" + printable(*v) + "': use standard or high");
                s.highQuality = *high;
            }
            if (arg == "--events")
            {
                if (v->isEmpty())
                    return bad("--events needs a file name");
                // Resolved against the current directory; only the path is kept here and the file
                // is not opened.
                s.eventsFile = juce::File::getCurrentWorkingDirectory().getChildFile(*v);
            }
            continue;
        }
        // A lone "-" has length 1 and falls through to the file list.
        if (arg.startsWith("-") && arg.length() > 1)
            return bad("unknown option '" + printable(arg) + "' (try --help)");
        // File arguments may come before, between or after options; their order is kept.
        files.add(arg);
    }
    // s.bits alone cannot tell the default 32 from an explicit --bits 32, so the raw arguments are
    // scanned. Any --bits found here must have said 32, since 16 or 24 would have changed s.bits.
    if (s.batch.flac && s.bits == 32)
    {
        // 24 bits unless 32 was asked for, which FLAC cannot hold.
        for (const auto& a : args)
            if (a == "--bits" || a.startsWith("--bits="))
                return {std::nullopt, "FLAC holds 16 or 24 bits: use --bits 16 or --bits 24"};
        s.bits = 24;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // An output folder makes this a batch: every file argument becomes an input resolved against
    // the current directory, and s.input and s.output stay unset.
    if (s.batch.outDir != juce::File())
    {
        if (files.isEmpty())
            return {std::nullopt, "expected input files before or after -o (try --help)"};
        for (const auto& f : files)
            s.batch.inputs.add(cwd.getChildFile(f));
        return {s, {}};
    }
    // Without -o these options are refused rather than silently ignored.
    if (s.batch.jobs != 0 || s.batch.suffix.isNotEmpty())
        return {std::nullopt, "--jobs and --suffix need an output folder (-o)"};
    // Exactly two file arguments; e.g. three files without -o are refused.
    if (files.size() != 2)
        return {std::nullopt, "expected an input and an output file (try --help)"};
    s.input = cwd.getChildFile(files[0]);
    s.output = cwd.getChildFile(files[1]);
    return {s, {}};
}

Parsed<std::vector<Event>> parseEvents(const juce::String& text)
{
    std::vector<Event> events;
    const auto lines = juce::StringArray::fromLines(text);
    for (int i = 0; i < lines.size(); ++i)
    {
        // Line numbers count from 1, as an editor shows them.
        const auto where = "line " + juce::String(i + 1) + ": ";
        // Everything from the first '#' is dropped before splitting, so "480 amount 50 # louder"
        // gives three fields and a comment-only line is skipped.
        const auto content = lines[i].upToFirstOccurrenceOf("#", false, false).trim();
        if (content.isEmpty())
            continue;
        juce::StringArray fields;
        fields.addTokens(content, " \t", "");
        // Runs of spaces or tabs leave empty tokens, which are removed so they do not count as
        // fields.
        fields.removeEmptyStrings();
        auto bad = [&](const juce::String& what) {
            return Parsed<std::vector<Event>>{std::nullopt, where + what + ": '" + printable(content) + "'"};
        };

        if (fields.size() < 2 || fields.size() > 3)
            return bad("expected SAMPLE PARAM VALUE");
        const auto sample = parseCount(fields[0]);
        if (!sample)
            return bad("bad sample position");
        // Equal positions are allowed, so several events may share a sample; only a step back is
        // refused, reset events included.
        if (!events.empty() && *sample < events.back().sample)
            return bad("event before the previous one");

        Event e;
        e.sample = *sample;
        const auto param = fields[1].toLowerCase();
        // With two fields, fields[2] is out of range and juce::StringArray answers with an empty
        // string; only reset gets past the next check with two fields, and it ignores the value.
        const auto value = fields[2];
        std::optional<float> v;
        if (param == "reset")
        {
            // Reset keeps value 0 and accepts but ignores a third field.
            e.kind = EventKind::reset;
            events.push_back(e);
            continue;
        }
        if (fields.size() != 3)
            return bad("missing value");
        if (param == "mode")
        {
            e.kind = EventKind::mode;
            v = parseMode(value);
        }
        else if (param == "amount")
        {
            e.kind = EventKind::amount;
            v = parseAmount(value);
        }
        else if (param == "output")
        {
            e.kind = EventKind::output;
            v = parseOutputDb(value);
        }
        else if (param == "bypass")
        {
            e.kind = EventKind::bypass;
            v = parseBypass(value);
        }
        else
            return bad("unknown parameter '" + printable(fields[1]) +
                       "' (mode, amount, output, bypass or reset)");
        if (!v)
            return bad("bad value for " + param);
        // The plain value is stored, e.g. mode "b" as 1.0 or output "-6" as -6.0 dB.
        e.value = *v;
        events.push_back(e);
    }
    return {events, {}};
}

Parsed<std::vector<Event>> readEventsFile(const juce::File& file)
{
    // The path is cut to 400 characters for messages.
    const auto name = printable(file.getFullPathName(), 400);
    if (file.isDirectory())
        return {std::nullopt, "the events file is a directory: " + name};
    if (!file.existsAsFile())
        return {std::nullopt, "no such events file: " + name};
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return {std::nullopt,
                "cannot read the events file " + name + ": " + in.getStatus().getErrorMessage()};
    // Read at most one byte more than allowed: a device or a huge file is refused, not swallowed.
    juce::MemoryBlock bytes;
    // A file of exactly maxEventsFileBytes is accepted; one byte longer fills maxEventsFileBytes +
    // 1 and is refused below.
    in.readIntoMemoryBlock(bytes, maxEventsFileBytes + 1);
    if (static_cast<juce::int64>(bytes.getSize()) > maxEventsFileBytes)
        return {std::nullopt, "the events file is larger than " +
                                  juce::String(maxEventsFileBytes / (1024 * 1024)) + " MB: " + name};
    auto parsed = parseEvents(bytes.toString());
    if (!parsed.value)
        parsed.error = file.getFileName() + " " + parsed.error;
    return parsed;
}

juce::String printable(const juce::String& text, int maxLength)
{
    juce::String out;
    int length = 0;
    // length counts characters, not bytes. With the default 80, text of exactly 80 characters
    // comes back whole, and 81 gives the first 80 plus "...".
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++length)
    {
        const auto c = p.getAndAdvance();
        if (length == maxLength)
            return out + "...";
        // C0 and C1 controls, DEL, and the invalid code points that broken UTF-8 decodes to.
        const bool control =
            c < 0x20 || (c >= 0x7f && c < 0xa0) || c > 0x10ffff || (c >= 0xd800 && c < 0xe000);
        // Each replaced character keeps its place, so the result has as many characters as the
        // text it came from.
        out += control ? juce::juce_wchar('?') : c;
    }
    return out;
}

} // namespace render
