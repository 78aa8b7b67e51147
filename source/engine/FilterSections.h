#pragma once

// The filter sections the band chain is built from, one channel each: the state-variable
// section, the one-pole section, and the band split made of them.

#include <array>
#include <cstdint>

namespace tonic
{

// The damping of a Linkwitz-Riley split's second-order sections (sqrt 2 in single precision).
constexpr float linkwitzRileyK = 1.4142135f;

// Second-order state-variable section, trapezoidal (topology-preserving) form.
struct SvfSection
{
    float k = linkwitzRileyK;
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

} // namespace tonic
