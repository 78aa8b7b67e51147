#include "AntiderivativeShapers.h"

#include "SoftClipper.h"
#include "ZuzMode.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <limits>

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
// Steps per group in the test for the identity part of a curve.
constexpr int identityGroup = 16;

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

// The table's integral from 0 to entry position p >= 0 (in entries): whole entries from the
// running sums, the last part of the straight line between two entries exactly.
double tableIntegral(const float* table, const double* integral, double p)
{
    if (!(p < lastEntry))
        return integral[lastEntry] + table[lastEntry] * (p - lastEntry);
    const int j = static_cast<int>(p);
    const double t = p - j;
    const double y0 = table[j];
    return integral[j] + (y0 + 0.5 * (static_cast<double>(table[j + 1]) - y0) * t) * t;
}

// clipperIntegral's arithmetic (with the small-magnitude case of ShaperCurve::antiderivatives),
// eight at a time, each part worked out for every lane and the right one blended in. Returns how
// many it did.
__attribute__((target("avx512f,avx512dq"))) int clipperIntegralsAvx512(const double* x, double* f, int n)
{
    constexpr double low = SoftClipper::kneeLow;
    const __m512d lows = _mm512_set1_pd(low), highs = _mm512_set1_pd(SoftClipper::kneeHigh);
    const __m512d half = _mm512_set1_pd(0.5), atLow = _mm512_set1_pd(0.5 * low * low);
    const __m512d scale = _mm512_set1_pd(SoftClipper::kneeScale);
    const __m512d k3 = _mm512_set1_pd(0.25 * SoftClipper::cubic3),
                  k2 = _mm512_set1_pd(SoftClipper::cubic2 / 3.0);
    const __m512d k1 = _mm512_set1_pd(0.5 * SoftClipper::cubic1), k0 = _mm512_set1_pd(SoftClipper::cubic0);
    // atLow + knee(top of the knee), as the scalar form adds them.
    const __m512d beyondBase = _mm512_set1_pd(clipperIntegral(SoftClipper::kneeHigh));
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m512d a = _mm512_abs_pd(_mm512_loadu_pd(x + i));
        const __m512d square = _mm512_mul_pd(_mm512_mul_pd(half, a), a);
        const __m512d t = _mm512_mul_pd(_mm512_sub_pd(a, lows), scale);
        __m512d k = _mm512_add_pd(_mm512_mul_pd(k3, t), k2);
        k = _mm512_add_pd(_mm512_mul_pd(k, t), k1);
        k = _mm512_add_pd(_mm512_mul_pd(k, t), k0);
        k = _mm512_div_pd(_mm512_mul_pd(k, t), scale);
        const __m512d inKnee = _mm512_add_pd(atLow, k);
        const __m512d beyond = _mm512_add_pd(beyondBase, _mm512_sub_pd(a, highs));
        const __mmask8 below = _mm512_cmp_pd_mask(a, lows, _CMP_LE_OQ);
        const __mmask8 under = _mm512_cmp_pd_mask(a, highs, _CMP_LT_OQ);
        const __m512d above = _mm512_mask_blend_pd(under, beyond, inKnee);
        _mm512_storeu_pd(f + i, _mm512_mask_blend_pd(below, above, square));
    }
    return i;
}

// Four at a time with gathers: tableIntegral's arithmetic in the same order, lanes past the
// table's end blended in. Returns how many it did.
__attribute__((target("avx2"))) int tableIntegralsAvx2(const float* table, const double* integral,
                                                       double scale, double toEntries, const double* x,
                                                       double* f, int n)
{
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d last = _mm256_set1_pd(lastEntry);
    const __m256d beyond = _mm256_set1_pd(integral[lastEntry]);
    const __m256d lastValue = _mm256_set1_pd(table[lastEntry]);
    const __m256d half = _mm256_set1_pd(0.5), scales = _mm256_set1_pd(scale),
                  entries = _mm256_set1_pd(toEntries);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d p = _mm256_mul_pd(_mm256_and_pd(_mm256_loadu_pd(x + i), absMask), entries);
        const __m256d inside = _mm256_cmp_pd(p, last, _CMP_LT_OQ);
        const __m128i j = _mm256_cvttpd_epi32(_mm256_and_pd(p, inside)); // 0 for lanes outside
        const __m256d t = _mm256_sub_pd(p, _mm256_cvtepi32_pd(j));
        const __m256d y0 = _mm256_cvtps_pd(_mm_i32gather_ps(table, j, 4));
        const __m256d y1 = _mm256_cvtps_pd(_mm_i32gather_ps(table + 1, j, 4));
        const __m256d sums = _mm256_i32gather_pd(integral, j, 8);
        const __m256d within = _mm256_add_pd(
            sums, _mm256_mul_pd(
                      _mm256_add_pd(y0, _mm256_mul_pd(_mm256_mul_pd(half, _mm256_sub_pd(y1, y0)), t)), t));
        const __m256d outside = _mm256_add_pd(beyond, _mm256_mul_pd(lastValue, _mm256_sub_pd(p, last)));
        _mm256_storeu_pd(f + i, _mm256_mul_pd(scales, _mm256_blendv_pd(outside, within, inside)));
    }
    return i;
}

const bool hasAvx2 = __builtin_cpu_supports("avx2");
const bool hasAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                       __builtin_cpu_supports("avx512dq");

// Table antiderivatives and the difference quotients in one pass, eight steps at a time: the
// arithmetic of tableIntegralsAvx2 and quotientsAvx, lane for lane. Steps too small to divide by
// are listed in `small` (their outputs are left to the caller). f[0] holds the antiderivative at
// e[0]; f[done] is left at the last one. Returns how many it did.
__attribute__((target("avx512f,avx512vl,avx512dq,avx2"))) int
tableMeansAvx512(const float* table, const double* integral, double scale, double toEntries, const double* e,
                 double* f, float* y, int n, int* small, int& smallCount)
{
    const __m512d last = _mm512_set1_pd(lastEntry);
    const __m512d beyond = _mm512_set1_pd(integral[lastEntry]);
    const __m512d lastValue = _mm512_set1_pd(table[lastEntry]);
    const __m512d half = _mm512_set1_pd(0.5), scales = _mm512_set1_pd(scale),
                  entries = _mm512_set1_pd(toEntries);
    const __m512d smallest = _mm512_set1_pd(smallestStep), one = _mm512_set1_pd(1.0);
    __m512d before = _mm512_set1_pd(f[0]);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m512d now = _mm512_loadu_pd(e + i + 1);
        const __m512d p = _mm512_mul_pd(_mm512_abs_pd(now), entries);
        const __mmask8 inside = _mm512_cmp_pd_mask(p, last, _CMP_LT_OQ);
        const __m256i j = _mm512_cvttpd_epi32(_mm512_maskz_mov_pd(inside, p)); // 0 for lanes outside
        const __m512d t = _mm512_sub_pd(p, _mm512_cvtepi32_pd(j));
        const __m512d y0 = _mm512_cvtps_pd(_mm256_i32gather_ps(table, j, 4));
        const __m512d y1 = _mm512_cvtps_pd(_mm256_i32gather_ps(table + 1, j, 4));
        const __m512d sums = _mm512_i32gather_pd(j, integral, 8);
        const __m512d within = _mm512_add_pd(
            sums, _mm512_mul_pd(
                      _mm512_add_pd(y0, _mm512_mul_pd(_mm512_mul_pd(half, _mm512_sub_pd(y1, y0)), t)), t));
        const __m512d outside = _mm512_add_pd(beyond, _mm512_mul_pd(lastValue, _mm512_sub_pd(p, last)));
        const __m512d F = _mm512_mul_pd(scales, _mm512_mask_blend_pd(inside, outside, within));

        const __m512d rise = _mm512_sub_pd(F, _mm512_castsi512_pd(_mm512_alignr_epi64(
                                                  _mm512_castpd_si512(F), _mm512_castpd_si512(before), 7)));
        const __m512d step = _mm512_sub_pd(now, _mm512_loadu_pd(e + i));
        const __mmask8 large = _mm512_cmp_pd_mask(_mm512_abs_pd(step), smallest, _CMP_GT_OQ);
        _mm256_storeu_ps(y + i, _mm256_div_ps(_mm512_cvtpd_ps(rise),
                                              _mm512_cvtpd_ps(_mm512_mask_blend_pd(large, one, step))));
        if (large != 0xff)
            for (int k = 0; k < 8; ++k)
                if (!(large & (1u << k)))
                    small[smallCount++] = i + k;
        before = F;
    }
    if (i > 0)
    {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, before);
        f[i] = lanes[7];
    }
    return i;
}

// (f[i + 1] - f[i]) / (e[i + 1] - e[i]) into y[i], with a step of 1 where the step is too small
// (the caller replaces those). The differences are taken in double precision, where the
// cancellation is; the quotient, a single-precision result, is divided in single precision.
// Return how many they did.
int quotientsSse2(const double* e, const double* f, float* y, int n)
{
    const __m128d smallest = _mm_set1_pd(smallestStep), one = _mm_set1_pd(1.0);
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128 rises[2], steps[2];
        for (int h = 0; h < 2; ++h)
        {
            const int at = i + 2 * h;
            const __m128d step = _mm_sub_pd(_mm_loadu_pd(e + at + 1), _mm_loadu_pd(e + at));
            const __m128d rise = _mm_sub_pd(_mm_loadu_pd(f + at + 1), _mm_loadu_pd(f + at));
            const __m128d large = _mm_cmpgt_pd(_mm_and_pd(step, absMask), smallest);
            rises[h] = _mm_cvtpd_ps(rise);
            steps[h] = _mm_cvtpd_ps(_mm_or_pd(_mm_and_pd(large, step), _mm_andnot_pd(large, one)));
        }
        _mm_storeu_ps(y + i,
                      _mm_div_ps(_mm_movelh_ps(rises[0], rises[1]), _mm_movelh_ps(steps[0], steps[1])));
    }
    return i;
}

__attribute__((target("avx"))) int quotientsAvx(const double* e, const double* f, float* y, int n)
{
    const __m256d smallest = _mm256_set1_pd(smallestStep), one = _mm256_set1_pd(1.0);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d step = _mm256_sub_pd(_mm256_loadu_pd(e + i + 1), _mm256_loadu_pd(e + i));
        const __m256d rise = _mm256_sub_pd(_mm256_loadu_pd(f + i + 1), _mm256_loadu_pd(f + i));
        const __m256d large = _mm256_cmp_pd(_mm256_and_pd(step, absMask), smallest, _CMP_GT_OQ);
        _mm_storeu_ps(y + i,
                      _mm_div_ps(_mm256_cvtpd_ps(rise), _mm256_cvtpd_ps(_mm256_blendv_pd(one, step, large))));
    }
    return i;
}

const bool hasAvx = __builtin_cpu_supports("avx");

// A group of identityGroup steps from e[0..identityGroup] in the part of the curve that is the
// identity (every |e| up to `limit`): their midpoints into y. Returns false, with y untouched, for
// a group that reaches further.
__attribute__((target("avx"))) bool identityMidpointsAvx(const double* e, float* y, double limit)
{
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d peak = _mm256_and_pd(_mm256_broadcast_sd(e + identityGroup), absMask);
    for (int k = 0; k < identityGroup; k += 4)
        peak = _mm256_max_pd(peak, _mm256_and_pd(_mm256_loadu_pd(e + k), absMask));
    if (_mm256_movemask_pd(_mm256_cmp_pd(peak, _mm256_set1_pd(limit), _CMP_LE_OQ)) != 0xf)
        return false;
    const __m256d half = _mm256_set1_pd(0.5);
    for (int k = 0; k < identityGroup; k += 4)
        _mm_storeu_ps(y + k, _mm256_cvtpd_ps(_mm256_mul_pd(
                                 half, _mm256_add_pd(_mm256_loadu_pd(e + k), _mm256_loadu_pd(e + k + 1)))));
    return true;
}

// The same for any group, one step at a time.
bool identityMidpoints(const double* e, float* y, int count, double limit)
{
    for (int k = 0; k <= count; ++k)
        if (!(std::fabs(e[k]) <= limit))
            return false;
    for (int k = 0; k < count; ++k)
        y[k] = static_cast<float>(0.5 * (e[k] + e[k + 1]));
    return true;
}

// emphasisAvx's arithmetic, sixteen at a time.
__attribute__((target("avx512f"))) int emphasisAvx512(const float* x, double* e, int n)
{
    const __m512 outer = _mm512_set1_ps(emphasisOuter), inner = _mm512_set1_ps(emphasisInner);
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m512 sum = _mm512_add_ps(
            _mm512_mul_ps(outer, _mm512_add_ps(_mm512_loadu_ps(x + i), _mm512_loadu_ps(x + i - 3))),
            _mm512_mul_ps(inner, _mm512_add_ps(_mm512_loadu_ps(x + i - 1), _mm512_loadu_ps(x + i - 2))));
        _mm512_storeu_pd(e + i, _mm512_cvtps_pd(_mm512_castps512_ps256(sum)));
        _mm512_storeu_pd(e + i + 8,
                         _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(sum), 1))));
    }
    return i;
}

// e[i] = the emphasis of x[i] (x[i - 3] .. x[i] readable) for i = 0 .. n - 1, eight at a time in
// single precision as the scalar form, widened to double. Returns how many it did.
__attribute__((target("avx"))) int emphasisAvx(const float* x, double* e, int n)
{
    const __m256 outer = _mm256_set1_ps(emphasisOuter), inner = _mm256_set1_ps(emphasisInner);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 sum = _mm256_add_ps(
            _mm256_mul_ps(outer, _mm256_add_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(x + i - 3))),
            _mm256_mul_ps(inner, _mm256_add_ps(_mm256_loadu_ps(x + i - 1), _mm256_loadu_ps(x + i - 2))));
        _mm256_storeu_pd(e + i, _mm256_cvtps_pd(_mm256_castps256_ps128(sum)));
        _mm256_storeu_pd(e + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(sum, 1)));
    }
    return i;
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

double ShaperCurve::identityBelow() const
{
    if (kind == Kind::identity)
        return std::numeric_limits<double>::infinity();
    return kind == Kind::clipper ? SoftClipper::kneeLow : 0.0;
}

int ShaperCurve::wideMeans(const double* e, double* f, float* x, int n) const
{
    if (kind != Kind::table || !hasAvx512)
        return 0;
    // The small steps' indices: a few at most in practice, kept on the stack in pieces.
    constexpr int piece = 256;
    int done = 0;
    while (done + 8 <= n)
    {
        int small[piece];
        int smallCount = 0;
        const int count = std::min(piece, n - done);
        const int did =
            tableMeansAvx512(table, integral.data(), std::fabs(output) / (drive * entriesPerUnit),
                             drive * entriesPerUnit, e + done, f + done, x + done, count, small, smallCount);
        for (int s = 0; s < smallCount; ++s)
        {
            const int k = done + small[s];
            x[k] = static_cast<float>(value(0.5 * (e[k + 1] + e[k])));
        }
        done += did;
        if (did < count)
            break;
    }
    return done;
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
    return std::fabs(output) / (drive * entriesPerUnit) *
           tableIntegral(table, integral.data(), a * (drive * entriesPerUnit));
}

void ShaperCurve::antiderivatives(const double* x, double* f, int n) const
{
    if (kind == Kind::identity)
        for (int i = 0; i < n; ++i)
            f[i] = 0.5 * x[i] * x[i];
    else if (kind == Kind::clipper)
        for (int i = hasAvx512 ? clipperIntegralsAvx512(x, f, n) : 0; i < n; ++i)
        {
            const double a = std::fabs(x[i]);
            f[i] = a <= SoftClipper::kneeLow ? 0.5 * a * a : clipperIntegral(a);
        }
    else
    {
        const double scale = std::fabs(output) / (drive * entriesPerUnit);
        const double toEntries = drive * entriesPerUnit;
        const int done = hasAvx2 ? tableIntegralsAvx2(table, integral.data(), scale, toEntries, x, f, n) : 0;
        for (int i = done; i < n; ++i)
            f[i] = scale * tableIntegral(table, integral.data(), std::fabs(x[i]) * toEntries);
    }
}

void AntiderivativeShaper::meanOverSteps(const ShaperCurve& curve, const double* e, double* f, float* x,
                                         int from, int to)
{
    // The difference quotients; a step too small to divide by takes the curve at the midpoint.
    const int n = to - from;
    int i = from + (hasAvx ? quotientsAvx(e + from, f + from, x + from, n)
                           : quotientsSse2(e + from, f + from, x + from, n));
    for (; i < to; ++i)
        x[i] = static_cast<float>(f[i + 1] - f[i]) / static_cast<float>(e[i + 1] - e[i]);
    for (int k = from; k < to; ++k)
        if (!(std::fabs(e[k + 1] - e[k]) > smallestStep))
            x[k] = static_cast<float>(curve.value(0.5 * (e[k + 1] + e[k])));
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
    // Emphasis, in single precision: the first three samples reach back into the history.
    const auto emphasise = [](float newest, float older, float old, float oldest)
    { return emphasisOuter * (newest + oldest) + emphasisInner * (older + old); };
    const float h0 = history[0], h1 = history[1], h2 = history[2];
    e[1] = emphasise(x[0], h0, h1, h2);
    if (n > 1)
        e[2] = emphasise(x[1], x[0], h0, h1);
    if (n > 2)
        e[3] = emphasise(x[2], x[1], x[0], h0);
    int i = 3;
    if (hasAvx512)
        i += emphasisAvx512(x + 3, e + 4, n - 3);
    if (hasAvx)
        i += emphasisAvx(x + i, e + i + 1, n - i);
    for (; i < n; ++i)
        e[i + 1] = emphasise(x[i], x[i - 1], x[i - 2], x[i - 3]);
    history = n >= 3   ? std::array<float, 3>{x[n - 1], x[n - 2], x[n - 3]}
              : n == 2 ? std::array<float, 3>{x[1], x[0], h0}
                       : std::array<float, 3>{x[0], h0, h1};
    const double identity = curve.identityBelow();
    if (!(identity > 0.0))
    {
        const int wide = curve.wideMeans(e, f, x, n);
        curve.antiderivatives(e + wide + 1, f + wide + 1, n - wide);
        meanOverSteps(curve, e, f, x, wide, n);
    }
    else
    {
        // Steps that stay where the curve is the identity take their midpoints, which the
        // antiderivatives would give up to rounding; whole groups of them skip the antiderivatives.
        for (int from = 0; from < n; from += identityGroup)
        {
            const int to = std::min(from + identityGroup, n);
            const bool done = hasAvx && to - from == identityGroup
                                  ? identityMidpointsAvx(e + from, x + from, identity)
                                  : identityMidpoints(e + from, x + from, to - from, identity);
            if (!done)
            {
                curve.antiderivatives(e + from, f + from, to - from + 1);
                meanOverSteps(curve, e, f, x, from, to);
                // Each step decides alone, so that the output does not depend on the grouping.
                for (int k = from; k < to; ++k)
                    if (std::fabs(e[k]) <= identity && std::fabs(e[k + 1]) <= identity)
                        x[k] = static_cast<float>(0.5 * (e[k] + e[k + 1]));
            }
        }
        f[n] = curve.antiderivative(e[n]);
    }
    previous = e[n];
    previousF = f[n];
}

} // namespace tonic
