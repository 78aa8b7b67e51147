#pragma once

// A mode is pure data: one record that configures the whole band chain, pointing into constant
// tables. The four presets A to D and the default record live here, with the two table lookups
// that every stage uses.

#include <array>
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

// Gain-curve lookup: the curve's gain in dB for a detector level (linear peak magnitude).
float curveGainDb(const float* curve, float level);

// dB to linear factor, single precision: 2^(dB * 0.1660964).
float dbToGain(float db);

// Band-saturation lookup: the saturated sample, odd-symmetric.
float bandSaturate(const float* table, float satDrive, float satOutput, float v);

} // namespace tonic::zuz
