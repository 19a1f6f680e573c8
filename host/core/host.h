// The stand-alone host: loads plug-ins, makes and connects instances, keeps
// the sample clock and drives every instance block by block, delivering each
// event between process calls at its own sample.
//
// Sleep policy: after HOST_SLEEP an instance is not called until its next
// input status event, and its outputs hold their last samples meanwhile.
// While any of its inputs streams it is called regardless, so a module that
// asks to sleep too early never misses input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "instance.h"

namespace host {

// One process call or event delivery, as the host makes it.
struct ModuleCall {
    enum class Kind { Process, Event };
    Kind kind = Kind::Process;
    Instance* instance = nullptr;
    int offset = 0;                  // Process: buffer_offset
    int frames = 0;                  // Process: sample_frames
    const SEEvent* event = nullptr;  // Event: what is delivered
};

// Told when the host enters and leaves a module's process function or event
// entry, and when the host's own code runs inside one because the module
// called back (so a tool can tell the module's work from the host's).
class ModuleCallObserver {
  public:
    virtual void Enter(const ModuleCall& call) = 0;
    virtual void Leave(const ModuleCall& call) = 0;
    virtual void CallbackBegin() = 0;
    virtual void CallbackEnd() = 0;

  protected:
    ~ModuleCallObserver() = default;
};

struct HostOptions {
    float sample_rate = 44100.0f;
    int block_size = 1024;
    // Samples around every buffer, filled with kGuardSample and checked after
    // each process call: a module that writes outside its block is caught.
    int guard_samples = 16;
    // Go on calling a module that asked to sleep (to check it stays correct).
    bool keep_calling_after_sleep = false;
    // Not owned; may be null.
    ModuleCallObserver* observer = nullptr;
};

// A finite value no signal produces, so a module that reads past its block
// sees a plainly wrong sample rather than a NaN that compares false.
inline constexpr std::uint32_t kGuardSampleBits = 0x7E0DEAD0u;

class Host {
  public:
    explicit Host(const HostOptions& options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // makeModule(index, 1, ...), the sample rate and block size, and the pin
    // table. Throws HostError when the plug-in makes no module.
    Instance& AddInstance(std::shared_ptr<PluginLibrary> library,
                          const InstanceOptions& options = {});
    Instance& AddInstance(const std::string& plugin, const InstanceOptions& options = {});

    // The output feeds the input from then on; its status reaches the input.
    void Connect(Instance& from, int output_pin, Instance& to, int input_pin);

    // MOD_OPEN for every instance (upstream first) and the initial
    // EV_PIN_STATUS of every input at clock 0.
    void Open();
    void RunBlock();
    // Whole blocks until at least `samples` more samples have run.
    void Run(std::uint64_t samples);
    // MOD_SET_BLOCK_SIZE for every instance; later blocks have this length.
    void SetBlockSize(int block_size);
    // MOD_CLOSE for one instance now (the rest close with the host).
    void Close(Instance& instance);

    std::uint32_t BlockStartClock() const { return m_block_start; }
    std::uint32_t SampleClock() const { return m_sample_clock; }
    const HostOptions& Options() const { return m_options; }
    int BlockSize() const { return m_block_size; }
    const std::vector<Breach>& Breaches() const { return m_breaches; }
    const std::vector<std::unique_ptr<Instance>>& Instances() const { return m_instances; }

  private:
    friend class Instance;

    struct Pending {
        std::uint32_t clock;
        std::uint64_t sequence;
        Instance* target;
        SEEvent event;
        int apply_segment_pin = -1;  // an input change to apply before delivery
    };

    void Queue(Instance& target, const SEEvent& event, int apply_segment_pin = -1);
    void QueueInputChanges(Instance& instance, std::uint32_t block_end);
    void FillInputs(Instance& instance);
    void RunInstance(Instance& instance);
    void CallProcess(Instance& instance, int offset, int frames);
    void HoldOutputs(Instance& instance, int offset, int frames);
    void Deliver(Pending& pending);
    void CheckGuards(Instance& instance);
    void SortInstances();
    void Record(Instance& instance, const std::string& what);

    HostOptions m_options;
    int m_block_size;
    int m_buffer_capacity;  // samples of every buffer between its guards
    std::vector<std::unique_ptr<Instance>> m_instances;
    std::vector<Instance*> m_order;  // upstream before downstream
    std::vector<Pending> m_pending;  // sorted by clock, then sequence
    std::uint64_t m_sequence = 0;
    std::uint32_t m_block_start = 0;
    std::uint32_t m_sample_clock = 0;
    bool m_open = false;
    int m_module_call_depth = 0;  // inside a process call or event delivery
    std::vector<Breach> m_breaches;
};

}  // namespace host
