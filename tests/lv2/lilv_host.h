// A small LV2 host on lilv for the tests: urid:map and unmap, log (lines
// kept, each marked with whether run() wrote it), a worker that does its
// work after run() returns as a worker thread would (or on a thread of its
// own, beside run()), buf-size options, and port buffers by symbol.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lv2_test {

class LilvHost {
  public:
    // Loads the one bundle in `bundle_dir`; the module gets `block_length`
    // samples per block through bufsz:nominalBlockLength.
    LilvHost(const std::string& bundle_dir, int block_length);
    ~LilvHost();
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    LilvWorld* World() const { return m_world; }
    const LilvPlugin* Plugin(const char* uri) const;
    LV2_URID Map(const char* uri);
    LV2_URID_Map* UridMap() { return &m_map; }
    LV2_URID_Unmap* UridUnmap() { return &m_unmap; }
    const LV2_Feature* const* Features() const { return m_features.data(); }

    struct LogLine {
        std::string text;
        bool in_run;
    };
    // Written by the worker's thread too: read it once the worker stopped.
    std::vector<LogLine> log;
    std::atomic<bool> in_run{false};
    // When set, read before and after every run(): allocations_in_run sums
    // the difference (a counting allocator's count).
    long (*allocation_count)() = nullptr;
    long allocations_in_run = 0;
    // When set, calls the plug-in's run() in place of lilv_instance_run (a
    // sanitizer's real-time section around it).
    void (*run)(LilvInstance* instance, std::uint32_t frames) = nullptr;
    // When set, hands the plug-in its work responses in place of calling
    // work_response, which a host calls on its audio thread.
    void (*respond_hook)(const LV2_Worker_Interface* worker, LV2_Handle handle, std::uint32_t size,
                         const void* data) = nullptr;
    // How much work may wait for DoWork (at most 16); more is refused, as a
    // real-time host's full queue refuses it.
    std::size_t work_room = 16;

    // Work the plug-in scheduled, done now for `instance`; with a worker
    // thread, the responses it has made handed to `instance`.
    void DoWork(LilvInstance* instance);
    // From now on the work `instance` schedules is done on a thread of its
    // own while run() goes on, as a real host does it. StopWorker joins it.
    void StartWorker(LilvInstance* instance);
    void StopWorker();
    LilvInstance* WorkerInstance() const { return m_worker_instance; }

  private:
    static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int LogVprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list ap);
    static LV2_Worker_Status ScheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                          const void* data);

    void WorkerLoop();
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                     const void* data);

    LilvWorld* m_world = nullptr;
    std::mutex m_uri_lock;           // the map is used from every thread
    std::deque<std::string> m_uris;  // URID n is m_uris[n - 1]
    std::mutex m_log_lock;
    LV2_URID_Map m_map{};
    LV2_URID_Unmap m_unmap{};
    LV2_Log_Log m_log{};
    LV2_Worker_Schedule m_schedule{};
    std::int32_t m_block_length;
    std::vector<LV2_Options_Option> m_options;
    std::vector<LV2_Feature> m_feature_storage;
    std::vector<const LV2_Feature*> m_features;
    // Work scheduled and not yet done: the first m_work_count slots, each
    // with room for kWorkBytes.
    static constexpr std::size_t kWorkBytes = 8192;
    std::vector<std::vector<char>> m_work;
    std::size_t m_work_count = 0;
    // The worker thread and what it shares, under m_work_lock.
    std::thread m_worker;
    LilvInstance* m_worker_instance = nullptr;
    std::mutex m_work_lock;
    std::condition_variable m_work_ready;
    std::deque<std::vector<char>> m_queue;
    std::vector<std::vector<char>> m_responses;
    bool m_stopping = false;
};

// One plug-in instance with a buffer for every port.
class LilvPluginRun {
  public:
    static constexpr int kMaxFrames = 4096;

    LilvPluginRun(LilvHost& host, const char* uri, double sample_rate);
    ~LilvPluginRun();
    LilvPluginRun(const LilvPluginRun&) = delete;
    LilvPluginRun& operator=(const LilvPluginRun&) = delete;

    bool Instantiated() const { return m_instance != nullptr; }
    LilvInstance* Instance() const { return m_instance; }
    float& Control(const std::string& symbol) { return m_controls.at(symbol); }
    // Input samples for the next runs, consumed from the front.
    void Feed(const std::string& symbol, std::vector<float> samples);
    // Every sample an audio or CV output produced so far.
    const std::vector<float>& Recorded(const std::string& symbol) const {
        return m_recorded.at(symbol);
    }
    // patch:Set of the file property on the next run.
    void SetFile(const std::string& property_uri, const std::string& path);
    // A three-byte MIDI message at `frame` of the next run (in frame order).
    void Midi(std::uint32_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // The last patch:Set the notify port reported, or "".
    const std::string& NotifiedPath() const { return m_notified; }
    void Run(int frames);
    // deactivate() then activate(), as a host does around a transport stop.
    void Reactivate();

    // The plug-in's save() into memory, as a host saving a session from
    // another thread calls it: the number of properties stored.
    int SaveToMemory();
    // State through a file in `dir`, as a session saves and reopens it.
    void SaveState(const std::string& dir);
    void RestoreState(const std::string& dir);

  private:
    struct Port {
        std::string symbol;
        bool input = false;
        bool audio = false;  // audio or CV
        bool control = false;
        bool atom = false;
        std::vector<float> buffer;
        std::vector<std::uint64_t> atom_buffer;
    };
    static const void* PortValue(const char* symbol, void* user, uint32_t* size, uint32_t* type);
    static void SetPortValue(const char* symbol, void* user, const void* value, uint32_t size,
                             uint32_t type);

    LilvHost& m_host;
    const LilvPlugin* m_plugin = nullptr;
    LilvInstance* m_instance = nullptr;
    std::vector<Port> m_ports;
    std::map<std::string, float> m_controls;
    std::map<std::string, std::vector<float>> m_feeds;
    std::map<std::string, std::vector<float>> m_recorded;
    std::string m_pending_property;
    std::string m_pending_path;
    struct MidiEvent {
        std::uint32_t frame;
        std::uint8_t bytes[3];
    };
    std::vector<MidiEvent> m_pending_midi;
    std::string m_notified;
    LV2_Atom_Forge m_forge{};
};

}  // namespace lv2_test
