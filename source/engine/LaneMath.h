#pragma once

// Lane helpers shared by the optimised band chain: a mask select and a single-lane read.

#include <emmintrin.h>

namespace tonic::lanes
{

// The optimised chain works in slices of this many samples.
constexpr int sliceLength = 64;

inline __m128 select(__m128 mask, __m128 whenSet, __m128 otherwise)
{
    return _mm_or_ps(_mm_and_ps(mask, whenSet), _mm_andnot_ps(mask, otherwise));
}

inline float lane(__m128 v, int i)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}

} // namespace tonic::lanes
