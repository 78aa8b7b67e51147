#pragma once

// Spectral measurements for tests and measuring tools: a Kaiser-windowed magnitude spectrum (the
// window's side lobes sit far below the -90 dB that aliasing is judged against) and the level of
// the strongest partial that is not a harmonic of a given fundamental.

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace spectrum
{

inline double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-30 * sum)
            break;
    }
    return sum;
}

// In-place radix-2 FFT; the length must be a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * 3.141592653589793238 / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Power per bin (0..n/2) of the first n samples (n a power of two), Kaiser window beta 20: side
// lobes near -150 dB, main lobe about +-7 bins.
inline std::vector<double> powerSpectrum(const float* x, size_t n)
{
    constexpr double beta = 20.0;
    std::vector<std::complex<double>> a(n);
    const double norm = besselI0(beta);
    for (size_t i = 0; i < n; ++i)
    {
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        a[i] = x[i] * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    fft(a);
    std::vector<double> p(n / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = std::norm(a[k]);
    return p;
}

struct AliasReport
{
    double levelDb = -400.0; // strongest non-harmonic partial relative to the fundamental
    double atHz = 0.0;
};

// Every bin more than `guardBins` from DC and from each harmonic below Nyquist counts as
// non-harmonic. A partial's level is its peak bin against the fundamental's peak bin.
inline AliasReport strongestAlias(const float* x, size_t n, double rate, double fundamentalHz)
{
    constexpr int guardBins = 10;
    const auto p = powerSpectrum(x, n);
    const double binHz = rate / static_cast<double>(n);
    std::vector<bool> harmonic(p.size(), false);
    for (double h = 0.0; h < 0.5 * rate + guardBins * binHz; h += fundamentalHz)
    {
        const long centre = std::lround(h / binHz);
        for (long k = centre - guardBins; k <= centre + guardBins; ++k)
            if (k >= 0 && k < static_cast<long>(p.size()))
                harmonic[static_cast<size_t>(k)] = true;
    }
    const long f0 = std::lround(fundamentalHz / binHz);
    double fundamental = 0.0;
    for (long k = std::max(0L, f0 - guardBins); k <= f0 + guardBins && k < static_cast<long>(p.size()); ++k)
        fundamental = std::max(fundamental, p[static_cast<size_t>(k)]);
    AliasReport report;
    double strongest = 0.0;
    for (size_t k = 0; k < p.size(); ++k)
        if (!harmonic[k] && p[k] > strongest)
        {
            strongest = p[k];
            report.atHz = static_cast<double>(k) * binHz;
        }
    report.levelDb = 10.0 * std::log10(std::max(strongest, 1e-300) / std::max(fundamental, 1e-300));
    return report;
}

} // namespace spectrum
