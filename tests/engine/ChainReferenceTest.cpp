// The optimised chain must produce exactly the reference pipeline's samples in every
// configuration a mode record can express, not only in the four presets.
#include "engine/CurveGains.h"
#include "engine/ZuzChain.h"
#include "engine/ZuzTables.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace tonic::zuz;

void checkEveryVariant();

Mode variant(int index)
{
    const auto presets = makePresets();
    Mode m = presets[static_cast<size_t>(index % 4)];
    const int kinds[] = {0, 1, 2, 3};
    m.stages[lowStage].kind = kinds[(index / 4) % 4];
    m.stages[highStage].kind = kinds[(index / 16) % 4];
    m.stages[midStage].kind = kinds[(index / 64) % 3];
    m.highCrossoverOrder = (index / 3) % 2 == 0 ? 4 : 2;
    m.stages[lowStage].width = (index % 5) * 0.5f;
    m.stages[midStage].curve = (index % 7 == 0) ? nullptr : data::curveC_mid.data();
    m.stages[masterStage].kind = (index % 11 == 0) ? 1 : 0;
    m.stages[masterStage].satDrive = (index % 3 == 0) ? 1.7f : 1.0f;
    m.stages[masterStage].satOutput = (index % 2 == 0) ? 0.8f : 1.0f;
    return m;
}

TEST(ChainReference, OptimisedPathMatchesTheReferenceBitForBit)
{
    // every gain-curve path this processor can run
    const tonic::CurveGainPath initial = tonic::curveGainPath();
    for (auto path : {tonic::CurveGainPath::sse2, tonic::CurveGainPath::avx2})
    {
        if (!tonic::curveGainPathAvailable(path))
            continue;
        tonic::setCurveGainPath(path);
        SCOPED_TRACE(path == tonic::CurveGainPath::sse2 ? "four-wide gain curves" : "AVX2 gain curves");
        checkEveryVariant();
    }
    tonic::setCurveGainPath(initial);
}

void checkEveryVariant()
{
    for (int index = 0; index < 192; index += 5)
    {
        const Mode m = variant(index);
        tonic::ZuzChain fast, reference;
        for (auto* chain : {&fast, &reference})
        {
            chain->mode = m;
            chain->prepare(44100.0, 176);
            chain->reset();
        }
        auto l1 = testsignals::music(3000, 44100.0, static_cast<uint32_t>(index) + 1);
        auto r1 = testsignals::noise(3000, 1.5f, static_cast<uint32_t>(index) + 7);
        if (index % 4 == 1) // loud enough that saturation inputs pass the tables' end
            for (size_t i = 0; i < l1.size(); ++i)
            {
                l1[i] *= 40.0f;
                r1[i] *= 40.0f;
            }
        auto l2 = l1, r2 = r1;
        std::vector<float> mix(3000);
        for (size_t i = 0; i < mix.size(); ++i)
            mix[i] = static_cast<float>(i % 700) / 699.0f;
        // block lengths from 1 up, so that short blocks, slice edges and long runs all occur
        const int blocks[] = {1, 2, 3, 5, 7, 8, 63, 64, 65, 130, 250};
        bool switched = false;
        for (int start = 0, b = index; start < 3000; ++b)
        {
            if (!switched && start >= 1800)
                for (auto* chain : {&fast, &reference})
                {
                    // a mode change reuses the chain, as a cross-fade does
                    chain->setMode(variant(index + 1));
                    chain->reset();
                    switched = true;
                }
            const int n = std::min(blocks[b % 11], 3000 - start);
            fast.process(l1.data() + start, r1.data() + start, mix.data() + start, n);
            reference.processReference(l2.data() + start, r2.data() + start, mix.data() + start, n);
            start += n;
        }
        ASSERT_EQ(l1, l2) << "variant " << index;
        ASSERT_EQ(r1, r2) << "variant " << index;
        // the filter and detector states carried to the next call agree too
        EXPECT_EQ(fast.lowCut[1][2].ic2, reference.lowCut[1][2].ic2);
        EXPECT_EQ(fast.highCrossover[0].onePole[3].s, reference.highCrossover[0].onePole[3].s);
        EXPECT_EQ(fast.highCrossover[1].svf[3].ic1, reference.highCrossover[1].svf[3].ic1);
        EXPECT_EQ(fast.stages[1].detector.level, reference.stages[1].detector.level);
    }
}
} // namespace
