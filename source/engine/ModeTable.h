#pragma once

// What each mode is called and how it is described: the one table the processor (parameter
// choices), the editor (keys, tooltips, accessibility text) and the tools read.

#include "ZuzMode.h"

#include <array>

namespace tonic
{

struct ModeFacts
{
    const char* letter;      // the parameter's choice and the key's legend
    const char* name;        // printed under the key
    const char* label;       // the tooltip's first line
    const char* description; // the tooltip's body
};

inline constexpr std::array<ModeFacts, zuz::numModes> modeTable{{
    {"A", "Shine", "A  Shine",
     "Lifts the lows and the highs (highs most) and widens the mids a touch. Lows go mono. Soft limiting and "
     "saturation on the lows and highs. Bright and polished: guitars, full mixes."},
    {"B", "Warm", "B  Warm",
     "No compression at all. Colour comes from level, a warm master saturation and stereo shaping: lows "
     "narrower, mids wider. The gentlest, warmest mode."},
    {"C", "Loud", "C  Loud",
     "Every band compressed, with the biggest lift of all, led by the mids. The loudest, punchiest mode: "
     "drums, aggressive mixes."},
    {"D", "Glue", "D  Glue",
     "One full-range compressor into a hard limiter. No stereo change, no saturation. Transparent levelling "
     "that glues a mix together."},
}};

} // namespace tonic
