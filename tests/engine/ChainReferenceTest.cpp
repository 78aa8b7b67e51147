// The optimised chain must produce exactly the reference pipeline's samples in every
// configuration a mode record can express, not only in the four presets.
#include "engine/CurveGains.h"
#include "engine/ZuzChain.h"
#include "engine/ZuzTables.h"

#include "ChainProbe.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace tonic::zuz;

using BankPath = tonic::ZuzChain::Probe::LanePath;
void checkEveryVariant(tonic::CurveGainsFunction curveGains,
                       BankPath filterBank = tonic::ZuzChain::Probe::bestLanePath(), int latency = 176);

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
    SCOPED_TRACE("four-wide gain curves");
    checkEveryVariant(tonic::curveGainsSse2);
    if (tonic::processorHasAvx2())
    {
        SCOPED_TRACE("AVX2 gain curves");
        checkEveryVariant(tonic::curveGainsAvx2);
    }
}

// Every filter-bank path this processor can run, not only the one it would choose.
TEST(ChainReference, EveryFilterBankPathMatchesTheReferenceBitForBit)
{
    {
        SCOPED_TRACE("128-bit filter bank");
        checkEveryVariant(tonic::curveGainsSse2, BankPath::sse2);
    }
    if (tonic::processorHasAvx2())
    {
        SCOPED_TRACE("256-bit filter bank");
        checkEveryVariant(tonic::curveGainsAvx2, BankPath::avx2);
    }
    if (tonic::processorHasAvx512())
    {
        SCOPED_TRACE("256-bit filter bank, AVX-512 encodings");
        checkEveryVariant(tonic::curveGainsAvx512, BankPath::avx512);
    }
}

// Latencies shorter than the look-aheads clamp the delays to the lines' length, so that a line has
// no room to take a slice before the slice a delay earlier leaves it.
TEST(ChainReference, LatenciesShorterThanTheLookAheadsMatchTheReferenceBitForBit)
{
    for (const int latency : {0, 1, 40, 64, 90})
    {
        SCOPED_TRACE(latency);
        checkEveryVariant(tonic::curveGainsSse2, BankPath::sse2, latency);
        checkEveryVariant(tonic::curveGainsSse2, tonic::ZuzChain::Probe::bestLanePath(), latency);
    }
}

void checkEveryVariant(tonic::CurveGainsFunction curveGains, BankPath filterBank, int latency)
{
    for (int index = 0; index < 192; index += 5)
    {
        const Mode m = variant(index);
        tonic::ZuzChain fast, reference;
        for (auto* chain : {&fast, &reference})
        {
            chain->prepare(44100.0, latency);
            chain->setMode(m);
            chain->reset();
        }
        const tonic::ZuzChain::Probe fastView{fast}, referenceView{reference};
        fastView.useCurveGains(curveGains);
        fastView.useFilterBank(filterBank);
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
            referenceView.processReference(l2.data() + start, r2.data() + start, mix.data() + start, n);
            start += n;
        }
        ASSERT_EQ(l1, l2) << "variant " << index;
        ASSERT_EQ(r1, r2) << "variant " << index;
        // the filter and detector states carried to the next call agree too
        EXPECT_EQ(fastView.lowCut()[1][2].ic2, referenceView.lowCut()[1][2].ic2);
        EXPECT_EQ(fastView.highCrossover()[0].onePole[3].s, referenceView.highCrossover()[0].onePole[3].s);
        EXPECT_EQ(fastView.highCrossover()[1].svf[3].ic1, referenceView.highCrossover()[1].svf[3].ic1);
        EXPECT_EQ(fastView.stage(1).detector.level, referenceView.stage(1).detector.level);
    }
}
} // namespace
