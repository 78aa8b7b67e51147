#pragma once

// The multiband enhancer for one mode: 16 Hz high-pass, Linkwitz-Riley three-band split,
// per-band width, look-ahead band dynamics and saturation, the amount mix, a look-ahead master
// stage, and a delay that pads every mode to the same fixed latency.

#include "StageEnvelope.h"
#include "ZuzMode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tonic
{

class ZuzChain
{
public:
    // Second-order state-variable section, trapezoidal (topology-preserving) form.
    struct SvfSection
    {
        float k = 1.4142135f;
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        float ic1 = 0.0f, ic2 = 0.0f;

        void setCoefficients(float damping, float g)
        {
            k = damping;
            a1 = 1.0f / ((k + g) * g + 1.0f);
            a2 = a1 * g;
            a3 = a2 * g;
        }

        // Advances the section; returns the low-pass output and the band-pass in `bp`.
        float tick(float x, float& bp)
        {
            const float d = x - ic2;
            bp = a1 * ic1 + a2 * d;
            const float lp = ic2 + a2 * ic1 + a3 * d;
            ic1 = 2.0f * bp - ic1;
            ic2 = 2.0f * lp - ic2;
            return lp;
        }
        float lowPass(float x)
        {
            float bp;
            return tick(x, bp);
        }
        float highPass(float x)
        {
            float bp;
            const float lp = tick(x, bp);
            return x - k * bp - lp;
        }
        void clear() { ic1 = ic2 = 0.0f; }
    };

    // First-order topology-preserving low-pass.
    struct OnePoleSection
    {
        float g = 0.0f;
        float s = 0.0f;

        float lowPass(float x)
        {
            const float v = (x - s) * g;
            const float y = v + s;
            s = y + v;
            return y;
        }
    };

    // One channel of one band split: fourth order from the SVF sections, otherwise second order
    // from the one-pole sections.
    struct Crossover
    {
        int32_t order = 4;
        std::array<SvfSection, 4> svf{};         // two low-pass, then two high-pass
        std::array<OnePoleSection, 4> onePole{}; // two for the low path, then two for the high path

        void setFrequency(int32_t newOrder, float g);
        void clear();

        void split(float x, float& low, float& high)
        {
            if (order == 4)
            {
                low = svf[1].lowPass(svf[0].lowPass(x));
                high = svf[3].highPass(svf[2].highPass(x));
            }
            else
            {
                low = onePole[1].lowPass(onePole[0].lowPass(x));
                const float h = x - onePole[2].lowPass(x);
                high = -(h - onePole[3].lowPass(h)); // polarity inverted so low + high stays flat
            }
        }
    };

    struct Stage
    {
        StageEnvelope detector;
        float staticGain = 1.0f;
        bool active = false;
        bool dynamic = false;
    };

    ZuzChain();

    void prepare(double newSampleRate, int newLatencySamples);
    void setMode(const zuz::Mode& newMode);
    void reset();
    void process(float* left, float* right, const float* mix, int numSamples);

    // The same pipeline written one operation at a time, channel by channel: the reference that
    // the optimised `process` must match bit for bit (tests compare the two).
    void processReference(float* left, float* right, const float* mix, int numSamples);

    static float stageGain(Stage& st, const zuz::Stage& c, float x);
    static float saturate(const zuz::Stage& c, float v);

    zuz::Mode mode;
    double sampleRate = 48000.0;
    int32_t latencySamples = 0;
    int32_t bandLookahead = 0;
    int32_t masterLookahead = 0;
    std::array<std::array<SvfSection, 4>, 2> lowCut{};
    std::array<Crossover, 2> lowCrossover{};
    std::array<Crossover, 2> highCrossover{};
    std::array<Stage, 4> stages{};
    // The optimised pipeline's window maxima (the reference uses each detector's queue): a chain
    // runs one pipeline or the other, never both.
    std::array<SegmentMax, 4> windowPeaks{};
    std::vector<std::array<float, 6>> bandDelay;
    std::vector<float> bandLines; // the optimised pipeline's band look-ahead: one line per band and channel
    int32_t bandMask = 0, bandWrite = 0, bandDelayLength = 0;
    std::vector<float> masterDelayL, masterDelayR;
    int32_t masterMask = 0, masterWrite = 0, masterDelayLength = 0;
    std::vector<float> outDelayL, outDelayR;
    int32_t outMask = 0, outWrite = 0, outDelayLength = 0;
    bool splitLow = true;
    bool splitHigh = true;

private:
    template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder>
    void processFast(float* left, float* right, const float* mix, int numSamples);
};

} // namespace tonic
