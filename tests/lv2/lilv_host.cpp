/*
 * Runs LV2 plug-ins inside a test process. A host loads one bundle, offers its features to the
 * plug-in and collects log lines and scheduled work, while a run object owns one instance and the
 * memory its ports are connected to. One block goes through Run: pending events and fed samples
 * are put into the port buffers, the plug-in runs, its outputs are recorded, and DoWork then
 * carries out scheduled work or hands over finished responses. Once StartWorker is called, work
 * moves to a thread that shares its queue and response list with the running side under
 * m_work_lock. A run object keeps a reference to its host, so the host has to outlive it.
 */
#include "tests/lv2/lilv_host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace lv2_test {

namespace {
// Set on the worker thread: its lines are never run()'s.
thread_local bool t_on_worker = false;
}  // namespace

// Order matters here: the options array is filled before its data pointer goes into the feature
// list, and the feature structs are complete before pointers to them are collected. The callbacks
// carry `this` as their handle, so the host must stay at one address for as long as a plug-in
// holds its features.
LilvHost::LilvHost(const std::string& bundle_dir, int block_length) : m_block_length(block_length) {
    m_world = lilv_world_new();
    // lilv expects a bundle URI to end in a slash, as a folder does; without it, relative names in
    // the manifest would resolve against the parent folder.
    LilvNode* bundle = lilv_new_file_uri(m_world, nullptr, (bundle_dir + "/").c_str());
    lilv_world_load_bundle(m_world, bundle);
    lilv_node_free(bundle);

    m_map = {this, MapUri};
    m_unmap = {this, UnmapUri};
    m_log = {this, LogPrintf, LogVprintf};
    m_schedule = {this, ScheduleWork};
    // Slots are reserved up front so that ScheduleWork, called from inside run(), can fill them
    // without allocating.
    m_work.resize(16);
    for (std::vector<char>& slot : m_work) slot.reserve(kWorkBytes);
    const LV2_URID atom_int = Map(LV2_ATOM__Int);
    // The option's value is passed as a pointer to m_block_length, not as a copy. The zeroed
    // second entry ends the array.
    m_options = {
        {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t),
         atom_int, &m_block_length},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    m_feature_storage = {{LV2_URID__map, &m_map},
                         {LV2_URID__unmap, &m_unmap},
                         {LV2_LOG__log, &m_log},
                         {LV2_WORKER__schedule, &m_schedule},
                         {LV2_OPTIONS__options, m_options.data()}};
    // These pointers refer into m_feature_storage, which must not grow or be reassigned
    // afterwards. LV2 wants the list closed by a null pointer.
    for (const LV2_Feature& feature : m_feature_storage) m_features.push_back(&feature);
    m_features.push_back(nullptr);
}

// The worker has to be joined before members go away: its loop uses the queue and the lock, and
// destroying a joinable std::thread ends the process.
LilvHost::~LilvHost() {
    StopWorker();
    lilv_world_free(m_world);
}

// The node is only a search key and is freed here; the plug-in returned belongs to the world. The
// result is null when the bundle has no plug-in of that URI.
const LilvPlugin* LilvHost::Plugin(const char* uri) const {
    LilvNode* node = lilv_new_uri(m_world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), node);
    lilv_node_free(node);
    return plugin;
}

LV2_URID LilvHost::Map(const char* uri) { return MapUri(this, uri); }

// A URID is the position in m_uris plus one, since LV2 reserves 0 for "no URID". The constructor
// maps LV2_ATOM__Int first, so it gets 1, and the next new URI gets 2. A known URI returns its
// earlier number, so entries must never be removed or reordered.
LV2_URID LilvHost::MapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto* host = static_cast<LilvHost*>(handle);
    const std::lock_guard<std::mutex> lock(host->m_uri_lock);
    auto& uris = host->m_uris;
    const auto found = std::find(uris.begin(), uris.end(), uri);
    if (found != uris.end()) return static_cast<LV2_URID>(found - uris.begin() + 1);
    uris.push_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

// The returned pointer is used after the lock is released. That holds because m_uris is a deque
// that only grows at its end, which leaves existing strings where they are; a vector would move
// them. Zero and numbers not yet handed out give null.
const char* LilvHost::UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    auto* host = static_cast<LilvHost*>(handle);
    const std::lock_guard<std::mutex> lock(host->m_uri_lock);
    const auto& uris = host->m_uris;
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

int LilvHost::LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int written = LogVprintf(handle, type, format, ap);
    va_end(ap);
    return written;
}

// A message longer than 4095 characters is cut in the kept line, though the return value is still
// the full length vsnprintf reports. Trailing newlines are dropped so that tests compare plain
// text.
int LilvHost::LogVprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list ap) {
    auto* host = static_cast<LilvHost*>(handle);
    char text[4096];
    const int written = std::vsnprintf(text, sizeof text, format, ap);
    std::string line(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    const std::lock_guard<std::mutex> lock(host->m_log_lock);
    // in_run alone would also mark lines the worker thread writes while run() is going on, so the
    // thread-local flag excludes them.
    host->log.push_back({line, host->in_run && !t_on_worker});
    return written;
}

// Two ways lead on from here. With a worker thread the message is copied into m_queue and the
// thread woken; without one it takes the next fixed slot and waits for DoWork.
LV2_Worker_Status LilvHost::ScheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                         const void* data) {
    auto* host = static_cast<LilvHost*>(handle);
    if (host->m_worker.joinable()) {
        const auto* bytes = static_cast<const char*>(data);
        {
            const std::lock_guard<std::mutex> lock(host->m_work_lock);
            host->m_queue.emplace_back(bytes, bytes + size);
        }
        host->m_work_ready.notify_one();
        return LV2_WORKER_SUCCESS;
    }
    // A real-time host's queue: fixed room, no allocation.
    if (host->m_work_count >= std::min(host->work_room, host->m_work.size()) || size > kWorkBytes)
        return LV2_WORKER_ERR_NO_SPACE;
    const auto* bytes = static_cast<const char*>(data);
    // The slot already has capacity for kWorkBytes, so assign copies without allocating. The size
    // check above is what guarantees this.
    host->m_work[host->m_work_count++].assign(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// Any earlier worker is joined first. The instance and the stop flag are set before the thread
// starts, because WorkerLoop reads them from its first step.
void LilvHost::StartWorker(LilvInstance* instance) {
    StopWorker();
    m_worker_instance = instance;
    m_stopping = false;
    m_worker = std::thread([this] { WorkerLoop(); });
}

// Work already queued is still done before the join returns, since the loop leaves only on an
// empty queue. Responses that DoWork has not collected by then are dropped. Calling this without a
// worker does nothing.
void LilvHost::StopWorker() {
    if (!m_worker.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(m_work_lock);
        // Set under the lock so the change cannot fall between the worker's check of its condition
        // and its going to sleep, where the notification would be lost and the join would hang.
        m_stopping = true;
    }
    m_work_ready.notify_one();
    m_worker.join();
    m_worker_instance = nullptr;
    m_queue.clear();
    m_responses.clear();
}

void LilvHost::WorkerLoop() {
    t_on_worker = true;
    const auto* worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(m_worker_instance, LV2_WORKER__interface));
    for (;;) {
        std::vector<char> message;
        {
            std::unique_lock<std::mutex> lock(m_work_lock);
            m_work_ready.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // The wait ends on a message or on stopping, so an empty queue here means stopping.
            if (m_queue.empty()) return;
            // The message is moved out and the lock released before work() is called. Respond
            // takes the same non-recursive mutex from within work(), so holding it would deadlock,
            // and it would also make run() wait in ScheduleWork.
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (worker != nullptr)
            worker->work(lilv_instance_get_handle(m_worker_instance), Respond, this,
                         static_cast<uint32_t>(message.size()), message.data());
    }
}

// Called by the plug-in from within work() on the worker thread. The response is only stored here;
// DoWork delivers it on the thread that calls Run.
LV2_Worker_Status LilvHost::Respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                    const void* data) {
    auto* host = static_cast<LilvHost*>(handle);
    const auto* bytes = static_cast<const char*>(data);
    const std::lock_guard<std::mutex> lock(host->m_work_lock);
    host->m_responses.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// With a worker thread for this instance, only finished responses are delivered. Otherwise the
// waiting slots are worked off here on the calling thread, and all their responses follow after
// the last work() call.
void LilvHost::DoWork(LilvInstance* instance) {
    const auto* worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    if (m_worker.joinable() && instance == m_worker_instance) {
        std::vector<std::vector<char>> responses;
        {
            const std::lock_guard<std::mutex> lock(m_work_lock);
            // Swapping keeps the lock short and lets work_response run without it, so a plug-in
            // may schedule more work from there. Responses exist only if work() was called, so the
            // loop below never runs with a null `worker`.
            responses.swap(m_responses);
        }
        for (const auto& response : responses)
            worker->work_response(lilv_instance_get_handle(instance),
                                  static_cast<uint32_t>(response.size()), response.data());
        return;
    }
    // The messages are copied and the count reset before any work() call. Work scheduled meanwhile
    // starts again at slot 0 and waits for the next DoWork instead of overwriting what is being
    // read. Copying, not moving, leaves the slots their reserved capacity.
    std::vector<std::vector<char>> work(m_work.begin(),
                                        m_work.begin() + static_cast<std::ptrdiff_t>(m_work_count));
    m_work_count = 0;
    if (worker == nullptr) return;
    std::vector<std::vector<char>> responses;
    auto respond = [](LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
        const auto* bytes = static_cast<const char*>(data);
        static_cast<std::vector<std::vector<char>>*>(handle)->emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    };
    for (const auto& message : work)
        worker->work(lilv_instance_get_handle(instance), respond, &responses,
                     static_cast<uint32_t>(message.size()), message.data());
    for (const auto& response : responses) {
        if (respond_hook != nullptr)
            respond_hook(worker, lilv_instance_get_handle(instance),
                         static_cast<uint32_t>(response.size()), response.data());
        else
            worker->work_response(lilv_instance_get_handle(instance),
                                  static_cast<uint32_t>(response.size()), response.data());
    }
}

// An unknown URI or a failed instantiation leaves m_instance null, which Instantiated reports; the
// other methods that use the instance must not be called then.
LilvPluginRun::LilvPluginRun(LilvHost& host, const char* uri, double sample_rate) : m_host(host) {
    m_plugin = host.Plugin(uri);
    if (m_plugin == nullptr) return;
    m_instance = lilv_plugin_instantiate(m_plugin, sample_rate, host.Features());
    if (m_instance == nullptr) return;
    lv2_atom_forge_init(&m_forge, host.UridMap());

    LilvWorld* world = host.World();
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* cv = lilv_new_uri(world, LV2_CORE__CVPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    const uint32_t count = lilv_plugin_get_num_ports(m_plugin);
    // Sized once, before any port is connected: the plug-in keeps the raw buffer addresses, so
    // neither this vector nor the buffers in it may be resized later.
    m_ports.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* lilv_port = lilv_plugin_get_port_by_index(m_plugin, i);
        Port& port = m_ports[i];
        port.symbol = lilv_node_as_string(lilv_port_get_symbol(m_plugin, lilv_port));
        port.input = lilv_port_is_a(m_plugin, lilv_port, input);
        port.audio =
            lilv_port_is_a(m_plugin, lilv_port, audio) || lilv_port_is_a(m_plugin, lilv_port, cv);
        port.control = lilv_port_is_a(m_plugin, lilv_port, control);
        port.atom = lilv_port_is_a(m_plugin, lilv_port, atom);
        if (port.control) {
            LilvNode* def = nullptr;
            lilv_port_get_range(m_plugin, lilv_port, &def, nullptr, nullptr);
            m_controls[port.symbol] = def != nullptr ? lilv_node_as_float(def) : 0.0f;
            lilv_node_free(def);
            // Connected straight to the map's value, whose address stays the same when other keys
            // are added. Writing through Control therefore reaches the plug-in without another
            // connect.
            lilv_instance_connect_port(m_instance, i, &m_controls[port.symbol]);
        } else if (port.audio) {
            port.buffer.assign(kMaxFrames, 0.0f);
            // Creates an empty recording, so that Recorded finds the symbol even before the first
            // run.
            if (!port.input) m_recorded[port.symbol];
            lilv_instance_connect_port(m_instance, i, port.buffer.data());
        } else if (port.atom) {
            // 8192 bytes as 1024 64-bit elements, which gives the 8-byte alignment atoms need.
            port.atom_buffer.assign(8192 / sizeof(std::uint64_t), 0);
            lilv_instance_connect_port(m_instance, i, port.atom_buffer.data());
        }
    }
    for (LilvNode* node : {input, audio, cv, control, atom}) lilv_node_free(node);
    // Activation comes after the ports are connected, since the plug-in may be run from here on.
    lilv_instance_activate(m_instance);
}

LilvPluginRun::~LilvPluginRun() {
    if (m_instance == nullptr) return;
    // The worker thread may be inside work() on this instance, so it is joined before the instance
    // is deactivated and freed. A worker serving another instance is left alone.
    if (m_host.WorkerInstance() == m_instance) m_host.StopWorker();
    lilv_instance_deactivate(m_instance);
    lilv_instance_free(m_instance);
}

void LilvPluginRun::Reactivate() {
    lilv_instance_deactivate(m_instance);
    lilv_instance_activate(m_instance);
}

// Replaces whatever is left of an earlier feed for this symbol; it does not append.
void LilvPluginRun::Feed(const std::string& symbol, std::vector<float> samples) {
    m_feeds[symbol] = std::move(samples);
}

// Only one change can be pending: a second call before the next Run replaces the first.
void LilvPluginRun::SetFile(const std::string& property_uri, const std::string& path) {
    m_pending_property = property_uri;
    m_pending_path = path;
}

void LilvPluginRun::Midi(std::uint32_t frame, std::uint8_t status, std::uint8_t data1,
                         std::uint8_t data2) {
    m_pending_midi.push_back({frame, {status, data1, data2}});
}

// `frames` must not exceed kMaxFrames, the fixed length of the audio buffers. Pending events go to
// the first atom input port and are cleared there, so a further atom input gets an empty sequence.
void LilvPluginRun::Run(int frames) {
    const LV2_URID patch_set = m_host.Map(LV2_PATCH__Set);
    for (Port& port : m_ports) {
        if (port.atom) {
            const auto bytes =
                static_cast<uint32_t>(port.atom_buffer.size() * sizeof(std::uint64_t));
            if (!port.input) {
                auto* out = reinterpret_cast<LV2_Atom*>(port.atom_buffer.data());
                // An output atom port tells the plug-in its room through the atom's size, here
                // 8192 - 8 = 8184 bytes. The plug-in overwrites this header, so it is set again
                // before each run.
                out->size = bytes - static_cast<uint32_t>(sizeof(LV2_Atom));
                out->type = m_host.Map(LV2_ATOM__Chunk);
                continue;
            }
            lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<uint8_t*>(port.atom_buffer.data()),
                                      bytes);
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head(&m_forge, &sequence, 0);
            if (!m_pending_property.empty()) {
                LV2_Atom_Forge_Frame object;
                // The file change is stamped frame 0 and written ahead of the MIDI events, because
                // times in a sequence must not go backwards. The MIDI events keep the order in
                // which they were added.
                lv2_atom_forge_frame_time(&m_forge, 0);
                lv2_atom_forge_object(&m_forge, &object, 0, patch_set);
                lv2_atom_forge_key(&m_forge, m_host.Map(LV2_PATCH__property));
                lv2_atom_forge_urid(&m_forge, m_host.Map(m_pending_property.c_str()));
                lv2_atom_forge_key(&m_forge, m_host.Map(LV2_PATCH__value));
                lv2_atom_forge_path(&m_forge, m_pending_path.c_str(),
                                    static_cast<uint32_t>(m_pending_path.size()));
                lv2_atom_forge_pop(&m_forge, &object);
                m_pending_property.clear();
            }
            for (const MidiEvent& event : m_pending_midi) {
                lv2_atom_forge_frame_time(&m_forge, event.frame);
                lv2_atom_forge_atom(&m_forge, 3, m_host.Map(LV2_MIDI__MidiEvent));
                // Writes the three bytes and pads them to the next 8-byte boundary, where the
                // following event must begin.
                lv2_atom_forge_write(&m_forge, event.bytes, 3);
            }
            m_pending_midi.clear();
            lv2_atom_forge_pop(&m_forge, &sequence);
        } else if (port.audio && port.input) {
            std::vector<float>& feed = m_feeds[port.symbol];
            // When the feed runs short, the rest of the block is silence. A feed of 300 samples
            // run in blocks of 256 gives 256 samples, then 44 followed by zeros, then zeros alone.
            // A port never fed gets an empty feed and so plays silence.
            const std::size_t taken = std::min(feed.size(), static_cast<std::size_t>(frames));
            std::fill(port.buffer.begin(), port.buffer.end(), 0.0f);
            std::copy(feed.begin(), feed.begin() + static_cast<std::ptrdiff_t>(taken),
                      port.buffer.begin());
            feed.erase(feed.begin(), feed.begin() + static_cast<std::ptrdiff_t>(taken));
        }
    }

    // The flag and the allocation count enclose the plug-in's run() alone. The buffer work above
    // and the recording below allocate too and must not be counted.
    m_host.in_run = true;
    const long allocations = m_host.allocation_count != nullptr ? m_host.allocation_count() : 0;
    if (m_host.run != nullptr)
        m_host.run(m_instance, static_cast<uint32_t>(frames));
    else
        lilv_instance_run(m_instance, static_cast<uint32_t>(frames));
    if (m_host.allocation_count != nullptr)
        m_host.allocations_in_run += m_host.allocation_count() - allocations;
    m_host.in_run = false;

    for (Port& port : m_ports) {
        if (port.audio && !port.input) {
            std::vector<float>& recorded = m_recorded[port.symbol];
            recorded.insert(recorded.end(), port.buffer.begin(), port.buffer.begin() + frames);
        } else if (port.atom && !port.input) {
            const auto* sequence =
                reinterpret_cast<const LV2_Atom_Sequence*>(port.atom_buffer.data());
            LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
                if (event->body.type != m_host.Map(LV2_ATOM__Object)) continue;
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
                if (object->body.otype != patch_set) continue;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get(object, m_host.Map(LV2_PATCH__value), &value, 0);
                // Only values of type Path are taken, and a later one in the same block overwrites
                // an earlier one.
                if (value != nullptr && value->type == m_host.Map(LV2_ATOM__Path))
                    m_notified = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
            }
        }
    }
    // Done after the outputs are recorded, so what a response changes can show in the output from
    // the next Run at the earliest.
    m_host.DoWork(m_instance);
}

// lilv calls this while saving, once per port it wants a value for. It returns a pointer into
// m_controls, and null with size and type 0 for a symbol that is not a control input.
const void* LilvPluginRun::PortValue(const char* symbol, void* user, uint32_t* size,
                                     uint32_t* type) {
    auto* run = static_cast<LilvPluginRun*>(user);
    for (const Port& port : run->m_ports) {
        if (port.symbol != symbol || !port.control || !port.input) continue;
        *size = sizeof(float);
        *type = run->m_host.Map(LV2_ATOM__Float);
        return &run->m_controls[port.symbol];
    }
    *size = 0;
    *type = 0;
    return nullptr;
}

// lilv calls this while restoring. The value lands in the memory the port is connected to, so the
// next run sees it. Other types and unknown symbols are ignored, and find is used so that none of
// them adds an entry.
void LilvPluginRun::SetPortValue(const char* symbol, void* user, const void* value, uint32_t size,
                                 uint32_t type) {
    auto* run = static_cast<LilvPluginRun*>(user);
    if (type != run->m_host.Map(LV2_ATOM__Float) || size != sizeof(float)) return;
    const auto found = run->m_controls.find(symbol);
    if (found != run->m_controls.end()) std::memcpy(&found->second, value, sizeof(float));
}

// The folders as jalv gives them: files outside the session are linked into
// it. (Without copy and link folders, lilv 0.24 removes the file a path
// names when it saves.)
void LilvPluginRun::SaveState(const std::string& dir) {
    // The plug-in's temporary files get a folder of their own, while `dir` serves as copy, link
    // and save folder at once. The file name state.ttl below is the one RestoreState looks for.
    const std::string scratch = dir + "/scratch";
    LilvState* state = lilv_state_new_from_instance(
        m_plugin, m_instance, m_host.UridMap(), scratch.c_str(), dir.c_str(), dir.c_str(),
        dir.c_str(), PortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, m_host.Features());
    lilv_state_save(m_host.World(), m_host.UridMap(), m_host.UridUnmap(), state, nullptr,
                    dir.c_str(), "state.ttl");
    lilv_state_free(state);
}

// Calls the plug-in's save directly, without lilv or files. Properties of size zero are not
// counted, and a plug-in without the state interface gives 0.
int LilvPluginRun::SaveToMemory() {
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(m_instance, LV2_STATE__interface));
    if (state == nullptr) return 0;
    int stored = 0;
    auto store = [](LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t,
                    uint32_t) {
        // Copying reads every byte the plug-in passes, so a wrong size or stale pointer can show
        // under a memory checker.
        const std::string copy(static_cast<const char*>(value), size);
        *static_cast<int*>(handle) += copy.empty() ? 0 : 1;
        return LV2_STATE_SUCCESS;
    };
    state->save(lilv_instance_get_handle(m_instance), store, &stored, LV2_STATE_IS_POD,
                m_host.Features());
    return stored;
}

void LilvPluginRun::RestoreState(const std::string& dir) {
    LilvState* state = lilv_state_new_from_file(m_host.World(), m_host.UridMap(), nullptr,
                                                (dir + "/state.ttl").c_str());
    // A state that cannot be loaded leaves the instance and its controls as they were.
    if (state == nullptr) return;
    // Control values come back through SetPortValue, and the plug-in's own properties through its
    // restore().
    lilv_state_restore(state, m_instance, SetPortValue, this, 0, m_host.Features());
    lilv_state_free(state);
}

}  // namespace lv2_test
