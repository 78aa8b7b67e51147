// The CLAP entry point the host loads. The framework adapter (clap-juce-extensions) presents the
// processor; this layer sits in front of each plug-in instance it creates and adds what the
// adapter's generic mapping cannot know or does not guard:
// - the "bypass" parameter is flagged as the host's bypass, and discrete parameters (Mode) as
//   stepped (the adapter marks only booleans);
// - parameter calls with an unknown id or index, or a non-finite value, are answered "no" instead
//   of reaching the adapter's lookups, which assume valid ones;
// - host events: only parameter value events for our parameters pass, with finite values clamped
//   to the range and the cookie we know for the id (the adapter dereferences whatever cookie comes);
// - the latency is reported to the host again at every activation.

#include "plugin/Parameters.h"

#include <clap-juce-extensions/clap-juce-extensions.h>
#include <clap/clap.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

// The adapter's own entry, renamed when it is compiled (cmake/TonicClap.cmake).
extern "C" const clap_plugin_entry_t tonic_clap_adapter_entry;

namespace
{

struct ParameterLimits
{
    clap_id id;
    void* cookie;
    double minValue;
    double maxValue;
};

class TonicClapPlugin;

// What the host holds. Its plugin_data is the adapter's own, because the adapter's extensions,
// handed out unchanged, find their instance through it; ours is found from the address.
struct HostHandle
{
    clap_plugin_t plugin;
    TonicClapPlugin* owner;
};

class TonicClapPlugin
{
public:
    TonicClapPlugin(const clap_plugin_t* adapterPlugin, const clap_host_t* clapHost)
        : inner(adapterPlugin), host(clapHost)
    {
        handle.owner = this;
        auto& outer = handle.plugin;
        outer.desc = inner->desc;
        outer.plugin_data = inner->plugin_data;
        outer.init = [](const clap_plugin_t* p) { return self(p).init(); };
        outer.destroy = [](const clap_plugin_t* p) { delete &self(p); };
        outer.activate = [](const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
        { return self(p).activate(rate, minFrames, maxFrames); };
        outer.deactivate = [](const clap_plugin_t* p) { self(p).inner->deactivate(self(p).inner); };
        outer.start_processing = [](const clap_plugin_t* p)
        { return self(p).inner->start_processing(self(p).inner); };
        outer.stop_processing = [](const clap_plugin_t* p) { self(p).inner->stop_processing(self(p).inner); };
        outer.reset = [](const clap_plugin_t* p) { self(p).inner->reset(self(p).inner); };
        outer.process = [](const clap_plugin_t* p, const clap_process_t* process)
        { return self(p).process(process); };
        outer.get_extension = [](const clap_plugin_t* p, const char* id) { return self(p).getExtension(id); };
        outer.on_main_thread = [](const clap_plugin_t* p) { self(p).inner->on_main_thread(self(p).inner); };

        paramsExtension.count = [](const clap_plugin_t* p)
        { return static_cast<uint32_t>(self(p).limits.size()); };
        paramsExtension.get_info = [](const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
        { return self(p).paramInfo(index, info); };
        paramsExtension.get_value = [](const clap_plugin_t* p, clap_id id, double* value)
        { return self(p).paramValue(id, value); };
        paramsExtension.value_to_text =
            [](const clap_plugin_t* p, clap_id id, double value, char* text, uint32_t size)
        { return self(p).valueToText(id, value, text, size); };
        paramsExtension.text_to_value = [](const clap_plugin_t* p, clap_id id, const char* text,
                                           double* value) { return self(p).textToValue(id, text, value); };
        paramsExtension.flush = [](const clap_plugin_t* p, const clap_input_events_t* in,
                                   const clap_output_events_t* out) { self(p).flush(in, out); };

        checkedEvents.ctx = this;
        checkedEvents.size = [](const clap_input_events_t* list)
        { return static_cast<uint32_t>(static_cast<TonicClapPlugin*>(list->ctx)->accepted.size()); };
        checkedEvents.get = [](const clap_input_events_t* list, uint32_t index) -> const clap_event_header_t*
        {
            const auto& accepted = static_cast<TonicClapPlugin*>(list->ctx)->accepted;
            return index < accepted.size() ? accepted[index] : nullptr;
        };
    }

    ~TonicClapPlugin() { inner->destroy(inner); }

    HostHandle handle{};

private:
    // More events than this in one call is no real host's automation; the rest are dropped.
    static constexpr size_t maxEventsPerCall = 4096;

    static TonicClapPlugin& self(const clap_plugin_t* p)
    {
        return *reinterpret_cast<const HostHandle*>(p)->owner;
    }

    bool init()
    {
        if (!inner->init(inner))
            return false;
        hostLatency = static_cast<const clap_host_latency_t*>(host->get_extension(host, CLAP_EXT_LATENCY));
        adapterParams =
            static_cast<const clap_plugin_params_t*>(inner->get_extension(inner, CLAP_EXT_PARAMS));
        if (adapterParams == nullptr)
            return false;
        const uint32_t count = adapterParams->count(inner);
        limits.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            clap_param_info_t info{};
            if (adapterParams->get_info(inner, i, &info))
                limits.push_back({info.id, info.cookie, info.min_value, info.max_value});
        }
        // Sized once here: processing and flushing never allocate.
        copies.reserve(maxEventsPerCall);
        accepted.reserve(maxEventsPerCall);
        return true;
    }

    bool activate(double rate, uint32_t minFrames, uint32_t maxFrames)
    {
        if (!std::isfinite(rate) || rate <= 0.0 || maxFrames == 0)
            return false;
        if (!inner->activate(inner, rate, minFrames, maxFrames))
            return false;
        mainChannels = 0;
        const auto* ports =
            static_cast<const clap_plugin_audio_ports_t*>(inner->get_extension(inner, CLAP_EXT_AUDIO_PORTS));
        clap_audio_port_info_t info{};
        if (ports != nullptr && ports->count(inner, true) > 0 && ports->get(inner, 0, true, &info))
            mainChannels = info.channel_count;
        // The latency follows the rate; the host may read it again only when told.
        if (hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed(host);
        return true;
    }

    clap_process_status process(const clap_process_t* process)
    {
        if (process == nullptr || !hasMainPorts(*process) || process->out_events == nullptr ||
            process->out_events->try_push == nullptr)
            return CLAP_PROCESS_ERROR;
        clap_process_t checked = *process;
        check(process->in_events, process->frames_count);
        checked.in_events = &checkedEvents;
        return inner->process(inner, &checked);
    }

    // The adapter indexes the channels its bus layout declares; fewer would be read past.
    bool hasMainPorts(const clap_process_t& process) const
    {
        const auto complete = [this](const clap_audio_buffer_t* ports, uint32_t count)
        {
            if (ports == nullptr || count < 1 || ports[0].data32 == nullptr ||
                ports[0].channel_count != mainChannels)
                return false;
            for (uint32_t c = 0; c < mainChannels; ++c)
                if (ports[0].data32[c] == nullptr)
                    return false;
            return true;
        };
        return mainChannels > 0 && complete(process.audio_inputs, process.audio_inputs_count) &&
               complete(process.audio_outputs, process.audio_outputs_count);
    }

    void flush(const clap_input_events_t* in, const clap_output_events_t* out)
    {
        check(in, 0);
        static const clap_output_events_t discard{
            nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return false; }};
        const bool usable = out != nullptr && out->try_push != nullptr;
        adapterParams->flush(inner, &checkedEvents, usable ? out : &discard);
    }

    const ParameterLimits* find(clap_id id) const
    {
        for (const auto& l : limits)
            if (l.id == id)
                return &l;
        return nullptr;
    }

    // Keeps the parameter value events that name one of our parameters with a finite value. An
    // offset past the block becomes the block's end (the adapter reads offsets as signed ints, so
    // a huge one would land at the block start instead): the change applies from the next block.
    void check(const clap_input_events_t* in, uint32_t frames)
    {
        copies.clear();
        accepted.clear();
        if (in == nullptr || in->size == nullptr || in->get == nullptr)
            return;
        const uint32_t count = in->size(in);
        for (uint32_t i = 0; i < count && copies.size() < maxEventsPerCall; ++i)
        {
            const auto* header = in->get(in, i);
            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
                header->type != CLAP_EVENT_PARAM_VALUE || header->size < sizeof(clap_event_param_value_t))
                continue;
            clap_event_param_value_t event;
            std::memcpy(&event, header, sizeof(event));
            const auto* l = find(event.param_id);
            if (l == nullptr || !std::isfinite(event.value))
                continue;
            event.header.size = sizeof(event);
            event.header.time = std::min(event.header.time, frames);
            event.cookie = l->cookie;
            event.value = std::clamp(event.value, l->minValue, l->maxValue);
            copies.push_back(event);
            accepted.push_back(&copies.back().header);
        }
    }

    const void* getExtension(const char* id)
    {
        if (id == nullptr)
            return nullptr;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
            return adapterParams != nullptr ? &paramsExtension : nullptr;
        return inner->get_extension(inner, id);
    }

    bool paramInfo(uint32_t index, clap_param_info_t* info) const
    {
        if (info == nullptr || index >= limits.size() || !adapterParams->get_info(inner, index, info))
            return false;
        const auto* variant = static_cast<const JUCEParameterVariant*>(info->cookie);
        if (variant != nullptr && variant->processorParam != nullptr)
        {
            if (variant->processorParam->isDiscrete())
                info->flags |= CLAP_PARAM_IS_STEPPED;
            const auto* withId =
                dynamic_cast<const juce::AudioProcessorParameterWithID*>(variant->processorParam);
            if (withId != nullptr && withId->paramID == params::bypassId)
                info->flags |= CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED;
        }
        return true;
    }

    bool paramValue(clap_id id, double* value) const
    {
        return value != nullptr && find(id) != nullptr && adapterParams->get_value(inner, id, value);
    }

    bool valueToText(clap_id id, double value, char* text, uint32_t size) const
    {
        const auto* l = find(id);
        if (l == nullptr || text == nullptr || size == 0 || !std::isfinite(value))
            return false;
        return adapterParams->value_to_text(inner, id, std::clamp(value, l->minValue, l->maxValue), text,
                                            size);
    }

    bool textToValue(clap_id id, const char* text, double* value) const
    {
        if (find(id) == nullptr || text == nullptr || value == nullptr)
            return false;
        return adapterParams->text_to_value(inner, id, text, value) && std::isfinite(*value);
    }

    const clap_plugin_t* inner;
    const clap_host_t* host;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_plugin_params_t* adapterParams = nullptr;
    clap_plugin_params_t paramsExtension{};
    uint32_t mainChannels = 0;
    std::vector<ParameterLimits> limits;
    std::vector<clap_event_param_value_t> copies;
    std::vector<const clap_event_header_t*> accepted;
    clap_input_events_t checkedEvents{};
};

const clap_plugin_factory_t* adapterFactory()
{
    return static_cast<const clap_plugin_factory_t*>(
        tonic_clap_adapter_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

const clap_plugin_t* createPlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId)
{
    const auto* factory = adapterFactory();
    if (factory == nullptr || host == nullptr || pluginId == nullptr)
        return nullptr;
    const auto* plugin = factory->create_plugin(factory, host, pluginId);
    if (plugin == nullptr)
        return nullptr;
    auto* wrapped = new (std::nothrow) TonicClapPlugin(plugin, host);
    if (wrapped == nullptr)
    {
        plugin->destroy(plugin);
        return nullptr;
    }
    return &wrapped->handle.plugin;
}

const clap_plugin_factory_t factory{
    [](const clap_plugin_factory_t*) { return adapterFactory()->get_plugin_count(adapterFactory()); },
    [](const clap_plugin_factory_t*, uint32_t index)
    { return adapterFactory()->get_plugin_descriptor(adapterFactory(), index); },
    createPlugin,
};

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry{
    CLAP_VERSION_INIT,
    [](const char* path) { return tonic_clap_adapter_entry.init(path); },
    [] { tonic_clap_adapter_entry.deinit(); },
    [](const char* id) -> const void*
    {
        if (id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0)
            return adapterFactory() != nullptr ? &factory : nullptr;
        return nullptr;
    },
};
