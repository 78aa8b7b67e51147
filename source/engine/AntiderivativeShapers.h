#pragma once

// The High quality path's memoryless shapers with first-order antiderivative anti-aliasing: each
// output is the mean of the transfer curve over the straight line between two consecutive inputs,
// (F(x[n]) - F(x[n-1])) / (x[n] - x[n-1]) with F the curve's antiderivative. That is the curve's
// output filtered by a one-sample box before it is sampled, so the harmonics that would fold back
// lose most of their level, while the curve itself is unchanged. On the signal, the mean acts as a
// half-sample delay with a gentle high cut; a short emphasis filter in front restores the pass band
// and brings the stage to a whole two-sample delay. Antiderivatives are in double precision: their
// differences cancel most digits.

#include <array>

namespace tonic
{

// The transfer curve of one shaper stage and its antiderivative.
class ShaperCurve
{
public:
    // A band-saturation table (odd-symmetric, entry j for |x| = j / 250 before the drive) with its
    // drive and output gain; a null table is the identity. Integrates the table (a few thousand
    // additions, no allocation).
    void setTable(const float* table, float drive, float output);
    // The output soft clipper.
    void setClipper();

    double value(double x) const;
    double antiderivative(double x) const;
    // f[i] = antiderivative(x[i]) for a block, one loop per kind of curve.
    void antiderivatives(const double* x, double* f, int n) const;
    // The magnitude up to which the curve is the identity (0 where it bends everywhere). There
    // the mean over a step is the step's midpoint, with no antiderivative needed.
    double identityBelow() const;
    // The means over the steps e[k] to e[k + 1] into x[k] with f[0] = antiderivative(e[0]), as
    // many as the processor's widest lanes take for this kind of curve, leaving f at the last one
    // done. Returns how many (possibly none).
    int wideMeans(const double* e, double* f, float* x, int n) const;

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
    std::array<double, 4001> integral{}; // the table's antiderivative at every entry
};

// One channel of one shaper stage: emphasis, then the antiderivative mean. Delay: two samples.
class AntiderivativeShaper
{
public:
    static constexpr int delaySamples = 2;

    void reset();
    // In place, n samples. The scratch arrays hold n + 1 doubles each.
    void process(const ShaperCurve& curve, float* x, int n, double* scratchInput, double* scratchIntegral);

private:
    std::array<float, 3> history{}; // the last three inputs, newest first
    double previous = 0.0;          // the last emphasised input
    double previousF = 0.0;         // its antiderivative

    // Outputs from..to - 1 from e[from..to] through the antiderivatives.
    static void meanOverSteps(const ShaperCurve& curve, const double* e, double* f, float* x, int from,
                              int to);
};

} // namespace tonic
