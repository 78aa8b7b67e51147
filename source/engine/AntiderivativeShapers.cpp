#include "AntiderivativeShapers.h"

#include "SoftClipper.h"
#include "ZuzMode.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace tonic
{

namespace
{
constexpr double entriesPerUnit = 250.0; // table entries per unit of driven input
constexpr int lastEntry = zuz::bandSatSize - 1;
// Emphasis taps: with the two-sample mean behind them, flat to within 0.15 dB up to a ninth of
// the rate (the base band at 4x) and a delay of two samples.
constexpr float emphasisOuter = -0.125f;
constexpr float emphasisInner = 0.625f;
// Below this input step the mean is the curve's value at the midpoint (the quotient would only
// divide rounding errors).
constexpr double smallestStep = 1e-6;

double clipperValue(double a)
{
    if (a <= SoftClipper::kneeLow)
        return a;
    if (a >= SoftClipper::kneeHigh)
        return 1.0;
    const double t = (a - SoftClipper::kneeLow) * SoftClipper::kneeScale;
    return ((SoftClipper::cubic3 * t + SoftClipper::cubic2) * t + SoftClipper::cubic1) * t +
           SoftClipper::cubic0;
}

// Integral of the clipper from 0 to a >= 0.
double clipperIntegral(double a)
{
    constexpr double low = SoftClipper::kneeLow;
    const double atLow = 0.5 * low * low;
    const auto knee = [](double t)
    {
        return (((0.25 * SoftClipper::cubic3 * t + SoftClipper::cubic2 / 3.0) * t +
                 0.5 * SoftClipper::cubic1) *
                    t +
                SoftClipper::cubic0) *
               t / SoftClipper::kneeScale;
    };
    if (a <= low)
        return 0.5 * a * a;
    if (a < SoftClipper::kneeHigh)
        return atLow + knee((a - low) * SoftClipper::kneeScale);
    return atLow + knee((SoftClipper::kneeHigh - low) * SoftClipper::kneeScale) + (a - SoftClipper::kneeHigh);
}
} // namespace

void ShaperCurve::setTable(const float* newTable, float newDrive, float newOutput)
{
    table = newTable;
    kind = newTable == nullptr ? Kind::identity : Kind::table;
    drive = std::max(static_cast<double>(newDrive), 1e-6); // a curve read backwards has no meaning
    output = newOutput;
    if (table == nullptr)
        return;
    integral[0] = 0.0;
    for (int j = 0; j < lastEntry; ++j)
        integral[static_cast<size_t>(j + 1)] =
            integral[static_cast<size_t>(j)] + 0.5 * (static_cast<double>(table[j]) + table[j + 1]);
}

void ShaperCurve::setClipper()
{
    kind = Kind::clipper;
    table = nullptr;
}

double ShaperCurve::value(double x) const
{
    const double a = std::fabs(x);
    double y = a;
    if (kind == Kind::clipper)
        y = clipperValue(a);
    else if (kind == Kind::table)
    {
        const double p = a * drive * entriesPerUnit;
        if (!(p < lastEntry))
            y = table[lastEntry];
        else
        {
            const int j = static_cast<int>(p);
            y = table[j] + (static_cast<double>(table[j + 1]) - table[j]) * (p - j);
        }
        y = std::fabs(y * output);
    }
    return std::copysign(y, x);
}

double ShaperCurve::antiderivative(double x) const
{
    const double a = std::fabs(x); // the curves are odd, so their antiderivatives are even
    if (kind == Kind::identity)
        return 0.5 * a * a;
    if (kind == Kind::clipper)
        return clipperIntegral(a);
    const double p = a * drive * entriesPerUnit;
    double g;
    if (!(p < lastEntry))
        g = integral[lastEntry] + table[lastEntry] * (p - lastEntry);
    else
    {
        const int j = static_cast<int>(p);
        const double t = p - j;
        g = integral[static_cast<size_t>(j)] +
            (table[j] + 0.5 * (static_cast<double>(table[j + 1]) - table[j]) * t) * t;
    }
    return std::fabs(output) / (drive * entriesPerUnit) * g;
}

void ShaperCurve::antiderivatives(const double* x, double* f, int n) const
{
    if (kind == Kind::identity)
        for (int i = 0; i < n; ++i)
            f[i] = 0.5 * x[i] * x[i];
    else if (kind == Kind::clipper)
        for (int i = 0; i < n; ++i)
        {
            const double a = std::fabs(x[i]);
            f[i] = a <= SoftClipper::kneeLow ? 0.5 * a * a : clipperIntegral(a);
        }
    else
    {
        const double scale = std::fabs(output) / (drive * entriesPerUnit);
        const double toEntries = drive * entriesPerUnit;
        const double lastIntegral = integral[lastEntry];
        const double lastValue = table[lastEntry];
        for (int i = 0; i < n; ++i)
        {
            const double p = std::fabs(x[i]) * toEntries;
            double g;
            if (!(p < lastEntry))
                g = lastIntegral + lastValue * (p - lastEntry);
            else
            {
                const int j = static_cast<int>(p);
                const double t = p - j;
                const double y0 = table[j];
                g = integral[static_cast<size_t>(j)] +
                    (y0 + 0.5 * (static_cast<double>(table[j + 1]) - y0) * t) * t;
            }
            f[i] = scale * g;
        }
    }
}

void AntiderivativeShaper::reset()
{
    history = {};
    previous = 0.0;
    previousF = 0.0;
}

void AntiderivativeShaper::process(const ShaperCurve& curve, float* x, int n, double* e, double* f)
{
    if (n <= 0)
        return;
    // e[0] and f[0] carry the previous block's last emphasised input and its antiderivative.
    e[0] = previous;
    f[0] = previousF;
    float h0 = history[0], h1 = history[1], h2 = history[2];
    for (int i = 0; i < n; ++i)
    {
        const float in = x[i];
        e[i + 1] = emphasisOuter * (in + h2) + emphasisInner * (h0 + h1);
        h2 = h1;
        h1 = h0;
        h0 = in;
    }
    history = {h0, h1, h2};
    curve.antiderivatives(e + 1, f + 1, n);

    // The difference quotients, two per step; a step too small to divide by takes the midpoint.
    const __m128d smallest = _mm_set1_pd(smallestStep);
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const __m128d step = _mm_sub_pd(_mm_loadu_pd(e + i + 1), _mm_loadu_pd(e + i));
        const __m128d rise = _mm_sub_pd(_mm_loadu_pd(f + i + 1), _mm_loadu_pd(f + i));
        const __m128d large = _mm_cmpgt_pd(_mm_and_pd(step, absMask), smallest);
        alignas(16) double y[2];
        _mm_store_pd(
            y, _mm_div_pd(rise, _mm_or_pd(_mm_and_pd(large, step), _mm_andnot_pd(large, _mm_set1_pd(1.0)))));
        const int mask = _mm_movemask_pd(large);
        for (int k = 0; k < 2; ++k)
            x[i + k] = static_cast<float>(
                ((mask >> k) & 1) != 0 ? y[k] : curve.value(0.5 * (e[i + k + 1] + e[i + k])));
    }
    for (; i < n; ++i)
    {
        const double step = e[i + 1] - e[i];
        x[i] = static_cast<float>(std::fabs(step) > smallestStep ? (f[i + 1] - f[i]) / step
                                                                 : curve.value(0.5 * (e[i + 1] + e[i])));
    }
    previous = e[n];
    previousF = f[n];
}

} // namespace tonic
