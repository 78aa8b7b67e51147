#include "RenderSettings.h"

#include <cmath>

namespace render
{

namespace
{

// The whole text must be a finite number.
std::optional<double> parseNumber(const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || !t.containsOnly("0123456789+-.eE"))
        return std::nullopt;
    auto p = t.getCharPointer();
    const double v = juce::CharacterFunctions::readDoubleValue(p);
    if (!p.isEmpty() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<float> inRange(const juce::String& text, double low, double high)
{
    const auto v = parseNumber(text);
    if (!v || *v < low || *v > high)
        return std::nullopt;
    return static_cast<float>(*v);
}

std::optional<juce::int64> parseCount(const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || !t.containsOnly("0123456789") || t.length() > 18)
        return std::nullopt;
    return t.getLargeIntValue();
}

} // namespace

std::optional<float> parseMode(const juce::String& text)
{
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
           "  --mode A|B|C|D     mode (or 0-3), default A\n"
           "  --amount PERCENT   0..100, default 60\n"
           "  --output DB        -18..12, default 0\n"
           "  --bypass on|off    default off\n"
           "  --block N          host block size, default 512\n"
           "  --events FILE      automation: lines of 'SAMPLE PARAM VALUE' (mode, amount, output,\n"
           "                     bypass, reset), in time order, '#' starts a comment; each\n"
           "                     applies from the first block starting at or after its sample\n"
           "  --split-at-events  cut blocks at every event: each applies at its own sample\n"
           "  --bits 16|24|32    output sample format, default 32 (float)\n"
           "  --raw              write what the plug-in produced, without removing its latency\n"
           "  --quiet            print nothing but errors\n"
           "Reads WAV and AIFF (and FLAC when built with libsndfile), mono or stereo; writes WAV\n"
           "at the input's rate and channel count, aligned with the input unless --raw.\n";
}

Parsed<Settings> parseArguments(const juce::StringArray& args)
{
    Settings s;
    juce::StringArray files;
    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];
        juce::String value;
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

        if (arg == "--raw" || arg == "--quiet" || arg == "--split-at-events")
        {
            if (takesValue)
                return bad(arg + " takes no value");
            (arg == "--raw" ? s.raw : arg == "--quiet" ? s.quiet : s.splitAtEvents) = true;
            continue;
        }
        if (arg == "--mode" || arg == "--amount" || arg == "--output" || arg == "--bypass" ||
            arg == "--block" || arg == "--bits" || arg == "--events")
        {
            const auto v = next();
            if (!v)
                return bad(arg + " needs a value");
            if (arg == "--mode" && !(s.mode = parseMode(*v)))
                return bad("bad --mode value '" + *v + "': use A, B, C, D or 0-3");
            if (arg == "--amount" && !(s.amount = parseAmount(*v)))
                return bad("bad --amount value '" + *v + "': use a percentage from 0 to 100");
            if (arg == "--output" && !(s.outputDb = parseOutputDb(*v)))
                return bad("bad --output value '" + *v + "': use decibels from -18 to 12");
            if (arg == "--bypass" && !(s.bypass = parseBypass(*v)))
                return bad("bad --bypass value '" + *v + "': use on or off");
            if (arg == "--block")
            {
                const auto n = parseCount(*v);
                if (!n || *n < 1 || *n > 65536)
                    return bad("bad --block value '" + *v + "': use a block size from 1 to 65536");
                s.blockSize = static_cast<int>(*n);
            }
            if (arg == "--bits")
            {
                const auto n = parseCount(*v);
                if (!n || (*n != 16 && *n != 24 && *n != 32))
                    return bad("bad --bits value '" + *v + "': use 16, 24 or 32");
                s.bits = static_cast<int>(*n);
            }
            if (arg == "--events")
            {
                if (v->isEmpty())
                    return bad("--events needs a file name");
                s.eventsFile = juce::File::getCurrentWorkingDirectory().getChildFile(*v);
            }
            continue;
        }
        if (arg.startsWith("-") && arg.length() > 1)
            return bad("unknown option '" + arg + "' (try --help)");
        files.add(arg);
    }
    if (files.size() != 2)
        return {std::nullopt, "expected an input and an output file (try --help)"};
    s.input = juce::File::getCurrentWorkingDirectory().getChildFile(files[0]);
    s.output = juce::File::getCurrentWorkingDirectory().getChildFile(files[1]);
    return {s, {}};
}

Parsed<std::vector<Event>> parseEvents(const juce::String& text)
{
    std::vector<Event> events;
    const auto lines = juce::StringArray::fromLines(text);
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto where = "line " + juce::String(i + 1) + ": ";
        const auto content = lines[i].upToFirstOccurrenceOf("#", false, false).trim();
        if (content.isEmpty())
            continue;
        juce::StringArray fields;
        fields.addTokens(content, " \t", "");
        fields.removeEmptyStrings();
        auto bad = [&](const juce::String& what) {
            return Parsed<std::vector<Event>>{std::nullopt, where + what + ": '" + content + "'"};
        };

        if (fields.size() < 2 || fields.size() > 3)
            return bad("expected SAMPLE PARAM VALUE");
        const auto sample = parseCount(fields[0]);
        if (!sample)
            return bad("bad sample position");
        if (!events.empty() && *sample < events.back().sample)
            return bad("event before the previous one");

        Event e;
        e.sample = *sample;
        const auto param = fields[1].toLowerCase();
        const auto value = fields[2];
        std::optional<float> v;
        if (param == "reset")
        {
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
            return bad("unknown parameter '" + fields[1] + "' (mode, amount, output, bypass or reset)");
        if (!v)
            return bad("bad value for " + param);
        e.value = *v;
        events.push_back(e);
    }
    return {events, {}};
}

} // namespace render
