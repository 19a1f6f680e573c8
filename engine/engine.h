// The engine: loads plug-ins, makes and connects instances, keeps the sample
// clock and the events waiting for each instance, and drives every instance
// block by block, delivering each event between process calls at its own
// sample. Four front ends drive it: se_host (its renders through patch/,
// its info and lv2 commands), the validator (validate/), the LV2 bridge
// (lv2/bridge/), and the tests and benchmarks. Each entry point says on
// which thread it runs, in the framework's tags (se_sdk2/se_sdk2.h):
// [control] work prepares, allocates and may throw; [audio-thread] work
// neither allocates (within the room reserved), throws nor blocks; [any call]
// is either (a read of what is set).
//
// Threads: an Engine and everything in it belong to one caller at a time;
// different engines run on different threads at once and share nothing.
// Per thread: the plug-in guard's scopes (engine/plugin_guard.h). Per
// process: the guard's switch, the last library loaded, the exit() handler
// a front end arms, and the libraries the system's loader holds.
//
// Sleep policy: after HOST_SLEEP an instance is not called until its next
// input status event, and its outputs hold their last samples meanwhile.
// While any of its inputs streams it is called regardless, so a module that
// asks to sleep too early never misses input.
//
// Driving it from a real-time host (an audio callback):
//   set up, off the audio thread:
//     Engine engine({rate, max_frames});           // the largest cycle
//     Instance& m = engine.AddInstance(library);
//     m.SetExternal(audio_in);                   // the callback writes it
//     m.SetValue(cutoff, VoltsToSample(5.0));    // the initial value
//     m.ReserveInputChanges(64);                 // room for changes per cycle
//     engine.Open();
//   each cycle of n <= max_frames samples, on the audio thread:
//     const std::uint32_t now = engine.BlockStartClock();
//     m.SetValue(cutoff, new_sample, now + k);   // a change at sample k, as it comes
//     std::copy(in, in + n, m.Buffer(audio_in)); // an External input's samples
//     engine.RunBlock(n);
//     std::copy(m.Buffer(lpf), m.Buffer(lpf) + n, out);
// A cycle allocates nothing while the changes fed fit the room reserved and
// no module posts more than EngineOptions::reserved_events events ahead; the
// clock wraps at 2^32 samples without a fault. Breaches are recorded without
// allocating and put into words by Breaches(), off the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/breach.h"
#include "engine/event_queue.h"
#include "engine/instance.h"
#include "engine/instance_host.h"
#include "engine/observer.h"
#include "engine/signal_units.h"

namespace engine {

// When guard samples are compared: after each instance's block, the sample
// on each side of every buffer (two loads a buffer, from cache lines the
// module has just written: what a module writing past its stretch hits
// first), or after every process call, every guard sample (a validator's
// check, naming the call).
enum class GuardCheck { EachBlock, EachCall };

struct EngineOptions {
    float sample_rate = 44100.0f;
    int block_size = 1024;
    // Samples around every buffer, filled with kGuardSampleBits and compared
    // as `guard_check` says: a module that writes outside its block is caught.
    // At least one when `guard_check` is EachBlock.
    int guard_samples = 16;
    // Go on calling a module that asked to sleep (to check it stays correct).
    bool keep_calling_after_sleep = false;
    // Not owned; may be null.
    ModuleCallObserver* observer = nullptr;
    GuardCheck guard_check = GuardCheck::EachBlock;
    // The sample clock of the first block.
    std::uint32_t start_clock = 0;
    // Room per instance for events waiting, and for breach records.
    std::size_t reserved_events = 64;
    std::size_t reserved_breaches = 1024;
    // Room on every input for changes waiting, and on a text input for as
    // many texts of this many bytes (Instance::ReserveInputChanges adds).
    std::size_t reserved_input_changes = 4;
    std::size_t reserved_text_bytes = 1024;
};

class Engine {
  public:
    // [control] Throws EngineError for a block size or sample rate that is
    // not positive. The destructor closes every instance, last first.
    explicit Engine(const EngineOptions& options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // [control] makeModule(index, 1, ...), the sample rate and block size,
    // and the pin table. Throws EngineError when the plug-in makes no module.
    Instance& AddInstance(std::shared_ptr<PluginLibrary> library,
                          const InstanceOptions& options = {});
    // [control] The same for a plug-in named as search::LocatePlugin finds it
    // (a bare name on the search path, or a path).
    Instance& AddInstance(const std::string& plugin, const InstanceOptions& options = {});

    // [control] The output feeds the input from then on; its status reaches
    // the input.
    // Throws EngineError, in words a patch can show beside its line, for an
    // input or an output the wrong way round, a pin that is not audio, an
    // input already fed, or a connection that closes a loop.
    void Connect(Instance& from, int output_pin, Instance& to, int input_pin);

    // [control] MOD_OPEN for every instance (upstream first) and the initial
    // EV_PIN_STATUS of every input at the start clock.
    void Open();
    // [audio-thread] One block of BlockSize() samples, or of `frames` (1 to
    // BlockSize()); false, and nothing runs, for any other length. Opens
    // first if Open was not called (which is [control] work).
    bool RunBlock();
    bool RunBlock(int frames);
    // [audio-thread] Whole blocks until at least `samples` more samples have run.
    void Run(std::uint64_t samples);
    // [control] MOD_SET_BLOCK_SIZE for every instance; later blocks have this
    // length.
    void SetBlockSize(int block_size);
    // [control] MOD_CLOSE for one instance now (the rest close with the engine).
    void Close(Instance& instance);
    // [control] Every open instance back to its state after open: MOD_RESET with index
    // 1 (the module clears its history), the events waiting and the input
    // changes after the one in force dropped, sleep and held outputs
    // forgotten, then every input's status again at the current clock, as at
    // open, so each module chooses its process function anew. The clock goes
    // on from where it was.
    void Reset();

    // [audio-thread] The clock of the next block's first sample, and of the
    // sample being processed or delivered.
    std::uint32_t BlockStartClock() const { return m_block_start; }
    std::uint32_t SampleClock() const { return m_sample_clock; }
    // [any call]
    const EngineOptions& Options() const { return m_options; }
    // [control] The observer from now on (null: none).
    void SetObserver(ModuleCallObserver* observer) { m_options.observer = observer; }
    // [any call] The block length, the samples of every buffer between its
    // guards (the largest block), and whether it has opened.
    int BlockSize() const { return m_block_size; }
    int BufferCapacity() const { return m_buffer_capacity; }
    bool IsOpen() const { return m_open; }
    // [control] The breaches kept, in words.
    std::vector<Breach> Breaches() const { return m_breaches.Texts(); }
    // [any call] Breaches past EngineOptions::reserved_breaches of a kind already kept.
    std::uint64_t BreachesNotKept() const { return m_breaches.Dropped(); }
    // [audio-thread] The breach records kept so far, each to `take(record)`,
    // then forgotten; allocates nothing, so an audio thread may call it
    // between blocks.
    template <class Take>
    void TakeBreaches(Take&& take) noexcept {
        m_breaches.TakeRecords(take);
    }
    // [any call] In the order they were added (an instance's Slot).
    const std::vector<std::unique_ptr<Instance>>& Instances() const { return m_instances; }
    // [any call] The slots of the instances the last block ran rather than
    // held asleep throughout: only these can have written their outputs.
    const std::vector<std::size_t>& RanLastBlock() const { return m_ran; }

  private:
    // What instances ask of it while their modules call back.
    class Link final : public InstanceHost {
      public:
        explicit Link(Engine& engine) : m_engine(engine) {}
        void Post(Instance& target, const SEEvent& event) noexcept override;
        void Report(const BreachRecord& breach) noexcept override {
            m_engine.m_breaches.Add(breach);
        }
        void Forget(const Instance& instance) override { m_engine.m_breaches.Forget(&instance); }
        std::uint32_t SampleClock() const noexcept override { return m_engine.m_sample_clock; }
        std::uint32_t BlockStartClock() const noexcept override { return m_engine.m_block_start; }
        ModuleCallObserver* Observer(bool& in_module_call) const noexcept override {
            in_module_call = m_engine.m_module_call_depth > 0;
            return m_engine.m_options.observer;
        }

      private:
        Engine& m_engine;
    };
    InstanceSetup Setup() const;

    void SortInstances();
    // The loop a connection from `from` to `to` would close, in words
    // ("a -> b -> a"), or "".
    std::string LoopThrough(const Instance& from, const Instance& to);
    void QueueInputStatuses(std::size_t slot);
    // Asleep with nothing due in the block: not called, nothing to check.
    bool SleepsThrough(std::size_t slot, int frames);
    void RunInstance(std::size_t slot, int frames);
    void CallProcess(Instance& instance, int offset, int frames);
    void Deliver(Instance& instance, SEEvent& event);

    EngineOptions m_options;
    int m_block_size;
    int m_buffer_capacity;
    std::vector<std::unique_ptr<Instance>> m_instances;
    std::vector<EventQueue> m_queues;  // by slot: the instance's waiting events
    std::vector<std::size_t> m_order;  // slots, upstream before downstream
    std::vector<std::size_t> m_ran;    // slots, room for all reserved at open
    std::uint32_t m_block_start = 0;
    std::uint32_t m_sample_clock = 0;
    bool m_open = false;
    int m_module_call_depth = 0;  // inside a process call or event delivery
    BreachLog m_breaches;
    Link m_link{*this};
    // LoopThrough's searches: each instance's mark, valid when its stamp is
    // the search's, and the instances still to step from.
    struct SearchMark {
        std::uint64_t stamp = 0;
        std::size_t parent = 0;
    };
    std::uint64_t m_search_stamp = 0;
    std::vector<SearchMark> m_marks_down;
    std::vector<SearchMark> m_marks_up;
    std::vector<std::size_t> m_search_down;
    std::vector<std::size_t> m_search_up;
};

}  // namespace engine
