// Fuzz target: arbitrary bytes through the renderer's audio reader, as a file in memory, read to
// the end in blocks. The reader must refuse or read; what it reads must be the shape it reported.
#include "AudioReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "audio fuzzer: %s\n", what);
        std::abort();
    }
}

bool oneLine(const std::string& s)
{
    return s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    render::AudioReader reader;
    std::string error;
    if (!reader.openMemory(data, size, "input", error))
    {
        check(!error.empty() && oneLine(error), "a refusal without a one-line reason");
        return 0;
    }
    const int channels = reader.channels();
    check(channels == 1 || channels == 2, "a channel count the renderer cannot take");
    check(reader.sampleRate() > 0.0 && reader.sampleRate() <= 1.0e6, "an unusable sample rate");
    // Compressed formats can promise hours in a few bytes; a bounded amount shows the reader works.
    constexpr int block = 1024, maxFrames = 1 << 15;
    std::vector<float> left(block), right(block);
    float* pointers[2] = {left.data(), right.data()};
    int64_t total = 0;
    while (total < maxFrames)
    {
        const int n = reader.read(pointers, block);
        check(n >= 0 && n <= block, "read more than asked");
        total += n;
        check(reader.framesRead() == total, "the frame count drifted");
        if (n < block)
        {
            check(reader.read(pointers, block) == 0, "audio after the end");
            check(oneLine(reader.shortfallWarning()), "a warning of more than one line");
            break;
        }
    }
    return 0;
}
