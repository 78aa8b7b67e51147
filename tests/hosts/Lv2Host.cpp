// A small offline LV2 host on lilv: loads a plug-in by URI from LV2_PATH, provides the features
// the plug-in needs (urid:map, options with the block sizes and sample rate, bounded block
// length), sets parameters with patch:Set messages and runs a stereo WAV through it.
//
//   tonic_lv2_host URI --describe    lists the plug-in's patch:writable parameters
//   tonic_lv2_host URI IN OUT [--block N] [--set SAMPLE PARAM VALUE]... [--disable]
//                  [--enabled SAMPLE VALUE]... [--expect-latency N] [--save-state FILE]
//                  [--restore-state FILE] [--restore-at SAMPLE FILE] [--messages FILE]
//
// --set sends "PARAM = VALUE" (plain value) in the first block that starts at or after SAMPLE.
// The plug-in's lv2:enabled port (the host's bypass) is connected at 1.0, as Ardour and jalv do;
// --disable holds it at 0 from the start, --enabled sets it from the first block at or after SAMPLE.
// --restore-state loads a state saved by --save-state before activation, --restore-at between two
// blocks (as a host loading a preset); --save-state saves after the run. --messages writes every
// event the plug-in sends the host, one line each: "SAMPLE PARAM VALUE" for a patch:Set of a
// parameter, "SAMPLE other TYPE" for anything else, SAMPLE being the start of the block that sent
// it. Output is 32-bit float.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Hands out URIDs in the order URIs are first asked for, starting at 1, so 0 is never given out;
// ids never leave the map, so each URI keeps one id for the whole run.
struct UridMap
{
    // URI text to id; looking up a URI by its id (unmap) has to scan this map.
    std::map<std::string, LV2_URID> ids;
    LV2_URID map(const char* uri)
    {
        auto it = ids.find(uri);
        if (it != ids.end())
            return it->second;
        // The next id is one past the number of URIs already mapped: the first URI gets 1 and the
        // third distinct one gets 3, so ids stay dense and unique.
        const auto id = static_cast<LV2_URID>(ids.size() + 1);
        ids.emplace(uri, id);
        return id;
    }
    // Plain function for the LV2_URID_Map feature; the handle is the UridMap given with it in
    // mapFeatureData.
    static LV2_URID callback(LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<UridMap*>(handle)->map(uri);
    }
    // Linear search, enough for the few dozen URIs a run maps; used only to print message lines.
    std::string unmap(LV2_URID id) const
    {
        for (const auto& entry : ids)
            if (entry.second == id)
                return entry.first;
        // Ids this map never handed out are printed as "urid:N" rather than failing.
        return "urid:" + std::to_string(id);
    }
};

// The plug-in's saved state as the host keeps it: one value per key, as text (the plug-in stores
// its settings as a string property).
struct StateStore
{
    // Must be set before either callback runs: both map the atom:String URI through it.
    UridMap* urids = nullptr;
    // At most one value per key; a second store under the same key replaces the first.
    std::map<LV2_URID, std::string> values;

    // Accepts only atom:String values and reports LV2_STATE_ERR_BAD_TYPE for any other type; the
    // flags are ignored.
    static LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                  uint32_t type, uint32_t)
    {
        auto* self = static_cast<StateStore*>(handle);
        if (type != self->urids->map(LV2_ATOM__String))
            return LV2_STATE_ERR_BAD_TYPE;
        // Copies exactly size bytes, so whatever the plug-in counts in size is kept as is.
        self->values[key] = std::string(static_cast<const char*>(value), size);
        return LV2_STATE_SUCCESS;
    }

    // Returns a pointer into the stored string, which stays valid only while this StateStore and
    // its entry live; an unknown key returns nullptr and leaves size, type and flags untouched.
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags)
    {
        auto* self = static_cast<StateStore*>(handle);
        auto it = self->values.find(key);
        if (it == self->values.end())
            return nullptr;
        *size = it->second.size();
        *type = self->urids->map(LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.data();
    }
};

// One --set request: sample is the earliest block start at which it may be sent, not an exact
// frame.
struct SetEvent
{
    long long sample;
    std::string param;
    float value;
};

// One --enabled request for the lv2:enabled control port; like SetEvent, applied at a block start.
struct PortEvent
{
    long long sample;
    float value;
};

// Always returns 1, so that callers can write "return fail(...)" as the exit status.
int fail(const std::string& message)
{
    std::fprintf(stderr, "tonic_lv2_host: %s\n", message.c_str());
    return 1;
}

// One line per writable parameter: "parameter ID label=L min=X max=Y default=Z points=P".
int describe(const std::string& uri)
{
    // The unique_ptr frees the world on every return, including the early one when the plug-in is
    // missing.
    std::unique_ptr<LilvWorld, void (*)(LilvWorld*)> world(lilv_world_new(), lilv_world_free);
    lilv_world_load_all(world.get());
    LilvNode* uriNode = lilv_new_uri(world.get(), uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uriNode);
    if (plugin == nullptr)
        return fail("no plug-in " + uri + " on LV2_PATH");
    // Loads the data files of this plug-in into the world, so that the parameter queries below can
    // find its patch:writable properties and their ranges.
    lilv_world_load_resource(world.get(), uriNode);
    LilvNode* writable = lilv_new_uri(world.get(), LV2_PATCH__writable);
    LilvNode* label = lilv_new_uri(world.get(), "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* minimum = lilv_new_uri(world.get(), LV2_CORE__minimum);
    LilvNode* maximum = lilv_new_uri(world.get(), LV2_CORE__maximum);
    LilvNode* defaultValue = lilv_new_uri(world.get(), LV2_CORE__default);
    LilvNode* scalePoint = lilv_new_uri(world.get(), LV2_CORE__scalePoint);
    LilvNode* rdfValue = lilv_new_uri(world.get(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
    // Every object of "plug-in patch:writable ?", that is one node per parameter the host may set.
    LilvNodes* params = lilv_world_find_nodes(world.get(), uriNode, writable, nullptr);
    LILV_FOREACH(nodes, i, params)
    {
        const LilvNode* param = lilv_nodes_get(params, i);
        // Drops the plug-in URI and one separator character, so with plug-in "urn:p" the parameter
        // "urn:p:gain" prints as "gain"; this expects each parameter URI to start with the plug-in
        // URI plus one character.
        const std::string id = std::string(lilv_node_as_uri(param)).substr(uri.size() + 1);
        // First value of the given property, or "?" when the parameter has none.
        auto text = [&](LilvNode* predicate)
        {
            LilvNode* v = lilv_world_get(world.get(), param, predicate, nullptr);
            std::string s = v == nullptr ? "?" : lilv_node_as_string(v);
            lilv_node_free(v);
            return s;
        };
        // Scale points in value order, "LABEL:VALUE" joined by commas.
        std::vector<std::pair<float, std::string>> points;
        // Each scale point is a node carrying an rdfs:label and an rdf:value.
        LilvNodes* pointNodes = lilv_world_find_nodes(world.get(), param, scalePoint, nullptr);
        LILV_FOREACH(nodes, j, pointNodes)
        {
            const LilvNode* point = lilv_nodes_get(pointNodes, j);
            LilvNode* pointLabel = lilv_world_get(world.get(), point, label, nullptr);
            LilvNode* pointValue = lilv_world_get(world.get(), point, rdfValue, nullptr);
            // Points that lack a label or a value are left out.
            if (pointLabel != nullptr && pointValue != nullptr)
                points.emplace_back(lilv_node_as_float(pointValue),
                                    std::string(lilv_node_as_string(pointLabel)) + ":" +
                                        lilv_node_as_string(pointValue));
            lilv_node_free(pointLabel);
            lilv_node_free(pointValue);
        }
        lilv_nodes_free(pointNodes);
        // Sorting the pairs orders by numeric value first and by the "LABEL:VALUE" text only on
        // equal values.
        std::sort(points.begin(), points.end());
        std::string pointText;
        for (const auto& p : points)
            pointText += (pointText.empty() ? "" : ",") + p.second;
        std::printf("parameter %s label=%s min=%s max=%s default=%s points=%s\n", id.c_str(),
                    text(label).c_str(), text(minimum).c_str(), text(maximum).c_str(),
                    text(defaultValue).c_str(), pointText.c_str());
    }
    lilv_nodes_free(params);
    // The nodes made with lilv_new_uri are owned here and must be freed; lilv_world_find_nodes
    // results were freed above.
    for (auto* node : {uriNode, writable, label, minimum, maximum, defaultValue, scalePoint, rdfValue})
        lilv_node_free(node);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The describe mode needs exactly three arguments; "URI --describe extra" falls through to the
    // audio run.
    if (argc == 3 && std::string(argv[2]) == "--describe")
        return describe(argv[1]);
    if (argc < 4)
        return fail("usage: tonic_lv2_host URI IN OUT [--block N] [--set SAMPLE PARAM VALUE]... [--disable] "
                    "[--enabled SAMPLE VALUE]... [--expect-latency N] [--save-state FILE] "
                    "[--restore-state FILE] [--restore-at SAMPLE FILE] [--messages FILE]");
    // argv[2] and argv[3] are taken as paths even when they look like options.
    const std::string uri = argv[1], inPath = argv[2], outPath = argv[3];
    // Frames per run call; also the length of every audio port buffer and the maxBlockLength
    // option.
    int block = 512;
    // -1 turns the latency check off.
    int expectLatency = -1;
    bool disable = false;
    std::string saveStatePath, restoreStatePath, restoreAtPath, messagesPath;
    // -1 means no mid-run restore; a second --restore-at replaces the first.
    long long restoreAt = -1;
    std::vector<SetEvent> events;
    std::vector<PortEvent> enabledEvents;
    // Each option checks that its values are present; an option missing a value falls through to
    // "bad argument".
    for (int i = 4; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--block" && i + 1 < argc)
            block = std::atoi(argv[++i]);
        else if (a == "--set" && i + 3 < argc)
        {
            // atoll and atof give 0 for text that is not a number, so such a request runs at
            // sample 0 with value 0.
            events.push_back(
                {std::atoll(argv[i + 1]), argv[i + 2], static_cast<float>(std::atof(argv[i + 3]))});
            i += 3;
        }
        else if (a == "--save-state" && i + 1 < argc)
            saveStatePath = argv[++i];
        else if (a == "--restore-state" && i + 1 < argc)
            restoreStatePath = argv[++i];
        else if (a == "--restore-at" && i + 2 < argc)
        {
            restoreAt = std::atoll(argv[i + 1]);
            restoreAtPath = argv[i + 2];
            i += 2;
        }
        else if (a == "--messages" && i + 1 < argc)
            messagesPath = argv[++i];
        else if (a == "--disable")
            disable = true;
        else if (a == "--enabled" && i + 2 < argc)
        {
            enabledEvents.push_back({std::atoll(argv[i + 1]), static_cast<float>(std::atof(argv[i + 2]))});
            i += 2;
        }
        else if (a == "--expect-latency" && i + 1 < argc)
            expectLatency = std::atoi(argv[++i]);
        else
            return fail("bad argument " + a);
    }
    if (block < 1)
        return fail("bad block size");
    // Stable, so requests for the same sample keep their command-line order, and the plug-in
    // receives them in that order within one sequence.
    std::stable_sort(events.begin(), events.end(),
                     [](const SetEvent& x, const SetEvent& y) { return x.sample < y.sample; });
    std::stable_sort(enabledEvents.begin(), enabledEvents.end(),
                     [](const PortEvent& x, const PortEvent& y) { return x.sample < y.sample; });

    SF_INFO inInfo{};
    SNDFILE* inFile = sf_open(inPath.c_str(), SFM_READ, &inInfo);
    if (inFile == nullptr)
        return fail("cannot read " + inPath);
    if (inInfo.channels != 2)
        return fail("the input must be stereo");
    const auto frames = static_cast<long long>(inInfo.frames);
    // Two floats per frame, since the input was checked to be stereo.
    std::vector<float> interleaved(static_cast<size_t>(frames * 2));
    sf_readf_float(inFile, interleaved.data(), inInfo.frames);
    sf_close(inFile);
    // The file's rate is used for instantiation, for the sampleRate option and for the output
    // file.
    const double rate = inInfo.samplerate;

    // The world, with the plug-in found through LV2_PATH.
    std::unique_ptr<LilvWorld, void (*)(LilvWorld*)> world(lilv_world_new(), lilv_world_free);
    lilv_world_load_all(world.get());
    LilvNode* uriNode = lilv_new_uri(world.get(), uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uriNode);
    // The plug-in pointer belongs to the world, so freeing the lookup node leaves it valid.
    lilv_node_free(uriNode);
    if (plugin == nullptr)
        return fail("no plug-in " + uri + " on LV2_PATH");

    // The map feature points at this object, so it has to stay alive until the instance is freed.
    UridMap urids;
    LV2_URID_Map mapFeatureData{&urids, UridMap::callback};
    const auto urid = [&](const char* u) { return urids.map(u); };

    // minBlockLength is 1 because the last block can be short: with 1000 frames and --block 512
    // the blocks are 512 and 488 frames long.
    int32_t maxBlock = block, minBlock = 1, nominalBlock = block;
    float sampleRateOption = static_cast<float>(rate);
    // Each option points at a local variable, not a copy; the list ends with the all-zero entry.
    const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength),
                                           sizeof(int32_t), urid(LV2_ATOM__Int), &maxBlock},
                                          {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__minBlockLength),
                                           sizeof(int32_t), urid(LV2_ATOM__Int), &minBlock},
                                          {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__nominalBlockLength),
                                           sizeof(int32_t), urid(LV2_ATOM__Int), &nominalBlock},
                                          {LV2_OPTIONS_INSTANCE, 0, urid(LV2_PARAMETERS__sampleRate),
                                           sizeof(float), urid(LV2_ATOM__Float), &sampleRateOption},
                                          {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature mapFeature{LV2_URID__map, &mapFeatureData};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    // Promises that no run call exceeds maxBlockLength, which the block loop keeps.
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The same null-terminated feature list is passed to instantiate, state restore and state
    // save.
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
    if (instance == nullptr)
        return fail("the plug-in did not instantiate");

    // Ports.
    LilvNode* audioClass = lilv_new_uri(world.get(), LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(world.get(), LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(world.get(), LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world.get(), LV2_CORE__InputPort);
    LilvNode* latencyDesignation = lilv_new_uri(world.get(), LV2_CORE__latency);
    // The enabled designation is built from the core prefix as text.
    LilvNode* enabledDesignation = lilv_new_uri(world.get(), LV2_CORE_PREFIX "enabled");
    LilvNode* reportsLatency = lilv_new_uri(world.get(), LV2_CORE__reportsLatency);
    LilvNode* designationPredicate = lilv_new_uri(world.get(), LV2_CORE__designation);

    const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
    std::vector<std::vector<float>> audioIn, audioOut;
    // One slot per port index, even for ports that are not controls; the vector is never resized,
    // so the addresses connected below stay valid.
    std::vector<float> controls(numPorts, 0.0f);
    // 64 KiB per atom port, stored as uint64_t so that the buffer has the 8-byte alignment atoms
    // need: 65536 / 8 = 8192 elements.
    constexpr size_t atomCapacity = 65536;
    std::vector<uint64_t> atomIn(atomCapacity / 8), atomOut(atomCapacity / 8);
    // -1 means the plug-in has no such port.
    int latencyPort = -1, enabledPort = -1;
    audioIn.reserve(numPorts);
    audioOut.reserve(numPorts);
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool isInput = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass))
        {
            // Buffers are added in port-index order, so the first audio input is read as the left
            // channel and the first audio output is written as the left channel.
            auto& list = isInput ? audioIn : audioOut;
            list.emplace_back(static_cast<size_t>(block), 0.0f);
            lilv_instance_connect_port(instance, p, list.back().data());
        }
        else if (lilv_port_is_a(plugin, port, atomClass))
            lilv_instance_connect_port(instance, p, isInput ? atomIn.data() : atomOut.data());
        else if (lilv_port_is_a(plugin, port, controlClass))
        {
            LilvNode* designation = lilv_port_get(plugin, port, designationPredicate);
            LilvNode* def = nullptr;
            // Only the default is read; when there is none the control starts at 0.
            lilv_port_get_range(plugin, port, &def, nullptr, nullptr);
            controls[p] = def != nullptr ? lilv_node_as_float(def) : 0.0f;
            // The enabled port ignores its default: 1 normally, 0 with --disable.
            if (designation != nullptr && lilv_node_equals(designation, enabledDesignation))
            {
                controls[p] = disable ? 0.0f : 1.0f;
                enabledPort = static_cast<int>(p);
            }
            // An output control counts as the latency port by designation or by the reportsLatency
            // property; if several match, the last one wins.
            if (!isInput && ((designation != nullptr && lilv_node_equals(designation, latencyDesignation)) ||
                             lilv_port_has_property(plugin, port, reportsLatency)))
                latencyPort = static_cast<int>(p);
            lilv_node_free(designation);
            lilv_node_free(def);
            lilv_instance_connect_port(instance, p, &controls[p]);
        }
        else
            return fail("port " + std::to_string(p) + " has a kind this host does not know");
    }
    // Checked only after all ports are connected, because the counts come from that loop.
    if (audioIn.size() != 2 || audioOut.size() != 2)
        return fail("expected two audio inputs and two audio outputs");
    // --enabled needs a port to drive; --disable without such a port is accepted and does nothing.
    if (!enabledEvents.empty() && enabledPort < 0)
        return fail("the plug-in has no lv2:enabled port");

    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &mapFeatureData);
    const LV2_URID patchSet = urid(LV2_PATCH__Set), patchProperty = urid(LV2_PATCH__property),
                   patchValue = urid(LV2_PATCH__value);

    // State: the plug-in's settings string under its state key, restored before activation as a
    // host restores a session.
    const auto* stateInterface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    // The only key the host saves or restores: the plug-in URI followed by ":StateString".
    const LV2_URID stateKey = urid((uri + ":StateString").c_str());
    // Reads the whole file as the value under stateKey and asks the plug-in to restore it; returns
    // false when the plug-in has no state interface, the file could not be read, or the plug-in
    // reports failure.
    const auto restore = [&](const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // This StateStore lives until restore returns, which keeps the pointer given out by
        // retrieve valid during the call.
        StateStore state{&urids, {{stateKey, text.str()}}};
        return stateInterface != nullptr && in &&
               stateInterface->restore(lilv_instance_get_handle(instance), StateStore::retrieve, &state, 0,
                                       features) == LV2_STATE_SUCCESS;
    };
    // Restored before activation, as a host reopening a session would.
    if (!restoreStatePath.empty() && !restore(restoreStatePath))
        return fail("could not restore the state from " + restoreStatePath);

    // Everything the plug-in sends the host, collected per block.
    std::ofstream messages;
    if (!messagesPath.empty())
    {
        messages.open(messagesPath);
        if (!messages)
            return fail("cannot write " + messagesPath);
    }
    const LV2_URID atomSequence = urid(LV2_ATOM__Sequence), atomObject = urid(LV2_ATOM__Object),
                   atomBlank = urid(LV2_ATOM__Blank), atomUrid = urid(LV2_ATOM__URID),
                   atomFloat = urid(LV2_ATOM__Float);
    const std::string parameterPrefix = uri + ":";
    // Reads atomOut after a run call and writes one line per event, each tagged with the block's
    // start sample.
    const auto recordMessages = [&](long long blockStart)
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(atomOut.data());
        // If the plug-in wrote no sequence, the buffer still holds the Chunk header set before the
        // run, so nothing is recorded.
        if (!messages.is_open() || sequence->atom.type != atomSequence)
            return;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            messages << blockStart << " ";
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Both atom:Object and atom:Blank are read as objects.
            const bool isObject = event->body.type == atomObject || event->body.type == atomBlank;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (isObject && object->body.otype == patchSet)
                lv2_atom_object_get(object, patchProperty, &property, patchValue, &value, 0);
            // Only a patch:Set with a URID property and a float value becomes a parameter line;
            // anything else is printed as "other".
            if (property != nullptr && property->type == atomUrid && value != nullptr &&
                value->type == atomFloat)
            {
                std::string name = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
                // Parameters of this plug-in are printed by their short id, as --set takes them;
                // other URIs stay whole.
                if (name.compare(0, parameterPrefix.size(), parameterPrefix) == 0)
                    name = name.substr(parameterPrefix.size());
                char text[32];
                // %g keeps the line short: 0.5 prints as "0.5" and 0.00001 as "1e-05".
                std::snprintf(text, sizeof(text), "%g",
                              static_cast<double>(reinterpret_cast<const LV2_Atom_Float*>(value)->body));
                messages << name << " " << text << "\n";
            }
            else
                messages << "other " << urids.unmap(isObject ? object->body.otype : event->body.type) << "\n";
        }
    };

    lilv_instance_activate(instance);

    std::vector<float> output(static_cast<size_t>(frames * 2), 0.0f);
    size_t nextEvent = 0, nextEnabled = 0;
    // Fixed-size blocks from sample 0; --set, --enabled and --restore-at times are all rounded up
    // to one of these block starts.
    for (long long start = 0; start < frames; start += block)
    {
        // Only the last block can be shorter: 1000 frames with block 512 gives n = 512, then 488.
        const int n = static_cast<int>(std::min<long long>(block, frames - start));
        // Fires at the first block starting at or after the sample, before that block's patch:Set
        // messages, so a --set for the same block is applied after the restored state.
        if (restoreAt >= 0 && start >= restoreAt)
        {
            if (!restore(restoreAtPath))
                return fail("could not restore the state from " + restoreAtPath);
            // Set back to -1 so the restore happens only once.
            restoreAt = -1;
        }
        // Every pending request up to this block start is applied in order and the last one wins:
        // --enabled 1000 0 with block 512 takes effect at sample 1024.
        for (; nextEnabled < enabledEvents.size() && enabledEvents[nextEnabled].sample <= start;
             ++nextEnabled)
            controls[static_cast<size_t>(enabledPort)] = enabledEvents[nextEnabled].value;
        // The input sequence is rebuilt from scratch each block, so messages from one block are
        // never sent again.
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atomIn.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        // Every request due by this block start goes at frame 0 of the block.
        for (; nextEvent < events.size() && events[nextEvent].sample <= start; ++nextEvent)
        {
            const std::string property = uri + ":" + events[nextEvent].param;
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, patchSet);
            lv2_atom_forge_key(&forge, patchProperty);
            lv2_atom_forge_urid(&forge, urid(property.c_str()));
            lv2_atom_forge_key(&forge, patchValue);
            lv2_atom_forge_float(&forge, events[nextEvent].value);
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);

        // An output sequence port is handed over as an empty chunk of its full capacity.
        auto* outAtom = reinterpret_cast<LV2_Atom*>(atomOut.data());
        outAtom->type = urid(LV2_ATOM__Chunk);
        // Size excludes the 8-byte atom header: 65536 - 8 = 65528 bytes for the plug-in to write
        // into.
        outAtom->size = atomCapacity - sizeof(LV2_Atom);

        // Only the first n frames of each buffer are filled; the short last block leaves older
        // frames behind, which the plug-in does not read since it runs n frames.
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audioIn[static_cast<size_t>(ch)][static_cast<size_t>(i)] =
                    interleaved[static_cast<size_t>((start + i) * 2 + ch)];
        lilv_instance_run(instance, static_cast<uint32_t>(n));
        // Must run before the next block resets atomOut.
        recordMessages(start);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                output[static_cast<size_t>((start + i) * 2 + ch)] =
                    audioOut[static_cast<size_t>(ch)][static_cast<size_t>(i)];
    }
    // Deactivated before the state is saved.
    lilv_instance_deactivate(instance);

    if (!saveStatePath.empty())
    {
        StateStore state{&urids, {}};
        if (stateInterface == nullptr ||
            stateInterface->save(lilv_instance_get_handle(instance), StateStore::store, &state, 0,
                                 features) != LV2_STATE_SUCCESS ||
            state.values.count(stateKey) == 0)
            return fail("the plug-in saved no state");
        // Writes only the value under stateKey; other keys the plug-in stored are dropped.
        std::ofstream(saveStatePath, std::ios::binary) << state.values[stateKey];
    }

    // Read from the control slot after the last block, rounded to the nearest sample; -1 when
    // there is no latency port.
    const int latency =
        latencyPort >= 0 ? static_cast<int>(std::lround(controls[static_cast<size_t>(latencyPort)])) : -1;
    std::printf("latency port: %d samples\n", latency);

    lilv_instance_free(instance);
    for (auto* node : {audioClass, controlClass, atomClass, inputClass, latencyDesignation,
                       enabledDesignation, reportsLatency, designationPredicate})
        lilv_node_free(node);

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* outFile = sf_open(outPath.c_str(), SFM_WRITE, &outInfo);
    if (outFile == nullptr)
        return fail("cannot write " + outPath);
    sf_writef_float(outFile, output.data(), frames);
    sf_close(outFile);

    // Checked after the output file is written, so the output exists even when the latency does
    // not match.
    if (expectLatency >= 0 && latency != expectLatency)
        return fail("latency port reads " + std::to_string(latency) + ", expected " +
                    std::to_string(expectLatency));
    return 0;
}
