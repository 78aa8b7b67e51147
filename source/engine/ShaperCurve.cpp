#include "ShaperCurve.h"

#include "CurveGains.h"
#include "SoftClipper.h"

#include <algorithm>
#include <cmath>

namespace tonic
{

namespace
{
constexpr double entriesPerUnit = 250.0; // table entries per unit of driven input
} // namespace

ShaperLanes widestShaperLanes()
{
    static const ShaperLanes widest = processorHasAvx512() ? ShaperLanes::avx512
                                      : processorHasAvx2() ? ShaperLanes::avx2
                                                           : ShaperLanes::sse2;
    return widest;
}

double ShaperCurve::clipperValue(double a)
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
double ShaperCurve::clipperIntegral(double a)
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

void ShaperCurve::setTable(const float* newTable, float newDrive, float newOutput)
{
    table = newTable;
    kind = newTable == nullptr ? Kind::identity : Kind::table;
    drive = std::max(static_cast<double>(newDrive), 1e-6); // a curve read backwards has no meaning
    output = newOutput;
    if (table == nullptr)
        return;
    double sum = 0.0;
    for (int j = 0; j < lastEntry; ++j)
    {
        if (j % coarseStep == 0)
            coarseIntegral[static_cast<size_t>(j / coarseStep)] = sum;
        sum += 0.5 * (static_cast<double>(table[j]) + table[j + 1]);
    }
    findSegments();
}

// The table's integral from 0 to entry position p >= 0 (in entries): whole entries from the
// running sums, the last part of the straight line between two entries exactly.
double ShaperCurve::tableIntegral(double p) const
{
    const int j = p < lastEntry ? static_cast<int>(p) : lastEntry;
    double sum = coarseIntegral[static_cast<size_t>(j / coarseStep)];
    for (int i = j - j % coarseStep; i < j; ++i)
        sum += 0.5 * (static_cast<double>(table[i]) + table[i + 1]);
    if (!(p < lastEntry))
        return sum + table[lastEntry] * (p - lastEntry);
    const double t = p - j;
    const double y0 = table[j];
    return sum + (y0 + 0.5 * (static_cast<double>(table[j + 1]) - y0) * t) * t;
}

// A breakpoint is an entry where the slope changes by more than the entries' rounding could make
// it; between breakpoints the line runs from one breakpoint's entry to the next one's. One pass,
// no allocation.
void ShaperCurve::findSegments()
{
    toEntries = static_cast<float>(drive * entriesPerUnit);
    outputGain = static_cast<float>(std::fabs(output));
    const auto isBreakpoint = [this](int j)
    {
        const double before = table[j - 1], here = table[j], after = table[j + 1];
        const double size = std::max({std::fabs(before), std::fabs(here), std::fabs(after), 1e-3});
        return std::fabs(after - 2.0 * here + before) > 1e-6 * size;
    };
    // The segments between breakpoints, the last one, and the flat part beyond the table's end.
    segments = 2;
    for (int j = 1; j < lastEntry; ++j)
        segments += isBreakpoint(j) ? 1 : 0;
    if (segments > maxSegments)
        return;
    int k = 0, from = 0;
    const auto close = [&](int to)
    {
        const auto at = static_cast<size_t>(k);
        segStart[at] = static_cast<float>(from);
        segValue[at] = table[from];
        const double slope = (static_cast<double>(table[to]) - table[from]) / (to - from);
        segSlope[at] = static_cast<float>(slope);
        segBase[at] = static_cast<float>(table[from] - slope * from);
        for (int j = from; j < to; ++j)
            segmentOf[static_cast<size_t>(j)] = k;
        ++k;
        from = to;
    };
    for (int j = 1; j < lastEntry; ++j)
        if (isBreakpoint(j))
            close(j);
    close(lastEntry);
    // Beyond the table's end the curve stays at its last entry.
    segStart[static_cast<size_t>(k)] = static_cast<float>(lastEntry);
    segValue[static_cast<size_t>(k)] = table[lastEntry];
    segSlope[static_cast<size_t>(k)] = 0.0f;
    segBase[static_cast<size_t>(k)] = table[lastEntry];
    segmentOf[lastEntry] = k;
    segIntegral[0] = 0.0;
    for (int q = 1; q < segments; ++q)
    {
        const auto at = static_cast<size_t>(q);
        segIntegral[at] = segIntegral[at - 1] + 0.5 * (static_cast<double>(segStart[at]) - segStart[at - 1]) *
                                                    (static_cast<double>(segValue[at - 1]) + segValue[at]);
    }
}

double ShaperCurve::segmentDeviation() const
{
    if (!isSegmented())
        return 0.0;
    double worst = 0.0, largest = 1e-30;
    for (int j = 0; j <= lastEntry; ++j)
    {
        const Point q = locate(static_cast<float>(j) / toEntries);
        worst = std::max(worst, std::fabs(static_cast<double>(q.f) - table[j]));
        largest = std::max(largest, static_cast<double>(std::fabs(table[j])));
    }
    return worst / largest;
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
    return std::fabs(output) / (drive * entriesPerUnit) * tableIntegral(a * (drive * entriesPerUnit));
}

} // namespace tonic
