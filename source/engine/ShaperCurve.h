#pragma once

// The transfer curves of the High quality path's shapers (a band-saturation table, the output
// clipper, or the identity), their antiderivatives, and each curve's mean over the straight line
// between two inputs, which is what the shapers output.
//
// The difference of antiderivatives cancels most digits, so the mean is worked out from values
// wherever it can be, in single precision. The saturation tables are straight lines between a few
// dozen breakpoints: a step within one segment takes the mean of its ends' values (exact for a
// straight line), a step across breakpoints adds up the trapezoids between them and the whole
// segments' integrals. The clipper's knee is a cubic, whose mean Simpson's rule gives exactly.
// Only steps through zero, or across the clipper's knee ends, take the antiderivatives, in double
// precision. Preparation is in ShaperCurve.cpp, the step means in ShaperCurveSteps.cpp (their
// lanes in ShaperLanesAvx2.h and ShaperLanesAvx512.h).

#include "ZuzMode.h"

#include <array>
#include <cstdint>

namespace tonic
{

// The widest lanes the shapers work in: the processor's widest, or narrower to test the others
// (every form gives the same floats).
enum class ShaperLanes
{
    sse2,
    avx2,
    avx512
};
ShaperLanes widestShaperLanes();

// The transfer curve of one shaper stage and its antiderivative.
class ShaperCurve
{
public:
    // The table's last entry.
    static constexpr int lastEntry = zuz::bandSatSize - 1;

    // A band-saturation table (odd-symmetric, entry j for |x| = j / 250 before the drive) with its
    // drive and output gain; a null table is the identity. Integrates the table (a few thousand
    // additions, no allocation).
    void setTable(const float* table, float drive, float output);
    // The output soft clipper.
    void setClipper();

    double value(double x) const;
    bool isTable() const { return kind == Kind::table; }
    // The table's straight segments: how many, and the largest distance of any entry from its
    // segment's line, relative to the table's largest value (0 for a table with more segments
    // than the lanes take, which is shaped from its entries).
    static constexpr int maxSegments = 64;
    int segmentCount() const { return segments; }
    bool isSegmented() const { return kind != Kind::table || segments <= maxSegments; }
    double segmentDeviation() const;
    double antiderivative(double x) const;
    // y[i] = the curve's mean over the step from e[i] to e[i + 1], i = 0 .. n - 1, in lanes at
    // most as wide as `lanes`.
    void stepMeans(const float* e, float* y, int n, ShaperLanes lanes) const;

private:
    enum class Kind
    {
        identity,
        table,
        clipper
    };
    Kind kind = Kind::identity;
    const float* table = nullptr;
    double drive = 1.0, output = 1.0;
    // The table's antiderivative at every coarseStep-th entry; the entries between are added up
    // when needed (a shaper holds many curves, so not one value per entry).
    static constexpr int coarseStep = 64;
    std::array<double, 64> coarseIntegral{};
    double tableIntegral(double p) const;

    // The segments, in table entries: segment k starts at entry segStart[k] with value
    // segValue[k] and rises by segSlope[k] per entry (its line is segBase[k] + segSlope[k] x
    // entry); the last one is the flat part beyond the table's end. segIntegral[k] is the curve's
    // integral up to segStart[k]. segmentOf[j] is the segment of entry positions j to j + 1 (whole
    // ints: bytes would save 12 KB, but their lanes cost the shapers about a twentieth more). The
    // presets' tables have a few dozen segments; a table with more than maxSegments is shaped
    // from its entries instead.
    int segments = 0;
    float toEntries = 250.0f, outputGain = 1.0f;
    std::array<float, maxSegments> segStart{}, segValue{}, segSlope{}, segBase{};
    std::array<double, maxSegments> segIntegral{};
    std::array<int32_t, lastEntry + 1> segmentOf{};
    void findSegments();
    // The mean over a step from a to b of a table kept whole, from its antiderivative.
    float wholeTableStepMean(float a, float b) const;

    struct Point
    {
        float p, f; // magnitude in entries, the curve's value there (before the output gain)
        int k;      // segment
        bool negative;
    };
    Point locate(float e) const;
    Point locateOnTable(float e) const;
    static double clipperValue(double a);
    static double clipperIntegral(double a); // from 0 to a >= 0
    static Point locateClipper(float e);
    static float clipperStepMean(const Point& a, const Point& b);
    static int wideClipperMeans(const float* e, float* y, int n);
    int wideTableMeans(const float* e, float* y, int n) const;
    int eightLaneMeans(const float* e, float* y, int n) const;
    int fourLaneMeans(const float* e, float* y, int n) const;
    // The mean of the curve over the step from a to b, output gain included.
    float stepMean(const Point& a, const Point& b) const;
    float tableStepMean(const Point& a, const Point& b) const;
    // The same for steps e[i] to e[i + 1], i = 0 .. n - 1, into y, as many as the lanes take
    // (possibly none). Returns how many.
    int wideStepMeans(const float* e, float* y, int n, ShaperLanes lanes) const;
};

} // namespace tonic
