// The built .clap loaded as a host loads it, written against the CLAP headers alone: factory and
// descriptor, activation at three rates, the latency, the parameters, processing with parameter
// events inside blocks against tonic-render, state (also as saved by the LV2 and VST3 builds),
// hostile events, states and process calls, and the editor under a virtual display.

#include "ClapHost.h"

#include <gtest/gtest.h>
// After the test framework: the X11 headers define macros (None, Bool) that it uses as names.
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace
{

using claphost::Event;
using claphost::Instance;

// The identifier the factory is asked for; every instance in these tests is created with it.
const char* const pluginId = "com.nodewell.tonic";
// Scratch directory for the generated inputs, event lists and renders; makeInput creates it before
// any file is written there.
const std::string work = TONIC_CLAP_WORK;

// Loads the bundle on the first call and keeps that one Library for every test until the process
// ends, so its entry is initialised once however many instances are created.
const claphost::Library& library()
{
    static const claphost::Library lib(TONIC_CLAP_BUNDLE);
    return lib;
}

// Uses EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT. A failed
// creation is recorded and the instance is still returned, so later ASSERTs on it stop the test.
std::unique_ptr<Instance> create()
{
    auto instance = std::make_unique<Instance>(library(), pluginId);
    EXPECT_TRUE(instance->valid());
    return instance;
}

int run(const std::string& command)
{
    // Returns std::system's status, which callers compare with 0, so any nonzero exit of a tool
    // counts as failure.
    return std::system(command.c_str());
}

std::string quoted(const std::string& s)
{
    // Single quotes keep a path with spaces together as one shell word for the tools.
    return "'" + s + "'";
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    // A missing or unreadable file gives an empty vector rather than an error; callers catch that
    // through size checks.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The framework's text form of a binary block, as its LV2 wrapper stores the state: the size,
// a dot, then six bits per character, least significant bit first.
std::vector<uint8_t> decodeFrameworkBase64(const std::string& text)
{
    // The position of a character in this string is its six-bit value, so '.' is 0, 'A' is 1 and
    // '+' is 63.
    static const std::string digits = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // Trailing NULs, spaces and newlines are not part of the encoding. The explicit length of 3 is
    // needed so the NUL stays in the set.
    const auto end = text.find_last_not_of(std::string("\0 \n", 3));
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return {};
    // The decimal number before the dot is the byte count, and stoul throws if it is not a number.
    // Bits decoded past that count are dropped by the bound check below.
    std::vector<uint8_t> bytes(std::stoul(text.substr(0, dot)), 0);
    size_t bit = 0;
    // Each character adds six bits, its lowest bit first. For example, "1.AA" gives size 1: the
    // first 'A' (1) sets bit 0 and the second sets bit 6, so the single byte is 65. If only
    // padding follows the dot, the loop never runs and the bytes stay zero.
    for (size_t i = dot + 1; end != std::string::npos && i <= end; ++i, bit += 6)
    {
        const auto d = digits.find(text[i]);
        // Any character outside the alphabet rejects the whole text with an empty result.
        if (d == std::string::npos)
            return {};
        for (size_t b = 0; b < 6; ++b)
            if (((d >> b) & 1) != 0 && (bit + b) / 8 < bytes.size())
                bytes[(bit + b) / 8] |= static_cast<uint8_t>(1u << ((bit + b) % 8));
    }
    return bytes;
}

// The framework's binary wrapping of an XML document, as every format of the plug-in stores it.
std::vector<uint8_t> wrapXml(const std::string& xml)
{
    // The block is four magic bytes, then the size as four bytes with the least significant first,
    // then the document and a closing NUL.
    std::vector<uint8_t> bytes = {'V', 'C', '2', '!'};
    // The size counts the trailing NUL. "<a/>" has 4 characters, so the header holds 5, 0, 0, 0
    // and the block is 13 bytes.
    const auto size = static_cast<uint32_t>(xml.size() + 1);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
    bytes.insert(bytes.end(), xml.begin(), xml.end());
    bytes.push_back(0);
    return bytes;
}

// The wrapped document at the start of a state block: what follows it (the VST3 wrapper appends
// its own private data) is not the plug-in's.
std::vector<uint8_t> documentPart(const std::vector<uint8_t>& bytes)
{
    // A block shorter than the header has no size to read, so it is compared as it is.
    if (bytes.size() < 8)
        return bytes;
    // Reads the same little-endian size that wrapXml writes. The top byte is widened before the
    // shift by 24, so the result stays unsigned.
    const uint32_t size =
        bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    // Keeps the 8-byte header plus the stated size, clamped to the bytes present, so a size larger
    // than the data cannot reach past the end.
    return {bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(bytes.size(), 8 + size))};
}

// One row per parameter, in the order the host enumerates them. Each row gives the range, default
// and flags, plus a sample value and the exact text the plug-in must show for it.
struct ParamExpectation
{
    const char* name;
    clap_id id;
    double minValue, maxValue, defaultValue;
    bool stepped, bypass;
    double sample;
    const char* text;
};

// Ids are the framework's hash of the parameter IDs; hosts store them in projects.
const ParamExpectation expectedParams[] = {
    {"Mode", 0x3339a3, 0.0, 3.0, 0.0, true, false, 2.0, "C"},
    {"Amount", 0xabba5058, 0.0, 100.0, 60.0, false, false, 12.5, "12 %"},
    {"Output", 0xc4111901, -18.0, 12.0, 0.0, false, false, 3.5, "+3.5 dB"},
    {"Bypass", 0xae186ce8, 0.0, 1.0, 0.0, true, true, 1.0, "On"},
};

// Maps tonic-render's lower-case parameter names to the same ids as expectedParams. at() throws
// for an unknown name, so a misspelt change fails the test loudly.
clap_id idOf(const std::string& renderName)
{
    static const std::map<std::string, clap_id> ids = {
        {"mode", 0x3339a3}, {"amount", 0xabba5058}, {"output", 0xc4111901}, {"bypass", 0xae186ce8}};
    return ids.at(renderName);
}

// A parameter change at an absolute sample, named as tonic-render names it.
struct Change
{
    // Absolute from the start of the input, not relative to a block.
    long sample;
    std::string param;
    double value;
};

// Renders `in` with tonic-render in host blocks of `block`, cut at every change so that each
// applies at its own sample, and returns the raw output.
std::vector<std::vector<float>> renderReference(const std::string& name, const std::string& in,
                                                uint32_t block, const std::vector<Change>& changes)
{
    // Both files are named after the case, so the cases of one run do not overwrite each other.
    const std::string events = work + "/" + name + ".events";
    const std::string out = work + "/" + name + ".render.wav";
    {
        // The stream is scoped so the file is flushed and closed before the renderer reads it. It
        // holds one line per change: sample, name, value.
        std::ofstream e(events);
        for (const auto& c : changes)
            e << c.sample << " " << c.param << " " << c.value << "\n";
    }
    // --split-at-events cuts the renderer's blocks at each change so every value lands on its
    // exact sample. --no-tail keeps the output at the input's length so it can be compared with
    // the host's.
    EXPECT_EQ(run(quoted(TONIC_RENDER) + " --quiet --raw --no-tail --split-at-events --block " +
                  std::to_string(block) + " --events " + quoted(events) + " " + quoted(in) + " " +
                  quoted(out)),
              0);
    std::vector<std::vector<float>> samples;
    int rate = 0;
    // On a failed read the failure is recorded and the samples come back empty, which
    // countDifferences then reports as -1.
    EXPECT_TRUE(claphost::readWav(out, samples, rate)) << out;
    return samples;
}

std::string makeInput(const std::string& name, int rate, double seconds)
{
    // Run on every call; mkdir -p succeeds when the directory already exists.
    run("mkdir -p " + quoted(work));
    const std::string path = work + "/" + name + ".in.wav";
    // Always a two-channel file. The length goes through to_string's fixed form, so 1.0 becomes
    // "1.000000".
    EXPECT_EQ(run(quoted(TONIC_WAVTOOL) + " generate " + quoted(path) + " " + std::to_string(rate) + " 2 " +
                  std::to_string(seconds)),
              0);
    return path;
}

// Counts samples whose bits differ, so 0 means identical. Unlike float ==, memcmp treats two NaNs
// with equal bits as equal and treats +0 and -0 as different. The result is -1 when the channel
// count or a length differs.
long countDifferences(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size())
        return -1;
    long differing = 0;
    for (size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
            return -1;
        for (size_t i = 0; i < a[c].size(); ++i)
            differing += std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0 ? 1 : 0;
    }
    return differing;
}

// Each change sent as an event in the block that holds its sample, at its offset there.
Instance::EventSource eventsAtTheirSamples(const std::vector<Change>& changes)
{
    // The changes are captured by copy, so the returned source outlives the caller's vector. For
    // example, with blocks of 1000 a change at 33075 falls in the block starting at 33000 and is
    // sent at offset 75.
    return [changes](long start, uint32_t frames)
    {
        std::vector<Event> events;
        for (const auto& c : changes)
            if (c.sample >= start && c.sample < start + static_cast<long>(frames))
                events.push_back({static_cast<uint32_t>(c.sample - start), idOf(c.param), c.value});
        return events;
    };
}

} // namespace

TEST(ClapHost, FactoryListsOnePluginWithItsIdentity)
{
    ASSERT_NE(library().entry(), nullptr) << library().error();
    EXPECT_TRUE(clap_version_is_compatible(library().entry()->clap_version));
    const auto* factory = library().factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    const auto* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, pluginId);
    EXPECT_STREQ(d->name, "Nodewell Tonic");
    EXPECT_STREQ(d->vendor, "Nodewell");
    EXPECT_STREQ(d->version, "1.0.1");
    std::vector<std::string> features;
    // The feature list ends with a null pointer, and a null list counts as empty.
    for (auto f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back(*f);
    for (const char* required : {"audio-effect", "stereo", "mono"})
        EXPECT_NE(std::find(features.begin(), features.end(), required), features.end()) << required;
    // Creation without a host must be refused, and so must an id the factory does not know.
    EXPECT_EQ(factory->create_plugin(factory, nullptr, pluginId), nullptr);
    EXPECT_FALSE(Instance(library(), "com.nodewell.other").valid());
}

TEST(ClapHost, LatencyAtEveryRateAndReportedAtEveryActivation)
{
    struct Case
    {
        double rate;
        uint32_t block;
        uint32_t latency;
    };
    // Latency is in samples and scales with the rate: 96000 gives twice the 48000 figure. The last
    // case returns to 44100 with a block above 4096, to show that reactivating at an earlier rate
    // reports again.
    const Case cases[] = {
        {44100.0, 1000, 176}, {48000.0, 333, 192}, {96000.0, 77, 384}, {44100.0, 4097, 176}};
    auto p = create();
    const auto* latency = p->extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    ASSERT_NE(latency, nullptr);
    for (const auto& c : cases)
    {
        // The counter only grows, so comparing it with its value before activation shows a report
        // from this activation itself.
        const int before = p->counters.latencyChanged;
        ASSERT_TRUE(p->activate(c.rate, c.block)) << c.rate;
        EXPECT_EQ(latency->get(p->get()), c.latency) << c.rate;
        EXPECT_GT(p->counters.latencyChanged, before) << "not reported after activation at " << c.rate;
        // A short run at this rate and odd block size.
        std::vector<std::vector<float>> in(2, std::vector<float>(c.block * 3 + 5, 0.5f));
        // The input is three blocks plus five samples, so it ends in a short block; the 333 and 77
        // sizes are odd lengths too.
        const auto out = p->process(in, c.block, [](long, uint32_t) { return std::vector<Event>{}; });
        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v));
    }
    // A zero or NaN sample rate must be refused.
    EXPECT_FALSE(p->activate(0.0, 512));
    EXPECT_FALSE(p->activate(std::numeric_limits<double>::quiet_NaN(), 512));
}

TEST(ClapHost, ParametersAsTheHostSeesThem)
{
    auto p = create();
    const auto* params = p->extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(p->get()), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        const auto& e = expectedParams[i];
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(p->get(), i, &info));
        EXPECT_STREQ(info.name, e.name);
        EXPECT_EQ(info.id, e.id) << e.name;
        EXPECT_EQ(info.min_value, e.minValue) << e.name;
        EXPECT_EQ(info.max_value, e.maxValue) << e.name;
        EXPECT_EQ(info.default_value, e.defaultValue) << e.name;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, e.stepped) << e.name;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, e.bypass) << e.name;
        // Every parameter must be automatable and none modulatable; the modulation event in
        // MalformedEventsChangeNothing relies on this.
        EXPECT_NE(info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u) << e.name;
        EXPECT_EQ(info.flags & CLAP_PARAM_IS_MODULATABLE, 0u) << e.name;
        // A fresh instance holds each default.
        EXPECT_EQ(p->paramValue(e.id), e.defaultValue) << e.name;

        char text[64] = {};
        ASSERT_TRUE(params->value_to_text(p->get(), e.id, e.sample, text, sizeof(text))) << e.name;
        EXPECT_STREQ(text, e.text) << e.name;
        // NaN has no text, so the conversion must fail.
        EXPECT_FALSE(params->value_to_text(p->get(), e.id, std::nan(""), text, sizeof(text))) << e.name;
        double back = -1.0;
        ASSERT_TRUE(params->text_to_value(p->get(), e.id, e.text, &back)) << e.name;
        // The tolerance is 0.5 because the text may be rounded: 12.5 shows as "12 %" and parses
        // back to 12.
        EXPECT_NEAR(back, e.sample, 0.5) << e.name;
    }
    clap_param_info_t info{};
    // Index 4 is one past the last parameter, and 0x12345678 below is not any parameter's id.
    EXPECT_FALSE(params->get_info(p->get(), 4, &info));
    double v = 0.0;
    EXPECT_FALSE(params->get_value(p->get(), 0x12345678, &v));
    char text[16];
    EXPECT_FALSE(params->value_to_text(p->get(), 0x12345678, 1.0, text, sizeof(text)));
    EXPECT_FALSE(params->text_to_value(p->get(), 0x12345678, "1", &v));
}

// Changes at sample offsets inside host blocks take effect at their own sample: the output equals
// tonic-render's with the same changes at the same samples.
TEST(ClapHost, ProcessingWithEventsInsideBlocksEqualsTheRenderer)
{
    struct Case
    {
        const char* name;
        int rate;
        uint32_t block;
        std::vector<Change> changes;
    };
    // The cases vary rate and block size. Changes at sample 0 go out in the first block at offset
    // 0. Those at 10000 and 10001 fall in the same 77-sample block, which starts at 9933.
    const Case cases[] = {
        {"defaults_48k", 48000, 512, {}},
        {"changes_44k",
         44100,
         1000,
         {{0, "mode", 1},
          {0, "output", 4.5},
          {22050, "mode", 3},
          {33075, "amount", 25},
          {40000, "output", -12}}},
        {"odd_block_96k",
         96000,
         333,
         {{0, "mode", 1}, {0, "amount", 45.5}, {1001, "mode", 2}, {50001, "bypass", 1}}},
        {"bypass_and_back_48k",
         48000,
         77,
         {{5, "mode", 2},
          {10000, "bypass", 1},
          {10001, "amount", 100},
          {30000, "bypass", 0},
          {31111, "output", -3}}},
    };
    for (const auto& c : cases)
    {
        // Each case gets its own one-second input, rendered by the reference tool and by this host
        // with the same block size.
        const auto in = makeInput(c.name, c.rate, 1.0);
        const auto reference = renderReference(c.name, in, c.block, c.changes);
        std::vector<std::vector<float>> input;
        int rate = 0;
        ASSERT_TRUE(claphost::readWav(in, input, rate));
        auto p = create();
        // The case's block is the activation maximum, so every block passed to process fits.
        ASSERT_TRUE(p->activate(c.rate, c.block));
        const auto out = p->process(input, c.block, eventsAtTheirSamples(c.changes));
        // Bit-exact: a single differing sample fails the case.
        EXPECT_EQ(countDifferences(out, reference), 0) << c.name;
    }
}

// An event whose offset lies past the end of its block is applied after that block: the next
// block starts with it, as if it had been sent there at offset 0.
TEST(ClapHost, EventsPastTheBlockApplyFromTheNextBlock)
{
    // Half a second at 48000 is 24000 samples, exactly 50 blocks of 480. Every block the source
    // sees is therefore full, and frames equals block.
    const uint32_t block = 480;
    // Where the late events must land: mode at the start of the second block, amount at the start
    // of the fourth.
    const std::vector<Change> asRendered = {{block, "mode", 3}, {3 * block, "amount", 10}};
    const auto in = makeInput("past_the_block", 48000, 0.5);
    const auto reference = renderReference("past_the_block", in, block, asRendered);
    std::vector<std::vector<float>> input;
    int rate = 0;
    ASSERT_TRUE(claphost::readWav(in, input, rate));
    auto p = create();
    ASSERT_TRUE(p->activate(48000.0, block));
    const auto out =
        p->process(input, block,
                   [](long start, uint32_t frames)
                   {
                       std::vector<Event> events;
                       // Offset 530 in the first block lies 50 samples past its end, so it must
                       // take effect at sample 480, not 530.
                       if (start == 0)
                           events.push_back({frames + 50, idOf("mode"), 3.0});
                       // In the third block (start 960) the event has the largest possible offset,
                       // so it must apply from 1440, the start of the fourth block.
                       if (start == 2 * static_cast<long>(frames))
                           events.push_back({std::numeric_limits<uint32_t>::max(), idOf("amount"), 10.0});
                       return events;
                   });
    EXPECT_EQ(countDifferences(out, reference), 0);
}

TEST(ClapHost, HostileParameterValuesAreClampedOrIgnored)
{
    auto p = create();
    ASSERT_TRUE(p->activate(48000.0, 256));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& e : expectedParams)
    {
        // Through process and through flush: non-finite values change nothing, others are clamped.
        for (int viaFlush = 0; viaFlush < 2; ++viaFlush)
        {
            struct Step
            {
                double sent, expected;
            };
            // Order matters, because each step starts from the value the previous one left. The
            // first step sets the sample value, and the three non-finite values must keep it. The
            // last three must clamp to the ends, so bypass sent as 2 ends at 1. The flush round
            // starts from the maximum, and its first step resets it.
            const Step steps[] = {{e.sample, e.sample},
                                  {nan, e.sample},
                                  {inf, e.sample},
                                  {-inf, e.sample},
                                  {1e30, e.maxValue},
                                  {-1e30, e.minValue},
                                  {e.maxValue + 1, e.maxValue}};
            for (const auto& s : steps)
            {
                // Offset 0 within a single block.
                const Event event{0, e.id, s.sent};
                if (viaFlush != 0)
                    p->flush({event});
                else
                {
                    // Each step processes one 256-sample block carrying the event, and the output
                    // must stay finite.
                    const auto v = [&]
                    {
                        std::vector<std::vector<float>> in(2, std::vector<float>(256, 0.25f));
                        return p->process(in, 256, [&](long, uint32_t) { return std::vector<Event>{event}; });
                    }();
                    for (const auto& ch : v)
                        for (float x : ch)
                            ASSERT_TRUE(std::isfinite(x));
                }
                // Read after the block or flush, so it shows what the plug-in kept.
                EXPECT_EQ(p->paramValue(e.id), s.expected)
                    << e.name << " after " << s.sent << (viaFlush ? " (flush)" : "");
            }
        }
    }
}

TEST(ClapHost, MalformedEventsChangeNothing)
{
    auto p = create();
    ASSERT_TRUE(p->activate(48000.0, 128));
    // Amount starts at its default of 60, which the first batch must leave unchanged.
    const clap_id amount = idOf("amount");

    // Fields in order: header (size, time, space, type, flags), param id, cookie, note id, port,
    // channel, key, value. This event names no parameter.
    clap_event_param_value_t unknownId{
        {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
        0x12345678,
        nullptr,
        -1,
        -1,
        -1,
        -1,
        5.0};
    // The copies share everything else, and each variant below changes one thing so it is refused
    // for one reason.
    auto badCookie = unknownId;
    badCookie.param_id = amount;
    badCookie.cookie = reinterpret_cast<void*>(uintptr_t{0x10});
    badCookie.value = 33.0; // valid value and id: applied, the cookie replaced by the right one
    auto shortHeader = unknownId;
    shortHeader.param_id = amount;
    // The header claims no more than the bare header's size, too short for a parameter value.
    shortHeader.header.size = sizeof(clap_event_header_t);
    auto otherSpace = shortHeader;
    otherSpace.header.size = sizeof(clap_event_param_value_t);
    // Right size and id, but an event space other than the core one.
    otherSpace.header.space_id = 77;
    // A modulation of amount, which ParametersAsTheHostSeesThem shows is not modulatable.
    clap_event_param_mod_t modulation{
        {sizeof(clap_event_param_mod_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0},
        amount,
        reinterpret_cast<void*>(uintptr_t{0x20}),
        -1,
        -1,
        -1,
        -1,
        0.5};
    // A sysex event whose buffer pointer points at no buffer and whose size is huge; it must be
    // passed over without reading it.
    clap_event_midi_sysex_t sysex{
        {sizeof(clap_event_midi_sysex_t), 3, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI_SYSEX, 0},
        0,
        reinterpret_cast<const uint8_t*>(uintptr_t{0x30}),
        1u << 30};
    // A note-on for key 60, an event type this effect has no use for.
    clap_event_note_t note{
        {sizeof(clap_event_note_t), 2, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0}, -1, 0, 0, 60, 1.0};

    std::vector<std::vector<float>> out;
    // The list also ends with a null entry. The call must still continue and leave amount at its
    // default.
    EXPECT_EQ(p->processRaw({&unknownId.header, &shortHeader.header, &otherSpace.header, &modulation.header,
                             &sysex.header, &note.header, nullptr},
                            128, &out),
              CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(p->paramValue(amount), 60.0);
    // Sent alone after the batch, so the change to 33 can only come from this event.
    EXPECT_EQ(p->processRaw({&badCookie.header}, 128, &out), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(p->paramValue(amount), 33.0);
    // out holds the output of the last block only.
    for (const auto& ch : out)
        for (float x : ch)
            ASSERT_TRUE(std::isfinite(x));
}

TEST(ClapHost, MalformedProcessCallsAreRefused)
{
    auto p = create();
    ASSERT_TRUE(p->activate(48000.0, 64));
    // Four 64-sample buffers, two for input and two for output; withNull lacks its second channel.
    std::vector<float> a(64, 0.5f), b(64, 0.5f), c(64, 0.5f), d(64, 0.5f);
    float* stereoIn[2] = {a.data(), b.data()};
    float* stereoOut[2] = {c.data(), d.data()};
    float* withNull[2] = {c.data(), nullptr};
    // An input list that reports zero events. The discard list below accepts any output event.
    const clap_input_events_t noEvents{nullptr, [](const clap_input_events_t*) { return 0u; },
                                       [](const clap_input_events_t*, uint32_t) -> const clap_event_header_t*
                                       { return nullptr; }};
    const clap_output_events_t discard{nullptr, [](const clap_output_events_t*, const clap_event_header_t*)
                                       { return true; }};

    struct Case
    {
        const char* name;
        uint32_t inputs, outputs, inChannels, outChannels;
        float** outData;
        bool outEvents = true;
    };
    // Each case breaks one thing in an otherwise valid stereo call: a missing port, a single
    // channel, a null channel or channel array, or no output event list. Every case must be
    // answered with CLAP_PROCESS_ERROR.
    const Case cases[] = {
        {"no input port", 0, 1, 2, 2, stereoOut},
        {"no output port", 1, 0, 2, 2, stereoOut},
        {"one input channel", 1, 1, 1, 2, stereoOut},
        {"one output channel", 1, 1, 2, 1, stereoOut},
        {"null channel", 1, 1, 2, 2, withNull},
        {"null channel array", 1, 1, 2, 2, nullptr},
        {"no output events", 1, 1, 2, 2, stereoOut, false},
    };
    // Processing is started once before all the cases and stopped after them.
    p->get()->start_processing(p->get());
    for (const auto& k : cases)
    {
        // The input always has two valid channels; the case sets the stated channel counts and the
        // output arrays.
        clap_audio_buffer_t in{stereoIn, nullptr, k.inChannels, 0, 0};
        clap_audio_buffer_t out{k.outData, nullptr, k.outChannels, 0, 0};
        clap_process_t process{};
        process.frames_count = 64;
        process.audio_inputs = &in;
        process.audio_outputs = &out;
        process.audio_inputs_count = k.inputs;
        process.audio_outputs_count = k.outputs;
        process.in_events = &noEvents;
        process.out_events = k.outEvents ? &discard : nullptr;
        EXPECT_EQ(p->get()->process(p->get(), &process), CLAP_PROCESS_ERROR) << k.name;
    }
    p->get()->stop_processing(p->get());
}

TEST(ClapHost, StateRoundTripsBetweenInstances)
{
    // The values are flushed without activation, as a host does while not processing, and each
    // differs from its default.
    auto first = create();
    first->flush({{0, idOf("mode"), 2.0},
                  {0, idOf("amount"), 80.0},
                  {0, idOf("output"), -3.0},
                  {0, idOf("bypass"), 1.0}});
    std::vector<uint8_t> saved;
    ASSERT_TRUE(first->saveState(saved));
    const std::string text(saved.begin(), saved.end());
    // The block starts with the wrapping's magic bytes. The document records an editor width of
    // zero because no editor was opened.
    EXPECT_EQ(text.substr(0, 4), "VC2!");
    EXPECT_NE(text.find("<TonicState uiWidth=\"0\">"), std::string::npos) << text;

    // A second, fresh instance, so its values can only come from the loaded state.
    auto second = create();
    ASSERT_TRUE(second->loadState(saved, 7)); // a stream that hands out a few bytes at a time
    EXPECT_EQ(second->paramValue(idOf("mode")), 2.0);
    EXPECT_EQ(second->paramValue(idOf("amount")), 80.0);
    EXPECT_EQ(second->paramValue(idOf("output")), -3.0);
    EXPECT_EQ(second->paramValue(idOf("bypass")), 1.0);
    std::vector<uint8_t> again;
    ASSERT_TRUE(second->saveState(again));
    // Saving the loaded state again must give the same bytes, so nothing is lost or reordered on
    // the way.
    EXPECT_EQ(again, saved);
}

#ifdef TONIC_OTHER_FORMAT_STATES
// The LV2 and VST3 builds saved mode C, amount 80 %, output -3 dB: the CLAP reads their states and
// saves exactly the same wrapped document for the same settings.
TEST(ClapHost, StateSavedByTheOtherFormatsLoads)
{
    struct Source
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The LV2 state is text in the framework's encoding, while the VST3 state is read as raw
    // bytes.
    std::ifstream lv2(work + "/../clap-states/lv2.state");
    std::stringstream lv2Text;
    lv2Text << lv2.rdbuf();
    const Source sources[] = {{"LV2", decodeFrameworkBase64(lv2Text.str())},
                              {"VST3", readBytes(work + "/../clap-states/vst3.state")}};

    auto same = create();
    // The same settings the other builds saved, so the documents must match; bypass stays at its
    // default.
    same->flush({{0, idOf("mode"), 2.0}, {0, idOf("amount"), 80.0}, {0, idOf("output"), -3.0}});
    std::vector<uint8_t> ours;
    ASSERT_TRUE(same->saveState(ours));
    for (const auto& s : sources)
    {
        // More than 20 bytes guards against a missing file, which readBytes turns into an empty
        // vector.
        ASSERT_GT(s.bytes.size(), 20u) << s.name;
        // Only the wrapped documents are compared, because the VST3 block carries trailing data of
        // its own.
        EXPECT_EQ(documentPart(s.bytes), documentPart(ours)) << s.name;
        auto p = create();
        ASSERT_TRUE(p->loadState(s.bytes)) << s.name;
        EXPECT_EQ(p->paramValue(idOf("mode")), 2.0) << s.name;
        EXPECT_EQ(p->paramValue(idOf("amount")), 80.0) << s.name;
        EXPECT_EQ(p->paramValue(idOf("output")), -3.0) << s.name;
        EXPECT_EQ(p->paramValue(idOf("bypass")), 0.0) << s.name;
    }
}
#endif

TEST(ClapHost, ForeignOrDamagedStateChangesNothing)
{
    // A valid state from a default instance. It is made in a scope, so that instance is gone
    // before the others are built.
    std::vector<uint8_t> good;
    {
        auto p = create();
        ASSERT_TRUE(p->saveState(good));
    }
    std::vector<uint8_t> random(300);
    // A fixed multiply-and-shift fills the bytes, so every run uses the same noise.
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    auto badMagic = good;
    badMagic[0] = 'X';
    // Half of a valid block, whose header promises more than follows.
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> states = {
        {"empty", {}},
        {"random bytes", random},
        {"truncated", truncated},
        {"another wrapping", badMagic},
        {"another plug-in's root", wrapXml("<OtherState><PARAM id=\"amount\" value=\"5\"/></OtherState>")},
        {"unparsable XML", wrapXml("<TonicState><PARAM id=\"amount\" value=")},
        {"plain XML without the wrapping",
         std::vector<uint8_t>{'<', 'T', 'o', 'n', 'i', 'c', 'S', 't', 'a', 't', 'e', '/', '>'}},
    };
    for (const auto& [name, bytes] : states)
    {
        auto p = create();
        // These values differ from the defaults, so a load that reset everything to defaults would
        // show.
        p->flush({{0, idOf("mode"), 3.0}, {0, idOf("amount"), 12.0}});
        // The result is not checked: the test only requires that the parameters keep their values.
        p->loadState(bytes);
        EXPECT_EQ(p->paramValue(idOf("mode")), 3.0) << name;
        EXPECT_EQ(p->paramValue(idOf("amount")), 12.0) << name;
    }
    // A stream that fails part way: the load reports failure and changes nothing.
    auto p = create();
    p->flush({{0, idOf("amount"), 12.0}});
    // With chunks of 16 and failure after 32 bytes, two reads succeed and then the stream errors
    // part way through the document.
    EXPECT_FALSE(p->loadState(good, 16, 32));
    EXPECT_EQ(p->paramValue(idOf("amount")), 12.0);
}

// Hostile values inside a well-formed document: every parameter stays finite and in range.
TEST(ClapHost, HostileValuesInStateStayInRange)
{
    // Texts that are not numbers, not finite, out of range, negative zero, between steps or
    // hexadecimal. Each is placed into one parameter at a time.
    const char* hostile[] = {"nan", "-nan", "inf", "-inf", "1e40", "-1e40",
                             "",    "abc",  "-0",  "3.9",  "0x10", "9999999999999999999999"};
    for (const auto& target : expectedParams)
        for (const char* text : hostile)
        {
            // A negative editor width goes into every document as one more hostile value.
            std::string doc = "<TonicState uiWidth=\"-5\">";
            for (const auto& e : expectedParams)
            {
                std::string id = e.name;
                // Document ids are the names with a lower-case first letter, so "Mode" becomes
                // "mode".
                id[0] = static_cast<char>(std::tolower(id[0]));
                // The other parameters get "1", which lies inside every range.
                doc += "<PARAM id=\"" + id + "\" value=\"" + (e.id == target.id ? text : "1") + "\"/>";
            }
            doc += "</TonicState>";
            auto p = create();
            // Loaded before activation. Whether or not the load is accepted, everything checked
            // below must hold.
            p->loadState(wrapXml(doc));
            ASSERT_TRUE(p->activate(48000.0, 64));
            std::vector<std::vector<float>> in(2, std::vector<float>(200, 0.5f));
            // 200 samples in blocks of 64 give three full blocks and one of 8.
            const auto out = p->process(in, 64, [](long, uint32_t) { return std::vector<Event>{}; });
            for (const auto& ch : out)
                for (float x : ch)
                    ASSERT_TRUE(std::isfinite(x)) << target.name << " = " << text;
            for (const auto& e : expectedParams)
            {
                const double v = p->paramValue(e.id);
                EXPECT_TRUE(std::isfinite(v) && v >= e.minValue && v <= e.maxValue)
                    << e.name << " = " << v << " after " << target.name << " = '" << text << "'";
            }
        }
}

// The editor in a window of ours on a virtual display: created, attached, sized within its
// limits at its aspect ratio, and destroyed; twice, to catch state left behind.
TEST(ClapGui, EditorOpensResizesAndCloses)
{
    // Hosts install their own X error handler (the framework leaves that to the application); the
    // default one would end the process on the first harmless error, such as a property query for
    // a window-manager atom that a bare virtual display does not have.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Uses the display named by the environment; without one the test cannot run.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    auto p = create();
    const auto* gui = p->extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->is_api_supported(p->get(), CLAP_WINDOW_API_X11, false));
    uint32_t lastWidth = 0;
    for (int round = 0; round < 2; ++round)
    {
        // A fresh 1200 by 900 parent each round, mapped and synced so it exists on the server
        // before the editor is attached.
        const Window parent =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1200, 900, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
        ASSERT_TRUE(gui->create(p->get(), CLAP_WINDOW_API_X11, false));
        gui->set_scale(p->get(), 1.0);
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        ASSERT_TRUE(gui->set_parent(p->get(), &window));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(gui->get_size(p->get(), &w, &h));
        // The initial size must fall within the width limits, 528 to 1760, and keep a
        // width-to-height ratio of 1.6.
        EXPECT_GE(w, 528u);
        EXPECT_LE(w, 1760u);
        EXPECT_NEAR(static_cast<double>(w) / h, 1.6, 0.01);
        EXPECT_TRUE(gui->can_resize(p->get()));
        EXPECT_TRUE(gui->show(p->get()));

        struct Ask
        {
            uint32_t w, h;
        };
        // A square, one size below the minimum, one above the maximum, and one already close to
        // the ratio. Each must come back within the limits and at the ratio.
        for (const auto& ask : {Ask{1000, 1000}, Ask{100, 50}, Ask{5000, 2000}, Ask{1100, 687}})
        {
            uint32_t aw = ask.w, ah = ask.h;
            ASSERT_TRUE(gui->adjust_size(p->get(), &aw, &ah));
            EXPECT_GE(aw, 528u) << ask.w;
            EXPECT_LE(aw, 1760u) << ask.w;
            EXPECT_NEAR(static_cast<double>(aw) / ah, 1.6, 0.01) << ask.w << "x" << ask.h;
            // The adjusted size is set, then read back and must match to within a pixel.
            EXPECT_TRUE(gui->set_size(p->get(), aw, ah));
            // Kept across rounds, so after the loops it holds the width from the final request of
            // the second round.
            lastWidth = aw;
            uint32_t gw = 0, gh = 0;
            ASSERT_TRUE(gui->get_size(p->get(), &gw, &gh));
            EXPECT_NEAR(gw, aw, 1.0);
            EXPECT_NEAR(gh, ah, 1.0);
        }
        // The editor is hidden and destroyed before its parent window goes. The second round then
        // checks that a new editor can be created afterwards.
        gui->hide(p->get());
        gui->destroy(p->get());
        XDestroyWindow(display, parent);
        XSync(display, False);
    }
    // The width the host last set travels in the state.
    std::vector<uint8_t> saved;
    // The state saved after the editor is gone must still carry that width.
    ASSERT_TRUE(p->saveState(saved));
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("uiWidth=\"" + std::to_string(lastWidth) + "\""),
              std::string::npos)
        << std::string(saved.begin(), saved.end());
    XCloseDisplay(display);
}
