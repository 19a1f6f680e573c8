// The logs tests read, kept by an observer of the engine rather than by the
// engine itself: every host callback and every output status report, per
// instance, in order.
#pragma once

#include <map>
#include <vector>

#include "engine/engine.h"

namespace support {

class Recorder final : public engine::ModuleCallObserver {
  public:
    // Watches `engine` from now on, in place of any observer it had.
    explicit Recorder(engine::Engine& engine) { engine.SetObserver(this); }

    void HostCalled(const engine::Instance& instance, const engine::CallbackRecord& call) override {
        m_callbacks[&instance].push_back(call);
    }
    void StatusSent(const engine::Instance& instance, const engine::StatusReport& report) override {
        m_statuses[&instance].push_back(report);
    }

    const std::vector<engine::CallbackRecord>& Callbacks(const engine::Instance& instance) const {
        return Of(m_callbacks, instance);
    }
    const std::vector<engine::StatusReport>& Statuses(const engine::Instance& instance) const {
        return Of(m_statuses, instance);
    }
    void Clear() {
        m_callbacks.clear();
        m_statuses.clear();
    }

  private:
    template <class Record>
    static const std::vector<Record>& Of(
        const std::map<const engine::Instance*, std::vector<Record>>& logs,
        const engine::Instance& instance) {
        static const std::vector<Record> none;
        const auto found = logs.find(&instance);
        return found != logs.end() ? found->second : none;
    }

    std::map<const engine::Instance*, std::vector<engine::CallbackRecord>> m_callbacks;
    std::map<const engine::Instance*, std::vector<engine::StatusReport>> m_statuses;
};

}  // namespace support
