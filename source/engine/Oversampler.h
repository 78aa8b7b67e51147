#pragma once

// Raises one channel's rate by a power of two and brings it back down, in cascaded 2x stages of
// linear-phase FIR filters designed with a Kaiser window. The first stage passes 75 % of the base
// band (16.5 kHz at 44.1 kHz); on the way down it stops from the base Nyquist frequency, so that
// nothing folds into the base band, and on the way up it is a half-band filter (stop from 125 %),
// which keeps the images of everything in its pass band out at half the cost. Later stages only
// have to keep their images out of the base band and are short half-band filters. Zero taps are
// skipped, and the mirrored taps of each branch share one product.
// Both ways run polyphase, several outputs at a time in SIMD lanes over contiguous buffers (each
// lane sums its taps in the same order as a single output would). Filters and buffers are sized
// in prepare; up and down allocate nothing.

#include <vector>

namespace tonic
{

class Oversampler
{
public:
    // stages: 1 to 3 (2x to 8x).
    void prepare(int stages, int maxBaseBlock);
    void reset();

    int factor() const { return 1 << static_cast<int>(stageList.size()); }
    // Round trip (up then down) delay, in samples at the raised rate; the same for every rate.
    int roundTripDelay() const;

    // n base samples in, n x factor out (and back).
    void up(const float* in, float* out, int n);
    void down(const float* in, float* out, int n);

    // Design parameters, in one place: stopband attenuation of every stage and the first stage's
    // passband as a fraction of the base Nyquist frequency.
    static constexpr double stopbandDb = 100.0;
    static constexpr double passbandFraction = 0.75;

private:
    // One polyphase branch: its taps from the first nonzero one to the last.
    struct Branch
    {
        std::vector<float> taps;
        int first = 0;
        static Branch of(const std::vector<float>& taps);
    };

    // A linear-phase filter of odd length as its even and odd polyphase branches (h[0], h[2], ...
    // and h[1], h[3], ...) with their full sizes.
    struct Filter
    {
        Branch even, odd;
        int length = 0, evenSize = 0, oddSize = 0;
    };

    struct Stage
    {
        Filter upFilter, downFilter;
        // Inputs with the history the filter needs in front: up, and down's even and odd phases.
        std::vector<float> upInput, downEven, downOdd;
        std::vector<float> phases; // the way up's even and odd outputs before interleaving
    };

    static Filter design(double passEdge, double stopEdge);
    template <bool accumulate>
    static void convolve(const Branch& branch, const float* x, float* y, int count);
    static void upStage(Stage& stage, const float* in, float* out, int count);
    static void downStage(Stage& stage, const float* in, float* out, int outCount);

    std::vector<Stage> stageList;
    std::vector<float> scratchA, scratchB; // the intermediate rates
};

} // namespace tonic
