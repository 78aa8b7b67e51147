#pragma once

// A control value that ramps linearly to each new target over a fixed number of samples. A new
// target within float tolerance of the current one changes nothing. The step arithmetic is that
// of the framework's linear smoothed value, so that the ramps stay the same sample for sample.

#include <algorithm>
#include <cmath>
#include <limits>

namespace tonic
{

class LinearSmoother
{
public:
    explicit LinearSmoother(float initial) : current(initial), target(initial) {}

    // The ramp length; the value jumps to its target.
    void reset(double sampleRate, double rampSeconds)
    {
        stepsToTarget = static_cast<int>(std::floor(rampSeconds * sampleRate));
        setCurrentAndTargetValue(target);
    }

    void setCurrentAndTargetValue(float value)
    {
        target = current = value;
        countdown = 0;
    }

    // Before reset gives a ramp length, the value jumps.
    void setTargetValue(float value)
    {
        if (nearlyEqual(value, target))
            return;
        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue(value);
            return;
        }
        target = value;
        countdown = stepsToTarget;
        step = (target - current) / static_cast<float>(countdown);
    }

    float getNextValue()
    {
        if (!isSmoothing())
            return target;
        --countdown;
        if (isSmoothing())
            current += step;
        else
            current = target;
        return current;
    }

    bool isSmoothing() const { return countdown > 0; }
    float getCurrentValue() const { return current; }
    float getTargetValue() const { return target; }

    static bool nearlyEqual(float a, float b)
    {
        const float diff = std::fabs(a - b);
        return diff <= std::numeric_limits<float>::min() ||
               diff <= std::numeric_limits<float>::epsilon() * std::max(std::fabs(a), std::fabs(b));
    }

private:
    float current, target;
    float step = 0.0f;
    int countdown = 0;
    int stepsToTarget = 0;
};

} // namespace tonic
