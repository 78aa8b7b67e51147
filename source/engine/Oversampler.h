#pragma once

// Raises one channel's rate by a power of two and brings it back down, in cascaded 2x stages of
// linear-phase FIR filters designed with a Kaiser window. The first stage is sharp: it passes
// 80 % of the base band and stops from the base Nyquist frequency, so that nothing folds into
// the base band. Later stages only have to keep their images out of the base band and are short.
// Filters and histories are sized in prepare; up and down allocate nothing.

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
    static constexpr double passbandFraction = 0.8;

private:
    // A history long enough for one filter; written twice so that every window is contiguous.
    struct History
    {
        std::vector<float> data;
        int size = 0;
        int position = 0;
        void prepare(int length);
        void reset();
        void push(float x);
        const float* newest() const { return data.data() + position; } // newest()[k] = x[n - k]
    };

    struct Stage
    {
        std::vector<float> taps;              // full filter, padded with zeros to a multiple of 4
        std::vector<float> evenTaps, oddTaps; // polyphase branches for the way up, gain 2
        int length = 0;                       // odd number of real taps
        History upHistory, downHistory;
    };

    static void design(Stage& stage, double passEdge, double stopEdge);

    std::vector<Stage> stageList;
    std::vector<float> scratchA, scratchB; // the intermediate rates
};

} // namespace tonic
