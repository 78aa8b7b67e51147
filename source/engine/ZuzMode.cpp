/*
 * Builds the four preset mode records from constant tables. Each preset starts as a copy of the
 * default record and then gets its crossover and lookahead fields. It then gets its four stages in
 * low, mid, high, master order, each pointing at a gain curve and optionally a saturation table.
 * The reserved envelope values are written last, in one pass over all modes and stages followed by
 * two overrides for mode D, so that pass must stay before the overrides.
 */
#include "ZuzMode.h"

#include "ModeTable.h"
#include "ZuzTables.h"

#include <algorithm>
#include <cmath>

namespace tonic::zuz
{

Mode defaultMode()
{
    // Every field takes its member default: no name, crossovers at 200 and 3000 Hz with order 4,
    // and four stages of kind 3 with no curve or saturation table.
    return Mode{};
}

namespace
{

// One row of the preset table: kind, curve, width, saturation, window, attack, hold, release,
// overshoot, release smoothing. Drive and output are 1 in every preset.
Stage stage(int32_t kind, const float* curve, float width, const float* bandSat, float windowMs,
            float attackMs, float holdMs, float releaseMs, float attackOvershoot, float releaseSmoothMs)
{
    // satDrive and satOutput keep their default of 1, and the reserved envelope values keep theirs
    // until setReserved runs.
    Stage s;
    s.kind = kind;
    s.curve = curve;
    s.width = width;
    s.bandSat = bandSat;
    s.envelope.windowMs = windowMs;
    s.envelope.attackMs = attackMs;
    s.envelope.holdMs = holdMs;
    s.envelope.releaseMs = releaseMs;
    s.envelope.attackOvershoot = attackOvershoot;
    s.envelope.releaseSmoothMs = releaseSmoothMs;
    return s;
}

// The three reserved envelope values travel with the record unread; they are kept as published.
void setReserved(Stage& s, float second, float third)
{
    // The first reserved value is the same 2 in every stage, so only the other two are parameters.
    s.envelope.reserved0 = 2.0f;
    s.envelope.reserved1 = second;
    s.envelope.reserved2 = third;
}

// The mode-level fields of one preset; the stages follow.
void setSplit(Mode& m, const char* name, float lowCrossoverHz, float highCrossoverHz,
              int32_t highCrossoverOrder, float bandLookaheadMs, float masterLookaheadMs)
{
    m.name = name;
    m.lowCrossoverHz = lowCrossoverHz;
    m.highCrossoverHz = highCrossoverHz;
    m.highCrossoverOrder = highCrossoverOrder;
    m.bandLookaheadMs = bandLookaheadMs;
    m.masterLookaheadMs = masterLookaheadMs;
}

} // namespace

std::array<Mode, numModes> makePresets()
{
    using namespace data;
    std::array<Mode, numModes> p;
    // Filling first means any field the preset code below leaves alone holds the default value.
    p.fill(defaultMode());

    Mode& a = p[0];
    setSplit(a, modeTable[0].letter, 199.9922f, 3000.1257f, 4, 1.4801f, 2.0f);
    a.stages = {
        stage(0, curveA_low.data(), 0.0f, bandSatA_low.data(), 9.9984f, 0.4503f, 15.576f, 37.7979f, 0.0f,
              17.7316f),
        stage(0, curveA_mid.data(), 1.384f, nullptr, 3.3077f, 0.5729f, 0.3943f, 31.5713f, 0.4f, 16.5248f),
        stage(0, curveA_high.data(), 1.0f, bandSatA_high.data(), 2.1805f, 0.7898f, 10.2703f, 19.1438f,
              0.0181f, 10.8334f),
        stage(0, curveA_master.data(), 1.0f, bandSatA_master.data(), 3.2031f, 0.4981f, 9.197f, 56.3351f, 0.0f,
              8.9434f)};

    Mode& b = p[1];
    setSplit(b, modeTable[1].letter, 199.9922f, 3000.1257f, 4, 2.0f, 2.0f);
    // The three band stages are kind 1 over flat curves; only the master stage is dynamic.
    b.stages = {
        stage(1, curveB_low.data(), 0.6363f, bandSatB_low.data(), 9.9984f, 0.35f, 15.0f, 27.5f, 0.0f, 0.0f),
        stage(1, curveB_mid.data(), 1.228f, bandSatB_mid.data(), 9.9984f, 0.35f, 15.0f, 27.5f, 0.0f, 0.0f),
        stage(1, curveB_high.data(), 1.0f, bandSatB_high.data(), 9.9984f, 0.35f, 15.0f, 27.5f, 0.0f, 0.0f),
        stage(0, curveB_master.data(), 1.0f, bandSatB_master.data(), 9.9984f, 0.6704f, 26.8544f, 26.8421f,
              0.1312f, 20.0019f)};

    Mode& c = p[2];
    setSplit(c, modeTable[2].letter, 199.9922f, 1905.7732f, 2, 1.4801f, 2.0f);
    c.stages = {
        stage(0, curveC_low.data(), 0.4191f, bandSatC_low.data(), 9.9984f, 0.6501f, 0.0013f, 33.7456f,
              0.0809f, 25.6014f),
        stage(0, curveC_mid.data(), 1.348f, nullptr, 3.3077f, 0.3419f, 19.9339f, 17.3583f, 0.3738f, 12.8622f),
        stage(0, curveC_high.data(), 1.0f, nullptr, 2.1805f, 0.6968f, 11.5366f, 17.6275f, 0.0207f, 13.0454f),
        stage(0, curveC_master.data(), 1.0f, nullptr, 9.9984f, 0.6461f, 10.0776f, 36.7427f, 0.0f, 12.2207f)};

    Mode& d = p[3];
    setSplit(d, modeTable[3].letter, 199.9922f, 3000.1257f, 4, 2.0f, 2.0f);
    // The low and high stages here are kind 3 with no curve, so isActive and isDynamic are false
    // for them.
    d.stages = {
        stage(3, nullptr, 1.0f, nullptr, 3.0f, 0.35f, 15.0f, 27.5f, 0.0f, 0.0f),
        stage(0, curveD_mid.data(), 1.0f, nullptr, 4.9992f, 1.5218f, 11.8088f, 31.63f, 0.3786f, 10.3564f),
        stage(3, nullptr, 1.0f, nullptr, 3.0f, 0.35f, 15.0f, 27.5f, 0.0f, 0.0f),
        stage(0, curveD_master.data(), 1.0f, nullptr, 9.9984f, 0.02f, 28.2157f, 84.8431f, 0.2477f, 26.0574f)};

    for (int m = 0; m < numModes; ++m)
    {
        // Example: mode 0's low stage gets 68.7387 and 0, mode 1's low stage gets 42.7661 and 0,
        // and every master stage gets 42.7661 and 30.0802.
        const bool lowWindowLong = (m == 0 || m == 2);
        for (int s = 0; s < 4; ++s)
            setReserved(p[static_cast<size_t>(m)].stages[static_cast<size_t>(s)],
                        (s == lowStage && lowWindowLong) ? 68.7387f : 42.7661f,
                        s == masterStage ? 30.0802f : 0.0f);
    }
    // These two run after the loop, which would otherwise overwrite them; d still refers to p[3].
    setReserved(d.stages[midStage], 42.7661f, 13.5202f);
    setReserved(d.stages[masterStage], 42.7661f, 48.191f);
    return p;
}

} // namespace tonic::zuz
