#pragma once

// Block copies into and out of power-of-two rings (index & mask), for delay lines that are
// processed a block at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tonic::ring
{

// The length of a ring that holds n samples of delay: the smallest power of two strictly greater
// than n (1 for 0).
inline int32_t lengthFor(int32_t n)
{
    int32_t length = 1;
    while (length <= n)
        length <<= 1;
    return length;
}

// n samples from ring index `from` on, wrapping.
inline void read(const float* ring, int32_t mask, int32_t from, float* out, int n)
{
    int32_t pos = from & mask;
    for (int done = 0; done < n;)
    {
        const int run = std::min(n - done, mask + 1 - pos);
        std::memcpy(out + done, ring + pos, static_cast<size_t>(run) * sizeof(float));
        done += run;
        pos = (pos + run) & mask;
    }
}

// n samples written from ring index `at` on, wrapping; of a block longer than the ring only the
// last ring-length samples stay, so only those are copied.
inline void write(float* ring, int32_t mask, int32_t at, const float* in, int n)
{
    const int skipped = std::max(0, n - (mask + 1));
    int32_t pos = (at + skipped) & mask;
    for (int done = skipped; done < n;)
    {
        const int run = std::min(n - done, mask + 1 - pos);
        std::memcpy(ring + pos, in + done, static_cast<size_t>(run) * sizeof(float));
        done += run;
        pos = (pos + run) & mask;
    }
}

// n samples through a delay line that is `delay` samples long (delay <= mask) and writes at
// index `at`: the same samples as writing and then reading one sample at a time. What the line
// held is read before the block is written, and the rest of the output comes straight from the
// input. The caller advances its write index by n.
inline void delay(float* line, int32_t mask, int32_t at, int32_t delay, const float* in, float* out, int n)
{
    const int fromLine = std::min(delay, n);
    read(line, mask, at - delay, out, fromLine);
    if (n > fromLine)
        std::memcpy(out + fromLine, in, static_cast<size_t>(n - fromLine) * sizeof(float));
    write(line, mask, at, in, n);
}

// Where a block of n samples at ring index `at` can be worked on in place: in the ring itself
// when the block does not wrap, else in `scratch` (which the caller then copies in or out with
// write() or read()).
inline float* span(float* line, int32_t mask, int32_t at, float* scratch, int n)
{
    const int32_t pos = at & mask;
    return pos + n <= mask + 1 ? line + pos : scratch;
}

} // namespace tonic::ring
