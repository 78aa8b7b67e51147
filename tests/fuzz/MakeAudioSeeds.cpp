// Writes the seed corpus of the audio reader fuzzer: a short valid file of every format the
// reader takes, written by libsndfile, and the damaged forms that the reader must survive (data
// sizes left as placeholders, files cut short, garbage). Run once after changing it:
//   build/tests/fuzz/tonic_make_audio_seeds tests/fuzz/corpus/audio
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;
// Set from the command line in main; save and encode build every path from it, so it must be set
// before either runs.
std::string folder;

void save(const std::string& name, const Bytes& b)
{
    // The stream truncates any earlier file of that name; a failed open or write is not reported.
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Writes `frames` frames of a sine to a scratch file in the folder in the given libsndfile format,
// reads it back whole and deletes it. Returns empty bytes when libsndfile rejects the format or
// cannot open the file, and main then leaves that format out.
Bytes encode(int format, int channels, int rate, int frames)
{
    const std::string path = folder + "/.seed";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info))
        return {};
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return {};
    std::vector<float> data(static_cast<size_t>(frames * channels));
    // The index runs over interleaved samples, so with two channels left and right differ
    // slightly; the 0.5 amplitude keeps every sample well inside full scale.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
    // The file is read back only after sf_close, so the header sizes libsndfile writes on close
    // are in the bytes.
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return b;
}

// Starts at offset 12, past the RIFF or FORM id, size and form type. A missing tag yields 0, so a
// caller adding 4 lands on bytes 4 to 7.
size_t find(const Bytes& b, const char* tag)
{
    for (size_t i = 12; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], tag, 4) == 0)
            return i;
    return 0;
}

// Returns a copy with `length` bytes of value at `at`, most significant byte first when big.
// Example: 0x01020304 over 4 bytes gives 01 02 03 04 big-endian and 04 03 02 01 little-endian.
// Bytes that would fall past the end are dropped.
Bytes with(Bytes b, size_t at, int length, unsigned long long value, bool big)
{
    for (int i = 0; i < length && at + static_cast<size_t>(i) < b.size(); ++i)
        b[at + static_cast<size_t>(i)] =
            static_cast<unsigned char>(value >> (8 * (big ? length - 1 - i : i)));
    return b;
}

Bytes half(Bytes b)
{
    // Rounds down: 9 bytes keep 4.
    b.resize(b.size() / 2);
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: tonic_make_audio_seeds FOLDER\n");
        return 2;
    }
    folder = argv[1];
    struct Format
    {
        const char* name;
        int format, channels, rate, frames;
    };
    const Format formats[] = {
        {"wav-pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 64},
        {"wav-pcm24-mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, 64},
        {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 64},
        {"wav-u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 64},
        {"wav-ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000, 64},
        {"wav-ima-adpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 8000, 600},
        {"wavex-double", SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, 2, 8000, 32},
        {"w64-pcm16", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 8000, 64},
        {"rf64-pcm16", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 8000, 64},
        {"aiff-pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 8000, 64},
        {"aifc-float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 8000, 64},
        {"flac-pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 8000, 256},
        {"ogg-opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 8000, 400},
        {"ogg-vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 8000, 400},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 8000, 1200},
        {"caf-pcm16", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 8000, 64},
    };
    int written = 0;
    for (const auto& f : formats)
    {
        const auto b = encode(f.format, f.channels, f.rate, f.frames);
        if (b.empty())
        {
            std::fprintf(stderr, "libsndfile cannot write %s: left out\n", f.name);
            continue;
        }
        save(std::string(f.name), b);
        save(std::string(f.name) + "-cut", half(b));
        written += 2;
        const std::string n = f.name;
        // Only names starting with "wav-" (so not wavex-double) or "aif" (aiff-pcm16 and
        // aifc-float) get these variants; WAV stores sizes little-endian, AIFF big-endian.
        if (n.rfind("wav-", 0) == 0 || n.rfind("aif", 0) == 0)
        {
            const bool aiff = n.rfind("aif", 0) == 0;
            // The four bytes after the chunk's tag are its size field.
            const size_t at = find(b, aiff ? "SSND" : "data") + 4;
            save(n + "-size-0", with(b, at, 4, 0, aiff));
            save(n + "-size-ffffffff", with(b, at, 4, 0xFFFFFFFFu, aiff));
            written += 2;
        }
        if (n == "rf64-pcm16")
        {
            // The ds64 chunk holds its tag, its size, then the 64-bit RIFF size and the 64-bit
            // data size; 16 bytes past the tag is the data size.
            const size_t at = find(b, "ds64") + 16;
            save(n + "-size-0", with(b, at, 8, 0, false));
            save(n + "-size-all-ones", with(b, at, 8, ~0ull, false));
            written += 2;
        }
        if (n == "w64-pcm16")
        {
            static const unsigned char data[] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11};
            // The 8-byte size follows the chunk's 16-byte identifier, so a match needs 24 bytes
            // from i.
            for (size_t i = 40; i + 24 <= b.size(); ++i)
                if (std::memcmp(&b[i], data, sizeof data) == 0)
                {
                    save(n + "-size-0", with(b, i + 16, 8, 0, false));
                    // In an 8-byte little-endian field this value sets the low four bytes to 0xFF
                    // and leaves the high four at zero.
                    save(n + "-size-ffffffff", with(b, i + 16, 8, 0xFFFFFFFFu, false));
                    written += 2;
                    break;
                }
        }
    }
    save("garbage",
         Bytes{'R', 'I', 'F', 'F', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a'});
    save("empty", Bytes{});
    // The 2 added counts the garbage and empty seeds.
    std::printf("%d seeds in %s\n", written + 2, folder.c_str());
    return 0;
}
