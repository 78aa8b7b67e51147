#pragma once

// The engine's inspection view for tests: the figures fixed at preparation, the cross-fade's
// progress, copies of the control smoothers (stepping a copy leaves the engine alone), and one
// way to start the sample counter near its wrap. Only tests and benchmarks include this.

#include "engine/TonicEngine.h"

namespace tonic
{

struct TonicEngine::Probe
{
    const TonicEngine& engine;

    int dryRingLength() const { return engine.dryDelayMask + 1; }
    int dryDelaySamples() const { return engine.dryDelaySamples; }
    int maxBlockSize() const { return engine.maxBlockSize; }
    int fadeLength() const { return engine.fadeLength; }
    int fadeDelay() const { return engine.fadeDelay; }
    int fadePosition() const { return engine.fadePosition; }
    bool fading() const { return engine.fading; }
    int targetMode() const { return engine.targetMode; }
    int pendingMode() const { return engine.pendingMode; }
    int chainMode(int chain) const { return engine.chainMode[static_cast<size_t>(chain)]; }
    int activeMode() const { return engine.chainMode[static_cast<size_t>(engine.activeChain)]; }

    LinearSmoother amountSmoother() const { return engine.amountSmoother; }
    LinearSmoother outputGainSmoother() const { return engine.outputGainSmoother; }
    LinearSmoother bypassSmoother() const { return engine.bypassSmoother; }

    static void startSampleCounterAt(TonicEngine& e, int count) { e.sampleCounter = count; }
};

} // namespace tonic
