#include "ProcessorFeatures.h"

#include <cstdlib>
#include <cstring>

namespace tonic
{
namespace
{
struct Features
{
    bool avx2 = false;
    bool avx512 = false;
};

Features detect()
{
    __builtin_cpu_init();
    Features f;
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
               __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("fma") != 0;

    if (const char* cap = std::getenv("TONIC_CPU"))
    {
        if (std::strcmp(cap, "sse2") == 0)
            f = Features{};
        else if (std::strcmp(cap, "avx2") == 0)
            f.avx512 = false;
    }
    return f;
}

// Read once: the stages cache their choice, and they must not disagree within a session.
const Features& features()
{
    static const Features f = detect();
    return f;
}

// Decided when the library loads, so that no audio thread's first block reads the environment.
[[maybe_unused]] const Features& decidedAtLoad = features();
} // namespace

bool processorHasAvx2()
{
    return features().avx2;
}

bool processorHasAvx512()
{
    return features().avx512;
}

} // namespace tonic
