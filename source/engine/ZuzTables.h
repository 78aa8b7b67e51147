/*
 * Declares, without defining them, the constant float tables in tonic::zuz::data: gain curves of
 * curveSize entries and band-saturation transfers of bandSatSize entries, both sizes taken from
 * ZuzMode.h. Each name pairs a letter with a band or with master, and only some pairings exist.
 */
#pragma once

// The constant tables that the mode records point to: 14 gain curves (dB per level position)
// and 8 band-saturation transfers (output magnitude per input magnitude).

#include "ZuzMode.h"

namespace tonic::zuz::data
{

extern const std::array<float, curveSize> curveA_low;
extern const std::array<float, curveSize> curveA_mid;
extern const std::array<float, curveSize> curveA_high;
extern const std::array<float, curveSize> curveA_master;
extern const std::array<float, curveSize> curveB_low;
extern const std::array<float, curveSize> curveB_mid;
extern const std::array<float, curveSize> curveB_high;
extern const std::array<float, curveSize> curveB_master;
extern const std::array<float, curveSize> curveC_low;
extern const std::array<float, curveSize> curveC_mid;
extern const std::array<float, curveSize> curveC_high;
extern const std::array<float, curveSize> curveC_master;
// Mode D has only these two curves; there is no curveD_low or curveD_high.
extern const std::array<float, curveSize> curveD_mid;
extern const std::array<float, curveSize> curveD_master;

// The saturation transfers do not cover the curves' letter-band set: A has no mid, and C has only
// low.
extern const std::array<float, bandSatSize> bandSatA_low;
extern const std::array<float, bandSatSize> bandSatA_high;
extern const std::array<float, bandSatSize> bandSatA_master;
extern const std::array<float, bandSatSize> bandSatB_low;
extern const std::array<float, bandSatSize> bandSatB_mid;
extern const std::array<float, bandSatSize> bandSatB_high;
extern const std::array<float, bandSatSize> bandSatB_master;
extern const std::array<float, bandSatSize> bandSatC_low;

} // namespace tonic::zuz::data
