#pragma once

// Single-precision exp2 and log2 computed with plain double arithmetic, so that every machine
// gives the same floats. The C library picks a variant at run time (with or without fused
// multiply-add) whose last bit can differ between processors; these are accurate to a few parts
// in 1e16 before the final rounding, i.e. they return the correctly rounded float in all but
// vanishingly rare cases, and they inline into the per-sample loops.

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

// 2 / ((2k + 1) ln 2): log2(m) = s * sum c_k s^2k with s = (m - 1) / (m + 1)
constexpr double log2Coefficient(int k)
{
    return static_cast<double>(2.0L / ((2.0L * k + 1.0L) * ln2));
}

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
        return x != x ? x : std::numeric_limits<float>::infinity();
    if (!(x > -150.0f))
        return x != x ? x : 0.0f;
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
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint32_t biased = bits >> 23;
    if (biased == 0 || biased >= 0xff) // zero, subnormal, negative, infinite or NaN
    {
        if (x == 0.0f)
            return -std::numeric_limits<float>::infinity();
        if (x != x || x < 0.0f)
            return std::numeric_limits<float>::quiet_NaN();
        if (x == std::numeric_limits<float>::infinity())
            return x;
        // subnormal: scale into the normal range
        return log2(x * 16777216.0f) - 24.0f;
    }
    int exponent = static_cast<int>(biased) - 127;
    // mantissa in [sqrt(1/2), sqrt(2))
    uint32_t mantissaBits = (bits & 0x007fffffu) | 0x3f800000u;
    if ((bits & 0x007fffffu) > 0x3504f3u) // above sqrt(2)
    {
        mantissaBits = (bits & 0x007fffffu) | 0x3f000000u;
        ++exponent;
    }
    float mf;
    std::memcpy(&mf, &mantissaBits, sizeof mf);
    const double m = mf;
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    double p = log2Coefficient(11);
    p = p * z + log2Coefficient(10);
    p = p * z + log2Coefficient(9);
    p = p * z + log2Coefficient(8);
    p = p * z + log2Coefficient(7);
    p = p * z + log2Coefficient(6);
    p = p * z + log2Coefficient(5);
    p = p * z + log2Coefficient(4);
    p = p * z + log2Coefficient(3);
    p = p * z + log2Coefficient(2);
    p = p * z + log2Coefficient(1);
    p = p * z + log2Coefficient(0);
    return static_cast<float>(static_cast<double>(exponent) + s * p);
}

} // namespace tonic::portable
