#pragma once

// The band chain's inspection view for tests: its settings and filter state, the gain-curve path
// it uses, and the plain sample-by-sample reference pipeline that the optimised processing must
// match bit for bit. Only tests and benchmarks include this.

#include "engine/CurveGains.h"
#include "engine/ZuzChain.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tonic
{

struct ZuzChain::Probe
{
    ZuzChain& chain;

    const zuz::Mode& mode() const { return chain.mode; }
    int bandDelayLength() const { return chain.bandDelayLength; }
    int masterDelayLength() const { return chain.masterDelayLength; }
    int outDelayLength() const { return chain.outDelayLength; }
    int bandLookahead() const { return chain.bandLookahead; }
    int bandRingLength() const { return chain.bandMask + 1; }
    bool splitsLow() const { return chain.splitLow; }
    bool splitsHigh() const { return chain.splitHigh; }
    const std::array<std::array<SvfSection, 4>, 2>& lowCut() const { return chain.lowCut; }
    const std::array<Crossover, 2>& lowCrossover() const { return chain.lowCrossover; }
    const std::array<Crossover, 2>& highCrossover() const { return chain.highCrossover; }
    const std::vector<float>& outDelayLeft() const { return chain.outDelayL; }
    Stage& stage(int index) const { return chain.stages[static_cast<size_t>(index)]; }

    // Forces one gain-curve path, to check each one the processor can run.
    void useCurveGains(CurveGainsFunction path) const { chain.curveGains = path; }
    // Forces one lane path, to check each one the processor can run.
    using LanePath = FilterBankPath;
    static LanePath bestLanePath() { return bestFilterBankPath(); }
    void useFilterBank(LanePath path) const { chain.filterBankPath = path; }

    // One stage's gain for a detector input: its curve at the detector's level, or its fixed gain.
    static float stageGain(Stage& st, const zuz::Stage& c, float x)
    {
        if (!st.dynamic)
            return st.staticGain;
        const float e = st.detector.process(x);
        return zuz::dbToGain(zuz::curveGainDb(c.curve, e));
    }

    static float saturate(const zuz::Stage& c, float v)
    {
        if (c.bandSat == nullptr)
            return v;
        return zuz::bandSaturate(c.bandSat, c.satDrive, c.satOutput, v);
    }

    // The chain written one operation at a time, channel by channel. A chain runs this or its
    // own processing, never both: the detectors here use their own window queues.
    void processReference(float* left, float* right, const float* mix, int numSamples) const
    {
        ZuzChain& c = chain;
        float* io[2] = {left, right};
        const auto lineLength = static_cast<size_t>(c.bandMask + 1);
        for (int i = 0; i < numSamples; ++i)
        {
            // frame: low L, low R, mid L, mid R, high L, high R
            std::array<float, 6> frame{};

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto chs = static_cast<size_t>(ch);
                float x = io[ch][i];
                for (auto& section : c.lowCut[chs])
                    x = section.highPass(x);
                float rest = x;
                if (c.splitLow)
                    c.lowCrossover[chs].split(x, frame[chs], rest);
                if (c.splitHigh)
                    c.highCrossover[chs].split(rest, frame[2 + chs], frame[4 + chs]);
                else
                    frame[2 + chs] = rest;
            }

            float gain[3] = {1.0f, 1.0f, 1.0f};
            for (size_t b = 0; b < 3; ++b)
            {
                float& bl = frame[2 * b];
                float& br = frame[2 * b + 1];
                const zuz::Stage& config = c.mode.stages[b];
                if (!c.stages[b].active)
                {
                    bl = 0.0f;
                    br = 0.0f;
                    continue;
                }
                if (config.changesWidth())
                {
                    const float m = (bl + br) * 0.5f;
                    const float s = (bl - br) * 0.5f * config.width;
                    bl = m + s;
                    br = m - s;
                }
                gain[b] = stageGain(c.stages[b], config, std::max(std::fabs(bl), std::fabs(br)));
            }

            // the band look-ahead: one line per band and channel
            for (size_t line = 0; line < 6; ++line)
            {
                float* ring = c.bandLines.data() + line * lineLength;
                ring[static_cast<size_t>(c.bandWrite)] = frame[line];
                frame[line] = ring[static_cast<size_t>((c.bandWrite - c.bandDelayLength) & c.bandMask)];
            }
            c.bandWrite = (c.bandWrite + 1) & c.bandMask;

            float dryL = 0.0f, dryR = 0.0f, wetL = 0.0f, wetR = 0.0f;
            for (size_t b = 0; b < 3; ++b)
            {
                if (!c.stages[b].active)
                    continue;
                const float bl = frame[2 * b];
                const float br = frame[2 * b + 1];
                dryL += bl;
                dryR += br;
                wetL += saturate(c.mode.stages[b], bl * gain[b]);
                wetR += saturate(c.mode.stages[b], br * gain[b]);
            }

            const float mL = dryL + (wetL - dryL) * mix[i];
            const float mR = dryR + (wetR - dryR) * mix[i];
            const zuz::Stage& masterConfig = c.mode.stages[zuz::masterStage];
            const float gM =
                stageGain(c.stages[zuz::masterStage], masterConfig, std::max(std::fabs(mL), std::fabs(mR)));

            c.masterDelayL[static_cast<size_t>(c.masterWrite)] = mL;
            c.masterDelayR[static_cast<size_t>(c.masterWrite)] = mR;
            const auto masterRead = static_cast<size_t>((c.masterWrite - c.masterDelayLength) & c.masterMask);
            const float oL = saturate(masterConfig, c.masterDelayL[masterRead] * gM);
            const float oR = saturate(masterConfig, c.masterDelayR[masterRead] * gM);
            c.masterWrite = (c.masterWrite + 1) & c.masterMask;

            c.outDelayL[static_cast<size_t>(c.outWrite)] = oL;
            c.outDelayR[static_cast<size_t>(c.outWrite)] = oR;
            const auto outRead = static_cast<size_t>((c.outWrite - c.outDelayLength) & c.outMask);
            left[i] = c.outDelayL[outRead];
            right[i] = c.outDelayR[outRead];
            c.outWrite = (c.outWrite + 1) & c.outMask;
        }
    }
};

} // namespace tonic
