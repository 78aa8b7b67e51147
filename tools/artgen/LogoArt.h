#pragma once

#include "ArtKit.h"

namespace artgen
{
// The maker's wordmark (1200 x 628 RGB): dark lettering on a light card, within rows 225..401.
juce::Image renderLogoSource(const Fonts& fonts);
} // namespace artgen
