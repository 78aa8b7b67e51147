#pragma once

// Many files into one folder: the plan (which output each input gets, and which inputs are refused
// before any work) and the run over a number of worker threads, with an optional progress line.

#include "FileJob.h"

#include <functional>
#include <vector>

namespace render
{

struct BatchItem
{
    juce::File input, output;
    juce::String refusal; // set: the file is not rendered, for this reason
};

// Makes the output folder if it is missing. Refuses the whole run (false, with a reason) when the
// folder cannot be had; refuses single files whose output would replace any input of the batch (by
// device and inode, through links) or another file's output.
bool planBatch(const BatchOptions& options, std::vector<BatchItem>& items, juce::String& error);

// The output name for an input: its name without the extension, the suffix, ".wav" or ".flac".
juce::String outputName(const juce::File& input, const juce::String& suffix, bool flac);

// Renders every item with `jobs` threads, each with its own temporary slot (slots has at least
// `jobs` entries). done is called once per item, from the worker, one call at a time. With
// showProgress, a progress line on stderr is redrawn a few times a second and removed at the end.
std::vector<FileOutcome> runBatch(const Settings& settings, const std::vector<BatchItem>& items, int jobs,
                                  TemporarySlot* slots, bool showProgress,
                                  const std::function<void(size_t, const FileOutcome&)>& done);

} // namespace render
