#include "plugin/HostEnabledBypass.h"

std::optional<bool> HostEnabledBypass::takeChange() noexcept
{
    const bool requested = getValue() >= 0.5f;
    // Since applied starts false and the value starts at 0.0, nothing is reported until the value
    // reaches 0.5, and after that each crossing is reported once.
    if (requested == applied)
        return std::nullopt;
    applied = requested;
    return requested;
}

juce::String HostEnabledBypass::getName(int maximumStringLength) const
{
    return juce::String("Host bypass").substring(0, maximumStringLength);
}

float HostEnabledBypass::getValueForText(const juce::String& text) const
{
    const auto t = text.trim().toLowerCase();
    return (t == "on" || t == "1" || t == "true") ? 1.0f : 0.0f;
}
