// Shared set-up of the filter tests: the plug-in loaded by its bare name
// through the engine, pin names from the module's own enumeration.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/engine.h"
#include "svf_filter/filter_module.h"
#include "tests/support/recorder.h"

namespace filter_test {

constexpr int kOutputPins[OUTPUT_COUNT] = {PIN_LPF,   PIN_HPF,    PIN_BPF,
                                           PIN_NOTCH, PIN_PEAK_A, PIN_PEAK_B};
constexpr const char* kOutputNames[OUTPUT_COUNT] = {"LPF",   "HPF",    "BPF",
                                                    "NOTCH", "PEAK:A", "PEAK:B"};

// A filter instance with "Active" ON (or OFF) and the given outputs recorded,
// which is what makes them connected at open.
inline engine::Instance& AddFilter(engine::Engine& engine, std::initializer_list<int> recorded_pins,
                                   bool active = true, const char* label = "filter") {
    engine::Instance& filter = engine.AddInstance("Module", {label});
    for (int pin : recorded_pins) filter.MarkRecorded(pin);
    filter.SetChoice(PIN_ACTIVE, active ? 1 : 0);
    return filter;
}

inline std::vector<float> Samples(const engine::Instance& instance, int pin, int first, int count) {
    const float* buffer = instance.Buffer(pin);
    return std::vector<float>(buffer + first, buffer + first + count);
}

// Marks every output buffer so a test can tell which ones a call wrote.
constexpr float kUnwritten = -77.0f;
inline void MarkOutputsUnwritten(engine::Instance& instance, int block_size) {
    for (int pin : kOutputPins) {
        float* buffer = instance.Buffer(pin);
        for (int i = 0; i < block_size; ++i) buffer[i] = kUnwritten;
    }
}

// The outputs whose buffers a block changed, in pin order.
inline std::vector<int> WrittenOutputs(const engine::Instance& instance, int block_size) {
    std::vector<int> written;
    for (int pin : kOutputPins) {
        const float* buffer = instance.Buffer(pin);
        for (int i = 0; i < block_size; ++i)
            if (buffer[i] != kUnwritten) {
                written.push_back(pin);
                break;
            }
    }
    return written;
}

// The status reports of one output pin, in order.
inline std::vector<engine::StatusReport> ReportsOn(const support::Recorder& recorder,
                                                   const engine::Instance& instance, int pin) {
    std::vector<engine::StatusReport> reports;
    for (const auto& report : recorder.Statuses(instance))
        if (report.pin == pin) reports.push_back(report);
    return reports;
}

}  // namespace filter_test
