#pragma once

// A mode is pure data: one record that configures the whole band chain, pointing into constant
// tables. The four presets A to D and the default record live here, with the two table lookups
// that every stage uses.

#include "PortableMath.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace tonic::zuz
{

constexpr int curveSize = 93;     // gain-curve entries, index 0..92
constexpr int bandSatSize = 4001; // saturation entries, input magnitude j / 250 for j = 0..4000

struct Envelope
{
    float windowMs = 3.0f;
    float reserved0 = 2.0f; // carried with the record, read by nothing
    float reserved1 = 42.8f;
    float reserved2 = 0.0f;
    float attackMs = 0.35f;
    float holdMs = 15.0f;
    float releaseMs = 27.5f;
    float attackOvershoot = 0.0f;
    float releaseSmoothMs = 0.0f;
};

struct Stage
{
    int32_t kind = 3;               // 0 dynamic band, 1 fixed gain, 2 dropped, 3 not split / as 1
    const float* curve = nullptr;   // curveSize gains in dB, or none
    float width = 1.0f;             // side gain of the band's mid/side shaping
    const float* bandSat = nullptr; // bandSatSize magnitudes, or none
    float satDrive = 1.0f;
    float satOutput = 1.0f;
    Envelope envelope;

    bool isActive() const { return kind == 0 || kind == 1; }
    bool isDynamic() const { return kind == 0 && curve != nullptr; }
    // Whether the mid/side shaping changes the band at all (a width of exactly 1 leaves it).
    bool changesWidth() const { return width < 1.0f || width > 1.0f; }
};

struct Mode
{
    const char* name = "";
    float lowCrossoverHz = 200.0f;
    float highCrossoverHz = 3000.0f;
    int32_t highCrossoverOrder = 4;
    float bandLookaheadMs = 0.0f;
    float masterLookaheadMs = 2.0f;
    std::array<Stage, 4> stages{}; // low, mid, high, master
};

enum StageIndex
{
    lowStage = 0,
    midStage = 1,
    highStage = 2,
    masterStage = 3
};

constexpr int numModes = 4;

// The default record that a chain starts with.
Mode defaultMode();

// The presets A, B, C, D, indexed by the mode number 0..3.
std::array<Mode, numModes> makePresets();

// dB to linear factor, single precision: 2^(dB * 0.1660964), that is 10^(dB / 20).
inline float dbToGain(float db)
{
    return portable::exp2(db * 0.1660964f);
}

// Gain-curve lookup: the curve's gain in dB for a detector level (linear peak magnitude). Entry k
// is for a level of k - 76.9897 dBFS; above the last entry the last segment's slope continues.
inline float curveGainDb(const float* curve, float level)
{
    const float x = portable::log2(level > 1e-9f ? level : 1e-9f) * 6.0206f - 3.0103f + 80.0f;
    if (!(x > 0.0f)) // also catches a NaN level, so no lookup leaves the table
        return curve[0];
    const int i = x < 91.0f ? static_cast<int>(x) : 91;
    return curve[i] + (curve[i + 1] - curve[i]) * (x - static_cast<float>(i));
}

// Band-saturation lookup: odd-symmetric, entry j for input magnitude j / 250, constant from 16 on.
inline float bandSaturate(const float* table, float satDrive, float satOutput, float v)
{
    const float p = std::fabs(v) * satDrive * 4000.0f * 0.0625f;
    float y;
    if (!(p < 4000.0f)) // at or above the table's end, or not a number
        y = table[bandSatSize - 1];
    else
    {
        const int j = static_cast<int>(p);
        y = table[j] + (table[j + 1] - table[j]) * (p - static_cast<float>(j));
    }
    return std::copysign(std::fabs(y * satOutput), v);
}

} // namespace tonic::zuz
