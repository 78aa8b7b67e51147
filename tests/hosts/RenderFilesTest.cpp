// tonic-render run as a user runs it, on hostile input files and hostile output targets: damaged
// headers, cut files, non-finite audio, the input itself, directories, devices, links, read-only
// files and a write that fails half-way. Every refusal is one line on stderr with exit status 1
// and leaves every file as it was. TONIC_RENDER in the environment picks another binary.

#include "RenderToolRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// At 16000 Hz, tailFrames is 16000 / 4 = 4000 frames, which is 0.25 s; every successful render is
// expected to be the input's frames plus this tail.
constexpr int rate = 16000;
constexpr int inputFrames = 8000;
constexpr int tailFrames = rate / 4;
constexpr uid_t ordinaryUser = 65534; // "nobody"

using namespace render_test;

class RenderFiles : public ScratchRenderTest
{
protected:
    RenderFiles() : ScratchRenderTest("tonic-render-files") {}

    // Files in the folder other than the ones the test made: temporaries left behind.
    std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const
    {
        // Names are compared only against the top level of dir; the iterator never yields "." or
        // "..", and it does not descend, so leftovers inside a subfolder go unseen.
        std::vector<std::string> stray;
        for (const auto& e : fs::directory_iterator(dir))
        {
            const auto name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                stray.push_back(name);
        }
        return stray;
    }
};

// A small file written by libsndfile: `frames` of a moving test signal.
Bytes encode(int format, int channels = 2, int frames = inputFrames, float special = 0.0f)
{
    // mkstemp only reserves a unique name; the descriptor is closed at once because sf_open
    // reopens the path by name, and the bytes are read back and the file unlinked.
    char path[] = "/tmp/tonic-render-fixture-XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    // EXPECT rather than ASSERT, so a failed open still returns; the result is then the bytes of
    // the empty reserved file.
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // Samples are interleaved, so the default is 8000 frames × 2 channels = 16000 floats.
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) * (i % 7 == 0 ? 1.0f : 0.6f);
    // Zero means "plant nothing", so zero itself can never be planted. Otherwise sample 100 and
    // every 1000th after it is replaced: 16 samples in the default stereo file, 8 in the mono NaN
    // file.
    if (special != 0.0f)
        for (size_t i = 100; i < data.size(); i += 1000)
            data[i] = special;
    if (f != nullptr)
    {
        // The count is in frames, not samples.
        sf_writef_float(f, data.data(), frames);
        sf_close(f);
    }
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    return bytes;
}

// The search starts at 12 to skip the container's id, size and form type. The first match wins,
// even inside sample data. A missing tag records a failure and returns 0.
size_t find(const Bytes& b, const char* tag)
{
    for (size_t i = 12; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], tag, 4) == 0)
            return i;
    ADD_FAILURE() << "no " << tag << " chunk";
    return 0;
}

// Takes a copy, so the shared fixture stays intact for the other cases. Bytes are little-endian
// for WAV and RF64, and big-endian for AIFF: with length 4, i = 0 takes bits 24 to 31 first.
Bytes withField(Bytes b, size_t at, int length, uint64_t value, bool bigEndian = false)
{
    for (int i = 0; i < length; ++i)
        b[at + static_cast<size_t>(i)] =
            static_cast<unsigned char>(value >> (8 * (bigEndian ? length - 1 - i : i)));
    return b;
}

Bytes cut(Bytes b, size_t keep)
{
    b.resize(keep);
    return b;
}

// -1 on an unopenable file, which never equals an expected count; the frame count comes from the
// header as libsndfile reads it.
long long framesOf(const fs::path& p)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return -1;
    sf_close(f);
    return info.frames;
}

// A line is a '\n', so a message without a trailing newline counts as zero lines.
int lineCount(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Only C0 controls other than newline, and DEL, are flagged; bytes above 0x7f pass here.
bool hasControlBytes(const std::string& s)
{
    return std::any_of(s.begin(), s.end(),
                       [](char c)
                       {
                           const auto u = static_cast<unsigned char>(c);
                           return (u < 0x20 && u != '\n') || u == 0x7f;
                       });
}

} // namespace

TEST_F(RenderFiles, HostileInputFiles)
{
    const Bytes wav = encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const size_t wavData = find(wav, "data");
    const Bytes aiff = encode(SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    // SSND has an 8-byte chunk header plus 8 bytes of offset and block size, hence the cut at ssnd
    // + 16 plus half the sample bytes.
    const size_t ssnd = find(aiff, "SSND");
    const Bytes rf64 = encode(SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    // In RF64 the 64-bit sizes sit in ds64: after its 8-byte header come the RIFF size, then the
    // data size at ds64 + 16.
    const size_t ds64 = find(rf64, "ds64");
    const Bytes flac = encode(SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // The data chunk's 8-byte header comes first, then 4 bytes per stereo 16-bit frame. Keeping
    // 8000 × 2 = 16000 of the 32000 sample bytes leaves 4000 frames.
    const size_t halfWav = wavData + 8 + inputFrames * 2; // half of the 4-byte frames

    struct Case
    {
        const char* name;
        Bytes bytes;
        // -2, used for FLAC, means the run succeeds with a frame count that is not fixed.
        long long frames;        // frames rendered from the input; -1: the run must fail
        const char* message;     // in stderr (a warning or the error), or "" for silence
        const char* notInStdout; // what the report must not say
    };
    // An empty message matches any stderr, since find("") is 0. The sample rate is the field at
    // offset 24 of the canonical WAV header.
    const Case cases[] = {
        {"wav data size 0, the placeholder", withField(wav, wavData + 4, 4, 0), inputFrames, "", ""},
        {"wav data size 0xFFFFFFFF, the placeholder", withField(wav, wavData + 4, 4, 0xFFFFFFFFu),
         inputFrames, "", ""},
        {"wav cut in half", cut(wav, halfWav), inputFrames / 2, "4000 frames (0.250 s) missing", ""},
        {"aiff sound size 0", withField(aiff, ssnd + 4, 4, 0, true), inputFrames, "", ""},
        {"aiff cut in half", cut(aiff, ssnd + 16 + inputFrames * 2), inputFrames / 2,
         "4000 frames (0.250 s) missing", ""},
        {"rf64 data size 0", withField(rf64, ds64 + 16, 8, 0), inputFrames, "", ""},
        {"flac cut short", cut(flac, flac.size() / 2), -2, "missing", ""},
        {"float wav with infinities", encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, inputFrames, INFINITY),
         inputFrames, "rendered as silence", "peak in inf"},
        {"float wav with NaN", encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, inputFrames, NAN), inputFrames,
         "rendered as silence", "nan"},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'}, -1, "unreadable audio format", ""},
        {"empty file", Bytes{}, -1, "unreadable audio format", ""},
        {"wav header only, cut inside fmt", cut(wav, 30), -1, "unreadable audio format", ""},
        {"three channels", encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 100), -1, "unsupported channel count",
         ""},
        {"sample rate 0", withField(wav, 24, 4, 0), -1, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto in = dir / "in.bin", out = dir / "out.wav";
        spit(in, c.bytes);
        // Memory is bounded too: a header must not make the tool take what it promises.
        const auto run = render({in.string(), out.string()}, "prlimit --as=1500000000");
        EXPECT_TRUE(run.err.find(c.message) != std::string::npos) << run.err;
        EXPECT_FALSE(hasControlBytes(run.err)) << run.err;
        if (c.frames == -1)
        {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(lineCount(run.err), 1) << run.err;
            EXPECT_FALSE(fs::exists(out));
        }
        else
        {
            EXPECT_EQ(run.status, 0) << run.err;
            if (c.frames >= 0)
                EXPECT_EQ(framesOf(out), c.frames + tailFrames);
            else
                EXPECT_GE(framesOf(out), tailFrames); // what libFLAC could decode, then the tail
            // Silence on stderr is checked only here, because the find above accepts anything for
            // an empty message.
            EXPECT_EQ(lineCount(run.err), *c.message != '\0' ? 1 : 0) << run.err;
            EXPECT_NE(run.out.find("peak in"), std::string::npos) << run.out;
        }
        if (*c.notInStdout != '\0')
            EXPECT_EQ(run.out.find(c.notInStdout), std::string::npos) << run.out;
        // The same two names serve every case, so the output is removed to start the next case
        // clean.
        fs::remove(out);
        EXPECT_EQ(strayFiles({"in.bin"}), std::vector<std::string>{});
    }

    // A folder or an events file of binary garbage gets a clear one-line message.
    const auto good = dir / "in.bin";
    // This overwrites whatever the last case left in in.bin with a valid file, so the events
    // failure below can only come from the events file.
    spit(good, wav);
    // The name ends in .wav, so the refusal must go by file type, not extension.
    fs::create_directory(dir / "folder.wav");
    auto run = render({(dir / "folder.wav").string(), (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is a directory"), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 1);

    Bytes garbage = {'0', ' ', 'm',  'o',  'd',  'e',  ' ',  0x1b, '[',
                     '2', 'J', 0x07, 0x00, 0x9b, 0xff, 0x08, '\r', 'x'};
    spit(dir / "events.txt", garbage);
    run = render({"--events", (dir / "events.txt").string(), good.string(), (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_FALSE(hasControlBytes(run.err)) << run.err;
    // hasControlBytes does not cover bytes above 0x7f, so this byte of the events file is checked
    // on its own.
    EXPECT_EQ(run.err.find('\x9b'), std::string::npos);
    // No output may appear when the events file is refused.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST_F(RenderFiles, HostileOutputTargets)
{
    const Bytes wav = encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto in = dir / "in.wav";
    const std::string previous = "previous contents";
    const bool root = ::geteuid() == 0;
    // Compared byte for byte with the encoded fixture.
    auto sameAsInput = [&](const fs::path& p)
    { EXPECT_TRUE(slurp(p) == std::string(wav.begin(), wav.end())) << p << " is no longer the input"; };
    // As root, the read-only case runs as an ordinary user, for whom the permission means something.
    const std::string asUser = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";

    struct Case
    {
        const char* name;
        std::function<fs::path()> make; // makes the target, returns the path to give
        bool refused;
        const char* message;
        std::function<void(const fs::path&)> check; // on the path given, after the run
        // Command prefix for the run: asUser, a prlimit limit or nothing.
        std::string prefix;
    };
    auto keepsPrevious = [&](const fs::path& p) { EXPECT_TRUE(slurp(p) == previous) << p << " was changed"; };
    // The returned maker outlives this call, so name and mode are captured by value.
    auto regularWithPrevious = [&](const char* name, mode_t mode)
    {
        return [&, name, mode]
        {
            const auto p = dir / name;
            // The temporary stream is flushed and closed at the end of the statement, before
            // chmod.
            std::ofstream(p) << previous;
            ::chmod(p.c_str(), mode);
            return p;
        };
    };
    const Case cases[] = {
        {"the input itself", [&] { return in; }, true, "is the input file", sameAsInput},
        {"the input by another name", [&] { return dir / "." / "in.wav"; }, true, "is the input file",
         sameAsInput},
        {"a hard link to the input",
         [&]
         {
             // A hard link shares the input's file, so the tool must recognise it by more than its
             // path.
             fs::create_hard_link(in, dir / "hard.wav");
             return dir / "hard.wav";
         },
         true, "is the input file", sameAsInput},
        {"a symlink to the input",
         [&]
         {
             fs::create_symlink(in, dir / "link.wav");
             return dir / "link.wav";
         },
         true, "is the input file", sameAsInput},
        {"an empty directory",
         [&]
         {
             fs::create_directory(dir / "folder");
             return dir / "folder";
         },
         true, "is a directory", [&](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p)); }},
        {"a named pipe",
         [&]
         {
             ::mkfifo((dir / "pipe").c_str(), 0644);
             return dir / "pipe";
         },
         true, "not a regular file", [&](const fs::path& p) { EXPECT_TRUE(fs::is_fifo(p)); }},
        {"a dangling symlink",
         [&]
         {
             fs::create_symlink(dir / "nowhere.wav", dir / "dangling.wav");
             return dir / "dangling.wav";
         },
         true, "dangling symlink", [&](const fs::path& p) { EXPECT_TRUE(fs::is_symlink(p)); }},
        {"a read-only file of an ordinary user",
         [&]
         {
             // Builds the maker and calls it at once.
             const auto p = regularWithPrevious("readonly.wav", 0444)();
             if (root)
             {
                 // The ordinary user owns both the 0444 file and a writable folder. The file's
                 // owner could change its mode or replace it, so the expected "Permission denied",
                 // unchanged contents and unchanged mode require the tool not to get round the
                 // mode.
                 EXPECT_EQ(::chown(p.c_str(), ordinaryUser, ordinaryUser), 0);
                 EXPECT_EQ(::chown(dir.c_str(), ordinaryUser, ordinaryUser), 0); // the folder is writable
             }
             return p;
         },
         true, "Permission denied",
         [&](const fs::path& p)
         {
             keepsPrevious(p);
             // The mode must stay 0444 as well as the contents.
             EXPECT_EQ(fs::status(p).permissions(), fs::perms(0444));
         },
         asUser},
        {"a write that fails half-way (file size limit)", regularWithPrevious("limited.wav", 0644), true,
         "nothing was changed", keepsPrevious, "prlimit --fsize=20000"},
        {"a symlink to a file: written through",
         [&]
         {
             // The returned path is not needed; the relative link target resolves against the
             // link's own folder.
             regularWithPrevious("real.wav", 0644)();
             fs::create_symlink("real.wav", dir / "alias.wav");
             return dir / "alias.wav";
         },
         false, "",
         [&](const fs::path& p)
         {
             EXPECT_TRUE(fs::is_symlink(p));
             // The render lands in the real file while the link stays a link.
             EXPECT_EQ(framesOf(dir / "real.wav"), inputFrames + tailFrames);
         }},
        {"an existing file: its mode is kept", regularWithPrevious("private.wav", 0640), false, "",
         [&](const fs::path& p)
         {
             EXPECT_EQ(framesOf(p), inputFrames + tailFrames);
             EXPECT_EQ(fs::status(p).permissions(), fs::perms(0640));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Every case starts from an empty folder, since cases leave links, pipes and a changed
        // owner; the error_code keeps a missing folder from throwing.
        fs::remove_all(dir, ignored);
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0755);
        spit(in, wav);
        // The target is made before the listing, so it and its helper files count as expected.
        const auto target = c.make();
        std::vector<std::string> made;
        // Everything present before the run; any other name afterwards is a leftover temporary.
        for (const auto& e : fs::directory_iterator(dir))
            made.push_back(e.path().filename().string());
        const auto run = render({in.string(), target.string()}, c.prefix);
        if (c.refused)
        {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(lineCount(run.err), 1) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        else
            EXPECT_EQ(run.status, 0) << run.err;
        c.check(target);
        // No case may change the input.
        sameAsInput(in);
        EXPECT_EQ(strayFiles(made), std::vector<std::string>{});
    }
}
