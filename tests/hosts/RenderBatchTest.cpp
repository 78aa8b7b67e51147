// tonic-render over many files, run as a user runs it: a batch into a folder with several jobs
// (every output checked against a single-file render), hostile batches that would replace an
// input, the progress line only on a terminal, and the summary of failures.

#include "RenderToolRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace render_test;

namespace
{

// Holds a whole file in memory; a default AudioFile stands for a file that could not be read.
struct AudioFile
{
    int rate = 0, channels = 0;
    std::vector<float> samples; // interleaved
    // 0 when channels is 0, so a failed read compares as an empty file.
    long long frames() const { return channels > 0 ? static_cast<long long>(samples.size()) / channels : 0; }
};

// A test signal whose level moves, so that a misplaced sample shows.
AudioFile signal(int rate, int channels, int frames, float level, unsigned seed)
{
    // The length is frames * channels floats, interleaved.
    AudioFile a{rate, channels, std::vector<float>(static_cast<size_t>(frames * channels))};
    // The seed decides where the generator starts, so each file gets different noise.
    unsigned state = seed * 2654435761u + 1u;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            // Unsigned arithmetic wraps modulo 2^32 on every step.
            state = state * 1664525u + 1013904223u;
            // state >> 8 keeps 24 bits, and dividing by 2^23 then subtracting 1 gives noise in
            // [-1, 1).
            const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
            // The tone's frequency grows with the channel index, so swapped channels would not
            // match.
            const float tone = std::sin(0.05f * static_cast<float>(i) * static_cast<float>(ch + 1));
            // Half tone and half noise under a slow envelope between 0.2 and 1.0, so no sample
            // goes beyond level; the loudest file, level 0.77, stays below full scale.
            a.samples[static_cast<size_t>(i * channels + ch)] =
                level * (0.5f * tone + 0.5f * noise) *
                (0.6f + 0.4f * std::sin(0.0007f * static_cast<float>(i)));
        }
    return a;
}

bool writeAudio(const fs::path& p, int format, const AudioFile& a)
{
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    // Out-of-range floats clip rather than wrap when written in integer formats.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(f, a.samples.data(), a.frames());
    sf_close(f);
    return true;
}

// Returns an empty AudioFile when the file cannot be opened.
AudioFile readAudio(const fs::path& p)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    AudioFile a{info.samplerate, info.channels,
                std::vector<float>(static_cast<size_t>(info.frames * info.channels))};
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// Sorted file names; empty when the folder does not exist.
std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The search restarts one character after each hit, so overlapping matches are counted too.
int count(const std::string& s, const std::string& what)
{
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

class RenderBatch : public ScratchRenderTest
{
protected:
    RenderBatch() : ScratchRenderTest("tonic-render-batch") {}
};

} // namespace

TEST_F(RenderBatch, TwentyFilesWithTwoJobsEqualSingleFileRendersAndFailuresAreSummarised)
{
    // Mono and stereo, several rates, lengths and formats, and two files that cannot be rendered.
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                           SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_AIFF | SF_FORMAT_PCM_24};
    const char* extensions[] = {".wav", ".wav", ".flac", ".aiff"};
    const int rates[] = {44100, 48000, 16000, 96000};
    fs::create_directory(dir / "in");
    std::vector<std::string> inputs;
    std::vector<AudioFile> sources;
    // i % 4 picks format and extension, (i / 4) % 4 picks the rate, channels alternate mono and
    // stereo, and lengths run from 3000 frames up to 3000 + 977 * 19 = 21563.
    for (int i = 0; i < 20; ++i)
    {
        const auto name = "take " + std::to_string(i) + extensions[i % 4];
        const auto source = signal(rates[(i / 4) % 4], 1 + i % 2, 3000 + 977 * i, 0.2f + 0.03f * i, i);
        ASSERT_TRUE(writeAudio(dir / "in" / name, formats[i % 4], source)) << name;
        inputs.push_back((dir / "in" / name).string());
        // Read back from disk, so the expected length and rate are those of the stored file, not
        // of the float signal.
        sources.push_back(readAudio(dir / "in" / name)); // as stored: 16 and 24 bits round
    }
    // Named .wav but holds text.
    spit(dir / "in" / "notes.wav", Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    auto args = inputs;
    // Inserted at positions 7 and 13, which gives 22 inputs with the two bad files among the good
    // ones.
    args.insert(args.begin() + 7, (dir / "in" / "notes.wav").string());
    args.insert(args.begin() + 13, (dir / "in" / "missing.wav").string());
    for (const char* a : {"--mode", "C", "--amount", "80", "--jobs", "2", "-o"})
        args.push_back(a);
    args.push_back((dir / "out").string());

    const auto run = render(args);
    // One failed file is enough for status 1 while the other files still render.
    EXPECT_EQ(run.status, 1) << run.err;
    // The summary names each failure once more after the per-file messages, with the count.
    EXPECT_NE(run.err.find("2 of 22 file(s) failed:"), std::string::npos) << run.err;
    // Twice: once in the per-file message and once in the summary.
    EXPECT_EQ(count(run.err, "notes.wav: unreadable audio format"), 2) << run.err;
    EXPECT_EQ(count(run.err, "missing.wav: "), 2) << run.err;
    // stderr is a pipe here, so a carriage-return progress line must not appear.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "a progress line without a terminal";

    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back("take " + std::to_string(i) + ".wav");
    std::sort(expected.begin(), expected.end());
    // Every output is a .wav whatever the input's format, so .flac and .aiff inputs map to .wav
    // names.
    EXPECT_EQ(namesIn(dir / "out"), expected) << "one output per good input, its name kept, no temporaries";

    fs::create_directory(dir / "single");
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(inputs[static_cast<size_t>(i)]);
        const auto batchOut = readAudio(dir / "out" / ("take " + std::to_string(i) + ".wav"));
        const auto& in = sources[static_cast<size_t>(i)];
        ASSERT_EQ(batchOut.rate, in.rate);
        ASSERT_EQ(batchOut.channels, in.channels);
        // The tail is a quarter of a second: 11025 extra frames at 44100 Hz.
        EXPECT_EQ(batchOut.frames(), in.frames() + in.rate / 4) << "the input's length plus the tail";

        const auto single = dir / "single" / "out.wav";
        // The same options without --jobs or a folder, written over the same single file each
        // time.
        const auto one =
            render({"--mode", "C", "--amount", "80", inputs[static_cast<size_t>(i)], single.string()});
        ASSERT_EQ(one.status, 0) << one.err;
        // The samples must be equal, not merely close.
        EXPECT_TRUE(readAudio(single).samples == batchOut.samples) << "differs from a single-file render";
    }
}

TEST_F(RenderBatch, AlignmentMatchesTheRawRenderMovedByTheLatency)
{
    const auto source = signal(48000, 2, 20000, 0.5f, 7);
    ASSERT_TRUE(writeAudio(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, source));
    // --raw gives the render without the latency shift, as the reference.
    ASSERT_EQ(render({"--raw", "--no-tail", (dir / "a.wav").string(), (dir / "raw.wav").string()}).status, 0);
    const auto run =
        render({"--no-tail", "--suffix", " (tonic)", (dir / "a.wav").string(), "-o", dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto raw = readAudio(dir / "raw.wav"), aligned = readAudio(dir / "a (tonic).wav");
    constexpr int latency = 192; // at 48 kHz
    ASSERT_EQ(aligned.frames(), source.frames());
    ASSERT_EQ(raw.frames(), source.frames());
    // Samples are interleaved stereo, so 192 frames are 384 floats; aligned frame k must equal raw
    // frame k + 192, and the last 192 aligned frames have no raw counterpart and are not compared.
    EXPECT_TRUE(std::equal(aligned.samples.begin(), aligned.samples.end() - 2 * latency,
                           raw.samples.begin() + 2 * latency));
}

TEST_F(RenderBatch, HostileBatches)
{
    const auto source = signal(16000, 2, 4000, 0.4f, 3);
    struct Case
    {
        const char* name;
        // Runs after the folder is emptied, so any files it makes are part of the snapshot below.
        std::function<std::vector<std::string>()> make; // makes the files, returns the arguments
        int status;
        std::vector<const char*> messages; // each in stderr
        // Any file that exists before the run and is not listed here must keep its bytes.
        std::vector<std::string> rendered; // outputs (relative to the folder) that must be complete
    };
    // Writes the same stereo source under dir, making any missing folders, and returns its path.
    auto in = [&](const std::string& name)
    {
        fs::create_directories((dir / name).parent_path());
        EXPECT_TRUE(writeAudio(dir / name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, source));
        return (dir / name).string();
    };
    const std::string root = dir.string();
    const Case cases[] = {
        {"the output folder is the inputs' folder",
         [&] {
             // Each output would land on its own input, so both files are refused.
             return std::vector<std::string>{in("a.wav"), in("b.wav"), "-o", root};
         },
         1,
         {"a.wav would replace the input", "b.wav would replace the input", "2 of 2 file(s) failed"},
         {}},
        {"the same folder with a suffix is fine",
         [&] {
             return std::vector<std::string>{in("a.wav"), "--suffix", "-tonic", "-o", root};
         },
         0,
         {},
         {"a-tonic.wav"}},
        {"x.flac would replace the input x.wav",
         [&]
         {
             // x.flac renders to x.wav, which is the other input; so the failing message names
             // x.wav.
             const auto wav = in("x.wav");
             EXPECT_TRUE(writeAudio(dir / "x.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, source));
             return std::vector<std::string>{(dir / "x.flac").string(), wav, "-o", root};
         },
         1,
         {"x.wav would replace the input " /* the other input */, "2 of 2 file(s) failed"},
         {}},
        {"a symlink in the folder points to an input",
         [&]
         {
             // out/a.wav is a symlink to the input, so rendering a.wav there would overwrite the
             // input through the link.
             const auto a = in("src/a.wav");
             fs::create_directory(dir / "out");
             fs::create_symlink(a, dir / "out" / "a.wav");
             return std::vector<std::string>{a, in("src/b.wav"), "-o", (dir / "out").string()};
         },
         1,
         {"would replace the input", "1 of 2 file(s) failed"},
         {"out/b.wav"}},
        {"a hard link in the folder is an input",
         [&]
         {
             // A hard link is the same file under another name; only the file's identity, not its
             // path, can tell.
             const auto a = in("src/a.wav");
             fs::create_directory(dir / "out");
             fs::create_hard_link(a, dir / "out" / "a.wav");
             return std::vector<std::string>{a, "-o", (dir / "out").string()};
         },
         1,
         {"would replace the input", "1 of 1 file(s) failed"},
         {}},
        {"two inputs of the same name from two folders",
         [&] {
             // Both inputs map to out/a.wav; one renders and the other is reported as a clash.
             return std::vector<std::string>{in("one/a.wav"), in("two/a.wav"), "-o", root + "/out"};
         },
         1,
         {"is also the output of", "1 of 2 file(s) failed"},
         {"out/a.wav"}},
        {"the same input twice",
         [&]
         {
             const auto a = in("src/a.wav");
             return std::vector<std::string>{a, a, "-o", root + "/out"};
         },
         1,
         {"is also the output of"},
         {"out/a.wav"}},
        {"an output that is a folder fails alone",
         [&]
         {
             // A folder occupies a's output path; only that file fails and b.wav still renders.
             fs::create_directories(dir / "out" / "a.wav");
             return std::vector<std::string>{in("src/a.wav"), in("src/b.wav"), "-o", root + "/out"};
         },
         1,
         {"is a directory", "1 of 2 file(s) failed"},
         {"out/b.wav"}},
        {"the output folder is a file",
         [&]
         {
             spit(dir / "out", Bytes{'x'});
             return std::vector<std::string>{in("src/a.wav"), "-o", root + "/out"};
         },
         1,
         {"is not a folder"},
         {}},
        {"a missing output folder is made",
         [&] {
             // Uses the "--out-dir=" form, and two missing levels of folders must be made.
             return std::vector<std::string>{in("src/a.wav"), "--out-dir=" + root + "/new/deeper"};
         },
         0,
         {},
         {"new/deeper/a.wav"}},
        {"a suffix that leads elsewhere",
         [&] {
             // A suffix with a slash would put the output outside the chosen folder.
             return std::vector<std::string>{in("a.wav"), "--suffix", "/../x", "-o", root + "/out"};
         },
         1,
         {"bad --suffix"},
         {}},
        {"no inputs",
         [&] {
             return std::vector<std::string>{"-o", root + "/out"};
         },
         1,
         {"expected input files"},
         {}},
        {"--jobs 0",
         [&] {
             return std::vector<std::string>{in("a.wav"), "--jobs", "0", "-o", root + "/out"};
         },
         1,
         {"bad --jobs"},
         {}},
        {"--jobs 65",
         [&] {
             // Uses the "--jobs=" form; 0 and 65 are both refused.
             return std::vector<std::string>{in("a.wav"), "--jobs=65", "-o", root + "/out"};
         },
         1,
         {"bad --jobs"},
         {}},
        {"--jobs without a folder",
         [&] {
             // Several jobs need -o; a plain output file path is refused.
             return std::vector<std::string>{in("a.wav"), "--jobs", "2", root + "/b.wav"};
         },
         1,
         {"need an output folder"},
         {}},
    };
    // Each case starts from an empty folder, so no file of an earlier case is seen.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Removal errors are ignored; create_directory below then makes the folder again.
        fs::remove_all(dir, ignored);
        fs::create_directory(dir);
        const auto args = c.make();
        // Every input as it was before the run.
        std::vector<std::pair<fs::path, std::string>> before;
        // is_regular_file follows symlinks, so the link in out/ is snapshotted with the input's
        // bytes and must stay unchanged too.
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                before.emplace_back(e.path(), slurp(e.path()));
        const auto run = render(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const char* m : c.messages)
            EXPECT_NE(run.err.find(m), std::string::npos)
                << "no '" << m << "' in: " << run.err << "; stdout: " << run.out;
        // Only outputs listed as rendered may change; in the symlink case out/a.wav is not listed
        // and so must keep the input's bytes.
        for (const auto& [path, bytes] : before)
            if (std::find(c.rendered.begin(), c.rendered.end(), fs::relative(path, dir).string()) ==
                c.rendered.end())
                EXPECT_TRUE(slurp(path) == bytes) << path << " was changed";
        // Each listed output is complete: 4000 input frames plus the 4000-frame tail of a quarter
        // second at 16 kHz.
        for (const auto& r : c.rendered)
            EXPECT_EQ(readAudio(dir / r).frames(), source.frames() + 16000 / 4) << r;
        // No temporary named ".tonic-render-..." may remain, whether the case failed or not.
        for (const auto& e : fs::recursive_directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tonic-render-"), std::string::npos)
                << "left behind: " << e.path();
    }
}

TEST_F(RenderBatch, ProgressOnlyOnATerminalAndQuietPrintsNothing)
{
    std::vector<std::string> args;
    for (int i = 0; i < 3; ++i)
    {
        const auto p = dir / ("f" + std::to_string(i) + ".wav");
        ASSERT_TRUE(writeAudio(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(44100, 2, 44100, 0.3f, i)));
        args.push_back(p.string());
    }
    args.push_back("-o");
    args.push_back((dir / "out").string());

    // On a terminal (script gives the tool one): the bar, the file count and the time left. The
    // tool starts a moment after script, which may discard what is written while it sets the
    // terminal up.
    std::string command = "sleep 0.3; exec " + quote(renderBinary());
    for (const auto& a : args)
        command += " " + quote(a);
    // script -q -e -c runs the command on a pseudo-terminal, copies what it prints to stdout and
    // returns its exit status; /dev/null discards the typescript.
    auto onTerminal = runTool("script", {"-qec", command, "/dev/null"}, dir);
    EXPECT_EQ(onTerminal.status, 0) << onTerminal.out;
    // The end of the progress bar with the count before the first file is done.
    EXPECT_NE(onTerminal.out.find("] 0/3 files"), std::string::npos) << onTerminal.out;
    EXPECT_NE(onTerminal.out.find(" left"), std::string::npos) << onTerminal.out;
    EXPECT_NE(onTerminal.out.find("3 file(s) rendered"), std::string::npos) << onTerminal.out;

    auto quiet = args;
    quiet.insert(quiet.begin(), "--quiet");
    command = "sleep 0.3; exec " + quote(renderBinary());
    for (const auto& a : quiet)
        command += " " + quote(a);
    const auto quietOnTerminal = runTool("script", {"-qec", command, "/dev/null"}, dir);
    EXPECT_EQ(quietOnTerminal.status, 0);
    // With --quiet nothing at all is printed, not even on a terminal.
    EXPECT_EQ(quietOnTerminal.out, "");

    // Not a terminal: one line per file and the total, no progress.
    const auto piped = render(args);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    // Three lines for the files plus one for the total.
    EXPECT_EQ(count(piped.out, "\n"), 4) << piped.out;
}

TEST_F(RenderBatch, AnInterruptLeavesNoTemporaryFileOfAnyJob)
{
    // Long enough (5 minutes each, in High quality and with a loudness report, about 2 s of work
    // each here) that both jobs are still writing when the interrupt comes, even on a busy machine.
    std::vector<std::string> args = {
        renderBinary(),        "--quiet", "--quality", "high", "--report", "--jobs", "2", "-o",
        (dir / "out").string()};
    // 16000 * 300 frames of mono at 16 kHz is five minutes per file.
    for (int i = 0; i < 2; ++i)
    {
        const auto p = dir / ("long" + std::to_string(i) + ".wav");
        ASSERT_TRUE(writeAudio(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(16000, 1, 16000 * 300, 0.3f, i)));
        args.push_back(p.string());
    }
    // Points into the strings in args, which must not change until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be the full path of the tool.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    // Waits until both temporaries exist (or the run ends), then interrupts.
    auto temporaries = [&]
    {
        int n = 0;
        for (const auto& name : namesIn(dir / "out"))
            n += name.find(".tonic-render-") != std::string::npos ? 1 : 0;
        return n;
    };
    int status = 0;
    bool ended = false;
    // Polls every 2 ms; ended is updated only while fewer than two temporaries exist, and a
    // finished child is reaped here.
    while (temporaries() < 2 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid))
        ::usleep(2000);
    ASSERT_FALSE(ended) << "the batch ended before it could be interrupted";
    ::kill(pid, SIGINT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The tool must end by SIGINT itself, not by exiting with a status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // Both jobs were still writing, so neither a temporary nor a finished output may remain.
    EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{}) << "temporaries left behind";
}

TEST_F(RenderBatch, FlacOutputHoldsTheFloatRenderTo24BitsAndFailsCleanly)
{
    const auto source = signal(44100, 2, 30000, 0.5f, 11);
    ASSERT_TRUE(writeAudio(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, source));
    // The default render into a .wav file is the float reference.
    ASSERT_EQ(render({(dir / "a.wav").string(), (dir / "float.wav").string()}).status, 0);
    const auto run =
        render({"--format", "flac", "--suffix", ".24", (dir / "a.wav").string(), "-o", dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "a.24.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    // The requested FLAC is stored at 24 bits.
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const auto exact = readAudio(dir / "float.wav"), stored = readAudio(dir / "a.24.flac");
    ASSERT_EQ(stored.samples.size(), exact.samples.size());
    float worst = 0.0f;
    for (size_t i = 0; i < exact.samples.size(); ++i)
        worst = std::max(worst, std::abs(stored.samples[i] - std::clamp(exact.samples[i], -1.0f, 1.0f)));
    // 1 / 8388608 is 2^-23, one 24-bit step.
    EXPECT_LE(worst, 1.0f / 8388608.0f) << "more than one 24-bit step from the float render";

    // A write that fails half-way leaves the previous file and no temporary.
    spit(dir / "b.flac", Bytes{'o', 'l', 'd'});
    // Run under prlimit with a 20000-byte file size limit, so the FLAC write fails part-way
    // through.
    const auto limited = render({"--format", "flac", (dir / "a.wav").string(), (dir / "b.flac").string()},
                                "prlimit --fsize=20000");
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find("nothing was changed"), std::string::npos) << limited.err;
    // The file that was there before keeps its old bytes.
    EXPECT_EQ(slurp(dir / "b.flac"), "old");
    for (const auto& name : namesIn(dir))
        EXPECT_EQ(name.find(".tonic-render-"), std::string::npos) << name;
}
