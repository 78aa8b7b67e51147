/*
 * Hosts a CLAP plug-in from a shared library so that tests can drive it directly. Library loads
 * the file, initialises its clap_entry and hands out the plug-in factory. Instance builds a
 * clap_host_t whose host_data points back at itself, so the host callbacks below can count
 * restart, rescan, latency and resize notices into that instance's counters. Once the instance is
 * activated, process and processRaw run audio with parameter events; saveState and loadState pass
 * state through in-memory streams; readWav loads a sound file into per-channel vectors.
 */
#include "ClapHost.h"

#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace claphost
{

namespace
{

// Works because the Instance constructor stores itself in host_data before the plug-in is created,
// so every callback the plug-in makes finds its own instance.
HostCounters& countersOf(const clap_host_t* host)
{
    return static_cast<Instance*>(host->host_data)->counters;
}

const clap_host_latency_t hostLatency{[](const clap_host_t* h) { ++countersOf(h).latencyChanged; }};

// Only rescans are counted; clear and flush requests are accepted and ignored.
const clap_host_params_t hostParams{
    [](const clap_host_t* h, clap_param_rescan_flags) { ++countersOf(h).paramRescans; },
    [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
    [](const clap_host_t*) {},
};

// Resize requests are counted and always granted; requests to show or hide the window are refused.
const clap_host_gui_t hostGui{
    [](const clap_host_t*) {},
    [](const clap_host_t* h, uint32_t, uint32_t)
    {
        ++countersOf(h).resizeRequests;
        return true;
    },
    [](const clap_host_t*) { return false; },
    [](const clap_host_t*) { return false; },
    [](const clap_host_t*, bool) {},
};

const clap_host_state_t hostState{[](const clap_host_t*) {}};

// Hands out the static tables above by id; any other extension id gets null, so the plug-in sees
// it as unsupported.
const void* hostExtension(const clap_host_t*, const char* id)
{
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0)
        return &hostLatency;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &hostParams;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &hostGui;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &hostState;
    return nullptr;
}

// Input events over a list of headers.
struct EventList
{
    // Borrowed pointers: whatever they point to must stay alive until the plug-in has finished
    // reading the list.
    std::vector<const clap_event_header_t*> headers;
    // The context is this object's own address, so a copied or moved EventList would still read
    // the original's headers; get uses at(), so an index past the end throws.
    clap_input_events_t in{
        this,
        [](const clap_input_events_t* l)
        { return static_cast<uint32_t>(static_cast<const EventList*>(l->ctx)->headers.size()); },
        [](const clap_input_events_t* l, uint32_t i)
        { return static_cast<const EventList*>(l->ctx)->headers.at(i); }};
};

// Every event the plug-in pushes is accepted and dropped.
const clap_output_events_t discardOutput{nullptr, [](const clap_output_events_t*, const clap_event_header_t*)
                                         { return true; }};

// One stereo-or-mono process call's description: main in and out ports, the events, no output events.
clap_process_t processCall(clap_audio_buffer_t& in, clap_audio_buffer_t& out, const EventList& events,
                           uint32_t frames, int64_t steadyTime)
{
    // Zero-initialised, so there is no transport, and the buffers' latency and constant masks stay
    // 0.
    clap_process_t p{};
    p.steady_time = steadyTime;
    p.frames_count = frames;
    p.audio_inputs = &in;
    p.audio_outputs = &out;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = &events.in;
    p.out_events = &discardOutput;
    return p;
}

clap_event_param_value_t paramEvent(const Event& e)
{
    clap_event_param_value_t v{};
    v.header.size = sizeof(v);
    v.header.time = e.time;
    v.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    v.header.type = CLAP_EVENT_PARAM_VALUE;
    v.param_id = e.param;
    v.cookie = e.cookie;
    // The -1 fields are CLAP's wildcards, so the value applies to the parameter as a whole, not to
    // one note, port, channel or key.
    v.note_id = -1;
    v.port_index = -1;
    v.channel = -1;
    v.key = -1;
    v.value = e.value;
    return v;
}

} // namespace

Library::Library(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so a library with an unresolved symbol fails here,
    // and dlerror's text becomes the problem.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        problem = dlerror();
        return;
    }
    entryPoint = static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry"));
    // A failed init clears entryPoint, so the destructor skips deinit and factory() returns null.
    if (entryPoint == nullptr || !entryPoint->init(path.c_str()))
    {
        problem = "no clap_entry, or it did not initialise";
        entryPoint = nullptr;
    }
}

Library::~Library()
{
    if (entryPoint != nullptr)
        entryPoint->deinit();
    // The library stays mapped: the framework's static objects are torn down at exit.
}

const clap_plugin_factory_t* Library::factory() const
{
    if (entryPoint == nullptr)
        return nullptr;
    return static_cast<const clap_plugin_factory_t*>(entryPoint->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

Instance::Instance(const Library& library, const char* pluginId)
{
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "tonic clap host test";
    host.vendor = "Nodewell";
    host.url = "";
    host.version = "1";
    host.get_extension = hostExtension;
    host.request_restart = [](const clap_host_t* h) { ++countersOf(h).restartRequests; };
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t*) {};
    const auto* factory = library.factory();
    if (factory == nullptr)
        return;
    // If creation or init fails, plugin stays null.
    plugin = factory->create_plugin(factory, &host, pluginId);
    if (plugin != nullptr && !plugin->init(plugin))
    {
        plugin->destroy(plugin);
        plugin = nullptr;
    }
}

Instance::~Instance()
{
    if (plugin == nullptr)
        return;
    // The plug-in is deactivated before it is destroyed, as CLAP requires.
    deactivate();
    plugin->destroy(plugin);
}

bool Instance::activate(double rate, uint32_t maxFrames)
{
    // Deactivating first lets a second activate restart the plug-in at a new rate or block size;
    // the minimum frame count passed is 1.
    deactivate();
    active = plugin->activate(plugin, rate, 1, maxFrames);
    return active;
}

void Instance::deactivate()
{
    if (active)
        plugin->deactivate(plugin);
    active = false;
}

// Linear search by display name; the first match wins, and CLAP_INVALID_ID comes back when no name
// matches or the plug-in has no params extension.
clap_id Instance::paramId(const std::string& name) const
{
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    for (uint32_t i = 0; params != nullptr && i < params->count(plugin); ++i)
    {
        clap_param_info_t info{};
        if (params->get_info(plugin, i, &info) && name == info.name)
            return info.id;
    }
    return CLAP_INVALID_ID;
}

double Instance::paramValue(clap_id id) const
{
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    // A missing extension and a failed get_value both yield -12345.0.
    double v = -12345.0;
    if (params == nullptr || !params->get_value(plugin, id, &v))
        return -12345.0;
    return v;
}

void Instance::flush(const std::vector<Event>& events)
{
    // Every value is stored before any header pointer is taken, because a later push_back could
    // reallocate the vector and leave earlier pointers dangling.
    std::vector<clap_event_param_value_t> values;
    for (const auto& e : events)
        values.push_back(paramEvent(e));
    EventList list;
    for (const auto& v : values)
        list.headers.push_back(&v.header);
    extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->flush(plugin, &list.in, &discardOutput);
}

// Runs the whole input through the plug-in in blocks of at most `block` frames between a single
// start and stop. Example: 1000 frames with block 256 gives calls of 256, 256, 256 and 232 frames
// starting at 0, 256, 512 and 768, each with the events eventsFor returns for that start and
// count. The output has the input's channel count and length.
std::vector<std::vector<float>> Instance::process(const std::vector<std::vector<float>>& input,
                                                  uint32_t block, const EventSource& eventsFor)
{
    const size_t channels = input.size();
    // The length comes from the first channel, so every channel must hold at least that many
    // samples.
    const long length = channels > 0 ? static_cast<long>(input[0].size()) : 0;
    std::vector<std::vector<float>> output(channels, std::vector<float>(static_cast<size_t>(length)));
    std::vector<std::vector<float>> inBlock(channels, std::vector<float>(block));
    std::vector<std::vector<float>> outBlock(channels, std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    for (size_t c = 0; c < channels; ++c)
    {
        inPointers.push_back(inBlock[c].data());
        outPointers.push_back(outBlock[c].data());
    }
    clap_audio_buffer_t inBuffer{inPointers.data(), nullptr, static_cast<uint32_t>(channels), 0, 0};
    clap_audio_buffer_t outBuffer{outPointers.data(), nullptr, static_cast<uint32_t>(channels), 0, 0};

    plugin->start_processing(plugin);
    for (long start = 0; start < length; start += block)
    {
        // Only the last block can be shorter than `block`.
        const auto n = static_cast<uint32_t>(std::min<long>(block, length - start));
        for (size_t c = 0; c < channels; ++c)
            std::copy_n(input[c].begin() + start, n, inBlock[c].begin());
        std::vector<clap_event_param_value_t> values;
        for (const auto& e : eventsFor(start, n))
            values.push_back(paramEvent(e));
        EventList list;
        for (const auto& v : values)
            list.headers.push_back(&v.header);

        // Steady time is the block's first sample position within the input.
        const auto p = processCall(inBuffer, outBuffer, list, n, start);
        plugin->process(plugin, &p);
        for (size_t c = 0; c < channels; ++c)
            std::copy_n(outBlock[c].begin(), n, output[c].begin() + start);
    }
    plugin->stop_processing(plugin);
    return output;
}

// Sends the given headers to the plug-in unchanged, with two channels of constant 0.25 input,
// inside its own start and stop; the status is returned and the output is copied out only when a
// vector is given.
clap_process_status Instance::processRaw(const std::vector<const clap_event_header_t*>& events,
                                         uint32_t frames, std::vector<std::vector<float>>* output)
{
    std::vector<std::vector<float>> in(2, std::vector<float>(frames, 0.25f));
    std::vector<std::vector<float>> out(2, std::vector<float>(frames, 0.0f));
    float* inPointers[2] = {in[0].data(), in[1].data()};
    float* outPointers[2] = {out[0].data(), out[1].data()};
    clap_audio_buffer_t inBuffer{inPointers, nullptr, 2, 0, 0};
    clap_audio_buffer_t outBuffer{outPointers, nullptr, 2, 0, 0};
    EventList list;
    list.headers = events;
    const auto p = processCall(inBuffer, outBuffer, list, frames, 0);
    plugin->start_processing(plugin);
    const auto status = plugin->process(plugin, &p);
    plugin->stop_processing(plugin);
    if (output != nullptr)
        *output = out;
    return status;
}

bool Instance::saveState(std::vector<uint8_t>& bytes) const
{
    // Cleared first, so the bytes hold only this save, even when it fails.
    bytes.clear();
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    clap_ostream_t stream{&bytes,
                          [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                          {
                              auto* b = static_cast<std::vector<uint8_t>*>(s->ctx);
                              const auto* p = static_cast<const uint8_t*>(data);
                              b->insert(b->end(), p, p + size);
                              // Each write is appended in full and reported as fully written.
                              return static_cast<int64_t>(size);
                          }};
    return state != nullptr && state->save(plugin, &stream);
}

// Feeds the bytes back in reads of at most `chunk` bytes; once `failAfter` bytes have been read,
// every later read returns -1, and a negative failAfter never fails. Example: 100 bytes, chunk 30,
// failAfter 50: reads return 30, 30, then -1. At the end of the data a read returns 0.
bool Instance::loadState(const std::vector<uint8_t>& bytes, size_t chunk, long failAfter)
{
    struct Reader
    {
        const std::vector<uint8_t>& bytes;
        size_t chunk;
        long failAfter;
        size_t position = 0;
    } reader{bytes, chunk, failAfter};
    clap_istream_t stream{&reader,
                          [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                          {
                              auto& r = *static_cast<Reader*>(s->ctx);
                              if (r.failAfter >= 0 && r.position >= static_cast<size_t>(r.failAfter))
                                  return -1;
                              const size_t n = std::min<size_t>({size, r.chunk, r.bytes.size() - r.position});
                              std::memcpy(buffer, r.bytes.data() + r.position, n);
                              r.position += n;
                              return static_cast<int64_t>(n);
                          }};
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    return state != nullptr && state->load(plugin, &stream);
}

// Reads any file libsndfile opens and de-interleaves it: stereo [L0, R0, L1, R1] becomes
// channels[0] = {L0, L1} and channels[1] = {R0, R1}. Returns false when the file cannot be opened
// or fewer frames were read than the header states; rate and channels are left unchanged in that
// case.
bool readWav(const std::string& path, std::vector<std::vector<float>>& channels, int& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    const auto got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (got != info.frames)
        return false;
    rate = info.samplerate;
    channels.assign(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(info.frames)));
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            channels[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                interleaved[static_cast<size_t>(i * info.channels + c)];
    return true;
}

} // namespace claphost
