/*
 * Sets one channel's band split to an order and cutoff coefficient g, and zeroes the state of all
 * its sections.
 */
#include "FilterSections.h"

namespace tonic
{

void Crossover::setFrequency(int32_t newOrder, float g)
{
    order = newOrder;
    for (auto& section : svf)
        section.setCoefficients(linkwitzRileyK, g);
    // The trapezoidal one-pole gain from the same g; for example g = 1 gives 0.5.
    const float onePoleG = g / (g + 1.0f);
    for (auto& section : onePole)
        section.g = onePoleG;
}

void Crossover::clear()
{
    for (auto& section : svf)
        section.clear();
    for (auto& section : onePole)
        section.s = 0.0f;
}

} // namespace tonic
