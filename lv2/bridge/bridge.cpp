/*
 * Plays a module library as an LV2 plug-in: Instantiate loads it, plans the ports from its pins
 * and makes a driver for each pair of channel and mode. A run settles the mode, then the controls,
 * then the atom events, and only then passes audio through the drivers block by block. Notes and
 * file names go to the first driver. With a host worker, file checks and log output are done there
 * instead of in run(). The driver's reported text keeps a long file name in full, while the module
 * itself is given a short descriptor name. After a run, Activate builds new drivers and carries
 * the files over.
 */
#include "lv2/bridge/bridge.h"

#include <fcntl.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2_util.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/engine.h"
#include "engine/plugin_search.h"
#include "lv2/bridge/file_check.h"
#include "wave_player/wave_file_verdict.h"

namespace lv2 {

namespace {

// The block size the host's buf-size options give: the nominal block length,
// else the largest, else the default.
int BlockSizeFromOptions(const LV2_Options_Option* options, LV2_URID nominal, LV2_URID maximum,
                         LV2_URID atom_int) {
    // Both sizes are collected before one is chosen, so the order of the host's options does not
    // matter. Zero or less counts as not given: nominal 0 with largest 1024 gives 1024.
    int nominal_size = 0;
    int max_size = 0;
    for (; options != nullptr && options->key != 0; ++options) {
        // The value is read as a 32-bit integer below, so an option of another type or size is
        // passed over.
        if (options->type != atom_int || options->size != sizeof(std::int32_t)) continue;
        const std::int32_t value = *static_cast<const std::int32_t*>(options->value);
        if (options->key == nominal) nominal_size = value;
        if (options->key == maximum) max_size = value;
    }
    if (nominal_size > 0) return nominal_size;
    if (max_size > 0) return max_size;
    return kDefaultBlockSize;
}

// "/proc/self/fd/N", formatted without allocating: its length.
std::size_t DescriptorName(int descriptor, char (&name)[32]) {
    // The prefix takes 14 of the 32 characters and an int at most 11, so to_chars cannot run out
    // of room. No NUL is written: callers must use the returned length, which is 16 for descriptor
    // 27.
    constexpr char kPrefix[] = "/proc/self/fd/";
    std::memcpy(name, kPrefix, sizeof kPrefix - 1);
    return static_cast<std::size_t>(
        std::to_chars(name + sizeof kPrefix - 1, name + sizeof name, descriptor).ptr - name);
}

// The one system call run() makes of its own: a blocking open, as the
// module's own open of the same file in the same run is.
int OpenLongName(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

}  // namespace

Bridge* Bridge::Instantiate(const BundleConfig& config, const std::string& bundle_path,
                            double sample_rate, const LV2_Feature* const* features) {
    // The unique_ptr frees the half-built bridge when a check below fails; the release at the end
    // hands it to the caller.
    std::unique_ptr<Bridge> bridge(new Bridge());
    bridge->m_config = config;
    bridge->m_map =
        static_cast<LV2_URID_Map*>(const_cast<void*>(lv2_features_data(features, LV2_URID__map)));
    bridge->m_schedule = static_cast<LV2_Worker_Schedule*>(
        const_cast<void*>(lv2_features_data(features, LV2_WORKER__schedule)));
    auto* log =
        static_cast<LV2_Log_Log*>(const_cast<void*>(lv2_features_data(features, LV2_LOG__log)));
    // The logger is ready before the first step that can fail, so the catch below can report it.
    // Without a host log it writes to stderr.
    lv2_log_logger_init(&bridge->m_logger, bridge->m_map, log);
    const char* uri = config.uri.c_str();

    LV2_URID_Map* map = bridge->m_map;
    Urids& u = bridge->m_urids;
    // A host without urid:map gets the default block size, and a module with file pins or a MIDI
    // input is refused further down.
    if (map != nullptr) {
        auto id = [map](const char* name) { return map->map(map->handle, name); };
        u.atom_path = id(LV2_ATOM__Path);
        u.atom_string = id(LV2_ATOM__String);
        u.atom_urid = id(LV2_ATOM__URID);
        u.atom_object = id(LV2_ATOM__Object);
        u.atom_blank = id(LV2_ATOM__Blank);
        u.atom_int = id(LV2_ATOM__Int);
        u.midi_event = id(LV2_MIDI__MidiEvent);
        u.patch_set = id(LV2_PATCH__Set);
        u.patch_get = id(LV2_PATCH__Get);
        u.patch_property = id(LV2_PATCH__property);
        u.patch_value = id(LV2_PATCH__value);
        u.nominal_block = id(LV2_BUF_SIZE__nominalBlockLength);
        u.max_block = id(LV2_BUF_SIZE__maxBlockLength);
        lv2_atom_forge_init(&bridge->m_forge, map);
    }
    const int block_size =
        map == nullptr
            ? kDefaultBlockSize
            : BlockSizeFromOptions(static_cast<const LV2_Options_Option*>(
                                       lv2_features_data(features, LV2_OPTIONS__options)),
                                   u.nominal_block, u.max_block, u.atom_int);

    const std::string module_path =
        (std::filesystem::path(bundle_path) / config.module).lexically_normal().string();
    try {
        bridge->m_library = engine::PluginLibrary::Load(module_path);
        bridge->m_sample_rate = static_cast<float>(sample_rate);
        bridge->m_block_size = block_size;
        // MakeDrivers reads the sample rate and block size set just above and fills m_plan, which
        // the three checks after it depend on.
        bridge->m_drivers = bridge->MakeDrivers();
        if (!bridge->m_plan.files.empty() && map == nullptr)
            throw engine::EngineError(module_path + ": its file pins need the host's urid:map");
        // File names are handed to m_drivers[0] alone, so a second driver would play without the
        // file.
        if (!bridge->m_plan.files.empty() && bridge->m_drivers.size() != 1)
            throw engine::EngineError(module_path +
                                      ": a module with file pins plays as one module: its port "
                                      "map may give it no second channel and no Mode");
        if (bridge->m_plan.midi && map == nullptr)
            throw engine::EngineError(module_path + ": its MIDI input needs the host's urid:map");
    } catch (const std::exception& error) {
        // The error is logged and turned into null, LV2's sign for a failed instantiate, so that
        // no exception reaches the host.
        lv2_log_error(&bridge->m_logger, "%s: %s\n", uri, error.what());
        return nullptr;
    }

    // Ports start unconnected. A null input reads as silence or as its default value, and a null
    // output is skipped.
    bridge->m_ports.assign(bridge->m_plan.ports.size(), nullptr);
    for (const FileProperty& property : bridge->m_plan.files) {
        File file;
        file.property = property;
        file.players_file =
            IsWavePlayerFilePin(search::ModuleShortName(*bridge->m_library), property.extension);
        // The key is the plug-in's URI, '#' and the symbol. The same URID names the file in patch
        // messages and in saved state, so changing a symbol loses the files in states already
        // saved. `map` is not null here, since file pins without it were refused above.
        file.urid = map->map(map->handle, (config.uri + "#" + property.symbol).c_str());
        // The module's own initial text is what Save stores until a file is set.
        file.saved = bridge->m_drivers[0]->Text(property.pin);
        bridge->m_files.push_back(std::move(file));
    }
    return bridge.release();
}

// Makes and opens one driver. The plan must exist before the streaming inputs can be marked, and
// both come before Open, which also needs the plan to know which output pin this mode plays.
// `mode` indexes the plan's mode pins and is not used when there are none.
std::unique_ptr<ModuleDriver> Bridge::MakeDriver(int mode, bool plan) {
    auto driver =
        std::make_unique<ModuleDriver>(m_library, m_sample_rate, m_block_size, m_config.uri);
    // Every module of one library has the same pins: planned once.
    if (plan) {
        m_plan = PlanPorts(driver->Pins(), &m_config.ports, false);
        // Without mode pins there is still one mode, so the modulo in MakeDrivers does not divide
        // by zero.
        m_modes = m_plan.mode_pins.empty() ? 1 : static_cast<int>(m_plan.mode_pins.size());
    }
    for (const PortSpec& port : m_plan.ports)
        if (port.input && (port.type == PortType::Audio || port.type == PortType::CV))
            driver->SetStreaming(port.pin);
    // Controls bring one change a run at most; MIDI notes two a note on
    // Rewind, so a run holds some thirty notes before the room grows.
    driver->Open(m_plan.mode_pins.empty() ? ModuleDriver::kAllOutputs
                                          : m_plan.mode_pins[static_cast<std::size_t>(mode)],
                 m_plan.midi ? 64 : 4);
    return driver;
}

// Driver 0 is made ahead of the loop because the number of channels and modes is known only once
// its pins are planned. The modes then repeat for each channel: 2 channels and 3 modes give
// drivers with modes 0, 1, 2, 0, 1, 2.
std::vector<std::unique_ptr<ModuleDriver>> Bridge::MakeDrivers() {
    std::vector<std::unique_ptr<ModuleDriver>> drivers;
    // The plan is made only while m_drivers is empty, that is from Instantiate. Activate keeps the
    // existing plan, and with it the port indices and file properties that refer to it.
    drivers.push_back(MakeDriver(0, m_drivers.empty()));
    for (int k = 1; k < m_plan.channels * m_modes; ++k)
        drivers.push_back(MakeDriver(k % m_modes, false));
    return drivers;
}

void Bridge::Activate() {
    // Drivers that have not run since they were made or reset are still fresh and are kept.
    if (!m_driver_ran) return;
    std::vector<std::unique_ptr<ModuleDriver>> fresh;
    try {
        // The new set is complete before the old one is given up, so a failure here leaves drivers
        // that can be reset and played on.
        fresh = MakeDrivers();
    } catch (const std::exception& error) {
        lv2_log_error(&m_logger, "%s: cannot make the module anew, so it is reset: %s\n",
                      m_config.uri.c_str(), error.what());
        for (const auto& driver : m_drivers) driver->Reset();
        m_driver_ran = false;
        ForgetNotes();
        // The reset module keeps its inputs: a note held would hold its Gate.
        if (m_plan.midi) m_drivers[0]->SetValue(m_plan.gate_pin, 0.0f);
        return;
    }
    // The file it had, as a fresh instance is given it; a long name keeps
    // its descriptor, and one whose open failed is opened again (never the
    // name itself: the module's buffer cannot hold it).
    for (File& file : m_files) {
        const int pin = file.property.pin;
        // This view reads the old driver's text, so it must not be used after m_drivers is
        // replaced below.
        const std::string_view reported = m_drivers[0]->Text(pin);
        if (reported.size() > kDirectPathBytes && file.descriptor < 0)
            file.descriptor = OpenLongName(m_drivers[0]->Text(pin));
        // The fresh module already has this text as its own default and no descriptor is involved,
        // so there is nothing to carry over. A name that was cleared differs from a non-empty
        // default and is passed on.
        if (reported == fresh[0]->Text(pin) && file.descriptor < 0) continue;
        fresh[0]->SetReportedText(pin, reported);
        char name[32];
        // The module gets one of three texts: the descriptor's name if one is open, nothing if a
        // long name could not be opened, or the short name itself.
        std::string_view module_text = reported;
        if (file.descriptor >= 0)
            module_text = std::string_view(name, DescriptorName(file.descriptor, name));
        else if (reported.size() > kDirectPathBytes)
            module_text = {};
        fresh[0]->SetModuleText(pin, module_text);
    }
    // Descriptors belong to m_files and not to the drivers, so they stay open across the exchange
    // and the new module can use them.
    m_drivers = std::move(fresh);
    m_driver_ran = false;
    ForgetNotes();
}

// A module made anew or reset hears no note: its Gate, Rewind and Pitch are
// at their defaults again.
void Bridge::ForgetNotes() {
    m_held_count = 0;
    // No MIDI note is -1, so a note-off arriving now cannot match a sounding note.
    m_sounding = -1;
    m_last_note = 60;
    // Note 60 at 5 volts stands until ReadControls takes the Pitch port's value at the start of
    // the next run.
    m_transpose = 5.0f;
    m_rewind_falls = false;
}

// Only the pointer is kept; the data is read or written during a run. An index beyond the plan is
// ignored.
void Bridge::ConnectPort(std::uint32_t port, void* data) {
    if (port < m_ports.size()) m_ports[port] = data;
}

Bridge::~Bridge() {
    // The log is emptied while the drivers still exist, because describing a contract entry needs
    // its module instance.
    DrainBreaches();
    for (const File& file : m_files)
        if (file.descriptor >= 0) close(file.descriptor);
}

void Bridge::Run(std::uint32_t sample_count) noexcept {
    try {
        // An exception must not reach the host from run(). The outputs are silenced for the whole
        // run, including blocks already written, and a fixed record without the error's text is
        // logged, since the ring holds no strings.
        Process(sample_count);
    } catch (...) {
        Silence(sample_count);
        BreachEntry entry;
        entry.kind = BreachEntry::Kind::RunFailed;
        entry.clock = m_drivers[0]->SampleClock();
        m_breaches.Push(entry);
        ScheduleDrain();
    }
}

void Bridge::Silence(std::uint32_t sample_count) noexcept {
    for (const PortSpec& port : m_plan.ports) {
        void* data = m_ports[static_cast<std::size_t>(port.index)];
        if (port.input || port.type == PortType::Atom || data == nullptr) continue;
        auto* samples = static_cast<float*>(data);
        // A control output is a single float, so filling sample_count values there would write
        // past it.
        std::fill(samples, samples + (port.type == PortType::Control ? 1 : sample_count), 0.0f);
    }
}

void Bridge::Process(std::uint32_t sample_count) {
    // Set before anything can throw, so that a failed run also makes the next Activate replace the
    // drivers.
    m_driver_ran = true;
    // The order matters: a module reset by a mode change must then receive the controls, and notes
    // read by ReadControl take their pitch from the transpose that ReadControls has just stored.
    SelectMode();
    for (int channel = 0; channel < m_plan.channels; ++channel) ReadControls(Driver(channel));
    ReadControl(sample_count);

    std::uint32_t done = 0;
    // A run of no samples skips the loop, but its controls and events are still taken in and the
    // notify port is still written. With blocks of 512, a run of 1200 goes through as 512, 512 and
    // 176.
    while (done < sample_count) {
        // The module's block size is fixed: a longer run is cut into blocks.
        const int frames = static_cast<int>(std::min<std::uint32_t>(
            static_cast<std::uint32_t>(m_drivers[0]->BlockSize()), sample_count - done));
        for (int channel = 0; channel < m_plan.channels; ++channel) {
            ModuleDriver& driver = Driver(channel);
            for (const PortSpec& port : m_plan.ports) {
                if (!port.input || port.type == PortType::Atom || port.type == PortType::Control ||
                    port.channel != channel)
                    continue;
                // The host's buffer is read from `done` on, while the driver's buffer is filled
                // from its start for each block.
                void* data = m_ports[static_cast<std::size_t>(port.index)];
                float* to = driver.Buffer(port.pin);
                if (data == nullptr)
                    std::fill(to, to + frames, 0.0f);
                else
                    std::memcpy(to, static_cast<const float*>(data) + done,
                                static_cast<std::size_t>(frames) * sizeof(float));
            }
            driver.Run(frames, m_breaches);
            for (const PortSpec& port : m_plan.ports) {
                if (port.input || port.type == PortType::Atom || port.channel != channel) continue;
                void* data = m_ports[static_cast<std::size_t>(port.index)];
                if (data == nullptr) continue;
                // The mode output is one port shared by all modes, so its pin depends on the mode
                // now picked.
                const int pin = port.role == PortRole::ModeOutput
                                    ? m_plan.mode_pins[static_cast<std::size_t>(m_mode)]
                                    : port.pin;
                const float* from = driver.Buffer(pin);
                // A control output takes the last sample of the block, in volts. Later blocks
                // overwrite it, so the host sees the value at the end of the run.
                if (port.type == PortType::Control)
                    *static_cast<float*>(data) =
                        static_cast<float>(engine::SampleToVolts(from[frames - 1]));
                else
                    std::memcpy(static_cast<float*>(data) + done, from,
                                static_cast<std::size_t>(frames) * sizeof(float));
            }
        }
        done += static_cast<std::uint32_t>(frames);
    }
    // These follow the audio loop: the notify answers what ReadControl noted, the retry also
    // covers a check refused earlier in this run, and the drain sees the breaches of every block.
    WriteNotify();
    RetryFileChecks();
    ScheduleDrain();
}

// The Mode's value from this run on; a module picked again starts from rest
// with the controls as they stand.
void Bridge::SelectMode() {
    if (m_plan.mode_port < 0) return;
    const PortSpec& port = m_plan.ports[static_cast<std::size_t>(m_plan.mode_port)];
    const void* data = m_ports[static_cast<std::size_t>(port.index)];
    const float value = data != nullptr ? *static_cast<const float*>(data) : port.default_value;
    // Rounding comes before clamping: with a range of 0 to 2, 1.6 picks 2 and 7 also picks 2. A
    // value that is not finite picks the default, as converting it to int would be undefined.
    const float index = std::isfinite(value) ? std::nearbyint(value) : port.default_value;
    const int mode = static_cast<int>(std::clamp(index, port.minimum, port.maximum));
    if (mode == m_mode) return;
    m_mode = mode;
    // A driver at clock 0 is taken to be at rest already and is left alone.
    for (int channel = 0; channel < m_plan.channels; ++channel)
        if (Driver(channel).SampleClock() != 0) Driver(channel).Reset();
}

// Control values hold for the whole run; they land on its first sample.
void Bridge::ReadControls(ModuleDriver& driver) {
    for (const PortSpec& port : m_plan.ports) {
        // There is no check of the port's channel here, so one control sets the same pin in every
        // channel's module. The Mode port has already been handled by SelectMode.
        if (!port.input || port.type != PortType::Control || port.role == PortRole::Mode) continue;
        const void* data = m_ports[static_cast<std::size_t>(port.index)];
        float value = data != nullptr ? *static_cast<const float*>(data) : port.default_value;
        // A value that is not a number would reach the module and count as
        // a change on every run: the port's default stands in for it.
        if (!std::isfinite(value)) value = port.default_value;
        if (port.choice) {
            driver.SetChoice(port.pin, static_cast<int>(std::clamp(std::nearbyint(value),
                                                                   port.minimum, port.maximum)));
        } else if (port.role == PortRole::Transpose) {
            // The value is stored for the notes to come and also moves the present pitch. It uses
            // m_last_note, not m_sounding, because the latter is -1 once the Gate has ended, while
            // the last note's pitch should stay.
            m_transpose = value;
            driver.SetValue(port.pin, NotePitch(m_last_note));
        } else if (port.unit == ControlUnit::Hertz) {
            driver.SetValue(port.pin, engine::VoltsToSample(CutoffVolts(value, m_sample_rate)));
        } else {
            driver.SetValue(port.pin, engine::VoltsToSample(value));
        }
    }
}

// One volt per octave, middle C (60) at the Pitch port's volts.
float Bridge::NotePitch(int note) const {
    // With the port at 5 volts, note 72 gives 5 + 12/12 = 6 volts and note 57 gives 5 - 3/12 =
    // 4.75.
    return engine::VoltsToSample(static_cast<double>(m_transpose) + (note - 60) / 12.0);
}

// Last-note priority: a note-on (re)starts the sample at its pitch; the
// sounding note's note-off falls back to the newest note still held, at its
// pitch and without a restart, or ends the Gate.
void Bridge::PlayNote(const std::uint8_t* message, std::uint32_t size, std::uint32_t clock) {
    // Notes take three bytes, so anything shorter is ignored. The mask below drops the channel, so
    // notes on all MIDI channels are played.
    if (size < 3) return;
    const std::uint8_t kind = message[0] & 0xF0;
    const int note = message[1] & 0x7F;
    // A note-on with velocity 0 is a note-off by MIDI convention.
    const bool on = kind == LV2_MIDI_MSG_NOTE_ON && message[2] != 0;
    const bool off = kind == LV2_MIDI_MSG_NOTE_OFF || (kind == LV2_MIDI_MSG_NOTE_ON && !on);
    if (!on && !off) return;
    ModuleDriver& driver = *m_drivers[0];
    const auto held_end = m_held.begin() + m_held_count;
    const auto found = std::find(m_held.begin(), held_end, static_cast<std::uint8_t>(note));
    // The note leaves the list for an on as well as an off, so no note is held twice and the list
    // stays at 128 entries or fewer, in order of arrival. With 60, 64, 67 held, a new 64 gives 60,
    // 67, 64.
    if (found != held_end) {
        std::copy(found + 1, held_end, found);
        --m_held_count;
    }
    if (on) {
        m_held[static_cast<std::size_t>(m_held_count++)] = static_cast<std::uint8_t>(note);
        m_sounding = note;
        m_last_note = note;
        driver.SetValueAt(m_plan.pitch_pin, NotePitch(note), clock);
        driver.SetValueAt(m_plan.gate_pin, 1.0f, clock);
        // An edge: up at the note, down a sample later. A note on the
        // sample where the last one's edge falls would replace that fall and
        // give no new rise: its edge comes a sample later.
        const std::uint32_t rise =
            m_rewind_falls && clock == m_rewind_fall_clock ? clock + 1 : clock;
        // A note at clock 100 rises at 100 and falls at 101. Another at 101 then rises at 102 and
        // falls at 103, so the module sees both edges.
        driver.SetValueAt(m_plan.rewind_pin, 1.0f, rise);
        driver.SetValueAt(m_plan.rewind_pin, 0.0f, rise + 1);
        m_rewind_falls = true;
        m_rewind_fall_clock = rise + 1;
        return;
    }
    // Releasing a note that is held but not sounding only takes it off the list. With 60 then 64
    // held, letting go of 60 changes nothing heard; letting go of 64 instead returns to the pitch
    // of 60.
    if (note != m_sounding) return;
    if (m_held_count > 0) {
        m_sounding = m_held[static_cast<std::size_t>(m_held_count - 1)];
        m_last_note = m_sounding;
        driver.SetValueAt(m_plan.pitch_pin, NotePitch(m_sounding), clock);
        return;
    }
    m_sounding = -1;
    // m_last_note is left as it is, so the pitch does not jump when the Gate ends.
    driver.SetValueAt(m_plan.gate_pin, 0.0f, clock);
}

void Bridge::ScheduleDrain() {
    // The exchange comes last in the test, so the flag is set only when there is something to
    // drain and a worker to do it. It keeps later runs from queuing a second drain before Work has
    // cleared it. Without a worker the entries stay in the ring.
    if (m_schedule != nullptr && !m_breaches.Empty() &&
        !m_drain_scheduled.exchange(true, std::memory_order_acq_rel)) {
        const WorkHeader drain{kWorkDrain, -1, -1};
        // A full work queue: try again after the next run.
        if (m_schedule->schedule_work(m_schedule->handle, sizeof drain, &drain) !=
            LV2_WORKER_SUCCESS)
            m_drain_scheduled.store(false, std::memory_order_release);
    }
}

// patch:Set of a file property and patch:Get, applied at the start of the run
// they arrive in; MIDI notes at their frames.
void Bridge::ReadControl(std::uint32_t sample_count) {
    if (m_plan.control_port < 0) return;
    const auto* control = static_cast<const LV2_Atom_Sequence*>(
        m_ports[static_cast<std::size_t>(m_plan.control_port)]);
    if (control == nullptr) return;
    // Some hosts hand over sequences only 4-byte aligned, so the events'
    // 64-bit time stamps are never read; everything else is 32-bit.
    const auto* events = reinterpret_cast<const std::uint8_t*>(&control->body);
    // Offsets count from the sequence body, which atom.size includes, so the first event follows
    // the body's own header. The loop test ensures that an event's header lies inside the sequence
    // before its size is read.
    for (std::uint32_t at = sizeof(LV2_Atom_Sequence_Body);
         at + sizeof(LV2_Atom_Event) <= control->atom.size;) {
        const auto* body =
            reinterpret_cast<const LV2_Atom*>(events + at + offsetof(LV2_Atom_Event, body));
        const std::uint32_t event_size =
            static_cast<std::uint32_t>(sizeof(LV2_Atom_Event)) + body->size;
        // `at` is below the sequence size here, so the subtraction cannot wrap. An event that
        // claims more bytes than remain ends the reading.
        if (event_size > control->atom.size - at) break;
        const std::uint8_t* event = events + at;
        // Events are padded to 8 bytes: a three-byte MIDI message takes 16 + 3 = 19 bytes and the
        // next event begins 24 further on. Stepping before any `continue` keeps the loop moving.
        at += lv2_atom_pad_size(event_size);
        if (m_plan.midi && body->type == m_urids.midi_event) {
            // The 64-bit frame, read without assuming its alignment.
            std::int64_t frame = 0;
            std::memcpy(&frame, event + offsetof(LV2_Atom_Event, time), sizeof frame);
            // A frame outside the run is moved to its first or last sample; with a run of no
            // samples it becomes 0.
            frame = std::clamp<std::int64_t>(
                frame, 0, std::max<std::int64_t>(0, std::int64_t{sample_count} - 1));
            // No block has run yet, so SampleClock is still the clock of the run's first sample
            // and adding the frame gives the note's own clock.
            PlayNote(reinterpret_cast<const std::uint8_t*>(body + 1), body->size,
                     m_drivers[0]->SampleClock() + static_cast<std::uint32_t>(frame));
            continue;
        }
        if (body->type != m_urids.atom_object && body->type != m_urids.atom_blank) continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(body);
        // The property a Get asks for is not looked at: WriteNotify answers with all files.
        if (object->body.otype == m_urids.patch_get) {
            m_notify_pending = true;
            continue;
        }
        if (object->body.otype != m_urids.patch_set) continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // Keys the object lacks leave their pointers null, which the test below relies on. The
        // final 0 ends the argument list.
        lv2_atom_object_get(object, m_urids.patch_property, &property, m_urids.patch_value, &value,
                            0);
        if (property == nullptr || property->type != m_urids.atom_urid || value == nullptr ||
            (value->type != m_urids.atom_path && value->type != m_urids.atom_string))
            continue;
        const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            if (m_files[i].urid != key) continue;
            const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
            // The length stops at a NUL or at the atom's size, whichever comes first, so a path
            // without a NUL is not read past its end.
            const std::string_view name(path, strnlen(path, value->size));
            // The NUL needs room too, so a name of exactly kTextCapacity bytes is already too
            // long. The file then keeps its earlier name.
            if (name.size() >= ModuleDriver::kTextCapacity) {
                BreachEntry entry;
                entry.kind = BreachEntry::Kind::PatchPathTooLong;
                entry.bytes = name.size();
                entry.clock = m_drivers[0]->SampleClock();
                m_breaches.Push(entry);
                continue;
            }
            // A long name's descriptor is opened here, on the audio thread,
            // where the module opens the file itself in this run's first
            // process call: the file plays from the run's first sample, as
            // a short name's does.
            SetFile(i, name, m_schedule == nullptr);
            m_notify_pending = true;
            // Besides checking the file, this message is what brings the new name to Save when
            // there is a worker.
            ScheduleFileCheck(i, name);
        }
    }
}

void Bridge::WriteNotify() {
    if (m_plan.notify_port < 0) return;
    auto* notify =
        static_cast<LV2_Atom_Sequence*>(m_ports[static_cast<std::size_t>(m_plan.notify_port)]);
    if (notify == nullptr) return;
    // Before the run the host puts the buffer's capacity in atom.size. It must be read here, since
    // the sequence head written next takes its place. The head is written even with nothing to
    // tell, so the host finds an empty sequence.
    lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<std::uint8_t*>(notify), notify->atom.size);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&m_forge, &sequence, 0);
    if (m_notify_pending) {
        m_notify_pending = false;
        for (const File& file : m_files) {
            const char* path = m_drivers[0]->Text(file.property.pin);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&m_forge, 0);
            lv2_atom_forge_object(&m_forge, &object, 0, m_urids.patch_set);
            lv2_atom_forge_key(&m_forge, m_urids.patch_property);
            lv2_atom_forge_urid(&m_forge, file.urid);
            lv2_atom_forge_key(&m_forge, m_urids.patch_value);
            lv2_atom_forge_path(&m_forge, path, static_cast<std::uint32_t>(std::strlen(path)));
            lv2_atom_forge_pop(&m_forge, &object);
        }
    }
    lv2_atom_forge_pop(&m_forge, &sequence);
}

// A short name goes to the module as it is; a long one through a descriptor.
void Bridge::SetFile(std::size_t file, std::string_view path, bool may_block) {
    const int pin = m_files[file].property.pin;
    // The module's text is changed before the old descriptor is released, so the name it holds
    // does not refer to a descriptor already given up.
    if (path.size() <= kDirectPathBytes) {
        m_drivers[0]->SetText(pin, path);
        Release(m_files[file].descriptor, may_block);
        m_files[file].descriptor = -1;
        return;
    }
    m_drivers[0]->SetReportedText(pin, path);
    // The name arrives without its NUL; the driver's copy has one.
    HandToModule(file, OpenLongName(m_drivers[0]->Text(pin)), may_block);
}

void Bridge::HandToModule(std::size_t file, int descriptor, bool may_block) {
    char name[32];
    // A failed open leaves the length at 0, so the module gets an empty name while the reported
    // one stays. Storing the -1 lets Activate try the open again.
    const std::size_t length = descriptor >= 0 ? DescriptorName(descriptor, name) : 0;
    m_drivers[0]->SetModuleText(m_files[file].property.pin, std::string_view(name, length));
    Release(m_files[file].descriptor, may_block);
    m_files[file].descriptor = descriptor;
}

void Bridge::Release(int descriptor, bool may_block) {
    if (descriptor < 0) return;
    const WorkHeader header{kWorkClose, -1, descriptor};
    // Closing is left to the worker where possible. If the caller may block, there is no worker or
    // the queue refuses the message, it is closed here, as otherwise the descriptor would leak.
    if (may_block || m_schedule == nullptr ||
        m_schedule->schedule_work(m_schedule->handle, sizeof header, &header) != LV2_WORKER_SUCCESS)
        close(descriptor);
}

void Bridge::ScheduleFileCheck(std::size_t file, std::string_view path) {
    if (m_schedule == nullptr) return;
    const WorkHeader header{kWorkCheckFile, static_cast<std::int32_t>(file), -1};
    // The message is the header, the path and a NUL. The host copies it in schedule_work, so one
    // buffer serves all files. The path must be shorter than kTextCapacity, as the callers see to.
    std::memcpy(m_work_message.data(), &header, sizeof header);
    std::memcpy(m_work_message.data() + sizeof header, path.data(), path.size());
    m_work_message[sizeof header + path.size()] = '\0';
    // Dropped, the check would leave save() storing the previous file.
    m_files[file].check_pending =
        m_schedule->schedule_work(m_schedule->handle,
                                  static_cast<std::uint32_t>(sizeof header + path.size() + 1),
                                  m_work_message.data()) != LV2_WORKER_SUCCESS;
}

void Bridge::RetryFileChecks() {
    // The driver's present text is sent and not the one first refused, so a name set in the
    // meantime is the one checked and saved.
    for (std::size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i].check_pending)
            ScheduleFileCheck(i, m_drivers[0]->Text(m_files[i].property.pin));
}

void Bridge::CheckFile(std::size_t file, const char* path) {
    // An empty name means no file, which is not an error. For others the check only logs: the
    // module has been given the name whatever the outcome.
    if (path[0] == '\0') return;
    const FileProperty& property = m_files[file].property;
    if (const std::string why = WhyFileDoesNotPlay(path, m_files[file].players_file); !why.empty())
        lv2_log_error(&m_logger, "%s: \"%s\" names \"%s\", which %s; it plays nothing\n",
                      m_config.uri.c_str(), property.label.c_str(), path, why.c_str());
}

// Nothing the worker does has a response for run().
LV2_Worker_Status Bridge::Work(LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle,
                               std::uint32_t size, const void* data) {
    WorkHeader header{};
    if (size < sizeof header) return LV2_WORKER_ERR_UNKNOWN;
    // Copied out because the worker's data need not be aligned for a WorkHeader.
    std::memcpy(&header, data, sizeof header);
    if (header.kind == kWorkClose && header.descriptor >= 0) close(header.descriptor);
    // The size test guarantees at least one byte after the header, so taking off the NUL below
    // cannot wrap the length.
    if (header.kind == kWorkCheckFile && header.file >= 0 &&
        static_cast<std::size_t>(header.file) < m_files.size() && size > sizeof header) {
        std::string path(static_cast<const char*>(data) + sizeof header, size - sizeof header - 1);
        CheckFile(static_cast<std::size_t>(header.file), path.c_str());
        {
            // `saved` is shared by the worker, Save and Restore. run() does not take this lock, so
            // it cannot be made to wait by a save in progress.
            const std::lock_guard<std::mutex> lock(m_saved_lock);
            m_files[static_cast<std::size_t>(header.file)].saved = path;
        }
    }
    // Cleared before draining: an entry pushed while the drain is under way can then schedule
    // another. Every message drains the log, whatever its kind.
    m_drain_scheduled.store(false, std::memory_order_release);
    DrainBreaches();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Bridge::WorkResponse(std::uint32_t, const void*) {
    return LV2_WORKER_ERR_UNKNOWN;
}

void Bridge::DrainBreaches() {
    m_breaches.Drain([this](const std::string& line) {
        lv2_log_warning(&m_logger, "%s: %s\n", m_config.uri.c_str(), line.c_str());
    });
}

LV2_State_Status Bridge::Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                              const LV2_Feature* const* features) {
    const auto* map_path =
        static_cast<const LV2_State_Map_Path*>(lv2_features_data(features, LV2_STATE__mapPath));
    const auto* free_path =
        static_cast<const LV2_State_Free_Path*>(lv2_features_data(features, LV2_STATE__freePath));
    for (const File& file : m_files) {
        // Without a worker the driver's copy is all there is.
        std::string current;
        // With a worker, run() may be changing the driver's text at this moment, so the locked
        // copy is used. It can trail the driver until the worker has handled the latest name.
        if (m_schedule != nullptr) {
            const std::lock_guard<std::mutex> lock(m_saved_lock);
            current = file.saved;
        } else {
            current = m_drivers[0]->Text(file.property.pin);
        }
        const char* path = current.c_str();
        // Nothing is stored for an empty name, so a later Restore finds no value and leaves that
        // file alone.
        if (path[0] == '\0') continue;
        char* abstract =
            map_path != nullptr ? map_path->abstract_path(map_path->handle, path) : nullptr;
        const char* stored = abstract != nullptr ? abstract : path;
        // The size counts the NUL. The host's abstract path, if it gave one, is stored in place of
        // the real one, and may be freed only after this call, since `stored` points to it.
        store(handle, file.urid, stored, std::strlen(stored) + 1, m_urids.atom_path,
              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (abstract != nullptr) {
            if (free_path != nullptr)
                free_path->free_path(free_path->handle, abstract);
            else
                std::free(abstract);
        }
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Bridge::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                 const LV2_Feature* const* features) {
    const auto* map_path =
        static_cast<const LV2_State_Map_Path*>(lv2_features_data(features, LV2_STATE__mapPath));
    const auto* free_path =
        static_cast<const LV2_State_Free_Path*>(lv2_features_data(features, LV2_STATE__freePath));
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        File& file = m_files[i];
        std::size_t size = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        const auto* value =
            static_cast<const char*>(retrieve(handle, file.urid, &size, &type, &flags));
        // A property missing from the state, or of another type, leaves the file as it is.
        if (value == nullptr || (type != m_urids.atom_path && type != m_urids.atom_string))
            continue;
        const std::string stored(value, strnlen(value, size));
        char* absolute = map_path != nullptr
                             ? map_path->absolute_path(map_path->handle, stored.c_str())
                             : nullptr;
        // The path is copied so that the host's string can be freed at once, through its freePath
        // feature or with free when it has none.
        const std::string path = absolute != nullptr ? absolute : stored;
        if (absolute != nullptr) {
            if (free_path != nullptr)
                free_path->free_path(free_path->handle, absolute);
            else
                std::free(absolute);
        }
        // Restore runs alone, never beside run(): the path is set at once
        // and lands on the next run's first sample.
        if (path.size() >= ModuleDriver::kTextCapacity) {
            lv2_log_error(&m_logger, "%s: restored path of \"%s\" is too long: %s\n",
                          m_config.uri.c_str(), file.property.label.c_str(), path.c_str());
            continue;
        }
        // Blocking is allowed here, so an old descriptor is closed on the spot without the worker.
        SetFile(i, path, true);
        m_notify_pending = true;
        {
            const std::lock_guard<std::mutex> lock(m_saved_lock);
            // No check is scheduled from here, so `saved` is set directly; otherwise a Save after
            // this would store the earlier name.
            file.saved = path;
        }
        CheckFile(i, path.c_str());
    }
    return LV2_STATE_SUCCESS;
}

}  // namespace lv2
