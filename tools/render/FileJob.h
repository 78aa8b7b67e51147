#pragma once

// One input file rendered into one output file, with its loudness measured on the way and, when
// asked, Output chosen so that the loudness stays the same. Used for a single file and for each
// file of a batch; safe to run on several threads at once, one job per thread.

#include "Loudness.h"
#include "RenderSettings.h"
#include "Renderer.h"
#include "WavOutput.h"

#include <atomic>
#include <functional>

namespace render
{

struct FileOutcome
{
    bool ok = false;
    juce::String error;         // one line, printable, when !ok
    juce::StringArray warnings; // one line each, printable
    Result result;              // of the pass whose output was kept
    double sampleRate = 0.0;
    int channels = 0;
    LoudnessReport loudness;
};

// Where a job publishes its temporary file's path while it has one, so that an interrupt can
// remove it (a signal handler may read it, so it is a plain array).
struct TemporarySlot
{
    char path[4096] = {};
};

// Renders input into output, after checkOutputTarget has accepted output. progress receives the
// fraction done of the current pass.
FileOutcome renderFile(const Settings& settings, const juce::File& input, const juce::File& output,
                       TemporarySlot& slot, const std::function<void(double)>& progress = {});

// Output's range, which --match-loudness stays within.
constexpr float minOutputDb = -18.0f, maxOutputDb = 12.0f;
// --match-loudness aims this close, comfortably inside its promise of 0.1 LU.
constexpr double matchToleranceLu = 0.05;

} // namespace render
