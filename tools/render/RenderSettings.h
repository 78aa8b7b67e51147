#pragma once

// What tonic-render is asked to do: the command line and the automation events, parsed and
// checked before any audio is touched, so that a bad value never leaves a partial output file.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace render
{

enum class EventKind
{
    mode,
    amount,
    output,
    bypass,
    reset
};

// One automation event: applied at the start of the first block whose first sample is >= sample.
struct Event
{
    juce::int64 sample = 0;
    EventKind kind = EventKind::mode;
    float value = 0.0f; // plain value: mode index, percent, dB, 0/1; unused for reset
};

enum class ReportFormat
{
    none,
    text,
    json
};

// Everything about which files are rendered, in what file format, and what is said about them,
// apart from how the plug-in renders.
struct BatchOptions
{
    juce::Array<juce::File> inputs; // with an output folder: every input, in command-line order
    juce::File outDir;              // set: a batch into this folder, keeping the inputs' names
    juce::String suffix;            // added to each output's name before ".wav"
    int jobs = 0;                   // files rendered at once; 0: one per core
    ReportFormat report = ReportFormat::none;
    bool matchLoudness = false; // choose Output so that the loudness stays the same
    bool flac = false;          // write FLAC instead of WAV
};

constexpr int maxJobs = 64;

struct Settings
{
    juce::File input, output; // a single file; unset in a batch
    BatchOptions batch;
    std::optional<float> mode, amount, outputDb, bypass; // unset: the parameter keeps its default
    int blockSize = 512;
    int bits = 32;
    bool raw = false;
    bool tail = true; // render the plug-in's tail after the input's end
    bool quiet = false;
    // Cut host blocks at every event, so that each change takes effect at its own sample (as a
    // host with sample-accurate automation does) instead of at the next block start.
    bool splitAtEvents = false;
    bool highQuality = false; // --quality high: the oversampled path
    juce::File eventsFile;
    std::vector<Event> events;
};

// A parse result: the value or a one-line message saying what is wrong.
template <typename T>
struct Parsed
{
    std::optional<T> value;
    juce::String error;
};

// Parameter values as typed by a user; nothing outside the parameter's range is accepted.
std::optional<float> parseMode(const juce::String& text);       // A-D (any case) or 0-3
std::optional<float> parseAmount(const juce::String& text);     // 0..100 percent
std::optional<float> parseOutputDb(const juce::String& text);   // -18..+12 dB
std::optional<float> parseBypass(const juce::String& text);     // on/off, 1/0, true/false
std::optional<bool> parseHighQuality(const juce::String& text); // standard/high (any case)

// One of the batch and report options at args[i] (an option may take the next argument, moving i).
// Returns nothing when args[i] is not one of them, else an error message or an empty string.
std::optional<juce::String> parseBatchOption(const juce::StringArray& args, int& i, BatchOptions& batch);

// The command line without the program name.
Parsed<Settings> parseArguments(const juce::StringArray& args);

// An events document: one "SAMPLE PARAM VALUE" per line, '#' to the end of a line is a comment,
// events in time order. An error names the line.
Parsed<std::vector<Event>> parseEvents(const juce::String& text);

// Reads and parses an events file of at most maxEventsFileBytes; a message names the file.
constexpr juce::int64 maxEventsFileBytes = 16 * 1024 * 1024;
Parsed<std::vector<Event>> readEventsFile(const juce::File& file);

// Text from outside made safe to print on a terminal: control characters become '?', and long
// text is cut.
juce::String printable(const juce::String& text, int maxLength = 80);

juce::String usage();

} // namespace render
