/*
 * Builds repeatable test buffers and measures them. Sine and seeded noise generators feed a mixed
 * signal whose gain steps through loud, medium and near-silent blocks. Peak, RMS and a bit-exact
 * checksum then summarise outputs for comparison. No clock or global random state is read, so
 * equal arguments give equal samples.
 */
#pragma once

// Deterministic test signals.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsignals
{

inline std::vector<float> sine(int n, double hz, double rate, float amplitude, double phase = 0.0)
{
    std::vector<float> out(static_cast<size_t>(n));
    // Sample i sits at time i / rate seconds, and `phase` is added in radians after the frequency
    // term.
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * i / rate + phase));
    return out;
}

// Uniform noise in [-amplitude, amplitude) from a fixed linear congruential generator.
inline std::vector<float> noise(int n, float amplitude, uint32_t seed)
{
    std::vector<float> out(static_cast<size_t>(n));
    for (auto& v : out)
    {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence depends only on the seed passed
        // in.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits (0 to 16777215) divided by 2^23 give [0, 2), and shifting by one gives
        // [-1, 1); for example, 8388608 maps to 0.
        v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

// A program-like signal: bass and treble tones with noise, a loud burst and a quiet stretch.
inline std::vector<float> music(int n, double rate, uint32_t seed)
{
    auto out = noise(n, 0.05f, seed);
    const auto low = sine(n, 61.0, rate, 0.4f);
    const auto mid = sine(n, 880.0, rate, 0.2f, 0.3 * seed);
    const auto high = sine(n, 7040.0, rate, 0.1f);
    for (int i = 0; i < n; ++i)
    {
        // Blocks of 4096 samples cycle through the gains 1.6, 0.5 and 0.02; for example, i = 9000
        // falls in block 2, the quiet one.
        const float envelope = (i / 4096) % 3 == 0 ? 1.6f : (i / 4096) % 3 == 1 ? 0.5f : 0.02f;
        out[static_cast<size_t>(i)] = envelope * (out[static_cast<size_t>(i)] + low[static_cast<size_t>(i)] +
                                                  mid[static_cast<size_t>(i)] + high[static_cast<size_t>(i)]);
    }
    return out;
}

inline float peak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    // The range is [from, to) clipped to the vector, and an empty range returns 0.
    for (size_t i = from; i < v.size() && i < to; ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

inline double rms(const std::vector<float>& v, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(v.size() - from));
}

// FNV-1a over the bit patterns of the samples.
inline uint64_t checksum(const std::vector<float>& v, uint64_t h = 1469598103934665603ull)
{
    for (float f : v)
    {
        uint32_t bits;
        static_assert(sizeof bits == sizeof f);
        std::memcpy(&bits, &f, sizeof bits);
        // Bytes are taken low byte first through shifts, so the hash does not depend on host byte
        // order; pass an earlier result as h to chain several buffers.
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

} // namespace testsignals
