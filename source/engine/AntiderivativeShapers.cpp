#include "AntiderivativeShapers.h"

#include "SoftClipper.h"
#include "ZuzMode.h"

#include <algorithm>
#include <cmath>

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
    return std::fabs(output) * g / (drive * entriesPerUnit);
}

void AntiderivativeShaper::reset()
{
    history = {};
    previous = 0.0;
    previousF = 0.0;
}

void AntiderivativeShaper::process(const ShaperCurve& curve, float* x, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float in = x[i];
        const double e = emphasisOuter * (in + history[2]) + emphasisInner * (history[0] + history[1]);
        history = {in, history[0], history[1]};
        const double f = curve.antiderivative(e);
        const double step = e - previous;
        const double y =
            std::fabs(step) > smallestStep ? (f - previousF) / step : curve.value(0.5 * (e + previous));
        previous = e;
        previousF = f;
        x[i] = static_cast<float>(y);
    }
}

} // namespace tonic
