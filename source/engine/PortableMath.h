#pragma once

// Single-precision exp2 and log2 computed with plain double arithmetic, so that every machine
// gives the same floats. The C library picks a variant at run time (with or without fused
// multiply-add) whose last bit can differ between processors; these are accurate to a few parts
// in 1e16 before the final rounding, i.e. they return the correctly rounded float in all but
// vanishingly rare cases, and they inline into the per-sample loops.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tonic::portable
{

namespace detail
{
// ln 2 to long-double precision; the tables below are evaluated at compile time.
constexpr long double ln2 = 0.693147180559945309417232121458176568L;

constexpr long double expSeries(long double t)
{
    long double sum = 1.0L, term = 1.0L;
    for (int k = 1; k < 30; ++k)
    {
        term *= t / static_cast<long double>(k);
        sum += term;
    }
    return sum;
}

constexpr int exp2TableBits = 5;
constexpr int exp2TableSize = 1 << exp2TableBits;

struct Exp2Table
{
    uint64_t bits[exp2TableSize];
};

constexpr uint64_t doubleBits(double d)
{
    // Assemble the IEEE bit pattern of a positive normal double in [0.5, 2) at compile time.
    int exponent = 0;
    double m = d;
    while (m >= 2.0)
    {
        m /= 2.0;
        ++exponent;
    }
    while (m < 1.0)
    {
        m *= 2.0;
        --exponent;
    }
    const double fraction = (m - 1.0) * 4503599627370496.0; // 2^52, exact
    return (static_cast<uint64_t>(exponent + 1023) << 52) | static_cast<uint64_t>(fraction);
}

// Entry i holds 2^(i/32) with i << 47 taken off its exponent field, so that adding k << 47 for
// k = 32 n + i gives 2^(k/32) directly.
constexpr Exp2Table makeExp2Table()
{
    Exp2Table t{};
    for (int i = 0; i < exp2TableSize; ++i)
    {
        const double v = static_cast<double>(expSeries(ln2 * static_cast<long double>(i) / exp2TableSize));
        t.bits[i] = doubleBits(v) - (static_cast<uint64_t>(i) << (52 - exp2TableBits));
    }
    return t;
}

inline constexpr Exp2Table exp2Table = makeExp2Table();

// ln2^k / k! for the polynomial of 2^r, |r| <= 1/64
constexpr double exp2C1 = static_cast<double>(ln2);
constexpr double exp2C2 = static_cast<double>(ln2 * ln2 / 2.0L);
constexpr double exp2C3 = static_cast<double>(ln2 * ln2 * ln2 / 6.0L);
constexpr double exp2C4 = static_cast<double>(ln2 * ln2 * ln2 * ln2 / 24.0L);
constexpr double exp2C5 = static_cast<double>(ln2 * ln2 * ln2 * ln2 * ln2 / 120.0L);
constexpr double exp2C6 = static_cast<double>(ln2 * ln2 * ln2 * ln2 * ln2 * ln2 / 720.0L);

// log2(1 + r) = sum (-1)^(k+1) r^k / (k ln 2), |r| <= 0.012
constexpr double log2Series(int k)
{
    return static_cast<double>((k % 2 == 1 ? 1.0L : -1.0L) / (static_cast<long double>(k) * ln2));
}

constexpr long double naturalLog(long double v)
{
    const long double s = (v - 1.0L) / (v + 1.0L), s2 = s * s;
    long double sum = 0.0L, power = s;
    for (int k = 0; k < 60; ++k)
    {
        sum += power / static_cast<long double>(2 * k + 1);
        power *= s2;
    }
    return 2.0L * sum;
}

// The mantissa range [0.699, 1.398) in 64 steps. Each step has a reciprocal centre with an 8-bit
// fraction, so that z * invc is exact in double and r = z * invc - 1 carries no rounding; the step
// around 1.0 has invc = 1 and logc = 0, so log2 near 1 keeps its full relative precision.
constexpr int log2TableBits = 6;
constexpr int log2TableSize = 1 << log2TableBits;
constexpr uint32_t log2Offset = 0x3f330000u;

struct Log2Table
{
    double invc[log2TableSize];
    double logc[log2TableSize];
};

constexpr float floatFromBits(uint32_t b)
{
    // positive normal floats near 1 only: exponent 126 or 127
    const int exponent = static_cast<int>(b >> 23) - 127;
    const double fraction = 1.0 + static_cast<double>(b & 0x7fffffu) / 8388608.0;
    return static_cast<float>(exponent == 0 ? fraction : fraction / 2.0);
}

constexpr Log2Table makeLog2Table()
{
    Log2Table t{};
    for (int i = 0; i < log2TableSize; ++i)
    {
        const uint32_t middle =
            log2Offset + (static_cast<uint32_t>(i) << (23 - log2TableBits)) + (1u << (22 - log2TableBits));
        const double z = floatFromBits(middle);
        const double n = static_cast<double>(static_cast<long long>(128.0 / z + 0.5));
        t.invc[i] = n / 128.0;
        t.logc[i] = static_cast<double>(-naturalLog(static_cast<long double>(n) / 128.0L) / ln2);
    }
    return t;
}

inline constexpr Log2Table log2Table = makeLog2Table();

inline double asDouble(uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
inline uint64_t asBits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
} // namespace detail

inline float exp2(float x)
{
    using namespace detail;
    if (!(x < 128.0f))
        return std::isnan(x) ? x : std::numeric_limits<float>::infinity();
    if (!(x > -150.0f))
        return std::isnan(x) ? x : 0.0f;
    const double xd = x;
    // x = k/32 + r, |r| <= 1/64, k an integer (round to nearest by the shift trick)
    constexpr double shift = 0x1.8p52 / exp2TableSize;
    const double kd = xd + shift;
    const uint64_t ki = asBits(kd);
    const double r = xd - (kd - shift);
    const uint64_t scaleBits = exp2Table.bits[ki % exp2TableSize] + (ki << (52 - exp2TableBits));
    const double s = asDouble(scaleBits);
    const double p =
        1.0 + r * (exp2C1 + r * (exp2C2 + r * (exp2C3 + r * (exp2C4 + r * (exp2C5 + r * exp2C6)))));
    return static_cast<float>(s * p);
}

inline float log2(float x)
{
    using namespace detail;
    uint32_t ix;
    std::memcpy(&ix, &x, sizeof ix);
    if (ix - 0x00800000u >= 0x7f800000u - 0x00800000u) // zero, subnormal, negative, infinite or NaN
    {
        if ((ix << 1) == 0) // +0 or -0
            return -std::numeric_limits<float>::infinity();
        if (std::isnan(x) || x < 0.0f)
            return std::numeric_limits<float>::quiet_NaN();
        if (std::isinf(x))
            return x;
        return log2(x * 16777216.0f) - 24.0f; // subnormal: scale into the normal range
    }
    // x = 2^k * z with z in [0.699, 1.398)
    const uint32_t tmp = ix - log2Offset;
    const int i = static_cast<int>((tmp >> (23 - log2TableBits)) % log2TableSize);
    const int k = static_cast<int32_t>(tmp) >> 23;
    const uint32_t iz = ix - (tmp & 0xff800000u);
    float zf;
    std::memcpy(&zf, &iz, sizeof zf);
    const double r = static_cast<double>(zf) * log2Table.invc[i] - 1.0; // exact
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double low = (log2Series(1) + r * log2Series(2)) + r2 * (log2Series(3) + r * log2Series(4));
    const double high = (log2Series(5) + r * log2Series(6)) + r2 * (log2Series(7) + r * log2Series(8));
    const double p = r * (low + r4 * (high + r4 * log2Series(9)));
    return static_cast<float>((log2Table.logc[i] + static_cast<double>(k)) + p);
}

} // namespace tonic::portable
