// Test-signal generator and sample-exact comparison for the host checks. Independent of the
// plug-in's own code: it reads and writes files with libsndfile.
//
//   tonic_wavtool generate OUT RATE CHANNELS SECONDS [pcm24]
//                                                     noise with a moving level and a few bursts;
//                                                     float WAV, or 24-bit WAV/AIFF/FLAC by extension
//   tonic_wavtool compare A B [--shift N]             exit 0 when B's samples equal A's, B read N
//                                                     samples later (for aligned against raw)
//   tonic_wavtool delayed IN OUT DELAY FROM            exit 0 when OUT[i] == IN[i - DELAY] (zero before
//                                                     the start) for every frame i >= FROM
//   tonic_wavtool info FILE                            prints "RATE CHANNELS FRAMES"
//   tonic_wavtool sine OUT RATE HZ DBFS SECONDS        a stereo float WAV of one steady sine
//   tonic_wavtool alias FILE HZ FROM                   prints the strongest non-harmonic partial of
//                                                     channel 1 from frame FROM on, in dB against
//                                                     the fundamental HZ, and where it is

#include "FftMeasure.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// One decoded file with its samples interleaved frame by frame, so channel ch of frame i sits at
// index i * channels + ch; frames counts frames, not samples.
struct Audio
{
    int rate = 0, channels = 0;
    long long frames = 0;
    std::vector<float> interleaved;
};

// Reads the whole file as floats through libsndfile and returns false if the file will not open or
// fewer frames come back than the header promised; callers then exit with 2.
bool load(const char* path, Audio& audio)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr)
    {
        std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.frames = info.frames;
    // The buffer holds frames times channels floats, for example 2 s of stereo at 48000 Hz gives
    // 96000 frames and 192000 floats.
    audio.interleaved.resize(static_cast<size_t>(info.frames * info.channels));
    const auto got = sf_readf_float(f, audio.interleaved.data(), info.frames);
    sf_close(f);
    return got == info.frames;
}

int generate(const char* path, int rate, int channels, double seconds, bool pcm24)
{
    // The frame count is truncated, so 1.5 s at 44100 Hz gives 66150 frames.
    const auto frames = static_cast<long long>(seconds * rate);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    // A fixed seed makes every run write the same noise, so a file generated twice is identical
    // and outputs rendered from it can be compared across runs.
    std::mt19937 random(20261212u);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (long long i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        // A slow level swell with short loud bursts, so compression, lift and limiting all act.
        double level = 0.05 + 0.4 * (0.5 + 0.5 * std::sin(2.0 * M_PI * 0.7 * t));
        // The first 30 ms of every half second is a burst at 0.95; t = 1.01 s gives fmod 0.01,
        // which is inside a burst.
        if (std::fmod(t, 0.5) < 0.03)
            level = 0.95;
        for (int ch = 0; ch < channels; ++ch)
        {
            // Each channel gets its own tone, 110 Hz on the first and 165 Hz on the second, so
            // swapped channels fail a comparison; the mix weights sum to 1, so a sample never
            // exceeds the level.
            const double tone = std::sin(2.0 * M_PI * (110.0 + 55.0 * ch) * t);
            data[static_cast<size_t>(i * channels + ch)] =
                static_cast<float>(level * (0.6 * tone + 0.4 * noise(random)));
        }
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (pcm24)
    {
        const std::string name = path;
        // The extension is the text after the last dot and is matched case-sensitively; with no
        // dot, npos + 1 wraps to 0, the whole name is taken as the extension, and it falls through
        // to WAV.
        const auto ext = name.substr(name.find_last_of('.') + 1);
        const int container = ext == "aiff" || ext == "aif" ? SF_FORMAT_AIFF
                              : ext == "flac"               ? SF_FORMAT_FLAC
                                                            : SF_FORMAT_WAV;
        info.format = container | SF_FORMAT_PCM_24;
    }
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr)
    {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
    return 0;
}

int compare(const char* pathA, const char* pathB, long long shift)
{
    Audio a, b;
    if (!load(pathA, a) || !load(pathB, b))
        return 2;
    if (a.rate != b.rate || a.channels != b.channels)
    {
        std::fprintf(stderr, "format differs: %d Hz x %d against %d Hz x %d\n", a.rate, a.channels, b.rate,
                     b.channels);
        return 1;
    }
    // Without a shift the lengths must match exactly; with one, A is expected to be longer by the
    // shift.
    if (shift == 0 && a.frames != b.frames)
    {
        std::fprintf(stderr, "length differs: %lld against %lld frames\n", a.frames, b.frames);
        return 1;
    }
    // With a shift of N, frame i of B is checked against frame i + N of A; for two 1000-frame
    // files and a shift of 192, 808 frames are compared.
    const long long frames = std::min(a.frames - shift, b.frames);
    if (frames <= 0)
    {
        std::fprintf(stderr, "nothing to compare\n");
        return 1;
    }
    long long differing = 0, first = -1;
    double largest = 0.0;
    bool nonSilent = false;
    for (long long i = 0; i < frames; ++i)
        for (int ch = 0; ch < a.channels; ++ch)
        {
            const float x = a.interleaved[static_cast<size_t>((i + shift) * a.channels + ch)];
            const float y = b.interleaved[static_cast<size_t>(i * b.channels + ch)];
            // Only A is tested for silence, because A is the reference that makes the comparison
            // meaningful.
            nonSilent = nonSilent || x != 0.0f;
            // The comparison is bitwise, so 0.0 against -0.0 counts as a difference, which a plain
            // float comparison would not catch.
            if (std::memcmp(&x, &y, sizeof(float)) != 0)
            {
                ++differing;
                if (first < 0)
                    first = i;
                // The largest absolute difference is only reported for diagnosis; any differing
                // sample already fails the check.
                largest = std::max(largest, std::fabs(static_cast<double>(x) - y));
            }
        }
    if (!nonSilent)
    {
        std::fprintf(stderr, "reference is silent: the comparison would prove nothing\n");
        return 1;
    }
    if (differing > 0)
    {
        std::fprintf(stderr, "%lld samples differ, first at frame %lld, largest difference %g\n", differing,
                     first, largest);
        return 1;
    }
    std::printf("identical: %lld frames x %d channels\n", frames, a.channels);
    return 0;
}

int delayed(const char* pathIn, const char* pathOut, long long delay, long long from)
{
    Audio in, out;
    if (!load(pathIn, in) || !load(pathOut, out))
        return 2;
    // The start frame must lie inside the output, so an empty range cannot pass.
    if (in.channels != out.channels || in.frames != out.frames || from >= out.frames)
    {
        std::fprintf(stderr, "files do not match in shape\n");
        return 1;
    }
    long long differing = 0, first = -1;
    for (long long i = from; i < out.frames; ++i)
        for (int ch = 0; ch < in.channels; ++ch)
        {
            // Frames earlier than the delay must be silent. With a delay of 192, frame 100 must be
            // 0 and frame 300 must equal input frame 108.
            const float expected =
                i >= delay ? in.interleaved[static_cast<size_t>((i - delay) * in.channels + ch)] : 0.0f;
            // This check uses float equality, unlike compare, so 0.0 and -0.0 count as equal here.
            if (out.interleaved[static_cast<size_t>(i * out.channels + ch)] != expected)
            {
                ++differing;
                if (first < 0)
                    first = i;
            }
        }
    if (differing > 0)
    {
        std::fprintf(stderr, "%lld samples are not the delayed input, first at frame %lld\n", differing,
                     first);
        return 1;
    }
    std::printf("delayed input from frame %lld on\n", from);
    return 0;
}

} // namespace

int sine(const char* path, int rate, double hz, double dbfs, double seconds)
{
    const auto frames = static_cast<long long>(seconds * rate);
    // dBFS is turned into linear amplitude, so -6 dBFS gives about 0.501, and the same value is
    // written to both channels.
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    std::vector<float> data(static_cast<size_t>(frames) * 2);
    for (long long i = 0; i < frames; ++i)
        data[static_cast<size_t>(2 * i)] = data[static_cast<size_t>(2 * i + 1)] = static_cast<float>(
            amplitude * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / rate));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr)
        return 1;
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
    return 0;
}

int alias(const char* path, double hz, long long from)
{
    Audio a;
    if (!load(path, a))
        return 2;
    size_t n = 1;
    // n becomes the largest power of two that fits in the frames from the start frame on; 10000
    // remaining frames give 8192.
    while (static_cast<long long>(n * 2) <= a.frames - from)
        n *= 2;
    // At least 4096 frames are needed after the start frame, so the spectrum has enough
    // resolution.
    if (from < 0 || n < 4096)
    {
        std::fprintf(stderr, "%s: too short to analyse\n", path);
        return 2;
    }
    std::vector<float> first(n);
    for (size_t i = 0; i < n; ++i)
        first[i] = a.interleaved[(static_cast<size_t>(from) + i) * static_cast<size_t>(a.channels)];
    const auto report = spectrum::strongestAlias(first.data(), n, a.rate, hz);
    // The report's level is printed with one decimal place and its frequency rounded to whole
    // hertz.
    std::printf("%.1f dB at %.0f Hz\n", report.levelDb, report.atHz);
    return 0;
}

int main(int argc, char** argv)
{
    // With no arguments the command is empty and falls through to the usage text.
    const std::string command = argc > 1 ? argv[1] : "";
    // The pcm24 flag is recognised only as the exact seventh argument. Numbers are parsed with
    // atoi and atof, which give 0 for text that is not a number.
    if (command == "generate" && (argc == 6 || (argc == 7 && std::string(argv[6]) == "pcm24")))
        return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]), argc == 7);
    if (command == "compare" && (argc == 4 || (argc == 6 && std::string(argv[4]) == "--shift")))
        return compare(argv[2], argv[3], argc == 6 ? std::atoll(argv[5]) : 0);
    if (command == "delayed" && argc == 6)
        return delayed(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]));
    if (command == "sine" && argc == 7)
        return sine(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atof(argv[5]), std::atof(argv[6]));
    if (command == "alias" && argc == 5)
        return alias(argv[2], std::atof(argv[3]), std::atoll(argv[4]));
    if (command == "info" && argc == 3)
    {
        Audio a;
        if (!load(argv[2], a))
            return 2;
        std::printf("%d %d %lld\n", a.rate, a.channels, a.frames);
        return 0;
    }
    // Exit codes are 0 for success, 1 for a mismatch or a file that cannot be written, and 2 for
    // bad usage or a file that cannot be read.
    std::fprintf(stderr,
                 "usage: tonic_wavtool generate OUT RATE CHANNELS SECONDS | compare A B [--shift N] | "
                 "info FILE | sine OUT RATE HZ DBFS SECONDS | alias FILE HZ FROM\n");
    return 2;
}
