#pragma once

// A small CLAP host for the tests: loads a .clap file, creates plug-in instances through its
// factory, and drives them as a host does (activation, blocks with parameter events, state
// streams), counting what the plug-in tells the host.

#include <clap/clap.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace claphost
{

// The loaded file: its entry initialised once, released when the library goes.
class Library
{
public:
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const clap_plugin_entry_t* entry() const { return entryPoint; }
    const clap_plugin_factory_t* factory() const;
    const std::string& error() const { return problem; }

private:
    void* handle = nullptr;
    const clap_plugin_entry_t* entryPoint = nullptr;
    std::string problem;
};

// What the plug-in has asked of the host.
struct HostCounters
{
    int latencyChanged = 0;
    int restartRequests = 0;
    int resizeRequests = 0;
    int paramRescans = 0;
};

// One parameter event for a block: at `time` within it (which may lie past the block's end).
struct Event
{
    uint32_t time;
    clap_id param;
    double value;
    void* cookie = nullptr;
};

// The test host and one plug-in instance created for it.
class Instance
{
public:
    Instance(const Library& library, const char* pluginId);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return plugin != nullptr; }
    const clap_plugin_t* get() const { return plugin; }
    template <typename Extension>
    const Extension* extension(const char* id) const
    {
        return static_cast<const Extension*>(plugin->get_extension(plugin, id));
    }

    bool activate(double rate, uint32_t maxFrames);
    void deactivate();

    // Parameter id by name ("Mode", "Amount", ...); 0xffffffff when there is none.
    clap_id paramId(const std::string& name) const;
    double paramValue(clap_id id) const;
    // Sends events through the parameter flush (as a host does while not processing).
    void flush(const std::vector<Event>& events);

    // Processes `input` (channels of equal length) in blocks of `block`; `eventsFor` gives the
    // events of the block starting at sample `start` with `frames` samples. Returns the output.
    using EventSource = std::function<std::vector<Event>(long start, uint32_t frames)>;
    std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& input, uint32_t block,
                                            const EventSource& eventsFor);
    // Sends a ready-made list of raw event headers with one block of silence.
    clap_process_status processRaw(const std::vector<const clap_event_header_t*>& events, uint32_t frames,
                                   std::vector<std::vector<float>>* output = nullptr);

    bool saveState(std::vector<uint8_t>& bytes) const;
    // Reads `bytes` through a stream that hands out at most `chunk` bytes per call; with
    // failAfter >= 0 the stream reports an error once that many bytes have been read.
    bool loadState(const std::vector<uint8_t>& bytes, size_t chunk = 4096, long failAfter = -1);

    HostCounters counters;

private:
    clap_host_t host{};
    const clap_plugin_t* plugin = nullptr;
    bool active = false;
};

bool readWav(const std::string& path, std::vector<std::vector<float>>& channels, int& rate);

} // namespace claphost
