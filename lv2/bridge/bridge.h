// One LV2 plug-in instance of a bundle's module: the LV2 ports on one side,
// the module driver on the other. Audio and CV ports stream into the module's
// audio pins; control ports are static values (volts, or a choice's index)
// whose changes become EV_PIN_STATUS events; file pins are patch:writable
// properties set through the atom control port and kept in the plug-in's
// state. Log lines (contract breaches, a file that does not play) are
// written from the worker, or at deactivate when the host offers no worker.
// A file name longer than kDirectPathBytes (session folders can be that
// deep) reaches the module as /proc/self/fd/N of a descriptor the bridge
// opens where the name arrives (in run(), just before the module opens the
// file itself) and holds while the module may use it.
//
// A bundle with a Mode runs one module per channel and Mode value, each with
// only its output connected, all made at instantiate; the Mode picks which
// run (a module picked again starts from rest). A bundle with MIDI turns the
// notes of its atom input into Gate, Rewind and Pitch changes at their frames.
//
// Everything here is per instance: two instances on two threads share
// nothing but the bundle's configuration, read once and never written.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lv2/bridge/breach_log.h"
#include "lv2/bridge/module_driver.h"
#include "lv2/port_plan.h"

namespace lv2 {

// The block size given to the module when the host gives no buf-size option.
inline constexpr int kDefaultBlockSize = 1024;
// Names the bridge in lines it writes before it knows its plug-in.
inline constexpr const char* kBridgeName = "se_lv2_bridge";

// Tags as in se_sdk2.h, for the LV2 host's threads: [audio-thread] is the
// host's audio thread (run, connect_port, work_response); [control] is any
// other (instantiate, activate, deactivate, cleanup, state, and the worker,
// which may block).
class Bridge {
  public:
    // [control] Null after one log line naming the library and the reason.
    static Bridge* Instantiate(const BundleConfig& config, const std::string& bundle_path,
                               double sample_rate, const LV2_Feature* const* features);

    // [audio-thread] A port's buffer from now on (ports past the plan are
    // ignored).
    void ConnectPort(std::uint32_t port, void* data);
    // [audio-thread] Never throws: should anything below fail, the run's
    // outputs are silent and a line is logged from the worker. The module's
    // own file work runs inside it (the wave player's [audio-thread,
    // blocking] file open and reads).
    void Run(std::uint32_t sample_count) noexcept;
    // [control] LV2 asks activate() to clear what the plug-in remembers of
    // earlier runs: after a run the module is made anew, with the file it
    // had (its controls come from the ports at the next run), so it plays as
    // a fresh instance does.
    void Activate();
    // [control] Writes the breaches not yet logged.
    void Deactivate() { DrainBreaches(); }
    // [control] cleanup(): logs what is left and closes the descriptors held.
    ~Bridge();

    // [control] The worker: checks a file set through the atom port, closes a
    // descriptor no longer handed out, and writes the log lines.
    LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           std::uint32_t size, const void* data);
    // [audio-thread] The worker sends none: refused.
    LV2_Worker_Status WorkResponse(std::uint32_t size, const void* data);
    // [control] May run while run() does: reads the paths the worker saw.
    LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                          const LV2_Feature* const* features);
    // [control] Sets the file pins from the saved paths (never beside run()).
    LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features);

  private:
    struct Urids {
        LV2_URID atom_path = 0, atom_string = 0, atom_urid = 0, atom_object = 0, atom_blank = 0,
                 atom_int = 0, midi_event = 0, patch_set = 0, patch_get = 0, patch_property = 0,
                 patch_value = 0, nominal_block = 0, max_block = 0;
    };
    struct File {
        FileProperty property;
        bool players_file = false;  // judged by the wave player's reader
        LV2_URID urid = 0;
        // The path as the worker last saw it, for save(), which may run while
        // run() changes the driver's copy. Guarded by m_saved_lock.
        std::string saved;
        // Open while the module is handed its /proc/self/fd name, else -1.
        int descriptor = -1;
        // A check the work queue had no room for, sent again after each run
        // until it fits. Touched by run() only.
        bool check_pending = false;
    };
    // A worker message: this header, then for a check the path and its NUL.
    struct WorkHeader {
        std::uint32_t kind;  // kWork*
        std::int32_t file;
        std::int32_t descriptor;
    };
    static constexpr std::uint32_t kWorkDrain = 0;
    static constexpr std::uint32_t kWorkCheckFile = 1;
    static constexpr std::uint32_t kWorkClose = 2;  // a descriptor no longer handed out

  public:
    // Longer file names reach the module through a descriptor.
    static constexpr std::size_t kDirectPathBytes = 255;

  private:
    Bridge() = default;
    // The module made and opened (the first one's pins planned). Throws
    // engine::EngineError.
    std::unique_ptr<ModuleDriver> MakeDriver(int mode, bool plan);
    // Every channel's module for every Mode value, in m_drivers' order.
    std::vector<std::unique_ptr<ModuleDriver>> MakeDrivers();
    // The module channel `channel` runs now.
    ModuleDriver& Driver(int channel) const {
        return *m_drivers[static_cast<std::size_t>(channel * m_modes + m_mode)];
    }
    void Process(std::uint32_t sample_count);
    void SelectMode();
    void ReadControls(ModuleDriver& driver);
    void PlayNote(const std::uint8_t* message, std::uint32_t size, std::uint32_t clock);
    float NotePitch(int note) const;
    void ForgetNotes();
    void Silence(std::uint32_t sample_count) noexcept;
    void ReadControl(std::uint32_t sample_count);
    // A long name's descriptor is opened at once; an old one is closed now
    // when `may_block`, else by the worker.
    void SetFile(std::size_t file, std::string_view path, bool may_block);
    // The module from now on reads the file through `descriptor` (none: -1).
    void HandToModule(std::size_t file, int descriptor, bool may_block);
    void Release(int descriptor, bool may_block);
    void ScheduleDrain();
    void WriteNotify();
    void ScheduleFileCheck(std::size_t file, std::string_view path);
    void RetryFileChecks();
    void CheckFile(std::size_t file, const char* path);
    void DrainBreaches();

    BundleConfig m_config;
    PortPlan m_plan;
    LV2_URID_Map* m_map = nullptr;
    LV2_Worker_Schedule* m_schedule = nullptr;
    LV2_Log_Logger m_logger{};
    LV2_Atom_Forge m_forge{};
    Urids m_urids;
    BreachLog m_breaches;
    std::shared_ptr<engine::PluginLibrary> m_library;
    float m_sample_rate = 44100.0f;
    int m_block_size = kDefaultBlockSize;
    // [channel * m_modes + mode]; the file pins' module is m_drivers[0]
    // (a bundle with file pins has one channel and no Mode).
    std::vector<std::unique_ptr<ModuleDriver>> m_drivers;
    int m_modes = 1;
    int m_mode = 0;
    bool m_driver_ran = false;  // since it was made: activate() makes another
    // MIDI: the notes held, oldest first, the one sounding (-1: none) and the
    // last one played, which sets Pitch while none sounds.
    std::array<std::uint8_t, 128> m_held{};
    int m_held_count = 0;
    int m_sounding = -1;
    int m_last_note = 60;
    // The clock of the last note's Rewind falling edge, while one is due.
    bool m_rewind_falls = false;
    std::uint32_t m_rewind_fall_clock = 0;
    float m_transpose = 5.0f;  // the Pitch port, in volts
    std::vector<void*> m_ports;
    std::vector<File> m_files;
    std::mutex m_saved_lock;  // worker and state threads only, never run()
    bool m_notify_pending = false;
    std::atomic<bool> m_drain_scheduled{false};
    std::array<char, sizeof(WorkHeader) + ModuleDriver::kTextCapacity> m_work_message{};
};

}  // namespace lv2
