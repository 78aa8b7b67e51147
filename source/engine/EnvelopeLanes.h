#pragma once

// Up to four stage detectors in SIMD lanes (the band detectors and the master's), stepped
// together one sample at a time.

#include "LaneMath.h"
#include "StageEnvelope.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <emmintrin.h>
#include <immintrin.h>

namespace tonic::lanes
{

// Up to four detectors side by side, one per lane, without branches: every path of the scalar
// detector is computed with the same operations and the lane's branch picks the result.
struct EnvelopeLanes
{
    __m128 level, releaseLevel, attackBase, inAttack;
    __m128 attackCoef, releaseCoef, smoothCoef, smoothing, overshoot;
    __m128i holdCount, holdSamples;

    void load(const std::array<const StageEnvelope*, 4>& e)
    {
        alignas(16) float f[8][4] = {};
        alignas(16) int32_t h[3][4] = {};
        for (int n = 0; n < 4; ++n)
        {
            if (e[static_cast<size_t>(n)] == nullptr)
                continue;
            const StageEnvelope& d = *e[static_cast<size_t>(n)];
            f[0][n] = d.level;
            f[1][n] = d.releaseLevel;
            f[2][n] = d.attackBase;
            f[4][n] = d.attackCoef;
            f[5][n] = d.releaseCoef;
            f[6][n] = d.smoothCoef;
            f[7][n] = d.overshoot;
            h[0][n] = d.holdCount;
            h[1][n] = d.holdSamples;
            h[2][n] = d.inAttack ? -1 : 0;
        }
        level = _mm_load_ps(f[0]);
        releaseLevel = _mm_load_ps(f[1]);
        attackBase = _mm_load_ps(f[2]);
        inAttack = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(h[2])));
        attackCoef = _mm_load_ps(f[4]);
        releaseCoef = _mm_load_ps(f[5]);
        smoothCoef = _mm_load_ps(f[6]);
        smoothing = _mm_cmpgt_ps(smoothCoef, _mm_setzero_ps());
        overshoot = _mm_load_ps(f[7]);
        holdCount = _mm_load_si128(reinterpret_cast<const __m128i*>(h[0]));
        holdSamples = _mm_load_si128(reinterpret_cast<const __m128i*>(h[1]));
    }

    void store(const std::array<StageEnvelope*, 4>& e) const
    {
        alignas(16) float f[3][4];
        alignas(16) int32_t h[2][4];
        _mm_store_ps(f[0], level);
        _mm_store_ps(f[1], releaseLevel);
        _mm_store_ps(f[2], attackBase);
        _mm_store_si128(reinterpret_cast<__m128i*>(h[0]), holdCount);
        _mm_store_si128(reinterpret_cast<__m128i*>(h[1]), _mm_castps_si128(inAttack));
        for (int n = 0; n < 4; ++n)
        {
            StageEnvelope* d = e[static_cast<size_t>(n)];
            if (d == nullptr)
                continue;
            d->level = f[0][n];
            d->releaseLevel = f[1][n];
            d->attackBase = f[2][n];
            d->holdCount = h[0][n];
            d->inAttack = h[1][n] != 0;
        }
    }

    // One sample for every lane: the peak in, the new level out. Lanes outside `live` (a bit per
    // lane) step too, but their results are thrown away, so only the live lanes choose the
    // branches below.
    __attribute__((always_inline)) inline __m128 step(__m128 peak, int live = 0xf)
    {
        const __m128 attack = _mm_cmpgt_ps(peak, level);

        // hold or release, every lane's value unless it attacks
        const __m128i holdingInt = _mm_cmplt_epi32(holdCount, holdSamples);
        const __m128 holding = _mm_castsi128_ps(holdingInt);
        const __m128 released = _mm_add_ps(peak, _mm_mul_ps(_mm_sub_ps(releaseLevel, peak), releaseCoef));
        const __m128 smoothed = select(
            smoothing, _mm_add_ps(released, _mm_mul_ps(_mm_sub_ps(level, released), smoothCoef)), released);
        const __m128 held = level;
        releaseLevel = select(holding, releaseLevel, released);
        level = select(holding, level, smoothed);
        holdCount = _mm_sub_epi32(holdCount, holdingInt); // -1 adds one

        // Most samples attack in no lane: the attack's values are then not computed at all, and
        // the serial chain does not wait on them (the branch is predicted, not waited for).
        if ((_mm_movemask_ps(attack) & live) != 0)
        {
            // The attack aims from the held base; an attack that starts here takes this level as
            // its base, a target that waits on the level and so doubles the serial chain. Attacks
            // rarely start, so that target is only computed when one does.
            const __m128 starting = _mm_andnot_ps(inAttack, attack);
            const __m128 targetHeld = _mm_add_ps(peak, _mm_mul_ps(_mm_sub_ps(peak, attackBase), overshoot));
            __m128 attacked = _mm_add_ps(targetHeld, _mm_mul_ps(_mm_sub_ps(held, targetHeld), attackCoef));
            if ((_mm_movemask_ps(starting) & live) != 0)
            {
                const __m128 targetNew = _mm_add_ps(peak, _mm_mul_ps(_mm_sub_ps(peak, held), overshoot));
                const __m128 attackedNew =
                    _mm_add_ps(targetNew, _mm_mul_ps(_mm_sub_ps(held, targetNew), attackCoef));
                attacked = select(starting, attackedNew, attacked);
                attackBase = select(starting, held, attackBase);
            }
            releaseLevel = select(attack, attacked, releaseLevel);
            level = select(attack, attacked, level);
            holdCount = _mm_andnot_si128(_mm_castps_si128(attack), holdCount);
        }
        inAttack = attack;
        return level;
    }

    // Puts back the lanes set in `hold` from an earlier state (lanes with no samples meanwhile).
    inline void restore(const EnvelopeLanes& before, __m128 hold)
    {
        level = select(hold, before.level, level);
        releaseLevel = select(hold, before.releaseLevel, releaseLevel);
        attackBase = select(hold, before.attackBase, attackBase);
        inAttack = select(hold, before.inAttack, inAttack);
        holdCount =
            _mm_castps_si128(select(hold, _mm_castsi128_ps(before.holdCount), _mm_castsi128_ps(holdCount)));
    }
};

// rows[i][n] = columns[n][i] for i below `count` rounded up to four: four detectors' window
// maxima, each written as one array, turned into the rows of four lanes the pass steps on.
inline void interleave(const float (*columns)[sliceLength], float (*rows)[4], int count)
{
    for (int i = 0; i < count; i += 4)
    {
        __m128 a = _mm_load_ps(columns[0] + i), b = _mm_load_ps(columns[1] + i);
        __m128 c = _mm_load_ps(columns[2] + i), d = _mm_load_ps(columns[3] + i);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_store_ps(rows[i], a);
        _mm_store_ps(rows[i + 1], b);
        _mm_store_ps(rows[i + 2], c);
        _mm_store_ps(rows[i + 3], d);
    }
}

// interleave sixteen rows at a time, with AVX-512: two rounds of two-register permutes.
__attribute__((target("avx2,avx512f,avx512vl"))) inline void
interleaveEvex(const float (*columns)[sliceLength], float (*rows)[4], int count)
{
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512i firstFour = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i nextFour = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    for (int i = 0; i < count; i += 16)
    {
        const __m512 c0 = _mm512_loadu_ps(columns[0] + i), c1 = _mm512_loadu_ps(columns[1] + i);
        const __m512 c2 = _mm512_loadu_ps(columns[2] + i), c3 = _mm512_loadu_ps(columns[3] + i);
        // pairs (lane 0, lane 1) and (lane 2, lane 3) of rows 0-7, then of rows 8-15
        const __m512d p01[2] = {_mm512_castps_pd(_mm512_permutex2var_ps(c0, low, c1)),
                                _mm512_castps_pd(_mm512_permutex2var_ps(c0, high, c1))};
        const __m512d p23[2] = {_mm512_castps_pd(_mm512_permutex2var_ps(c2, low, c3)),
                                _mm512_castps_pd(_mm512_permutex2var_ps(c2, high, c3))};
        for (int h = 0; h < 2; ++h)
        {
            _mm512_storeu_pd(rows[i + 8 * h], _mm512_permutex2var_pd(p01[h], firstFour, p23[h]));
            _mm512_storeu_pd(rows[i + 8 * h + 4], _mm512_permutex2var_pd(p01[h], nextFour, p23[h]));
        }
    }
}

// One pass of the detectors over a slice: `bands` samples of the band lanes (0-2) and `master`
// samples of the master lane (3), peaks in, levels out (one array per lane). Past the shorter of
// the two runs, the lanes without samples step on stale peaks and are put back at the end. Each
// step stores its four levels as one row, which the end of the pass turns into the four arrays.
struct DetectorPass
{
    EnvelopeLanes* home; // where the lanes go back when the pass is finished
    const float (*peaks)[4];
    float (*rows)[4];             // the levels of each step, side by side
    float (*levels)[sliceLength]; // band levels, then the master's
    int steps = 0, both = 0;
    int live = 0xf; // the lanes with samples: all of them up to step `both`
    __m128 hold;
    // A working copy: the filter bank steps a copy of the whole pass that nothing else can reach,
    // so the lanes stay in registers instead of going through memory on every step.
    EnvelopeLanes envelopes;
    EnvelopeLanes atEdge{};

    DetectorPass(EnvelopeLanes& e, const float (*p)[4], float (*r)[4], float (*l)[sliceLength], int bands,
                 int master)
        : home(&e), peaks(p), rows(r), levels(l), steps(std::max(bands, master)),
          both(std::min(bands, master)), hold(_mm_castsi128_ps(bands < master ? _mm_setr_epi32(-1, -1, -1, 0)
                                                                              : _mm_setr_epi32(0, 0, 0, -1))),
          envelopes(e)
    {
    }

    // Step i of the pass, when there is one.
    __attribute__((always_inline)) inline void operator()(int i)
    {
        if (i >= steps)
            return;
        if (i == both)
        {
            atEdge = envelopes;
            live = ~_mm_movemask_ps(hold) & 0xf;
        }
        _mm_store_ps(rows[i], envelopes.step(_mm_load_ps(peaks[i]), live));
    }

    // The steps from `from` on, then the lanes put back and the levels laid out. The steps run
    // on a local copy, whose lanes stay in registers.
    void finish(int from)
    {
        finishSteps(from);
        // rows to arrays, four steps at a time
        for (int i = 0; i < steps; i += 4)
        {
            __m128 a = _mm_load_ps(rows[i]), b = _mm_load_ps(rows[i + 1]);
            __m128 c = _mm_load_ps(rows[i + 2]), d = _mm_load_ps(rows[i + 3]);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_store_ps(levels[0] + i, a);
            _mm_store_ps(levels[1] + i, b);
            _mm_store_ps(levels[2] + i, c);
            _mm_store_ps(levels[3] + i, d);
        }
    }

    // The same, compiled with the AVX-512 encodings, whose three-way bitwise operation makes
    // each lane select one instruction on the serial chain, and with the levels laid out sixteen
    // steps at a time; only for processors that have them.
    __attribute__((target("avx2,avx512f,avx512vl"), noinline)) void finishEvex(int from)
    {
        finishSteps(from);
        const __m512i pairs = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
        for (int i = 0; i < steps; i += 16)
        {
            const __m512d r[4] = {_mm512_loadu_pd(rows[i]), _mm512_loadu_pd(rows[i + 4]),
                                  _mm512_loadu_pd(rows[i + 8]), _mm512_loadu_pd(rows[i + 12])};
            // lanes (0, 1) of rows 0-7 and 8-15, then lanes (2, 3)
            const __m512 q01[2] = {_mm512_castpd_ps(_mm512_permutex2var_pd(r[0], pairs, r[1])),
                                   _mm512_castpd_ps(_mm512_permutex2var_pd(r[2], pairs, r[3]))};
            const __m512i pairsOdd = _mm512_add_epi64(pairs, _mm512_set1_epi64(1));
            const __m512 q23[2] = {_mm512_castpd_ps(_mm512_permutex2var_pd(r[0], pairsOdd, r[1])),
                                   _mm512_castpd_ps(_mm512_permutex2var_pd(r[2], pairsOdd, r[3]))};
            _mm512_storeu_ps(levels[0] + i, _mm512_permutex2var_ps(q01[0], even, q01[1]));
            _mm512_storeu_ps(levels[1] + i, _mm512_permutex2var_ps(q01[0], odd, q01[1]));
            _mm512_storeu_ps(levels[2] + i, _mm512_permutex2var_ps(q23[0], even, q23[1]));
            _mm512_storeu_ps(levels[3] + i, _mm512_permutex2var_ps(q23[0], odd, q23[1]));
        }
    }

private:
    __attribute__((always_inline)) inline void finishSteps(int from)
    {
        DetectorPass local = *this;
        for (int i = from; i < steps; ++i)
            local(i);
        if (steps > both)
            local.envelopes.restore(local.atEdge, hold);
        *home = local.envelopes;
    }
};

} // namespace tonic::lanes
