/*
 * Feeds one engine instance block by block. The constructor mirrors the inputs' starting values in
 * m_inputs; SetStreaming and Open then settle the pins. From there the value and choice setters
 * compare with the mirror and pass on only differences, and Run plays the block and moves its
 * breach records to the caller's log.
 */
#include "lv2/bridge/module_driver.h"

#include <cstdlib>
#include <cstring>

namespace lv2 {

namespace {

engine::EngineOptions Options(float sample_rate, int block_size) {
    engine::EngineOptions options;
    options.sample_rate = sample_rate;
    options.block_size = block_size;
    return options;
}

}  // namespace

ModuleDriver::ModuleDriver(std::shared_ptr<engine::PluginLibrary> library, float sample_rate,
                           int block_size, const std::string& label)
    : m_engine(Options(sample_rate, block_size)) {
    engine::InstanceOptions options;
    options.label = label;
    m_instance = &m_engine.AddInstance(std::move(library), options);

    // The values the core starts every input with, so that only a change
    // becomes an event.
    const std::vector<engine::PinInfo>& pins = m_instance->Pins();
    m_inputs.resize(pins.size());
    for (const engine::PinInfo& pin : pins) {
        // Pin indexes must lie below the pin count, as they index m_inputs directly.
        Input& input = m_inputs[static_cast<std::size_t>(pin.index)];
        if (!pin.IsInput()) continue;
        // Defaults are in volts: "5" becomes 0.5, and text that is no number becomes 0.
        input.sample = engine::VoltsToSample(std::strtod(pin.default_value.c_str(), nullptr));
        input.choice = static_cast<std::int16_t>(std::atoi(pin.default_value.c_str()));
        if (pin.datatype == DT_TEXT) {
            // Only text inputs get a buffer, so an empty one marks any other pin. The last byte
            // stays NUL even when a long default is cut.
            input.text.assign(kTextCapacity, '\0');
            std::strncpy(input.text.data(), pin.default_value.c_str(), kTextCapacity - 1);
        }
    }
}

void ModuleDriver::SetStreaming(int pin) {
    if (!m_engine.IsOpen()) m_instance->SetExternal(pin, m_engine.BlockStartClock());
}

void ModuleDriver::Open(int connected_output, std::size_t changes) {
    for (const engine::PinInfo& pin : m_instance->Pins())
        if (!pin.IsInput() && (connected_output == kAllOutputs || pin.index == connected_output))
            m_instance->MarkRecorded(pin.index);
    // Spent changes are freed after each block.
    m_instance->ReserveInputChanges(changes, kTextCapacity);
    m_engine.Open();
}

void ModuleDriver::SetValue(int pin, float sample) {
    Input& input = m_inputs[static_cast<std::size_t>(pin)];
    // The comparison is exact, and NaN never equals itself, so it would queue a change at every
    // call.
    if (sample == input.sample) return;
    input.sample = sample;
    m_instance->SetValue(pin, sample, m_engine.BlockStartClock());
}

void ModuleDriver::SetValueAt(int pin, float sample, std::uint32_t clock) {
    Input& input = m_inputs[static_cast<std::size_t>(pin)];
    // Compares with the last value set, not the one in force at `clock`: from 0, setting 1 and
    // then 0 within one block queues both edges.
    if (sample == input.sample) return;
    input.sample = sample;
    m_instance->SetValue(pin, sample, clock);
}

void ModuleDriver::SetChoice(int pin, int choice) {
    Input& input = m_inputs[static_cast<std::size_t>(pin)];
    if (choice == input.choice) return;
    input.choice = choice;
    m_instance->SetChoice(pin, choice, m_engine.BlockStartClock());
}

bool ModuleDriver::SetText(int pin, std::string_view text) {
    // The module goes first: if it refuses, the reported text keeps its old value.
    return text.size() < kTextCapacity && SetModuleText(pin, text) && SetReportedText(pin, text);
}

bool ModuleDriver::SetReportedText(int pin, std::string_view text) {
    Input& input = m_inputs[static_cast<std::size_t>(pin)];
    // The NUL needs a byte, so 4095 bytes is the longest text that fits.
    if (input.text.empty() || text.size() + 1 > input.text.size()) return false;
    std::memcpy(input.text.data(), text.data(), text.size());
    input.text[text.size()] = '\0';
    return true;
}

bool ModuleDriver::SetModuleText(int pin, std::string_view text) {
    return text.size() < kTextCapacity &&
           m_instance->SetText(pin, text, m_engine.BlockStartClock());
}

const char* ModuleDriver::Text(int pin) const {
    const Input& input = m_inputs[static_cast<std::size_t>(pin)];
    // The buffer is never resized after construction, so later texts overwrite what this pointer
    // shows.
    return input.text.empty() ? "" : input.text.data();
}

void ModuleDriver::Run(int frames, BreachLog& breaches) {
    m_engine.RunBlock(frames);
    m_engine.TakeBreaches([&breaches](const engine::BreachRecord& record) {
        BreachEntry entry;
        entry.record = record;
        entry.clock = record.sample_clock;
        breaches.Push(entry);
    });
}

}  // namespace lv2
