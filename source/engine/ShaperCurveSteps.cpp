// ShaperCurve's step means: one at a time, and in the widest lanes asked for.
#include "ShaperCurve.h"

#include "ShaperLanesAvx2.h"
#include "ShaperLanesAvx512.h"
#include "SoftClipper.h"

#include <algorithm>
#include <cmath>

namespace tonic
{

using namespace shaperlanes;

namespace
{
// Below this input step the mean is the curve's value at the midpoint (the quotient would only
// divide rounding errors).
constexpr double smallestStep = 1e-6;
// The clipper's knee in single precision, on a magnitude a: the cubic of SoftClipper's knee.
constexpr float clipKneeLow = static_cast<float>(SoftClipper::kneeLow);
// The bounds and cubic are converted once to float so the scalar knee works in the same single
// precision as clipperKnee8, which converts the same SoftClipper constants.
constexpr float clipKneeHigh = static_cast<float>(SoftClipper::kneeHigh);
constexpr float clipKneeScale = static_cast<float>(SoftClipper::kneeScale);
constexpr float clipCubic[4] = {
    static_cast<float>(SoftClipper::cubic0), static_cast<float>(SoftClipper::cubic1),
    static_cast<float>(SoftClipper::cubic2), static_cast<float>(SoftClipper::cubic3)};

float clipperKnee(float a)
{
    // t is the distance into the knee times kneeScale; Horner's scheme then evaluates cubic0 +
    // cubic1 t + cubic2 t² + cubic3 t³ in the same multiply-add order as clipperKnee8.
    const float t = (a - clipKneeLow) * clipKneeScale;
    return ((clipCubic[3] * t + clipCubic[2]) * t + clipCubic[1]) * t + clipCubic[0];
}
} // namespace

// The clipper's pieces: 0, the identity up to the knee; 1, the knee's cubic; 2, full scale.
ShaperCurve::Point ShaperCurve::locateClipper(float e)
{
    Point q;
    q.p = std::fabs(e);
    // A magnitude exactly at kneeLow counts as identity, and one exactly at kneeHigh counts as
    // full scale; a NaN fails both comparisons and lands in piece 2 with value 1.
    q.k = q.p <= clipKneeLow ? 0 : q.p < clipKneeHigh ? 1 : 2;
    q.f = q.k == 0 ? q.p : q.k == 1 ? clipperKnee(q.p) : 1.0f;
    // p and f stay magnitudes; the sign is kept apart and applied only when a mean is formed.
    q.negative = std::signbit(e);
    return q;
}

// Within one piece, the mean is exact from values: the end points' mean for the straight pieces,
// Simpson's rule for the cubic. Across the knee's ends, the antiderivatives in double precision.
float ShaperCurve::clipperStepMean(const Point& a, const Point& b)
{
    const bool sameSign = a.negative == b.negative;
    // Piece 0 is treated as one straight line through zero, so a step may change sign within it.
    // The knee and full-scale pieces qualify only when both ends share a sign, since their mirror
    // images are other pieces.
    if (a.k == b.k && (sameSign || a.k == 0))
    {
        const float ends = (a.negative ? -a.f : a.f) + (b.negative ? -b.f : b.f);
        if (a.k != 1)
            return 0.5f * ends;
        // Simpson's rule, (f(a) + 4 f(mid) + f(b)) / 6, is exact for a cubic; the middle takes the
        // ends' common sign.
        const float middle = clipperKnee(0.5f * (a.p + b.p));
        return (ends + 4.0f * (a.negative ? -middle : middle)) / 6.0f;
    }
    // The curve is odd, so its antiderivative is even: each end's integral is read at its
    // magnitude while the width uses the signed ends. Example: from -0.5 to 1.5 the mean is
    // (clipperIntegral(1.5) - clipperIntegral(0.5)) / 2.
    const double from = a.negative ? -static_cast<double>(a.p) : a.p;
    const double to = b.negative ? -static_cast<double>(b.p) : b.p;
    // Negated so that a NaN width also takes the midpoint value instead of the quotient.
    if (!(std::fabs(to - from) > smallestStep))
    {
        const double middle = 0.5 * (from + to);
        // copysign restores the midpoint's sign on the odd curve's value at its magnitude.
        return static_cast<float>(std::copysign(clipperValue(std::fabs(middle)), middle));
    }
    return static_cast<float>((clipperIntegral(b.p) - clipperIntegral(a.p)) / (to - from));
}

ShaperCurve::Point ShaperCurve::locate(float e) const
{
    if (kind == Kind::clipper)
        return locateClipper(e);
    if (kind == Kind::identity) // one straight piece: every step stays within it
        return {std::fabs(e), std::fabs(e), 0, std::signbit(e)};
    return locateOnTable(e);
}

ShaperCurve::Point ShaperCurve::locateOnTable(float e) const
{
    Point q;
    // p is the magnitude in table entries; at the default toEntries of 250, e = 0.01 gives p =
    // 2.5, whose segment is read from segmentOf[2].
    q.p = std::fabs(e) * toEntries;
    // Clamping before the cast keeps the index within segmentOf. Positions beyond the table, and
    // NaN (the comparison fails), take the last entry's segment, while f still uses the unclamped
    // p on that segment's line.
    const float clamped = q.p < static_cast<float>(lastEntry) ? q.p : static_cast<float>(lastEntry);
    q.k = segmentOf[static_cast<size_t>(static_cast<int>(clamped))];
    const auto k = static_cast<size_t>(q.k);
    q.f = segBase[k] + segSlope[k] * q.p;
    q.negative = std::signbit(e);
    return q;
}

float ShaperCurve::stepMean(const Point& a, const Point& b) const
{
    if (kind == Kind::clipper)
        return clipperStepMean(a, b);
    if (kind == Kind::identity)
        return 0.5f * ((a.negative ? -a.f : a.f) + (b.negative ? -b.f : b.f));
    return tableStepMean(a, b);
}

float ShaperCurve::tableStepMean(const Point& a, const Point& b) const
{
    const bool sameSign = a.negative == b.negative;
    float mean = 0.0f;
    // Same rule as the clipper: only segment 0 may span a sign change and stay one straight line,
    // so the ends' mean is exact.
    if (a.k == b.k && (sameSign || a.k == 0))
        mean = 0.5f * ((a.negative ? -a.f : a.f) + (b.negative ? -b.f : b.f));
    else if (sameSign)
    {
        // Trapezoids from the lower end to the first breakpoint and from the last one to the
        // upper end, the whole segments between from their integrals.
        const Point& low = a.p < b.p ? a : b;
        const Point& high = a.p < b.p ? b : a;
        // Segment numbers rise with p, so here low.k < high.k. Example: low at p = 10 in segment
        // 2, high at p = 40 in segment 4. lower covers 10 to segStart[3], segIntegral[4] -
        // segIntegral[3] covers segment 3 whole, upper covers segStart[4] to 40, and the sum is
        // divided by 30.
        const auto first = static_cast<size_t>(low.k + 1), last = static_cast<size_t>(high.k);
        const float lower = ((segStart[first] - low.p) * (low.f + segValue[first])) * 0.5f;
        const float upper = ((high.p - segStart[last]) * (segValue[last] + high.f)) * 0.5f;
        // The whole segments' integrals are differenced in double and rounded once to float. The
        // areas are in entries times value, so dividing by the width in entries gives the mean
        // value.
        const float sum = (lower + upper) + static_cast<float>(segIntegral[last] - segIntegral[first]);
        mean = sum / (high.p - low.p);
        // Both ends share a sign, so the mean over the mirrored step is the negated one.
        mean = a.negative ? -mean : mean;
    }
    else
    {
        // Through zero: the antiderivative (even) at both ends, whose difference is no smaller
        // than either, over the whole step.
        const auto integralTo = [this](const Point& q)
        {
            // segIntegral up to the segment's start, plus the trapezoid from there to p along the
            // segment's straight line.
            const auto k = static_cast<size_t>(q.k);
            return segIntegral[k] +
                   0.5 * (static_cast<double>(q.p) - segStart[k]) * (static_cast<double>(segValue[k]) + q.f);
        };
        // Signed positions in entries; the even antiderivative's difference over the signed width
        // gives the mean. For example, from -p to +p in different segments, the difference and the
        // mean are both zero.
        const double from = a.negative ? -static_cast<double>(a.p) : a.p;
        const double to = b.negative ? -static_cast<double>(b.p) : b.p;
        mean = static_cast<float>((integralTo(b) - integralTo(a)) / (to - from));
    }
    // The output gain is applied once here, whichever branch produced the mean.
    return mean * outputGain;
}

float ShaperCurve::wholeTableStepMean(float a, float b) const
{
    const double from = a, to = b;
    // Used for tables with more than maxSegments segments, which have no segment arrays to work
    // from; both ends are widened to double first.
    if (!(std::fabs(to - from) > smallestStep))
        return static_cast<float>(value(0.5 * (from + to)));
    return static_cast<float>((antiderivative(to) - antiderivative(from)) / (to - from));
}

void ShaperCurve::stepMeans(const float* e, float* y, int n, ShaperLanes lanes) const
{
    // e holds n + 1 inputs, since step k reads e[k] and e[k + 1]. The lanes take a prefix of the
    // steps, possibly none, and the loops below continue from where they stopped.
    int k = wideStepMeans(e, y, n, lanes);
    if (k >= n)
        return;
    // The rest one at a time, in a loop for each kind of curve.
    if (!isSegmented())
        for (; k < n; ++k)
            y[k] = wholeTableStepMean(e[k], e[k + 1]);
    else if (kind == Kind::table)
    {
        // Each input is located once and carried over as the next step's start, so n + 1 locates
        // serve n steps.
        Point a = locateOnTable(e[k]);
        for (; k < n; ++k)
        {
            const Point b = locateOnTable(e[k + 1]);
            y[k] = tableStepMean(a, b);
            a = b;
        }
    }
    else
    {
        Point a = locate(e[k]);
        for (; k < n; ++k)
        {
            const Point b = locate(e[k + 1]);
            y[k] = stepMean(a, b);
            a = b;
        }
    }
}

int ShaperCurve::wideStepMeans(const float* e, float* y, int n, ShaperLanes lanes) const
{
    // The identity and tables kept whole have no lane kernels; returning 0 leaves every step to
    // the scalar loops.
    if (kind == Kind::identity || !isSegmented())
        return 0;
    if (lanes == ShaperLanes::sse2)
        return fourLaneMeans(e, y, n);
    int done = 0;
    // With AVX-512 the sixteen-lane kernels go first and the eight-lane ones continue where they
    // stopped; with AVX2 only the eight-lane ones run.
    if (lanes == ShaperLanes::avx512)
        done = kind == Kind::clipper ? wideClipperMeans(e, y, n) : wideTableMeans(e, y, n);
    // The rest, or all without AVX-512, eight at a time.
    return done + eightLaneMeans(e + done, y + done, n - done);
}

int ShaperCurve::fourLaneMeans(const float* e, float* y, int n) const
{
    // Work goes in pieces of 256 steps so the across list fits on the stack. The within kernel
    // stores a mean for each step it does, and each step it lists is then overwritten with the
    // scalar mean.
    constexpr int piece = 256;
    const SegmentArrays arrays{segmentOf.data(), segStart.data(), segValue.data(), segSlope.data(),
                               segBase.data(),   toEntries,       outputGain};
    int done = 0;
    while (done + 4 <= n)
    {
        int across[piece];
        int acrossCount = 0;
        const int count = std::min(piece, n - done);
        const float* from = e + done;
        float* to = y + done;
        const bool clipper = kind == Kind::clipper;
        const int did = clipper ? clipperWithinSse2(from, to, count, across, acrossCount)
                                : withinSegmentsSse2(arrays, from, to, count, across, acrossCount);
        for (int q = 0; q < acrossCount; ++q)
        {
            const int k = across[q];
            to[k] = clipper ? clipperStepMean(locateClipper(from[k]), locateClipper(from[k + 1]))
                            : tableStepMean(locateOnTable(from[k]), locateOnTable(from[k + 1]));
        }
        done += did;
        // Fewer done than asked means the kernel left a partial group, which goes to the caller's
        // scalar loop.
        if (did < count)
            break;
    }
    return done;
}

int ShaperCurve::eightLaneMeans(const float* e, float* y, int n) const
{
    int done = 0;
    constexpr int piece = 256;
    const SegmentArrays arrays{segmentOf.data(), segStart.data(), segValue.data(), segSlope.data(),
                               segBase.data(),   toEntries,       outputGain};
    while (done + 8 <= n)
    {
        int across[piece + 8]; // room for padding to whole registers
        int acrossCount = 0;
        const int count = std::min(piece, n - done);
        const float* from = e + done;
        float* to = y + done;
        const bool clipper = kind == Kind::clipper;
        const int did = clipper ? clipperWithinAvx2(from, to, count, across, acrossCount)
                                : withinSegmentsAvx2(arrays, from, to, count, across, acrossCount);
        int q = 0;
        // Table steps that left their segment are all done in lanes here, and q skips the scalar
        // loop. For the clipper, q stays 0 and each listed step is done one at a time.
        if (!clipper && acrossCount > 0)
        {
            // The breakpoint kernel reads indices eight at a time, so the list is padded with
            // copies of its last index; a copy recomputes the same step and stores the same value
            // again.
            for (int pad = acrossCount; pad % 8 != 0; ++pad)
                across[pad] = across[acrossCount - 1];
            acrossBreakpointsAvx2(arrays, segIntegral.data(), from, to, across, acrossCount);
            q = acrossCount;
        }
        for (; q < acrossCount; ++q)
        {
            const int k = across[q];
            to[k] = stepMean(locate(from[k]), locate(from[k + 1]));
        }
        done += did;
        // Example: n = 603 gives pieces of 256, 256 and 91. The kernel does 88 of the last, done
        // becomes 600, and the last three steps go to stepMeans' scalar loop.
        if (did < count)
            break;
    }
    return done;
}

int ShaperCurve::wideTableMeans(const float* e, float* y, int n) const
{
    // The segment arrays are loaded into registers once per call and serve every piece.
    SegmentLanes lanes{segmentOf.data(),
                       loadSegments(segStart.data(), segments),
                       loadSegments(segValue.data(), segments),
                       loadSegments(segSlope.data(), segments),
                       loadSegments(segBase.data(), segments),
                       toEntries,
                       outputGain};
    // The kernels come in two template forms, chosen once per call by whether the segment count
    // exceeds 32.
    const bool wide = segments > 32;
    constexpr int piece = 256;
    int done = 0;
    while (done + 16 <= n)
    {
        // Room for a whole register past the last index.
        int across[piece + 16];
        int acrossCount = 0;
        const int count = std::min(piece, n - done);
        const float* from = e + done;
        float* to = y + done;
        const int did = wide ? withinSegmentsAvx512<true>(lanes, from, to, count, across, acrossCount)
                             : withinSegmentsAvx512<false>(lanes, from, to, count, across, acrossCount);
        if (acrossCount > 0)
        {
            // Padded to a multiple of sixteen with the last listed index, as the eight-lane path
            // pads to eight.
            for (int q = acrossCount; q % 16 != 0; ++q)
                across[q] = across[acrossCount - 1];
            if (wide)
                acrossBreakpointsAvx512<true>(lanes, segIntegral.data(), from, to, across, acrossCount);
            else
                acrossBreakpointsAvx512<false>(lanes, segIntegral.data(), from, to, across, acrossCount);
        }
        done += did;
        if (did < count)
            break;
    }
    return done;
}

int ShaperCurve::wideClipperMeans(const float* e, float* y, int n)
{
    constexpr int piece = 256;
    int done = 0;
    while (done + 16 <= n)
    {
        int across[piece + 16]; // room for a whole register past the last index
        int acrossCount = 0;
        const int count = std::min(piece, n - done);
        const float* from = e + done;
        float* to = y + done;
        // Clipper steps that leave their piece are finished one at a time, as in the other widths.
        const int did = clipperWithinAvx512(from, to, count, across, acrossCount);
        for (int q = 0; q < acrossCount; ++q)
        {
            const int k = across[q];
            to[k] = clipperStepMean(locateClipper(from[k]), locateClipper(from[k + 1]));
        }
        done += did;
        if (did < count)
            break;
    }
    return done;
}

} // namespace tonic
